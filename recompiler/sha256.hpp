#pragma once
// SHA-256 (FIPS 180-4) of a byte string, as 64 lower-case hexadecimal characters.
#include <cstddef>
#include <string>

#include "common/types.hpp"

namespace velko3::recomp {

std::string sha256_hex(const u8* data, std::size_t size);

}  // namespace velko3::recomp
