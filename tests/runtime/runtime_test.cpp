#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "formats/psx_exe.hpp"
#include "runtime/machine.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3::runtime;
using namespace velko3::test;
namespace mips = velko3::test::mips;

namespace {

// googletest builds a new fixture for each test, so no function table, memory or counter carries
// over. The declaration order matters: rt is bound to *owner, so owner must be initialised first.
class RuntimeTest : public testing::Test {
protected:
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    CpuContext ctx;
    // The reset is needed because a fresh CpuContext starts with a status register of 0, which
    // would block the interrupt delivery tests.
    void SetUp() override { ctx.reset(); }
};

// Shared by the handlers below and not cleared by the fixture, so a test that checks it sets it to
// 0 first. other_call adds 100 where count_call adds 1, so the sum tells which of them ran: 101
// means one call of each.
int g_calls = 0;
void count_call(Runtime&, CpuContext&) { ++g_calls; }
void other_call(Runtime&, CpuContext&) { g_calls += 100; }

// A generated function as the emitter would write it: enters, then returns.
void entering_function(Runtime& rt, CpuContext& ctx) {
    // A false return means the run has halted, or the call was answered by the runtime, and the
    // body must return at once. g_calls therefore counts only the entries that were let through.
    if (!rt.enter_function(ctx, 0x80020000)) return;
    ++g_calls;
}

// Dispatches to itself until the runtime stops it.
void recurse_by_dispatch(Runtime& rt, CpuContext& ctx) {
    // Counted before the nested dispatch, so the total is the number of dispatches that really
    // reached a function, without the one that was refused.
    ++g_calls;
    rt.dispatch(ctx, 0x80030000);
}

// Calls itself natively, as the generated code of a function whose `jal` names itself does.
void recurse_natively(Runtime& rt, CpuContext& ctx) {
    // Native recursion never raises dispatch_depth, so this check at entry is the only thing that
    // can end it.
    if (!rt.enter_function(ctx, 0x80040000)) return;
    ++g_calls;
    recurse_natively(rt, ctx);
    ++ctx.r[2];  // work after the call: not a tail call the compiler could make a loop of
}

}  // namespace

TEST_F(RuntimeTest, LoadExecutableSetsTheStartState) {
    // Registers, stop state, loop count and status register are all dirtied first, so that the
    // expectations below can only hold if load_executable writes them.
    ctx.r.fill(7);
    ctx.stop(StopReason::call_limit);
    ctx.set_loop_ticks(99);
    ctx.cop0[12] = 0;
    auto exe = mips::make_exe({mips::nop, mips::jr(mips::ra)});
    exe.gp0 = 0x8001F000;
    // With a stack address of 0 the size is ignored and the default stack top 0x801FFFF0 is used
    // for both sp and fp.
    exe.s_addr = 0;
    exe.s_size = 0x1000;
    rt.load_executable(exe, ctx);
    EXPECT_EQ(ctx.pc, mips::kBase);
    EXPECT_EQ(ctx.r[28], 0x8001F000u);
    EXPECT_EQ(ctx.r[29], 0x801FFFF0u);
    EXPECT_EQ(ctx.r[30], 0x801FFFF0u);
    EXPECT_EQ(ctx.r[31], kReturnSentinel);
    EXPECT_EQ(ctx.r[4], 0u);
    // Bits 0 and 10 are set in this value; interrupt delivery needs both.
    EXPECT_EQ(ctx.cop0[12], 0x10900401u);
    EXPECT_EQ(ctx.cop0[15], 2u);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::none);
    EXPECT_EQ(ctx.loop_ticks(), 0u);
    EXPECT_EQ(peek32(rt, mips::kBase + 4), mips::jr(mips::ra));

    // A non-zero stack address is added to the size: 0x801FFF00 + 0x80 = 0x801FFF80.
    exe.s_addr = 0x801FFF00;
    exe.s_size = 0x80;
    rt.load_executable(exe, ctx);
    EXPECT_EQ(ctx.r[29], 0x801FFF80u);
    EXPECT_EQ(ctx.r[30], 0x801FFF80u);

    CpuContext fresh;
    EXPECT_EQ(fresh.cop0[12], 0u) << "no interrupts before reset";
}

// Registration keeps the key exactly as given, while a lookup first turns a RAM address of any
// segment into its 0x80000000 form. So 0x00040000 and 0xA0040000 both find the entry at
// 0x80040000, but an entry stored under 0xA0050000 is missed even when asked for by that same
// address, since the lookup searches for 0x80050000.
TEST_F(RuntimeTest, FunctionTableKeys) {
    rt.register_function(0x80040000, count_call);
    rt.register_function(0xA0050000, count_call);  // KSEG1 form: never found
    rt.register_function(0x80200010, count_call);  // a mirror is looked up unchanged
    rt.register_function(0x80040002, other_call);  // unaligned keys still work
    struct Case {
        u32 address;
        bool found;
    };
    const Case cases[] = {{0x80040000, true},  {0x00040000, true},  {0xA0040000, true},  {0xA0050000, false},
                          {0x80050000, false}, {0x00050000, false}, {0x80200010, false}, {0x80040002, true},
                          {0x00040002, true}};
    for (const Case& c : cases) EXPECT_EQ(rt.has_function(c.address), c.found) << std::hex << c.address;

    g_calls = 0;
    // has_function reported false for this address above, yet dispatch reaches the function
    // registered under it.
    rt.dispatch(ctx, 0x80200010);
    EXPECT_EQ(g_calls, 1) << "dispatch looks a non-RAM address up as it is";
    rt.dispatch(ctx, 0x00040002);
    // The 1 from the previous dispatch plus 100 from other_call, so the unaligned key did not fall
    // back to the entry at 0x80040000.
    EXPECT_EQ(g_calls, 101);

    rt.register_function(0x80040000, other_call);
    g_calls = 0;
    rt.dispatch(ctx, 0xA0040000);
    EXPECT_EQ(g_calls, 100) << "the second registration wins";
    // Five registrations but four distinct keys: the repeated one replaced its entry.
    EXPECT_EQ(rt.function_count(), 4u);
}

