#include "runtime/runtime.hpp"

#include <cstdio>

#include "formats/instruction.hpp"
#include "formats/psx_exe.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kRamWords = kRamSize / 4;
constexpr u32 kInterpreterTickCycles = 384;

// Keeps dispatch_depth balanced on every way out of a dispatch.
struct DepthGuard {
    u32& depth;
    explicit DepthGuard(u32& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool is_aligned_kseg0_ram(u32 address) { return (address & 0xFFE00003u) == 0x80000000u; }

}  // namespace

void CpuContext::reset() {
    r.fill(0);
    hi = 0;
    lo = 0;
    pc = 0;
    cop0.fill(0);
    cop0[kCop0Sr] = kResetSr;
    cop0[kCop0Prid] = 2;
    gte.reset();
    halted = false;
    loop_ticks = 0;
}

Runtime::Runtime() : ram_functions_(kRamWords, nullptr) { reset(); }

void Runtime::reset() {
    bus.reset();
    bios.reset();
    small_motor_index = 0;
    large_motor_index = 1;
    call_count = 0;
    fallback_count = 0;
    irq_count = 0;
    pad_update_count = 0;
    in_irq = false;
    pad_buffer1 = 0;
    pad_buffer2 = 0;
    actuator_buffer = 0;
    actuator_length = 0;
    pad_polling = false;
    pad_state = PadState{};
}

void Runtime::load_executable(const formats::PsxExecutable& exe, CpuContext& ctx) {
    ctx.reset();
    bus.copy_executable(exe);
    ctx.pc = exe.pc0;
    ctx.r[kRegGp] = exe.gp0;
    const u32 stack = exe.s_addr != 0 ? exe.s_addr + exe.s_size : kDefaultStackTop;
    ctx.r[kRegSp] = stack;
    ctx.r[kRegFp] = stack;
    ctx.r[kRegRa] = kReturnSentinel;
}

void Runtime::register_function(u32 address, GuestFunction fn) {
    functions[address] = fn;
    if (is_aligned_kseg0_ram(address)) ram_functions_[(address & (kRamSize - 1)) >> 2] = fn;
}

GuestFunction Runtime::find_function(u32 key) const {
    if (is_aligned_kseg0_ram(key)) {
        if (GuestFunction fn = ram_functions_[(key & (kRamSize - 1)) >> 2]) return fn;
    }
    const auto it = functions.find(key);
    return it == functions.end() ? nullptr : it->second;
}

bool Runtime::has_function(u32 address) const {
    return is_ram_address(address) && find_function(function_key(address)) != nullptr;
}

bool Runtime::stop_at_call_limit(CpuContext& ctx, u32 address) {
    std::printf("[RUNTIME] Reached max calls (%llu) at 0x%08X, halting cleanly.\n",
                static_cast<unsigned long long>(max_calls), address);
    ctx.halted = true;
    return false;
}

bool Runtime::stop_at_loop_watchdog(CpuContext& ctx, u32 branch_address) {
    std::printf("[RUNTIME] Loop watchdog reached at 0x%08X (ticks=%llu), halting cleanly.\n", branch_address,
                static_cast<unsigned long long>(ctx.loop_ticks));
    std::fflush(stdout);
    ctx.halted = true;
    return false;
}

void Runtime::trace_entry(const CpuContext& ctx, u32 address) const {
    std::printf("[FN #%llu] 0x%08X (a0=0x%08X, a1=0x%08X, sp=0x%08X, ra=0x%08X)\n",
                static_cast<unsigned long long>(call_count), address, ctx.r[kRegA0], ctx.r[kRegA1], ctx.r[kRegSp],
                ctx.r[kRegRa]);
    std::fflush(stdout);
}

void Runtime::dispatch(CpuContext& ctx, u32 target) {
    if (ctx.halted) return;
    last_dispatch = target;
    if (target == 0) return;
    if (dispatch_depth < kDispatchStackSize) dispatch_stack[dispatch_depth] = target;
    DepthGuard guard(dispatch_depth);
    dispatch_at_depth(ctx, target);
}

void Runtime::dispatch_at_depth(CpuContext& ctx, u32 target) {
    if (dispatch_depth > kDepthReport) {
        std::printf("[DEPTH=%u] dispatch -> 0x%08X (last_fn=0x%08X, pc=0x%08X, sp=0x%08X, ra=0x%08X)\n",
                    dispatch_depth, target, last_function, ctx.pc, ctx.r[kRegSp], ctx.r[kRegRa]);
        std::fflush(stdout);
        if (dispatch_depth > kDepthLimit) {
            std::printf("[RUNTIME] Recursion guard triggered, halting cleanly.\n");
            ctx.halted = true;
            return;
        }
    }
    ++call_count;
    if (max_calls != 0 && call_count > max_calls) {
        std::printf("[RUNTIME] Reached max dispatch calls (%llu), halting cleanly.\n",
                    static_cast<unsigned long long>(max_calls));
        ctx.halted = true;
        return;
    }
    bus.tick(256);
    if (bios.call_vector(ctx, *this, target)) return;

    const bool in_ram = is_ram_address(target);
    const u32 key = in_ram ? function_key(target) : target;
    if (trace && call_count <= kDispatchTraceCap) {
        std::printf("[CALL #%llu] -> 0x%08X (a0=0x%08X, a1=0x%08X, sp=0x%08X)\n",
                    static_cast<unsigned long long>(call_count), key, ctx.r[kRegA0], ctx.r[kRegA1], ctx.r[kRegSp]);
    }
    if (GuestFunction fn = find_function(key)) {
        fn(*this, ctx);
        return;
    }
    if (interpreter_fallback && in_ram) {
        run_fallback(ctx, key);
        return;
    }
    std::printf("[RUNTIME] Unmapped dispatch target 0x%08X (ra=0x%08X)\n", target, ctx.r[kRegRa]);
    ctx.halted = true;
}

void Runtime::run_fallback(CpuContext& ctx, u32 key) {
    ++fallback_count;
    if (trace && fallback_count <= kFallbackTraceCap) {
        std::printf("[OVERLAY/INTERP #%llu] PC=0x%08X ra=0x%08X sp=0x%08X\n",
                    static_cast<unsigned long long>(fallback_count), key, ctx.r[kRegRa], ctx.r[kRegSp]);
        std::fflush(stdout);
    }
    const u32 return_address = ctx.r[kRegRa];
    ctx.pc = key;
    const u64 limit = max_calls != 0 ? interpreter_step_limit : 0;
    const u64 steps = interpreter.run(ctx, *this, bios, return_address, limit, this);
    if (!ctx.halted && ctx.pc != return_address) {
        std::printf("[OVERLAY/INTERP] Watchdog reached at PC=0x%08X after %llu steps, halting cleanly.\n", ctx.pc,
                    static_cast<unsigned long long>(steps));
        ctx.halted = true;
    }
}

void Runtime::dump_dispatch_stack() const {
    std::fprintf(stderr, "  call_depth=%u  dispatch_stack:", dispatch_depth);
    const u32 shown = dispatch_depth < 64 ? dispatch_depth : 64;
    for (u32 i = 0; i < shown; ++i) std::fprintf(stderr, " 0x%08X", dispatch_stack[i]);
    std::fprintf(stderr, "\n  recent_calls:");
    for (u32 i = 0; i < 16; ++i) std::fprintf(stderr, " 0x%08X", recent_calls[(recent_index - 16 + i) % kRecentCallsSize]);
    std::fprintf(stderr, "\n");
}

void Runtime::mips_div(CpuContext& ctx, s32 dividend, s32 divisor) {
    const u32 a = static_cast<u32>(dividend);
    if (divisor == 0) {
        ctx.lo = dividend < 0 ? 1u : 0xFFFFFFFFu;
        ctx.hi = a;
    } else if (a == 0x80000000u && divisor == -1) {
        ctx.lo = 0x80000000u;
        ctx.hi = 0;
    } else {
        ctx.lo = static_cast<u32>(dividend / divisor);
        ctx.hi = static_cast<u32>(dividend % divisor);
    }
}

void Runtime::mips_divu(CpuContext& ctx, u32 dividend, u32 divisor) {
    if (divisor == 0) {
        ctx.lo = 0xFFFFFFFFu;
        ctx.hi = dividend;
    } else {
        ctx.lo = dividend / divisor;
        ctx.hi = dividend % divisor;
    }
}

// The R3000's merge rules for the unaligned loads and stores, on the aligned word.
u32 Runtime::mips_lwl(CpuContext&, u32 address, u32 old_value) {
    const u32 s = 8 * (address & 3);
    const u32 w = bus.read32(address & ~3u);
    return (w << (24 - s)) | (old_value & (0x00FFFFFFu >> s));
}

u32 Runtime::mips_lwr(CpuContext&, u32 address, u32 old_value) {
    const u32 s = 8 * (address & 3);
    const u32 w = bus.read32(address & ~3u);
    return (w >> s) | (old_value & (0xFFFFFF00u << (24 - s)));
}

void Runtime::mips_swl(CpuContext&, u32 address, u32 value) {
    const u32 s = 8 * (address & 3);
    const u32 aligned = address & ~3u;
    const u32 w = bus.read32(aligned);
    bus.write32(aligned, (value >> (24 - s)) | (w & (0xFFFFFF00u << s)));
}

void Runtime::mips_swr(CpuContext&, u32 address, u32 value) {
    const u32 s = 8 * (address & 3);
    const u32 aligned = address & ~3u;
    const u32 w = bus.read32(aligned);
    bus.write32(aligned, (value << s) | (w & (0x00FFFFFFu >> (24 - s))));
}

void Runtime::cop0_rfe(CpuContext& ctx) {
    u32& sr = ctx.cop0[kCop0Sr];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
}

void Runtime::handle_syscall(CpuContext& ctx, u32 address) { bios.syscall(ctx, *this, address); }

void Runtime::handle_break(CpuContext& ctx, u32 address) {
    std::printf("[RUNTIME] BREAK at 0x%08X\n", address);
    ctx.halted = true;
}

// ---- interrupt delivery ----

void Runtime::interpreter_tick(CpuContext& ctx) {
    if (ctx.halted || in_irq) return;
    advance_and_deliver(ctx, kInterpreterTickCycles);
}

void Runtime::deliver_pending_irq(CpuContext& ctx) {
    const u32 hook = bios.custom_exit;
    const u32 p = bus.read32(hook);
    const formats::Instruction call = formats::decode_instruction(bus.read32(p + 8), p + 8);
    if (call.op != formats::Opcode::jal) return;
    const u32 handler = call.jump_target();
    const bool vblank = (bus.i_stat & (1u << kIrqVblank)) != 0;

    in_irq = true;
    ++irq_count;
    if (trace && irq_count <= kIrqTraceCap) {
        std::printf("[IRQ #%llu] I_STAT=0x%04X I_MASK=0x%04X -> handler 0x%08X\n",
                    static_cast<unsigned long long>(irq_count), bus.i_stat, bus.i_mask, handler);
        std::fflush(stdout);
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

    const bool halted = ctx.halted;
    const u64 loop_ticks = ctx.loop_ticks;
    ctx = saved;
    ctx.halted = halted;
    ctx.loop_ticks = loop_ticks;
    in_irq = false;

    if (vblank && !ctx.halted) {
        write_pad_buffers();
        if (vblank_callback) vblank_callback(*this, ctx);
    }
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

// ---- the game's pad library ----

bool Runtime::pad_hook(CpuContext& ctx, u32 address) {
    u32& v0 = ctx.r[kRegV0];
    const u32 a0 = ctx.r[kRegA0];
    const u32 a1 = ctx.r[kRegA1];
    const u32 a2 = ctx.r[kRegA2];
    switch (address) {
    case 0x8005CD94:  // init with the two buffers, then start polling
        pad_buffer1 = a0;
        pad_buffer2 = a1;
        [[fallthrough]];
    case 0x8005DD04:  // start polling
        pad_polling = true;
        write_pad_buffers();
        v0 = 1;
        return true;
    case 0x8005DD24:  // stop polling
        pad_polling = false;
        v0 = 1;
        return true;
    case 0x8005DD44:
        v0 = a0 == 0 ? 6 : 0;
        return true;
    case 0x8005DE10:
        v0 = a0 != 0 ? 0 : (a1 == 1 || a1 == 2 || a1 == 4) ? 7 : 1;
        return true;
    case 0x8005DF08:
        if (a0 != 0) {
            v0 = 0;
        } else if (static_cast<s32>(a1) < 0) {
            v0 = 2;
        } else {
            switch (a2) {
            case 1: v0 = 1; break;
            case 2: v0 = a1 != 0 ? 2 : 1; break;
            case 3: v0 = a1 != 0 ? 1 : 0; break;
            case 4: v0 = 10; break;
            default: v0 = 0; break;
            }
        }
        return true;
    case 0x8005DFDC:
        v0 = 1;
        return true;
    case 0x8005E014:  // the vibration buffer
        if (a0 == 0) {
            actuator_buffer = a1;
            actuator_length = a2;
        }
        v0 = 1;
        return true;
    case 0x8005E05C:  // which buffer bytes drive which motor
        if (a0 == 0 && is_ram_address(a1)) {
            small_motor_index = 0xFF;
            large_motor_index = 0xFF;
            for (u8 i = 0; i < 6; ++i) {
                const u8 motor = bus.read8(a1 + i);
                if (motor == 0) small_motor_index = i;
                if (motor == 1) large_motor_index = i;
            }
        }
        v0 = 1;
        return true;
    default:
        return false;
    }
}

void Runtime::write_pad_buffers() {
    if (!pad_polling) return;
    if (is_ram_address(pad_buffer1)) {
        ++pad_update_count;
        const u8 bytes[8] = {0x00, 0x73, static_cast<u8>(pad_state.buttons), static_cast<u8>(pad_state.buttons >> 8),
                             pad_state.right_x, pad_state.right_y, pad_state.left_x, pad_state.left_y};
        for (u32 i = 0; i < 8; ++i) bus.write8(pad_buffer1 + i, bytes[i]);
    }
    if (is_ram_address(pad_buffer2)) bus.write8(pad_buffer2, 0xFF);
}

void Runtime::set_pad_state(const PadState& state) {
    pad_state = state;
    bus.sio0.pad = state;
    write_pad_buffers();
}

void Runtime::get_rumble(u8& small_motor, u8& large_motor) const {
    small_motor = 0;
    large_motor = 0;
    if (!pad_polling || actuator_length == 0 || !is_ram_address(actuator_buffer)) return;
    const u32 base = mask_address(actuator_buffer);
    if (small_motor_index < actuator_length)
        small_motor = bus.ram[(base + small_motor_index) & (kRamSize - 1)] != 0 ? 0xFF : 0;
    if (large_motor_index < actuator_length) large_motor = bus.ram[(base + large_motor_index) & (kRamSize - 1)];
}

}  // namespace velko3::runtime
