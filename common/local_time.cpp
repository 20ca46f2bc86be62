/*
 * Turns moments into the player's local date and time, with file times converted to the system
 * clock first.
 */
#include "common/local_time.hpp"

#include <chrono>
#include <cstdio>

namespace velko3 {

std::string local_time_text(std::time_t moment) {
    std::tm local{};
#if defined(_WIN32)
    // The Windows call takes its arguments in the opposite order to the POSIX one below.
    localtime_s(&local, &moment);
#else
    localtime_r(&moment, &local);
#endif
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string file_time_text(std::filesystem::file_time_type written) {
    const auto system = std::chrono::file_clock::to_sys(written);
    return local_time_text(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
}

}  // namespace velko3