TEST_F(RuntimeTest, ResetKeepsFunctionsAndLimit) {
    rt.register_function(0x80040000, count_call);
    rt.set_max_calls(77);
    // Makes the call count non-zero, so the 0 expected after the reset is a real change.
    rt.dispatch(ctx, 0x80040000);
    rt.pad_state.buttons = 0x1234;
    rt.reset();
    EXPECT_EQ(rt.call_count, 0u);
    EXPECT_EQ(rt.pad_state, PadState{});
    EXPECT_EQ(rt.max_calls, 77u);
    EXPECT_TRUE(rt.has_function(0x80040000));
}

TEST_F(RuntimeTest, TheFirstStopReasonIsKeptUntilReset) {
    EXPECT_EQ(ctx.stop_reason, StopReason::none);
    // Two different reasons in a row: the second must not overwrite the first, otherwise a
    // follow-up halt during unwinding would hide the real cause.
    ctx.stop(StopReason::recursion_guard);
    ctx.stop(StopReason::call_limit);
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::recursion_guard);
    EXPECT_STREQ(stop_reason_name(ctx.stop_reason), "recursion guard");
    ctx.reset();
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::none);
}

TEST_F(RuntimeTest, DispatchToZeroDoesNothing) {
    rt.dispatch(ctx, 0x12345678);
    ASSERT_TRUE(ctx.halted);
    // Cleared so that a halt seen at the end can only come from the dispatch to 0. The counts are
    // taken after the failed dispatch for the same reason: the comparison is with a machine
    // already in use.
    ctx.halted = false;
    const u64 calls = rt.call_count;
    const u32 cycles = vblank_cycles(rt);
    rt.dispatch(ctx, 0);
    EXPECT_EQ(rt.last_dispatch, 0u);
    EXPECT_EQ(rt.call_count, calls);
    EXPECT_EQ(vblank_cycles(rt), cycles);
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(rt.dispatch_depth, 0u);
}

TEST_F(RuntimeTest, CallLimitCountsEntriesAndDispatches) {
    rt.register_function(0x80020000, entering_function);
    // Exactly 3 counted calls are allowed and the fourth halts. The second dispatch still passes
    // as number 3, but the entry inside it is number 4, so the body ran only once.
    rt.set_max_calls(3);
    g_calls = 0;
    // dispatch (1) -> entry (2); dispatch (3) -> entry (4) halts
    std::string out = stdout_of([&] {
        rt.dispatch(ctx, 0x80020000);
        rt.dispatch(ctx, 0x80020000);
    });
    EXPECT_EQ(out, "[RUNTIME] Reached max calls (3) at 0x80020000, halting cleanly.\n");
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::call_limit);
    EXPECT_EQ(g_calls, 1);
    // Once halted, both checks keep answering false, which is how generated code finds its way out
    // of nested calls and loops.
    EXPECT_FALSE(rt.enter_function(ctx, 0x80020000));
    EXPECT_FALSE(rt.check_loop_tick(ctx, 0x80020000));

    ctx.halted = false;
    // Presetting the count to the limit makes the dispatch itself the call that goes over. That
    // path prints a different message, without an address, and must still leave the depth at 0.
    rt.call_count = 3;
    out = stdout_of([&] { rt.dispatch(ctx, 0x80020000); });
    EXPECT_EQ(out, "[RUNTIME] Reached max dispatch calls (3), halting cleanly.\n");
    EXPECT_EQ(ctx.stop_reason, StopReason::call_limit);
    EXPECT_EQ(rt.dispatch_depth, 0u);
}

TEST_F(RuntimeTest, LoopWatchdog) {
    rt.set_max_calls(1);
    // One allowed call is worth 1000 loop ticks. Tick 1000 still passes and tick 1001 halts, so
    // the comparison is strictly greater.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rt.check_loop_tick(ctx, 0x80010010));
    const std::string out = stdout_of([&] { EXPECT_FALSE(rt.check_loop_tick(ctx, 0x80010010)); });
    EXPECT_EQ(out, "[RUNTIME] Loop watchdog reached at 0x80010010 (ticks=1001), halting cleanly.\n");
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::loop_watchdog);

    // A huge limit must not overflow into a small one.
    ctx.halted = false;
    ctx.set_loop_ticks(5'000'000);
    rt.set_max_calls(std::numeric_limits<u64>::max() / 10);
    EXPECT_TRUE(rt.check_loop_tick(ctx, 0x80010010));
    // A limit of 0 turns the watchdog off, even with the tick count close to the top of its 64-bit
    // range.
    rt.set_max_calls(0);
    ctx.set_loop_ticks(std::numeric_limits<u64>::max() - 10);
    EXPECT_TRUE(rt.check_loop_tick(ctx, 0x80010010));
}

