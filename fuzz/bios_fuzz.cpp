// The BIOS services on an arbitrary stream of guest calls. The input is a guest-memory image:
// it is copied into RAM, and the same bytes are read as a stream of call records (vector,
// function number, repeat count and a0..a3), with VBlank deliveries taking the callback queue
// now and then. Whatever the guest asks, the tables the guest grows stay within their bounds
// and nothing indexes host memory outside RAM.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "formats/psx_exe.hpp"
#include "runtime/machine.hpp"

using namespace velko3;
using runtime::BiosHle;

namespace {

constexpr u32 kRamBase = 0x80000000;
constexpr std::size_t kRecordSize = 19;  // selector, function, repeat, a0..a3
constexpr u32 kVectors[] = {0xA0, 0xB0, 0xC0};
// A0 bzero, memcpy, memset, memmove: a length of four billion bytes is legal and only takes long.
constexpr u32 kLengthMask = 0xFFFF;

u32 clamp_length(u32 vector, u32 function, u32 index, u32 value) {
    const bool length_arg = vector == 0xA0 && ((function == 0x28 && index == 1) ||
                                               ((function == 0x2A || function == 0x2B || function == 0x2C) && index == 2));
    return length_arg ? value & kLengthMask : value;
}

bool tables_within_bounds(const BiosHle& bios) {
    return bios.pending_callbacks.size() <= runtime::kPendingCallbackLimit &&
           bios.events.size() <= runtime::kOpenEventLimit &&
           bios.interrupt_handlers.size() <= runtime::kInterruptHandlerLimit &&
           std::is_sorted(bios.interrupt_handlers.begin(), bios.interrupt_handlers.end(),
                          [](const runtime::InterruptHandlerEntry& x, const runtime::InterruptHandlerEntry& y) {
                              return x.priority < y.priority;
                          });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The guest's own text prints whatever the log switch says; nobody reads it here.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto rt = std::make_unique<runtime::Runtime>();
    rt->reset();
    rt->bios.log_enabled = false;
    runtime::CpuContext ctx;
    ctx.reset();
    const std::size_t image = std::min<std::size_t>(size, runtime::kRamSize);
    for (std::size_t i = 0; i < image; ++i) rt->bus.write8(kRamBase + static_cast<u32>(i), data[i]);

    for (std::size_t at = 0; at + kRecordSize <= size; at += kRecordSize) {
        const u8* record = data + at;
        const u8 selector = record[0];
        const u32 function = record[1];
        const u32 repeat = (record[2] & 0x3F) + 1u;
        const u32 vector = kVectors[(selector & 3) % 3];
        for (u32 n = 0; n < repeat; ++n) {
            for (u32 i = 0; i < 4; ++i) {
                ctx.r[runtime::kRegA0 + i] = clamp_length(vector, function, i, formats::read_le32(record + 3 + 4 * i));
            }
            ctx.r[runtime::kRegT1] = function;
            if ((selector & 3) == 3) {
                rt->bios.syscall(ctx, *rt, kRamBase + static_cast<u32>(at));
            } else if (!rt->bios.call_vector(ctx, *rt, vector)) {
                __builtin_trap();
            }
            if (!tables_within_bounds(rt->bios)) __builtin_trap();
        }
        if (selector & 0x80) rt->bios.take_pending_callbacks();
    }
    return 0;
}
