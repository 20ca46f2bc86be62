#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "runtime/machine.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3::runtime;
using namespace velko3::test;
using namespace velko3::test::mips;

namespace {

constexpr u32 kCode = 0x80010000;

class InterpreterTest : public testing::Test {
protected:
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    CpuContext ctx;

    void SetUp() override {
        ctx.reset();
        ctx.r[sp] = 0x801FFF00;
        ctx.r[ra] = kReturnSentinel;
    }
    void place(u32 address, const std::vector<u32>& words) {
        for (std::size_t i = 0; i < words.size(); ++i) poke32(rt, address + 4 * static_cast<u32>(i), words[i]);
    }
    std::string run_captured(u32 target) {
        return stdout_of([&] { rt.dispatch(ctx, target); });
    }
};

int g_native = 0;
void native_leaf(Runtime&, CpuContext& ctx) {
    ++g_native;
    ctx.r[v1] = 0x1234;
}

// A generated function that calls an address without a function: a nested fallback that
// returns to this function's own return point and leaves ctx.pc there.
void native_calling_interpreted(Runtime& rt, CpuContext& ctx) {
    ++g_native;
    const u32 saved_ra = ctx.r[ra];
    ctx.r[ra] = 0x80030010;  // where this function would continue
    rt.dispatch(ctx, 0x80030100);
    ctx.r[ra] = saved_ra;
}

// Like a generated function with a frame that leaves its body through the runtime for the rest
// of it, which has no generated function (a jump-table case the discovery missed): its
// prologue saves ra, and when g_stale_ra is set, a call it made has left ra pointing inside
// the function.
constexpr u32 kLeavingFunction = 0x80040000;
u32 g_rest_of_body = 0;
u32 g_stale_ra = 0;
void native_leaving_its_body(Runtime& rt, CpuContext& ctx) {
    const ReturnPoint entry = rt.take_return_point(ctx, kLeavingFunction);
    if (!rt.enter_function(ctx, kLeavingFunction)) return;
    ctx.r[sp] -= 24;
    rt.write32(ctx, ctx.r[sp] + 20, ctx.r[ra]);
    if (g_stale_ra != 0) ctx.r[ra] = g_stale_ra;
    rt.dispatch(ctx, g_rest_of_body, entry.address, entry.sp);
}

// A piece of the same guest function that the discovery made a function of its own: it goes
// on, through the runtime again, with the code after it.
constexpr u32 kFragment = 0x80048000;
u32 g_after_fragment = 0;
void native_fragment(Runtime& rt, CpuContext& ctx) {
    const ReturnPoint entry = rt.take_return_point(ctx, kFragment);
    if (!rt.enter_function(ctx, kFragment)) return;
    rt.dispatch(ctx, g_after_fragment, entry.address, entry.sp);
}

}  // namespace

TEST_F(InterpreterTest, ReturnThroughRaRunsTheDelaySlot) {
    place(kCode, {jr(ra), addiu(v0, zero, 5)});
    ctx.pc = kCode;
    EXPECT_EQ(rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 0, &rt), 1u);
    EXPECT_EQ(ctx.pc, kReturnSentinel);
    EXPECT_EQ(ctx.r[v0], 5u);
    EXPECT_EQ(ctx.loop_ticks(), 2u) << "a branch and its slot are two ticks";
}

TEST_F(InterpreterTest, LinksAndConditions) {
    ctx.r[a0] = 0;
    // bltzal not taken still links; jalr t0, t0 jumps to the old t0.
    place(kCode, {
        bltzal(a0, 10),             // 0: not taken, ra = +8
        nop,                        // 1
        addu(s0, ra, zero),         // 2: s0 = link
        lui(t0, 0x8001),            // 3
        ori(t0, t0, 0x0040),        // 4: t0 = kCode + 0x40
        jalr(t0, t0),               // 5
        nop,                        // 6
    });
    place(kCode + 0x40, {addu(s1, t0, zero), jr(s2), nop});
    ctx.r[s2] = kReturnSentinel;
    rt.dispatch(ctx, kCode);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(ctx.r[s0], kCode + 8);
    EXPECT_EQ(ctx.r[s1], kCode + 5 * 4 + 8);
    EXPECT_EQ(ctx.r[ra], kCode + 8) << "bltzal linked";
    EXPECT_EQ(rt.fallback_count, 1u);
}

