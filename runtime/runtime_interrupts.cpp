// Interrupt delivery: the game's handlers run on a saved copy of the CPU state at function
// entries and at the periodic loop and interpreter advances.
#include "common/log.hpp"
#include "formats/instruction.hpp"
#include "runtime/machine.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kInterpreterTickCycles = 384;

}  // namespace

void Runtime::interpreter_tick(CpuContext& ctx) {
    if (ctx.halted || in_irq) return;
    advance_and_deliver(ctx, kInterpreterTickCycles);
}

void Runtime::deliver_pending_irq(CpuContext& ctx) {
    const u32 hook = bios.custom_exit;
    if (hook == 0) return;
    const u32 p = bus.read32(hook);
    const formats::Instruction call = formats::decode_instruction(bus.read32(p + 8), p + 8);
    if (call.op != formats::Opcode::jal) return;
    const u32 handler = call.jump_target();
    const bool vblank = (bus.i_stat & (1u << kIrqVblank)) != 0;
    const u64 vblank_edges_before = bus.vblank_edges;

    in_irq = true;
    ++irq_count;
    if (trace && irq_count <= kIrqTraceCap) {
        log::out_flushed("[IRQ #%llu] I_STAT=0x%04X I_MASK=0x%04X -> handler 0x%08X\n",
                         static_cast<unsigned long long>(irq_count), bus.i_stat, bus.i_mask, handler);
    }
    const CpuContext saved = ctx;

    const u32 handler_sp = bus.read32(hook + 4);
    if (is_ram_address(handler_sp)) {
        ctx.r[kRegSp] = handler_sp;
        ctx.r[kRegFp] = bus.read32(hook + 8);
    }
    ctx.r[kRegGp] = bus.read32(hook + 44);
    ctx.r[kRegRa] = kReturnSentinel;

    run_handler_chain(ctx);
    if (vblank && !ctx.halted) run_event_callbacks(ctx);
    if (!ctx.halted && irq_pending()) {
        ctx.r[kRegRa] = kReturnSentinel;
        // The game's own handler is looked up exactly as the hook's jal names it.
        const auto it = functions.find(handler);
        if (it != functions.end()) it->second(*this, ctx);
    }

    ctx.restore_keeping_run_state(saved);
    in_irq = false;

    // One hook per VBlank the guest was given, in order: V above also misses those raised
    // while the handlers ran (time passes in their dispatches).
    const u64 vblanks = vblanks_delivered(vblank, vblank_edges_before);
    for (u64 i = 0; i < vblanks && !ctx.halted; ++i) {
        bios.card.keep_trying_to_save();
        write_pad_buffers();
        if (vblank_callback) vblank_callback(*this, ctx);
    }
}

// The VBlank pending at the delivery's start, and each one raised while its handlers ran but
// for one still pending at the end, which the next delivery gives the guest (and hooks).
u64 Runtime::vblanks_delivered(bool pending_at_start, u64 edges_before) const {
    const u64 raised = bus.vblank_edges - edges_before;
    const bool pending_now = (bus.i_stat & (1u << kIrqVblank)) != 0;
    return (pending_at_start ? 1u : 0u) + raised - (raised > 0 && pending_now ? 1u : 0u);
}

void Runtime::run_handler_chain(CpuContext& ctx) {
    const std::vector<InterruptHandlerEntry> chain = bios.interrupt_handlers;
    for (const InterruptHandlerEntry& entry : chain) {
        if (ctx.halted) break;
        const u32 first = bus.read32(entry.struc + 8);
        const u32 second = bus.read32(entry.struc + 4);
        if (first == 0) continue;
        ctx.r[kRegV0] = 0;
        ctx.r[kRegRa] = kReturnSentinel;
        dispatch(ctx, first);
        if (!ctx.halted && ctx.r[kRegV0] != 0 && second != 0) {
            ctx.r[kRegRa] = kReturnSentinel;
            dispatch(ctx, second);
        }
    }
}

void Runtime::run_event_callbacks(CpuContext& ctx) {
    if (bios.pending_callbacks.empty()) return;
    for (const u32 callback : bios.take_pending_callbacks()) {
        if (callback == 0 || ctx.halted) break;
        ctx.r[kRegRa] = kReturnSentinel;
        dispatch(ctx, callback);
    }
}

}  // namespace velko3::runtime
