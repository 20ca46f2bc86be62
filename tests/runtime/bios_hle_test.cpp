/*
 * Drives the runtime's emulated BIOS services the way guest code reaches them, through the A0, B0
 * and C0 vectors and the SYSCALL handler, and checks what the guest and the host can see
 * afterwards. Most tests go through the fixture's call(), which enters a vector with a function
 * number and arguments and hands back v0; guest memory is filled beforehand and read back after.
 * One register context lives for a whole test, so values such as v0, a0 and ra carry over from
 * step to step. Events are observed with TestEvent, which also clears them, so the order of checks
 * is part of each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/machine.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/stdout_capture.hpp"

using namespace velko3::runtime;
using namespace velko3::test;

namespace {

// MIPS register numbers used as indexes into ctx.r: v0 holds results, a0 the first argument, t1
// the BIOS function number and ra the return address.
constexpr u32 kV0 = 2, kA0 = 4, kT1 = 9, kRa = 31;
constexpr u32 kA = 0xA0, kB = 0xB0, kC = 0xC0;
constexpr u32 kBuf = 0x80010000;
// Loaded into v0 before a call, so that "left alone" can be told from a result of 0 or 1.
constexpr u32 kJunk = 0x5A5A5A5A;
constexpr u32 kUnmapped = 0xC0000000;  // KSEG2: nothing answers there, reads give 0

// googletest builds a new fixture for each test, so every test starts with its own Runtime and
// shares no tables or counters with the others.
class BiosTest : public testing::Test {
protected:
    // Must stay declared before rt and bios: members are initialised in declaration order, and
    // both references are bound through this pointer.
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    BiosHle& bios = rt.bios;
    CpuContext ctx;
    void SetUp() override { ctx.reset(); }

    // One vector call with t1 = function and the given a0..a3; returns v0.
    u32 call(u32 vector, u32 function, std::vector<u32> args = {}) {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns v0.
        EXPECT_TRUE(call_bios(rt, ctx, vector, function, std::move(args)));
        return ctx.r[kV0];
    }
    // Writes exactly the bytes of the string, embedded zeros included, and adds no terminator;
    // tests that need unterminated text rely on this.
    void put_bytes(u32 address, const std::string& bytes) {
        poke_bytes(rt, address, std::vector<char>(bytes.begin(), bytes.end()));
    }
    void put_string(u32 address, const std::string& text) { put_bytes(address, text + '\0'); }
    // Returns exactly length bytes and does not stop at a zero, so expected values containing
    // zeros are built with an explicit length.
    std::string get_bytes(u32 address, u32 length) {
        const std::vector<u8> bytes = peek_bytes(rt, address, length);
        return {bytes.begin(), bytes.end()};
    }
    // An enabled event opened through the guest calls; returns its handle.
    u32 open_enabled_event(u32 event_class, u32 spec, u32 mode = 0x2000, u32 callback = 0) {
        // Opening alone is not enough: a new event is disabled and ignores deliveries until 0x0C
        // enables it. The default mode 0x2000 marks the event ready; mode 0x1000 with a callback
        // queues the callback instead.
        const u32 handle = call(kB, 0x08, {event_class, spec, mode, callback});
        call(kB, 0x0C, {handle});
        return handle;
    }
    // Reading is destructive: a ready event gives 1 once and then 0 until the next delivery.
    u32 test_event(u32 handle) { return call(kB, 0x0B, {handle}); }
};

}  // namespace

// ---- vectors ----

TEST_F(BiosTest, VectorsInEverySegmentAndNothingElse) {
    struct Case {
        u32 target;
        bool vector;
    };
    // The three vector addresses count in KUSEG, KSEG0 and KSEG1, that is with top digit 0, 8 or
    // A. The rejected targets each miss in one way: another segment, an offset of 4, or extra
    // address bits as in 0x002000A0, whose low byte alone would match.
    const Case cases[] = {
        {0x000000A0, true},  {0x800000A0, true},  {0xA00000A0, true},  {0x000000B0, true},
        {0x800000B0, true},  {0xA00000B0, true},  {0x000000C0, true},  {0x800000C0, true},
        {0xA00000C0, true},  {0xC00000B0, false}, {0xE00000A0, false}, {0x000000A4, false},
        {0x800000B4, false}, {0x002000A0, false}, {0x1FC000A0, false}, {0x00000000, false},
    };
    bios.log_enabled = false;
    for (const Case& c : cases) {
        ctx.r[kT1] = 0x99;  // in no table: still counted
        // An accepted call to an unknown function sets v0 to 0, while a rejected target must leave
        // the junk in place and not move the counter.
        ctx.r[kV0] = kJunk;
        const u64 before = bios.bios_calls;
        EXPECT_EQ(bios.call_vector(ctx, rt, c.target), c.vector) << std::hex << c.target;
        EXPECT_EQ(bios.bios_calls, before + (c.vector ? 1 : 0)) << std::hex << c.target;
        EXPECT_EQ(ctx.r[kV0], c.vector ? 0u : kJunk) << std::hex << c.target;
    }
}

// The upper 24 bits of t1 are ignored: 0xFFFFFF3E selects 0x3E and 0x13F selects 0x3F.
TEST_F(BiosTest, FunctionNumberIsTheLowByteOfT1) {
    put_string(kBuf, "hi");
    EXPECT_EQ(stdout_of([&] { call(kA, 0xFFFFFF3E, {kBuf}); }), "[PSX puts] hi\n");
    EXPECT_EQ(stdout_of([&] { call(kA, 0x13F, {kBuf, 1, 2, 3}); }), "[PSX printf] hi (a1=0x1, a2=0x2, a3=0x3)\n");
}

TEST_F(BiosTest, DispatchAndInterpreterServeTheVectors) {
    put_string(kBuf, "x");
    // Registers are loaded by hand here because dispatch is entered directly, without call().
    ctx.r[kT1] = 0x3F;
    ctx.r[kA0] = kBuf;
    EXPECT_EQ(stdout_of([&] { rt.dispatch(ctx, 0xA00000B0); }), "[PSX stdout] x");
    EXPECT_FALSE(ctx.halted);

    // The interpreter meets the vector as its pc and returns through ra like a function.
    ctx.pc = 0x800000A0;
    // Only t1 changes; a0 still points at the "x" stored above.
    ctx.r[kT1] = 0x3E;
    // The run ends when control comes back to this address, which shows that the vector returned
    // through ra.
    ctx.r[kRa] = kReturnSentinel;
    EXPECT_EQ(stdout_of([&] { rt.interpreter.run(ctx, rt, bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 0, &rt); }), "[PSX puts] x\n");
    EXPECT_EQ(ctx.pc, kReturnSentinel);

    // SYSCALL met by the interpreter: EnterCriticalSection, then back through ra.
    constexpr u32 kSyscall = 0x0000000C, kJrRa = 0x03E00008;
    // A three-word guest routine: SYSCALL, jr ra, and a zero word (nop) for the branch delay slot.
    // ra still holds the sentinel from the run above, so the routine returns straight to the stop
    // point.
    poke32(rt, kBuf + 0x100, kSyscall);
    poke32(rt, kBuf + 0x104, kJrRa);
    poke32(rt, kBuf + 0x108, 0);
    ctx.pc = kBuf + 0x100;
    ctx.r[kA0] = 1;
    // Bits 0 and 10 of SR are both set, so entering the critical section reports 1 in v0 and
    // clears both, leaving 0.
    ctx.cop0[kCop0Sr] = 0x401;
    const u64 calls = bios.bios_calls;
    rt.interpreter.run(ctx, rt, bios, ReturnPoint{kReturnSentinel, ctx.r[kRegSp]}, 0, &rt);
    EXPECT_EQ(ctx.r[kV0], 1u);
    EXPECT_EQ(ctx.cop0[kCop0Sr], 0u);
    EXPECT_EQ(bios.bios_calls, calls + 1);
    EXPECT_FALSE(ctx.halted);
}

// ---- strings and memory ----

TEST_F(BiosTest, StrcmpAndStrlen) {
    struct Case {
        std::string first, second;
        u32 result;
    };
    // A mismatch returns the difference of the two bytes as 32 bits: "a" against "ab" gives 0 -
    // 0x62 = 0xFFFFFF9E, with the terminator taking part as a byte. For 0xFF against 'a' signed
    // bytes would give a negative result; unsigned ones give 0xFF - 0x61 = 0x9E.
    const Case cases[] = {
        {"ab", "ac", 0xFFFFFFFF}, {"b", "a", 1}, {"same", "same", 0},        {"", "", 0},
        {"a", "ab", 0xFFFFFF9E},  {"ab", "a", 'b'}, {"\xFF", "a", 0xFF - 'a'},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        put_string(kBuf, c.first);
        put_string(kBuf + 0x100, c.second);
        EXPECT_EQ(call(kA, 0x17, {kBuf, kBuf + 0x100}), c.result) << c.first << " / " << c.second;
    }
    // Both arguments may be the same pointer.
    EXPECT_EQ(call(kA, 0x17, {kBuf, kBuf}), 0u);

    put_string(kBuf, "hello");
    EXPECT_EQ(call(kA, 0x1B, {kBuf}), 5u);
    put_string(kBuf, std::string(300, 'z'));  // no 256-byte limit here
    EXPECT_EQ(call(kA, 0x1B, {kBuf}), 300u);
    // Reads there give 0, so the first byte already looks like the terminator.
    EXPECT_EQ(call(kA, 0x1B, {kUnmapped}), 0u);
}

TEST_F(BiosTest, FillAndCopyResults) {
    put_bytes(kBuf, "abcdefgh");
    ctx.r[kV0] = kJunk;
    // Clears offsets 1 to 3 only; 'a' before and 'e' after must survive.
    EXPECT_EQ(call(kA, 0x28, {kBuf + 1, 3}), kJunk) << "bzero leaves v0";
    EXPECT_EQ(get_bytes(kBuf, 8), std::string("a\0\0\0efgh", 8));

    // Of 0x1234 only 0x34 is stored, and only twice. Offsets 2 and 3 still hold the zeros left by
    // bzero.
    EXPECT_EQ(call(kA, 0x2B, {kBuf, 0x1234, 2}), kBuf) << "memset takes the low byte of a1";
    EXPECT_EQ(get_bytes(kBuf, 4), std::string("\x34\x34\0\0", 4));

    put_bytes(kBuf, "abcdefgh");
    for (u32 function : {0x2Au, 0x2Bu, 0x2Cu}) {
        // A zero length still returns the destination.
        EXPECT_EQ(call(kA, function, {kBuf + 0x40, kBuf, 0}), kBuf + 0x40) << "length 0, fn " << function;
    }
    // Still zero: a copy that moved even one byte would have left 'a' here.
    EXPECT_EQ(get_bytes(kBuf + 0x40, 1), std::string(1, '\0'));

    EXPECT_EQ(call(kA, 0x2A, {kBuf + 0x20, kBuf, 8}), kBuf + 0x20);
    EXPECT_EQ(get_bytes(kBuf + 0x20, 8), "abcdefgh");
}

// Copies six bytes within "abcdefgh". With memcpy to offset 2 from offset 0, 'a' and 'b' land on
// offsets 2 and 3 before those are read as source, so the pair repeats to "abababab"; memmove
// keeps the original six and gives "ababcdef". Copying downwards, both give "cdefghgh".
TEST_F(BiosTest, OverlappingCopies) {
    struct Case {
        u32 function, destination_offset, source_offset;
        std::string expected;
    };
    // memmove is correct in both directions; memcpy goes lowest address first, so a
    // destination just above its source repeats the first bytes.
    const Case cases[] = {
        {0x2C, 2, 0, "ababcdef"}, {0x2C, 0, 2, "cdefghgh"},
        {0x2A, 2, 0, "abababab"}, {0x2A, 0, 2, "cdefghgh"},
    };
    for (const Case& c : cases) {
        // Refilled for every case, because the copy before it changed the source.
        put_bytes(kBuf, "abcdefgh");
        EXPECT_EQ(call(kA, c.function, {kBuf + c.destination_offset, kBuf + c.source_offset, 6}),
                  kBuf + c.destination_offset);
        EXPECT_EQ(get_bytes(kBuf, 8), c.expected) << "fn " << c.function << " dst+" << c.destination_offset;
    }
}

// The sequence goes on across a reset; a second runtime in the same process has its own.
TEST_F(BiosTest, RandSequenceSpansResetsNotRuntimes) {
    // Together with 5758 and 10113 below, these are consecutive values of one sequence, so a
    // restart or a skipped step shows up as a wrong number.
    EXPECT_EQ(call(kA, 0x2F), 16838u);
    rt.reset();
    EXPECT_EQ(call(kA, 0x2F), 5758u);
    auto second = std::make_unique<Runtime>();
    // call() is tied to the fixture's runtime, so the second one is entered directly with t1 set
    // by hand.
    ctx.r[kT1] = 0x2F;
    ASSERT_TRUE(second->bios.call_vector(ctx, *second, kA));
    EXPECT_EQ(ctx.r[kV0], 16838u);
    // The third value of the first sequence: the draw made by the second runtime did not advance
    // it.
    EXPECT_EQ(call(kA, 0x2F), 10113u);
}

// ---- the guest's text output ----

TEST_F(BiosTest, GuestTextIsPrintedAsData) {
    bios.log_enabled = false;  // the guest's own output does not depend on the switch
    // The text must come out unchanged. Passing it to a host printf as the format would make %s,
    // %n and %x look for arguments that do not exist.
    put_string(kBuf, "100%s %n %x%%");
    EXPECT_EQ(stdout_of([&] { call(kA, 0x3E, {kBuf}); }), "[PSX puts] 100%s %n %x%%\n");
    // Guest printf does not expand its format; it prints the text as it is and adds a1 to a3 in
    // hexadecimal.
    EXPECT_EQ(stdout_of([&] { call(kA, 0x3F, {kBuf, 0xDEAD, 0, 0xFFFFFFFF}); }),
              "[PSX printf] 100%s %n %x%% (a1=0xDEAD, a2=0x0, a3=0xFFFFFFFF)\n");
    EXPECT_EQ(stdout_of([&] { call(kB, 0x3F, {kBuf}); }), "[PSX stdout] 100%s %n %x%%");

    // Reading stops after 256 bytes even without a terminator, so 44 of the 300 bytes are left
    // out.
    put_bytes(kBuf, std::string(300, 'q'));  // no terminating zero within 256 bytes
    EXPECT_EQ(stdout_of([&] { call(kA, 0x3E, {kBuf}); }), "[PSX puts] " + std::string(256, 'q') + "\n");
    // An unreadable address counts as an empty string: the prefix and newline are still printed.
    EXPECT_EQ(stdout_of([&] { call(kA, 0x3E, {kUnmapped}); }), "[PSX puts] \n");
    EXPECT_EQ(BiosHle::read_guest_string(rt, kBuf).size(), 256u);

    ctx.r[kV0] = kJunk;
    EXPECT_EQ(stdout_of([&] {
                  // Only the low byte is printed, so 0x148 comes out as 0x48, 'H'. Unlike the
                  // string functions, putchar adds no prefix.
                  for (u32 c : {0x148u, 0x69u, 0x0Au}) call(kB, 0x3D, {c});
              }),
              "Hi\n");
    EXPECT_EQ(ctx.r[kV0], kJunk) << "putchar leaves v0";
    ctx.r[kV0] = kJunk;
    EXPECT_EQ(stdout_of([&] { call(kB, 0x3F, {kUnmapped}); }), "[PSX stdout] ");
    EXPECT_EQ(ctx.r[kV0], kJunk) << "B0 puts leaves v0";
    // Unlike its B0 counterpart, A0 puts does write v0: the junk left from above becomes 0. The
    // outer capture only keeps the text off the console.
    stdout_of([&] { EXPECT_EQ(call(kA, 0x3E, {kUnmapped}), 0u); });
}

TEST_F(BiosTest, ConsoleWritesNeedNoCard) {
    bios.log_enabled = false;
    put_bytes(kBuf, std::string(600, 'w'));
    // The guest is told that all 600 bytes were written although the host prints at most 512, so a
    // guest that checks the count sees a complete write.
    std::string out = stdout_of([&] { EXPECT_EQ(call(kA, 0x03, {1, kBuf, 600}), 600u); });
    EXPECT_EQ(out, "[PSX tty] " + std::string(512, 'w'));

    put_bytes(kBuf, std::string("ab\0cd", 5));
    // Printing stops at the zero in third place, yet the result is still the requested length of
    // 5.
    out = stdout_of([&] { EXPECT_EQ(call(kB, 0x35, {2, kBuf, 5}), 5u); });
    EXPECT_EQ(out, "[PSX tty] ab");
    // The length also bounds the text: 'b' follows in memory but is not printed.
    out = stdout_of([&] { EXPECT_EQ(call(kA, 0x03, {1, kBuf, 1}), 1u); });
    EXPECT_EQ(out, "[PSX tty] a");

    // Only descriptors 1 and 2 are the console. Others fail with -1 and print nothing.
    for (u32 fd : {0u, 3u, 0xFFFFFFFFu}) {
        out = stdout_of([&] { EXPECT_EQ(call(kA, 0x03, {fd, kBuf, 5}), 0xFFFFFFFFu) << fd; });
        EXPECT_EQ(out, "");
    }
}

// ---- diagnostics ----

TEST_F(BiosTest, DiagnosticLinesFollowTheLogSwitch) {
    struct Case {
        u32 vector, function;
        std::vector<u32> args;
        std::string line;
    };
    // One exact line per function. The interrupt-handler calls show the priority after masking
    // with 3, so 5 is printed as 1.
    const Case cases[] = {
        {kA, 0x39, {0x80100000, 0x8000}, "[BIOS] InitHeap(0x80100000, 0x00008000)\n"},
        {kA, 0x44, {}, "[BIOS] FlushCache()\n"},
        {kA, 0x71, {}, "[BIOS] A0(0x71) CD/BU init\n"},
        {kA, 0x9F, {2}, "[BIOS] SetMemSize(2 MB)\n"},
        {kA, 0x99, {1, 2, 3}, "[BIOS] A0(0x99) a0=0x00000001 a1=0x00000002 a2=0x00000003\n"},
        {kB, 0x08, {0xF0000011, 4, 0x2000, 0x80012345},
         "[BIOS] OpenEvent(class=0xF0000011, spec=0x4, mode=0x2000, cb=0x80012345) -> 0xF1000001\n"},
        {kB, 0x19, {0x80020000}, "[BIOS] SetCustomExitFromException(0x80020000)\n"},
        {kB, 0x4C, {}, "[BIOS] B0(0x4C) CardInit/Start/Stop\n"},
        {kB, 0x50, {}, "[BIOS] _new_card()\n"},
        {kB, 0x5B, {3}, "[BIOS] ChangeClearPAD(3)\n"},
        {kB, 0xFF, {4, 5, 6}, "[BIOS] B0(0xFF) a0=0x00000004 a1=0x00000005 a2=0x00000006\n"},
        {kC, 0x02, {5, 0x80030000}, "[BIOS] SysEnqIntRP(pri=1, struc=0x80030000)\n"},
        {kC, 0x03, {5, 0x80030000}, "[BIOS] SysDeqIntRP(pri=1, struc=0x80030000)\n"},
        {kC, 0x0A, {2, 1}, "[BIOS] ChangeClearRCnt(t=2, flag=1)\n"},
        {kC, 0x00, {7, 8, 9}, "[BIOS] C0(0x00) a0=0x00000007 a1=0x00000008 a2=0x00000009\n"},
        {kA, 0xAB, {1}, "[BIOS] _card_info(chan=0x1) -> TIMOUT\n"},
    };
    for (bool on : {true, false}) {
        for (const Case& c : cases) {
            // The OpenEvent line contains the first handle, 0xF1000001, so earlier cases must not
            // have used up handles. The switch is set after the reset.
            bios.reset();
            bios.log_enabled = on;
            EXPECT_EQ(stdout_of([&] { call(c.vector, c.function, c.args); }), on ? c.line : "") << c.line;
        }
    }
    bios.log_enabled = true;
    // An unknown SYSCALL number is reported together with the address passed to the handler, not
    // ctx.pc.
    ctx.r[kA0] = 0x77;
    EXPECT_EQ(stdout_of([&] { rt.handle_syscall(ctx, 0x80011234); }), "[BIOS] SYSCALL fn=0x77 at PC=0x80011234\n");
}

TEST_F(BiosTest, ResultRegisterPerFunction) {
    bios.log_enabled = false;
    struct Case {
        u32 vector, function;
        std::vector<u32> args;
        u32 v0;  // kJunk: left as it was
    };
    // Functions without a result must leave kJunk in v0. Of the others, A0 0xAD hands back its own
    // argument, WaitEvent (B0 0x0A) gives 1 even for a handle that was never opened, and unknown
    // functions give 0 in all three tables.
    const Case cases[] = {
        {kA, 0x39, {1, 2}, kJunk}, {kA, 0x44, {}, kJunk},   {kA, 0x70, {}, 1},        {kA, 0x72, {}, 1},
        {kA, 0x9F, {8}, kJunk},    {kA, 0xAD, {0x1234}, 0x1234}, {kA, 0x99, {}, 0},
        {kB, 0x07, {1, 2}, kJunk}, {kB, 0x0A, {9}, 1},       {kB, 0x18, {}, kJunk},    {kB, 0x19, {1}, kJunk},
        {kB, 0x4A, {}, 1},         {kB, 0x4B, {}, 1},        {kB, 0x50, {}, 1},        {kB, 0x5B, {0}, 1},
        {kB, 0x5C, {0}, 0},        {kB, 0x00, {}, 0},        {kB, 0xFF, {}, 0},
        {kC, 0x02, {0, 0x80030000}, 0}, {kC, 0x03, {0, 1}, 0}, {kC, 0x0A, {}, 0},   {kC, 0x77, {}, 0},
    };
    for (const Case& c : cases) {
        bios.reset();
        ctx.r[kV0] = kJunk;
        EXPECT_EQ(call(c.vector, c.function, c.args), c.v0) << std::hex << c.vector << " " << c.function;
    }
    // These two calls leave v0 alone, so their effect is checked in the recorded state instead.
    call(kB, 0x19, {0x80020000});
    EXPECT_EQ(bios.custom_exit, 0x80020000u);
    call(kA, 0x39, {0x80100000, 0x4000});
    EXPECT_EQ(bios.heap_base, 0x80100000u);
    EXPECT_EQ(bios.heap_size, 0x4000u);
}

// ---- events ----

TEST_F(BiosTest, EventLifecycle) {
    bios.log_enabled = false;
    const u32 first = call(kB, 0x08, {0xF0000011, 4, 0x2000, 0});
    EXPECT_EQ(first, 0xF1000001u);
    // The same class and spec may be opened twice; each open gets its own handle, one higher than
    // the last.
    EXPECT_EQ(call(kB, 0x08, {0xF0000011, 4, 0x2000, 0}), 0xF1000002u);

    // Delivery to a disabled event is lost, not kept: after the event is enabled below, TestEvent
    // still gives 0.
    call(kB, 0x07, {0xF0000011, 4});
    EXPECT_EQ(test_event(first), 0u) << "a new event is disabled";

    EXPECT_EQ(call(kB, 0x0C, {first}), 1u);
    call(kB, 0x07, {0xF0000011, 8});
    call(kB, 0x07, {0xF0000012, 4});
    EXPECT_EQ(test_event(first), 0u) << "class and spec must both match";
    ctx.r[kV0] = kJunk;
    call(kB, 0x07, {0xF0000011, 4});
    EXPECT_EQ(ctx.r[kV0], kJunk) << "DeliverEvent leaves v0";
    // Returns 1 without consuming the event, so the TestEvent that follows still finds it ready.
    EXPECT_EQ(call(kB, 0x0A, {first}), 1u);
    EXPECT_EQ(test_event(first), 1u) << "WaitEvent does not clear it";
    EXPECT_EQ(test_event(first), 0u) << "TestEvent clears it";

    EXPECT_EQ(call(kB, 0x0D, {first}), 1u);
    call(kB, 0x07, {0xF0000011, 4});
    EXPECT_EQ(test_event(first), 0u) << "disabled again";

    EXPECT_EQ(call(kB, 0x09, {first}), 1u);
    EXPECT_FALSE(bios.events.contains(first));
    // Closing, enabling and disabling report 1 even for a handle that does not exist, so their
    // result says nothing about whether it was valid.
    for (u32 fn : {0x09u, 0x0Cu, 0x0Du}) EXPECT_EQ(call(kB, fn, {0x12345678}), 1u) << "unknown handle, fn " << fn;
    EXPECT_EQ(test_event(0x12345678), 0u);
    EXPECT_TRUE(bios.pending_callbacks.empty());

    // Handle numbering starts again after a reset, so a handle kept from before may name a new
    // event.
    bios.reset();
    EXPECT_TRUE(bios.events.empty());
    EXPECT_EQ(call(kB, 0x08, {1, 2, 3, 4}), 0xF1000001u);
}

TEST_F(BiosTest, CallbackEventsQueueInsteadOfBecomingReady) {
    bios.log_enabled = false;
    // The first two events share class and spec and differ only in having a callback, so one
    // delivery reaches both and shows the two outcomes side by side.
    const u32 queued = open_enabled_event(0xF2000003, 2, 0x1000, 0x80040000);
    const u32 no_callback = open_enabled_event(0xF2000003, 2, 0x1000, 0);
    const u32 other = open_enabled_event(0xF2000004, 2, 0x1000, 0x80050000);
    call(kB, 0x07, {0xF2000003, 2});
    call(kB, 0x07, {0xF2000003, 2});
    // Deliveries are not merged: two of them queue the same callback twice.
    EXPECT_EQ(bios.pending_callbacks, (std::vector<u32>{0x80040000, 0x80040000}));
    EXPECT_EQ(test_event(queued), 0u) << "a queued event is not marked";
    EXPECT_EQ(test_event(no_callback), 1u) << "mode 0x1000 without a callback is marked";
    EXPECT_EQ(test_event(other), 0u);

    // Taking hands over the whole list and leaves the queue empty, so no callback is handed out
    // twice.
    EXPECT_EQ(bios.take_pending_callbacks(), (std::vector<u32>{0x80040000, 0x80040000}));
    EXPECT_TRUE(bios.pending_callbacks.empty());
    EXPECT_TRUE(bios.take_pending_callbacks().empty());
}

TEST_F(BiosTest, GuestGrownTablesStayBounded) {
    // 1,000 callback events delivered ten times before any VBlank: the queue keeps the first
    // kPendingCallbackLimit in order and counts the rest, with one log line.
    bios.log_enabled = true;
    std::string log = stdout_of([&] {
        // Every event gets its own callback address, 4 apart, so that the queued entries can be
        // told apart below. The capture only absorbs the 1,000 open lines.
        for (u32 i = 0; i < 1000; ++i) open_enabled_event(0xF2000003, 2, 0x1000, 0x80040000 + 4 * i);
    });
    log = stdout_of([&] {
        for (int round = 0; round < 10; ++round) call(kB, 0x07, {0xF2000003, 2});
    });
    EXPECT_EQ(log, "[BIOS] Event callback queue full (4096 pending); further deliveries dropped and counted\n");
    ASSERT_EQ(bios.pending_callbacks.size(), kPendingCallbackLimit);
    // Ten rounds of 1,000 make 10,000 deliveries; 4,096 are queued and 5,904 are counted as
    // dropped.
    EXPECT_EQ(bios.dropped_callbacks, 10000 - kPendingCallbackLimit);
    std::vector<u32> first_round = bios.take_pending_callbacks();
    // The first 1,000 entries are the first round. They are sorted because the order of events
    // within a round is not part of what is checked.
    first_round.resize(1000);
    std::sort(first_round.begin(), first_round.end());
    for (u32 i = 0; i < 1000; ++i) ASSERT_EQ(first_round[i], 0x80040000 + 4 * i) << "each event once per round";
    call(kB, 0x07, {0xF2000003, 2});
    EXPECT_EQ(bios.pending_callbacks.size(), 1000u) << "taking the queue makes room again";

    bios.log_enabled = false;
    bios.reset();
    EXPECT_EQ(bios.dropped_callbacks, 0u);
    for (std::size_t i = 0; i < kOpenEventLimit; ++i) call(kB, 0x08, {1, 2, 0x2000, 0});
    EXPECT_EQ(call(kB, 0x08, {1, 2, 0x2000, 0}), 0xFFFFFFFFu) << "no free event slot";
    EXPECT_EQ(bios.events.size(), kOpenEventLimit);
    // Closing one event frees a slot but not its number. The limit's worth of opens used the
    // handles up to kFirstEventHandle + kOpenEventLimit - 1 and the refused open used none, so the
    // next handle is the one right after.
    call(kB, 0x09, {kFirstEventHandle});
    EXPECT_EQ(call(kB, 0x08, {1, 2, 0x2000, 0}), kFirstEventHandle + kOpenEventLimit);

    // Each record address is different, so duplicates play no part: the ten registrations beyond
    // the limit are simply not added.
    for (u32 i = 1; i <= kInterruptHandlerLimit + 10; ++i) call(kC, 0x02, {i % 4, 0x80030000 + 16 * i});
    EXPECT_EQ(bios.interrupt_handlers.size(), kInterruptHandlerLimit);
}

// ---- the interrupt-handler list and the status register ----

TEST_F(BiosTest, InterruptHandlerListKeepsItsOrder) {
    bios.log_enabled = false;
    using List = std::vector<std::pair<u32, u32>>;
    auto list = [&] {
        List out;
        for (const InterruptHandlerEntry& e : bios.interrupt_handlers) out.emplace_back(e.priority, e.struc);
        return out;
    };
    // Lower priority numbers come first; equal ones stay in the order they were added, so 0x100
    // remains ahead of 0x300.
    call(kC, 0x02, {2, 0x100});
    call(kC, 0x02, {0, 0x200});
    call(kC, 0x02, {2, 0x300});
    call(kC, 0x02, {1, 0x400});
    EXPECT_EQ(list(), (List{{0, 0x200}, {1, 0x400}, {2, 0x100}, {2, 0x300}}));

    call(kC, 0x02, {2, 0x100});  // already there
    call(kC, 0x02, {3, 0});      // no record
    call(kC, 0x02, {6, 0x300});  // 6 & 3 = 2: the same pair again
    EXPECT_EQ(list(), (List{{0, 0x200}, {1, 0x400}, {2, 0x100}, {2, 0x300}}));
    call(kC, 0x02, {7, 0x100});  // priority 3: a new pair with a known record
    EXPECT_EQ(list().back(), (std::pair<u32, u32>{3, 0x100}));

    // Removal needs both parts to match. Record 0x200 is listed under priority 0, so asking for it
    // under 1 changes nothing.
    call(kC, 0x03, {1, 0x200});  // absent pair
    call(kC, 0x03, {0, 0x999});
    EXPECT_EQ(list().size(), 5u);
    // 6 & 3 = 2, so the entry (2, 0x100) goes while the same record under priority 3 stays.
    call(kC, 0x03, {6, 0x100});  // priority 2 only
    EXPECT_EQ(list(), (List{{0, 0x200}, {1, 0x400}, {2, 0x300}, {3, 0x100}}));

    // Long enough that an unstable sort would show: equal priorities keep the order added.
    bios.reset();
    List expected;
    for (u32 priority = 0; priority < 4; ++priority)
        for (u32 i = 0; i < 40; ++i)
            if ((i * 7 + 3) % 4 == priority) expected.emplace_back(priority, 0x1000 + i);
    // Priorities arrive as 3, 2, 1, 0 and repeat, so each gets ten records mixed in with the
    // others; the expected list gathers them by priority with i rising.
    for (u32 i = 0; i < 40; ++i) call(kC, 0x02, {(i * 7 + 3) % 4, 0x1000 + i});
    EXPECT_EQ(list(), expected);
}

TEST_F(BiosTest, ReturnFromExceptionPopsTheModeBits) {
    // Bits 5 to 2 of SR move down to bits 3 to 0, while bits 5 and 4 and everything above stay. So
    // 0b110000 becomes 0b111100, with the top pair copied and not moved, and 0x10900401 loses only
    // bit 0.
    const std::pair<u32, u32> cases[] = {
        {0b001100, 0b000011}, {0b111100, 0b111111}, {0b110000, 0b111100}, {0x10900401, 0x10900400}, {0, 0},
    };
    for (auto [before, after] : cases) {
        ctx.cop0[kCop0Sr] = before;
        ctx.r[kV0] = kJunk;
        EXPECT_EQ(call(kB, 0x17), kJunk);
        EXPECT_EQ(ctx.cop0[kCop0Sr], after) << std::hex << before;
    }
}

TEST_F(BiosTest, SyscallCriticalSections) {
    struct Case {
        u32 a0, sr_before, v0_before, v0_after, sr_after;
    };
    // With a0 = 1, v0 becomes 1 only if bits 0 and 10 were both set, and both are cleared either
    // way. With a0 = 2 both are set and v0 is kept. Other SR bits survive, as 0x10900401 to
    // 0x10900000 shows, and a0 of 0 or 3 changes neither register.
    const Case cases[] = {
        {1, 0x401, kJunk, 1, 0},          {1, 0x001, kJunk, 0, 0},         {1, 0x400, kJunk, 0, 0},
        {1, 0x10900401, 7, 1, 0x10900000}, {2, 0, kJunk, kJunk, 0x401},     {2, 0x10900000, 7, 7, 0x10900401},
        {0, 0x401, kJunk, kJunk, 0x401},  {3, 0x401, kJunk, kJunk, 0x401},
    };
    bios.log_enabled = false;
    for (const Case& c : cases) {
        ctx.r[kA0] = c.a0;
        ctx.r[kV0] = c.v0_before;
        ctx.cop0[kCop0Sr] = c.sr_before;
        ctx.pc = 0x80012340;
        const u64 calls = bios.bios_calls;
        rt.handle_syscall(ctx, 0x80012340);
        EXPECT_EQ(ctx.r[kV0], c.v0_after) << c.a0 << " " << std::hex << c.sr_before;
        EXPECT_EQ(ctx.cop0[kCop0Sr], c.sr_after) << c.a0 << " " << std::hex << c.sr_before;
        EXPECT_EQ(bios.bios_calls, calls + 1);
        // The handler leaves pc alone, so moving past the SYSCALL is up to whoever called it.
        EXPECT_EQ(ctx.pc, 0x80012340u);
        EXPECT_FALSE(ctx.halted);
    }
}

TEST_F(BiosTest, ResetClearsTheTablesButKeepsTheSwitches) {
    bios.log_enabled = false;
    bios.card_present = true;
    // A callback event, so that the delivery on the next line puts an entry in the pending queue
    // for the reset to clear.
    open_enabled_event(1, 2, 0x1000, 0x80040000);
    call(kB, 0x07, {1, 2});
    call(kC, 0x02, {0, 0x80030000});
    call(kB, 0x19, {0x80020000});
    call(kA, 0x39, {1, 2});
    // The card state is written directly, with values a reset must change.
    bios.card_initialised = true;
    bios.next_fd = 9;
    bios.open_files[3] = OpenCardFile{1, 2, true, "X"};
    bios.dir_entries.push_back(CardFileEntry{"X", 0x51, 8192, 1});
    bios.dir_index = 4;
    // Without this, the zero expected after the reset could pass on a counter that had never
    // moved.
    ASSERT_GT(bios.bios_calls, 0u);

    rt.reset();
    EXPECT_EQ(bios.next_event_handle, 0xF1000001u);
    EXPECT_TRUE(bios.events.empty());
    EXPECT_TRUE(bios.pending_callbacks.empty());
    EXPECT_TRUE(bios.interrupt_handlers.empty());
    EXPECT_EQ(bios.custom_exit, 0u);
    EXPECT_EQ(bios.heap_base, 0u);
    EXPECT_EQ(bios.heap_size, 0u);
    EXPECT_EQ(bios.bios_calls, 0u);
    EXPECT_FALSE(bios.card_initialised);
    EXPECT_EQ(bios.next_fd, 3u);
    EXPECT_TRUE(bios.open_files.empty());
    EXPECT_TRUE(bios.dir_entries.empty());
    EXPECT_EQ(bios.dir_index, 0u);
    // Presence of the card and logging are settings of the host, not guest state, so they outlive
    // the reset.
    EXPECT_TRUE(bios.card_present);
    EXPECT_FALSE(bios.log_enabled);
}

// ---- card and file services ----

TEST_F(BiosTest, FileAndCardCallsWithoutACard) {
    bios.log_enabled = false;
    // One timeout event per class, so the test can tell which of the two a call reported to.
    const u32 bios_timeout = open_enabled_event(kCardBiosEvent, kCardSpecTimeout);
    const u32 hardware_timeout = open_enabled_event(kCardHardwareEvent, kCardSpecTimeout);
    put_string(kBuf, "bu00:SAVE");
    // Placed where the read, firstfile and sector calls below would store their data; any write
    // there changes the pattern.
    const std::string sentinel(128, '\x77');
    put_bytes(kBuf + 0x100, sentinel);

    struct Case {
        u32 vector, function;
        std::vector<u32> args;
        u32 v0;
        u32 timeout_event;  // 0: none delivered
    };
    // Most file calls are listed under both their A0 and B0 numbers and fail with -1; the
    // directory calls and B0 0x5C give 0. The card calls return 1 even with no card: the failure
    // reaches the guest only through the timeout event.
    const Case cases[] = {
        {kA, 0x00, {kBuf, 0x200}, 0xFFFFFFFF, 0},  {kB, 0x32, {kBuf, 1}, 0xFFFFFFFF, 0},
        {kA, 0x01, {3, 0, 0}, 0xFFFFFFFF, 0},      {kB, 0x33, {3, 0, 2}, 0xFFFFFFFF, 0},
        {kA, 0x02, {3, kBuf + 0x100, 128}, 0xFFFFFFFF, 0}, {kB, 0x34, {0, kBuf + 0x100, 128}, 0xFFFFFFFF, 0},
        {kA, 0x03, {3, kBuf, 4}, 0xFFFFFFFF, 0},   {kB, 0x35, {0, kBuf, 4}, 0xFFFFFFFF, 0},
        {kA, 0x04, {3}, 0xFFFFFFFF, 0},            {kB, 0x36, {1}, 0xFFFFFFFF, 0},
        {kB, 0x41, {kBuf}, 0, 0},                  {kB, 0x42, {kBuf, kBuf + 0x100}, 0, 0},
        {kB, 0x43, {kBuf + 0x100}, 0, 0},          {kB, 0x45, {kBuf}, 0, 0},
        {kB, 0x5C, {0}, 0, 0},
        {kA, 0xAB, {0}, 1, bios_timeout},          {kA, 0xAC, {0}, 1, bios_timeout},
        {kB, 0x4D, {0}, 1, hardware_timeout},      {kB, 0x4E, {0, 5, kBuf + 0x100}, 1, hardware_timeout},
        {kB, 0x4F, {0, 5, kBuf + 0x100}, 1, hardware_timeout}, {kA, 0xAE, {0, 5}, 1, hardware_timeout},
    };
    for (const Case& c : cases) {
        ctx.r[kV0] = kJunk;
        EXPECT_EQ(call(c.vector, c.function, c.args), c.v0) << std::hex << c.vector << " " << c.function;
        for (u32 handle : {bios_timeout, hardware_timeout}) {
            // Checking both events also clears them, so one case cannot leak into the next.
            EXPECT_EQ(test_event(handle), handle == c.timeout_event ? 1u : 0u)
                << std::hex << c.vector << " " << c.function << " event " << handle;
        }
        EXPECT_EQ(get_bytes(kBuf + 0x100, 128), sentinel) << "guest memory untouched, fn " << c.function;
    }
    EXPECT_FALSE(bios.card_initialised);

    bios.log_enabled = true;
    EXPECT_EQ(stdout_of([&] { call(kA, 0x00, {kBuf, 0x8201}); }), "[BIOS] open(\"bu00:SAVE\", 0x8201) -> -1\n");
    EXPECT_EQ(stdout_of([&] { call(kA, 0xAB, {0}); }), "[BIOS] _card_info(chan=0x0) -> TIMOUT\n");
    // These calls stay silent even with logging on.
    for (u32 fn : {0x41u, 0x42u, 0x45u, 0x4Du, 0x4Eu, 0x4Fu}) EXPECT_EQ(stdout_of([&] { call(kB, fn, {0, 0, kBuf}); }), "");
    EXPECT_EQ(stdout_of([&] { call(kA, 0xAC, {0}); }), "");
}

TEST_F(BiosTest, CardStatusFollowsPresenceAndLoading) {
    bios.log_enabled = false;
    // Each spec is opened for both classes, eight events in all, so a delivery to the wrong class
    // or with the wrong spec is noticed.
    const u32 specs[] = {kCardSpecDone, kCardSpecTimeout, kCardSpecNew, kCardSpecUnformatted};
    std::vector<u32> info, status;
    for (u32 spec : specs) {
        info.push_back(open_enabled_event(kCardBiosEvent, spec));
        status.push_back(open_enabled_event(kCardHardwareEvent, spec));
    }
    // The spec that one call delivered to each class (0 for none).
    auto delivered = [&](const std::vector<u32>& handles) {
        // Specs are combined with OR so that an unexpected second delivery can alter the result.
        // Polling consumes the events, which leaves a clean start for the next call.
        u32 found = 0;
        for (std::size_t i = 0; i < handles.size(); ++i)
            if (test_event(handles[i]) == 1) found |= specs[i];
        return found;
    };
    bios.card_present = true;
    struct Step {
        bool initialised;
        u32 channel, spec;
        std::string line;
    };
    // On channel 0 a present card reports NEW until it has been initialised, then done. Channels 1
    // and 0x10 time out whatever that flag says.
    const Step steps[] = {
        {false, 0, kCardSpecNew, "[BIOS] _card_info(chan=0) -> NEW\n"},
        {true, 0, kCardSpecDone, "[BIOS] _card_info(chan=0) -> IOE\n"},
        {true, 1, kCardSpecTimeout, "[BIOS] _card_info(chan=0x1) -> TIMOUT\n"},
        {false, 0x10, kCardSpecTimeout, "[BIOS] _card_info(chan=0x10) -> TIMOUT\n"},
    };
    for (const Step& s : steps) {
        bios.card_initialised = s.initialised;
        bios.log_enabled = true;
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(call(kA, 0xAB, {s.channel}), 1u); }), s.line);
        bios.log_enabled = false;
        EXPECT_EQ(delivered(info), s.spec) << s.line;
        EXPECT_EQ(delivered(status), 0u);
        // B0 0x4D runs after _card_info on the same state and must report the same spec, which
        // shows that _card_info does not itself mark the card as initialised.
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(call(kB, 0x4D, {s.channel}), 1u); }), "");
        EXPECT_EQ(delivered(status), s.spec) << "B0 0x4D: " << s.line;
        EXPECT_EQ(delivered(info), 0u);
    }
    bios.card_initialised = true;
    call(kB, 0x50);
    EXPECT_FALSE(bios.card_initialised) << "_new_card reports the card new again";

    // With a card present, channel 0 answers 1; channel 1 still answers 0.
    EXPECT_EQ(call(kB, 0x5C, {0}), 1u);
    EXPECT_EQ(call(kB, 0x5C, {1}), 0u);
}

TEST_F(BiosTest, CardPaths) {
    struct Case {
        std::string path;
        bool card;
        std::string name;
    };
    // Only the letters of "bu" may be in either case. The digits must be 00 and the colon is
    // required, while an empty name after it is still a card path.
    const Case cases[] = {
        {"bu00:SAVE", true, "SAVE"}, {"BU00:SAVE", true, "SAVE"}, {"bU00:SAVE", true, "SAVE"},
        {"Bu00:x", true, "x"},       {"bu00:", true, ""},         {"bu00", false, ""},
        {"bu01:SAVE", false, ""},    {"bu10:SAVE", false, ""},    {"cu00:SAVE", false, ""},
        {"bx00:SAVE", false, ""},    {"bu00;SAVE", false, ""},    {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string name = "unchanged";
        EXPECT_EQ(BiosHle::parse_card_path(c.path, name), c.card) << c.path;
        // The name is checked only for accepted paths; what a rejected one leaves in it is not
        // fixed here.
        if (c.card) {
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
}

TEST_F(BiosTest, DirectoryRecordsAndNextFile) {
    const std::string name20 = "ABCDEFGHIJKLMNOPQRST";
    for (u32 address : {kBuf, kBuf + 0x101}) {  // also a record that is not word-aligned
        // Guard bytes: 4 in front, 40 for the record and 4 behind make the 48.
        put_bytes(address - 4, std::string(48, '\xEE'));
        BiosHle::write_dir_entry(rt, address, CardFileEntry{name20, 0x51, 0x4000, 7});
        // The name field has 20 bytes including its terminator, so a 20-letter name loses its last
        // letter.
        std::string expected = name20.substr(0, 19) + '\0';
        // Five little-endian words follow the name: 0x51 at offset 20, the size 0x4000 at 24, zero
        // at 28, the entry's last value 7 at 32, and zero at 36.
        expected += std::string("\x51\0\0\0\0\x40\0\0\0\0\0\0\x07\0\0\0\0\0\0\0", 20);
        EXPECT_EQ(get_bytes(address, kDirEntrySize), expected) << std::hex << address;
        EXPECT_EQ(get_bytes(address - 4, 4), std::string(4, '\xEE')) << "nothing written before the record";
        EXPECT_EQ(get_bytes(address + kDirEntrySize, 4), std::string(4, '\xEE')) << "nor after it";
    }
    BiosHle::write_dir_entry(rt, kBuf, CardFileEntry{"AB", 0x51, 8192, 2});
    EXPECT_EQ(get_bytes(kBuf, 20), std::string("AB") + std::string(18, '\0')) << "the old name is cleared";

    // nextfile walks the list that firstfile took.
    bios.dir_entries = {CardFileEntry{"ONE", 0x51, 8192, 1}, CardFileEntry{"TWO", 0x51, 16384, 2},
                        CardFileEntry{"THREE", 0x51, 8192, 4}};
    // Index 0 stands for the entry firstfile has already returned, so the first nextfile gives
    // "TWO".
    bios.dir_index = 0;
    EXPECT_EQ(call(kB, 0x43, {kBuf}), kBuf);
    EXPECT_EQ(get_bytes(kBuf, 4), std::string("TWO\0", 4));
    EXPECT_EQ(peek32(rt, kBuf + 24), 16384u);
    EXPECT_EQ(call(kB, 0x43, {kBuf + 0x40}), kBuf + 0x40);
    EXPECT_EQ(peek32(rt, kBuf + 0x40 + 32), 4u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call(kB, 0x43, {kBuf}), 0u);
    // Running past the end does not move the index; it stays on the last entry, however often the
    // call is repeated.
    EXPECT_EQ(bios.dir_index, 2u);
    EXPECT_EQ(get_bytes(kBuf, 4), std::string("TWO\0", 4)) << "a failed nextfile writes nothing";

    bios.log_enabled = false;
    // firstfile finds nothing here, but the old list is dropped all the same, so a following
    // nextfile cannot continue the previous search.
    EXPECT_EQ(call(kB, 0x42, {kBuf + 0x80, kBuf}), 0u);
    EXPECT_TRUE(bios.dir_entries.empty()) << "firstfile always restarts the list";
    EXPECT_EQ(bios.dir_index, 0u);
    EXPECT_EQ(call(kB, 0x43, {kBuf}), 0u);
}