// check_loop_tick against the rule written out plainly: on random sequences of branches (the
// slow loop's among them), interrupt states, interpreter-style jumps of the count and contexts
// swapped mid-run, every tick advances the same time and the watchdog fires at the same tick.
TEST_F(RuntimeTest, LoopTicksFollowTheRuleAtEveryTick) {
    // The expected machine time. timer2 follows root counter 2 and wraps at 16 bits, while cycles
    // does not wrap.
    struct Model {
        u64 cycles = 0;
        u32 timer2 = 0;
    };
    // 0 must never fire; the others fire after 1000, 3000 and 40000 ticks of one context. Even
    // with ticks split between two contexts, 80001 are enough for the largest limit, well inside
    // the 200,000 steps.
    for (const u64 limit : {u64{0}, u64{1}, u64{3}, u64{40}}) {
        SCOPED_TRACE(limit);
        auto machine = std::make_unique<Runtime>();
        Runtime& r = *machine;
        r.set_max_calls(limit);
        CpuContext contexts[2];
        for (CpuContext& c : contexts) c.reset();
        Model model;
        // A fixed seed for each limit makes a failing sequence repeat exactly.
        u32 seed = 12345 + static_cast<u32>(limit);
        // A linear congruential generator. The low 8 bits are dropped because with a power-of-two
        // modulus they repeat after short periods, which would show up in the modulo below.
        auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        CpuContext* c = &contexts[0];
        u64 fired_at = 0;
        for (int step = 0; step < 200'000 && fired_at == 0; ++step) {
            const u32 pick = next() % 1000;
            if (pick == 0) {
                r.in_irq = !r.in_irq;
                continue;
            }
            if (pick == 1) {
                // Lowering the budget raises loop_ticks() without any time passing, so a boundary
                // can be jumped over. From 250, a jump of 10 lands on 260 and the advance due at
                // 256 never happens; the model agrees because it only looks at the counts of real
                // ticks.
                c->loop_budget -= next() % 40;  // the interpreter counts down the same budget
                continue;
            }
            if (pick == 2) {
                // Each context keeps its own tick count, but both advance the same machine, so the
                // model has one clock and reads the count from the current context.
                c = c == &contexts[0] ? &contexts[1] : &contexts[0];
                continue;
            }
            const u32 branch = pick < 300 ? velko3::game::kSlowLoopBranch : 0x80010010;
            // The rule applies to the count after this tick, hence the + 1.
            const u64 t = c->loop_ticks() + 1;
            if (!r.in_irq) {
                // The branch decides which boundary counts. At t = 320 the slow loop adds 8192,
                // since 320 is a multiple of 64, while another branch adds nothing, since 320 is
                // not a multiple of 256.
                const u32 advance = branch == velko3::game::kSlowLoopBranch ? ((t & 63) == 0 ? 8192 : 0)
                                                                            : ((t & 255) == 0 ? 1024 : 0);
                model.cycles += advance;
                model.timer2 = (model.timer2 + advance) & 0xFFFF;
            } else if ((t & 15) == 0) {
                model.timer2 = (model.timer2 + 32) & 0xFFFF;
            }
            const bool over = limit != 0 && t > limit * kLoopTicksPerCall;
            bool result = true;
            if (over) {
                // The firing tick prints the watchdog message; capturing it keeps the test output
                // readable.
                stdout_of([&] { result = r.check_loop_tick(*c, branch); });
            } else {
                result = r.check_loop_tick(*c, branch);
            }
            ASSERT_EQ(result, !over) << "tick " << t;
            ASSERT_EQ(c->loop_ticks(), t);
            ASSERT_EQ(r.bus.total_cycles, model.cycles) << "tick " << t;
            ASSERT_EQ(r.bus.counter_value[2], model.timer2) << "tick " << t;
            if (over) fired_at = t;
        }
        if (limit == 0) EXPECT_EQ(fired_at, 0u);
        else EXPECT_GT(fired_at, limit * kLoopTicksPerCall);
    }
}

TEST_F(RuntimeTest, RecursionGuardAndDepthLines) {
    rt.register_function(0x80030000, recurse_by_dispatch);
    g_calls = 0;
    const std::string out = stdout_of([&] { rt.dispatch(ctx, 0x80030000); });
    EXPECT_TRUE(ctx.halted);
    // 200 nested dispatches run. Number 201 prints its depth line and is then refused, which is
    // why the output has a line for 201 but none for 202. Lines start at depth 181.
    EXPECT_EQ(g_calls, 200);
    EXPECT_EQ(rt.dispatch_depth, 0u);
    // last_fn stays 0 because recurse_by_dispatch never calls enter_function; the registers are 0
    // from the reset.
    EXPECT_NE(out.find("[DEPTH=181] dispatch -> 0x80030000 (last_fn=0x00000000, pc=0x00000000, sp=0x00000000, "
                       "ra=0x00000000)\n"),
              std::string::npos);
    EXPECT_NE(out.find("[DEPTH=201] dispatch"), std::string::npos);
    EXPECT_EQ(out.find("[DEPTH=180]"), std::string::npos);
    EXPECT_EQ(out.find("[DEPTH=202]"), std::string::npos);
    const std::string tail = "[RUNTIME] Recursion guard triggered, halting cleanly.\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(ctx.stop_reason, StopReason::recursion_guard);
    // The entry can still be read after unwinding, although the depth is back at 0.
    EXPECT_EQ(rt.dispatch_stack[0], 0x80030000u);
}

