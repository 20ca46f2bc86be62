#pragma once
// How the runtime tests reach into the machine: guest memory, elapsed time, interrupt lines,
// BIOS vector calls and the GPU's HD lists. The tests go through these, so a change in where the machine keeps them
// touches this file, not every test.
#include <cstddef>
#include <vector>

#include "runtime/gpu.hpp"
#include "runtime/machine.hpp"

namespace velko3::test {

using runtime::CpuContext;
using runtime::Gpu;
using runtime::HdTriangle;
using runtime::Runtime;

inline u8 peek8(Runtime& rt, u32 address) { return rt.bus.read8(address); }
inline u32 peek32(Runtime& rt, u32 address) { return rt.bus.read32(address); }
inline void poke8(Runtime& rt, u32 address, u8 value) { rt.bus.write8(address, value); }
inline void poke16(Runtime& rt, u32 address, u16 value) { rt.bus.write16(address, value); }
inline void poke32(Runtime& rt, u32 address, u32 value) { rt.bus.write32(address, value); }

// Bytes of guest memory, as any byte-sized type (u8, char) the test keeps them in.
template <typename Byte>
void poke_bytes(Runtime& rt, u32 address, const std::vector<Byte>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) poke8(rt, address + static_cast<u32>(i), static_cast<u8>(bytes[i]));
}
inline std::vector<u8> peek_bytes(Runtime& rt, u32 address, u32 length) {
    std::vector<u8> out(length);
    for (u32 i = 0; i < length; ++i) out[i] = peek8(rt, address + i);
    return out;
}

// One BIOS vector call (0xA0, 0xB0, 0xC0) as the guest makes it: t1 = function, a0..a3 = args.
// The result is in v0; false when the address is no vector.
inline bool call_bios(Runtime& rt, CpuContext& ctx, u32 vector, u32 function, std::vector<u32> args) {
    constexpr u32 kA0 = 4, kT1 = 9;
    args.resize(4, 0);
    ctx.r[kT1] = function;
    for (u32 i = 0; i < 4; ++i) ctx.r[kA0 + i] = args[i];
    return rt.bios.call_vector(ctx, rt, vector);
}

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
