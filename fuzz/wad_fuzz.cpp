// The WAD.WAD table parsers and the code test on arbitrary bytes: the input is the archive,
// walked as the overlay scan walks it, but from memory.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recompiler/wad.hpp"

using namespace velko3;

namespace {

// Up to `limit` bytes from `offset`, clipped to the input.
std::span<const u8> slice(std::span<const u8> all, u64 offset, u32 limit) {
    if (offset >= all.size()) return {};
    return all.subspan(static_cast<std::size_t>(offset), std::min<u64>(limit, all.size() - offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const u8> all(data, size);
    std::array<u8, recomp::kWadHeaderSize> header{};
    std::copy_n(data, std::min(size, header.size()), header.begin());
    std::vector<recomp::WadEntry> entries;
    if (!recomp::parse_wad_header(header, entries)) return 0;

    std::vector<recomp::WadEntry> nested;
    for (const recomp::WadEntry& entry : entries) {
        const std::span<const u8> buffer = slice(all, entry.offset, std::min<u32>(entry.size, 32768));
        recomp::looks_like_mips_code(buffer.data(), buffer.size());
        if (!recomp::parse_sub_wad(buffer, nested)) continue;
        for (const recomp::WadEntry& inner : nested) {
            const std::span<const u8> piece = slice(all, u64{entry.offset} + inner.offset, std::min<u32>(inner.size, 8192));
            recomp::looks_like_mips_code(piece.data(), piece.size());
        }
    }
    return 0;
}
