#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "runtime/machine.hpp"

using namespace velko3::runtime;
using velko3::kGuestRamSize;

namespace {

class BusTest : public testing::Test {
protected:
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    Bus& b = *bus;
};

}  // namespace

TEST(Bus, SegmentMasks) {
    const std::pair<u32, u32> cases[] = {
        {0x00001234, 0x00001234}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80001234, 0x00001234}, {0x9FFFFFFF, 0x1FFFFFFF},
        {0xA0001234, 0x00001234}, {0xBFC00000, 0x1FC00000}, {0xC0001234, 0xC0001234}, {0xFFFE0130, 0xFFFE0130},
    };
    for (auto [in, out] : cases) EXPECT_EQ(mask_address(in), out) << std::hex << in;
}

TEST_F(BusTest, RamMirrorsAndAlignment) {
    for (u32 a : {0x80000060u, 0x00000060u, 0xA0000060u, 0x80600060u, 0x00200060u})
        EXPECT_EQ(b.read32(a), 0x00200000u) << std::hex << a;
    b.write32(0x80001000, 0x11223344);
    EXPECT_EQ(b.read16(0x80001001), 0x3344);
    EXPECT_EQ(b.read32(0x80001003), 0x11223344u);
    EXPECT_EQ(b.read8(0xA0001003), 0x11);
    b.write16(0x00001003, 0xBEEF);  // bit 0 is cleared
    EXPECT_EQ(b.read32(0x80001000), 0xBEEF3344u);
    b.write32(0x80601002, 0xCAFEF00D);  // a mirror, bits 0 and 1 cleared
    EXPECT_EQ(b.read32(0x80001000), 0xCAFEF00Du);
    b.write8(0x801FFFFF, 0x5A);
    EXPECT_EQ(b.read8(0x001FFFFF), 0x5A);
}

// KSEG0 stores take access types of their own, which the compiler may move across accesses of
// other types: stores of other widths to the same bytes, and every other way RAM is read
// (loads of each width, bytes, memcpy as DMA and the BIOS copy), must still see program order.
TEST_F(BusTest, FastPathStoresKeepProgramOrderWithEveryOtherAccess) {
    std::mt19937 rng(19);
    for (int i = 0; i < 2000; ++i) {
        const u32 word = 0x80001000 + (rng() & 0xFFC);
        const u32 index = word & (kGuestRamSize - 1);
        const u32 value = rng();
        const u16 half = static_cast<u16>(rng());
        const u8 byte = static_cast<u8>(rng());
        const u32 half_shift = (rng() & 1) * 16;
        const u32 byte_shift = (rng() & 3) * 8;
        b.write32(word, value);
        b.write16(word + half_shift / 8, half);
        b.write8(word + byte_shift / 8, byte);
        u32 expected = (value & ~(0xFFFFu << half_shift)) | u32{half} << half_shift;
        expected = (expected & ~(0xFFu << byte_shift)) | u32{byte} << byte_shift;
        u32 copied;
        std::memcpy(&copied, b.ram.data() + index, sizeof copied);
        ASSERT_EQ(copied, expected);
        ASSERT_EQ(b.read32(word), expected);
        ASSERT_EQ(b.read16(word + half_shift / 8), static_cast<u16>(expected >> half_shift));
        ASSERT_EQ(b.read8(word + byte_shift / 8), byte);
        ASSERT_EQ(b.ram[index + byte_shift / 8], byte);

        // A narrow store, then a wide one over it: the wide one is what stays.
        b.write8(word + byte_shift / 8, static_cast<u8>(~byte));
        b.write16(word + half_shift / 8, static_cast<u16>(~half));
        b.write32(word, value);
        ASSERT_EQ(b.read32(word), value);
        b.ram[index] = static_cast<u8>(~value);
        b.write8(word + 1, 0);
        ASSERT_EQ(b.read16(word), static_cast<u8>(~value));
    }
}

TEST_F(BusTest, ScratchpadTakesUnalignedButNotPastItsEnd) {
    b.write32(0x1F800001, 0xA1B2C3D4);
    EXPECT_EQ(b.read32(0x1F800001), 0xA1B2C3D4u);
    EXPECT_EQ(b.read8(0x9F800002), 0xC3);  // KSEG0 form reaches it too
    b.write32(0x1F8003FC, 0x01020304);
    EXPECT_EQ(b.read32(0x1F8003FC), 0x01020304u);
    b.write16(0x1F8003FF, 0xFFFF);  // runs past the end: falls through to nothing
    EXPECT_EQ(b.read16(0x1F8003FF), 0);
    EXPECT_EQ(b.read8(0x1F8003FF), 0x01);
}

