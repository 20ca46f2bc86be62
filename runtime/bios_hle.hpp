#pragma once
// BIOS services served natively: the A0, B0 and C0 vectors, events, the interrupt-handler
// list, the exception-exit hook and SYSCALL.
#include <vector>

#include "common/types.hpp"

namespace velko3::runtime {

class Runtime;
struct CpuContext;

struct InterruptHandlerEntry {
    u32 priority = 0;
    u32 struc = 0;  // guest record: +4 second handler, +8 first handler
};

class BiosHle {
public:
    std::vector<u32> pending_callbacks;
    std::vector<InterruptHandlerEntry> interrupt_handlers;
    u32 custom_exit = 0;
    u64 bios_calls = 0;
    bool log_enabled = true;
    bool card_present = false;

    void reset() {
        pending_callbacks.clear();
        interrupt_handlers.clear();
        custom_exit = 0;
        bios_calls = 0;
    }
    // True when the target is a BIOS vector and the call was served.
    bool call_vector(CpuContext&, Runtime&, u32) { return false; }
    void syscall(CpuContext&, Runtime&, u32) {}
    std::vector<u32> take_pending_callbacks() {
        std::vector<u32> taken;
        taken.swap(pending_callbacks);
        return taken;
    }
};

}  // namespace velko3::runtime
