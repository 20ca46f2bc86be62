#pragma once
// The state of the pad in the first port, as the host hands it over.
#include "common/types.hpp"

namespace velko3::runtime {

// Buttons are active low (a clear bit is a pressed button), in the console's bit order:
// 0 Select, 1 L3, 2 R3, 3 Start, 4 Up, 5 Right, 6 Down, 7 Left, 8 L2, 9 R2, 10 L1, 11 R1,
// 12 Triangle, 13 Circle, 14 Cross, 15 Square. Sticks run 0 to 255 with 0x80 at rest.
struct PadState {
    u16 buttons = 0xFFFF;
    u8 right_x = 0x80;
    u8 right_y = 0x80;
    u8 left_x = 0x80;
    u8 left_y = 0x80;

    bool operator==(const PadState&) const = default;
};

}  // namespace velko3::runtime
