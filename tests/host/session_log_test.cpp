#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>

#include "host/session_log.hpp"
#include "runtime/machine.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/other_process.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using namespace velko3::host;
using runtime::CpuContext;
using runtime::Runtime;
using velko3::test::read_file;
using velko3::test::ScratchDir;

namespace {

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The text after "[YYYY-MM-DD HH:MM:SS] ", checking the stamp's form.
std::string text_of(const std::string& line) {
    static const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    return line.size() > 22 ? line.substr(22) : std::string();
}

class SessionLogTest : public testing::Test {
protected:
    std::unique_ptr<Runtime> owner = std::make_unique<Runtime>();
    Runtime& rt = *owner;
    CpuContext ctx;
    ScratchDir dir{"session_log"};
    SessionLog log;

    void SetUp() override { rt.bus.gpu.display_mode = 0x01; }  // 320 x 240
    void set_states(u32 game, s32 level) {
        rt.bus.write32(kGameStateAddress, game);
        rt.bus.write32(kLevelStateAddress, static_cast<u32>(level));
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const std::string& line : read_lines(log.log_path)) out.push_back(text_of(line));
        return out;
    }
    // A picture with a distinct colour in every pixel of the display area's first rows.
    void paint_vram() {
        for (u32 y = 0; y < 512; ++y)
            for (u32 x = 0; x < 1024; ++x) rt.bus.gpu.vram[y * 1024 + x] = static_cast<u16>((x * 7 + y * 131) & 0xFFFF);
    }
};

}  // namespace

TEST_F(SessionLogTest, StateLinesOnFirstFrameAndOnChanges) {
    ASSERT_TRUE(log.open(dir / "logs"));
    set_states(0, 3);
    log.on_frame(rt, ctx, 1.0);  // first frame: always a line
    log.on_frame(rt, ctx, 1.0);  // nothing changed
    set_states(0, 4);
    log.on_frame(rt, ctx, 1.0);  // level change outside game state 5: nothing
    set_states(5, 4);
    log.on_frame(rt, ctx, 1.0);  // game state change
    set_states(5, 7);
    log.on_frame(rt, ctx, 1.0);  // level change in game state 5
    const auto t = texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "=== Velko 3 PS1 Static Recomp Playtest Session Started ===");
    EXPECT_EQ(t[1].rfind("[STATE] vb=1 gs=0 ld_st=0 lvl_st=3 disp=320x240 ", 0), 0u) << t[1];
    EXPECT_EQ(t[2].rfind("[STATE] vb=4 gs=5 ld_st=0 lvl_st=4 ", 0), 0u) << t[2];
    EXPECT_EQ(t[3].rfind("[STATE] vb=5 gs=5 ld_st=0 lvl_st=7 ", 0), 0u) << t[3];
}

TEST_F(SessionLogTest, StateLineFields) {
    set_states(5, -2);
    rt.bus.write32(kLoadStateAddress, 9);
    rt.bus.gpu.draw_count = 11;
    rt.bus.gpu.flip_count = 12;
    rt.fallback_count = 13;
    rt.last_function = 0x80012345;
    ctx.pc = 0x80054321;
    EXPECT_EQ(log.state_line(rt, ctx),
              "vb=0 gs=5 ld_st=9 lvl_st=-2 disp=320x240 draws=11 flips=12 cd_sec=0 xa=0 spu_kon=0 underruns=0 "
              "fallbacks=13 last_fn=0x80012345 PC=0x80054321");
}