TEST_F(RuntimeTest, HostStackGuardStopsANativeRecursion) {
    // A stack far smaller than any thread's, so the guard, not the host, ends the recursion.
    constexpr std::size_t kStack = 512 << 10;
    rt.register_function(0x80040000, recurse_natively);
    rt.set_host_stack_size(kStack);
    g_calls = 0;
    const std::string out = stdout_of([&] { rt.dispatch(ctx, 0x80040000); });
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::recursion_guard);
    // A loose bound, since the number of frames that fit in 512 KB depends on the compiler and
    // build settings.
    EXPECT_GT(g_calls, 100);
    EXPECT_EQ(rt.dispatch_depth, 0u);
    EXPECT_TRUE(out.starts_with("[DEPTH=")) << out;
    EXPECT_NE(out.find(" KB] call -> 0x80040000: host stack of 512 KB nearly used up (last_fn=0x80040000, "),
              std::string::npos)
        << out;
    const std::string tail = "[RUNTIME] Recursion guard triggered, halting cleanly.\n";
    EXPECT_TRUE(out.ends_with(tail)) << out;

    // The guard holds only while the outermost dispatch runs; without a size there is none.
    ctx.reset();
    // The stack size is still 512 KB here, but no dispatch is running, so there is no stack base
    // to measure from and the entry passes.
    EXPECT_TRUE(rt.enter_function(ctx, 0x80050000));
    rt.set_host_stack_size(0);
    rt.register_function(0x80020000, entering_function);
    rt.dispatch(ctx, 0x80020000);
    EXPECT_FALSE(ctx.halted);
}

TEST_F(RuntimeTest, UnmappedTargetsHalt) {
    struct Case {
        u32 target;
        bool fallback;
    };
    // The first two targets lie outside RAM and halt even with the interpreter enabled. The third
    // is in RAM, so it halts only because the fallback is off.
    const Case cases[] = {{0xBFC00100, true}, {0x1F000000, true}, {0x80040000, false}};
    for (const Case& c : cases) {
        // The context is reused, so the halt of the previous case has to be lifted or the next
        // dispatch would not run.
        ctx.halted = false;
        ctx.r[31] = 0x80011234;
        rt.interpreter_fallback = c.fallback;
        const std::string out = stdout_of([&] { rt.dispatch(ctx, c.target); });
        char expected[96];
        std::snprintf(expected, sizeof expected, "[RUNTIME] Unmapped dispatch target 0x%08X (ra=0x80011234)\n", c.target);
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(ctx.halted);
        EXPECT_EQ(ctx.stop_reason, StopReason::unmapped_target);
    }
}

TEST_F(RuntimeTest, TimeAdvance) {
    rt.enter_function(ctx, 0x80020000);
    // A function entry costs 64 cycles and a dispatch 256. count_call does not enter, so the
    // dispatch below adds only its own 256.
    EXPECT_EQ(vblank_cycles(rt), 64u);
    rt.dispatch(ctx, 0);  // no time for target 0
    rt.register_function(0x80040000, count_call);
    rt.dispatch(ctx, 0x80040000);
    EXPECT_EQ(vblank_cycles(rt), 64u + 256u);

    // 255 ticks add nothing; the 256th brings the whole 1024 at once.
    for (int i = 0; i < 255; ++i) rt.check_loop_tick(ctx, 0x80010000);
    EXPECT_EQ(vblank_cycles(rt), 320u);
    rt.check_loop_tick(ctx, 0x80010000);
    EXPECT_EQ(vblank_cycles(rt), 320u + 1024u);
    // The slow loop advances at multiples of 64 of the shared count.
    for (int i = 0; i < 64; ++i) rt.check_loop_tick(ctx, velko3::game::kSlowLoopBranch);
    EXPECT_EQ(vblank_cycles(rt), 320u + 1024u + 8192u);

    // Inside an interrupt only root counter 2 moves.
    rt.in_irq = true;
    const u32 before = vblank_cycles(rt);
    rt.enter_function(ctx, 0x80020000);
    // The entry inside the interrupt adds 32 to the counter instead of 64 cycles to the total.
    EXPECT_EQ(counter_value(rt, 2), (64u + 256u + 1024u + 8192u + 32u) & 0xFFFF);
    // The shared count goes from 320 to 336, crossing one multiple of 16 at its end, so exactly
    // one step of 32 is added.
    for (int i = 0; i < 16; ++i) rt.check_loop_tick(ctx, 0x80010000);
    EXPECT_EQ(counter_value(rt, 2), (64u + 256u + 1024u + 8192u + 64u) & 0xFFFF);
    EXPECT_EQ(vblank_cycles(rt), before);
    rt.dispatch(ctx, 0x80040000);
    EXPECT_EQ(vblank_cycles(rt), before + 256u) << "a dispatch advances in any case";
}

// Quotients are cut towards zero and the remainder takes the sign of the dividend: -7 / 2 gives -3
// and -1. Dividing by 0 leaves the dividend in hi and puts -1 in lo, or 1 if the dividend is
// negative. INT32_MIN / -1 does not fit in 32 bits and would be undefined in C++, so it needs its
// own result, 0x80000000 with remainder 0.
TEST_F(RuntimeTest, Division) {
    struct Case {
        s32 a, b;
        u32 lo, hi;
    };
    const Case cases[] = {
        {7, -2, static_cast<u32>(-3), 1},  {-7, 2, static_cast<u32>(-3), static_cast<u32>(-1)},
        {5, 0, 0xFFFFFFFF, 5},             {-5, 0, 1, static_cast<u32>(-5)},
        {INT32_MIN, -1, 0x80000000, 0},    {INT32_MIN, 1, 0x80000000, 0},
        {0, 0, 0xFFFFFFFF, 0},             {100, 7, 14, 2},
    };
    for (const Case& c : cases) {
        Runtime::mips_div(ctx, c.a, c.b);
        EXPECT_EQ(ctx.lo, c.lo) << c.a << "/" << c.b;
        EXPECT_EQ(ctx.hi, c.hi) << c.a << "/" << c.b;
    }
    Runtime::mips_divu(ctx, 5, 0);
    EXPECT_EQ(ctx.lo, 0xFFFFFFFFu);
    EXPECT_EQ(ctx.hi, 5u);
    // These operands read as signed would be INT32_MIN / -1 and give 0x80000000 in lo. Unsigned,
    // the divisor is larger, so the quotient is 0 and everything remains.
    Runtime::mips_divu(ctx, 0x80000000, 0xFFFFFFFF);
    EXPECT_EQ(ctx.lo, 0u);
    EXPECT_EQ(ctx.hi, 0x80000000u);
}

