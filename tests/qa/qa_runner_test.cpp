// The runner's state machine and reports, driven VBlank by VBlank over a runtime whose game
// words the test sets: no guest runs, so every press, capture and line can be checked exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/game_facts.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::qa {
namespace {

using runtime::CpuContext;
using runtime::PadState;
using runtime::Runtime;

// A file that cannot be opened gives an empty list rather than an error, so callers check the line
// count before they index into the result.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Picks out quoted lower-case names that are followed directly by a colon, in the order they
// appear. String values are passed over because a comma or bracket follows them. Keys of nested
// objects would be listed among the outer ones, and a key with a digit or capital would be missed.
std::vector<std::string> keys_of(const std::string& line) {
    static const std::regex key("\"([a-z_]+)\":");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

// Holds a runner that has been through init, with its own scratch output folder, runtime and CPU
// context. Tests set the game words, call step() for one VBlank, and then look at the pad, the
// phase, the results or the event file. Several tests also write the runner's phase and counters
// directly to start in the middle of a run.
struct Harness {
    static constexpr u64 kStartNs = 1'000'000'000;
    test::ScratchDir dir{"qa_runner"};
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    CpuContext ctx;
    QaRunner runner;

    explicit Harness(QaOptions o = {}, const std::string& script = "") {
        runner.clock = test::FakeClock::at(kStartNs);  // time passes only where a test moves it
        o.enabled = true;
        o.out_dir = dir.path;
        if (!script.empty()) {
            o.script = dir / "script.txt";
            // The stream is a temporary that closes at the end of this statement, so the script is
            // complete on disk before init reads it.
            std::ofstream(o.script) << script;
        }
        // An EXPECT, because googletest's fatal ASSERT macros return from the function and cannot
        // be used in a constructor. The game state is then set to 11, outside gameplay, so that a
        // fresh runner stays in its boot phase.
        EXPECT_TRUE(runner.init(o));
        set_game(11, 0, 0);
    }
    // Writes the words the runner reads to follow the game. State 0 is gameplay, 4 an open menu
    // and 6 a cutscene in these tests. The level state is signed and is stored by its bit pattern,
    // so -1 or -3 must come back out as a negative number in the reports.
    void set_game(u32 gs, u32 level_id, s32 level_state = 0) {
        rt->bus.write32(game::kGameStateWord, gs);
        rt->bus.write32(game::kLevelIdWord, level_id);
        rt->bus.write32(game::kLevelStateWord, static_cast<u32>(level_state));
    }
    void set_position(s32 x, s32 y, s32 z) {
        rt->bus.write32(game::kPlayerPositionX, static_cast<u32>(x));
        rt->bus.write32(game::kPlayerPositionY, static_cast<u32>(y));
        rt->bus.write32(game::kPlayerPositionZ, static_cast<u32>(z));
    }
    // Returns a reference to the runtime's own pad state, which the next step overwrites. A test
    // that needs the pad beyond that has to copy it.
    const PadState& step() {
        runner.on_vblank(*rt, ctx);
        return rt->pad_state;
    }
    // Enters the playtest of `level` directly, as a finished load would.
    void start_playtest(u32 level, u64 list_length = 1) {
        // The game words must show the wanted level in gameplay before start_next_level runs: that
        // is what lets the runner skip the warp and go straight to the playtest. From state 11 the
        // same call ends in the Warp phase instead. The ASSERT leaves only this helper, so the
        // calling test still continues after a failure here.
        runner.options.levels.assign(list_length, level);
        set_game(0, level);
        runner.boot_vblanks = 0;
        runner.start_next_level(*rt, ctx);
        ASSERT_EQ(runner.phase, QaPhase::Playtest);
    }
    // Reads the file while the runner is still alive, so the tests also depend on an event
    // reaching the disk as soon as it is reported, not when the runner is destroyed.
    std::vector<std::string> events() { return read_lines(dir / "qa_events.jsonl"); }
};

// Pad bits are active low: a cleared bit is a button held down, and a pad at rest has its bits
// set.
bool pressed(const PadState& p, u32 bit) { return (p.buttons & (1u << bit)) == 0; }

TEST(QaRunner, InitRefusesWithoutQaAndFillsTheDefaultLevel) {
    QaRunner off;
    EXPECT_FALSE(off.init(QaOptions{}));
    EXPECT_FALSE(off.running);

    Harness h;
    // No levels were given, so init puts level 10 in the list; the start event below therefore
    // reports a level_count of 1.
    EXPECT_EQ(h.runner.options.levels, std::vector<u32>{10});
    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "{\"event\":\"start\",\"mode\":\"levels\",\"level_count\":1,\"play_frames\":240,\"load_timeout\":2400,"
              "\"hd_enabled\":false,\"hd_adapter\":\"\",\"widescreen\":false,\"test_atlas\":false,"
              "\"test_memcard\":false,\"boot_load_save\":false}");
}

TEST(QaRunner, InitFailsForABadScriptOrOutputFolder) {
    test::ScratchDir dir("qa_runner_init");
    QaOptions o;
    o.enabled = true;
    o.out_dir = dir / "out";
    o.script = dir / "missing.txt";
    QaRunner a;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.init(o));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[QA ERROR] Failed to load QA script: "), std::string::npos);

