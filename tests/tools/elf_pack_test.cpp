/*
 * Tests pack_elf on ELF files assembled byte by byte in memory. make_elf builds a small valid
 * executable and can report where its tables lie, so a test can change one field of a good file
 * and see how the packer reacts. The accepting tests compare the EXE header words and the flat
 * bytes with values worked out by hand. The rejecting test runs a table of damaged inputs and also
 * checks that the output object was not touched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elf_pack.hpp"

using namespace velko3::tools;

namespace {

// The packer's own byte helpers are local to its source file, so the tests carry their own. Only
// the low 16 bits of v are stored, and the vector must already reach past at + 1.
void put16(std::vector<u8>& b, std::size_t at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}
void put32(std::vector<u8>& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}
u32 get32(const std::vector<u8>& b, std::size_t at) {
    return u32{b[at]} | (u32{b[at + 1]} << 8) | (u32{b[at + 2]} << 16) | (u32{b[at + 3]} << 24);
}

// memsz may exceed the number of bytes; the difference is zero fill. make_elf writes the values
// unchecked, so they must describe a valid segment if the pack is to succeed.
struct FixtureSegment {
    u32 vaddr;
    std::vector<u8> bytes;
    u32 memsz;
};

// Where the pieces of the fixture ELF lie, so that cases can corrupt them.
constexpr std::size_t kPhoff = 52;
constexpr std::size_t kPhentsize = 32;
// Stored as the value of `_gp` and expected back in the EXE header. It need not lie inside a
// segment.
constexpr u32 kGpValue = 0x80018000;

// Offsets into the vector returned by make_elf. The string table ends exactly where the symbols
// begin, so symbols - 1 is its last byte; the "symbol name runs off" case depends on that order.
struct FixtureLayout {
    std::size_t shoff = 0;
    std::size_t symtab_header = 0;  // section header of .symtab
    std::size_t symbols = 0;        // first symbol entry
    std::size_t strtab_size = 0;
};

// A linked MIPS executable: the segments, then .symtab (null symbol, a local, _gp) and .strtab.
std::vector<u8> make_elf(const std::vector<FixtureSegment>& segments, u32 entry, FixtureLayout* layout = nullptr) {
    // Reserves the ELF header and all program headers up front, zeroed, so fields not set below
    // read as 0. Segment bytes are then appended behind them; with one segment they start at 52 +
    // 32 = 84.
    std::vector<u8> b(kPhoff + kPhentsize * segments.size(), 0);
    std::memcpy(b.data(), "\x7F" "ELF\x01\x01\x01", 7);
    put16(b, 16, 2);
    put16(b, 18, 8);
    put32(b, 20, 1);
    put32(b, 24, entry);
    put32(b, 28, kPhoff);
    put16(b, 40, 52);
    put16(b, 42, kPhentsize);
    put16(b, 44, static_cast<u32>(segments.size()));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t ph = kPhoff + kPhentsize * i;
        put32(b, ph, 1);
        // Must be taken before the insert below, while the current size is still the offset at
        // which this segment's bytes will land.
        put32(b, ph + 4, static_cast<u32>(b.size()));
        put32(b, ph + 8, segments[i].vaddr);
        put32(b, ph + 12, segments[i].vaddr);
        put32(b, ph + 16, static_cast<u32>(segments[i].bytes.size()));
        put32(b, ph + 20, segments[i].memsz);
        b.insert(b.end(), segments[i].bytes.begin(), segments[i].bytes.end());
    }

    // The explicit length is needed because the text starts with a NUL and would otherwise give an
    // empty string. "start" lies at offset 1 and "_gp" at 7, the name offsets used below.
    const std::string strtab = std::string("\0start\0_gp\0", 11);
    FixtureLayout l;
    l.strtab_size = strtab.size();
    const std::size_t strtab_at = b.size();
    b.insert(b.end(), strtab.begin(), strtab.end());
    l.symbols = b.size();
    // Three 16-byte entries. The first stays all zero as the null symbol, the second starts at +16
    // and the third at +32.
    b.resize(b.size() + 3 * 16, 0);
    put32(b, l.symbols + 16, 1);  // "start", a defined local
    put32(b, l.symbols + 20, entry);
    // The section index sits 14 bytes into an entry, here 16 + 14. A nonzero index marks the
    // symbol as defined.
    put16(b, l.symbols + 30, 1);
    put32(b, l.symbols + 32, 7);  // "_gp"
    put32(b, l.symbols + 36, kGpValue);
    put16(b, l.symbols + 46, 0xFFF1);  // absolute
    l.shoff = b.size();
    b.resize(b.size() + 3 * 40, 0);  // null section, .symtab, .strtab
    l.symtab_header = l.shoff + 40;
    put32(b, l.symtab_header + 4, 2);
    put32(b, l.symtab_header + 16, static_cast<u32>(l.symbols));
    put32(b, l.symtab_header + 20, 3 * 16);
    // The link field holds the section index of the string table, which is the third header and so
    // index 2.
    put32(b, l.symtab_header + 24, 2);
    put32(b, l.symtab_header + 36, 16);
    put32(b, l.shoff + 80 + 4, 3);
    put32(b, l.shoff + 80 + 16, static_cast<u32>(strtab_at));
    put32(b, l.shoff + 80 + 20, static_cast<u32>(strtab.size()));
    // The section header offset is known only now, after everything before it has been appended.
    put32(b, 32, static_cast<u32>(l.shoff));
    put16(b, 46, 40);
    put16(b, 48, 3);
    if (layout) *layout = l;
    return b;
}

// Counts up from first and wraps after 255, so a run copied to the wrong place or in the wrong
// order shows up in a comparison.
std::vector<u8> bytes(std::size_t n, u8 first) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(first + i);
    return v;
}

}  // namespace

TEST(ElfPack, WritesHeaderAndTextFromOneSegment) {
    const auto elf = make_elf({{0x80010000, bytes(0x10, 1), 0x30}}, 0x80010004);
    PackedGuest g;
    std::string error;
    ASSERT_TRUE(pack_elf(elf, PackOptions{}, g, &error)) << error;

    // The 0x10 file bytes are padded to one sector, so the EXE is 2048 + 2048 bytes.
    ASSERT_EQ(g.exe.size(), kExeHeaderSize + kExeTextAlign);
    EXPECT_EQ(std::memcmp(g.exe.data(), "PS-X EXE", 8), 0);
    EXPECT_EQ(get32(g.exe, 0x10), 0x80010004u);  // pc0
    EXPECT_EQ(get32(g.exe, 0x14), kGpValue);     // gp0 from _gp
    EXPECT_EQ(get32(g.exe, 0x18), 0x80010000u);  // t_addr
    EXPECT_EQ(get32(g.exe, 0x1C), kExeTextAlign);
    EXPECT_EQ(get32(g.exe, 0x20), 0u);
    EXPECT_EQ(get32(g.exe, 0x24), 0u);
    // The fill covers 0x30 - 0x10 = 0x20 bytes of memory.
    EXPECT_EQ(get32(g.exe, 0x28), 0x80010010u);  // zero fill right after the file bytes
    EXPECT_EQ(get32(g.exe, 0x2C), 0x20u);
    EXPECT_EQ(get32(g.exe, 0x30), kDefaultStackAddr);
    EXPECT_EQ(get32(g.exe, 0x34), kDefaultStackSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(g.exe.data() + kMarkerOffset), kDefaultMarker);

    EXPECT_EQ(g.flat, bytes(0x10, 1));
    const std::vector<u8> text(g.exe.begin() + kExeHeaderSize, g.exe.end());
    EXPECT_TRUE(std::equal(g.flat.begin(), g.flat.end(), text.begin()));
    EXPECT_TRUE(std::all_of(text.begin() + g.flat.size(), text.end(), [](u8 v) { return v == 0; }));
}

TEST(ElfPack, JoinsSegmentsWithZeroGapsAndFillsOnlyPastTheFileBytes) {
    // Text, then a data segment 0x100 further on whose own zero tail ends the image; the
    // order of the program headers must not matter.
    const auto elf = make_elf({{0x80010100, bytes(4, 0xA0), 0x10}, {0x80010000, bytes(8, 1), 0x40}}, 0x80010000);
    // The higher segment comes first in the program headers, so this fails unless the packer sorts
    // them.
    PackedGuest g;
    ASSERT_TRUE(pack_elf(elf, PackOptions{}, g, nullptr));
    // The last file byte belongs to the higher segment: 0x100 + 4. Its zero tail is not stored.
    ASSERT_EQ(g.flat.size(), 0x104u);
    EXPECT_EQ(std::vector<u8>(g.flat.begin(), g.flat.begin() + 8), bytes(8, 1));
    // Covers both the lower segment's own zero tail, up to 0x40, and the gap behind it.
    EXPECT_TRUE(std::all_of(g.flat.begin() + 8, g.flat.begin() + 0x100, [](u8 v) { return v == 0; }));
    EXPECT_EQ(std::vector<u8>(g.flat.begin() + 0x100, g.flat.end()), bytes(4, 0xA0));
    EXPECT_EQ(get32(g.exe, 0x28), 0x80010104u);
    // The higher segment ends in memory at 0x80010110, which is 0xC past its file bytes.
    EXPECT_EQ(get32(g.exe, 0x2C), 0xCu);
}

// An off-by-one in the rounding would add an empty second sector here. File and memory size are
// equal, so the fill's address and size must both be 0.
TEST(ElfPack, ExactSectorMultipleGetsNoPaddingAndNoZeroFill) {
    const auto elf = make_elf({{0x80010000, bytes(kExeTextAlign, 0), kExeTextAlign}}, 0x80010000);
    PackedGuest g;
    ASSERT_TRUE(pack_elf(elf, PackOptions{}, g, nullptr));
    EXPECT_EQ(g.exe.size(), kExeHeaderSize + kExeTextAlign);
    EXPECT_EQ(get32(g.exe, 0x28), 0u);
    EXPECT_EQ(get32(g.exe, 0x2C), 0u);
}

TEST(ElfPack, OptionsSetStackAndMarker) {
    const auto elf = make_elf({{0x80010000, bytes(8, 1), 8}}, 0x80010000);
    PackOptions options;
    options.stack_addr = 0x801FFFF0;
    options.stack_size = 0x100;
    // The longest marker allowed: 1971 characters from 0x4C to 0x7FE, leaving 0x7FF for the NUL.
    options.marker = std::string(kMaxMarkerLength, 'm');
    PackedGuest g;
    ASSERT_TRUE(pack_elf(elf, options, g, nullptr));
    EXPECT_EQ(get32(g.exe, 0x30), 0x801FFFF0u);
    EXPECT_EQ(get32(g.exe, 0x34), 0x100u);
    EXPECT_EQ(g.exe[kMarkerOffset + kMaxMarkerLength - 1], 'm');
    EXPECT_EQ(g.exe[kExeHeaderSize - 1], 0);  // the marker still ends inside the header
}

TEST(ElfPack, RejectsBadInputWithOneLineReason) {
    FixtureLayout l;
    // Memory is twice the file size on purpose: the "entry in zero fill" case needs an address,
    // 0x80010010, that is in memory but past the file bytes.
    const auto good = make_elf({{0x80010000, bytes(16, 1), 32}}, 0x80010000, &l);
    const std::size_t ph = kPhoff;
    struct Case {
        const char* name;
        // Receives both inputs, since the two marker cases damage the options and leave the ELF
        // intact.
        std::function<void(std::vector<u8>&, PackOptions&)> corrupt;
        const char* reason;  // part of the expected message
    };
    // The packer stops at its first failed check, so a case must still satisfy the earlier ones.
    // "segment bytes past end" raises the memory size too, or the file-size comparison would fail
    // first. "segment offset wraps" uses 0xFFFFFFFC, where adding 16 in 32 bits would give a
    // harmless-looking 12. "symbol name runs off" overwrites the final NUL of the string table and
    // points `_gp` at that byte, so no terminator is left within the table.
    const std::vector<Case> cases = {
        {"truncated", [](auto& b, auto&) { b.resize(51); }, "too small"},
        {"magic", [](auto& b, auto&) { b[1] = 'e'; }, "not an ELF"},
        {"64-bit", [](auto& b, auto&) { b[4] = 2; }, "32-bit"},
        {"big-endian", [](auto& b, auto&) { b[5] = 2; }, "little-endian"},
        {"version", [](auto& b, auto&) { b[6] = 0; }, "version"},
        {"object file", [](auto& b, auto&) { put16(b, 16, 1); }, "EXEC"},
        {"machine", [](auto& b, auto&) { put16(b, 18, 3); }, "MIPS"},
        {"no program headers", [](auto& b, auto&) { put16(b, 44, 0); }, "no program headers"},
        {"small program header entries", [](auto& b, auto&) { put16(b, 42, 16); }, "too small"},
        {"program headers past end", [](auto& b, auto&) { put32(b, 28, static_cast<u32>(b.size() - 16)); }, "program headers lie outside"},
        {"program header offset wraps", [](auto& b, auto&) { put32(b, 28, 0xFFFFFFF0); }, "program headers lie outside"},
        {"segment bytes past end", [&](auto& b, auto&) { put32(b, ph + 16, static_cast<u32>(b.size())); put32(b, ph + 20, static_cast<u32>(b.size())); }, "outside the file"},
        {"segment offset wraps", [&](auto& b, auto&) { put32(b, ph + 4, 0xFFFFFFFC); }, "outside the file"},
        {"file size above memory size", [&](auto& b, auto&) { put32(b, ph + 20, 8); }, "exceeds memory size"},
        {"segment wraps address space", [&](auto& b, auto&) { put32(b, ph + 8, 0xFFFFFFF8); }, "wraps"},
        {"no loadable segment", [&](auto& b, auto&) { put32(b, ph, 6); }, "no loadable segments"},
        {"larger than RAM", [&](auto& b, auto&) { put32(b, ph + 20, kMaxLoadSpan + 4); }, "larger than main RAM"},
        {"unaligned load address", [&](auto& b, auto&) { put32(b, ph + 8, 0x80010002); put32(b, 24, 0x80010004); }, "word-aligned"},
        {"no file bytes", [&](auto& b, auto&) { put32(b, ph + 16, 0); }, "no loadable file bytes"},
        {"entry before text", [](auto& b, auto&) { put32(b, 24, 0x8000FFFC); }, "entry point"},
        {"entry in zero fill", [](auto& b, auto&) { put32(b, 24, 0x80010010); }, "entry point"},
        {"unaligned entry", [](auto& b, auto&) { put32(b, 24, 0x80010002); }, "entry point"},
        {"section headers past end", [&](auto& b, auto&) { put32(b, 32, static_cast<u32>(b.size() - 8)); }, "section headers lie outside"},
        {"symbol table past end", [&](auto& b, auto&) { put32(b, l.symtab_header + 20, static_cast<u32>(b.size())); }, "lies outside"},
        {"symbol table link", [&](auto& b, auto&) { put32(b, l.symtab_header + 24, 9); }, "no string table"},
        {"symbol table linked to itself", [&](auto& b, auto&) { put32(b, l.symtab_header + 24, 1); }, "no string table"},
        {"symbol name outside strings", [&](auto& b, auto&) { put32(b, l.symbols + 32, static_cast<u32>(l.strtab_size)); }, "symbol name"},
        {"symbol name runs off", [&](auto& b, auto&) { put32(b, l.symbols + 32, static_cast<u32>(l.strtab_size - 1)); b[l.symbols - 1] = 'x'; }, "symbol name"},
        {"marker too long", [](auto&, auto& o) { o.marker.assign(kMaxMarkerLength + 1, 'm'); }, "marker"},
        {"marker with NUL", [](auto&, auto& o) { o.marker = std::string("a\0b", 3); }, "marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not carry over to the next.
        std::vector<u8> elf = good;
        PackOptions options;
        c.corrupt(elf, options);
        PackedGuest out;
        // A recognisable value that must survive the failed call.
        out.entry = 0x1234;
        std::string error;
        EXPECT_FALSE(pack_elf(elf, options, out, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(out.entry, 0x1234u);
        EXPECT_TRUE(out.exe.empty());
    }
}

// A missing gp is not an error: both files must pack, with gp reported as 0.
TEST(ElfPack, GpIsZeroWithoutSectionHeadersAndIgnoresUndefinedGp) {
    FixtureLayout l;
    auto elf = make_elf({{0x80010000, bytes(8, 1), 8}}, 0x80010000, &l);
    // 46 is 32 + 14, the section index of the third symbol.
    put16(elf, l.symbols + 46, 0);  // _gp undefined
    PackedGuest g;
    ASSERT_TRUE(pack_elf(elf, PackOptions{}, g, nullptr));
    EXPECT_EQ(g.gp, 0u);

    put32(elf, 32, 0);  // no section headers at all
    // g still holds the first result here; a successful pack replaces it as a whole.
    ASSERT_TRUE(pack_elf(elf, PackOptions{}, g, nullptr));
    EXPECT_EQ(g.gp, 0u);
}
