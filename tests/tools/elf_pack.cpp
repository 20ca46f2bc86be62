/*
 * Turns a linked little-endian 32-bit MIPS ELF held in memory into one flat memory image and the
 * same bytes behind a PS-X EXE header. pack_elf checks the marker and the ELF header, collects the
 * loadable segments in address order, derives the load range, looks up gp and lets make_exe write
 * the result. The byte readers do not check bounds, so a table has to pass in_file before its
 * fields are read. The helpers that can reject input return false with a reason, and the result is
 * built in a local that reaches the caller only on success.
 */
#include "elf_pack.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velko3::tools {
namespace {

// Record sizes fixed by the ELF32 format. The entry sizes a file states may be larger, and the
// loops then step by the file's own value.
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;

constexpr u8 kElfClass32 = 1;
constexpr u8 kElfDataLittle = 1;
constexpr u8 kElfVersionCurrent = 1;
constexpr u16 kElfTypeExec = 2;
constexpr u16 kElfMachineMips = 8;
constexpr u32 kSegmentLoad = 1;
constexpr u32 kSectionSymtab = 2;
constexpr u32 kSectionStrtab = 3;
constexpr u16 kSectionIndexUndef = 0;

constexpr const char* kGpSymbol = "_gp";

// One loadable program header: filesz bytes at offset go to vaddr, and the remainder up to memsz
// is zero.
struct Segment {
    u32 offset = 0;
    u32 vaddr = 0;
    u32 filesz = 0;
    u32 memsz = 0;
};

u16 le16(const std::vector<u8>& b, std::size_t at) {
    return static_cast<u16>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int.
u32 le32(const std::vector<u8>& b, std::size_t at) {
    return u32{b[at]} | (u32{b[at + 1]} << 8) | (u32{b[at + 2]} << 16) | (u32{b[at + 3]} << 24);
}

void put_le32(std::vector<u8>& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// Sizes are widened so that offset + size cannot wrap.
bool in_file(const std::vector<u8>& b, u64 offset, u64 size) {
    // The first test keeps the subtraction from going below zero. In a 100-byte file, offset 96
    // with size 8 fails because 4 bytes remain, while offset 100 with size 0 passes.
    return offset <= b.size() && size <= b.size() - offset;
}

// The reason is dropped when the caller passes a null error pointer.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// The size test must come first: it covers the fixed header offsets read here and later by
// read_segments, find_gp and pack_elf.
bool check_elf_header(const std::vector<u8>& elf, std::string* error) {
    if (elf.size() < kElfHeaderSize) return fail(error, "file too small for an ELF header");
    // The literal is split because E is a hex digit and would otherwise become part of the \x
    // escape.
    if (std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0) return fail(error, "not an ELF file");
    if (elf[4] != kElfClass32) return fail(error, "not a 32-bit ELF file");
    if (elf[5] != kElfDataLittle) return fail(error, "not a little-endian ELF file");
    if (elf[6] != kElfVersionCurrent) return fail(error, "unknown ELF version");
    if (le16(elf, 16) != kElfTypeExec) return fail(error, "not a linked executable (ELF type is not EXEC)");
    if (le16(elf, 18) != kElfMachineMips) return fail(error, "not a MIPS ELF file");
    return true;
}

// On success the list is non-empty, sorted by address and free of overlaps; pack_elf relies on
// this when it takes the front segment as the load address.
bool read_segments(const std::vector<u8>& elf, std::vector<Segment>& out, std::string* error) {
    const u32 phoff = le32(elf, 28);
    const u16 phentsize = le16(elf, 42);
    const u16 phnum = le16(elf, 44);
    if (phnum == 0) return fail(error, "no program headers");
    if (phentsize < kProgramHeaderSize) return fail(error, "program header entries too small");
    if (!in_file(elf, phoff, u64{phnum} * phentsize)) return fail(error, "program headers lie outside the file");

    for (u32 i = 0; i < phnum; ++i) {
        const std::size_t at = phoff + std::size_t{i} * phentsize;
        if (le32(elf, at) != kSegmentLoad) continue;
        Segment s{le32(elf, at + 4), le32(elf, at + 8), le32(elf, at + 16), le32(elf, at + 20)};
        // A segment that occupies no memory is dropped before the checks, so it can neither fail
        // them nor lower the load address.
        if (s.memsz == 0) continue;
        const std::string which = "segment " + std::to_string(i);
        if (s.filesz > s.memsz) return fail(error, which + ": file size exceeds memory size");
        if (!in_file(elf, s.offset, s.filesz)) return fail(error, which + ": file bytes lie outside the file");
        if (u64{s.vaddr} + s.memsz > 0x100000000ull) return fail(error, which + ": wraps past the end of the address space");
        out.push_back(s);
    }
    if (out.empty()) return fail(error, "no loadable segments");
    std::sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });
    for (std::size_t i = 1; i < out.size(); ++i) {
        // After sorting, comparing neighbours is enough. Segments may touch: one ending at
        // 0x80010040 can be followed by one starting there.
        if (u64{out[i - 1].vaddr} + out[i - 1].memsz > out[i].vaddr) return fail(error, "loadable segments overlap");
    }
    return true;
}

// A NUL-terminated name that must end inside its string table.
bool read_name(const std::vector<u8>& elf, u32 table, u32 table_size, u32 name, std::string_view& out) {
    // The table itself must already have passed in_file. The returned view points into elf and is
    // valid only as long as that buffer.
    if (name >= table_size) return false;
    const char* begin = reinterpret_cast<const char*>(elf.data()) + table + name;
    const std::size_t room = table_size - name;
    const std::size_t length = strnlen(begin, room);
    if (length == room) return false;
    out = std::string_view(begin, length);
    return true;
}

// Finds `_gp` in the symbol tables; gp stays 0 when there is none (guests use -G0).
bool find_gp(const std::vector<u8>& elf, u32& gp, std::string* error) {
    gp = 0;
    const u32 shoff = le32(elf, 32);
    const u16 shentsize = le16(elf, 46);
    const u16 shnum = le16(elf, 48);
    // A file without section headers is accepted, with gp left at 0.
    if (shoff == 0 || shnum == 0) return true;
    if (shentsize < kSectionHeaderSize) return fail(error, "section header entries too small");
    if (!in_file(elf, shoff, u64{shnum} * shentsize)) return fail(error, "section headers lie outside the file");

    auto header = [&](u32 index) { return shoff + std::size_t{index} * shentsize; };
    for (u32 i = 0; i < shnum; ++i) {
        const std::size_t sh = header(i);
        if (le32(elf, sh + 4) != kSectionSymtab) continue;
        const u32 offset = le32(elf, sh + 16);
        const u32 size = le32(elf, sh + 20);
        const u32 link = le32(elf, sh + 24);
        const u32 entsize = le32(elf, sh + 36);
        const std::string which = "symbol table " + std::to_string(i);
        if (entsize < kSymbolSize) return fail(error, which + ": entries too small");
        if (!in_file(elf, offset, size)) return fail(error, which + ": lies outside the file");
        // The index is compared with shnum first, so the header it names is read only when it lies
        // in the checked table.
        if (link >= shnum || le32(elf, header(link) + 4) != kSectionStrtab) return fail(error, which + ": no string table");
        const u32 strtab = le32(elf, header(link) + 16);
        const u32 strtab_size = le32(elf, header(link) + 20);
        if (!in_file(elf, strtab, strtab_size)) return fail(error, which + ": string table lies outside the file");

        // Only whole entries are read: a 40-byte table of 16-byte entries yields two symbols.
        for (u32 at = offset; u64{at} + kSymbolSize <= u64{offset} + size; at += entsize) {
            std::string_view name;
            if (!read_name(elf, strtab, strtab_size, le32(elf, at), name)) return fail(error, which + ": symbol name outside its string table");
            // An undefined `_gp` is only a reference and carries no address. If several are
            // defined, the last one wins.
            if (name == kGpSymbol && le16(elf, at + 14) != kSectionIndexUndef) gp = le32(elf, at + 4);
        }
    }
    return true;
}

std::vector<u8> make_exe(const PackedGuest& g, const PackOptions& options) {
    // Rounds up to whole sectors: 0x104 bytes become 2048, and exactly 2048 stay 2048.
    const std::size_t text_size = (g.flat.size() + kExeTextAlign - 1) / kExeTextAlign * kExeTextAlign;
    std::vector<u8> exe(kExeHeaderSize + text_size, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    put_le32(exe, 0x10, g.entry);
    put_le32(exe, 0x14, g.gp);
    put_le32(exe, 0x18, g.load_address);
    put_le32(exe, 0x1C, static_cast<u32>(text_size));
    // 0x20/0x24, the data area, stay 0: the data lies inside the text.
    put_le32(exe, 0x28, g.bss_addr);
    put_le32(exe, 0x2C, g.bss_size);
    put_le32(exe, 0x30, options.stack_addr);
    put_le32(exe, 0x34, options.stack_size);
    // No terminator is copied. The zeroed buffer supplies it, because pack_elf limits the marker
    // so that at least the last header byte stays 0.
    std::memcpy(exe.data() + kMarkerOffset, options.marker.data(), options.marker.size());
    std::copy(g.flat.begin(), g.flat.end(), exe.begin() + kExeHeaderSize);
    return exe;
}

}  // namespace

bool pack_elf(const std::vector<u8>& elf, const PackOptions& options, PackedGuest& out, std::string* error) {
    if (options.marker.size() > kMaxMarkerLength) return fail(error, "marker text too long");
    if (options.marker.find('\0') != std::string::npos) return fail(error, "marker text holds a NUL");
    if (!check_elf_header(elf, error)) return false;
    std::vector<Segment> segments;
    if (!read_segments(elf, segments, error)) return false;

    PackedGuest g;
    g.entry = le32(elf, 24);
    g.load_address = segments.front().vaddr;
    u32 file_end = g.load_address;
    u32 mem_end = g.load_address;
    for (const Segment& s : segments) {
        // A segment of pure zero fill must not move file_end, or its zeros would be stored in flat
        // instead of being left to the header's fill.
        if (s.filesz > 0) file_end = std::max(file_end, s.vaddr + s.filesz);
        mem_end = std::max(mem_end, s.vaddr + s.memsz);
    }
    if (g.load_address % 4 != 0) return fail(error, "load address is not word-aligned");
    // The span includes gaps, so two tiny segments more than 2 MiB apart are refused. This runs
    // before flat is allocated.
    if (mem_end - g.load_address > kMaxLoadSpan) return fail(error, "loaded image larger than main RAM");
    if (file_end == g.load_address) return fail(error, "no loadable file bytes");
    // The limit is file_end, not mem_end: with 16 file bytes at 0x80010000, entry 0x8001000C
    // passes and 0x80010010, in the zero fill, fails.
    if (g.entry % 4 != 0 || g.entry < g.load_address || g.entry >= file_end) return fail(error, "entry point outside the loaded bytes");
    if (!find_gp(elf, g.gp, error)) return false;

    // Gaps between segments stay zero; so does memory beyond a segment's file bytes when a
    // later segment's bytes follow it.
    g.flat.assign(file_end - g.load_address, 0);
    for (const Segment& s : segments) {
        std::copy_n(elf.begin() + s.offset, s.filesz, g.flat.begin() + (s.vaddr - g.load_address));
    }
    // Only what lies past the file bytes needs the header's zero fill.
    g.bss_addr = mem_end > file_end ? file_end : 0;
    // With 0x10 file bytes and 0x30 bytes of memory at 0x80010000, the fill starts at 0x80010010
    // and is 0x20 long.
    g.bss_size = mem_end - file_end;
    g.exe = make_exe(g, options);
    // Assigned only after the last check, which keeps the promise that a failure leaves out
    // untouched.
    out = std::move(g);
    return true;
}

}  // namespace velko3::tools
