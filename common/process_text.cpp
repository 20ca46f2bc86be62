#include "common/process_text.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/path_text.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace velko3 {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_path(std::filesystem::path(wide[i])));
        LocalFree(wide);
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
    // The process's own environment: the C runtime's wide copy may be made from the ANSI one.
    const std::wstring wide_name(name, name + std::strlen(name));  // the names asked for are ASCII
    std::wstring value(1, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            return utf8_from_path(std::filesystem::path(value));
        }
        value.resize(length);  // the size needed, the terminating null included
    }
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

}  // namespace velko3
