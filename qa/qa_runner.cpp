/*
 * A state machine that takes one step per VBlank, from Boot either to Script or through Warp,
 * Loading and Playtest or Cutscene for the listed levels, until Done. init must succeed first,
 * because on_vblank does nothing until running is set. The handlers share the phase, its VBlank
 * count and a count of consecutive good VBlanks, and a phase change takes effect at the next
 * VBlank. Load and play figures are differences between counter snapshots, so the moment a
 * snapshot is taken decides what is charged to which. end_level records a result and
 * start_next_level picks what follows, which closes the loop.
 */
#include "qa/qa_runner.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/game_facts.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "host/display_bitmap.hpp"
#include "runtime/machine.hpp"

namespace velko3::qa {
namespace {

namespace fs = std::filesystem;
using runtime::CpuContext;
using runtime::Runtime;

constexpr u32 kFirstLevelId = 10;
constexpr u32 kDefaultLevel = 10;

// The stable counts are consecutive VBlanks: one VBlank in the wrong state sets the count back to
// zero.
constexpr u64 kBootStableVblanks = 45;
constexpr u64 kLevelStableVblanks = 45;
constexpr u64 kCutsceneStableVblanks = 35;
constexpr u64 kTitleCaptureFlips = 40;
// Counted in phase_vblanks: past this, warp_step stops waiting for a cutscene or loading screen to
// go away and goes on to the warp.
constexpr u64 kWarpScreenPatience = 1800;
constexpr u64 kWarpWithoutReadyAfter = 15;
constexpr u32 kCutsceneLoadMode = 6;
constexpr u32 kWarpStackRoom = 256;

using log::ull;

}  // namespace

QaRunner* g_qa_runner = nullptr;

// The hook keeps a reference, not a copy, so the runner must outlive the returned function.
std::function<void(Runtime&, CpuContext&)> qa_vblank_hook(QaRunner& runner) {
    return [&runner](Runtime& rt, CpuContext& ctx) { runner.on_vblank(rt, ctx); };
}

// The subtraction is unsigned, so later must not be before earlier; 2,500,000 ns apart gives 2.5.
double elapsed_ms(u64 earlier, u64 later) { return static_cast<double>(later - earlier) / 1'000'000.0; }

bool is_abnormal_stop(runtime::StopReason reason) {
    using runtime::StopReason;
    switch (reason) {
    case StopReason::loop_watchdog:
    case StopReason::interpreter_watchdog:
    case StopReason::recursion_guard:
    case StopReason::unmapped_target:
    case StopReason::break_instruction:
    case StopReason::invalid_instruction: return true;
    // A stop reason added to the enum counts as normal until it is listed above.
    default: return false;
    }
}

double distance_between(const Position& a, const Position& b) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        // Subtracting as u32 wraps where a signed subtraction would overflow, which is undefined.
        // With a = 0x7FFFFFFF and b = 0x80000000 the difference is 0xFFFFFFFF, read back as -1, so
        // the two are 1 apart. Squaring in double keeps large differences from overflowing.
        const double d = static_cast<double>(static_cast<s32>(static_cast<u32>(a[i]) - static_cast<u32>(b[i])));
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The counters are running totals, so one snapshot means little alone; callers subtract an earlier
// one from a later one.
CounterSnapshot snapshot_counters(Runtime& rt, u64 vblank, MonotonicClock clock) {
    CounterSnapshot s;
    s.vblank = vblank;
    s.dispatch_calls = rt.call_count;
    s.fallbacks = rt.fallback_count;
    s.draws = rt.bus.gpu.draw_count;
    s.flips = rt.bus.gpu.flip_count;
    s.vram_uploads = rt.bus.gpu.upload_count;
    s.cd_sectors = rt.bus.cdrom.sector_count;
    s.xa_sectors = rt.bus.cdrom.xa_sector_count;
    s.spu_kon = rt.bus.spu.key_on_count;
    s.spu_underruns = rt.bus.spu.underruns;
    s.spu_non_zero = rt.bus.spu.nonzero_frames;
    s.time = clock();
    return s;
}

void read_player_position(Runtime& rt, s32& x, s32& y, s32& z) {
    x = static_cast<s32>(rt.bus.read32(game::kPlayerPositionX));
    y = static_cast<s32>(rt.bus.read32(game::kPlayerPositionY));
    z = static_cast<s32>(rt.bus.read32(game::kPlayerPositionZ));
}

GameWords read_game_words(Runtime& rt) {
    GameWords w;
    w.game_state = rt.bus.read32(game::kGameStateWord);
    w.level_id = rt.bus.read32(game::kLevelIdWord);
    w.level_state = static_cast<s32>(rt.bus.read32(game::kLevelStateWord));
    return w;
}

// Returns false both when QA is disabled and when setup fails; running is set only once the script
// is loaded and the event file is open.
bool QaRunner::init(const QaOptions& run_options) {
    options = run_options;
    if (!options.enabled) return false;
    std::error_code ec;
    fs::create_directories(options.out_dir, ec);  // a failure shows when the event file is opened
    if (!options.script.empty()) {
        std::string reason;
        if (!load_qa_script(options.script, commands, &reason)) {
            log::err("[QA ERROR] Failed to load QA script: %s%s\n", utf8_from_path(options.script).c_str(),
                     reason.empty() ? "" : (" (" + reason + ")").c_str());
            return false;
        }
    } else if (options.levels.empty()) {
        // The default applies only without a script; with one, the level list is left as given and
        // boot_step goes to the Script phase instead.
        options.levels = {kDefaultLevel};
    }
    if (options.hd) {
        // At a height of 540, 960 gives 16:9 and 720 gives 4:3.
        const s32 width = options.widescreen ? 960 : 720;
        // Failure here does not end the run: capture_hd checks is_ready and returns false, so only
        // the HD images are missing.
        if (hd_renderer.init_headless(width, 540)) {
            log::out("[QA] Headless Direct3D 11 HD ready (%dx%d, %s, aspect=%s)\n", width, 540,
                     hd_renderer.adapter_name().c_str(), options.widescreen ? "16:9" : "4:3");
        } else {
            log::err("[QA WARN] Failed to initialize headless Direct3D 11; continuing SW-only.\n");
        }
    }
    const fs::path events_path = options.out_dir / "qa_events.jsonl";
    events.open(events_path, std::ios::out | std::ios::trunc);
    if (!events.is_open()) {
        log::err("[QA ERROR] Failed to open %s\n", utf8_from_path(events_path).c_str());
        return false;
    }
    running = true;
    phase = QaPhase::Boot;
    total_vblanks = phase_vblanks = stable_count = 0;
    title_captured = false;
    level_index = 0;
    warped = false;
    results.clear();
    // Boot time is measured from here, so script loading and renderer setup are not part of it.
    start_time = clock();
    write_start_event();
    return true;
}

void QaRunner::on_vblank(Runtime& rt, CpuContext& ctx) {
    // VBlanks that arrive while not running or halted are not counted, so they use up no timeout.
    if (!running || ctx.halted) return;
    ++total_vblanks;
    ++phase_vblanks;
    ctx.gte.set_widescreen(options.widescreen);
    // The scratch array holds two samples for each of these frames; changing the frame count means
    // changing both through the shared constant.
    rt.bus.spu.mix(audio_scratch.data(), kAudioFramesPerVblank);
    const GameWords w = read_game_words(rt);
    // The pad starts empty at each VBlank, so a button is held only while a step keeps asking for
    // it and is released without further code.
    pad = runtime::PadState{};
    // The switch uses the phase at entry, so after a step changes phase its pad is still handed
    // over here. VBlanks can also arrive nested, while warp_to_level is running the game's loader,
    // and they then enter the Warp case again.
    switch (phase) {
    case QaPhase::Boot:
        boot_step(rt, ctx, w);
        rt.set_pad_state(pad);
        break;
    case QaPhase::Warp:
        warp_step(rt, ctx, w);
        rt.set_pad_state(pad);
        break;
    case QaPhase::Loading:
        loading_step(rt, ctx, w);
        rt.set_pad_state(pad);
        break;
    case QaPhase::Playtest: playtest_step(rt, ctx, w); break;
    case QaPhase::Cutscene: cutscene_step(rt, ctx, w); break;
    case QaPhase::Script: run_script_step(rt, ctx); break;
    case QaPhase::Done: break;
    }
}

void QaRunner::boot_step(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    const u64 t = total_vblanks;
    if (w.game_state == game::kGameStateTitle) {
        // Taken once, after more than 40 flips, so that the picture is not of the first frames.
        if (!title_captured && rt.bus.gpu.flip_count > kTitleCaptureFlips) {
            title_captured = true;
            capture_sw(rt, "boot_title.bmp");
            capture_hd(rt, "boot_title_hd.bmp", nullptr, nullptr);
        }
        // Only the low byte of the word is compared; the upper bits are ignored.
        const u32 menu = rt.bus.read32(game::kTitleMenuStateWord) & 0xFF;
        if (menu == 1) {
            // Buttons are pulsed, not held: here Start is down for 6 VBlanks out of 30, for
            // example t = 60 to 65, then up until 90. The release lets the next press register as
            // a new one.
            if (t % 30 < 6) pad.buttons = press(pad.buttons, kStart);
        } else if (menu == 4 && options.load_save) {
            if (t % 45 >= 15 && t % 45 <= 20) pad.buttons = press(pad.buttons, kCross);
        } else if (menu == 4) {
            // Left comes before Cross in the 60-VBlank cycle, so the selection moves before it is
            // confirmed: with t = 130, 130 % 60 = 10 starts Left, and t = 150 starts Cross.
            if (t % 60 >= 10 && t % 60 <= 15) pad.buttons = press(pad.buttons, kLeft);
            if (t % 60 >= 30 && t % 60 <= 35) pad.buttons = press(pad.buttons, kCross);
        } else if (menu >= 2) {
            // Reached for 2, 3 and values above 4, since 4 is handled above; 0 presses nothing.
            if (t % 40 < 6) pad.buttons = press(pad.buttons, kCross);
        }
        stable_count = 0;
    } else if (w.game_state == game::kGameStateMenu || w.game_state == game::kGameStateCutscene) {
        if (t % 45 < 6) pad.buttons = press(press(pad.buttons, kStart), kCross);
        stable_count = 0;
    } else if (w.game_state == game::kGameStateGameplay && w.level_id >= kFirstLevelId) {
        // Gameplay with a level id below 10 takes the final else and resets the count, so boot
        // ends only after 45 VBlanks in a row in a real level.
        if (++stable_count >= kBootStableVblanks) {
            boot_vblanks = total_vblanks;
            boot_wall_ms = elapsed_ms(start_time, clock());
            write_event(EventLine("boot_ok")
                            .u("vblanks", boot_vblanks)
                            .d("wall_ms", boot_wall_ms)
                            .u("level_id", w.level_id)
                            .b("boot_load_save", options.load_save)
                            .str("title_bmp", title_captured ? "boot_title.bmp" : "")
                            .text());
            log::out_flushed("[QA vb=%llu] Boot complete -> Level %u in %.1f ms\n", ull(total_vblanks), w.level_id,
                             boot_wall_ms);
            if (!options.script.empty()) {
                phase = QaPhase::Script;
                command_index = 0;
                step_vblanks = 0;
            } else {
                start_next_level(rt, ctx);
            }
        }
    } else {
        stable_count = 0;
    }
    // The phase test matters because the code above may have completed boot in this same VBlank;
    // without it, a run that finished on the limit would also be reported as a timeout.
    if (phase == QaPhase::Boot && phase_vblanks >= options.boot_timeout) {
        capture_sw(rt, "boot_timeout.bmp");
        write_event(EventLine("boot_timeout")
                        .u("vblanks", total_vblanks)
                        .u("gs", w.game_state)
                        .u("level_id", w.level_id)
                        .s("lvl_st", w.level_state)
                        .str("bmp", "boot_timeout.bmp")
                        .text());
        log::err("[QA FAIL] Boot timeout at vb=%llu (gs=%u lid=%u lvl_st=%d)\n", ull(total_vblanks),
                     w.game_state, w.level_id, w.level_state);
        phase = QaPhase::Done;
        ctx.stop(runtime::StopReason::qa_end);
    }
}

void QaRunner::start_next_level(Runtime& rt, CpuContext& ctx) {
    // Reached after the last level: Done makes later VBlanks idle while the stop ends the run.
    if (level_index >= options.levels.size()) {
        phase = QaPhase::Done;
        ctx.stop(runtime::StopReason::qa_end);
        return;
    }
    target_level = options.levels[level_index];
    const LevelInfo* info = find_level(target_level);
    // Either test is enough: a high id counts as a cutscene even when find_level has no entry for
    // it, and a lower id does if its category says so.
    target_is_cutscene = target_level >= kFirstCutsceneId || (info && std::string(info->category) == "cutscene");
    // A fresh result keeps fields of the previous level from leaking into this one.
    current = LevelResult{};
    current.level_id = target_level;
    current.level_name = info ? info->name : "Level " + std::to_string(target_level);
    current.category = info ? info->category : target_is_cutscene ? "cutscene" : "unknown";

    const GameWords w = read_game_words(rt);
    // Only the first entry can reuse the level that boot ended in. With the list 10, 10, the first
    // is played as it stands and the second is warped to, so it gets a real load.
    if (!target_is_cutscene && w.game_state == game::kGameStateGameplay && w.level_id == target_level && level_index == 0) {
        // No warp happened, so the boot figures stand in for the load figures, and the load
        // fallback and underrun counts stay zero.
        current.load_ok = true;
        current.load_vblanks = boot_vblanks;
        current.load_wall_ms = boot_wall_ms;
        phase = QaPhase::Playtest;
        phase_vblanks = 0;
        play_snapshot = snapshot_counters(rt, total_vblanks, clock);
        last_flips = rt.bus.gpu.flip_count;
        freeze_run = 0;
        read_player_position(rt, current.start_pos[0], current.start_pos[1], current.start_pos[2]);
        log::out_flushed("[QA vb=%llu] Starting playtest of Level %u (%s) [already loaded at boot]\n",
                         ull(total_vblanks), target_level, current.level_name.c_str());
        return;
    }
    // Nothing is loaded yet: warp_step makes the call on a later VBlank, once the game is at a
    // suitable point.
    phase = QaPhase::Warp;
    phase_vblanks = 0;
    warped = false;
}

void QaRunner::warp_step(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    // Taps Start and Cross to skip a cutscene that is still running before the warp. After 1800
    // VBlanks it falls through and warps anyway.
    if (w.game_state == game::kGameStateCutscene && phase_vblanks < kWarpScreenPatience) {
        if (phase_vblanks % 20 < 6) pad.buttons = press(press(pad.buttons, kStart), kCross);
        return;
    }
    // Only a cutscene target waits for a load in progress; a normal level goes straight to the
    // test below.
    if (w.game_state == game::kGameStateLoading && target_is_cutscene && phase_vblanks < kWarpScreenPatience) return;
    // Warps when the game last ran the ready function, or from the 15th VBlank of the phase
    // regardless, so a missing ready signal cannot block the run. The two guards stop a nested
    // VBlank from starting a second warp.
    if (!warped && warp_depth == 0 &&
        (rt.last_function == game::kWarpReadyFunction || phase_vblanks >= kWarpWithoutReadyAfter)) {
        // Taken before the call, so VBlanks and fallbacks inside the loader count as load cost.
        load_snapshot = snapshot_counters(rt, total_vblanks, clock);
        warped = true;
        warp_to_level(rt, ctx, target_level, target_is_cutscene);
        // The phase changes only after the loader returns, and its count restarts then. If the
        // loader takes 30 VBlanks and the level settles 100 later, load_vblanks is 130 while the
        // timeout has seen only 100.
        phase = QaPhase::Loading;
        phase_vblanks = 0;
        stable_count = 0;
    }
}

// Calls the game's loader as a guest function from inside the VBlank hook, borrowing the
// interrupted context and putting it back afterwards.
void QaRunner::warp_to_level(Runtime& rt, CpuContext& ctx, u32 level, bool cutscene) {
    const u32 mode = cutscene ? kCutsceneLoadMode : 0;
    log::out_flushed("[QA vb=%llu] Warping via native LoadLevel(%u, %u)...\n", ull(total_vblanks), mode, level);
    for (const u32 word : game::kWarpClearedWords) rt.bus.write32(word, 0);
    // The copy must be taken before any register is changed, as it is what the interrupted code
    // resumes with.
    const CpuContext saved = ctx;
    // Moves below the stack in use and rounds down to a multiple of 8: 0x801FFF4C - 256 =
    // 0x801FFE4C, which becomes 0x801FFE48. Rounding down can only add room.
    ctx.r[runtime::kRegSp] = (ctx.r[runtime::kRegSp] - kWarpStackRoom) & ~7u;
    // Registers 4 and 5 carry the first two arguments in the MIPS calling convention, so the order
    // is mode, then level.
    ctx.r[4] = mode;
    ctx.r[5] = level;
    ctx.r[runtime::kRegRa] = runtime::kReturnSentinel;
    ++warp_depth;
    rt.dispatch(ctx, game::kLoadLevelFunction);
    --warp_depth;
    ctx.restore_keeping_run_state(saved);
}

void QaRunner::loading_step(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    if (target_is_cutscene) {
        // A cutscene may run in either state, so the level id and a level state of -1 must match
        // as well before the VBlank counts as stable.
        const bool ready = w.level_id == target_level && w.level_state == -1 &&
                           (w.game_state == game::kGameStateCutscene || w.game_state == game::kGameStateGameplay);
        if (!ready) {
            stable_count = 0;
        } else if (++stable_count >= kCutsceneStableVblanks) {
            level_ready(rt, w);
        }
    } else if (w.game_state == game::kGameStateCutscene) {
        // A cutscene shown on the way to a normal level is skipped, not counted as ready.
        if (phase_vblanks % 35 < 6) pad.buttons = press(press(pad.buttons, kStart), kCross);
        stable_count = 0;
    } else if (w.game_state == game::kGameStateLevelIntro) {
        // Cross and Triangle take turns within 24 VBlanks, Cross at 0 to 3 and Triangle at 12 to
        // 15, so they are never down together.
        if (phase_vblanks % 24 < 4) pad.buttons = press(pad.buttons, kCross);
        if (phase_vblanks % 24 >= 12 && phase_vblanks % 24 <= 15) pad.buttons = press(pad.buttons, kTriangle);
        stable_count = 0;
    } else if (w.game_state == game::kGameStateGameplay && w.level_id == target_level) {
        if (++stable_count >= kLevelStableVblanks) level_ready(rt, w);
    } else {
        stable_count = 0;
    }
    // level_ready may have moved on in this VBlank; the phase test keeps a level that became ready
    // on the last allowed VBlank from also failing.
    if (phase == QaPhase::Loading && phase_vblanks >= options.load_timeout) load_timed_out(rt, ctx, w);
}

void QaRunner::level_ready(Runtime& rt, const GameWords& w) {
    // One snapshot closes the load and opens the play, so no event falls between the two or is
    // counted in both. The stable VBlanks needed to get here are part of the load time.
    const CounterSnapshot s = snapshot_counters(rt, total_vblanks, clock);
    current.load_ok = true;
    current.load_vblanks = s.vblank - load_snapshot.vblank;
    current.load_wall_ms = elapsed_ms(load_snapshot.time, s.time);
    current.load_fallbacks = s.fallbacks - load_snapshot.fallbacks;
    current.load_spu_underruns = s.spu_underruns - load_snapshot.spu_underruns;
    phase = target_is_cutscene ? QaPhase::Cutscene : QaPhase::Playtest;
    phase_vblanks = 0;
    play_snapshot = s;
    last_flips = rt.bus.gpu.flip_count;
    freeze_run = 0;
    if (target_is_cutscene) {
        log::out_flushed("[QA vb=%llu] Cutscene %u (%s) playing (gs=%u) after %llu vb (%.1f ms)\n", ull(total_vblanks),
                         target_level, current.level_name.c_str(), w.game_state, ull(current.load_vblanks),
                         current.load_wall_ms);
    } else {
        // Read only for levels; a cutscene keeps a zero start position.
        read_player_position(rt, current.start_pos[0], current.start_pos[1], current.start_pos[2]);
        log::out_flushed("[QA vb=%llu] Level %u (%s) loaded in %llu vb (%.1f ms) \xE2\x80\x94 running playtest...\n",
                         ull(total_vblanks), target_level, current.level_name.c_str(), ull(current.load_vblanks),
                         current.load_wall_ms);
    }
}

void QaRunner::load_timed_out(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    const CounterSnapshot s = snapshot_counters(rt, total_vblanks, clock);
    current.load_ok = false;
    current.status = "load_timeout";
    current.load_vblanks = s.vblank - load_snapshot.vblank;
    current.load_wall_ms = elapsed_ms(load_snapshot.time, s.time);
    current.load_fallbacks = s.fallbacks - load_snapshot.fallbacks;
    current.load_spu_underruns = s.spu_underruns - load_snapshot.spu_underruns;
    current.final_gs = w.game_state;
    current.final_level_id = w.level_id;
    current.disp_w = rt.bus.gpu.display_width();
    current.disp_h = rt.bus.gpu.display_height();
    const std::string name = level_file("lvl_%02u_timeout.bmp");
    // The name is recorded only if the image was written, so a result does not point to a missing
    // file.
    if (capture_sw(rt, name)) current.error_bmp = name;
    current.notes = "Timed out waiting for level/cutscene ready (final gs=" + std::to_string(w.game_state) +
                    ", cur_lid=" + std::to_string(w.level_id) + ", lvl_st=" + std::to_string(w.level_state) + ")";
    // A line longer than the buffer is cut, but current.notes keeps the whole text for the result.
    char line[512];
    std::snprintf(line, sizeof line, "[QA FAIL] Level %u (%s): %s\n", target_level, current.level_name.c_str(),
                  current.notes.c_str());
    // Must come last: it starts the next level, which replaces current and target_level.
    end_level(rt, ctx, line, true);
}

void QaRunner::end_level(Runtime& rt, CpuContext& ctx, const std::string& line, bool failure) {
    // The copy goes into results before start_next_level clears current, and the event is written
    // from that copy.
    results.push_back(current);
    write_level_result(results.back());
    if (failure) {
        // The text is passed as an argument, not as the format, so a percent sign in a level name
        // is printed as it is.
        log::err("%s", line.c_str());
    } else {
        log::out_flushed("%s", line.c_str());
    }
    ++level_index;
    start_next_level(rt, ctx);
}

bool QaRunner::capture_sw(Runtime& rt, const std::string& name) {
    return host::write_display_bmp(rt.bus.gpu, options.out_dir / path_from_utf8(name));
}

// The two counts are optional: pass null to skip them. When HD is not ready they are left
// untouched.
bool QaRunner::capture_hd(Runtime& rt, const std::string& name, u32* prims, u32* batches) {
    if (!hd_renderer.is_ready()) return false;
    const fs::path path = options.out_dir / path_from_utf8(name);
    hd_renderer.render_frame(rt.bus.gpu, true, options.widescreen, false, &path);
    if (prims) *prims = hd_renderer.prim_count();
    if (batches) *batches = hd_renderer.batch_count();
    std::error_code ec;
    // Success is judged by the file being there; the error_code form reports a failed lookup as
    // false instead of throwing.
    return fs::exists(path, ec);
}

std::string QaRunner::level_file(const char* pattern) const {
    char name[64];
    // The pattern must hold exactly one unsigned conversion, which takes target_level:
    // "lvl_%02u_timeout.bmp" gives lvl_05_timeout.bmp for level 5. Names are cut at 63 characters.
    std::snprintf(name, sizeof name, pattern, target_level);
    return name;
}

}  // namespace velko3::qa
