#pragma once
// The settings file config.ini: the last disc image and three display switches. The game and
// the launcher read and write it with these functions.
#include <filesystem>
#include <string>
#include <vector>

namespace velko3::host {

struct RecompConfig {
    std::string rom_path;
    bool hd_mode = true;
    bool widescreen = true;
    bool fullscreen = false;
};

// Never fails: a file that cannot be read gives the defaults.
RecompConfig load_config(const std::filesystem::path& path);
// Rewrites the file whole. False when it cannot be written, or when rom_path holds a line
// break: such a path would add lines of its own to the file, so it is refused (with a line on
// standard error) and the file is left as it was.
bool save_config(const std::filesystem::path& path, const RecompConfig& config);
// The lines of a text with LF, CR LF or CR line ends (mixed too); a last line without an end counts.
std::vector<std::string> split_lines(const std::string& text);
// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& text);

}  // namespace velko3::host