// The performance window by a clock the test moves. Frames 1/60 s apart (16,666,667 ns): the
// first window runs from the first frame, not from the open, to frame 301, the first one at
// least 5 s later (300 periods, 5.0000001 s; frame 300 is at 4.98 s), and counts 301 frames;
// the second counts the 300 after it. A third, with frames a second apart, ends at exactly 5 s.
TEST_F(SessionLogTest, PerfLinesEveryFiveSecondsOfTheClock) {
    log.clock = velko3::test::FakeClock::at(7'000'000'000);
    ASSERT_TRUE(log.open(dir.path));
    u64 at = 9'000'000'000;
    auto frame = [&](u64 after_ns, double work_ms) {
        at += after_ns;
        velko3::test::FakeClock::now_ns = at;
        log.on_frame(rt, ctx, work_ms);
    };
    const u64 period = 16'666'667;
    frame(0, 0.25);
    for (int k = 2; k <= 300; ++k) frame(period, k == 101 ? 40.0 : 0.25);
    EXPECT_EQ(texts().size(), 2u) << "banner and state line only, 4.98 s into the window";
    rt.bus.gpu.flip_count = 150;
    rt.bus.spu.underruns = 3;
    rt.fallback_count = 2;
    frame(period, 0.25);
    for (int k = 302; k <= 600; ++k) frame(period, 0.25);
    rt.bus.gpu.flip_count = 270;
    frame(period, 0.25);
    for (int k = 602; k <= 605; ++k) frame(1'000'000'000, 1.5);
    EXPECT_EQ(texts().size(), 4u);
    frame(1'000'000'000, 3.5);
    const auto t = texts();
    ASSERT_EQ(t.size(), 5u);
    // 150 flips and 301 frames in 5.0000001 s; work (300 x 0.25 + 40) / 301.
    EXPECT_EQ(t[2], "[PERF] 30.0 FPS (60.2 Hz) | work avg=0.38 ms max=40.00 ms | +underruns=3 | +fallbacks=2 | gs=0");
    EXPECT_EQ(t[3], "[PERF] 24.0 FPS (60.0 Hz) | work avg=0.25 ms max=0.25 ms | +underruns=0 | +fallbacks=0 | gs=0");
    EXPECT_EQ(t[4], "[PERF] 0.0 FPS (1.0 Hz) | work avg=1.90 ms max=3.50 ms | +underruns=0 | +fallbacks=0 | gs=0");
    EXPECT_EQ(log.perf_frames, 0u) << "a new window starts";
    EXPECT_EQ(log.perf_start, at);
    EXPECT_EQ(log.perf_flips, 270u);
}

TEST_F(SessionLogTest, SnapshotsCloseAndWritesAfterClose) {
    ASSERT_TRUE(log.open(dir.path));
    for (int i = 0; i < 3; ++i) log.snapshot(rt, ctx, i == 0 ? nullptr : "USER_F12");
    EXPECT_TRUE(std::filesystem::exists(dir / "snap_003.bmp"));
    rt.bus.gpu.display_mode = 0x40;  // a 368-pixel display
    EXPECT_EQ(read_file(log.snapshot(rt, ctx, "X")).size(), 54u + 1104u * 240u);
    ctx.pc = 0x80010000;
    log.close(rt, ctx);
    log.write_line("after close");
    const auto t = texts();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1].rfind("[SNAPSHOT #1 SNAP] " + (dir / "snap_001.bmp").string() + " | vb=0 gs=0 ", 0), 0u) << t[1];
    EXPECT_EQ(t[3].rfind("[SNAPSHOT #3 USER_F12] ", 0), 0u);
    EXPECT_EQ(t[5],
              "=== Session Ended cleanly | calls=0 fallbacks=0 draws=0 flips=0 cd_sec=0 xa=0 kon=0 underruns=0 "
              "snaps=4 PC=0x80010000 ===");
}

// A session starts after the highest snap_NNN.bmp in the folder, whatever the letter case and
// however many there are: with 1,200 snapshots and a folder at 1,204 there, the first three are
// 1,205 to 1,207, and nothing of what was there changes. Names that are no snapshot number do not
// count.
TEST_F(SessionLogTest, SnapshotsStartAfterTheHighestNumberInTheFolder) {
    char name[32];
    for (u32 n = 1; n <= 1200; ++n) {
        std::snprintf(name, sizeof name, "snap_%03u.bmp", n);
        velko3::test::write_file(dir / name, {});
    }
    const std::vector<u8> one{'o', 'n', 'e'};
    velko3::test::write_file(dir / "snap_001.bmp", one);
    velko3::test::write_file(dir / "SNAP_1203.BMP", one);
    std::filesystem::create_directory(dir / "snap_1204.bmp");
    for (const char* other : {"snap_99999999999.bmp", "snap_2x00.bmp", "snap_.bmp", "snap_3000.bmp.tmp", "old_snap_4000.bmp",
                              "snap_5000.png"})
        velko3::test::write_file(dir / other, one);
    ASSERT_TRUE(log.open(dir.path));
    for (const char* expected : {"snap_1205.bmp", "snap_1206.bmp", "snap_1207.bmp"})
        EXPECT_EQ(log.snapshot(rt, ctx, "USER_F12"), dir / expected);
    log.close(rt, ctx);

    EXPECT_EQ(read_file(dir / "snap_001.bmp"), one);
    EXPECT_EQ(read_file(dir / "SNAP_1203.BMP"), one);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "snap_1204.bmp"));
    EXPECT_EQ(read_file(dir / "snap_1207.bmp").size(), 54u + 960u * 240u);
    const auto t = texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[1].rfind("[SNAPSHOT #1 USER_F12] " + (dir / "snap_1205.bmp").string() + " | ", 0), 0u) << t[1];
}