TEST_F(RuntimeTest, UnalignedLoadsAndStores) {
    const u32 word = 0x44332211;  // bytes 11 22 33 44 at 0x1000..0x1003
    const u32 old = 0xAABBCCDD;
    struct Case {
        u32 offset, lwl, lwr;
    };
    // lwl puts the bytes from the word's start up to the address into the top of the register, lwr
    // those from the address to the word's end into the bottom; the rest of the old value stays.
    // At offset 1, lwl takes 11 22 and gives 0x2211CCDD, while lwr takes 22 33 44 and gives
    // 0xAA443322.
    const Case cases[] = {
        {0, 0x11BBCCDD, 0x44332211},
        {1, 0x2211CCDD, 0xAA443322},
        {2, 0x332211DD, 0xAABB4433},
        {3, 0x44332211, 0xAABBCC44},
    };
    for (const Case& c : cases) {
        poke32(rt, 0x1000, word);
        EXPECT_EQ(rt.mips_lwl(ctx, 0x1000 + c.offset, old), c.lwl) << c.offset;
        EXPECT_EQ(rt.mips_lwr(ctx, 0x1000 + c.offset, old), c.lwr) << c.offset;
    }
    // swl is the reverse of lwl: at offset 1 the upper half AABB of the register replaces the two
    // lowest bytes in memory, giving 0x4433AABB.
    const std::pair<u32, u32> swl[] = {{0, 0x443322AA}, {1, 0x4433AABB}, {2, 0x44AABBCC}, {3, 0xAABBCCDD}};
    for (auto [offset, expected] : swl) {
        // Each store changes the word, so it is written afresh before every case.
        poke32(rt, 0x1000, word);
        rt.mips_swl(ctx, 0x1000 + offset, old);
        EXPECT_EQ(peek32(rt, 0x1000), expected) << offset;
    }
    // swr stores the low end of the register from the address upwards: at offset 1, BBCCDD fills
    // bytes 1 to 3 and byte 0 keeps 11.
    const std::pair<u32, u32> swr[] = {{0, 0xAABBCCDD}, {1, 0xBBCCDD11}, {2, 0xCCDD2211}, {3, 0xDD332211}};
    for (auto [offset, expected] : swr) {
        poke32(rt, 0x1000, word);
        rt.mips_swr(ctx, 0x1000 + offset, old);
        EXPECT_EQ(peek32(rt, 0x1000), expected) << offset;
    }
}

TEST_F(RuntimeTest, RfeBreakAndDump) {
    // rfe moves bits 2 to 5 down by two and leaves bits 4 and 5 where they are: binary 111100
    // becomes 111111, which is 0x3F.
    ctx.cop0[12] = 0x3C;
    rt.cop0_rfe(ctx);
    EXPECT_EQ(ctx.cop0[12], 0x3Fu);
    const std::string out = stdout_of([&] { rt.handle_break(ctx, 0x80012344); });
    EXPECT_EQ(out, "[RUNTIME] BREAK at 0x80012344\n");
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::break_instruction);
    EXPECT_EQ(rt.read32(ctx, 0x80000060), 0x00200000u) << "memory keeps working while halted";

    // A separate context, because ctx has been halted by the break and its entries would be
    // refused.
    CpuContext fresh;
    fresh.reset();
    for (u32 i = 0; i < 20; ++i) rt.enter_function(fresh, 0x80010000 + 4 * i);
    testing::internal::CaptureStderr();
    rt.dump_dispatch_stack();
    const std::string dump = testing::internal::GetCapturedStderr();
    std::string expected = "  call_depth=0  dispatch_stack:\n  recent_calls:";
    // Only the last 16 entries are remembered. Of the 20 made, numbers 0 to 3 have been pushed
    // out, and the rest print oldest first.
    for (u32 i = 4; i < 20; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, " 0x%08X", 0x80010000 + 4 * i);
        expected += entry;
    }
    EXPECT_EQ(dump, expected + "\n");
}

TEST_F(RuntimeTest, TracesAndTheirCaps) {
    rt.set_trace(true);
    ctx.r[4] = 1;
    ctx.r[5] = 2;
    ctx.r[29] = 3;
    ctx.r[31] = 4;
    std::string out = stdout_of([&] { rt.enter_function(ctx, 0x80020000); });
    EXPECT_EQ(out, "[FN #1] 0x80020000 (a0=0x00000001, a1=0x00000002, sp=0x00000003, ra=0x00000004)\n");
    rt.register_function(0x80040000, count_call);
    // The target is given in its low form but traced as 0x80040000, the key it was looked up by.
    // Entries and dispatches share one numbering, so this is call 2.
    out = stdout_of([&] { rt.dispatch(ctx, 0x00040000); });
    EXPECT_EQ(out, "[CALL #2] -> 0x80040000 (a0=0x00000001, a1=0x00000002, sp=0x00000003)\n");
    // Dispatches and entries have different caps. Dispatch lines end after call 200, while an
    // entry is still traced as call 202 and no longer as call 251.
    rt.call_count = 199;
    out = stdout_of([&] {
        rt.dispatch(ctx, 0x80040000);   // 200: traced
        rt.dispatch(ctx, 0x80040000);   // 201: not
        rt.enter_function(ctx, 0x1);    // 202: traced
    });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    rt.call_count = 250;
    out = stdout_of([&] { rt.enter_function(ctx, 0x1); });
    EXPECT_EQ(out, "");
}

