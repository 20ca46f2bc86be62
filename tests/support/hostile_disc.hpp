#pragma once
// A hostile 2048-byte ISO image built in memory: the root holds a chain of folders with
// 221-byte names, `chain_levels` deep, then a folder BIG with `big_entries` file records.
// Every folder of the chain is a real one-sector directory, so only the walk's own bounds
// keep it from listing paths of many KB and, with enough entries, a listing of GB: reaching
// one, the image fails to open. One level is a single empty long-named folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "disc_writer.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::test {

inline constexpr std::size_t kHostileNameLength = 221;

inline std::vector<u8> hostile_tree_iso(u32 chain_levels, u32 big_entries) {
    constexpr std::size_t kSector = tools::kIsoSectorSize;
    constexpr u32 kRoot = 18;
    constexpr u32 kChain = kRoot + 1;
    const u32 big_lba = kChain + chain_levels;
    std::vector<std::vector<u8>> big_records;
    for (u32 i = 0; i < big_entries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07u;1", static_cast<unsigned>(i));
        big_records.push_back(tools::directory_record(name, kRoot, 1, false));
    }
    // Records never cross a sector's end here: each sector is filled while the next one fits.
    std::vector<std::vector<u8>> big_sectors(1, std::vector<u8>());
    for (const auto& r : big_records) {
        if (big_sectors.back().size() + r.size() > kSector) big_sectors.emplace_back();
        big_sectors.back().insert(big_sectors.back().end(), r.begin(), r.end());
    }
    const u32 big_size = static_cast<u32>(big_sectors.size() * kSector);
    std::vector<u8> iso((std::size_t{big_lba} + big_sectors.size()) * kSector, 0);
    const auto put = [&](std::size_t at, const std::vector<u8>& bytes) { std::copy(bytes.begin(), bytes.end(), iso.begin() + at); };

    std::memcpy(&iso[16 * kSector], "\x01" "CD001", 6);
    std::memcpy(&iso[16 * kSector + 8], "PLAYSTATION", 11);
    put_le32(iso, 16 * kSector + 80, static_cast<u32>(iso.size() / kSector));
    put(16 * kSector + 156, tools::directory_record(std::string(1, '\0'), kRoot, kSector, true));

    const std::string long_name(kHostileNameLength, 'N');
    std::vector<u8> root = tools::directory_record(std::string(1, '\0'), kRoot, kSector, true);
    for (const auto& r : {tools::directory_record(std::string(1, '\1'), kRoot, kSector, true),
                          tools::directory_record(long_name, kChain, kSector, true),
                          tools::directory_record("BIG", big_lba, big_size, true)}) {
        root.insert(root.end(), r.begin(), r.end());
    }
    put(kRoot * kSector, root);
    for (u32 level = 0; level + 1 < chain_levels; ++level) {
        put((std::size_t{kChain} + level) * kSector, tools::directory_record(long_name, kChain + level + 1, kSector, true));
    }
    for (std::size_t s = 0; s < big_sectors.size(); ++s) put((big_lba + s) * kSector, big_sectors[s]);
    return iso;
}

}  // namespace velko3::test
