/*
 * Reads the archive's table of contents and estimates how many of its entries hold MIPS code.
 * read_wad_header fetches the fixed-size header and parse_wad_header turns it into entries, which
 * scan_overlays then walks. For each non-empty entry the scan reads a bounded prefix, tries it as
 * a nested table with parse_sub_wad, and applies looks_like_mips_code either to the prefix itself
 * or to the nested entries.
 */
#include "recompiler/wad.hpp"

#include <algorithm>

#include "common/byte_order.hpp"

namespace velko3::recomp {
namespace {

// 256 pairs of 8 bytes fill the 2048-byte header exactly, so the parse loop cannot run past it.
constexpr u32 kMaxTopLevelEntries = 256;
constexpr std::size_t kPairSize = 8;

// Nested tables.
constexpr std::size_t kMinSubWadBuffer = 16;
constexpr u32 kMinSubWadTable = 8;
constexpr u32 kMaxSubWadTable = 2048;

// Overlay scan reads.
constexpr u32 kTopLevelReadLimit = 32768;
// 8192 bytes are the 2048 words that the code test examines at most.
constexpr u32 kNestedReadLimit = 8192;
constexpr u32 kMinNestedCodeSize = 256;
constexpr u32 kMaxNestedCodeSize = 524288;

// Code test.
constexpr std::size_t kMinCodeBytes = 64;
constexpr std::size_t kMaxCodeWords = 2048;
constexpr u32 kJrRa = 0x03E00008;
constexpr u32 kAddiuSpSp = 0x27BD;
constexpr u32 kJalOpcode = 3;

u32 pair_offset(const u8* table, std::size_t i) { return read_u32_le(table + kPairSize * i); }
u32 pair_size(const u8* table, std::size_t i) { return read_u32_le(table + kPairSize * i + 4); }

// Matches "addiu sp, sp, -n" with n a multiple of 4: 0x27BDFFE8 reserves 24 bytes, while
// 0x27BD0018 releases them and is not counted.
bool is_frame_setup(u32 word) { return (word >> 16) == kAddiuSpSp && (word & 0x8000) != 0 && (word & 3) == 0; }

}  // namespace

bool read_wad_header(formats::DiscImage& disc, const formats::DiscFileEntry& wad, std::vector<WadEntry>& out,
                     std::string* error) {
    std::vector<u8> header;
    if (!disc.read_file_range(wad, 0, kWadHeaderSize, header) || header.size() < kWadHeaderSize) {
        if (error) *error = "Failed to read 2048-byte WAD.WAD header.";
        return false;
    }
    return parse_wad_header(std::span<const u8, kWadHeaderSize>(header.data(), kWadHeaderSize), out);
}

bool parse_wad_header(std::span<const u8, kWadHeaderSize> header, std::vector<WadEntry>& out) {
    out.clear();
    for (u32 i = 0; i < kMaxTopLevelEntries; ++i) {
        const u32 offset = pair_offset(header.data(), i);
        const u32 size = pair_size(header.data(), i);
        if (offset == 0 && size == 0) break;
        out.push_back({i, offset, size});
    }
    return !out.empty();
}

bool parse_sub_wad(std::span<const u8> buffer, std::vector<WadEntry>& out) {
    out.clear();
    if (buffer.size() < kMinSubWadBuffer) return false;
    // The first entry's offset is also the table's length.
    const u32 table_size = pair_offset(buffer.data(), 0);
    // The length need only be a multiple of 4: a 20-byte table gives 20 / 8 = 2 pairs, and its
    // last 4 bytes are not read.
    if (table_size < kMinSubWadTable || table_size > kMaxSubWadTable || table_size % 4 != 0) return false;
    if (u64{table_size} + pair_size(buffer.data(), 0) > buffer.size()) return false;

    u32 sized = 0;
    for (u32 i = 0; i < table_size / kPairSize; ++i) {
        const u32 offset = pair_offset(buffer.data(), i);
        const u32 size = pair_size(buffer.data(), i);
        if (offset == 0 && size == 0) break;
        // One entry that overlaps the table or passes the buffer's end rejects the whole table.
        // The sum is taken in 64 bits, since a large offset plus size could wrap in 32 and pass.
        if (offset < table_size || u64{offset} + size > buffer.size()) {
            out.clear();
            return false;
        }
        out.push_back({i, offset, size});
        if (size != 0) ++sized;
    }
    // Zero-sized entries are listed but not counted here. A false result at this point leaves out
    // filled, so use it only after true.
    return sized >= 2;
}

bool looks_like_mips_code(const u8* data, std::size_t size) {
    if (size < kMinCodeBytes) return false;
    u32 returns = 0, frames = 0, calls = 0;
    const std::size_t words = std::min(size / 4, kMaxCodeWords);
    for (std::size_t i = 0; i < words; ++i) {
        const u32 word = read_u32_le(data + 4 * i);
        if (word == kJrRa) ++returns;
        if (is_frame_setup(word)) ++frames;
        if ((word >> 26) == kJalOpcode) ++calls;
    }
    // Returns alone are not enough: they must come with a stack frame, or with three calls.
    return (returns >= 2 && frames >= 1) || (returns >= 3 && calls >= 3);
}

OverlayScan scan_overlays(formats::DiscImage& disc, const formats::DiscFileEntry& wad,
                          const std::vector<WadEntry>& entries) {
    OverlayScan scan;
    std::vector<u8> buffer;
    std::vector<u8> nested_bytes;
    std::vector<WadEntry> nested;
    for (const WadEntry& entry : entries) {
        if (entry.size == 0) continue;
        if (!disc.read_file_range(wad, entry.offset, std::min(entry.size, kTopLevelReadLimit), buffer)) continue;
        if (!parse_sub_wad(buffer, nested)) {
            if (looks_like_mips_code(buffer.data(), buffer.size())) ++scan.code;
            continue;
        }
        ++scan.containers;
        for (const WadEntry& inner : nested) {
            if (inner.size < kMinNestedCodeSize || inner.size > kMaxNestedCodeSize) continue;
            // Nested offsets count from the start of their container, so the container's own
            // offset is added, in 64 bits.
            const u64 offset = u64{entry.offset} + inner.offset;
            if (disc.read_file_range(wad, offset, std::min(inner.size, kNestedReadLimit), nested_bytes) &&
                looks_like_mips_code(nested_bytes.data(), nested_bytes.size())) {
                ++scan.code;
            }
        }
    }
    return scan;
}

}  // namespace velko3::recomp
