#pragma once
// Little-endian 16- and 32-bit fields in byte buffers, read and written. The file formats the
// programs read and write hold their fields so: the PS-X EXE header, WAD.WAD's tables, the memory
// card image and the BMP header; of the disc's volume descriptor and directory records, which
// hold each field in both orders, the little-endian copy is read.
#include "common/types.hpp"

namespace velko3 {

inline u16 read_u16_le(const u8* bytes) { return static_cast<u16>(bytes[0] | (bytes[1] << 8)); }

inline u32 read_u32_le(const u8* bytes) {
    return u32{bytes[0]} | (u32{bytes[1]} << 8) | (u32{bytes[2]} << 16) | (u32{bytes[3]} << 24);
}

inline void put_u16_le(u8* bytes, u16 value) {
    bytes[0] = static_cast<u8>(value);
    bytes[1] = static_cast<u8>(value >> 8);
}

inline void put_u32_le(u8* bytes, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
}

}  // namespace velko3
