#pragma once
// Every read a command makes of an opened disc (files, sectors, the executable, the WAD.WAD
// scan), shared by the targets that open discs.
#include <array>
#include <vector>

#include "formats/disc_image.hpp"
#include "formats/guest_executable.hpp"
#include "recompiler/wad.hpp"

namespace velko3::fuzz {

inline void read_whole_disc(formats::DiscImage& disc) {
    std::array<u8, formats::kSectorSize> sector;
    std::array<u8, formats::kRawSectorSize> raw;
    for (const u32 n : {0u, 16u, disc.volume_space(), 0xFFFFFFFFu}) {
        disc.read_sector(n, sector);
        disc.read_raw_sector(n, raw);
    }
    std::vector<u8> bytes;
    for (const formats::DiscFileEntry& entry : disc.files()) {
        disc.find_file(entry.path);
        formats::printable_name(entry.path);
        disc.read_file(entry, bytes);
        disc.read_file_range(entry, entry.size / 2, 3000, bytes);
    }
    formats::PsxExecutable exe;
    formats::GuestLoad load;
    formats::load_disc_executable(disc, exe, load);
    if (const auto wad = disc.find_file("WAD.WAD")) {
        std::vector<recomp::WadEntry> entries;
        if (recomp::read_wad_header(disc, *wad, entries, nullptr)) recomp::scan_overlays(disc, *wad, entries);
    }
}

}  // namespace velko3::fuzz