    test::write_file(dir / "file", {'x'});
    // The script path is cleared so that the second runner gets past the script and fails at the
    // output folder, which gives the other error message.
    o.script.clear();
    o.out_dir = dir / "file";  // a file where the folder should be
    QaRunner b;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.init(o));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[QA ERROR] Failed to open "), std::string::npos);
}

TEST(QaRunner, BootPressesThroughTheTitleMenus) {
    Harness h;
    struct Case {
        u32 menu;
        u64 vblank;  // total_vblanks of the step
        std::vector<u32> buttons;
    };
    const Case cases[] = {
        {1, 30, {kStart}}, {1, 36, {}},       {4, 10, {kLeft}},  {4, 35, {kCross}}, {4, 40, {}},
        {2, 40, {kCross}}, {3, 46, {}},       {0, 40, {}},       {7, 80, {kCross}},
    };
    // The buttons depend on the menu byte and on the running VBlank total. The step raises the
    // total before it chooses, so the total is set one short: 29 here tests VBlank 30. The whole
    // button word is compared, so an extra press fails the case as much as a missing one.
    for (const Case& c : cases) {
        h.runner.total_vblanks = c.vblank - 1;
        h.rt->bus.write32(game::kTitleMenuStateWord, 0xAB00 | c.menu);  // only the low byte counts
        const PadState& p = h.step();
        u16 expected = kNoButtons;
        for (u32 b : c.buttons) expected = press(expected, b);
        EXPECT_EQ(p.buttons, expected) << "menu " << c.menu << " vb " << c.vblank;
    }
    // With load_save set, menu 4 follows a different rhythm: Cross comes without the Left that the
    // new-game path gives at VBlank 10.
    h.runner.options.load_save = true;
    h.rt->bus.write32(game::kTitleMenuStateWord, 4);
    h.runner.total_vblanks = 60 - 1;  // 60 mod 45 is 15
    EXPECT_TRUE(pressed(h.step(), kCross));
    h.runner.total_vblanks = 10 - 1;
    EXPECT_EQ(h.step().buttons, kNoButtons);  // no Left on the load path
}

TEST(QaRunner, BootCompletesAfterFortyFiveGameplayVblanksAndTimesOut) {
    Harness h;
    h.set_game(0, 10);
    // The boot needs 45 gameplay VBlanks in total, so after 44 it must still be waiting and the
    // next step completes it. As the first level in the list is already running, the runner enters
    // the playtest without a warp.
    for (int i = 0; i < 44; ++i) h.step();
    EXPECT_EQ(h.runner.phase, QaPhase::Boot);
    h.step();
    EXPECT_EQ(h.runner.phase, QaPhase::Playtest);  // level 10 was loaded by the boot
    EXPECT_EQ(h.runner.boot_vblanks, 45u);
    const auto boot_lines = h.events();
    ASSERT_EQ(boot_lines.size(), 2u);  // start, boot_ok
    EXPECT_EQ(keys_of(boot_lines[1]),
              (std::vector<std::string>{"event", "vblanks", "wall_ms", "level_id", "boot_load_save", "title_bmp"}));

    QaOptions o;
    o.boot_timeout = 20;
    Harness t(o);
    t.set_game(0, 9, -3);  // gameplay below level 10 is no boot
    testing::internal::CaptureStderr();
    // Five steps more than the timeout of 20. The exact comparison of stderr and the count of two
    // event lines show that the timeout is reported once and that a finished runner ignores later
    // VBlanks.
    for (int i = 0; i < 25; ++i) t.step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QA FAIL] Boot timeout at vb=20 (gs=0 lid=9 lvl_st=-3)\n");
    EXPECT_TRUE(t.ctx.halted);
    EXPECT_EQ(t.runner.phase, QaPhase::Done);
    const auto lines = t.events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "{\"event\":\"boot_timeout\",\"vblanks\":20,\"gs\":0,\"level_id\":9,\"lvl_st\":-3,\"bmp\":\"boot_timeout.bmp\"}");
    EXPECT_TRUE(std::filesystem::exists(t.dir / "boot_timeout.bmp"));
}