// ---- interrupt delivery ----

namespace {

// Guest addresses for the interrupt setup. kHook is a saved register block, kHookReturn the code
// it returns to, and kChainRecord a handler record holding two function addresses.
constexpr u32 kHook = 0x80001000;
constexpr u32 kHookReturn = 0x80002000;
constexpr u32 kGameHandler = 0x80050000;
constexpr u32 kChainRecord = 0x80003000;
constexpr u32 kChainFirst = 0x80051000;
constexpr u32 kChainSecond = 0x80052000;
constexpr u32 kCallback = 0x80053000;

std::vector<std::string> g_log;
// What the first chain function returns in v0. A non-zero value lets the second one run, 0 skips
// it.
u32 g_chain_v0 = 1;
bool g_ack_in_chain = false;

void game_handler(Runtime& rt, CpuContext& ctx) {
    g_log.push_back("game");
    interrupt_status(rt) = 0;  // acknowledge everything
    // Overwrites every register, so the tests can see whether the interrupted state is really put
    // back.
    ctx.r.fill(0x5555);
}
void chain_first(Runtime& rt, CpuContext& ctx) {
    // Logs the stack and global pointers the chain runs with, in decimal, to show that they came
    // from the hook block.
    g_log.push_back("first sp=" + std::to_string(ctx.r[29]) + " gp=" + std::to_string(ctx.r[28]));
    ctx.r[2] = g_chain_v0;
    if (g_ack_in_chain) interrupt_status(rt) = 0;
}
void chain_second(Runtime&, CpuContext&) { g_log.push_back("second"); }
void callback(Runtime&, CpuContext& ctx) {
    g_log.push_back("callback");
    ctx.r.fill(0xAAAA);
}

class DeliveryTest : public RuntimeTest {
protected:
    void SetUp() override {
        // Must run first: it resets the context and would wipe the register values set at the end
        // of this method.
        RuntimeTest::SetUp();
        g_log.clear();
        g_chain_v0 = 1;
        g_ack_in_chain = false;
        Bus& b = rt.bus;
        // Word 0 of the block is the return address, word 1 the stack pointer and word 11, at
        // offset 44, the global pointer.
        b.write32(kHook, kHookReturn);
        b.write32(kHook + 4, 0x801F0000);
        b.write32(kHook + 8, 0x801F0010);
        b.write32(kHook + 44, 0x8006F000);
        // The game's handler is not registered anywhere by name: the runtime finds its address by
        // decoding the jal two words after the hook's return address.
        b.write32(kHookReturn + 8, mips::jal(kGameHandler));
        // The function run first is at offset 8 of the record and the second at offset 4.
        b.write32(kChainRecord + 8, kChainFirst);
        b.write32(kChainRecord + 4, kChainSecond);
        rt.register_function(kGameHandler, game_handler);
        rt.register_function(kChainFirst, chain_first);
        rt.register_function(kChainSecond, chain_second);
        rt.register_function(kCallback, callback);
        rt.bios.custom_exit = kHook;
        rt.bios.interrupt_handlers.push_back({0, kChainRecord});
        rt.set_vblank_callback([](Runtime&, CpuContext& c) {
            // The logged sp shows which registers the hook sees: 1029 is the interrupted program's
            // own value, so the context was restored before the hook ran.
            g_log.push_back("hook sp=" + std::to_string(c.r[29]));
        });
        // A distinct value in each register, so a swapped or lost one shows up.
        for (u32 i = 0; i < 32; ++i) ctx.r[i] = 1000 + i;
        ctx.hi = 7;
        ctx.lo = 8;
    }
    void raise(u32 line, bool enabled) {
        raise_irq(rt, line);
        // With enabled false the mask is left as it is, so the line is pending but cannot cause a
        // delivery by itself.
        if (enabled) interrupt_mask(rt) |= 1u << line;
    }
};

}  // namespace

TEST_F(DeliveryTest, NothingWithoutEnableBitsHookOrJal) {
    raise(0, true);
    // Each entry removes one condition for delivery and leaves the others in place. The nested
    // case must stay last, because SetUp does not clear in_irq and it would block any case after
    // it.
    const std::pair<const char*, std::function<void()>> blockers[] = {
        {"SR bit 0", [&] { ctx.cop0[12] &= ~1u; }},
        {"SR bit 10", [&] { ctx.cop0[12] &= ~(1u << 10); }},
        {"no hook", [&] { rt.bios.custom_exit = 0; }},
        {"no jal", [&] { poke32(rt, kHookReturn + 8, mips::j(kGameHandler)); }},
        {"masked", [&] { interrupt_mask(rt) = 0; }},
        {"nested", [&] { rt.in_irq = true; }},
    };
    for (const auto& [name, block] : blockers) {
        SetUp();
        raise(0, true);
        block();
        rt.deliver_irq(ctx);
        EXPECT_TRUE(g_log.empty()) << name;
        EXPECT_EQ(rt.irq_count, 0u) << name;
        // A blocked interrupt stays pending, so it can still be delivered once the block is gone.
        EXPECT_EQ(interrupt_status(rt) & 1, 1u) << name;
    }
}

