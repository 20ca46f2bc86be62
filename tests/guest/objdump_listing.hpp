#pragma once
// The test guests' files: objdump's disassembly of their flat images (<name>.objdump.txt,
// written with numeric register names and -M no-aliases) and their symbols (<name>.sym.txt).
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::test {

// Where guest.ld puts every guest.
inline constexpr u32 kGuestLoadAddress = 0x80010000;

// One "80010000:\t27bdffe8 \taddiu\t$29,$29,-24" line.
struct ObjdumpLine {
    u32 address = 0;
    u32 word = 0;
    std::string mnemonic;               // ".word" for a word objdump cannot decode
    std::vector<std::string> operands;  // as printed, split at the commas
};

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto stop = end == std::string::npos ? text.size() : end;
        if (stop > start) parts.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

inline bool parse_hex(const std::string& text, u32& out) {
    if (text.empty() || text.size() > 8) return false;
    u32 v = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        v = v * 16 + static_cast<u32>(digit);
    }
    out = v;
    return true;
}

// Lines that are not instruction lines (headers, blank lines) are skipped.
inline std::vector<ObjdumpLine> parse_objdump_listing(const std::string& text) {
    std::vector<ObjdumpLine> lines;
    for (const std::string& raw : split(text, '\n')) {
        const std::vector<std::string> fields = split(raw, '\t');
        if (fields.size() < 3) continue;
        std::string address = fields[0];
        while (!address.empty() && address.front() == ' ') address.erase(address.begin());
        if (address.empty() || address.back() != ':') continue;
        address.pop_back();
        std::string word = fields[1];
        while (!word.empty() && word.back() == ' ') word.pop_back();
        ObjdumpLine line;
        if (!parse_hex(address, line.address) || word.size() != 8 || !parse_hex(word, line.word)) continue;
        line.mnemonic = fields[2];
        if (fields.size() > 3) line.operands = split(fields[3], ',');
        lines.push_back(std::move(line));
    }
    return lines;
}

inline std::string read_text_file(const std::filesystem::path& path) {
    const std::vector<u8> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<u32> read_words(const std::filesystem::path& path) {
    const std::vector<u8> bytes = read_file(path);
    std::vector<u32> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = u32{bytes[4 * i]} | (u32{bytes[4 * i + 1]} << 8) | (u32{bytes[4 * i + 2]} << 16) |
                   (u32{bytes[4 * i + 3]} << 24);
    }
    return words;
}

// The address of `symbol` in an `nm -n` listing ("ffffffff80010000 T _start": nm widens
// MIPS addresses to 64 bits); false when it is not there.
inline bool find_symbol(const std::string& nm_text, const std::string& symbol, u32& address) {
    for (const std::string& line : split(nm_text, '\n')) {
        const std::vector<std::string> fields = split(line, ' ');
        if (fields.size() != 3 || fields[2] != symbol || fields[0].size() < 8) continue;
        return parse_hex(fields[0].substr(fields[0].size() - 8), address);
    }
    return false;
}

inline std::filesystem::path guest_file(const std::string& name, const std::string& extension) {
    return std::filesystem::path(VELKO3_GUEST_DIR) / (name + extension);
}

inline std::vector<std::string> guest_names() { return split(VELKO3_GUEST_NAMES, ','); }

}  // namespace velko3::test
