/*
 * Drives DMA channels through bus register writes and checks what lands in RAM, in the registers
 * and in the GPU counters. A transfer has finished by the time the write to its control register
 * returns, so a test can look at the results on the next statement. The address and block count
 * must therefore be in place before the control word. GPU transfers are observed through the
 * command count, register state or VRAM, and completion interrupts through the interrupt status
 * word of the bus.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/machine.hpp"
#include "tests/support/stdout_capture.hpp"

using namespace velko3::runtime;
using velko3::test::stdout_of;

namespace {

constexpr u32 kMadr2 = 0x1F8010A0;
constexpr u32 kBcr2 = 0x1F8010A4;
constexpr u32 kChcr2 = 0x1F8010A8;
constexpr u32 kMadr6 = 0x1F8010E0;
constexpr u32 kBcr6 = 0x1F8010E4;
constexpr u32 kChcr6 = 0x1F8010E8;
constexpr u32 kDpcr = 0x1F8010F0;
constexpr u32 kDicr = 0x1F8010F4;

constexpr u32 kStart = 1u << 24;
constexpr u32 kTrigger = 1u << 28;
constexpr u32 kToDevice = 1u << 0;
constexpr u32 kBackward = 1u << 1;
// Puts the transfer mode into bits 9 and 10 of the control word, so sync(2), the linked-list mode,
// is 0x400.
constexpr u32 sync(u32 mode) { return mode << 9; }

constexpr u32 kNop = 0x00000000;  // one-word GP0 command that only counts

// GoogleTest builds a new fixture for each test, so registers, RAM and counters start fresh. The
// members must stay in this order: they are initialised as declared, and each reference is bound
// through the one before it.
class DmaTest : public testing::Test {
protected:
    std::unique_ptr<Bus> owner = std::make_unique<Bus>();
    Bus& bus = *owner;
    Gpu& gpu = bus.gpu;

    // Starts a transfer on channel 2. The control word goes last because that write starts the
    // transfer with whatever address and block count are already there.
    void gpu_blocks(u32 madr, u32 bcr, u32 chcr) {
        bus.write32(kMadr2, madr);
        bus.write32(kBcr2, bcr);
        bus.write32(kChcr2, chcr);
    }
    bool dma_irq() const { return bus.i_stat & (1u << kIrqDma); }
};

}  // namespace

TEST_F(DmaTest, OrderingTableClearLinksDownward) {
    bus.write32(kMadr6, 0x80100010);
    bus.write32(kBcr6, 4);
    // Four entries are written from 0x100010 down, each holding the address of the entry below it,
    // and the last gets the end marker 0xFFFFFF. The top byte of the address written above is
    // dropped.
    bus.write32(kChcr6, kStart | kTrigger | kBackward);
    EXPECT_EQ(bus.read32(0x100010), 0x0010000Cu);
    EXPECT_EQ(bus.read32(0x10000C), 0x00100008u);
    EXPECT_EQ(bus.read32(0x100008), 0x00100004u);
    EXPECT_EQ(bus.read32(0x100004), 0x00FFFFFFu);
    // The word below the table stays zero, which shows that the count of 4 includes the end
    // marker.
    EXPECT_EQ(bus.read32(0x100000), 0u);
    EXPECT_EQ(bus.read32(kMadr6), 0x100010u);
    EXPECT_EQ(bus.read32(kChcr6) & (kStart | kTrigger), 0u);
    EXPECT_EQ(bus.dma.transfer_count, 1u);
}

TEST_F(DmaTest, OrderingTableClearWrapsInsideRam) {
    bus.write32(kMadr6, 0x000004);
    bus.write32(kBcr6, 3);
    // The backward bit is left out, yet the table still runs downward: 4, 0, then 0x1FFFFC,
    // because addresses wrap at 2 MB.
    bus.write32(kChcr6, kStart | kTrigger);
    EXPECT_EQ(bus.read32(0x000004), 0x00000000u);
    EXPECT_EQ(bus.read32(0x000000), 0x001FFFFCu);
    EXPECT_EQ(bus.read32(0x1FFFFC), 0x00FFFFFFu);
}

TEST_F(DmaTest, GpuLinkedListSendsEveryPacket) {
    // Packet at 0x1000 with two words, then the end packet at 0x2000 with one.
    bus.write32(0x1000, (2u << 24) | 0x2000);
    bus.write32(0x1004, 0xE1000123);
    bus.write32(0x1008, 0xE2000456);
    bus.write32(0x2000, (1u << 24) | 0xFFFFFF);
    bus.write32(0x2004, 0xE6000001);
    bus.write32(kMadr2, 0x80001000);
    // List mode starts without the trigger bit. A header holds its word count in the top byte and
    // the address of the next packet in the low 24 bits; headers themselves are not sent to the
    // GPU.
    bus.write32(kChcr2, kStart | sync(2) | kToDevice);
    EXPECT_EQ(gpu.texpage, 0x123);
    EXPECT_EQ(gpu.texture_window, 0x456u);
    EXPECT_TRUE(gpu.set_mask);
    EXPECT_EQ(gpu.gp0_count, 3u);
    EXPECT_EQ(bus.read32(kMadr2), 0x2000u);
}

TEST_F(DmaTest, GpuLinkedListEndsOnBit23AndOnLoops) {
    bus.write32(0x3000, (1u << 24) | 0x800000);  // bit 23 ends the list
    bus.write32(0x3004, kNop);
    bus.write32(kMadr2, 0x3000);
    bus.write32(kChcr2, kStart | sync(2));
    EXPECT_EQ(gpu.gp0_count, 1u);

    bus.write32(0x4000, (1u << 24) | 0x004000);  // a packet that points at itself
    bus.write32(0x4004, kNop);
    bus.write32(kMadr2, 0x4000);
    bus.write32(kChcr2, kStart | sync(2));
    // The walk over the loop stops after kMaxListPackets packets of one word each. The extra 1 is
    // the word sent by the first list.
    EXPECT_EQ(gpu.gp0_count, 1u + DmaController::kMaxListPackets);
    EXPECT_EQ(bus.read32(kMadr2), 0x4000u);

    // Pointers past RAM wrap into it instead of leaving it.
    bus.write32(0x1FFFFC, (2u << 24) | 0xFFFFFF);
    bus.write32(0x000000, kNop);
    bus.write32(0x000004, kNop);
    // 0xFFFFFC wraps to 0x1FFFFC, so the header is the last word of RAM and its two data words
    // come from addresses 0 and 4.
    bus.write32(kMadr2, 0xFFFFFC);
    bus.write32(kChcr2, kStart | sync(2));
    EXPECT_EQ(gpu.gp0_count, 3u + DmaController::kMaxListPackets);
}

TEST_F(DmaTest, GpuBlockSizesByMode) {
    struct Case {
        u32 bcr, chcr, words;
    };
    // Mode 1 multiplies both halves of the block register, 2 x 16 = 32 words, while modes 0 and 3
    // take the low half alone.
    const Case cases[] = {
        {0x00020010, kStart | sync(1) | kToDevice, 32},
        {0x00020010, kStart | kTrigger | kToDevice, 16},
        {0x00000003, kStart | kTrigger | sync(3) | kToDevice, 3},
        {0x00000000, kStart | sync(1) | kToDevice, 0},  // 0x10000 x 0x10000 wraps to nothing
    };
    for (const Case& c : cases) {
        const u64 before = gpu.gp0_count;
        // The RAM here is still zero, so each word sent is a no-op that raises the command count
        // by one.
        gpu_blocks(0x10000, c.bcr, c.chcr);
        EXPECT_EQ(gpu.gp0_count - before, c.words) << std::hex << c.bcr << " " << c.chcr;
        EXPECT_EQ(bus.read32(kMadr2), 0x10000u + 4 * c.words);
    }
}

TEST_F(DmaTest, GpuBlocksMoveVramBothWays) {
    // Upload two pixel words from RAM, read them back into RAM going backward.
    gpu.write_gp0(0xA0000000);
    gpu.write_gp0(0);
    gpu.write_gp0(4 | (1u << 16));
    bus.write32(0x500, 0x22221111);
    bus.write32(0x504, 0x44443333);
    // Each word carries two pixels, the low half first, so the second word ends with pixel 3.
    gpu_blocks(0x500, 2, kStart | kTrigger | kToDevice);
    EXPECT_EQ(gpu.vram[3], 0x4444);
    gpu.write_gp0(0xC0000000);
    gpu.write_gp0(0);
    gpu.write_gp0(4 | (1u << 16));
    // The first word read goes to 0x604 and the second to 0x600; the address register ends one
    // step further down, at 0x5FC.
    gpu_blocks(0x604, 2, kStart | kTrigger | kBackward);
    EXPECT_EQ(bus.read32(0x604), 0x22221111u);
    EXPECT_EQ(bus.read32(0x600), 0x44443333u);
    EXPECT_EQ(bus.read32(kMadr2), 0x5FCu);
}

TEST_F(DmaTest, ChcrWithoutTriggerOrSyncStartsNothing) {
    // Mode 0 needs the trigger bit as well as the start bit; without it the control word is just
    // stored.
    gpu_blocks(0x100, 1, kStart | kToDevice);
    EXPECT_EQ(bus.read32(kChcr2), kStart | kToDevice);
    EXPECT_EQ(bus.dma.transfer_count, 0u);
    // Channels without a device finish at once and move nothing.
    for (u32 n : {0u, 1u, 5u}) {
        bus.write32(0x1F801080 + 0x10 * n, 0x100);
        bus.write32(0x1F801084 + 0x10 * n, 4);
        bus.write32(0x1F801088 + 0x10 * n, kStart | kTrigger);
        EXPECT_EQ(bus.read32(0x1F801080 + 0x10 * n), 0x100u) << n;
        EXPECT_EQ(bus.read32(0x1F801088 + 0x10 * n), 0u) << n;
    }
    EXPECT_EQ(bus.dma.transfer_count, 3u);
}

TEST_F(DmaTest, InterruptOnRisingEdgeOfMasterFlag) {
    // Bit 23 is the master enable and bit 18 enables channel 2. On completion the channel sets its
    // flag, bit 26, and with it the master flag, bit 31.
    bus.write32(kDicr, (1u << 23) | (1u << 18));
    gpu_blocks(0x100, 1, kStart | kTrigger | kToDevice);
    EXPECT_TRUE(dma_irq());
    EXPECT_EQ(bus.read32(kDicr), (1u << 31) | (1u << 26) | (1u << 23) | (1u << 18));
    bus.write32(0x1F801070, 0);
    gpu_blocks(0x100, 1, kStart | kTrigger | kToDevice);
    EXPECT_FALSE(dma_irq());  // the flag was still set
    // Writing 1 to bit 26 clears it. The enables are written again to keep them, and the next
    // completion then raises the master flag anew.
    bus.write32(kDicr, (1u << 26) | (1u << 23) | (1u << 18));  // acknowledge
    EXPECT_EQ(bus.read32(kDicr), (1u << 23) | (1u << 18));
    gpu_blocks(0x100, 1, kStart | kTrigger | kToDevice);
    EXPECT_TRUE(dma_irq());
}

TEST_F(DmaTest, DicrForceAndRegisterReadback) {
    bus.write32(kDicr, 0xFFFF803F & ~(0x7Fu << 24));
    EXPECT_EQ(bus.read32(kDicr), 0x80FF803Fu);  // force sets the master flag
    EXPECT_FALSE(dma_irq());                    // but a DICR write never interrupts
    bus.write32(kDicr, 0x00007FC0);             // bits 6-14 are not kept
    EXPECT_EQ(bus.read32(kDicr), 0u);
    bus.write32(kMadr2, 0xFFFFFFFF);
    EXPECT_EQ(bus.read32(kMadr2), 0xFFFFFFu);
    EXPECT_EQ(bus.read32(0x1F8010AC), 0u);
    EXPECT_EQ(bus.read32(0x1F8010F8), 0u);
    EXPECT_EQ(bus.read32(kDpcr), 0x07654321u);
    bus.write32(kDpcr, 0x12345678);
    EXPECT_EQ(bus.read32(kDpcr), 0x12345678u);
    bus.write16(kMadr2, 0x1234);  // halfword accesses reach the shadow only
    EXPECT_EQ(bus.read32(kMadr2), 0xFFFFFFu);
    bus.reset();
    EXPECT_EQ(bus.read32(kDpcr), 0x07654321u);
    EXPECT_EQ(bus.read32(kMadr2), 0u);
}

TEST_F(DmaTest, OrderingTableFeedsADrawing) {
    // The usual frame: clear a 4-entry table, hook one triangle packet into entry 2, send it.
    bus.write32(kMadr6, 0x10000C);
    bus.write32(kBcr6, 4);
    bus.write32(kChcr6, kStart | kTrigger | kBackward);
    const u32 packet = 0x20000;
    // The header takes over the link of the entry before the entry is pointed at the packet. In
    // the other order the packet would link to itself.
    bus.write32(packet, (4u << 24) | bus.read32(0x100008));
    bus.write32(0x100008, packet);
    bus.write32(packet + 4, 0x200000F8);
    bus.write32(packet + 8, 0x00000000);
    bus.write32(packet + 12, 0x00000010);
    bus.write32(packet + 16, 0x00100000);
    bus.write32(kMadr2, 0x10000C);
    // The walk goes 0x10000C, 0x100008, the packet at 0x20000, 0x100004 and 0x100000, where it
    // ends.
    bus.write32(kChcr2, kStart | sync(2) | kToDevice);
    EXPECT_EQ(gpu.draw_count, 1u);
    EXPECT_EQ(gpu.vram[1 * 1024 + 1], 0x001F);
    EXPECT_EQ(bus.read32(kMadr2), 0x100000u);
}

TEST_F(DmaTest, TraceLinePerTransfer) {
    bus.dma.log = true;
    const std::string out = stdout_of([&] {
        gpu_blocks(0x80000104, 0x00020010, kStart | sync(1) | kToDevice);
        bus.write32(kMadr6, 0x10);
        bus.write32(kBcr6, 1);
        bus.write32(kChcr6, kStart | kTrigger);
    });
    EXPECT_EQ(out,
              "[DMA2] mode=1 dir=RAM->DEV addr=0x00000104 bcr=0x00020010\n"
              "[DMA6] mode=0 dir=DEV->RAM addr=0x00000010 bcr=0x00000001\n");
    bus.reset();
    EXPECT_TRUE(bus.dma.log);  // the switch survives a reset
}
