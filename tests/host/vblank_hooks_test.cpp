#include <gtest/gtest.h>

#include <memory>

#include "host/host_window.hpp"
#include "host/session_log.hpp"
#include "host/vblank_hooks.hpp"
#include "tests/support/pad_words.hpp"

using namespace velko3;
using namespace velko3::host;
using runtime::CpuContext;
using runtime::PadState;
using runtime::Runtime;

using velko3::test::held;

TEST(AutoStartPad, RulesByStateAndVblank) {
    struct Case {
        u64 vb;
        u32 gs, menu;
        bool no_skip;
        u16 buttons;
        u8 left_y;
    };
    const u16 none = 0xFFFF;
    const Case cases[] = {
        {0, 11, 1, false, held({kButtonStart}), 0x80},   {5, 11, 1, false, held({kButtonStart}), 0x80},
        {6, 11, 1, false, none, 0x80},                   {10, 11, 4, false, held({kButtonLeft}), 0x80},
        {75, 11, 4, false, held({kButtonLeft}), 0x80},   {16, 11, 4, false, none, 0x80},
        {30, 11, 4, false, held({kButtonCross}), 0x80},  {95, 11, 4, false, held({kButtonCross}), 0x80},
        {36, 11, 4, false, none, 0x80},                  {0, 11, 4, false, none, 0x80},
        {41, 11, 2, false, held({kButtonCross}), 0x80},  {46, 11, 3, false, none, 0x80},
        {0, 11, 0, false, none, 0x80},                   {5, 6, 0, false, held({kButtonCross, kButtonStart}), 0x80},
        {5, 6, 0, true, none, 0x80},                     {6, 6, 0, false, none, 0x80},
        {19, 0, 0, false, held({kButtonUp}), 0},         {20, 0, 0, false, none, 0x80},
        {0, 3, 1, false, none, 0x80},
    };
    for (const Case& c : cases) {
        const PadState pad = auto_start_pad(c.vb, c.gs, c.menu, c.no_skip);
        EXPECT_EQ(pad.buttons, c.buttons) << "vb=" << c.vb << " gs=" << c.gs << " menu=" << c.menu;
        EXPECT_EQ(pad.left_y, c.left_y) << "vb=" << c.vb << " gs=" << c.gs;
        EXPECT_EQ(pad.left_x, 0x80);
    }
}

TEST(VblankHooks, DiagPrintsItsLinesAndStopsAt820) {
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    rt->bus.gpu.display_mode = 0x01;  // 320 x 240
    u64 count = 0;
    const auto hook = diag_vblank_hook(count);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 819; ++i) hook(*rt, ctx);
    const bool halted_early = ctx.halted;
    hook(*rt, ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(halted_early);
    EXPECT_TRUE(ctx.halted);
    EXPECT_EQ(ctx.stop_reason, runtime::StopReason::diag_limit);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 49);
    EXPECT_EQ(out.rfind("[DIAG vb=100 gs=0] disp=(0,0 320x240) flips=0 hd_ver=0 hd_prims=0 hd_disp_y=0 draws=0 uploads=0\n", 0), 0u)
        << out.substr(0, 120);
    EXPECT_NE(out.find("[DIAG vb=750 gs=0]"), std::string::npos);
    EXPECT_NE(out.find("[DIAG vb=800 gs=0]"), std::string::npos);
    EXPECT_EQ(out.find("[DIAG vb=791 "), std::string::npos);
}

TEST(VblankHooks, AutoStartSetsThePadAndReports) {
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    u64 count = 0;
    AudioMixBuffer buffer{};
    buffer.fill(1);
    const auto hook = auto_start_vblank_hook(count, buffer, false);
    rt->bus.write32(kGameStateAddress, 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4000; ++i) hook(*rt, ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ctx.halted) << "the hook never stops the run";
    EXPECT_EQ(out, "[AUTO vb=3800] gs=0 ld_st=0 lvl_st=0 draws=0 flips=0 sec=0\n"
                   "[AUTO vb=4000] gs=0 ld_st=0 lvl_st=0 draws=0 flips=0 sec=0\n");
    EXPECT_EQ(rt->pad_state.buttons, held({kButtonUp})) << "vb 4000 is inside the Up window";
    EXPECT_EQ(rt->pad_state.left_y, 0);
    for (int i = 0; i < 20; ++i) hook(*rt, ctx);
    EXPECT_EQ(rt->pad_state.buttons, 0xFFFF) << "vb 4020 is outside it";
    EXPECT_EQ(rt->pad_state.left_y, 0x80);
}

TEST(VblankHooks, WindowHookStopsWhenTheWindowIsGone) {
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    HostWindow window;  // never created: pumping fails at once
    AudioOutput audio;
    SessionLog log;
    AudioMixBuffer buffer{};
    u64 clock = 0;
    bool started = false;
    rt->bus.gpu.draw_count = 1;
    const auto hook = window_vblank_hook(WindowHookState{window, audio, log, buffer, clock, started});
    hook(*rt, ctx);
    EXPECT_EQ(ctx.stop_reason, runtime::StopReason::window_closed);
    EXPECT_FALSE(started) << "the rest of the hook is skipped";
}

TEST(SleepUntilPrecise, ReturnsOnTime) {
    const u64 past = monotonic_ns() - 1'000'000;
    sleep_until_precise(past);  // already passed: at once
    for (const u64 wait_ns : {1'400'000ull, 5'000'000ull}) {
        const u64 deadline = monotonic_ns() + wait_ns;
        sleep_until_precise(deadline);
        EXPECT_GE(monotonic_ns(), deadline);
    }
}
