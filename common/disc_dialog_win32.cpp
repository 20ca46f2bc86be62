#include "common/disc_dialog.hpp"

#include <windows.h>
#include <commdlg.h>

#include "common/path_text.hpp"

namespace velko3 {
namespace {

constexpr const wchar_t* kDiscImageFilter =
    L"Velko 3 PS1 Disc Image (*.bin;*.cue;*.iso)\0*.bin;*.cue;*.iso\0All Files (*.*)\0*.*\0";
constexpr DWORD kFileNameChars = 520;

}  // namespace

std::string choose_disc_image_file(const std::string& title, void* owner, const std::filesystem::path& initial_folder) {
    wchar_t file_name[kFileNameChars] = {};
    const std::wstring wide_title = utf8_to_wide(title);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(owner);
    dialog.lpstrFilter = kDiscImageFilter;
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
