#include "host/recomp_config.hpp"

#include <cstdio>
#include <fstream>
#include <string_view>

#include "common/input_file.hpp"
#include "common/line_reader.hpp"
#include "common/log.hpp"

namespace velko3::host {
namespace {

constexpr const char* kHeader = "# Velko 3 PS1 Static Recomp Configuration";
constexpr const char* kTrimmed = " \t\r\n";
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
        config.rom_path = value;
    } else if (key == "hd_mode") {
        config.hd_mode = on_unless_off(value);
    } else if (key == "widescreen") {
        config.widescreen = on_unless_off(value);
    } else if (key == "fullscreen") {
        config.fullscreen = off_unless_on(value);
    }
}

}  // namespace

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

RecompConfig load_config(const std::filesystem::path& path) {
    RecompConfig config;
    std::ifstream in;
    std::string refusal;
    // A file that cannot be opened gives the defaults silently; only a special file is said.
    if (!open_input_file(path, in, {not_regular_message("config.ini", path), ""}, &refusal)) {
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
                     log::ull(lines.long_lines()), kMaxTextLineLength, path.string().c_str());
    }
    return config;
}

bool save_config(const std::filesystem::path& path, const RecompConfig& config) {
    if (config.rom_path.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "[WARN] Disc image path holds a line break; config.ini not written.\n");
        return false;
    }
    // Opening a FIFO for writing would block until a reader comes.
    if (is_special_file(path)) {
        std::fprintf(stderr, "[WARN] %s; settings not saved.\n", not_regular_message("config.ini", path).c_str());
        return false;
    }
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    out << kHeader << '\n'
        << "rom_path=" << config.rom_path << '\n'
        << "hd_mode=" << (config.hd_mode ? 1 : 0) << '\n'
        << "widescreen=" << (config.widescreen ? 1 : 0) << '\n'
        << "fullscreen=" << (config.fullscreen ? 1 : 0) << '\n';
    out.close();
    return static_cast<bool>(out);
}

}  // namespace velko3::host
