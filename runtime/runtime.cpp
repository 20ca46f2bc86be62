// The Runtime's construction, guest loading, function table and the small instruction helpers of
// the generated-code interface. Dispatch and its limits, interrupt delivery and the pad library
// live in runtime_dispatch.cpp, runtime_interrupts.cpp and runtime_pad_library.cpp.
#include "runtime/runtime.hpp"

#include "common/log.hpp"
#include "formats/mips_semantics.hpp"
#include "formats/psx_exe.hpp"
#include "runtime/machine.hpp"

namespace velko3::runtime {
namespace {

// The mask keeps the top eleven bits and the low two, so this accepts 0x80000000 to 0x801FFFFC in
// steps of 4; other segments, mirrors and unaligned addresses fail.
bool is_aligned_kseg0_ram(u32 address) { return (address & 0xFFE00003u) == 0x80000000u; }

}  // namespace

// A StopReason added without a case here reports as "unknown".
const char* stop_reason_name(StopReason reason) {
    switch (reason) {
    case StopReason::none: return "none";
    case StopReason::call_limit: return "call limit";
    case StopReason::loop_watchdog: return "loop watchdog";
    case StopReason::interpreter_watchdog: return "interpreter watchdog";
    case StopReason::recursion_guard: return "recursion guard";
    case StopReason::unmapped_target: return "unmapped dispatch target";
    case StopReason::break_instruction: return "break";
    case StopReason::invalid_instruction: return "invalid instruction";
    case StopReason::window_closed: return "window closed";
    case StopReason::diag_limit: return "diag limit";
    case StopReason::qa_end: return "qa end";
    }
    return "unknown";
}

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
    stop_reason = StopReason::none;
    // The first check_loop_tick takes the budget from 0 to -1 and so enters loop_tick_event, which
    // reads the count as 0 - (-1) = 1.
    set_loop_ticks(0);
}

Runtime::Runtime()
    : parts_(new RuntimeParts), bios(parts_->bios), interpreter(parts_->interpreter), functions(parts_->functions),
      vblank_callback(parts_->vblank_callback) {
    // Borrowed from parts_, which frees it.
    ram_functions_ = parts_->ram_functions.data();
    reset();
}

Runtime::~Runtime() { delete parts_; }

std::size_t Runtime::function_count() const { return functions.size(); }

// Registered functions, the call limit and the trace switch survive a reset.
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
    // Drops a return point still waiting to be taken; take_return_point then falls back to ra and
    // sp.
    handed_to_ = 0;
}

void Runtime::load_executable(const formats::PsxExecutable& exe, CpuContext& ctx) {
    // Must come before the register setup below, since it zeroes every register.
    ctx.reset();
    bus.copy_executable(exe);
    ctx.pc = exe.pc0;
    ctx.r[kRegGp] = exe.gp0;
    // With s_addr 0x801FFF00 and s_size 0xF0 the stack starts at 0x801FFFF0; a zero s_addr selects
    // the default top.
    const u32 stack = exe.s_addr != 0 ? exe.s_addr + exe.s_size : kDefaultStackTop;
    ctx.r[kRegSp] = stack;
    ctx.r[kRegFp] = stack;
    ctx.r[kRegRa] = kReturnSentinel;
}

// Dispatch looks RAM targets up by function_key, so a RAM function is found only if registered
// under its KSEG0 address.
void Runtime::register_function(u32 address, GuestFunction fn) {
    parts_->functions.entries[address] = fn;
    // The array mirrors the map and must change with it: 0x80010000 goes to slot 0x4000.
    if (is_aligned_kseg0_ram(address)) ram_functions_[(address & (kGuestRamSize - 1)) >> 2] = fn;
}

GuestFunction Runtime::find_function(u32 key) const {
    if (is_aligned_kseg0_ram(key)) {
        if (GuestFunction fn = ram_functions_[(key & (kGuestRamSize - 1)) >> 2]) return fn;
    }
    // Serves the keys the array can't hold; null tells dispatch to interpret a RAM target or stop.
    const auto it = functions.find(key);
    return it == functions.end() ? nullptr : it->second;
}

bool Runtime::has_function(u32 address) const {
    // function_key folds any address into RAM (0xBFC00000 becomes 0x80000000), so the range check
    // has to come first.
    return is_ram_address(address) && find_function(function_key(address)) != nullptr;
}

// The quotient goes to lo and the remainder to hi: -7 / 2 leaves -3 and -1.
void Runtime::mips_div(CpuContext& ctx, s32 dividend, s32 divisor) {
    const mips::HiLo result = mips::divide_signed(dividend, divisor);
    ctx.hi = result.hi;
    ctx.lo = result.lo;
}

void Runtime::mips_divu(CpuContext& ctx, u32 dividend, u32 divisor) {
    const mips::HiLo result = mips::divide_unsigned(dividend, divisor);
    ctx.hi = result.hi;
    ctx.lo = result.lo;
}

// Each merge reads the aligned word once; the stores write it back once.
u32 Runtime::mips_lwl(CpuContext&, u32 address, u32 old_value) {
    // The full address goes to the merge because its low two bits choose the bytes: at offset 1,
    // word 0x44332211 over 0xAABBCCDD gives 0x2211CCDD.
    return mips::lwl_merge(bus.read32(address & ~3u), old_value, address);
}

u32 Runtime::mips_lwr(CpuContext&, u32 address, u32 old_value) {
    return mips::lwr_merge(bus.read32(address & ~3u), old_value, address);
}

void Runtime::mips_swl(CpuContext&, u32 address, u32 value) {
    const u32 aligned = address & ~3u;
    // The word is read first so that the bytes this store doesn't cover are written back
    // unchanged.
    bus.write32(aligned, mips::swl_merge(bus.read32(aligned), value, address));
}

void Runtime::mips_swr(CpuContext&, u32 address, u32 value) {
    const u32 aligned = address & ~3u;
    bus.write32(aligned, mips::swr_merge(bus.read32(aligned), value, address));
}

void Runtime::cop0_rfe(CpuContext& ctx) {
    u32& sr = ctx.cop0[kCop0Sr];
    // Pops the mode and interrupt-enable stack: bits 2 to 5 move to 0 to 3, while 4 and 5 stay.
    // 0x404 becomes 0x401, which lets deliver_irq pass again.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
}

void Runtime::handle_syscall(CpuContext& ctx, u32 address) { bios.syscall(ctx, *this, address); }

void Runtime::handle_break(CpuContext& ctx, u32 address) {
    log::out("[RUNTIME] BREAK at 0x%08X\n", address);
    // This only marks the context halted; enter_function, check_loop_tick and dispatch refuse to
    // go on once they see it.
    ctx.stop(StopReason::break_instruction);
}

void Runtime::handle_invalid_instruction(CpuContext& ctx, u32 word, u32 address) {
    log::out("[INTERP] Invalid instruction 0x%08X at 0x%08X\n", word, address);
    ctx.stop(StopReason::invalid_instruction);
}

}  // namespace velko3::runtime
