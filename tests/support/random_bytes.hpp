#pragma once
// Reproducible pseudo-random bytes (splitmix64), the same on every platform, so a test and a
// build-time generator agree on their inputs.
#include <vector>

#include "common/types.hpp"

namespace velko3::test {

inline std::vector<u8> random_bytes(std::size_t size, u64 seed) {
    std::vector<u8> out(size);
    u64 state = seed;
    u64 word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) {
            state += 0x9E3779B97F4A7C15ull;
            u64 z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
        out[i] = static_cast<u8>(word >> (8 * (i % 8)));
    }
    return out;
}

}  // namespace velko3::test
