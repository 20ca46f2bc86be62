#pragma once
// Sound processing unit. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::runtime {

class Spu {
public:
    bool trace = false;
    u64 dma_bytes = 0;
    u64 key_on_count = 0;
    u64 cd_frames = 0;
    u64 underruns = 0;
    u64 nonzero_frames = 0;

    void reset() {}
};

}  // namespace velko3::runtime
