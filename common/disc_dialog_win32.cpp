/*
 * Shows the system's open-file dialog and hands the chosen path back as UTF-8. The title and
 * filter are turned into wide strings first and kept in locals, because the dialog structure holds
 * only pointers to them until the call returns.
 */
#include "common/disc_dialog.hpp"

#include <windows.h>
#include <commdlg.h>

#include "common/disc_files.hpp"
#include "common/path_text.hpp"

namespace velko3 {
namespace {

constexpr DWORD kFileNameChars = 520;

// Label and pattern pairs, each text null-ended, the list ended by one more null.
std::wstring disc_image_filter() {
    const std::string patterns = disc_extension_list("*", ";");
    // Each null is added as a char of its own, since a null inside a literal would end the text
    // there. The null that ends the list is the one c_str() supplies.
    const std::string pairs = "Velko 3 PS1 Disc Image (" + patterns + ")" + '\0' + patterns + '\0' + "All Files (*.*)" +
                              '\0' + "*.*" + '\0';
    return utf8_to_wide(pairs);
}

}  // namespace

std::string choose_disc_image_file(const std::string& title, void* owner, const std::filesystem::path& initial_folder) {
    wchar_t file_name[kFileNameChars] = {};
    const std::wstring wide_title = utf8_to_wide(title);
    const std::wstring filter = disc_image_filter();
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(owner);
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file_name;
    dialog.nMaxFile = kFileNameChars;
    dialog.lpstrTitle = wide_title.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    dialog.lpstrInitialDir = initial_folder.empty() ? nullptr : initial_folder.c_str();
    if (!GetOpenFileNameW(&dialog)) return {};
    return wide_to_utf8(file_name);
}

}  // namespace velko3
