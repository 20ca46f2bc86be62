#include "host/recomp_config.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "common/file_keeping.hpp"
#include "common/input_file.hpp"
#include "common/line_reader.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"

namespace velko3::host {
namespace {

constexpr const char* kHeader = "# Velko 3 PS1 Static Recomp Configuration";
#if defined(_WIN32)
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif
constexpr const char* kReadOnly = "the settings file is read-only";
// Some editors (Windows Notepad among them) begin a UTF-8 file with it.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool is_comment(const std::string& line) { return line[0] == '#' || line[0] == ';' || line[0] == '['; }

// hd_mode and widescreen are on unless switched off explicitly.
bool on_unless_off(const std::string& value) { return value != "0" && value != "false"; }
// fullscreen is off unless switched on explicitly.
bool off_unless_on(const std::string& value) { return value == "1" || value == "true"; }

// Past a UTF-8 byte-order mark at the start of the file, else back at the start.
void skip_byte_order_mark(std::istream& in) {
    char head[kUtf8ByteOrderMark.size()] = {};
    in.read(head, static_cast<std::streamsize>(sizeof head));
    if (static_cast<std::size_t>(in.gcount()) == sizeof head && std::string_view(head, sizeof head) == kUtf8ByteOrderMark) {
        return;
    }
    in.clear();
    in.seekg(0);
}

void apply_entry(RecompConfig& config, const std::string& key, const std::string& value) {
    if (key == "rom_path") {
        config.rom_path = utf8_from_stored_path(value);
    } else if (key == "hd_mode") {
        config.hd_mode = on_unless_off(value);
    } else if (key == "widescreen") {
        config.widescreen = on_unless_off(value);
    } else if (key == "fullscreen") {
        config.fullscreen = off_unless_on(value);
    }
}

bool same_settings(const RecompConfig& a, const RecompConfig& b) {
    return a.rom_path == b.rom_path && a.hd_mode == b.hd_mode && a.widescreen == b.widescreen &&
           a.fullscreen == b.fullscreen;
}

// `on_disk` with each setting that `after` changed from `before` taken from `after`.
RecompConfig merge_changed_settings(const RecompConfig& on_disk, const RecompConfig& before,
                                    const RecompConfig& after) {
    RecompConfig merged = on_disk;
    if (after.rom_path != before.rom_path) merged.rom_path = after.rom_path;
    if (after.hd_mode != before.hd_mode) merged.hd_mode = after.hd_mode;
    if (after.widescreen != before.widescreen) merged.widescreen = after.widescreen;
    if (after.fullscreen != before.fullscreen) merged.fullscreen = after.fullscreen;
    return merged;
}

// The file's five lines, each ending as a text file does on the platform.
std::string settings_text(const RecompConfig& config) {
    std::string text;
    const auto line = [&text](std::string_view key, std::string_view value) {
        text.append(key).append(value).append(kLineEnd);
    };
    line(kHeader, "");
    line("rom_path=", config.rom_path);
    line("hd_mode=", config.hd_mode ? "1" : "0");
    line("widescreen=", config.widescreen ? "1" : "0");
    line("fullscreen=", config.fullscreen ? "1" : "0");
    return text;
}

bool say_not_saved(const std::filesystem::path& path, const std::string& why) {
    std::fprintf(stderr, "[WARN] Failed to save settings: %s (%s)\n", utf8_from_path(path).c_str(), why.c_str());
    return false;
}

}  // namespace

RecompConfig load_config(const std::filesystem::path& path) {
    RecompConfig config;
    std::ifstream in;
    std::string refusal;
    // A file that cannot be opened gives the defaults silently; only a special file is said.
    const InputRefusals refusals{.not_regular = not_regular_message("config.ini", path), .failed = "", .folder = ""};
    if (!open_input_file(path, in, refusals, &refusal)) {
        if (!refusal.empty()) std::fprintf(stderr, "[WARN] %s; using the default settings.\n", refusal.c_str());
        return config;
    }
    skip_byte_order_mark(in);
    // LF, CR LF and a lone CR (an old editor's) end lines alike.
    LineReader lines(in);
    std::string raw;
    while (lines.next(raw)) {
        const std::string line = trim(raw);
        if (line.empty() || is_comment(line)) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        apply_entry(config, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    if (lines.long_lines() != 0) {
        std::fprintf(stderr, "[WARN] config.ini: %llu line(s) longer than %zu bytes skipped: %s\n",
                     log::ull(lines.long_lines()), kMaxTextLineLength, utf8_from_path(path).c_str());
    }
    return config;
}

namespace {

// The file that config.ini's writes replace, behind its links, and so the one whose temporaries
// they leave: one rule for the write and for the removal of what killed writes left.
bool config_file_place(const std::filesystem::path& path, std::filesystem::path& target, std::string& why) {
    return follow_links(path, target, why);
}

}  // namespace

bool save_config(const std::filesystem::path& path, const RecompConfig& config) {
    if (config.rom_path.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "[WARN] Disc image path holds a line break; config.ini not written.\n");
        return false;
    }
    // Replacing a FIFO or a device would put a file where the user made something else.
    if (is_special_file(path)) {
        std::fprintf(stderr, "[WARN] %s; settings not saved.\n", not_regular_message("config.ini", path).c_str());
        return false;
    }
    std::filesystem::path target;
    std::string why;
    if (!config_file_place(path, target, why)) return say_not_saved(path, why);
    // A rename would replace a read-only file all the same; the player's choice stands.
    if (is_read_only(target)) return say_not_saved(path, kReadOnly);
    const std::string text = settings_text(config);
    const Replaced replaced = replace_file_contents(target, text.data(), text.size());
    return replaced.done() || say_not_saved(path, replaced.why);
}

void remove_left_config_temporaries(const std::filesystem::path& path) {
    std::filesystem::path target;
    std::string why;
    if (!config_file_place(path, target, why)) return;  // no file of ours can be behind it
    const std::filesystem::path name = target.filename();
    remove_abandoned_temporaries(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."),
                                 [&](const std::filesystem::path& file_name) { return file_name == name; });
}

bool save_changed_config(const std::filesystem::path& path, const RecompConfig& before, const RecompConfig& after) {
    if (same_settings(before, after)) return true;
    // save_config refuses a special file with its own line; reading it first would say it twice.
    const RecompConfig on_disk = is_special_file(path) ? before : load_config(path);
    return save_config(path, merge_changed_settings(on_disk, before, after));
}

}  // namespace velko3::host
