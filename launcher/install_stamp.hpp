#pragma once
// The stamp that marks a finished install: the launcher's version text on the first line.
#include <cstddef>
#include <filesystem>
#include <string>

namespace velko3::launcher {

inline constexpr const char* kLauncherVersion = "v0.1.0-alpha";
// Only the first line matters, and the launcher writes 13 bytes: this leaves room for the blanks
// an editor may add, and a stamp file of any size costs no more.
inline constexpr std::size_t kMaxStampBytesRead = 256;

// True when the first line of the stamp file's text, without blanks, tabs, carriage returns
// and line feeds at both ends, is the launcher's version text.
bool stamp_text_matches(const std::string& file_text);
// The same for the stamp file, read as every input file is: a FIFO or a device counts as no
// stamp and is not opened, and at most kMaxStampBytesRead bytes are read. A first line that does
// not end within them is no version text.
bool stamp_file_matches(const std::filesystem::path& stamp);
// What the stamp file holds: the version text and one line feed.
std::string stamp_file_text();

}  // namespace velko3::launcher
