#pragma once
// How the runtime tests reach into the machine: guest memory, elapsed time, interrupt lines and
// the GPU's HD lists. The tests go through these, so a change in where the machine keeps them
// touches this file, not every test.
#include <vector>

#include "runtime/gpu.hpp"
#include "runtime/runtime.hpp"

namespace velko3::test {

using runtime::Gpu;
using runtime::HdTriangle;
using runtime::Runtime;

inline u8 peek8(Runtime& rt, u32 address) { return rt.bus.read8(address); }
inline u32 peek32(Runtime& rt, u32 address) { return rt.bus.read32(address); }
inline void poke8(Runtime& rt, u32 address, u8 value) { rt.bus.write8(address, value); }
inline void poke32(Runtime& rt, u32 address, u32 value) { rt.bus.write32(address, value); }

// Cycles since the last VBlank, since the run began, and the root counters.
inline u32 vblank_cycles(const Runtime& rt) { return rt.bus.vblank_cycles; }
inline u64 total_cycles(const Runtime& rt) { return rt.bus.total_cycles; }
inline u32 counter_value(const Runtime& rt, u32 counter) { return rt.bus.counter_value[counter]; }

inline u32& interrupt_status(Runtime& rt) { return rt.bus.i_stat; }
inline u32& interrupt_mask(Runtime& rt) { return rt.bus.i_mask; }
inline void raise_irq(Runtime& rt, u32 line) { rt.bus.raise_irq(line); }

// The HD records of one of the two display buffers.
inline std::vector<HdTriangle>& hd_list(Gpu& gpu, int buffer) { return gpu.hd_lists[static_cast<std::size_t>(buffer & 1)]; }

}  // namespace velko3::test
