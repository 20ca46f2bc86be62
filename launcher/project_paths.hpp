#pragma once
// Where the launcher finds the project and the programs it starts.
#include <filesystem>
#include <vector>

namespace velko3::launcher {

// The folder above the launcher's own when only that one holds CMakeLists.txt, else the
// current folder when it holds one, else the launcher's own folder.
std::filesystem::path find_project_root();
// Where the launcher looks for the programs it starts, in its order: the root, then its build
// folder.
std::vector<std::filesystem::path> program_folders(const std::filesystem::path& root);
// folder\name for the first of `folders` where that exists, else empty.
std::filesystem::path first_program_in(const std::vector<std::filesystem::path>& folders, const wchar_t* name);
// The same in program_folders(root).
std::filesystem::path find_program(const std::filesystem::path& root, const wchar_t* name);
// True when anything is at the path; an error of the query counts as absence.
bool path_exists(const std::filesystem::path& path);
// A relative path made absolute against the current folder; an absolute or empty path, or
// one the system cannot complete, as it is.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace velko3::launcher
