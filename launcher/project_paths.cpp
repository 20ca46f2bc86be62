#include "launcher/project_paths.hpp"

#include <windows.h>

namespace velko3::launcher {
namespace {

constexpr DWORD kModuleNameChars = 520;

bool holds_cmake_lists(const std::filesystem::path& folder) { return path_exists(folder / L"CMakeLists.txt"); }

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::filesystem::path find_project_root() {
    wchar_t module_name[kModuleNameChars] = {};
    GetModuleFileNameW(nullptr, module_name, kModuleNameChars);
    const std::filesystem::path program_folder = std::filesystem::path(module_name).parent_path();
    if (!holds_cmake_lists(program_folder) && holds_cmake_lists(program_folder.parent_path())) {
        return program_folder.parent_path();
    }
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (!ec && holds_cmake_lists(current)) return current;
    return program_folder;
}

std::filesystem::path find_program(const std::filesystem::path& root, const wchar_t* name) {
    if (path_exists(root / name)) return root / name;
    if (path_exists(root / L"build" / name)) return root / L"build" / name;
    return {};
}

}  // namespace velko3::launcher
