#pragma once
// Moments as the player reads them: the local date and time to the second, "2026-12-18 10:31:05",
// the form of the session log's stamps and of the times the card's copies were written.
#include <ctime>
#include <filesystem>
#include <string>

namespace velko3 {

std::string local_time_text(std::time_t moment);
// When a file was last written, as `local_time_text` gives it.
std::string file_time_text(std::filesystem::file_time_type written);

}  // namespace velko3
