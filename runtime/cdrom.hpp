#pragma once
// CD-ROM controller. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::formats {
class DiscImage;
}

namespace velko3::runtime {

class CdRom {
public:
    formats::DiscImage* disc = nullptr;  // the attached disc, or none
    bool trace = false;
    u64 command_count = 0;
    u64 sector_count = 0;
    u64 xa_sector_count = 0;

    void reset() {}
    // True when the bus must raise the CD-ROM interrupt.
    bool tick(u32) { return false; }
};

}  // namespace velko3::runtime