// The input schedule by quarter of the movement time, per category, as pads.
TEST(QaRunner, PlaytestScheduleByQuarter) {
    struct Case {
        u32 level;
        u64 u;  // playtest step; P = 240 with the pause test, so H = 180 and quarters of 45
        u32 gs;
        std::vector<u32> buttons;
        u8 lx, ly;
    };
    // The quarters cover steps 0 to 44, 45 to 89, 90 to 134 and 135 to 179, so 45, 90 and 135 test
    // the first step of a quarter and 179 the last step of the schedule. Level 15 is a speedway
    // and has its own directions and stick values. In game state 1, steps 48 and 96 get an extra
    // Cross as multiples of 16.
    const Case cases[] = {
        {11, 0, 0, {kUp}, 0x80, 0},
        {11, 12, 0, {kUp, kCross}, 0x80, 0},
        {11, 24, 0, {kUp}, 0x80, 0},
        {11, 28, 1, {kUp, kCross}, 0x80, 0},
        {11, 45, 0, {kRight, kSquare}, 255, 32},
        {11, 48, 1, {kRight, kSquare, kCross}, 255, 32},  // the level's dialog gets Cross
        {11, 90, 0, {kLeft}, 16, 32},
        {11, 100, 0, {kLeft, kCircle}, 16, 32},
        {11, 135, 0, {kUp, kR2}, 0x80, 0},
        {11, 150, 0, {kUp, kL2}, 0x80, 0},
        {15, 0, 0, {kDown}, 0x80, 224},
        {15, 50, 0, {kRight, kCircle}, 232, 168},
        {15, 100, 0, {kLeft}, 24, 168},
        {15, 100, 1, {kLeft}, 24, 168},  // 100 mod 16 is 4: no Cross
        {15, 96, 1, {kLeft, kCross}, 24, 168},
        {15, 179, 0, {kDown}, 0x80, 192},
    };
    for (const Case& c : cases) {
        // A new harness for each row keeps counters and pad state from leaking between rows. The
        // row's game state is written after start_playtest, which itself sets gameplay; a row with
        // state 1 could not have entered the playtest by that path.
        Harness h;
        h.start_playtest(c.level);
        h.runner.phase_vblanks = c.u;  // the step adds one
        h.set_game(c.gs, c.level);
        const PadState& p = h.step();
        u16 expected = kNoButtons;
        for (u32 b : c.buttons) expected = press(expected, b);
        EXPECT_EQ(p.buttons, expected) << "level " << c.level << " u " << c.u << " gs " << c.gs;
        EXPECT_EQ(p.left_x, c.lx) << c.u;
        EXPECT_EQ(p.left_y, c.ly) << c.u;
        EXPECT_EQ(p.right_x, 0x80);
    }
}

// A whole default playtest against a menu that opens and closes as the presses say.
TEST(QaRunner, PlaytestPauseTestCapturesAndResult) {
    Harness h;
    h.start_playtest(10);
    h.set_position(100, -50, 7);
    // The playtest was entered before the position was written, so the start that the runner
    // recorded is replaced by hand. Without this the displacement would be measured from the wrong
    // point.
    h.runner.current.start_pos = {100, -50, 7};
    u32 gs = 0;
    s32 x = 100;
    for (u64 u = 0; u < 240; ++u) {
        h.set_game(gs, 10);
        // The player moves 3 units in each of the first 180 VBlanks, from x = 100 to 100 + 180 * 3
        // = 640. That gives the end position and the greatest displacement of 540 checked below.
        if (u < 180) h.set_position(x += 3, -50, 7);
        // Raising the flip count stands for a new picture. It rises for 200 of the 240 VBlanks and
        // then stays put, which gives 200 flips and a longest freeze of 40.
        h.rt->bus.gpu.flip_count += (u < 200) ? 1 : 0;  // the picture freezes for the last 40
        const PadState p = h.step();
        // Closes the loop between runner and game: a Start press seen in one VBlank changes the
        // state that the runner reads in the next. The pause test can then record both that the
        // menu opened and that play resumed.
        if (u > 180) {
            if (pressed(p, kStart) && gs == 0) gs = 4;      // opens the pause menu
            else if (pressed(p, kStart) && gs == 4) gs = 0;  // and closes it
        }
    }
    EXPECT_EQ(h.runner.results.size(), 1u);
    const LevelResult& r = h.runner.results.at(0);
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.play_vblanks, 240u);
    EXPECT_TRUE(r.pause_tested && r.pause_entered && r.pause_resumed);
    EXPECT_FALSE(r.atlas_tested);
    EXPECT_EQ(r.spawn_bmp, "lvl_10_spawn.bmp");
    EXPECT_EQ(r.action_bmp, "lvl_10_action.bmp");
    EXPECT_EQ(r.pause_bmp, "lvl_10_pause.bmp");
    EXPECT_EQ(r.spawn_hd_bmp, "");
    EXPECT_EQ(r.end_pos, (Position{640, -50, 7}));
    EXPECT_DOUBLE_EQ(r.max_displacement, 540.0);
    EXPECT_EQ(r.max_freeze_vblanks, 40u);
    EXPECT_EQ(r.play_flips, 200u);
    EXPECT_EQ(r.disp_w, 256u);
    for (const char* f : {"lvl_10_spawn.bmp", "lvl_10_action.bmp", "lvl_10_pause.bmp"})
        EXPECT_TRUE(std::filesystem::exists(h.dir / f)) << f;
    EXPECT_TRUE(h.ctx.halted);  // the list is done

    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 2u);  // start, level_result (the boot was skipped here)
    const std::vector<std::string> keys = keys_of(lines[1]);
    // The complete key list in its exact order. Adding, renaming or moving a field of level_result
    // means changing this list as well.
    const std::vector<std::string> expected = {
        "event", "level_id", "level_name", "category", "load_ok", "status", "load_vblanks", "load_wall_ms",
        "play_vblanks", "play_wall_ms", "final_gs", "final_level_id", "disp_w", "disp_h", "play_draws", "play_flips",
        "play_vram_uploads", "play_cd_sectors", "play_xa_decoded", "play_spu_kon", "play_spu_underruns",
        "play_spu_non_zero", "play_fallbacks", "play_dispatch_calls", "load_fallbacks", "load_spu_underruns",
        "max_freeze_vblanks", "hd_captured", "hd_prims", "hd_batches", "start_pos", "end_pos", "max_displacement",
        "pause_tested", "pause_entered", "pause_resumed", "atlas_tested", "atlas_entered", "atlas_closed", "atlas_gs",
        "spawn_bmp", "spawn_hd_bmp", "action_bmp", "action_hd_bmp", "pause_bmp", "atlas_bmp", "error_bmp", "notes"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(lines[1].find("\"start_pos\":[100,-50,7],\"end_pos\":[640,-50,7],\"max_displacement\":540,"),
              std::string::npos);
}

