#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap_file.hpp"
#include "host/host_window.hpp"
#include "host/session_log.hpp"
#include "host/vblank_hooks.hpp"
#include "runtime/memory_card.hpp"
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

namespace {

// The window hook's state on a session log in a scratch folder, for what a player is told: the
// window is never created, so its status is only stored.
struct WindowMessages {
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    CpuContext ctx;
    HostWindow window;
    AudioOutput audio;
    velko3::test::ScratchDir dir{"window_messages"};
    SessionLog log;
    AudioMixBuffer buffer{};
    u64 frame_clock = 0;
    bool started = false;
    WindowHookState state{window, audio, log, buffer, frame_clock, started};

    WindowMessages() {
        rt.bus.gpu.display_mode = 0x01;  // 320 x 240
        EXPECT_TRUE(log.open(dir / "logs"));
    }
    // The log's lines after the banner, without their time stamps.
    std::vector<std::string> lines() {
        std::ifstream in(log.log_path, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > 22) out.push_back(line.substr(22));
        }
        if (!out.empty()) out.erase(out.begin());
        return out;
    }
};

}  // namespace

// F12: the software bitmap is written first and handed to the present as its capture path; what
// the present did with it decides what the log and the title say. A picture presented and
// written replaces the software one; none presented leaves it; a capture that failed leaves it
// too, byte for byte, and both say that the HD capture failed and the software picture is kept.
TEST(WindowSnapshot, TheLogAndTheTitleSayWhatThePresentKept) {
    struct Case {
        const char* name;
        Capture result;
        bool folder_blocked;  // the session folder is a file: no bitmap can be written
        u64 size;             // of snap_001.bmp afterwards; 0: none is there
        std::string note;     // after the path, in the log and the title
    };
    const u64 software = 54 + 960 * 240;
    const u64 rendered = 54 + 12 * 2;  // the present's own 4 x 2 picture
    const Case cases[] = {
        {"no capture", Capture::none, false, software, ""},
        {"captured", Capture::written, false, rendered, ""},
        {"capture failed", Capture::failed, false, software,
         " (software picture kept; HD capture failed: No space left on device)"},
        {"no bitmap", Capture::none, true, 0, ""},
    };
    for (const Case& c : cases) {
        WindowMessages m;
        const std::filesystem::path snap = m.dir / "logs" / "snap_001.bmp";
        if (c.folder_blocked) {
            velko3::test::write_file(m.dir / "file", {1});
            m.log.folder = m.dir / "file";
        }
        std::string handed = "(not called)";
        std::vector<u8> at_present;
        const PresentFrame present = [&](const std::string& capture_path, std::string& why) {
            handed = capture_path;
            std::error_code ec;
            if (std::filesystem::exists(snap, ec)) at_present = velko3::test::read_file(snap);
            if (c.result == Capture::written) {
                std::string ignored;
                EXPECT_TRUE(replace_with_bmp24(capture_path, 4, 2, [](s32, u8* bgr) { bgr[0] = 0xFF; }, ignored));
            }
            if (c.result == Capture::failed) why = "No space left on device";
            return c.result;
        };
        testing::internal::CaptureStdout();
        snapshot_and_present(m.state, m.rt, m.ctx, present);
        const std::string out = testing::internal::GetCapturedStdout();

        std::error_code ec;
        EXPECT_EQ(std::filesystem::exists(snap, ec) ? std::filesystem::file_size(snap) : 0, c.size) << c.name;
        EXPECT_EQ(handed, c.folder_blocked ? "" : snap.string()) << c.name;
        EXPECT_EQ(at_present.size(), c.folder_blocked ? 0 : software) << c.name << ": the software bitmap comes first";
        if (c.size == software) {
            EXPECT_EQ(velko3::test::read_file(snap), at_present) << c.name;
        }
        const auto lines = m.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        const bool saved = c.size != 0;
        const std::string head =
            "[SNAPSHOT #1 USER_F12] " + (saved ? snap.string() + c.note : std::string("(bmp_failed)")) + " | vb=0 ";
        EXPECT_EQ(lines[0].rfind(head, 0), 0u) << c.name << ": " << lines[0];
        EXPECT_EQ(m.window.status_frames, kSnapshotStatusFrames) << c.name;
        if (saved) {
            EXPECT_EQ(m.window.status_text, "SNAPSHOT SAVED -> " + snap.string() + c.note) << c.name;
        } else {  // the system's words for the folder that is a file
            EXPECT_EQ(m.window.status_text.rfind("SNAPSHOT FAILED (", 0), 0u) << m.window.status_text;
            EXPECT_GT(m.window.status_text.size(), std::string("SNAPSHOT FAILED ()").size()) << m.window.status_text;
        }
        EXPECT_EQ(out, "[" + m.window.status_text + "]\n") << c.name;
    }
}