// A snapshot never replaces anything: names that something takes during the session (a file,
// a folder, a link to nothing) are passed over and keep what they hold.
TEST_F(SessionLogTest, SnapshotsPassOverNamesTakenDuringTheSession) {
    ASSERT_TRUE(log.open(dir.path));
    EXPECT_EQ(log.snapshot(rt, ctx, nullptr), dir / "snap_001.bmp");
    const std::vector<u8> two{'t', 'w', 'o'};
    velko3::test::write_file(dir / "snap_002.bmp", two);
    std::filesystem::create_directory(dir / "snap_003.bmp");
    std::string next = "snap_004.bmp";
#ifndef _WIN32
    std::filesystem::create_symlink(dir / "elsewhere.bmp", dir / "snap_004.bmp");
    next = "snap_005.bmp";
#endif
    EXPECT_EQ(log.snapshot(rt, ctx, nullptr), dir / next);
    EXPECT_EQ(read_file(dir / "snap_002.bmp"), two);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "snap_003.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.bmp")) << "no file is made through a link";
    EXPECT_EQ(read_file(dir / next).size(), 54u + 960u * 240u);
}

// Two sessions on one data folder, taking turns: neither overwrites the other's pictures.
TEST_F(SessionLogTest, TwoSessionsOnOneFolderShareTheNumbers) {
    SessionLog first, second;
    first.folder = second.folder = dir.path;
    auto& vram = rt.bus.gpu.vram;
    const std::pair<SessionLog*, const char*> turns[] = {
        {&first, "snap_001.bmp"}, {&second, "snap_002.bmp"}, {&second, "snap_003.bmp"}, {&first, "snap_004.bmp"}};
    std::vector<std::vector<u8>> pictures;
    u16 colour = 0x001F;
    for (const auto& [session, name] : turns) {
        std::fill(vram.begin(), vram.end(), colour);
        colour = static_cast<u16>(colour << 5);
        EXPECT_EQ(session->snapshot(rt, ctx, nullptr), dir / name);
        pictures.push_back(read_file(dir / name));
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(read_file(dir / turns[i].second), pictures[i]) << turns[i].second << " was overwritten";
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(pictures[i], pictures[j]);
    }
    EXPECT_EQ(first.snapshot_count, 2u);
    EXPECT_EQ(second.snapshot_count, 2u);
}

