#include "launcher/launcher_args.hpp"

#include <windows.h>
#include <shellapi.h>

#include "launcher/text_convert.hpp"

namespace velko3::launcher {
namespace {

constexpr DWORD kEnvironmentBufferChars = 520;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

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
            parsed.disc_image = wide_to_utf8(args[++i]);
        } else if (starts_with(arg, "--game=")) {
            parsed.disc_image = arg.substr(7);
        } else if (arg == "--data" && has_next) {
            parsed.data_folder = args[++i];
        } else if (starts_with(arg, "--data=")) {
            parsed.data_folder = utf8_to_wide(arg.substr(7));
        } else if (!arg.empty() && arg[0] != '-' && parsed.disc_image.empty()) {
            parsed.disc_image = arg;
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
    return std::wstring(buffer, length);
}

}  // namespace velko3::launcher