TEST(QaRunner, PlayLengthsAndCaptureMoments) {
    struct Case {
        u64 play_frames;
        bool pause, atlas;
        u64 vblanks;        // VBlanks the level lasts
        bool action, pause_tested;
    };
    // The atlas test adds 340 VBlanks to the play length, so 40 becomes 380 and 100 becomes 440.
    // The pause test takes its time from within the play length, so 240 stays 240, and at 70 it is
    // left out along with the action capture. A play length of 0 still lasts one VBlank.
    const Case cases[] = {
        {240, true, false, 240, true, true},  {70, true, false, 70, false, false},
        {0, false, false, 1, true, false},     {40, false, true, 380, true, false},
        {100, true, true, 440, true, true},    {5, false, false, 5, false, false},
    };
    for (const Case& c : cases) {
        QaOptions o;
        o.play_frames = c.play_frames;
        o.pause = c.pause;
        o.atlas = c.atlas;
        Harness h(o);
        h.start_playtest(12);
        u64 n = 0;
        // The limit of 2000 turns a level that does not end into a failed test instead of a hang:
        // results stays empty and at(0) then throws.
        while (h.runner.results.empty() && n < 2000) {
            h.step();
            ++n;
        }
        const LevelResult& r = h.runner.results.at(0);
        EXPECT_EQ(n, c.vblanks) << c.play_frames;
        EXPECT_EQ(r.play_vblanks, c.vblanks) << c.play_frames;
        EXPECT_EQ(!r.action_bmp.empty(), c.action) << c.play_frames;
        EXPECT_EQ(r.pause_tested, c.pause_tested) << c.play_frames;
        EXPECT_EQ(r.atlas_tested, c.atlas) << c.play_frames;
        EXPECT_EQ(r.spawn_bmp, "lvl_12_spawn.bmp");
    }
}

