#pragma once
// The headless QA runner: driven from the per-VBlank hook, it presses through the title menus,
// warps to each listed level through the game's own loader, waits for it, plays it with a fixed
// input schedule (or runs a script) and records what it saw in out_dir.
#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/monotonic_clock.hpp"
#include "common/types.hpp"
#include "host/hd_renderer.hpp"
#include "qa/qa_json.hpp"
#include "qa/qa_options.hpp"
#include "qa/qa_script.hpp"
#include "runtime/pad_state.hpp"

namespace velko3::runtime {
class Runtime;
struct CpuContext;
enum class StopReason : u8;
}  // namespace velko3::runtime

namespace velko3::qa {

enum class QaPhase : s32 { Boot = 0, Warp = 1, Loading = 2, Playtest = 3, Cutscene = 4, Script = 5, Done = 6 };

inline constexpr u32 kAudioFramesPerVblank = 735;

// The growing counters at one moment; `time` is taken last.
struct CounterSnapshot {
    u64 vblank = 0;
    u64 dispatch_calls = 0;
    u64 fallbacks = 0;
    u64 draws = 0;
    u64 flips = 0;
    u64 vram_uploads = 0;
    u64 cd_sectors = 0;
    u64 xa_sectors = 0;
    u64 spu_kon = 0;
    u64 spu_underruns = 0;
    u64 spu_non_zero = 0;
    u64 time = 0;  // monotonic ns
};

// One tested level or cutscene; the members are the keys of its "level_result" event, in order.
struct LevelResult {
    u32 level_id = 0;
    std::string level_name;
    std::string category;
    bool load_ok = false;
    std::string status = "pending";
    u64 load_vblanks = 0;
    double load_wall_ms = 0;
    u64 play_vblanks = 0;
    double play_wall_ms = 0;
    u32 final_gs = 0;
    u32 final_level_id = 0;
    u32 disp_w = 0;
    u32 disp_h = 0;
    u64 play_draws = 0;
    u64 play_flips = 0;
    u64 play_vram_uploads = 0;
    u64 play_cd_sectors = 0;
    u64 play_xa_decoded = 0;
    u64 play_spu_kon = 0;
    u64 play_spu_underruns = 0;
    u64 play_spu_non_zero = 0;
    u64 play_fallbacks = 0;
    u64 play_dispatch_calls = 0;
    u64 load_fallbacks = 0;
    u64 load_spu_underruns = 0;
    u64 max_freeze_vblanks = 0;
    bool hd_captured = false;
    u32 hd_prims = 0;
    u32 hd_batches = 0;
    Position start_pos{};
    Position end_pos{};
    double max_displacement = 0;
    bool pause_tested = false;
    bool pause_entered = false;
    bool pause_resumed = false;
    bool atlas_tested = false;
    bool atlas_entered = false;
    bool atlas_closed = false;
    u32 atlas_gs = 0;
    std::string spawn_bmp;
    std::string spawn_hd_bmp;
    std::string action_bmp;
    std::string action_hd_bmp;
    std::string pause_bmp;
    std::string atlas_bmp;
    std::string error_bmp;
    std::string notes;
};

// The game words one VBlank step works from, read once at its start.
struct GameWords {
    u32 game_state = 0;
    u32 level_id = 0;
    s32 level_state = 0;
};

class QaRunner {
public:
    QaOptions options;
    bool running = false;
    QaPhase phase = QaPhase::Boot;
    host::HdRenderer hd_renderer;
    std::ofstream events;
    std::array<s16, kAudioFramesPerVblank * 2> audio_scratch{};
    u64 total_vblanks = 0;
    u64 phase_vblanks = 0;
    u64 stable_count = 0;
    bool title_captured = false;
    u64 boot_vblanks = 0;
    double boot_wall_ms = 0;
    u64 start_time = 0;  // monotonic ns
    u64 level_index = 0;
    u32 target_level = 10;
    bool target_is_cutscene = false;
    bool warped = false;
    CounterSnapshot load_snapshot;
    CounterSnapshot play_snapshot;
    LevelResult current;
    u64 last_flips = 0;
    u64 freeze_run = 0;
    std::vector<LevelResult> results;
    std::vector<ScriptCommand> commands;
    u64 command_index = 0;
    u64 step_vblanks = 0;
    Position reference_pos{};
    bool has_reference = false;
    // This VBlank's pad, built by the phase and handed to the runtime once.
    runtime::PadState pad;
    // Inside warp_to_level: VBlanks delivered during the game's loader must not warp again.
    u32 warp_depth = 0;
    MonotonicClock clock = monotonic_ns;  // what the wall-clock figures are timed by

    bool init(const QaOptions& run_options);
    void on_vblank(runtime::Runtime& rt, runtime::CpuContext& ctx);
    void start_next_level(runtime::Runtime& rt, runtime::CpuContext& ctx);
    void warp_to_level(runtime::Runtime& rt, runtime::CpuContext& ctx, u32 level, bool cutscene);
    bool capture_hd(runtime::Runtime& rt, const std::string& name, u32* prims, u32* batches);
    void run_script_step(runtime::Runtime& rt, runtime::CpuContext& ctx);
    void finish(runtime::Runtime& rt, runtime::CpuContext& ctx);
    void record_crash(u32 code, runtime::Runtime& rt, runtime::CpuContext& ctx);

    void write_event(const std::string& line);
    void write_level_result(const LevelResult& result);
    void write_memcard_result(runtime::Runtime& rt);
    void write_summary(runtime::Runtime& rt);

private:
    void boot_step(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void warp_step(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void loading_step(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void level_ready(runtime::Runtime& rt, const GameWords& w);
    void load_timed_out(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void playtest_step(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void cutscene_step(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    void playtest_input(u64 u, u64 movement_frames, const GameWords& w);
    void pause_test(runtime::Runtime& rt, u64 t, const GameWords& w);
    void atlas_test(runtime::Runtime& rt, u64 t, const GameWords& w);
    void detect_freeze(runtime::Runtime& rt);
    void spawn_captures(runtime::Runtime& rt);
    void action_captures(runtime::Runtime& rt);
    void end_play(runtime::Runtime& rt, runtime::CpuContext& ctx, const GameWords& w);
    // Records `current`, prints its line (standard error for a failure) and starts the next level.
    void end_level(runtime::Runtime& rt, runtime::CpuContext& ctx, const std::string& line, bool failure);
    bool capture_sw(runtime::Runtime& rt, const std::string& name);
    std::string level_file(const char* pattern) const;
    void write_start_event();
};

// The runner of this process's QA run, for the exception report; null outside a QA run.
extern QaRunner* g_qa_runner;
// The per-VBlank hook of a QA run: one QaRunner::on_vblank.
std::function<void(runtime::Runtime&, runtime::CpuContext&)> qa_vblank_hook(QaRunner& runner);

// A stop the guest ran into (a fault, a watchdog), as opposed to the run's own end or a limit
// the user set.
bool is_abnormal_stop(runtime::StopReason reason);

CounterSnapshot snapshot_counters(runtime::Runtime& rt, u64 vblank, MonotonicClock clock);
void read_player_position(runtime::Runtime& rt, s32& x, s32& y, s32& z);
GameWords read_game_words(runtime::Runtime& rt);
// The distance between two positions, each difference taken in 32-bit two's complement.
double distance_between(const Position& a, const Position& b);
constexpr bool within(u64 t, u64 first, u64 last) { return t >= first && t <= last; }
// (later - earlier), two monotonic times in ns, in milliseconds as a double.
double elapsed_ms(u64 earlier, u64 later);

}  // namespace velko3::qa
