#pragma once
// The monotonic clock that frame pacing, the session log's performance window and the QA
// harness's wall-clock figures read, in nanoseconds. Each of them holds it as a plain function
// pointer that starts as the system's steady clock, so a test can hand in a clock it moves
// itself and check the figures exactly.
#include <chrono>

#include "common/types.hpp"

namespace velko3 {

using MonotonicClock = u64 (*)();

// The system's steady clock in nanoseconds.
inline u64 monotonic_ns() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace velko3