TEST_F(DeliveryTest, VblankRunsChainCallbacksHandlerThenPadAndHook) {
    rt.bios.pending_callbacks = {kCallback};
    rt.pad_polling = true;
    rt.pad_buffer1 = 0x80060000;
    raise(0, true);
    const CpuContext before = ctx;
    rt.deliver_irq(ctx);
    // The order is part of the contract: both chain functions, queued callbacks, game handler,
    // then the hook. The callback and the game handler fill all registers with junk, yet the hook
    // already sees the old sp.
    const std::vector<std::string> expected = {"first sp=" + std::to_string(0x801F0000) + " gp=" + std::to_string(0x8006F000),
                                               "second", "callback", "game", "hook sp=1029"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(rt.irq_count, 1u);
    EXPECT_FALSE(rt.in_irq);
    EXPECT_TRUE(rt.bios.pending_callbacks.empty());
    EXPECT_EQ(rt.pad_update_count, 1u);
    EXPECT_EQ(peek8(rt, 0x80060001), 0x73);
    EXPECT_EQ(ctx.r, before.r);
    EXPECT_EQ(ctx.hi, 7u);
    EXPECT_EQ(ctx.lo, 8u);
}

TEST_F(DeliveryTest, MaskedVblankWithAnotherLineStillRunsTheHook) {
    rt.bios.pending_callbacks = {kCallback};
    raise(0, false);
    raise(2, true);
    g_chain_v0 = 0;  // the chain's first function declines: no second
    rt.deliver_irq(ctx);
    const std::vector<std::string> expected = {"first sp=" + std::to_string(0x801F0000) + " gp=" + std::to_string(0x8006F000),
                                               "callback", "game", "hook sp=1029"};
    EXPECT_EQ(g_log, expected);
}

TEST_F(DeliveryTest, AcknowledgedInTheChainSkipsTheGameHandler) {
    raise(2, true);
    g_ack_in_chain = true;
    poke32(rt, kChainRecord + 8, 0);  // a record whose first function is 0 is skipped whole
    rt.bios.interrupt_handlers.push_back({1, kChainRecord + 0x100});
    poke32(rt, kChainRecord + 0x108, kChainFirst);
    poke32(rt, kChainRecord + 0x104, kChainSecond);
    rt.deliver_irq(ctx);
    // Only the second record's two functions ran. The first one cleared the status register, so
    // the game handler had nothing to serve, but the chain itself was finished. No hook either, as
    // vblank was not raised.
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[1], "second");
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "game"), 0) << "nothing left pending";
}

TEST_F(DeliveryTest, HandlerSpOutsideRamKeepsTheStack) {
    // An address in the scratchpad instead of RAM. The chain then runs on the interrupted stack,
    // sp 1029, but still takes its global pointer from the block.
    poke32(rt, kHook + 4, 0x1F800100);
    raise(2, true);
    rt.deliver_irq(ctx);
    EXPECT_EQ(g_log[0], "first sp=1029 gp=" + std::to_string(0x8006F000));
}

TEST_F(DeliveryTest, HaltInsideAHandlerSkipsTheRest) {
    // Replaces the first chain function. The halt, its reason and the tick count are changed
    // inside the handler and must outlive the restore, while the ordinary registers go back to
    // their old values, r4 to 1004.
    rt.register_function(kChainFirst, [](Runtime&, CpuContext& c) {
        g_log.push_back("halting");
        c.stop(StopReason::window_closed);
        c.set_loop_ticks(1234);
    });
    raise(0, true);
    rt.deliver_irq(ctx);
    EXPECT_EQ(g_log, std::vector<std::string>{"halting"});
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, StopReason::window_closed) << "the reason survives the restored context";
    EXPECT_EQ(ctx.loop_ticks(), 1234u);
    EXPECT_EQ(ctx.r[4], 1004u);
}

TEST_F(DeliveryTest, ClobberingHandlersLeaveRegistersIntactOver1000Deliveries) {
    const CpuContext before = ctx;
    for (int i = 0; i < 1000; ++i) {
        // Raised again each round because game_handler clears the status register.
        raise(0, true);
        rt.deliver_irq(ctx);
    }
    EXPECT_EQ(rt.irq_count, 1000u);
    EXPECT_EQ(ctx.r, before.r);
    EXPECT_EQ(ctx.cop0, before.cop0);
    EXPECT_EQ(ctx.hi, before.hi);
}

// The vblank itself writes the pad buffers once. set_pad_state called from the hook writes them
// again, so new input reaches the game in the same frame.
TEST_F(DeliveryTest, PadStateFromTheHookWritesTwice) {
    rt.pad_polling = true;
    rt.pad_buffer1 = 0x80060000;
    rt.pad_buffer2 = 0x80060100;
    rt.set_vblank_callback([](Runtime& r, CpuContext&) {
        PadState pad;
        pad.buttons = 0xBFFF;  // Cross held
        pad.left_x = 0x10;
        r.set_pad_state(pad);
    });
    raise(0, true);
    rt.deliver_irq(ctx);
    EXPECT_EQ(rt.pad_update_count, 2u);
    // Buttons are stored low byte first and a held button is a 0 bit, so 0xBFFF becomes FF BF. The
    // sticks follow, right before left, which puts left_x at byte 6; 0x80 is the centre.
    const u8 expected[8] = {0x00, 0x73, 0xFF, 0xBF, 0x80, 0x80, 0x10, 0x80};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(peek8(rt, 0x80060000 + i), expected[i]) << i;
    // The second buffer's first byte is 0xFF: no pad is reported on that port.
    EXPECT_EQ(peek8(rt, 0x80060100), 0xFF);
    EXPECT_EQ(rt.bus.sio0.pad.left_x, 0x10);
}

