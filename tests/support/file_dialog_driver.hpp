#pragma once
// Answers an open-file dialog of this process from another thread, as a player would: notes
// what the dialog shows, then types a file name and presses OK, or cancels it. Windows only.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace velko3::test {

struct SeenDialog {
    bool found = false;
    std::vector<std::wstring> filters;  // the file-type list, top down
    std::vector<std::wstring> listed;   // the names its file list shows at first, sorted
    std::wstring folder;                // the folder it opened in
};

namespace dialog_detail {

struct Search {
    const wchar_t* title;  // null: any dialog of this process
    HWND found;
};

inline BOOL CALLBACK match_dialog(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t class_name[16] = {};
    wchar_t title[256] = {};
    GetClassNameW(window, class_name, 16);
    GetWindowTextW(window, title, 256);
    // A dialog is shown once its set-up, the filling of its lists among it, is done.
    if (process != GetCurrentProcessId() || std::wstring(class_name) != L"#32770" || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search.title != nullptr && std::wstring(title) != search.title) return TRUE;
    search.found = window;
    return FALSE;
}

inline HWND find_dialog(const wchar_t* title) {
    Search search{title, nullptr};
    EnumWindows(match_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline BOOL CALLBACK match_file_list(HWND window, LPARAM param) {
    wchar_t class_name[32] = {};
    GetClassNameW(window, class_name, 32);
    if (std::wstring(class_name) != WC_LISTVIEWW) return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}

inline std::vector<std::wstring> listed_names(HWND dialog) {
    HWND list = nullptr;
    EnumChildWindows(dialog, match_file_list, reinterpret_cast<LPARAM>(&list));
    std::vector<std::wstring> names;
    const LRESULT count = list == nullptr ? 0 : SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        LVITEMW item{};
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        names.emplace_back(text);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline void note(HWND dialog, SeenDialog& seen) {
    seen.found = true;
    const LRESULT count = SendDlgItemMessageW(dialog, cmb1, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendDlgItemMessageW(dialog, cmb1, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        seen.filters.emplace_back(text);
    }
    seen.listed = listed_names(dialog);
    wchar_t folder[1024] = {};
    if (SendMessageW(dialog, CDM_GETFOLDERPATH, 1024, reinterpret_cast<LPARAM>(folder)) > 0) seen.folder = folder;
}

}  // namespace dialog_detail

// Starts the answering thread; join it once the dialog's call has returned. A dialog that never
// shows under that title within 60 s is cancelled whatever its title, so the call returns.
inline std::thread answer_file_dialog(std::wstring title, std::wstring file_name, SeenDialog& seen) {
    return std::thread([title = std::move(title), file_name = std::move(file_name), &seen] {
        HWND dialog = nullptr;
        for (int i = 0; i < 600 && dialog == nullptr; ++i) {
            dialog = dialog_detail::find_dialog(title.c_str());
            if (dialog == nullptr) Sleep(100);
        }
        if (dialog == nullptr) {
            for (int i = 0; i < 100; ++i) {
                if (const HWND other = dialog_detail::find_dialog(nullptr)) {
                    PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
                    return;
                }
                Sleep(100);
            }
            return;
        }
        dialog_detail::note(dialog, seen);
        if (file_name.empty()) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        SetDlgItemTextW(dialog, edt1, file_name.c_str());
        SetDlgItemTextW(dialog, cmb13, file_name.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
}

}  // namespace velko3::test
