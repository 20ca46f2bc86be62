#pragma once
// The guest machine's main RAM: the bus holds this many bytes, and the loader refuses an
// executable whose text would not fit in them.
#include "common/types.hpp"

namespace velko3 {

inline constexpr u32 kGuestRamSize = 0x200000;  // the console's 2 MB of main RAM

}  // namespace velko3
