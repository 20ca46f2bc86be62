#pragma once
// The guest CPU state and the runtime's entry points that every generated source calls.
// Generated functions take the Runtime as `rt` and the CpuContext as `ctx`. The memory
// operations and the cheap exits of enter_function and check_loop_tick are inline: they run
// for nearly every block of guest code.
//
// Every generated part file includes this header, so it holds only what generated code needs:
// the context, the function type, the memory fast paths and the entry, loop-tick and dispatch
// calls. The devices, the BIOS, the interpreter and the function table are declared here and
// defined in runtime/machine.hpp, which everything else that drives the machine includes.
#include <array>
#include <cstdint>

#include "common/game_facts.hpp"
#include "common/types.hpp"
#include "runtime/bus.hpp"
#include "runtime/gte.hpp"
#include "runtime/pad_state.hpp"
#include "runtime/return_point.hpp"

namespace velko3::formats {
struct PsxExecutable;
}

namespace velko3::runtime {

class Runtime;
class BiosHle;
class Interpreter;
struct CpuContext;
struct RuntimeParts;
struct FunctionTable;
struct VBlankHook;

// A generated guest function; the value type of the function table.
using GuestFunction = void (*)(Runtime&, CpuContext&);

// ra holds this when the runtime itself made the call; generated code returns on reaching it.
inline constexpr u32 kReturnSentinel = 0xDEADBEEF;
inline constexpr u32 kCop0Sr = 12;
inline constexpr u32 kCop0Prid = 15;
// Guest registers the runtime reads and writes by name.
inline constexpr u32 kRegV0 = 2;
inline constexpr u32 kRegA0 = 4;
inline constexpr u32 kRegA1 = 5;
inline constexpr u32 kRegA2 = 6;
inline constexpr u32 kRegA3 = 7;
inline constexpr u32 kRegT1 = 9;
inline constexpr u32 kRegGp = 28;
inline constexpr u32 kRegSp = 29;
inline constexpr u32 kRegFp = 30;
inline constexpr u32 kRegRa = 31;
inline constexpr u32 kResetSr = 0x10900401;
inline constexpr u32 kDefaultStackTop = 0x801FFFF0;
inline constexpr u64 kDefaultInterpreterStepLimit = 50'000'000;
inline constexpr u32 kDispatchStackSize = 256;
inline constexpr u32 kRecentCallsSize = 32;
inline constexpr u32 kDepthReport = 180;
inline constexpr u32 kDepthLimit = 200;
inline constexpr u64 kLoopTicksPerCall = 1000;
// Kept free below the host-stack guard: what runs after a function's entry check and before
// the next one (interrupt delivery, the VBlank hook and the frame it presents, BIOS services,
// the interpreter) takes its stack from here.
inline constexpr std::size_t kHostStackReserve = std::size_t{32} << 20;

// The host stack address of the calling frame; the stack grows down on every host we build for.
#if defined(_MSC_VER) && !defined(__clang__)
#define VELKO3_HOST_STACK_POSITION() reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress())
#else
#define VELKO3_HOST_STACK_POSITION() reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))
#endif

// A RAM address in any segment or mirror; the function table knows it by its KSEG0 form.
inline bool is_ram_address(u32 address) { return mask_address(address) < kGuestRamSize; }
inline u32 function_key(u32 address) { return 0x80000000u | (address & 0x1FFFFFu); }

// Why a run stopped: recorded beside `halted` by whoever set it first, for the run summary, the
// QA crash record and the exception report.
enum class StopReason : u8 {
    none,
    call_limit,
    loop_watchdog,
    interpreter_watchdog,
    recursion_guard,
    unmapped_target,
    break_instruction,
    invalid_instruction,
    window_closed,
    diag_limit,
    qa_end,
};

// A short lower-case name for reports ("call limit", "loop watchdog" ...).
const char* stop_reason_name(StopReason reason);

struct CpuContext {
    std::array<u32, 32> r{};
    u32 hi = 0;
    u32 lo = 0;
    u32 pc = 0;
    std::array<u32, 32> cop0{};
    Gte gte;
    bool halted = false;  // set by every clean stop; never cleared during a run
    StopReason stop_reason = StopReason::none;
    // The count of loop ticks and interpreted instructions is loop_tick_mark - loop_budget: each
    // one only counts the budget down, and the tick that takes it to 0 or below is the next one
    // with something to do (Runtime::loop_tick_event then opens the next budget).
    u64 loop_tick_mark = 0;
    s64 loop_budget = 0;

