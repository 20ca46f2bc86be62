#pragma once
// The stamp that marks a finished install: the launcher's version text on the first line.
#include <string>

namespace velko3::launcher {

inline constexpr const char* kLauncherVersion = "v0.1.0-alpha";

// True when the first line of the stamp file's text, without blanks, tabs, carriage returns
// and line feeds at both ends, is the launcher's version text.
bool stamp_text_matches(const std::string& file_text);
// What the stamp file holds: the version text and one line feed.
std::string stamp_file_text();

}  // namespace velko3::launcher