// The search is bounded: a snapshot that finds kSnapshotNameTries names taken since the folder
// was listed fails, and the next goes on after them.
TEST_F(SessionLogTest, SnapshotSearchIsBounded) {
    log.folder = dir.path;
    EXPECT_EQ(log.snapshot(rt, ctx, nullptr), dir / "snap_001.bmp");
    char name[32];
    for (u32 n = 2; n <= kSnapshotNameTries + 1; ++n) {
        std::snprintf(name, sizeof name, "snap_%03u.bmp", n);
        velko3::test::write_file(dir / name, {});
    }
    EXPECT_TRUE(log.snapshot(rt, ctx, nullptr).empty());
    EXPECT_EQ(log.snapshot(rt, ctx, nullptr), dir / "snap_1002.bmp");
    EXPECT_EQ(read_file(dir / "snap_1001.bmp").size(), 0u);
    EXPECT_EQ(read_file(dir / "snap_002.bmp").size(), 0u);
}

// Numbers past kLastSnapshotNumber in the folder do not set where the session starts, and the
// search that reaches the top goes on from 1: no file in the folder makes every F12 fail, and
// nothing there is overwritten.
TEST_F(SessionLogTest, SnapshotNumbersPastTheTopGoOnFromOne) {
    struct Case {
        std::vector<const char*> there;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {{"snap_4294967295.bmp"}, "snap_001.bmp", "snap_002.bmp"},
        {{"snap_1000000000.bmp", "snap_007.bmp"}, "snap_008.bmp", "snap_009.bmp"},
        {{"snap_999999999.bmp", "snap_001.bmp"}, "snap_002.bmp", "snap_003.bmp"},
        {{"snap_999999998.bmp", "snap_001.bmp"}, "snap_999999999.bmp", "snap_002.bmp"},
    };
    const std::vector<u8> kept{'k', 'e', 'p', 't'};
    for (const Case& c : cases) {
        ScratchDir folder("snap_top");
        for (const char* name : c.there) velko3::test::write_file(folder / name, kept);
        SessionLog session;
        session.folder = folder.path;
        EXPECT_EQ(session.snapshot(rt, ctx, nullptr), folder / c.first) << c.there[0];
        EXPECT_EQ(session.snapshot(rt, ctx, nullptr), folder / c.second) << c.there[0];
        for (const char* name : c.there) EXPECT_EQ(read_file(folder / name), kept) << name;
    }
}

