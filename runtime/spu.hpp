#pragma once
// Sound processing unit. Until the device is modelled its I/O range is plain memory in the bus's shadow.
#include "common/types.hpp"

namespace velko3::runtime {

class Spu {
public:
    void reset() {}
};

}  // namespace velko3::runtime
