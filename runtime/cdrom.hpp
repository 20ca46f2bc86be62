#pragma once
// CD-ROM controller. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::runtime {

class CdRom {
public:
    void reset() {}
    // True when the bus must raise the CD-ROM interrupt.
    bool tick(u32) { return false; }
};

}  // namespace velko3::runtime
