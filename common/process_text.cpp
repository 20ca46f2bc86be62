#include "common/process_text.hpp"

#include <cstdlib>
#include <cstring>

#include "common/path_text.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace velko3 {

#if defined(_WIN32)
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
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    if (const std::optional<std::vector<std::wstring>> wide = wide_arguments()) {
        std::vector<std::string> arguments;
        for (const std::wstring& argument : *wide) arguments.push_back(wide_to_utf8(argument));
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::vector<char*> argument_pointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::optional<std::string> utf8_environment(const char* name) {
#if defined(_WIN32)
    const std::wstring wide_name(name, name + std::strlen(name));  // the names asked for are ASCII
    const std::optional<std::wstring> value = wide_environment(wide_name.c_str());
    if (!value) return std::nullopt;
    return wide_to_utf8(*value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

}  // namespace velko3
