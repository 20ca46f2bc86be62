// What a program is given on POSIX systems: argv and the environment as the system hands them
// over, UTF-8 text in a UTF-8 locale.
#include <cstdlib>

#include "common/process_text.hpp"

namespace velko3 {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return argv_arguments(argc, argv); }

std::optional<std::string> utf8_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace velko3