TEST_F(InterpreterTest, BranchConditionsTable) {
    struct Case {
        u32 insn;
        u32 value;
        bool taken;
    };
    const u32 neg = 0xFFFFFFFF;
    const Case cases[] = {
        {bltz(a0, 4), neg, true}, {bltz(a0, 4), 0, false}, {bgez(a0, 4), 0, true},   {bgez(a0, 4), neg, false},
        {blez(a0, 4), 0, true},   {blez(a0, 4), 1, false}, {bgtz(a0, 4), 1, true},   {bgtz(a0, 4), 0, false},
        {beq(a0, a1, 4), 7, true}, {beq(a0, a1, 4), 6, false}, {bne(a0, a1, 4), 6, true}, {bgezal(a0, 4), 0, true},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx.r[a0] = c.value;
        ctx.r[a1] = 7;
        // taken: lands on word 5 (v0 = 2); not taken: word 2 (v0 = 1)
        place(kCode, {c.insn, nop, addiu(v0, zero, 1), jr(s2), nop, addiu(v0, zero, 2), jr(s2), nop});
        ctx.r[s2] = kReturnSentinel;
        ctx.r[ra] = kReturnSentinel;
        rt.dispatch(ctx, kCode);
        EXPECT_EQ(ctx.r[v0], c.taken ? 2u : 1u) << std::hex << c.insn << " " << c.value;
    }
}

TEST_F(InterpreterTest, CallsIntoNativeCodeAndBack) {
    rt.register_function(0x80020000, native_leaf);
    g_native = 0;
    place(kCode, {
        addu(s0, ra, zero),
        jal(0x80020000),        // native: continues at +8
        nop,
        jal(kCode + 0x80),      // not registered: interpreted
        nop,
        jr(s0),
        addiu(v0, zero, 9),
    });
    place(kCode + 0x80, {jr(ra), addiu(a3, zero, 3)});
    rt.dispatch(ctx, kCode);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(g_native, 1);
    EXPECT_EQ(ctx.r[v1], 0x1234u);
    EXPECT_EQ(ctx.r[a3], 3u);
    EXPECT_EQ(ctx.r[v0], 9u);
    EXPECT_EQ(ctx.pc, kReturnSentinel);
}

TEST_F(InterpreterTest, NestedFallbackReturnsToTheRightPlace) {
    rt.register_function(0x80030000, native_calling_interpreted);
    g_native = 0;
    place(0x80030100, {jr(ra), addiu(a2, zero, 6)});  // the nested interpreted callee
    place(kCode, {
        addu(s0, ra, zero),
        jal(0x80030000),
        nop,
        addiu(v0, zero, 11),  // must run: the continuation is this fallback's own
        jr(s0),
        nop,
    });
    rt.dispatch(ctx, kCode);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(g_native, 1);
    EXPECT_EQ(ctx.r[a2], 6u);
    EXPECT_EQ(ctx.r[v0], 11u);
    EXPECT_EQ(rt.fallback_count, 2u);
}

TEST_F(InterpreterTest, InvalidAndBranchInDelaySlotHalt) {
    place(kCode, {beq(zero, zero, 4), j(kCode)});
    EXPECT_EQ(run_captured(kCode), "[INTERP] Invalid instruction 0x08004000 at 0x80010004\n");
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::invalid_instruction);

    SetUp();
    place(kCode, {nop, kInvalid});
    EXPECT_EQ(run_captured(kCode), "[INTERP] Invalid instruction 0xFC000000 at 0x80010004\n");
    EXPECT_EQ(ctx.pc, kCode + 8) << "step still moves past it";

    SetUp();
    place(kCode, {break_()});
    EXPECT_EQ(run_captured(kCode), "") << "an interpreted BREAK halts silently";
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::break_instruction);
}

