#pragma once
// DMA controller. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::runtime {

class DmaController {
public:
    bool log = false;
    u64 transfer_count = 0;

    void reset() {}
};

}  // namespace velko3::runtime
