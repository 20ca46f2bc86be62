#pragma once
// What a program is given at its start, as UTF-8 text: its arguments and its environment. On
// Windows both are read in the system's wide form; the narrow forms hold only the ANSI code
// page's letters and put "?" for every other one. One implementation per platform,
// process_text_posix.cpp and process_text_win32.cpp; what is the same everywhere is in
// process_text.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko3 {

// The data folder the launcher hands the game through the environment, and the bound both keep
// on it so that they use the same values: one of this many UTF-16 units or more is not used at
// all (the launcher's first buffer held 520 wide characters, the terminating null among them).
inline constexpr const char* kDataFolderVariable = "RECOMPLAUNCHER_DATA";
inline constexpr std::size_t kDataFolderVariableUnits = 520;

// Whether a value of kDataFolderVariable, as UTF-8 text, names the data folder: not empty, and
// fewer than kDataFolderVariableUnits UTF-16 units, whatever form the program read it in.
bool data_folder_variable_usable(std::string_view utf8);
// The one line a program says of a value of kDataFolderVariable that it does not use because it
// is too long, naming its length and the bound; empty for a value that is used, and for an
// empty one.
std::string data_folder_variable_refusal(std::string_view utf8);

// The arguments, the program name first. On Windows they come from the wide command line,
// and from argv only when that cannot be split.
std::vector<std::string> utf8_arguments(int argc, char** argv);
// The arguments as argv holds them, the program name first.
std::vector<std::string> argv_arguments(int argc, char** argv);
// An argv over the arguments, for a main that hands argc and argv on: null-ended, valid while
// `arguments` is neither changed nor destroyed.
std::vector<char*> argument_pointers(std::vector<std::string>& arguments);
// The variable's value; nothing when it is not set.
std::optional<std::string> utf8_environment(const char* name);

#if defined(_WIN32)
// The same in the system's wide form, for a program that keeps it so: the arguments, the
// program name first (nothing when the command line cannot be split), and a variable's value.
std::optional<std::vector<std::wstring>> wide_arguments();
std::optional<std::wstring> wide_environment(const wchar_t* name);
#endif

}  // namespace velko3