TEST_F(InterpreterTest, WritesToZeroKeepZero) {
    poke32(rt, 0x80040000, 0xDEAD);
    place(kCode, {lui(t0, 0x8004), lw(zero, 0, t0), lui(zero, 0x1234), addiu(zero, t0, 1), sll(zero, t0, 3),
                  addu(v0, zero, zero), beq(zero, zero, 2), ori(zero, t0, 7), nop, addu(v1, zero, zero), jr(ra),
                  addu(zero, t0, t0)});
    rt.dispatch(ctx, kCode);
    EXPECT_EQ(ctx.r[0], 0u);
    EXPECT_EQ(ctx.r[v0], 0u);
    EXPECT_EQ(ctx.r[v1], 0u) << "an instruction aimed at r0 in a delay slot";
    EXPECT_EQ(ctx.loop_ticks(), 11u) << "each still runs as an instruction";
}

TEST_F(InterpreterTest, StepLimitAndPeriodicAdvance) {
    place(kCode, {beq(zero, zero, -1), nop});  // spins for ever
    ctx.pc = kCode;
    EXPECT_EQ(rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 1000, &rt), 1000u);
    EXPECT_EQ(ctx.pc, kCode);
    EXPECT_EQ(vblank_cycles(rt), 3u * 384u) << "after steps 256, 512 and 768";

    rt.in_irq = true;
    rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 512, &rt);
    EXPECT_EQ(vblank_cycles(rt), 3u * 384u) << "nothing advances inside an interrupt";
    rt.in_irq = false;

    rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 256, nullptr);
    EXPECT_EQ(vblank_cycles(rt), 3u * 384u) << "no runtime given, no advance";
}

TEST_F(InterpreterTest, FallbackWatchdogOnlyWithACallLimit) {
    place(kCode, {beq(zero, zero, -1), nop});
    rt.set_max_calls(100);
    rt.interpreter_step_limit = 5000;
    EXPECT_EQ(run_captured(kCode),
              "[OVERLAY/INTERP] Watchdog reached at PC=0x80010000 after 5000 steps, halting cleanly.\n");
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::interpreter_watchdog);
}

TEST_F(InterpreterTest, BiosCallsCountAgainstTheCallLimit) {
    // An endless loop of B0 calls in interpreted code stops at the call limit with the
    // dispatch's line, as the same loop recompiled does; without a limit the calls go on.
    place(kCode, {addiu(t0, zero, 0xB0), addiu(t1, zero, 0x07), jalr(ra, t0), nop, beq(zero, zero, -3), nop});
    rt.bios.log_enabled = false;
    rt.set_max_calls(50);
    EXPECT_EQ(run_captured(kCode), "[RUNTIME] Reached max dispatch calls (50), halting cleanly.\n");
    EXPECT_EQ(ctx.stop_reason, StopReason::call_limit);
    EXPECT_EQ(rt.call_count, 51u);
    EXPECT_EQ(rt.bios.bios_calls, 49u) << "the call over the limit is not served";

    // Outside a dispatch (no Runtime to count with) the interpreter serves every call.
    ctx.reset();
    ctx.r[ra] = kReturnSentinel;
    ctx.pc = kCode;
    rt.bios.bios_calls = 0;
    rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 1000, nullptr);
    EXPECT_FALSE(ctx.halted);
    EXPECT_GT(rt.bios.bios_calls, 100u);
}