TEST(QaRunner, CutsceneWatchLengthAndCaptures) {
    // The three lengths lie above the watch limit of 180, between the limits, and below the point
    // where captures are possible.
    for (const u64 p : {240u, 100u, 9u}) {
        QaOptions o;
        o.play_frames = p;
        Harness h(o);
        h.runner.options.levels = {61};
        h.runner.start_next_level(*h.rt, h.ctx);
        ASSERT_EQ(h.runner.phase, QaPhase::Warp);
        // Sets what the warp would have left behind, so the test needs no loader function. The
        // game words then show cutscene 61 running, and 35 such VBlanks are what the runner needs
        // to accept the load; the result repeats that number as load_vblanks.
        h.runner.target_is_cutscene = true;
        h.runner.phase = QaPhase::Loading;  // as after the warp
        h.runner.phase_vblanks = 0;
        h.set_game(6, 61, -1);
        for (int i = 0; i < 35; ++i) h.step();
        ASSERT_EQ(h.runner.phase, QaPhase::Cutscene) << p;
        u64 n = 0;
        std::string action_at;
        while (h.runner.results.empty() && n < 400) {
            h.step();
            ++n;
            // The capture moment is found from outside, as the first step after which the file
            // exists. An empty string means that no capture was made.
            if (action_at.empty() && std::filesystem::exists(h.dir / "lvl_61_action.bmp")) action_at = std::to_string(n);
        }
        const u64 length = p < 180 ? p : 180;
        EXPECT_EQ(n, length) << p;
        const LevelResult& r = h.runner.results.at(0);
        EXPECT_EQ(r.category, "cutscene");
        EXPECT_EQ(r.load_vblanks, 35u);
        EXPECT_EQ(r.spawn_bmp, p >= 21 ? "lvl_61_spawn.bmp" : "");
        // The action capture falls nine VBlanks before the last one: at 171 for the length of 180
        // and at 91 for 100. A length of 9 leaves no room for it, and the spawn capture needs at
        // least 21.
        EXPECT_EQ(action_at, p >= 10 ? std::to_string(length - 9) : "") << p;
        EXPECT_FALSE(r.pause_tested);
    }
}

TEST(QaRunner, LoadTimeoutRecordsTheLevel) {
    QaOptions o;
    // With a limit of 0 the first loading step already times out, so one call to step() is enough.
    o.load_timeout = 0;
    Harness h(o);
    // Neither id is in the level table. Level 19 gets a made-up name and the category "unknown",
    // while 72 is treated as a cutscene although the table has no entry for it.
    h.runner.options.levels = {19, 72};
    h.runner.start_next_level(*h.rt, h.ctx);
    EXPECT_EQ(h.runner.current.level_name, "Level 19");
    EXPECT_EQ(h.runner.current.category, "unknown");
    h.runner.phase = QaPhase::Loading;  // as after the warp
    h.runner.phase_vblanks = 0;
    // The reported state and level come from the game words at the moment of the timeout, so they
    // differ from the target level 19.
    h.set_game(5, 11, 2);
    testing::internal::CaptureStderr();
    h.step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QA FAIL] Level 19 (Level 19): Timed out waiting for level/cutscene ready (final gs=5, cur_lid=11, "
              "lvl_st=2)\n");
    ASSERT_EQ(h.runner.results.size(), 1u);
    const LevelResult& r = h.runner.results[0];
    EXPECT_FALSE(r.load_ok);
    EXPECT_EQ(r.status, "load_timeout");
    EXPECT_EQ(r.final_gs, 5u);
    EXPECT_EQ(r.final_level_id, 11u);
    EXPECT_EQ(r.disp_h, 240u);
    EXPECT_EQ(r.error_bmp, "lvl_19_timeout.bmp");
    EXPECT_EQ(r.play_vblanks, 0u);
    EXPECT_EQ(h.runner.target_level, 72u);  // the sweep goes on
    EXPECT_TRUE(h.runner.target_is_cutscene);
    EXPECT_EQ(h.runner.current.category, "cutscene");
}

// A harness whose script init has already loaded, placed where a completed boot would leave it.
// The stable count of 45 matches the gameplay VBlanks that the boot waits for, so a script can
// find the game ready on its first step.
struct ScriptHarness : Harness {
    explicit ScriptHarness(const std::string& text) : Harness(QaOptions{}, text) {
        runner.phase = QaPhase::Script;  // as after the boot
        runner.stable_count = 45;
    }
};

