// What a program is given on Windows, read in the system's wide form.
#include <cstring>

#include <windows.h>
#include <shellapi.h>

#include "common/path_text.hpp"
#include "common/process_text.hpp"

namespace velko3 {

std::optional<std::vector<std::wstring>> wide_arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::nullopt;
    std::vector<std::wstring> arguments(wide, wide + count);
    LocalFree(wide);
    return arguments;
}

std::optional<std::wstring> wide_environment(const wchar_t* name) {
    // The process's own environment: the C runtime's wide copy may be made from the ANSI one.
    std::wstring value(1, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size needed, the terminating null included
    }
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    if (const std::optional<std::vector<std::wstring>> wide = wide_arguments()) {
        std::vector<std::string> arguments;
        for (const std::wstring& argument : *wide) arguments.push_back(wide_to_utf8(argument));
        return arguments;
    }
    return argv_arguments(argc, argv);
}

std::optional<std::string> utf8_environment(const char* name) {
    const std::wstring wide_name(name, name + std::strlen(name));  // the names asked for are ASCII
    const std::optional<std::wstring> value = wide_environment(wide_name.c_str());
    if (!value) return std::nullopt;
    return wide_to_utf8(*value);
}

}  // namespace velko3