TEST_F(InterpreterTest, ArithmeticAndMemory) {
    place(kCode, {
        lui(t0, 0x8004),
        addiu(t1, zero, -2),        // 0xFFFFFFFE
        sw(t1, 0, t0),
        i_type(32, t0, t2, 0),      // lb t2, 0(t0): 0xFFFFFFFE
        i_type(36, t0, t3, 1),      // lbu t3, 1(t0): 0xFF
        i_type(33, t0, t4, 2),      // lh t4, 2(t0): 0xFFFFFFFF
        r_type(t1, t1, 0, 0, 24),   // mult t1, t1: 4
        r_type(0, 0, t5, 0, 18),    // mflo t5
        r_type(0, t1, t6, 4, 3),    // sra t6, t1, 4: -1
        r_type(0, t1, t7, 28, 2),   // srl t7, t1, 28: 0xF
        i_type(10, t1, s0, 0),      // slti s0, t1, 0: 1
        i_type(11, t1, s1, -1),     // sltiu s1, t1, -1: 1 (0xFFFFFFFE < 0xFFFFFFFF)
        r_type(t1, zero, 0, 0, 26), // div t1, zero: lo = 1, hi = t1
        jr(ra),
        nop,
    });
    rt.dispatch(ctx, kCode);
    EXPECT_EQ(ctx.r[t2], 0xFFFFFFFEu);
    EXPECT_EQ(ctx.r[t3], 0xFFu);
    EXPECT_EQ(ctx.r[t4], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.r[t5], 4u);
    EXPECT_EQ(ctx.r[t6], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.r[t7], 0xFu);
    EXPECT_EQ(ctx.r[s0], 1u);
    EXPECT_EQ(ctx.r[s1], 1u);
    EXPECT_EQ(ctx.lo, 1u);
    EXPECT_EQ(ctx.hi, 0xFFFFFFFEu);
}

// One row per ALU operation, values worked out by hand: rs = a0, rt = a1, the result in v0
// (rd of the register forms, rt of the immediate forms). The operands of the rows that care
// about their order are unequal, so that swapped operands show; signed and unsigned
// comparisons get the values on which they differ; add, sub and addi wrap without a trap.
TEST_F(InterpreterTest, AluOperationsTable) {
    struct Case {
        const char* name;
        u32 insn;
        u32 rs;
        u32 rt;
        u32 result;
    };
    const auto reg = [](u32 funct) { return r_type(a0, a1, v0, 0, funct); };
    const auto shift = [](u32 sa, u32 funct) { return r_type(0, a1, v0, sa, funct); };
    const auto imm = [](u32 op, s32 value) { return i_type(op, a0, v0, value); };
    const Case cases[] = {
        {"sll", shift(4, 0), 0, 0x80000001, 0x00000010},
        {"srl", shift(4, 2), 0, 0x80000010, 0x08000001},
        {"sra", shift(4, 3), 0, 0x80000010, 0xF8000001},
        {"sllv by rs & 31", reg(4), 36, 3, 0x30},
        {"srlv by rs & 31", reg(6), 33, 0x80000000, 0x40000000},
        {"srav by rs & 31", reg(7), 63, 0x80000000, 0xFFFFFFFF},
        {"add", reg(32), 5, 3, 8},
        {"add wraps without a trap", reg(32), 0x7FFFFFFF, 1, 0x80000000},
        {"addu", reg(33), 0xFFFFFFFF, 2, 1},
        {"sub", reg(34), 5, 3, 2},
        {"sub wraps without a trap", reg(34), 0x80000000, 1, 0x7FFFFFFF},
        {"subu", reg(35), 3, 5, 0xFFFFFFFE},
        {"and", reg(36), 0xF0F0FF00, 0x0FF0F0F0, 0x00F0F000},
        {"or", reg(37), 0xF0F0FF00, 0x0FF0F0F0, 0xFFF0FFF0},
        {"xor", reg(38), 0xF0F0FF00, 0x0FF0F0F0, 0xFF000FF0},
        {"nor", reg(39), 0xF0F0FF00, 0x0FF0F0F0, 0x000F000F},
        {"slt 2 < 3", reg(42), 2, 3, 1},
        {"slt 3 < 2", reg(42), 3, 2, 0},
        {"slt equal", reg(42), 7, 7, 0},
        {"slt -1 < 1", reg(42), 0xFFFFFFFF, 1, 1},
        {"slt 1 < -1", reg(42), 1, 0xFFFFFFFF, 0},
        {"sltu 2 < 3", reg(43), 2, 3, 1},
        {"sltu 3 < 2", reg(43), 3, 2, 0},
        {"sltu 0xFFFFFFFF < 1", reg(43), 0xFFFFFFFF, 1, 0},
        {"sltu 1 < 0xFFFFFFFF", reg(43), 1, 0xFFFFFFFF, 1},
        {"addi wraps without a trap", imm(8, 1), 0x7FFFFFFF, 0, 0x80000000},
        {"addiu of a negative immediate", imm(9, -7), 5, 0, 0xFFFFFFFE},
        {"slti -5 < -4", imm(10, -4), 0xFFFFFFFB, 0, 1},
        {"slti 0 < -1", imm(10, -1), 0, 0, 0},
        {"slti -1 < 0", imm(10, 0), 0xFFFFFFFF, 0, 1},
        {"sltiu 5 < 0xFFFFFFFF", imm(11, -1), 5, 0, 1},
        {"sltiu 0xFFFFFFFF < 1", imm(11, 1), 0xFFFFFFFF, 0, 0},
        {"sltiu 0x8000 < 0xFFFF8000", imm(11, 0x8000), 0x8000, 0, 1},
        {"andi zero-extends", imm(12, 0xF0F0), 0xFFFF1234, 0, 0x00001030},
        {"ori zero-extends", imm(13, 0x8001), 0x12340000, 0, 0x12348001},
        {"xori zero-extends", imm(14, 0xFFFF), 0xFFFF00FF, 0, 0xFFFFFF00},
        {"lui", i_type(15, 0, v0, 0x8001), 0, 0, 0x80010000},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx.r[a0] = c.rs;
        ctx.r[a1] = c.rt;
        ctx.r[v0] = 0x5A5A5A5A;  // a row whose result is 0 must still write it
        place(kCode, {c.insn, jr(ra), nop});
        rt.dispatch(ctx, kCode);
        EXPECT_FALSE(ctx.halted) << c.name;
        EXPECT_EQ(ctx.r[v0], c.result) << c.name;
        EXPECT_EQ(ctx.r[a0], c.rs) << c.name;
        EXPECT_EQ(ctx.r[a1], c.rt) << c.name;
    }
}