// Traces one script through the VBlank numbers in its events: the wait ends at 1, the input holds
// for 2 to 4, the two checks take 5 and 6, the second wait times out at 7 and the snapshot is
// taken at 8. One more step finds no command left and ends the run.
TEST(QaRunner, ScriptCommandsOneVblankAtATime) {
    ScriptHarness h(
        "WAIT_GAMEPLAY 5\n"
        "INPUT 3 CROSS 0 255\n"
        "CHECK_MOVED first\n"
        "CHECK_MOVED second\n"
        "WAIT_GAMEPLAY 0\n"
        "SNAP shots/one\n");
    h.set_game(0, 12);
    h.set_position(3, 4, 0);
    h.step();  // the boot's stable count carries over: ready at once
    EXPECT_EQ(h.runner.command_index, 1u);
    for (int i = 0; i < 3; ++i) {
        // 0xBFFF is 0xFFFF with bit 14 cleared, the bit for Cross. The two numbers after the
        // button are the stick's x and y.
        EXPECT_EQ(h.step().buttons, 0xBFFF);
        EXPECT_EQ(h.rt->pad_state.left_y, 255);
    }
    EXPECT_EQ(h.runner.command_index, 2u);
    // From (3, 4, 0) to (6, 8, 0) is 3 and 4 units along two axes, a distance of 5. A check also
    // makes the present position the new reference, so the second one, with the player standing
    // still, reports 0.
    h.set_position(6, 8, 0);
    h.step();
    h.set_position(6, 8, 0);
    h.step();
    h.set_game(6, 12);
    h.step();  // WAIT_GAMEPLAY 0 outside gameplay: times out at once
    h.set_game(0, 12);
    h.step();
    EXPECT_TRUE(std::filesystem::exists(h.dir / "shots" / "one.bmp"));
    h.step();
    EXPECT_TRUE(h.ctx.halted);
    EXPECT_EQ(h.runner.phase, QaPhase::Done);

    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "{\"event\":\"script_gameplay_ready\",\"vb\":1,\"waited_vb\":1,\"level_id\":12}");
    EXPECT_EQ(lines[2],
              "{\"event\":\"script_check_moved\",\"vb\":5,\"label\":\"first\",\"level_id\":12,\"displacement\":5,"
              "\"pos\":[6,8,0]}");
    EXPECT_EQ(lines[3],
              "{\"event\":\"script_check_moved\",\"vb\":6,\"label\":\"second\",\"level_id\":12,\"displacement\":0,"
              "\"pos\":[6,8,0]}");
    EXPECT_EQ(lines[4], "{\"event\":\"script_timeout\",\"vb\":7,\"gs\":6,\"level_id\":12}");
    EXPECT_EQ(lines[5],
              "{\"event\":\"script_snap\",\"vb\":8,\"level_id\":12,\"gs\":0,\"bmp\":\"shots/one.bmp\",\"hd_bmp\":\"\"}");
}

TEST(QaRunner, ScriptMenuTestsPressBlindly) {
    ScriptHarness h("PAUSE_TEST\nATLAS_TEST\nCHECK_MOVED\n");
    h.set_game(0, 10);
    std::vector<u64> start_at, select_at, triangle_at;
    // The pause test takes 60 VBlanks, the atlas test 70 and the check one, 131 together. The game
    // state stays at 0 throughout, so the presses listed below follow from the VBlank count alone
    // and not from a menu that opened.
    for (u64 vb = 1; vb <= 131; ++vb) {
        const PadState p = h.step();
        if (pressed(p, kStart)) start_at.push_back(vb);
        // Subtracting 60 counts from the start of the atlas test, which makes its press times
        // comparable with those of the pause test: both begin at 2 to 6.
        if (pressed(p, kSelect)) select_at.push_back(vb - 60);
        if (pressed(p, kTriangle)) triangle_at.push_back(vb - 60);
    }
    EXPECT_EQ(start_at, (std::vector<u64>{2, 3, 4, 5, 6, 28, 29, 30, 31, 32}));
    EXPECT_EQ(select_at, (std::vector<u64>{2, 3, 4, 5, 6}));
    EXPECT_EQ(triangle_at, (std::vector<u64>{36, 37, 38, 39, 40}));
    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "{\"event\":\"script_pause_done\",\"vb\":60,\"gs\":0}");
    EXPECT_EQ(lines[2], "{\"event\":\"script_atlas_done\",\"vb\":130,\"gs\":0}");
    EXPECT_NE(lines[3].find("\"displacement\":0,"), std::string::npos);  // no reference yet
}

// A stand-in for the game's loader: records its call and lets VBlanks arrive while it loads.
struct LoaderCalls {
    int calls = 0;
    u32 a0 = 0, a1 = 0, sp = 0, ra = 0;
    // The warp-related words as the loader finds them on entry, which shows that they were cleared
    // before the call and not after it.
    std::vector<u32> cleared;
};
// Global so that the plain function below can record into it. It outlives a round of the test, so
// the test resets it before building the next harness.
LoaderCalls g_loader;

// Reads the call as the MIPS convention passes it: the arguments in registers 4 and 5, the stack
// pointer in 29 and the return address in 31.
void fake_load_level(Runtime& rt, CpuContext& ctx) {
    ++g_loader.calls;
    g_loader.a0 = ctx.r[4];
    g_loader.a1 = ctx.r[5];
    g_loader.sp = ctx.r[29];
    g_loader.ra = ctx.r[31];
    for (const u32 word : game::kWarpClearedWords) g_loader.cleared.push_back(rt.bus.read32(word));
    ctx.r[29] = 0x1234;  // clobbered registers are the warp's to restore
    ctx.r[16] = 0x5678;
    // Calls the runner's VBlank hook again from inside the hook that started the load. A runner
    // that marked the warp as done only after the loader returned would call the loader a second
    // time here.
    for (int i = 0; i < 25; ++i) rt.vblank_callback(rt, ctx);
}