TEST_F(DeliveryTest, DeliveredAtFunctionEntryAfterVblank) {
    // Only the mask is set here. The vblank line has to be raised by the time that the entries
    // themselves advance.
    interrupt_mask(rt) = 1;
    int entries = 0;
    // The cap of 20000 ends the loop if no interrupt is ever delivered.
    while (rt.irq_count == 0 && entries < 20000) {
        rt.enter_function(ctx, 0x80020000);
        ++entries;
    }
    // At 64 cycles an entry, the entry that completes the vblank period must also deliver the
    // interrupt, not the one after it.
    EXPECT_EQ(entries, static_cast<int>(kCyclesPerVblank / 64));
}

// ---- the game's pad library ----

TEST_F(RuntimeTest, PadLibraryEntryPoints) {
    struct Case {
        u32 address, a0, a1, a2, v0;
    };
    // These addresses are answered by the runtime: the result goes into v0 and enter_function
    // returns false, so the game's own body is skipped.
    const Case cases[] = {
        {0x8005DD44, 0, 0, 0, 6},  {0x8005DD44, 1, 0, 0, 0},  {0x8005DE10, 0, 3, 0, 1},  {0x8005DE10, 0, 2, 0, 7},
        {0x8005DE10, 5, 2, 0, 0},  {0x8005DF08, 0, 0, 2, 1},  {0x8005DF08, 0, 1, 2, 2},  {0x8005DF08, 0, 0xFFFFFFFF, 1, 2},
        {0x8005DF08, 0, 1, 3, 1},  {0x8005DF08, 0, 0, 3, 0},  {0x8005DF08, 0, 0, 4, 10}, {0x8005DF08, 0, 0, 9, 0},
        {0x8005DF08, 1, 0, 4, 0},  {0x8005DFDC, 0, 0, 0, 1},  {0x8005DD24, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        ctx.r[4] = c.a0;
        ctx.r[5] = c.a1;
        ctx.r[6] = c.a2;
        // A leftover value that none of the cases expects, so a result of 0 has to be written and
        // cannot simply be left over.
        ctx.r[2] = 0x77;
        const u64 calls = rt.call_count;
        EXPECT_FALSE(rt.enter_function(ctx, c.address)) << std::hex << c.address;
        EXPECT_EQ(ctx.r[2], c.v0) << std::hex << c.address << " " << c.a0 << " " << c.a1 << " " << c.a2;
        EXPECT_EQ(rt.call_count, calls) << "not counted";
        EXPECT_EQ(rt.last_function, c.address);
    }
    EXPECT_EQ(vblank_cycles(rt), 0u) << "no time advanced";
    EXPECT_FALSE(rt.pad_hook(ctx, 0x8005DD00));
}

TEST_F(RuntimeTest, PadBuffersAndRumble) {
    ctx.r[4] = 0x80060000;
    ctx.r[5] = 0x80060100;
    // Takes the two buffer addresses in a0 and a1, turns polling on and fills both buffers at
    // once, without waiting for a vblank.
    rt.enter_function(ctx, 0x8005CD94);
    EXPECT_TRUE(rt.pad_polling);
    EXPECT_EQ(rt.pad_update_count, 1u);
    EXPECT_EQ(peek8(rt, 0x80060001), 0x73);
    EXPECT_EQ(peek8(rt, 0x80060100), 0xFF);

    // Actuator buffer of 6 bytes; motor map 1, 0, FF...: large is byte 0, small is byte 1.
    ctx.r[4] = 0;
    ctx.r[5] = 0x80060200;
    ctx.r[6] = 6;
    // Registers the actuator buffer: address in a1, length in a2. The runtime reads it later, so
    // bytes the game changes afterwards take effect.
    rt.enter_function(ctx, 0x8005E014);
    const u8 map[6] = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    for (u32 i = 0; i < 6; ++i) poke8(rt, 0x80060300 + i, map[i]);
    ctx.r[5] = 0x80060300;
    rt.enter_function(ctx, 0x8005E05C);
    // A map value of 1 marks the large motor and 0 the small one; the position of that value is
    // the index into the actuator buffer.
    EXPECT_EQ(rt.large_motor_index, 0);
    EXPECT_EQ(rt.small_motor_index, 1);
    poke8(rt, 0x80060200, 0x90);
    poke8(rt, 0x80060201, 0x01);
    u8 small = 1, large = 1;
    rt.get_rumble(small, large);
    // The small motor is only on or off, so 0x01 becomes full strength 0xFF, while the large
    // motor's byte passes through unchanged.
    EXPECT_EQ(small, 0xFF);
    EXPECT_EQ(large, 0x90);

    for (u32 i = 0; i < 6; ++i) poke8(rt, 0x80060300 + i, 0xFF);
    rt.enter_function(ctx, 0x8005E05C);
    // With no motor assigned the index is 0xFF and the rumble is 0, although the buffer still
    // holds 0x90 and 0x01.
    EXPECT_EQ(rt.large_motor_index, 0xFF);
    rt.get_rumble(small, large);
    EXPECT_EQ(small | large, 0);

    rt.enter_function(ctx, 0x8005DD24);  // polling off: no rumble whatever the buffer holds
    // Gives the large motor a valid index again, so only the switched-off polling can explain the
    // 0 below.
    rt.large_motor_index = 0;
    rt.get_rumble(small, large);
    EXPECT_EQ(small | large, 0);

    rt.pad_buffer1 = 0x1F800000;  // outside RAM: skipped, not counted
    rt.pad_polling = true;
    const u64 updates = rt.pad_update_count;
    rt.write_pad_buffers();
    EXPECT_EQ(rt.pad_update_count, updates);
    EXPECT_EQ(peek8(rt, 0x1F800001), 0);
}