// The rest of the body calls a function of its own, which returns where ra pointed when the
// body was left: the run goes on to the function's own return, epilogue and all.
// Also when the rest begins in a piece of the function that has a generated function of its
// own, entered with the return point of the function being left.
TEST_F(InterpreterTest, LeavingAGeneratedFunctionRunsUntilItReturns) {
    constexpr u32 kRest = kCode + 0x200;
    constexpr u32 kInner = kCode + 0x300;
    for (const bool through_fragment : {false, true}) {
        SetUp();
        rt.fallback_count = 0;
        rt.register_function(kLeavingFunction, native_leaving_its_body);
        rt.register_function(kFragment, native_fragment);
        g_rest_of_body = through_fragment ? kFragment : kRest;
        g_after_fragment = kRest;
        g_stale_ra = kRest + 8;
        place(kCode, {addu(s0, ra, zero), jal(kLeavingFunction), nop, addiu(v1, zero, 7), jr(s0), nop});
        place(kRest, {jal(kInner), nop, addiu(v0, v0, 1), lw(ra, 20, sp), nop, jr(ra), addiu(sp, sp, 24)});
        place(kInner, {jr(ra), addiu(v0, zero, 41)});
        const u32 initial_sp = ctx.r[sp];
        EXPECT_EQ(run_captured(kCode), "") << through_fragment;
        EXPECT_FALSE(ctx.halted);
        EXPECT_EQ(ctx.r[v0], 42u) << "the rest of the body ran past the inner call's return; " << through_fragment;
        EXPECT_EQ(ctx.r[v1], 7u) << "and the caller went on after the call; " << through_fragment;
        EXPECT_EQ(ctx.r[sp], initial_sp) << through_fragment;
        EXPECT_EQ(ctx.pc, kReturnSentinel) << through_fragment;
        EXPECT_EQ(rt.fallback_count, 2u) << through_fragment;
    }
}