TEST(QaRunner, WarpCallsTheLoaderOnceAndRestoresTheContext) {
    // Covers the three ways into the loader: a cutscene command, a plain WARP and the level list.
    // WARP 61 must behave like WARP_CUTSCENE 61, because the id alone makes it a cutscene and
    // selects mode 6; level 11 from the list uses mode 0.
    for (const char* script : {"WARP_CUTSCENE 61\n", "WARP 61\n", ""}) {
        g_loader = {};
        Harness h;
        if (*script) {
            h.runner.commands.clear();
            h.runner.options.script = h.dir / "s.txt";
            std::ofstream(h.runner.options.script) << script;
            ASSERT_TRUE(load_qa_script(h.runner.options.script, h.runner.commands));
            h.runner.phase = QaPhase::Script;
        } else {
            h.runner.options.levels = {11};
            h.runner.start_next_level(*h.rt, h.ctx);
            ASSERT_EQ(h.runner.phase, QaPhase::Warp);
        }
        h.rt->register_function(game::kLoadLevelFunction, fake_load_level);
        // The fake loader invokes this callback, so it has to be set before the first step. The
        // steps below call the runner directly and do not go through it.
        h.rt->set_vblank_callback([&](Runtime& rt, CpuContext& ctx) { h.runner.on_vblank(rt, ctx); });
        // A value other than 0 is needed, or the loader would read zeros even if the warp had
        // cleared nothing.
        for (const u32 word : game::kWarpClearedWords) h.rt->bus.write32(word, 7);
        h.set_game(0, 10);
        // Not a multiple of 8 on purpose of the check: 0x801FFF04 less 256 is 0x801FFE04, and
        // rounding down to 8 gives 0x801FFE00. Registers 29 and 16 are overwritten by the fake
        // loader, so finding these values again afterwards shows that the context was restored.
        h.ctx.r[29] = 0x801FFF04;
        h.ctx.r[31] = 0x80011110;
        h.ctx.r[16] = 0x42;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 20; ++i) h.step();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_loader.calls, 1) << script;  // VBlanks inside the loader do not warp again
        const bool cutscene = *script != 0;
        EXPECT_EQ(g_loader.a0, cutscene ? 6u : 0u);
        EXPECT_EQ(g_loader.a1, cutscene ? 61u : 11u);
        EXPECT_EQ(g_loader.sp, 0x801FFE00u);  // 256 bytes below, 8-aligned
        EXPECT_EQ(g_loader.ra, runtime::kReturnSentinel);
        EXPECT_EQ(g_loader.cleared, (std::vector<u32>{0, 0, 0, 0}));
        EXPECT_EQ(h.ctx.r[29], 0x801FFF04u);
        EXPECT_EQ(h.ctx.r[31], 0x80011110u);
        EXPECT_EQ(h.ctx.r[16], 0x42u);
        EXPECT_NE(out.find(cutscene ? "Warping via native LoadLevel(6, 61)..." : "Warping via native LoadLevel(0, 11)..."),
                  std::string::npos);
        if (cutscene) {
            const auto lines = h.events();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(keys_of(lines[1]), (std::vector<std::string>{"event", "vb", "target_level", "cutscene"}));
            EXPECT_NE(lines[1].find("\"target_level\":61,\"cutscene\":true}"), std::string::npos);
        } else {
            // The fake loader leaves the level word at 10, so the load of 11 is not complete and
            // the runner has to stay in Loading.
            EXPECT_EQ(h.runner.phase, QaPhase::Loading);
        }
    }
}

