#include "host/recomp_config.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace velko3::host {
namespace {

constexpr const char* kHeader = "# Velko 3 PS1 Static Recomp Configuration";
constexpr const char* kTrimmed = " \t\r\n";

bool is_comment(const std::string& line) { return line[0] == '#' || line[0] == ';' || line[0] == '['; }

// hd_mode and widescreen are on unless switched off explicitly.
bool on_unless_off(const std::string& value) { return value != "0" && value != "false"; }
// fullscreen is off unless switched on explicitly.
bool off_unless_on(const std::string& value) { return value == "1" || value == "true"; }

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

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

RecompConfig load_config(const std::filesystem::path& path) {
    RecompConfig config;
    // Binary, so CR-only line ends (an old editor's) split lines as LF and CR LF do.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || is_comment(line)) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        apply_entry(config, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return config;
}

bool save_config(const std::filesystem::path& path, const RecompConfig& config) {
    if (config.rom_path.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "[WARN] Disc image path holds a line break; config.ini not written.\n");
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
