#pragma once
// The settings file config.ini: the last disc image and three display switches. The game and
// the launcher read and write it with these functions.
#include <filesystem>
#include <string>

namespace velko3::host {

struct RecompConfig {
    std::string rom_path;  // UTF-8
    bool hd_mode = true;
    bool widescreen = true;
    bool fullscreen = false;
};

// Never fails: a file that cannot be read gives the defaults. Lines end in LF, CR LF or CR. A
// file that is not a regular file is not opened, and a line longer than kMaxTextLineLength is
// skipped; each with a line on standard error. A rom_path that is not UTF-8 (an older game's, in
// the ANSI code page) is read in the ANSI code page on Windows.
RecompConfig load_config(const std::filesystem::path& path);
// Rewrites the file whole: the five lines go to a new file beside it, which then replaces it in
// one step, so a full disk or a crash leaves the old settings or the new ones. A symbolic link is
// followed to the file it names, which is the one replaced. False, with one "[WARN]" line on
// standard error that names the file and the reason, when the file is read-only (its permission
// bits or attribute: the player's choice stands), not a regular file, or cannot be written, and
// when rom_path holds a line break (such a path would add lines of its own to the file); the old
// file is then left as it was.
bool save_config(const std::filesystem::path& path, const RecompConfig& config);
// For a program that read `before` from the file and now holds `after`: the settings it changed
// are written with save_config onto the file as it is now (read again here), every other setting
// keeps the file's value, so what another program wrote meanwhile stays. Nothing changed: nothing
// is read or written, and the result is true.
bool save_changed_config(const std::filesystem::path& path, const RecompConfig& before, const RecompConfig& after);
// Removes the temporaries that writes of the file cut short (a program killed or crashed while
// writing it) left beside the file its links lead to. No lock keeps out a live writer (the game
// and the launcher may both write it), so only those of ended processes go; call it at the
// start, before this program writes the file.
void remove_left_config_temporaries(const std::filesystem::path& path);

}  // namespace velko3::host