// The wall-clock figures by the runner's clock, which moves a set time before each VBlank:
// 10.5 ms through the boot and the play, 7.25 ms through a load.
TEST(QaRunner, WallClockFiguresComeFromItsClock) {
    Harness h;
    // The clock moves before the step, so the runner sees the new time within that VBlank, and n
    // steps after a starting point measure n full intervals.
    auto step_after = [&h](u64 ns) {
        test::FakeClock::now_ns += ns;
        h.step();
    };
    h.set_game(0, 10);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 45; ++i) step_after(10'500'000);
    // Kept in a variable because an ASSERT at this point would return with stdout still captured.
    // It also guards the loop, which would otherwise wait for a result from a playtest that had
    // not begun.
    const bool playing = h.runner.phase == QaPhase::Playtest;
    while (playing && h.runner.results.empty()) step_after(10'500'000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[QA vb=45] Boot complete -> Level 10 in 472.5 ms\n");
    const auto lines = h.events();
    ASSERT_GE(lines.size(), 2u);  // start, boot_ok
    EXPECT_NE(lines[1].find("\"vblanks\":45,\"wall_ms\":472.5,"), std::string::npos) << lines[1];
    ASSERT_TRUE(playing);
    ASSERT_EQ(lines.size(), 3u);  // and level_result
    ASSERT_EQ(h.runner.results.size(), 1u);
    const LevelResult& r = h.runner.results[0];
    EXPECT_EQ(r.play_vblanks, 240u);
    EXPECT_DOUBLE_EQ(r.load_wall_ms, 472.5) << "the level loaded at the boot";
    // 240 VBlanks at 10.5 ms make 2520 ms. Added to the boot's 45 * 10.5 = 472.5 ms, that is the
    // 2992.5 ms total in the summary.
    EXPECT_DOUBLE_EQ(r.play_wall_ms, 2520.0);
    EXPECT_NE(lines.back().find("\"load_wall_ms\":472.5,\"play_vblanks\":240,\"play_wall_ms\":2520,"),
              std::string::npos);
    h.runner.finish(*h.rt, h.ctx);
    EXPECT_EQ(read_lines(h.dir / "qa_summary.json").at(2), "  \"total_wall_ms\": 2992.5,");
    EXPECT_EQ(read_lines(h.dir / "qa_summary.json").at(4), "  \"boot_wall_ms\": 472.5,");

    // A load from the warp to the level's readiness, and one that times out.
    for (const bool ready : {true, false}) {
        QaOptions o;
        o.load_timeout = ready ? 2400 : 30;
        Harness l(o);
        l.runner.options.levels = {11};
        l.runner.start_next_level(*l.rt, l.ctx);
        test::FakeClock::now_ns = 5'000'000'000;
        // The load is timed from this snapshot, which the skipped warp would have taken. It must
        // follow the clock change above, or the jump to 5 seconds would count as loading time.
        l.runner.load_snapshot = snapshot_counters(*l.rt, l.runner.total_vblanks, l.runner.clock);
        l.runner.phase = QaPhase::Loading;  // as after the warp
        l.set_game(ready ? 0 : 3, 11);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 45 && l.runner.phase == QaPhase::Loading; ++i) {
            test::FakeClock::now_ns += 7'250'000;
            l.step();
        }
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // A load that succeeds leaves its figures in current while the level plays; one that times
        // out has already been moved to results. The times are 45 * 7.25 = 326.25 ms up to
        // readiness and 30 * 7.25 = 217.5 ms up to the limit.
        EXPECT_DOUBLE_EQ(ready ? l.runner.current.load_wall_ms : l.runner.results.at(0).load_wall_ms,
                         ready ? 326.25 : 217.5)
            << ready;
    }
}

TEST(QaRunner, FinishWritesSummaryCardAndOneFinish) {
    Harness h;
    // With a card attached, finish reports memcard_result before the finish event. The second call
    // to finish must add nothing, which the count of three lines proves.
    ASSERT_TRUE(h.rt->bios.attach_memory_card(h.dir / "card.mcr"));
    h.runner.finish(*h.rt, h.ctx);
    h.runner.finish(*h.rt, h.ctx);
    EXPECT_FALSE(h.runner.running);
    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "{\"event\":\"memcard_result\",\"boot_load_save\":false,\"file_count\":0,\"sectors_read\":0,"
              "\"sectors_written\":0,\"files\":[]}");
    EXPECT_EQ(lines[2], "{\"event\":\"finish\",\"total_vblanks\":0,\"levels_tested\":0}");
    const auto summary = read_lines(h.dir / "qa_summary.json");
    ASSERT_EQ(summary.size(), 14u);
    EXPECT_EQ(summary.front(), "{");
    EXPECT_EQ(summary[1], "  \"total_vblanks\": 0,");
    EXPECT_EQ(keys_of(summary[2]), std::vector<std::string>{"total_wall_ms"});
    EXPECT_EQ(summary[5], "  \"hd_enabled\": false,");
    EXPECT_EQ(summary[12], "  \"levels_tested\": 0");
    EXPECT_EQ(summary.back(), "}");
}

TEST(QaRunner, CrashRecord) {
    Harness h;
    h.ctx.pc = 0x80012345;
    h.ctx.r[29] = 0x801FFF00;
    h.ctx.r[31] = 0x80010000;
    h.rt->last_function = 0x8005FCCC;
    h.set_game(0, 11);
    // Addresses and the exception code are written as unsigned decimals, so 0x80012345 appears as
    // 2147558213. The target level 10 comes from the runner's list and the current level 11 from
    // the game word; the picture is named after the target.
    h.runner.record_crash(0xC0000005, *h.rt, h.ctx);
    const auto lines = h.events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "{\"event\":\"crash\",\"exception_code\":3221225477,\"vb\":0,\"target_level\":10,\"current_level\":11,"
              "\"gs\":0,\"pc\":2147558213,\"sp\":2149580544,\"ra\":2147549184,\"last_func\":2147876044,"
              "\"last_dispatch\":0,\"bmp\":\"lvl_10_crash.bmp\"}");
    EXPECT_TRUE(h.runner.running);  // the process ends without finish
}

}  // namespace
}  // namespace velko3::qa
