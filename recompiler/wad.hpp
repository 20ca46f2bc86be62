#pragma once
// The table of contents of the game's data archive WAD.WAD, nested tables inside its entries,
// and a rough test for entries that hold MIPS code (overlays the recompiler does not translate).
#include <span>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "formats/disc_image.hpp"

namespace velko3::recomp {

inline constexpr std::size_t kWadHeaderSize = 2048;

struct WadEntry {
    u32 index = 0;   // position in its table
    u32 offset = 0;  // relative to the data that holds the table
    u32 size = 0;
};

struct OverlayScan {
    u32 containers = 0;  // top-level entries that hold a nested table
    u32 code = 0;        // entries judged to be MIPS code
};

bool read_wad_header(formats::DiscImage& disc, const formats::DiscFileEntry& wad, std::vector<WadEntry>& out,
                     std::string* error);
// Up to 256 (offset, size) pairs, ended by a pair of zeros; true when at least one was read.
bool parse_wad_header(std::span<const u8, kWadHeaderSize> header, std::vector<WadEntry>& out);
// Whether the buffer starts with a plausible nested table.
bool parse_sub_wad(std::span<const u8> buffer, std::vector<WadEntry>& out);
bool looks_like_mips_code(const u8* data, std::size_t size);
// Walks the top-level entries: counts nested tables and entries that look like code.
OverlayScan scan_overlays(formats::DiscImage& disc, const formats::DiscFileEntry& wad,
                          const std::vector<WadEntry>& entries);

}  // namespace velko3::recomp
