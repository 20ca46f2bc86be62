#include "launcher/launcher_args.hpp"

#include <windows.h>
#include <shellapi.h>

#include "launcher/project_paths.hpp"
#include "common/path_text.hpp"

namespace velko3::launcher {
namespace {

constexpr DWORD kEnvironmentBufferChars = 520;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The children run in the project root, not in the folder the launcher was started from: a
// path from the command line is made absolute against that folder as soon as it is read.
std::string absolute_utf8(const std::string& path) {
    return wide_to_utf8(absolute_path(utf8_to_wide(path)).wstring());
}

std::wstring absolute_wide(const std::wstring& path) { return absolute_path(path).wstring(); }

}  // namespace

LauncherArgs parse_launcher_args(const std::vector<std::wstring>& args) {
    LauncherArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = wide_to_utf8(args[i]);
        const bool has_next = i + 1 < args.size();
        if (arg == "--prepare") {
            parsed.prepare = true;
        } else if (arg == "--play") {
            parsed.play = true;
        } else if (arg == "--game" && has_next) {
            parsed.disc_image = absolute_utf8(wide_to_utf8(args[++i]));
        } else if (starts_with(arg, "--game=")) {
            parsed.disc_image = absolute_utf8(arg.substr(7));
        } else if (arg == "--data" && has_next) {
            parsed.data_folder = absolute_wide(args[++i]);
        } else if (starts_with(arg, "--data=")) {
            parsed.data_folder = absolute_wide(utf8_to_wide(arg.substr(7)));
        } else if (!arg.empty() && arg[0] != '-' && parsed.disc_image.empty()) {
            parsed.disc_image = absolute_utf8(arg);
        }
    }
    return parsed;
}

std::vector<std::wstring> process_arguments() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return args;
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    return args;
}

std::wstring data_folder_from_environment() {
    wchar_t buffer[kEnvironmentBufferChars];
    const DWORD length = GetEnvironmentVariableW(L"RECOMPLAUNCHER_DATA", buffer, kEnvironmentBufferChars);
    // A value too long for the buffer gives its needed size instead: treat it as unset.
    if (length == 0 || length >= kEnvironmentBufferChars) return {};
    return absolute_wide(std::wstring(buffer, length));
}

}  // namespace velko3::launcher
