#pragma once
// The settings file config.ini: the last disc image and three display switches. The game and
// the launcher read and write it with these functions.
#include <filesystem>
#include <string>

namespace velko3::host {

struct RecompConfig {
    std::string rom_path;
    bool hd_mode = true;
    bool widescreen = true;
    bool fullscreen = false;
};

// Never fails: a file that cannot be read gives the defaults. Lines end in LF, CR LF or CR. A
// file that is not a regular file is not opened, and a line longer than kMaxTextLineLength is
// skipped; each with a line on standard error.
RecompConfig load_config(const std::filesystem::path& path);
// Rewrites the file whole. False when it cannot be written, when it is not a regular file, or
// when rom_path holds a line break: such a path would add lines of its own to the file, so it is
// refused (with a line on standard error) and the file is left as it was.
bool save_config(const std::filesystem::path& path, const RecompConfig& config);
// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& text);

}  // namespace velko3::host