TEST_F(BusTest, InterruptStatusAndMask) {
    b.raise_irq(0);
    b.raise_irq(2);
    b.write16(0x1F801070, 0x0001);
    EXPECT_EQ(b.i_stat, 1u);
    b.raise_irq(2);
    b.raise_irq(16);  // the upper half is cleared by a 16-bit write only
    b.write32(0x1F801070, 0xFFFFFFFB);
    EXPECT_EQ(b.i_stat, 0x10001u);
    EXPECT_EQ(b.read16(0x1F801070), 1);
    EXPECT_EQ(b.read32(0x1F801070), 0x10001u);
    b.write32(0x1F801074, 0xFFFF);
    EXPECT_EQ(b.i_mask, 0x7FFu);
    b.write16(0x1F801074, 0x0801);
    EXPECT_EQ(b.read32(0x1F801074), 1u);
    b.write8(0x1F801070, 0);  // byte accesses only reach the shadow
    EXPECT_EQ(b.i_stat, 0x10001u);
    EXPECT_EQ(b.read8(0x1F801070), 0);
}

TEST_F(BusTest, RootCounterRegisters) {
    b.write16(0x1F801108, 0x1234);
    EXPECT_EQ(b.read32(0x1F801108), 0x1234u);
    EXPECT_EQ(b.counter_target[0], 0x1234u);
    b.write32(0x1F801120, 0xABCD5678);  // only the low 16 bits
    EXPECT_EQ(b.counter_value[2], 0x5678u);
    b.write32(0x1F801124, 0x0218);  // writing the mode zeroes the value
    EXPECT_EQ(b.counter_value[2], 0u);
    EXPECT_EQ(b.read16(0x1F801124), 0x0218);
    EXPECT_EQ(b.read16(0x1F801102), 0);
    b.write16(0x1F801102, 0x7777);
    EXPECT_EQ(b.read16(0x1F801102), 0);
    EXPECT_EQ(b.read32(0x1F80110C), 0u);
    b.counter_value[0] = 0x55;
    EXPECT_EQ(b.read8(0x1F801100), 0) << "bytes come from the shadow";
    for (int n = 0; n < 3; ++n) EXPECT_EQ(b.counter_target[n], n == 0 ? 0x1234u : 0xFFFFu);
}

TEST_F(BusTest, ShadowBiosAndUnmapped) {
    b.write32(0x1F801010, 0x12345678);  // unmodelled register: plain memory
    EXPECT_EQ(b.read32(0x1F801010), 0x12345678u);
    EXPECT_EQ(b.read8(0x1F801011), 0x56);
    b.write32(0x1F803FFC, 0xAABBCCDD);
    EXPECT_EQ(b.read32(0x1F803FFC), 0xAABBCCDDu);
    b.write32(0x1F803FFE, 0x1);  // runs past the shadow
    EXPECT_EQ(b.read16(0x1F803FFE), 0xAABB);
    EXPECT_EQ(b.read32(0xBFC00000), 0u);
    b.write32(0xBFC00000, 0xFFFFFFFF);
    EXPECT_EQ(b.read32(0xBFC00000), 0u);
    for (u32 a : {0x1F000000u, 0x1F804000u, 0x1FC80000u, 0xFFFE0130u, 0x00800000u, 0x20000000u}) {
        b.write32(a, 0xFFFFFFFF);
        EXPECT_EQ(b.read32(a), 0u) << std::hex << a;
        EXPECT_EQ(b.read8(a), 0u) << std::hex << a;
    }
}

TEST_F(BusTest, ResetClearsMemoryAndRegisters) {
    b.write32(0x80010000, 1);
    b.write32(0x1F800000, 2);
    b.write32(0x1F801010, 3);
    b.raise_irq(0);
    b.i_mask = 5;
    b.write16(0x1F801104, 8);
    b.tick(5000);
    b.reset();
    EXPECT_EQ(b.read32(0x80010000), 0u);
    EXPECT_EQ(b.read32(0x1F800000), 0u);
    EXPECT_EQ(b.read32(0x1F801010), 0u);
    EXPECT_EQ(b.i_stat | b.i_mask | b.vblank_cycles | b.counter_mode[0] | b.counter_value[1], 0u);
    EXPECT_EQ(b.total_cycles, 0u);
    EXPECT_EQ(b.read32(0x60), kGuestRamSize);
}

TEST_F(BusTest, VblankEvery564480CyclesAndLineCounter) {
    for (u32 c = 0; c < kCyclesPerVblank; c += 64) {
        EXPECT_EQ(b.i_stat & 1, 0u);
        b.tick(64);
    }
    EXPECT_EQ(b.i_stat, 1u);
    EXPECT_EQ(b.vblank_cycles, 0u);
    EXPECT_EQ(b.counter_value[1], 263u);
    EXPECT_EQ(b.counter_value[0], (kCyclesPerVblank) & 0xFFFF);
    EXPECT_EQ(b.total_cycles, u64{kCyclesPerVblank});
}

