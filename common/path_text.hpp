#pragma once
// Paths as text. The programs hold every path that the player, the command line or a file
// names as UTF-8 text in a std::string, and turn it into a file-system path only where a file
// is opened or a folder listed: on Windows the system's wide form, so that any letter works
// whatever the ANSI code page holds; elsewhere a path is its bytes, unchanged. A path made by
// the file system (a folder's listing) becomes text only through utf8_from_path, which never
// fails, unlike path::string() of some standard libraries.
#include <filesystem>
#include <string>
#include <string_view>

namespace velko3 {

// Text that is not valid UTF-8 gives U+FFFD in place of each bad sequence (Windows).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);
// A path the program made (joined from parts) as a message shows it: UTF-8 with the system's own
// separator throughout. A path the player gave is shown as given.
std::string shown_path(const std::filesystem::path& path);
// A path as a text file stores it (config.ini, a CUE sheet): UTF-8 as it is. On Windows, text
// that is not valid UTF-8 was written in the ANSI code page (by an older program, or a tool
// that writes so) and is read in it.
std::string utf8_from_stored_path(const std::string& text);

#if defined(_WIN32)
// UTF-8 text as the system's wide text and back, for the Win32 calls; a bad sequence gives
// U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
#endif

}  // namespace velko3
