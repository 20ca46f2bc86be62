#pragma once
// The launcher's command line: the mode switches, the disc image and the data folder.
#include <string>
#include <vector>

namespace velko3::launcher {

struct LauncherArgs {
    bool prepare = false;
    bool play = false;
    std::string disc_image;    // UTF-8, absolute; may be empty
    std::wstring data_folder;  // absolute; may be empty
};

// args are the arguments after the program name. Relative paths are made absolute against the
// current folder.
LauncherArgs parse_launcher_args(const std::vector<std::wstring>& args);
// The arguments of this process after the program name (none when they cannot be split).
std::vector<std::wstring> process_arguments();
// RECOMPLAUNCHER_DATA made absolute, or empty when it is unset or does not fit.
std::wstring data_folder_from_environment();
// The line saying that RECOMPLAUNCHER_DATA does not fit and is not used; empty when it is unset
// or fits.
std::string data_folder_variable_refusal_line();

}  // namespace velko3::launcher
