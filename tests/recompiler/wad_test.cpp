/*
 * Fixes the rules by which WAD headers, nested tables and MIPS code are recognised. Most tests
 * build small buffers with table or code and compare each parsed entry with the bytes it came
 * from. The disc test follows the longer path: it opens an image, reads the WAD header from it and
 * hands the entries to scan_overlays. Output vectors in the table-driven parser tests start with a
 * stale entry, so a parser that only appends would fail.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/byte_order.hpp"
#include "recompiler/wad.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using recomp::WadEntry;

namespace {

// There is no bounds check: b must already hold four bytes from offset on.
void put_le32(std::vector<u8>& b, std::size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<u8>(v >> (8 * i));
}

// A buffer of `size` bytes starting with the given (offset, size) pairs.
std::vector<u8> table(std::size_t size, const std::vector<std::pair<u32, u32>>& pairs) {
    // The buffer grows if the pairs need more room than size, so the writes below stay inside it.
    // Size 15 with one pair stays 15, leaving 7 spare bytes.
    std::vector<u8> b(std::max(size, 8 * pairs.size()), 0);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        put_le32(b, 8 * i, pairs[i].first);
        put_le32(b, 8 * i + 4, pairs[i].second);
    }
    return b;
}

std::vector<u8> code(const std::vector<u32>& words, std::size_t size) {
    std::vector<u8> b = tools::words_to_bytes(words);
    // The zero words added here are nops, which count neither as returns, frames nor calls.
    b.resize(size, 0);
    return b;
}

constexpr u32 kJrRa = 0x03E00008;
constexpr u32 kJal = 0x0C004000;
// The low half 0xFFE8 is -24 as a signed 16-bit value, and 0x27BD holds the opcode with sp as both
// source and target. The near misses below change one of these parts at a time.
constexpr u32 kAddiuSpMinus24 = 0x27BDFFE8;

}  // namespace

TEST(WadHeader, PairsUpToTheFirstZeroPair) {
    std::vector<std::pair<u32, u32>> full;
    // 256 pairs of 8 bytes fill all 2048, so no zero pair ends the list and the parser must stop
    // at the header's end. Starting sizes at 1 keeps both halves non-zero.
    for (u32 i = 0; i < 256; ++i) full.push_back({0x800 + i, i + 1});
    struct Case {
        const char* name;
        std::vector<u8> header;
        std::size_t count;
    };
    const Case cases[] = {
        {"256 pairs", table(2048, full), 256},
        {"a zero offset or a zero size alone is an entry; pairs after (0, 0) are not read",
         table(2048, {{0x800, 10}, {0, 5}, {0x900, 0}, {0, 0}, {0x1000, 4}}), 3},
        {"first pair (0, 0)", table(2048, {{0, 0}, {0x800, 10}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WadEntry> out = {{9, 9, 9}};
        // The span has a fixed extent, so each header must really hold 2048 bytes. The result is
        // true only if at least one entry was found.
        EXPECT_EQ(recomp::parse_wad_header(std::span<const u8, 2048>(c.header.data(), 2048), out), c.count > 0);
        ASSERT_EQ(out.size(), c.count);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].index, i);
            EXPECT_EQ(out[i].offset, read_u32_le(c.header.data() + 8 * i));
            EXPECT_EQ(out[i].size, read_u32_le(c.header.data() + 8 * i + 4));
        }
    }
}

TEST(WadHeader, ReadFromTheDisc) {
    test::ScratchDir dir("wad_header");
    tools::DiscSpec spec = tools::sample_game_disc(tools::sample_guest_exe());
    // One byte short of a full header.
    spec.files.push_back({"SHORT.WAD", std::vector<u8>(2047, 1)});
    formats::DiscImage disc;
    ASSERT_TRUE(disc.open(test::write_test_disc(dir, "disc", spec, tools::DiscFormat::raw), nullptr));

    std::vector<WadEntry> entries;
    std::string error = "untouched";
    EXPECT_TRUE(recomp::read_wad_header(disc, *disc.find_file("WAD.WAD"), entries, &error));
    EXPECT_EQ(entries.size(), tools::kSampleWadEntries);
    EXPECT_EQ(error, "untouched");
    // This needs the entries of the successful read, so it comes before the failing reads reuse
    // the vector.
    const recomp::OverlayScan scan = recomp::scan_overlays(disc, *disc.find_file("WAD.WAD"), entries);
    EXPECT_EQ(scan.containers, tools::kSampleWadContainers);
    EXPECT_EQ(scan.code, tools::kSampleWadCodeEntries);

    EXPECT_FALSE(recomp::read_wad_header(disc, *disc.find_file("SHORT.WAD"), entries, &error));
    EXPECT_EQ(error, "Failed to read 2048-byte WAD.WAD header.");
    formats::DiscFileEntry past_end = *disc.find_file("WAD.WAD");
    // The entry is a copy with its real size kept, so it is the position far beyond the image that
    // makes the read fail.
    past_end.lba = 0x10000000;
    error.clear();
    EXPECT_FALSE(recomp::read_wad_header(disc, past_end, entries, &error));
    EXPECT_EQ(error, "Failed to read 2048-byte WAD.WAD header.");
}

// F is the first pair's offset, where the data begins and the table must therefore end: F = 16
// leaves room for 16 / 8 = 2 pairs, F = 12 for only one. A table is accepted with at least two
// sized pairs, F a multiple of 4 and no larger than 2048, and every pair read lying between F and
// the buffer's end.
TEST(SubWad, PlausibleNestedTables) {
    struct Case {
        const char* name;
        std::vector<u8> buffer;
        bool table;
        std::size_t entries;  // pairs left in the vector
    };
    // The end is inclusive: 16 + 84 = 100 fits a 100-byte buffer, 16 + 85 does not. In the
    // overflow case 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would pass for an end inside
    // the buffer.
    const Case cases[] = {
        {"F = 16, two sized pairs", table(100, {{16, 40}, {56, 44}}), true, 2},
        {"F = 16, one sized pair", table(100, {{16, 40}, {56, 0}}), false, 2},
        {"F = 24, ended by a zero pair", table(100, {{24, 10}, {34, 10}, {0, 0}}), true, 2},
        {"F = 2048", table(2100, {{2048, 10}, {2058, 10}}), true, 2},
        {"F = 8 holds one pair only", table(100, {{8, 10}, {18, 10}}), false, 1},
        {"F = 2052", table(2200, {{2052, 10}, {2062, 10}}), false, 0},
        {"F = 4", table(100, {{4, 10}, {14, 10}}), false, 0},
        {"F not a multiple of 4", table(100, {{18, 10}, {28, 10}}), false, 0},
        {"F = 12 reads one pair", table(100, {{12, 10}, {22, 10}}), false, 1},
        {"first entry ends past the buffer", table(100, {{16, 85}, {16, 10}}), false, 0},
        {"first entry ends at the buffer's end", table(100, {{16, 84}, {16, 10}}), true, 2},
        {"a later pair below F", table(100, {{16, 10}, {8, 10}}), false, 0},
        {"a later pair past the buffer", table(100, {{24, 10}, {34, 10}, {90, 11}}), false, 0},
        {"a later pair overflowing 32 bits", table(100, {{24, 10}, {34, 10}, {0xFFFFFFF0, 0x20}}), false, 0},
        {"15 bytes", table(15, {{16, 0}}), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WadEntry> out = {{9, 9, 9}};
        EXPECT_EQ(recomp::parse_sub_wad(c.buffer, out), c.table);
        // The count matters for refused tables too: too few sized pairs leave what was read in the
        // vector, while a pair out of bounds empties it.
        ASSERT_EQ(out.size(), c.entries);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].index, i);
            EXPECT_EQ(out[i].offset, read_u32_le(c.buffer.data() + 8 * i));
            EXPECT_EQ(out[i].size, read_u32_le(c.buffer.data() + 8 * i + 4));
        }
    }
}

TEST(MipsCode, CountsReturnsFramesAndCalls) {
    const u32 frame = kAddiuSpMinus24;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        bool code;
    };
    // Two returns suffice with a stack frame; without one it takes three returns and three calls.
    // The 63-byte case meets both conditions, so its length alone refuses it.
    const Case cases[] = {
        {"63 bytes", code({kJrRa, kJrRa, frame, kJrRa, kJal, kJal, kJal}, 63), false},
        {"two returns and a frame", code({kJrRa, kJrRa, frame}, 64), true},
        {"two returns and three calls", code({kJrRa, kJrRa, kJal, kJal, kJal}, 64), false},
        {"three returns and three calls", code({kJrRa, kJrRa, kJrRa, kJal, kJal, kJal}, 64), true},
        {"three returns and two calls", code({kJrRa, kJrRa, kJrRa, kJal, kJal}, 64), false},
        {"one return and a frame", code({kJrRa, frame}, 64), false},
        {"positive frame immediate", code({kJrRa, kJrRa, 0x27BD0018}, 64), false},
        {"frame immediate not a multiple of 4", code({kJrRa, kJrRa, 0x27BDFFEA}, 64), false},
        {"addiu into another register", code({kJrRa, kJrRa, 0x27BEFFE8}, 64), false},
        {"beyond the first 2048 words", [] {
             // 8192 zero bytes are 2048 words, so the pattern starts just behind the part that is
             // examined.
             std::vector<u8> b(8192, 0);
             const std::vector<u8> late = tools::words_to_bytes({kJrRa, kJrRa, frame});
             b.insert(b.end(), late.begin(), late.end());
             return b;
         }(), false},
        {"inside the first 2048 words", [] {
             // Twelve bytes fewer put the same three words at indexes 2045 to 2047, the last ones
             // examined.
             std::vector<u8> b(8192 - 12, 0);
             const std::vector<u8> late = tools::words_to_bytes({kJrRa, kJrRa, frame});
             b.insert(b.end(), late.begin(), late.end());
             return b;
         }(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(recomp::looks_like_mips_code(c.bytes.data(), c.bytes.size()), c.code) << c.name;
}