// What an HD capture cut short left in the folder (its temporary beside a snapshot) goes when a
// session opens the log, unless its writer still runs: another session on the folder may be
// capturing now. Other files that look alike stay.
TEST_F(SessionLogTest, OpenRemovesTheTemporariesOfEndedCaptures) {
    velko3::test::OtherProcess live;
    velko3::test::OtherProcess ended;
    ASSERT_TRUE(live.started() && ended.started());
    ended.end();
    const std::string gone = ended.id_text();
    const std::vector<std::string> left = {"snap_001.bmp.tmp-" + gone + "-1", "snap_1207.bmp.tmp-" + gone + "-3"};
    const std::vector<std::string> kept = {"snap_002.bmp.tmp-" + live.id_text() + "-1", "snap_003.bmp.tmp",
                                           "SNAP_004.BMP.tmp-" + gone + "-1", "notes.txt.tmp-" + gone + "-1",
                                           "snap_001.bmp"};
    for (const auto& name : left) velko3::test::write_file(dir / name, {1});
    for (const auto& name : kept) velko3::test::write_file(dir / name, {1});
    ASSERT_TRUE(log.open(dir.path));
    for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(SessionLogTest, FailedBitmapsAndClosedLog) {
    // A log that cannot be created: false, nothing written; snapshots still count and go to the folder.
    velko3::test::write_file(dir / "file", {1});
    EXPECT_FALSE(log.open(dir / "file" / "logs"));
    log.folder = dir / "file";  // a regular file: no bitmap can go under it
    EXPECT_TRUE(log.snapshot(rt, ctx, "X").empty());
    EXPECT_EQ(log.snapshot_count, 1u);
    EXPECT_EQ(log.last_snapshot_number, 0u) << "a failed write keeps its number for the next try";

    SessionLog open_log;
    ASSERT_TRUE(open_log.open(dir / "ok"));
    open_log.folder = dir / "file";
    EXPECT_TRUE(open_log.snapshot(rt, ctx, "USER_F12").empty());
    open_log.record_crash(0xC0000005, rt, ctx);
    const auto lines = read_lines(open_log.log_path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(text_of(lines[1]).rfind("[SNAPSHOT #1 USER_F12] (bmp_failed) | ", 0), 0u) << lines[1];
    EXPECT_EQ(text_of(lines[2]), "[CRASH] Win32 Exception 0xC0000005 | SP=0x00000000 RA=0x00000000 "
                                 "last_dispatch=0x00000000 | screen=" + (dir / "file" / "crash_screen.bmp").string());
    EXPECT_EQ(text_of(lines[3]).rfind("[CRASH STATE] vb=0 ", 0), 0u);
}

TEST_F(SessionLogTest, SnapshotWithoutFolderGoesToTheCurrentFolder) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const auto path = log.snapshot(rt, ctx, nullptr);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(path, std::filesystem::path("snap_001.bmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / "snap_001.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "latest_session.log"));
}

TEST_F(SessionLogTest, BitmapHeaderRowsAndWrap) {
    paint_vram();
    auto& gpu = rt.bus.gpu;
    struct Case {
        u32 mode, x, y, width, height;
    };
    const Case cases[] = {
        {0x01, 0, 0, 320, 240},    // the common display
        {0x01, 960, 500, 320, 240},  // wraps at the right and bottom edges
        {0x40, 8, 16, 368, 240},   // rows of 1,104 bytes
        {0x07, 0, 0, 640, 480},    // interlaced
    };
    for (const Case& c : cases) {
        gpu.display_mode = c.mode;
        gpu.display_x = c.x;
        gpu.display_y = c.y;
        ASSERT_EQ(gpu.display_width(), c.width);
        const auto path = dir / "d.bmp";
        ASSERT_TRUE(write_display_bmp(gpu, path));
        const std::vector<u8> b = read_file(path);
        const u32 stride = (c.width * 3 + 3) & ~3u;
        ASSERT_EQ(b.size(), 54u + stride * c.height);
        auto le32 = [&](std::size_t o) { return u32(b[o]) | u32(b[o + 1]) << 8 | u32(b[o + 2]) << 16 | u32(b[o + 3]) << 24; };
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32(2), b.size());
        EXPECT_EQ(le32(10), 54u);
        EXPECT_EQ(le32(14), 40u);
        EXPECT_EQ(le32(18), c.width);
        EXPECT_EQ(le32(22), c.height);
        EXPECT_EQ(b[26] | b[27] << 8, 1);
        EXPECT_EQ(b[28] | b[29] << 8, 24);
        EXPECT_EQ(le32(30), 0u);
        EXPECT_EQ(le32(34), stride * c.height);
        for (u32 row : {0u, 1u, c.height - 1}) {
            for (u32 x : {0u, c.width / 2, c.width - 1}) {
                const u32 rgb = gpu.vram_rgb(c.x + x, c.y + row);
                const std::size_t o = 54 + static_cast<std::size_t>(c.height - 1 - row) * stride + x * 3;
                EXPECT_EQ(b[o], rgb & 0xFF) << c.x << "," << row << "," << x;
                EXPECT_EQ(b[o + 1], (rgb >> 8) & 0xFF);
                EXPECT_EQ(b[o + 2], rgb >> 16);
                if (c.x == 960 && x == c.width - 1) {
                    const u16 px = gpu.vram[((c.y + row) % 512) * 1024 + 255];
                    EXPECT_EQ(b[o + 2], ((px & 31) << 3) | ((px & 31) >> 2)) << "column 255 of the wrapped row";
                }
            }
            for (u32 pad = c.width * 3; pad < stride; ++pad)
                EXPECT_EQ(b[54 + (c.height - 1 - row) * stride + pad], 0) << "padding";
        }
    }
}

