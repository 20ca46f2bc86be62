#pragma once
// GPU ports, command assembly, VRAM and the software rasteriser. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::runtime {

class Gpu {
public:
    void reset() {}
};

}  // namespace velko3::runtime