// The picture a failed capture kept holds its number; the next F12 takes the next one and says
// nothing of the failure before it.
TEST(WindowSnapshot, AfterAFailedCaptureTheNextSnapshotIsPlain) {
    WindowMessages m;
    const PresentFrame failing = [](const std::string&, std::string& why) {
        why = "File too large";
        return Capture::failed;
    };
    const PresentFrame software = [](const std::string&, std::string&) { return Capture::none; };
    testing::internal::CaptureStdout();
    snapshot_and_present(m.state, m.rt, m.ctx, failing);
    snapshot_and_present(m.state, m.rt, m.ctx, software);
    testing::internal::GetCapturedStdout();
    const std::filesystem::path first = m.dir / "logs" / "snap_001.bmp";
    const std::filesystem::path second = m.dir / "logs" / "snap_002.bmp";
    EXPECT_EQ(velko3::test::read_file(first).size(), 54u + 960u * 240u);
    EXPECT_EQ(m.window.status_text, "SNAPSHOT SAVED -> " + second.string());
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[SNAPSHOT #1 USER_F12] " + first.string() +
                                 " (software picture kept; HD capture failed: File too large) | ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("[SNAPSHOT #2 USER_F12] " + second.string() + " | ", 0), 0u) << lines[1];
}

// What the card tells during play goes to the session log and, without the card's path, to the
// title for a few seconds: a save that failed, and then that it landed after all, each once.
// What the load told is the log header's, and is not told again.
TEST(WindowCardNotices, EachNoticeGoesToTheLogAndTheTitle) {
    WindowMessages m;
    const std::filesystem::path card_file = m.dir / "slot.mcr";
    runtime::MemoryCard card;
    ASSERT_TRUE(card.load(card_file));
    card.untold.clear();  // the header's
    tell_card_notices(m.state, card);
    EXPECT_TRUE(m.lines().empty());
    EXPECT_TRUE(m.window.status_text.empty());

    namespace fs = std::filesystem;
    fs::permissions(card_file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    testing::internal::CaptureStderr();
    card.create_file("SAVE", 1);  // the save fails: the card file is read-only
    card.delete_file("SAVE");     // fails too, and says nothing more
    testing::internal::GetCapturedStderr();
    for (int frame = 0; frame < 2; ++frame) tell_card_notices(m.state, card);
    const std::string kept = (m.dir / "slot.unsaved1.mcr").string();
    auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[CARD] Failed to save Memory Card: " + card_file.string() +
                            " (the card file is read-only); trying again while the game runs, and this run's card is "
                            "kept as " + kept + " until then");
    EXPECT_EQ(m.window.status_text, "Failed to save Memory Card (the card file is read-only); trying again while the "
                                    "game runs, and this run's card is kept as " + kept + " until then");
    EXPECT_EQ(m.window.status_frames, kCardStatusFrames);

    fs::permissions(card_file, fs::perms::owner_read | fs::perms::owner_write);
    testing::internal::CaptureStdout();
    card.create_file("AGAIN", 1);  // lands, with the save before it
    testing::internal::GetCapturedStdout();
    for (int frame = 0; frame < 2; ++frame) tell_card_notices(m.state, card);
    lines = m.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[CARD] Memory Card saved after all: " + card_file.string());
    EXPECT_EQ(m.window.status_text, "Memory Card saved after all");
    EXPECT_FALSE(fs::exists(kept)) << "the copy goes once the card file holds it all";
}