// A deeper frame that comes back to the return address (recursion through the caller's own
// call site, say) does not end the run: only the return with sp back where it was does.
TEST_F(InterpreterTest, AReturnFromADeeperFrameDoesNotEndTheRun) {
    constexpr u32 kReturn = kCode + 0x100;
    const u32 initial_sp = ctx.r[sp];
    place(kCode, {addiu(sp, sp, -8), lui(t0, kReturn >> 16), ori(t0, t0, kReturn & 0xFFFF), jr(t0), nop});
    // Reached first with the deeper sp: counts, pops the frame and comes back.
    place(kReturn, {addiu(v0, v0, 1), addiu(sp, sp, 8), jr(t0), nop});
    ctx.pc = kCode;
    rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturn, initial_sp}, 0, &rt);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(ctx.pc, kReturn);
    EXPECT_EQ(ctx.r[sp], initial_sp);
    EXPECT_EQ(ctx.r[v0], 1u);

    // The runtime's sentinel ends a run whatever sp holds.
    SetUp();
    place(kCode, {addiu(sp, sp, -8), jr(ra), nop});
    ctx.pc = kCode;
    rt.interpreter.run(ctx, rt, rt.bios, ReturnPoint{kReturnSentinel, ctx.r[sp]}, 0, &rt);
    EXPECT_EQ(ctx.pc, kReturnSentinel);
    EXPECT_FALSE(ctx.halted);
}

// Interpreted code is decoded once and kept; code that changes under it, by any path into RAM,
// runs as the new code at its next fetch. The function at kPatched runs once (returning 1), its
// delay slot is overwritten with "v0 = 2", and it runs again.
TEST_F(InterpreterTest, OverwrittenCodeRunsAsTheNewCode) {
    constexpr u32 kPatched = kCode + 0x400;
    constexpr u32 kData = 0x80060000;
    constexpr u32 kNewSlot = addiu(v0, zero, 2);
    constexpr u32 kSpuTransferAddress = 0x1F801DA6;
    constexpr u32 kSpuDma = 0x1F8010C0;  // madr, bcr, chcr
    constexpr u32 kCopier = kCode + 0x800;

    // The guest's own store, in the middle of one interpreted run, moments after the old code ran.
    place(kPatched, {jr(ra), addiu(v0, zero, 1)});
    ctx.r[t0] = kPatched;
    ctx.r[t1] = kNewSlot;
    place(kCode, {addu(s0, ra, zero), jal(kPatched), nop, addu(s1, v0, zero), sw(t1, 4, t0), jal(kPatched), nop,
                  jr(s0), nop});
    rt.dispatch(ctx, kCode);
    EXPECT_EQ(ctx.r[s1], 1u);
    EXPECT_EQ(ctx.r[v0], 2u) << "a store by the running code";

    // Paths that write RAM without a guest store, between two runs.
    struct Case {
        const char* path;
        std::function<void()> overwrite;
    };
    const Case cases[] = {
        {"a BIOS memcpy",
         [&] {
             poke32(rt, kData, kNewSlot);
             ctx.r[a0] = kPatched + 4;
             ctx.r[a1] = kData;
             ctx.r[a2] = 4;
             ctx.r[t1] = 0x2A;
             place(kCopier, {addiu(t0, zero, 0xA0), jr(t0), nop});
             rt.dispatch(ctx, kCopier);
         }},
        {"DMA from the sound RAM",
         [&] {
             poke32(rt, kData, kNewSlot);
             poke16(rt, kSpuTransferAddress, 0x0100);
             poke32(rt, kSpuDma, kData);
             poke32(rt, kSpuDma + 4, 1);
             poke32(rt, kSpuDma + 8, 0x11000001);  // to the device
             poke16(rt, kSpuTransferAddress, 0x0100);
             poke32(rt, kSpuDma, kPatched + 4);
             poke32(rt, kSpuDma + 8, 0x11000000);  // back into RAM
         }},
        {"reloading the executable",
         [&] { rt.load_executable(make_exe({jr(ra), kNewSlot}, kPatched), ctx); }},
    };
    for (const Case& c : cases) {
        SetUp();
        place(kPatched, {jr(ra), addiu(v0, zero, 1)});
        rt.dispatch(ctx, kPatched);
        EXPECT_EQ(ctx.r[v0], 1u) << c.path;
        c.overwrite();
        ASSERT_EQ(peek32(rt, kPatched + 4), kNewSlot) << c.path;
        ctx.r[ra] = kReturnSentinel;
        rt.dispatch(ctx, kPatched);
        EXPECT_FALSE(ctx.halted) << c.path;
        EXPECT_EQ(ctx.r[v0], 2u) << c.path;
    }
}