TEST_F(BusTest, Timer2TargetModes) {
    struct Case {
        u32 mode, start, step, steps;
        bool irq;
        u32 value;
    };
    const Case cases[] = {
        {0x18, 0, 0x100, 1, true, 0},            // irq and reset at target
        {0x218, 0, 32, 1, false, 4},             // system clock / 8
        {0x218, 0, 7, 1, false, 1},              // at least one
        {0x10, 0xFFF0, 0x20, 1, true, 0x10},     // compared before the carry is dropped
        {0x08, 0, 0x100, 1, false, 0},           // reset without irq
        {0x00, 0, 0x100, 1, false, 0x100},
        {0x10, 0x100, 1, 1, true, 0x101},        // past the target without reset: every advance
    };
    for (const Case& c : cases) {
        Bus& x = b;
        x.reset();
        x.counter_mode[2] = c.mode;
        x.counter_target[2] = 0x100;
        x.counter_value[2] = c.start;
        for (u32 i = 0; i < c.steps; ++i) x.tick_timer2(c.step);
        EXPECT_EQ((x.i_stat >> kIrqTimer2) & 1, c.irq ? 1u : 0u) << std::hex << c.mode << " " << c.start;
        EXPECT_EQ(x.counter_value[2], c.value) << std::hex << c.mode << " " << c.start;
        EXPECT_EQ(x.total_cycles, 0u) << "counter 2 alone is no clock advance";
    }
    b.reset();
    b.counter_target[2] = 0;  // a zero target never fires
    b.counter_mode[2] = 0x18;
    b.tick_timer2(0x10000);
    EXPECT_EQ(b.i_stat, 0u);
}

// The clock uses thresholds instead of dividing on every tick: it must agree with the plain
// arithmetic for any sequence of advances.
TEST_F(BusTest, ClockMatchesPlainArithmetic) {
    std::mt19937 rng(1234);
    const u32 steps[] = {32, 64, 256, 384, 1024, 8192, 1, 2145, 2146, 2147, 564479, 564480, 564481, 2000000};
    u32 vb = 0, line = 0, vblanks = 0, seen_vblanks = 0;
    u64 total = 0;
    for (int i = 0; i < 200000; ++i) {
        const u32 c = (i % 997 == 0) ? steps[rng() % std::size(steps)] : steps[rng() % 6];
        const u32 old = vb, now = old + c;
        vb = now;
        if (now / kCyclesPerLine > old / kCyclesPerLine) line = (line + now / kCyclesPerLine - old / kCyclesPerLine) & 0xFFFF;
        if (now >= kCyclesPerVblank) {
            vb = now - kCyclesPerVblank;
            ++vblanks;
        }
        b.tick(c);
        total += c;
        if (b.i_stat & 1) {
            ++seen_vblanks;
            b.i_stat = 0;
        }
        ASSERT_EQ(b.vblank_cycles, vb) << i;
        ASSERT_EQ(b.counter_value[1], line) << i;
        ASSERT_EQ(seen_vblanks, vblanks) << i;
        ASSERT_EQ(b.total_cycles, total) << i;
    }
}

TEST_F(BusTest, CopyExecutableClipsAtTheEndOfRam) {
    velko3::formats::PsxExecutable exe;
    exe.t_addr = 0x801FFFF8;
    exe.text = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    b.write32(0x80000000, 0xFFFFFFFF);
    b.copy_executable(exe);
    EXPECT_EQ(b.read32(0x801FFFF8), 0x04030201u);
    EXPECT_EQ(b.read32(0x801FFFFC), 0x08070605u);
    EXPECT_EQ(b.read32(0x80000000), 0xFFFFFFFFu) << "no wrap to the start of RAM";

    for (u32 a = 0x80100000; a < 0x80100010; a += 4) b.write32(a, 0xFFFFFFFF);
    b.write32(0x801FFFF0, 0xFFFFFFFF);
    exe.text.clear();
    exe.b_addr = 0xA01FFFF0;
    exe.b_size = 0x1000;  // runs past the end of RAM
    b.copy_executable(exe);
    EXPECT_EQ(b.read32(0x801FFFF0), 0u);
    EXPECT_EQ(b.read32(0x801FFFFC), 0u);
    EXPECT_EQ(b.read32(0x80000000), 0xFFFFFFFFu);

    exe.t_addr = 0x1F800000;  // outside RAM: nothing is loaded
    exe.text = {9, 9, 9, 9};
    exe.b_size = 0;
    b.copy_executable(exe);
    EXPECT_EQ(b.read32(0x1F800000), 0u);
}