    void reset();
    u64 loop_ticks() const { return loop_tick_mark - static_cast<u64>(loop_budget); }
    // Sets the count; the next loop tick takes the whole rule.
    void set_loop_ticks(u64 ticks) {
        loop_tick_mark = ticks;
        loop_budget = 0;
    }
    // Back to `saved` (taken before a nested run of guest code) but for the run's own state:
    // the stop and the tick count stay as the nested run left them.
    void restore_keeping_run_state(const CpuContext& saved) {
        const bool was_halted = halted;
        const StopReason reason = stop_reason;
        const u64 ticks = loop_ticks();
        *this = saved;
        halted = was_halted;
        stop_reason = reason;
        set_loop_ticks(ticks);
    }
    // Sets `halted`; the first reason of a run is the one kept.
    void stop(StopReason reason) {
        if (!halted) stop_reason = reason;
        halted = true;
    }
};

class Runtime {
private:
    RuntimeParts* parts_;  // owns bios, interpreter and the function table; set before they are bound

public:
    Bus bus;
    BiosHle& bios;
    Interpreter& interpreter;
    const FunctionTable& functions;  // filled through register_function
    const VBlankHook& vblank_callback;  // set through set_vblank_callback
    bool interpreter_fallback = true;
    u64 interpreter_step_limit = kDefaultInterpreterStepLimit;
    bool trace = false;
    u64 call_count = 0;
    u64 fallback_count = 0;
    u64 irq_count = 0;
    u64 pad_update_count = 0;
    u32 last_function = 0;
    u32 last_dispatch = 0;
    u32 dispatch_depth = 0;
    std::array<u32, kDispatchStackSize> dispatch_stack{};
    std::array<u32, kRecentCallsSize> recent_calls{};
    u32 recent_index = 0;
    u64 max_calls = 0;  // 0: no call limit; set it through set_max_calls
    std::size_t host_stack_size = 0;  // 0: no host-stack guard
    bool in_irq = false;
    u32 pad_buffer1 = 0;
    u32 pad_buffer2 = 0;
    u32 actuator_buffer = 0;
    u32 actuator_length = 0;
    u8 small_motor_index = 0;
    u8 large_motor_index = 1;
    bool pad_polling = false;
    PadState pad_state;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void reset();
    void load_executable(const formats::PsxExecutable& exe, CpuContext& ctx);
    // Stores the address unchanged; a second registration of it replaces the first.
    void register_function(u32 address, GuestFunction fn);
    // The per-VBlank hook that interrupt delivery calls (a VBlankCallback, runtime/machine.hpp).
    template <typename Callback>
    void set_vblank_callback(Callback callback);
    // Set it before a run: a context's loop budget open at the time was cut to the old limit
    // (set_loop_ticks on the context closes it).
    void set_max_calls(u64 limit) {
        max_calls = limit;
        call_limit_ = limit != 0 ? limit : ~u64{0};
    }
    void set_trace(bool on) { trace = on; }
    // The size of the host stack that the outermost dispatch runs on. Generated guest calls
    // nest as native calls, so a runaway guest recursion would exhaust it: from then on a
    // function entry that finds less than kHostStackReserve of it left halts the run with the
    // recursion guard's line. 0 (the default): no guard.
    void set_host_stack_size(std::size_t bytes) { host_stack_size = bytes; }
    std::size_t function_count() const;

