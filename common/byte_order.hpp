#pragma once
// Little-endian fields in byte buffers: the order of every file format the programs write.
#include "common/types.hpp"

namespace velko3 {

inline void put_u16_le(u8* bytes, u16 value) {
    bytes[0] = static_cast<u8>(value);
    bytes[1] = static_cast<u8>(value >> 8);
}

inline void put_u32_le(u8* bytes, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
}

}  // namespace velko3
