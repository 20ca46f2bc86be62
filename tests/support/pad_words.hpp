#pragma once
// Pad button words for tests: active low, in the console's bit order.
#include <initializer_list>

#include "common/types.hpp"

namespace velko3::test {

// The word with these buttons held and every other one released.
inline u16 held(std::initializer_list<u32> buttons) {
    u16 word = 0xFFFF;
    for (u32 b : buttons) word = static_cast<u16>(word & ~(1u << b));
    return word;
}

}  // namespace velko3::test