    // The generated-code interface. enter_function and check_loop_tick return false when the
    // function must return at once.
    VELKO3_ALWAYS_INLINE bool enter_function(CpuContext& ctx, u32 address) {
        if (ctx.halted) return false;
        if (VELKO3_HOST_STACK_POSITION() < host_stack_floor_) return stop_at_host_stack(ctx, address);
        last_function = address;
        recent_calls[recent_index % kRecentCallsSize] = address;
        ++recent_index;
        if (address - game::kPadLibraryFirst <= game::kPadLibraryLast - game::kPadLibraryFirst && pad_hook(ctx, address))
            return false;
        if (++call_count > call_limit_) return stop_at_call_limit(ctx, address);
        if (in_irq) {
            bus.tick_timer2(32);
        } else {
            bus.tick(64);
            deliver_irq(ctx);
        }
        if (trace && call_count <= kEntryTraceCap) trace_entry(ctx, address);
        return true;
    }
    // Most ticks do nothing but count the budget down; the one that ends it takes the whole
    // rule in loop_tick_event.
    VELKO3_ALWAYS_INLINE bool check_loop_tick(CpuContext& ctx, u32 branch_address) {
        if (ctx.halted) return false;
        if (--ctx.loop_budget > 0) return true;
        return loop_tick_event(ctx, branch_address);
    }
    // A call: what runs at the target returns to the ra and sp of this moment.
    VELKO3_ALWAYS_INLINE void dispatch(CpuContext& ctx, u32 target) { dispatch(ctx, target, ctx.r[kRegRa], ctx.r[kRegSp]); }
    // The return point the generated function at `function` is entered with, for the functions
    // that need one, taken by their first statement: the one its caller handed on (dispatch, a
    // tail jump, running off the end), else ra and sp. A point handed to a function that takes
    // none is never read: only that function's own entry would take it.
    void hand_return_point(u32 function, u32 entry_ra, u32 entry_sp) {
        handed_to_ = function;
        handed_return_ = ReturnPoint{entry_ra, entry_sp};
    }
    ReturnPoint take_return_point(const CpuContext& ctx, u32 function) {
        if (handed_to_ != function) return ReturnPoint{ctx.r[kRegRa], ctx.r[kRegSp]};
        handed_to_ = 0;
        return handed_return_;
    }
    // A transfer that leaves a generated function for good (the function returns right after):
    // what runs at the target runs until the guest returns from that function, to the ra and
    // sp it was entered with, whatever ra holds now.
    void dispatch(CpuContext& ctx, u32 target, u32 entry_ra, u32 entry_sp);
    // One call counted against the call limit, as a dispatch counts it; false (the run then
    // halted with the dispatch's limit line) when it is over the limit.
    bool count_dispatch(CpuContext& ctx);

    VELKO3_ALWAYS_INLINE u8 read8(CpuContext&, u32 address) { return bus.read8(address); }
    VELKO3_ALWAYS_INLINE u16 read16(CpuContext&, u32 address) { return bus.read16(address); }
    VELKO3_ALWAYS_INLINE u32 read32(CpuContext&, u32 address) { return bus.read32(address); }
    VELKO3_ALWAYS_INLINE void write8(CpuContext&, u32 address, u8 value) { bus.write8(address, value); }
    VELKO3_ALWAYS_INLINE void write16(CpuContext&, u32 address, u16 value) { bus.write16(address, value); }
    VELKO3_ALWAYS_INLINE void write32(CpuContext&, u32 address, u32 value) { bus.write32(address, value); }

    // Unaligned access: the loads return the merged register value.
    u32 mips_lwl(CpuContext& ctx, u32 address, u32 old_value);
    u32 mips_lwr(CpuContext& ctx, u32 address, u32 old_value);
    void mips_swl(CpuContext& ctx, u32 address, u32 value);
    void mips_swr(CpuContext& ctx, u32 address, u32 value);

