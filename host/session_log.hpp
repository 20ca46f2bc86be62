#pragma once
// The playtest log of window mode, "latest_session.log": one timestamped line per event
// (banner, header, state changes, performance every five seconds, snapshots, a crash, the
// end), flushed line by line so a crash loses nothing. Also the display bitmaps (24-bit BMP)
// that snapshots, crash screens and the QA harness write.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/monotonic_clock.hpp"
#include "common/types.hpp"
#include "host/display_bitmap.hpp"

namespace velko3::runtime {
class Runtime;
struct CpuContext;
class Gpu;
}  // namespace velko3::runtime

namespace velko3::host {

// Guest words the log and the hooks read: the game's state, load state and level state.
inline constexpr u32 kGameStateAddress = 0x8006E424;
inline constexpr u32 kLoadStateAddress = 0x8006FCA8;
inline constexpr u32 kLevelStateAddress = 0x8006C5F8;
inline constexpr u32 kGameStatePlaying = 5;
// Names one snapshot tries before it fails, which bounds the player's wait when other writers
// take the names as fast as it tries them; the next snapshot goes on after them.
inline constexpr u32 kSnapshotNameTries = 1000;
// The largest snapshot number: after it the search goes on from 1, so a name taken at the top
// never stops it, and a file with a larger number (another tool's, or a renamed one) does not
// set where a session starts.
inline constexpr u32 kLastSnapshotNumber = 999'999'999;

class SessionLog {
public:
    std::filesystem::path folder;
    std::filesystem::path log_path;
    std::ofstream stream;
    u32 snapshot_count = 0;  // snapshots this session took
    // The number of the last snap_NNN.bmp this session wrote or passed over: the next snapshot
    // tries the numbers after it (1 after kLastSnapshotNumber), so files of earlier sessions in
    // the folder are kept.
    u32 last_snapshot_number = 0;
    // The folder has been listed for its highest snap_NNN.bmp, once per session at the first
    // snapshot: the search starts after it, so a folder of many snapshots costs no tries.
    bool snapshot_folder_listed = false;
    std::string snapshot_error;  // why the last snapshot failed
    u64 vblank_count = 0;
    u32 last_game_state = 0xFFFFFFFF;
    s32 last_level_state = -999;
    u64 perf_start = 0;
    u64 perf_frames = 0;
    u64 perf_flips = 0;
    u64 perf_underruns = 0;
    u64 perf_fallbacks = 0;
    double perf_work_sum = 0;
    double perf_work_max = 0;
    MonotonicClock clock = monotonic_ns;  // what the performance window is timed by

    SessionLog() = default;
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    bool is_open() const { return stream.is_open(); }
    // Creates the folder, truncates the log and writes the banner; false when it cannot be opened.
    bool open(const std::filesystem::path& session_folder);
    void write_line(const std::string& text);
    std::string state_line(runtime::Runtime& rt, const runtime::CpuContext& ctx) const;
    void on_frame(runtime::Runtime& rt, const runtime::CpuContext& ctx, double work_ms);
    // One snapshot: the display area into snap_NNN.bmp with the first number, after the last one
    // and after every number up to kLastSnapshotNumber in the folder, that no entry has yet. The path, or empty with the
    // reason in snapshot_error. Its line follows from log_snapshot once the picture is final.
    std::filesystem::path write_snapshot_bitmap(const runtime::Gpu& gpu);
    // The snapshot's line: the bitmap kept, followed by `note` (which picture it holds, when not
    // the one asked for), or "(bmp_failed)" when `kept` is empty.
    void log_snapshot(runtime::Runtime& rt, const runtime::CpuContext& ctx, const char* label,
                      const std::filesystem::path& kept, const std::string& note = {});
    // Both, for a snapshot that nothing replaces: the path, or empty when the bitmap could not be
    // written.
    std::filesystem::path snapshot(runtime::Runtime& rt, const runtime::CpuContext& ctx, const char* label);
    void record_crash(u32 code, runtime::Runtime& rt, const runtime::CpuContext& ctx);
    void close(runtime::Runtime& rt, const runtime::CpuContext& ctx);

private:
    std::filesystem::path in_folder(const std::string& name) const;
    std::filesystem::path write_free_snapshot(const runtime::Gpu& gpu);
    void start_perf_window(runtime::Runtime& rt, u64 now);
};

// "%04d-%02d-%02d %02d:%02d:%02d" in local time.
std::string session_timestamp();

}  // namespace velko3::host
