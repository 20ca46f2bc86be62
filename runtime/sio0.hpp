#pragma once
// Pad port. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"
#include "runtime/pad_state.hpp"

namespace velko3::runtime {

class Sio0 {
public:
    u64 read_count = 0;  // pad read commands received

    PadState pad;  // the state the port reports; a reset keeps it

    void reset() {}
    // The port never asks for an interrupt from the clock.
    bool tick(u32) { return false; }
};

}  // namespace velko3::runtime