    // Write hi and lo; division by zero and the overflowing case give fixed results.
    static void mips_div(CpuContext& ctx, s32 dividend, s32 divisor);
    static void mips_divu(CpuContext& ctx, u32 dividend, u32 divisor);

    void cop0_rfe(CpuContext& ctx);
    void handle_syscall(CpuContext& ctx, u32 address);
    void handle_break(CpuContext& ctx, u32 address);
    // A word that is no R3000 instruction, or a branch or jump in a delay slot, in generated code
    // and in the interpreter alike: the line and a stop.
    void handle_invalid_instruction(CpuContext& ctx, u32 word, u32 address);

    bool has_function(u32 address) const;
    void dump_dispatch_stack() const;

    // Interrupt delivery and the game's pad library.
    VELKO3_ALWAYS_INLINE void deliver_irq(CpuContext& ctx) {
        if (in_irq || ctx.halted || (bus.i_stat & bus.i_mask) == 0) return;
        if ((ctx.cop0[kCop0Sr] & kSrInterruptBits) != kSrInterruptBits) return;
        deliver_pending_irq(ctx);
    }
    void interpreter_tick(CpuContext& ctx);
    bool pad_hook(CpuContext& ctx, u32 address);
    void write_pad_buffers();
    void set_pad_state(const PadState& state);
    void get_rumble(u8& small_motor, u8& large_motor) const;

    u32 i_stat() const { return bus.i_stat; }
    u32 i_mask() const { return bus.i_mask; }
    bool irq_pending() const { return (bus.i_stat & bus.i_mask) != 0; }

private:
    static constexpr u32 kSrInterruptBits = (1u << 0) | (1u << 10);
    static constexpr u64 kEntryTraceCap = 250;
    static constexpr u64 kDispatchTraceCap = 200;
    static constexpr u64 kFallbackTraceCap = 20;
    static constexpr u64 kIrqTraceCap = 30;

    // Entries below this host stack address halt; set by the outermost dispatch, 0 = no guard.
    std::uintptr_t host_stack_floor_ = 0;
    std::uintptr_t host_stack_base_ = 0;
    u32 handed_to_ = 0;  // no generated function lives at 0
    ReturnPoint handed_return_;
    u64 call_limit_ = ~u64{0};  // max_calls, or no limit
    // Aligned KSEG0 RAM entries of the function table by word index (RuntimeParts owns them),
    // so a dispatch to RAM finds its function without hashing.
    GuestFunction* ram_functions_ = nullptr;
    u64 loop_tick_limit() const {
        constexpr u64 kNoLimit = ~u64{0};
        return max_calls > kNoLimit / kLoopTicksPerCall ? kNoLimit : max_calls * kLoopTicksPerCall;
    }
    void advance_and_deliver(CpuContext& ctx, u32 cycles) {
        bus.tick(cycles);
        deliver_irq(ctx);
    }
    GuestFunction find_function(u32 key) const;
    bool stop_at_call_limit(CpuContext& ctx, u32 address);
    bool stop_at_loop_watchdog(CpuContext& ctx, u32 branch_address);
    VELKO3_NOINLINE bool loop_tick_event(CpuContext& ctx, u32 branch_address);
    bool stop_at_host_stack(CpuContext& ctx, u32 address);
    void arm_host_stack_guard(std::uintptr_t base);
    void trace_entry(const CpuContext& ctx, u32 address) const;
    void dispatch_at_depth(CpuContext& ctx, u32 target, ReturnPoint to);
    void run_fallback(CpuContext& ctx, u32 key, ReturnPoint to);
    // Delivers through the game's hook when one is installed.
    void deliver_pending_irq(CpuContext& ctx);
    u64 vblanks_delivered(bool pending_at_start, u64 edges_before) const;
    void run_handler_chain(CpuContext& ctx);
    void run_event_callbacks(CpuContext& ctx);
};

}  // namespace velko3::runtime
