#pragma once
// A monotonic clock that only the test moves, for code that takes a MonotonicClock: every read
// gives `now_ns`, plus `step_ns` added after each read when a test wants time to pass by itself.
#include "common/monotonic_clock.hpp"

namespace velko3::test {

struct FakeClock {
    static inline u64 now_ns = 0;
    static inline u64 step_ns = 0;
    static inline u64 reads = 0;

    static u64 read() {
        ++reads;
        const u64 now = now_ns;
        now_ns += step_ns;
        return now;
    }
    // Starts a test at `start_ns`, standing still.
    static MonotonicClock at(u64 start_ns) {
        now_ns = start_ns;
        step_ns = 0;
        reads = 0;
        return read;
    }
};

}  // namespace velko3::test
