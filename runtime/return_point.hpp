#pragma once
// Where a piece of guest code hands control back: shared by the generated-code interface and the
// interpreter, and kept apart from both so that generated sources need not see the interpreter.
#include "common/types.hpp"

namespace velko3::runtime {

// Where an interpreted run ends: the guest returns to `address` with sp back at `sp`, as the
// function it runs in returns to its caller. The address alone is not enough: a deeper frame
// can come back to the same address (recursion, a call from the caller's own call site). A
// return to the runtime's sentinel ends the run whatever sp holds: no guest code lives there.
struct ReturnPoint {
    u32 address = 0;
    u32 sp = 0;
};

}  // namespace velko3::runtime
