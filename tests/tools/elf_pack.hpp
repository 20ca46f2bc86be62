#pragma once
// Turns a linked little-endian ELF32 MIPS executable into a PS-X EXE image for the test guests.
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::tools {

inline constexpr std::size_t kExeHeaderSize = 2048;
// The text of a PS-X EXE is loaded in whole 2048-byte sectors.
inline constexpr std::size_t kExeTextAlign = 2048;
// Guests run on the stack their caller provides; this is only the header's suggestion, just
// under the top of the 2 MiB main RAM.
inline constexpr u32 kDefaultStackAddr = 0x801FFF00;
inline constexpr u32 kDefaultStackSize = 0;
inline constexpr const char* kDefaultMarker = "velko3 test guest";
// The marker runs from 0x4C to a NUL that must still lie inside the header.
inline constexpr std::size_t kMarkerOffset = 0x4C;
inline constexpr std::size_t kMaxMarkerLength = kExeHeaderSize - kMarkerOffset - 1;
// Everything loaded must fit in main RAM.
inline constexpr u32 kMaxLoadSpan = 0x200000;

struct PackOptions {
    u32 stack_addr = kDefaultStackAddr;
    u32 stack_size = kDefaultStackSize;
    std::string marker = kDefaultMarker;
};

struct PackedGuest {
    u32 entry = 0;
    u32 gp = 0;
    u32 load_address = 0;
    u32 bss_addr = 0;
    u32 bss_size = 0;
    std::vector<u8> flat;  // the loaded file bytes from load_address, not padded
    std::vector<u8> exe;   // header + flat padded to kExeTextAlign
};

// On failure returns false, leaves `out` untouched and puts a one-line reason in `error`.
bool pack_elf(const std::vector<u8>& elf, const PackOptions& options, PackedGuest& out,
              std::string* error);

}  // namespace velko3::tools
