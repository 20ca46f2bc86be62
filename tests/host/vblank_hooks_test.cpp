#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/host_window.hpp"
#include "host/session_log.hpp"
#include "host/vblank_hooks.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/pad_words.hpp"
#include "tests/support/test_files.hpp"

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

// The pacing of window mode by a clock and a sleep the test controls: the sleep records its
// deadline and wakes 250 us late, as a real one may.
std::vector<u64> g_sleeps;
void oversleep(u64 deadline_ns, MonotonicClock) {
    g_sleeps.push_back(deadline_ns);
    velko3::test::FakeClock::now_ns = deadline_ns + 250'000;
}

TEST(WindowFramePacing, SleepsToOnePeriodAfterTheLastFrameAndMovesOnAfterALateOne) {
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    HostWindow window;
    AudioOutput audio;
    velko3::test::ScratchDir dir("frame_pacing");
    SessionLog log;
    ASSERT_TRUE(log.open(dir.path));
    AudioMixBuffer buffer{};
    u64 frame_clock = 0;
    bool started = false;
    WindowHookState s{window, audio, log, buffer, frame_clock, started};
    s.clock = velko3::test::FakeClock::at(0);
    s.sleep_until = oversleep;
    g_sleeps.clear();
    auto end_frame_at = [&](u64 start, u64 end) {
        velko3::test::FakeClock::now_ns = end;
        const double work_before = log.perf_work_sum;
        end_window_frame(s, *rt, ctx, start);
        return log.perf_work_sum - work_before;
    };

    // Before the first drawn frame: the frame's own time is logged and nothing is paced.
    EXPECT_DOUBLE_EQ(end_frame_at(1'000'000, 4'500'000), 3.5);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(frame_clock, 0u);

    struct Case {
        u64 work_ns;       // from frame_clock to the frame's end
        u64 sleep_to;      // 0: no sleep
        u64 frame_clock;   // afterwards
    };
    started = true;
    frame_clock = 100'000'000;
    const Case cases[] = {
        {5'000'000, 116'667'000, 116'667'000},   // early: sleeps to the deadline, which is the next start
        {16'666'999, 133'334'000, 133'334'000},  // 1 ns before the deadline still sleeps
        {16'667'000, 0, 150'001'000},            // at the deadline: no sleep, the schedule holds
        {20'000'000, 0, 170'001'000},            // late: the schedule moves to the frame's end
        {1'000'000, 186'668'000, 186'668'000},   // the next deadline is one period after that end
    };
    for (const Case& c : cases) {
        g_sleeps.clear();
        EXPECT_DOUBLE_EQ(end_frame_at(0, frame_clock + c.work_ns), static_cast<double>(c.work_ns) / 1e6) << c.work_ns;
        EXPECT_EQ(g_sleeps, c.sleep_to ? std::vector<u64>{c.sleep_to} : std::vector<u64>{}) << c.work_ns;
        EXPECT_EQ(frame_clock, c.frame_clock) << c.work_ns;
    }
}

TEST(SleepUntilPrecise, TurnsByTheTimeLeft) {
    struct Case {
        u64 left_ns;  // deadline - now; ~0: the deadline has passed
        SleepAction action;
        u64 timer_us, sleep_us;
    };
    const u64 past = ~0ull;
    const Case cases[] = {
        {past, SleepAction::done, 0, 0},          {0, SleepAction::done, 0, 0},
        {1, SleepAction::yield, 0, 0},            {1'400'000, SleepAction::yield, 0, 0},
        {1'500'999, SleepAction::yield, 0, 0},    // 1,500 whole microseconds
        {1'501'000, SleepAction::wait, 701, 1},   {16'667'000, SleepAction::wait, 15'867, 15'167},
    };
    const u64 deadline = 50'000'000'000;
    for (const Case& c : cases) {
        const u64 now = c.left_ns == past ? deadline + 1'000'000 : deadline - c.left_ns;
        const SleepTurn turn = next_sleep_turn(now, deadline);
        EXPECT_EQ(turn.action, c.action) << c.left_ns;
        EXPECT_EQ(turn.timer_us, c.timer_us) << c.left_ns;
        EXPECT_EQ(turn.sleep_us, c.sleep_us) << c.left_ns;
    }
}

TEST(SleepUntilPrecise, EndsByTheClockItIsGiven) {
    // Already passed: one look at the clock.
    sleep_until_precise(5'000, velko3::test::FakeClock::at(6'000));
    EXPECT_EQ(velko3::test::FakeClock::reads, 1u);
    // 1,400 us left, the clock moving 500 us a look: yields at 1,400, 900 and 400 us, ends at the fourth.
    const MonotonicClock clock = velko3::test::FakeClock::at(10'000'000);
    velko3::test::FakeClock::step_ns = 500'000;
    sleep_until_precise(11'400'000, clock);
    EXPECT_EQ(velko3::test::FakeClock::reads, 4u);
}
