// Dispatch, the call and loop limits, the recursion guard and their trace lines.
#include <algorithm>

#include "common/log.hpp"
#include "runtime/machine.hpp"

namespace velko3::runtime {
namespace {

using ull = unsigned long long;

// Keeps dispatch_depth balanced on every way out of a dispatch.
struct DepthGuard {
    u32& depth;
    explicit DepthGuard(u32& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

bool Runtime::stop_at_call_limit(CpuContext& ctx, u32 address) {
    log::out("[RUNTIME] Reached max calls (%llu) at 0x%08X, halting cleanly.\n", ull(max_calls), address);
    ctx.stop(StopReason::call_limit);
    return false;
}

// The loop-tick rule for the tick that ended the budget: the periodic time advance and
// delivery, then the watchdog on the count read again; then the budget up to the next tick
// with something to do. Every tick inside a budget is one at which the rule does nothing: none
// is a multiple of 16 (where time advances) and none is past the loop watchdog's limit. That
// holds for any context and any interrupt state, so the budget needs no reset when they change.
bool Runtime::loop_tick_event(CpuContext& ctx, u32 branch_address) {
    constexpr u64 kAdvanceEvery = 16;  // every advance falls on a multiple of this (16, 64, 256)
    const u64 t = ctx.loop_ticks();
    if (!in_irq) {
        if (branch_address == game::kSlowLoopBranch) {
            if ((t & 63) == 0) advance_and_deliver(ctx, 8192);
        } else if ((t & 255) == 0) {
            advance_and_deliver(ctx, 1024);
        }
    } else if ((t & 15) == 0) {
        bus.tick_timer2(32);
    }
    const u64 now = ctx.loop_ticks();
    if (max_calls != 0 && now > loop_tick_limit()) return stop_at_loop_watchdog(ctx, branch_address);
    // Up to the next multiple of 16 and, with a limit, up to the first tick past it.
    u64 end = (now | (kAdvanceEvery - 1)) + 1;
    if (max_calls != 0 && loop_tick_limit() != ~u64{0}) end = std::min(end, loop_tick_limit() + 1);
    ctx.loop_tick_mark = end;
    ctx.loop_budget = static_cast<s64>(end - now);
    return true;
}

bool Runtime::stop_at_loop_watchdog(CpuContext& ctx, u32 branch_address) {
    log::out_flushed("[RUNTIME] Loop watchdog reached at 0x%08X (ticks=%llu), halting cleanly.\n", branch_address,
                     ull(ctx.loop_ticks()));
    ctx.stop(StopReason::loop_watchdog);
    return false;
}

bool Runtime::stop_at_host_stack(CpuContext& ctx, u32 address) {
    const std::uintptr_t used = host_stack_base_ - VELKO3_HOST_STACK_POSITION();
    log::out_flushed("[DEPTH=%llu KB] call -> 0x%08X: host stack of %llu KB nearly used up (last_fn=0x%08X, "
                     "sp=0x%08X, ra=0x%08X)\n",
                     ull(used >> 10), address, ull(host_stack_size >> 10), last_function, ctx.r[kRegSp],
                     ctx.r[kRegRa]);
    log::out("[RUNTIME] Recursion guard triggered, halting cleanly.\n");
    ctx.stop(StopReason::recursion_guard);
    return false;
}

void Runtime::arm_host_stack_guard(std::uintptr_t base) {
    host_stack_base_ = base;
    const std::size_t usable = host_stack_size > 2 * kHostStackReserve ? host_stack_size - kHostStackReserve
                                                                       : host_stack_size / 2;
    host_stack_floor_ = host_stack_size == 0 || base < usable ? 0 : base - usable;
}

void Runtime::trace_entry(const CpuContext& ctx, u32 address) const {
    log::out_flushed("[FN #%llu] 0x%08X (a0=0x%08X, a1=0x%08X, sp=0x%08X, ra=0x%08X)\n", ull(call_count), address,
                     ctx.r[kRegA0], ctx.r[kRegA1], ctx.r[kRegSp], ctx.r[kRegRa]);
}

void Runtime::dispatch(CpuContext& ctx, u32 target, u32 entry_ra, u32 entry_sp) {
    if (ctx.halted) return;
    last_dispatch = target;
    if (target == 0) return;
    // The guard holds for the thread the outermost dispatch runs on, and only while it runs.
    const bool outermost = dispatch_depth == 0;
    if (outermost) arm_host_stack_guard(VELKO3_HOST_STACK_POSITION());
    if (dispatch_depth < kDispatchStackSize) dispatch_stack[dispatch_depth] = target;
    {
        DepthGuard guard(dispatch_depth);
        dispatch_at_depth(ctx, target, ReturnPoint{entry_ra, entry_sp});
    }
    if (outermost) host_stack_floor_ = 0;
}

void Runtime::dispatch_at_depth(CpuContext& ctx, u32 target, ReturnPoint to) {
    if (dispatch_depth > kDepthReport) {
        log::out_flushed("[DEPTH=%u] dispatch -> 0x%08X (last_fn=0x%08X, pc=0x%08X, sp=0x%08X, ra=0x%08X)\n",
                         dispatch_depth, target, last_function, ctx.pc, ctx.r[kRegSp], ctx.r[kRegRa]);
        if (dispatch_depth > kDepthLimit) {
            log::out("[RUNTIME] Recursion guard triggered, halting cleanly.\n");
            ctx.stop(StopReason::recursion_guard);
            return;
        }
    }
    if (!count_dispatch(ctx)) return;
    bus.tick(256);
    if (bios.call_vector(ctx, *this, target)) return;

    const bool in_ram = is_ram_address(target);
    const u32 key = in_ram ? function_key(target) : target;
    if (trace && call_count <= kDispatchTraceCap) {
        log::out("[CALL #%llu] -> 0x%08X (a0=0x%08X, a1=0x%08X, sp=0x%08X)\n", ull(call_count), key, ctx.r[kRegA0],
                 ctx.r[kRegA1], ctx.r[kRegSp]);
    }
    if (GuestFunction fn = find_function(key)) {
        // A generated function the discovery split off the one being left goes on with its
        // return point.
        hand_return_point(key, to.address, to.sp);
        fn(*this, ctx);
        return;
    }
    if (interpreter_fallback && in_ram) {
        run_fallback(ctx, key, to);
        return;
    }
    log::out("[RUNTIME] Unmapped dispatch target 0x%08X (ra=0x%08X)\n", target, ctx.r[kRegRa]);
    ctx.stop(StopReason::unmapped_target);
}

bool Runtime::count_dispatch(CpuContext& ctx) {
    ++call_count;
    if (max_calls == 0 || call_count <= max_calls) return true;
    log::out("[RUNTIME] Reached max dispatch calls (%llu), halting cleanly.\n", ull(max_calls));
    ctx.stop(StopReason::call_limit);
    return false;
}

void Runtime::run_fallback(CpuContext& ctx, u32 key, ReturnPoint to) {
    ++fallback_count;
    if (trace && fallback_count <= kFallbackTraceCap) {
        log::out_flushed("[OVERLAY/INTERP #%llu] PC=0x%08X ra=0x%08X sp=0x%08X\n", ull(fallback_count), key,
                         ctx.r[kRegRa], ctx.r[kRegSp]);
    }
    ctx.pc = key;
    const u64 limit = max_calls != 0 ? interpreter_step_limit : 0;
    const u64 steps = interpreter.run(ctx, *this, bios, to, limit, this);
    if (!ctx.halted && !has_returned(ctx, to)) {
        log::out("[OVERLAY/INTERP] Watchdog reached at PC=0x%08X after %llu steps, halting cleanly.\n", ctx.pc,
                 ull(steps));
        ctx.stop(StopReason::interpreter_watchdog);
    }
}

void Runtime::dump_dispatch_stack() const {
    log::err("  call_depth=%u  dispatch_stack:", dispatch_depth);
    const u32 shown = dispatch_depth < 64 ? dispatch_depth : 64;
    for (u32 i = 0; i < shown; ++i) log::err(" 0x%08X", dispatch_stack[i]);
    log::err("\n  recent_calls:");
    for (u32 i = 0; i < 16; ++i) log::err(" 0x%08X", recent_calls[(recent_index - 16 + i) % kRecentCallsSize]);
    log::err("\n");
}

}  // namespace velko3::runtime
