// The disc image reader on arbitrary bytes: open with its directory walk, then every read a
// command makes of a disc (files, sectors, the executable, the WAD.WAD scan).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"
#include "recompiler/wad.hpp"

using namespace velko3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::DiscImage disc;
    if (!disc.open_memory(std::vector<u8>(data, data + size), nullptr)) return 0;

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
    if (const auto exe = disc.find_file("KVRT_512.08"); exe && disc.read_file(*exe, bytes)) {
        formats::PsxExecutable parsed;
        formats::parse_psx_exe(bytes, parsed, nullptr);
    }
    if (const auto wad = disc.find_file("WAD.WAD")) {
        std::vector<recomp::WadEntry> entries;
        if (recomp::read_wad_header(disc, *wad, entries, nullptr)) recomp::scan_overlays(disc, *wad, entries);
    }
    return 0;
}
