#pragma once
// GPU ports, command assembly, VRAM and the software rasteriser. Until the device is modelled
// its I/O range is plain memory in the bus's shadow.
#include <vector>

#include "common/types.hpp"

namespace velko3::runtime {

class Gpu {
public:
    static constexpr u32 kVramWidth = 1024;
    static constexpr u32 kVramHeight = 512;

    std::vector<u16> vram = std::vector<u16>(kVramWidth * kVramHeight, 0);
    bool use_hd = false;   // the HD switch
    bool verbose = false;  // the GPU trace
    u64 gp0_count = 0;
    u64 gp1_count = 0;
    u64 draw_count = 0;
    u64 upload_count = 0;

    void reset() {}
};

}  // namespace velko3::runtime
