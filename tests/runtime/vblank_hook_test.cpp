// Every VBlank delivered to the guest gets exactly one per-VBlank hook call, in order, also
// when it is raised while another line's handlers run (a long CD-ROM or timer delivery).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/machine.hpp"
#include "tests/recompiler/mips_asm.hpp"

using namespace velko3::runtime;
namespace mips = velko3::test::mips;

namespace {

constexpr u32 kHook = 0x80001000;
constexpr u32 kHookReturn = 0x80002000;
constexpr u32 kGameHandler = 0x80050000;
constexpr u32 kChainRecord = 0x80003000;
constexpr u32 kChainCheck = 0x80051000;
constexpr u32 kChainHandler = 0x80052000;
constexpr u32 kBusyWork = 0x80053000;
constexpr u32 kMainLoop = 0x80020000;

// What the guest's handlers saw; host functions stand in for the game's code.
struct GuestSide {
    u32 line = kIrqTimer2;
    u32 busy_dispatches = 0;  // time the chain's handler takes, 256 cycles a dispatch
    u64 vblanks_counted = 0;  // VBlanks the game's handler acknowledged
    std::vector<u64> hook_saw;  // vblanks_counted at each hook call
};
GuestSide g;

void game_handler(Runtime& rt, CpuContext&) {
    if (rt.bus.i_stat & (1u << kIrqVblank)) {
        ++g.vblanks_counted;
        rt.bus.write32(0x1F801070, ~(1u << kIrqVblank));
    }
}
void chain_check(Runtime& rt, CpuContext& ctx) { ctx.r[kRegV0] = rt.bus.i_stat & (1u << g.line); }
void busy_work(Runtime&, CpuContext&) {}
void chain_handler(Runtime& rt, CpuContext& ctx) {
    rt.bus.write32(0x1F801070, ~(1u << g.line));
    for (u32 i = 0; i < g.busy_dispatches && !ctx.halted; ++i) {
        ctx.r[kRegRa] = kReturnSentinel;
        rt.dispatch(ctx, kBusyWork);
    }
}

class VblankHookTest : public testing::TestWithParam<u32> {
protected:
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    CpuContext ctx;

    void SetUp() override {
        ctx.reset();
        g = GuestSide{};
        g.line = GetParam();
        Bus& b = rt.bus;
        b.write32(kHook, kHookReturn);
        b.write32(kHook + 4, 0x801F0000);
        b.write32(kHookReturn + 8, mips::jal(kGameHandler));
        b.write32(kChainRecord + 8, kChainCheck);
        b.write32(kChainRecord + 4, kChainHandler);
        rt.register_function(kGameHandler, game_handler);
        rt.register_function(kChainCheck, chain_check);
        rt.register_function(kChainHandler, chain_handler);
        rt.register_function(kBusyWork, busy_work);
        rt.bios.custom_exit = kHook;
        rt.bios.interrupt_handlers.push_back({0, kChainRecord});
        b.i_mask = (1u << kIrqVblank) | (1u << g.line);
        rt.set_vblank_callback([](Runtime&, CpuContext&) { g.hook_saw.push_back(g.vblanks_counted); });
    }
    // Function entries with the other line raised before every one, for `frames` VBlank periods.
    void run_frames(u64 frames) {
        while (rt.bus.total_cycles < frames * kCyclesPerVblank && !ctx.halted) {
            rt.bus.raise_irq(g.line);
            rt.enter_function(ctx, kMainLoop);
        }
    }
    void expect_one_hook_per_vblank() {
        EXPECT_EQ(g.hook_saw.size(), g.vblanks_counted);
        for (std::size_t i = 0; i < g.hook_saw.size(); ++i) {
            // The hook of the n-th VBlank comes after the guest counted it, before the next.
            EXPECT_GE(g.hook_saw[i], i + 1) << "hook " << i;
            if (i + 1 < g.hook_saw.size()) {
                EXPECT_LE(g.hook_saw[i], i + 2) << "hook " << i;
            }
        }
    }
};

}  // namespace

TEST_P(VblankHookTest, VblankRaisedInsideAnotherLinesDelivery) {
    // The next VBlank falls 100 cycles into a delivery of the other line.
    rt.bus.tick(kCyclesPerVblank - 100);
    g.busy_dispatches = 4;
    rt.bus.raise_irq(g.line);
    rt.deliver_irq(ctx);
    EXPECT_EQ(g.vblanks_counted, 1u) << "the game's handler took it in the same delivery";
    EXPECT_EQ(g.hook_saw, std::vector<u64>{1});
}

TEST_P(VblankHookTest, LongDeliveriesLoseNoHook) {
    // Handlers that take a tenth of a frame, the other line raised all the time: most VBlanks
    // land inside its deliveries.
    g.busy_dispatches = 220;
    run_frames(40);
    EXPECT_GE(g.vblanks_counted, 39u);
    expect_one_hook_per_vblank();
}

TEST_P(VblankHookTest, VblankLeftPendingIsHookedWhenDelivered) {
    // Raised inside a delivery after the game's handler ran: pending at the end, so its hook
    // comes with the next delivery, which delivers it.
    rt.bus.tick(kCyclesPerVblank - 600);  // past the chain's check (one dispatch), inside the handler's
    rt.register_function(kChainCheck, [](Runtime&, CpuContext& c) { c.r[kRegV0] = 0; });  // leaves the line pending
    rt.register_function(kGameHandler, [](Runtime& r, CpuContext& c) {
        game_handler(r, c);
        c.r[kRegRa] = kReturnSentinel;
        for (int i = 0; i < 4; ++i) r.dispatch(c, kBusyWork);  // VBlank falls here
    });
    rt.bus.raise_irq(g.line);
    rt.deliver_irq(ctx);
    EXPECT_EQ(g.vblanks_counted, 0u);
    EXPECT_TRUE(g.hook_saw.empty()) << "not delivered yet";
    rt.deliver_irq(ctx);
    EXPECT_EQ(g.vblanks_counted, 1u);
    EXPECT_EQ(g.hook_saw, std::vector<u64>{1});
}

INSTANTIATE_TEST_SUITE_P(Lines, VblankHookTest, testing::Values(kIrqTimer2, kIrqCdrom, kIrqDma),
                         [](const testing::TestParamInfo<u32>& info) {
                             return info.param == kIrqTimer2 ? "Timer2" : info.param == kIrqCdrom ? "CdRom" : "Dma";
                         });
