/*
 * Finds the project root and the programs below it, and completes relative paths. The root is
 * chosen by testing folders for CMakeLists.txt, and a program lookup walks an ordered folder list
 * in which the first hit wins. A file-system query that fails counts as a missing entry or leaves
 * the input path as it was, so callers get no error code.
 */
#include "launcher/project_paths.hpp"

#include <windows.h>

namespace velko3::launcher {
namespace {

constexpr DWORD kModuleNameChars = 520;

bool holds_cmake_lists(const std::filesystem::path& folder) { return path_exists(folder / L"CMakeLists.txt"); }

// "C:\..." or "\\server\share\..." (and the "\\?\" forms). Not std::filesystem's is_absolute:
// here it takes a \\server\share path for a relative one.
bool is_absolute_text(const std::wstring& path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    return path.size() >= 3 && path[1] == L':' && separator(path[2]);
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    if (text.empty() || is_absolute_text(text)) return path;
    // With no buffer the call returns the size it needs, terminator included. For build\x in C:\p
    // that is 13, while the second call returns 12, the length alone.
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    // If the current folder changes between the two calls, the result may no longer fit; the value
    // is then a needed size and not a length.
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

std::filesystem::path find_project_root() {
    wchar_t module_name[kModuleNameChars] = {};
    GetModuleFileNameW(nullptr, module_name, kModuleNameChars);
    const std::filesystem::path program_folder = std::filesystem::path(module_name).parent_path();
    // A launcher folder with its own CMakeLists.txt does not end the search: the current folder is
    // still tried before it.
    if (!holds_cmake_lists(program_folder) && holds_cmake_lists(program_folder.parent_path())) {
        return program_folder.parent_path();
    }
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (!ec && holds_cmake_lists(current)) return current;
    return program_folder;
}

std::vector<std::filesystem::path> program_folders(const std::filesystem::path& root) {
    return {root, root / L"build"};
}

std::filesystem::path first_program_in(const std::vector<std::filesystem::path>& folders, const wchar_t* name) {
    for (const std::filesystem::path& folder : folders) {
        if (path_exists(folder / name)) return folder / name;
    }
    return {};
}

std::filesystem::path find_program(const std::filesystem::path& root, const wchar_t* name) {
    return first_program_in(program_folders(root), name);
}

}  // namespace velko3::launcher
