/*
 * Turns the wide command line of the process into a LauncherArgs and reads the data folder
 * variable. Arguments are compared as UTF-8, and each path is made absolute while it is read.
 * Parsing doesn't consult the environment: the variable has functions of its own, so the caller
 * decides when it stands in for a missing --data.
 */
#include "launcher/launcher_args.hpp"

#include "launcher/project_paths.hpp"
#include "common/path_text.hpp"
#include "common/process_text.hpp"

namespace velko3::launcher {
namespace {

// With position 0, rfind can match at the start alone, so the rest of the text isn't searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The children run in the project root, not in the folder the launcher was started from: a
// path from the command line is made absolute against that folder as soon as it is read.
std::string absolute_utf8(const std::string& path) {
    return wide_to_utf8(absolute_path(utf8_to_wide(path)).wstring());
}

std::wstring absolute_wide(const std::wstring& path) { return absolute_path(path).wstring(); }

std::optional<std::wstring> data_folder_variable() {
    return wide_environment(utf8_to_wide(kDataFolderVariable).c_str());
}

}  // namespace

LauncherArgs parse_launcher_args(const std::vector<std::wstring>& args) {
    LauncherArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = wide_to_utf8(args[i]);
        const bool has_next = i + 1 < args.size();
        if (arg == "--prepare") {
            parsed.prepare = true;
        } else if (arg == "--play") {
            // A switch that needs a value but comes last matches no branch below and is ignored,
            // because it starts with a dash.
            parsed.play = true;
        } else if (arg == "--game" && has_next) {
            parsed.disc_image = absolute_utf8(wide_to_utf8(args[++i]));
        } else if (starts_with(arg, "--game=")) {
            // Both "--game=" and "--data=" are 7 characters long, so substr(7) is the value.
            parsed.disc_image = absolute_utf8(arg.substr(7));
        } else if (arg == "--data" && has_next) {
            parsed.data_folder = absolute_wide(args[++i]);
        } else if (starts_with(arg, "--data=")) {
            // A bare argument counts as the disc image while none is set, so the first one wins; a
            // later --game still replaces it.
            parsed.data_folder = absolute_wide(utf8_to_wide(arg.substr(7)));
        } else if (!arg.empty() && arg[0] != '-' && parsed.disc_image.empty()) {
            parsed.disc_image = absolute_utf8(arg);
        }
    }
    return parsed;
}

std::vector<std::wstring> process_arguments() {
    const std::optional<std::vector<std::wstring>> args = wide_arguments();
    // An empty list has no program name to skip, and begin() + 1 would run past its end.
    if (!args || args->empty()) return {};
    return std::vector<std::wstring>(args->begin() + 1, args->end());
}

std::wstring data_folder_from_environment() {
    const std::optional<std::wstring> value = data_folder_variable();
    if (!value || !data_folder_variable_usable(wide_to_utf8(*value))) return {};
    return absolute_wide(*value);
}

std::string data_folder_variable_refusal_line() {
    const std::optional<std::wstring> value = data_folder_variable();
    return value ? data_folder_variable_refusal(wide_to_utf8(*value)) : std::string();
}

}  // namespace velko3::launcher
