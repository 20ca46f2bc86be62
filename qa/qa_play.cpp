// The two play phases of a level sweep: the playtest's input schedule, pause and atlas tests and
// captures, and the cutscene watch; both end by recording the level.
#include <cstring>

#include "common/game_facts.hpp"
#include "common/log.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

namespace velko3::qa {
namespace {

using runtime::CpuContext;
using runtime::Runtime;

// The last timed inputs are near vblank 46 in pause_test and near 252 in atlas_test; these two
// lengths must stay beyond them and leave time to see the game return to gameplay.
constexpr u64 kPauseVblanks = 60;
constexpr u64 kAtlasVblanks = 340;
constexpr u64 kMovementAtLeast = 10;
constexpr u64 kLongestCutscene = 180;
constexpr u64 kCutsceneSpawnAt = 21;
constexpr u64 kCutsceneActionBeforeEnd = 9;

using log::ull;


}  // namespace

// A freeze is a run of vblanks in which flip_count stands still; a new flip ends the run and the
// longest one is kept. A game that flips on every second vblank therefore reaches a maximum of 1.
void QaRunner::detect_freeze(Runtime& rt) {
    const u64 flips = rt.bus.gpu.flip_count;
    if (flips == last_flips) {
        ++freeze_run;
        if (freeze_run > current.max_freeze_vblanks) current.max_freeze_vblanks = freeze_run;
    } else {
        last_flips = flips;
        freeze_run = 0;
    }
}

// A file name is stored only when its capture succeeds, so a report does not name a picture that
// was not made.
void QaRunner::spawn_captures(Runtime& rt) {
    std::string name = level_file("lvl_%02u_spawn.bmp");
    if (capture_sw(rt, name)) current.spawn_bmp = name;
    name = level_file("lvl_%02u_spawn_hd.bmp");
    if (capture_hd(rt, name, &current.hd_prims, &current.hd_batches)) {
        current.spawn_hd_bmp = name;
        current.hd_captured = true;
    }
}

void QaRunner::action_captures(Runtime& rt) {
    std::string name = level_file("lvl_%02u_action.bmp");
    if (capture_sw(rt, name)) current.action_bmp = name;
    name = level_file("lvl_%02u_action_hd.bmp");
    // No counters are passed, so hd_prims and hd_batches keep the figures of the spawn capture.
    if (capture_hd(rt, name, nullptr, nullptr)) current.action_hd_bmp = name;
}

void QaRunner::playtest_input(u64 u, u64 movement_frames, const GameWords& w) {
    // Splits the movement into quarters: with 180 vblanks q is 0 for u from 0 to 44 and 1 from 45
    // on. The guard prevents a division by zero.
    const u64 q = (4 * u) / (movement_frames > 0 ? movement_frames : 1);
    u16& b = pad.buttons;
    if (current.category == "speedway") {
        if (q == 0) {
            b = press(b, kDown);
            pad.left_y = 224;
        } else if (q == 1) {
            b = press(press(b, kRight), kCircle);
            pad.left_x = 232;
            pad.left_y = 168;
        } else if (q == 2) {
            b = press(b, kLeft);
            pad.left_x = 24;
            pad.left_y = 168;
        } else {
            b = press(b, kDown);
            pad.left_y = 192;
        }
    } else if (q == 0) {
        b = press(b, kUp);
        pad.left_y = 0;
        // Cross goes down in two bursts within every 45 vblanks and is released between them,
        // which makes separate presses.
        if (within(u % 45, 12, 23) || within(u % 45, 28, 39)) b = press(b, kCross);
    } else if (q == 1) {
        b = press(press(b, kRight), kSquare);
        pad.left_x = 255;
        pad.left_y = 32;
    } else if (q == 2) {
        b = press(b, kLeft);
        pad.left_x = 16;
        pad.left_y = 32;
        if (u % 20 < 10) b = press(b, kCircle);
    } else {
        b = press(b, kUp);
        pad.left_y = 0;
        b = press(b, u % 30 < 15 ? kL2 : kR2);
    }
    // Comes on top of the quarter's own input: cross is down for 4 of every 16 vblanks while the
    // level intro lasts.
    if (w.game_state == game::kGameStateLevelIntro && u % 16 < 4) b = press(b, kCross);
}

// Follows the game's state as well as the clock: start opens the menu, and the closing inputs are
// sent only once the menu was seen and while it is still up. Without that test the second start
// could pause a game that has already resumed. Cross is the second try when start did not close
// the menu.
void QaRunner::pause_test(Runtime& rt, u64 t, const GameWords& w) {
    current.pause_tested = true;
    if (within(t, 2, 6)) pad.buttons = press(pad.buttons, kStart);
    if (within(t, 10, 28)) {
        if (w.game_state == game::kGameStateMenu) current.pause_entered = true;
        if (t == 22) {
            const std::string name = level_file("lvl_%02u_pause.bmp");
            if (capture_sw(rt, name)) current.pause_bmp = name;
        }
    }
    if (current.pause_entered && w.game_state == game::kGameStateMenu) {
        if (within(t, 30, 35)) pad.buttons = press(pad.buttons, kStart);
        if (within(t, 42, 46)) pad.buttons = press(pad.buttons, kCross);
    }
    // Gameplay counts as resumed only after the menu was seen; otherwise a start press the game
    // ignored would pass for a resume.
    if (t >= 36 && current.pause_entered && w.game_state == game::kGameStateGameplay) current.pause_resumed = true;
}

// Works like pause_test but opens and closes with select, with start as the later second try. The
// capture at 160 comes before the first closing input, so the atlas has had time to appear and is
// still open.
void QaRunner::atlas_test(Runtime& rt, u64 t, const GameWords& w) {
    current.atlas_tested = true;
    if (within(t, 2, 6)) pad.buttons = press(pad.buttons, kSelect);
    if (within(t, 12, 165)) {
        if (w.game_state == game::kGameStateMenu) {
            current.atlas_entered = true;
            current.atlas_gs = w.game_state;
        }
        if (t == 160 && current.atlas_entered) {
            const std::string name = level_file("lvl_%02u_atlas.bmp");
            if (capture_sw(rt, name)) current.atlas_bmp = name;
        }
    }
    if (current.atlas_entered && w.game_state == game::kGameStateMenu) {
        if (within(t, 166, 172)) pad.buttons = press(pad.buttons, kSelect);
        if (within(t, 246, 252)) pad.buttons = press(pad.buttons, kStart);
    }
    if (t >= 180 && current.atlas_entered && w.game_state == game::kGameStateGameplay) current.atlas_closed = true;
}

// Observes the game, picks the input for the stretch u falls in, then hands over the pad. With 240
// play frames and both tests on, movement covers u 0 to 179, the action captures come at 180, the
// pause test runs to 239 and the atlas test from 240 to 579.
void QaRunner::playtest_step(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    const u64 play = options.play_frames;
    const u64 pause_length = options.pause ? kPauseVblanks : 0;
    const u64 atlas_length = options.atlas ? kAtlasVblanks : 0;
    // The pause is taken out of the play time only when more than kMovementAtLeast vblanks remain:
    // 71 leaves 11 for movement, while 70 keeps all 70.
    const u64 movement = play > pause_length + kMovementAtLeast ? play - pause_length : play;
    // phase_vblanks must be at least 1 here, as 0 would wrap.
    const u64 u = phase_vblanks - 1;

    detect_freeze(rt);
    // Positions are taken in gameplay only, so what memory holds in a menu or an intro cannot
    // change end_pos or the largest displacement.
    if (w.game_state == game::kGameStateGameplay) {
        Position p{};
        read_player_position(rt, p[0], p[1], p[2]);
        const double d = distance_between(p, current.start_pos);
        if (d > current.max_displacement) current.max_displacement = d;
        current.end_pos = p;
    }
    if (u == 0) spawn_captures(rt);
    if (u < movement) {
        playtest_input(u, movement, w);
    } else if (u == movement) {
        action_captures(rt);
    } else if (options.pause && u < movement + pause_length) {
        pause_test(rt, u - movement, w);
    } else if (options.atlas && u >= movement + pause_length) {
        atlas_test(rt, u - movement - pause_length, w);
    }
    rt.set_pad_state(pad);

    if (phase_vblanks >= play + atlas_length) {
        // Must come before the line is formatted, since it fills the play counters printed there.
        end_play(rt, ctx, w);
        char line[384];
        std::snprintf(line, sizeof line,
                      "[QA vb=%llu] Level %u (%s) DONE | flips=%llu draws=%llu hd_prims=%u disp=%.0f underruns=%llu "
                      "pause=%d/%d atlas=%d/%d\n",
                      ull(total_vblanks), current.level_id, current.level_name.c_str(), ull(current.play_flips),
                      ull(current.play_draws), current.hd_prims, current.max_displacement,
                      ull(current.play_spu_underruns), current.pause_entered ? 1 : 0, current.pause_resumed ? 1 : 0,
                      current.atlas_entered ? 1 : 0, current.atlas_closed ? 1 : 0);
        end_level(rt, ctx, line, false);
    }
}

void QaRunner::cutscene_step(Runtime& rt, CpuContext& ctx, const GameWords& w) {
    // The watch is capped: the default 240 play frames give 180, with the action captures at 171.
    const u64 length = options.play_frames < kLongestCutscene ? options.play_frames : kLongestCutscene;
    detect_freeze(rt);
    if (phase_vblanks == kCutsceneSpawnAt) spawn_captures(rt);
    if (phase_vblanks == length - kCutsceneActionBeforeEnd) action_captures(rt);  // wraps below 10: never
    rt.set_pad_state(pad);
    if (phase_vblanks >= length) {
        end_play(rt, ctx, w);
        char line[256];
        std::snprintf(line, sizeof line,
                      "[QA vb=%llu] Cutscene %u DONE | flips=%llu draws=%llu hd_prims=%u underruns=%llu\n",
                      ull(total_vblanks), current.level_id, ull(current.play_flips), ull(current.play_draws),
                      current.hd_prims, ull(current.play_spu_underruns));
        end_level(rt, ctx, line, false);
    }
}

// The machine's counters keep running across levels, so the figures for this play are the present
// values minus those in play_snapshot. That snapshot must therefore date from the start of the
// same play phase.
void QaRunner::end_play(Runtime& rt, CpuContext&, const GameWords& w) {
    const CounterSnapshot s = snapshot_counters(rt, total_vblanks, clock);
    const CounterSnapshot& p = play_snapshot;
    current.status = "ok";
    current.play_vblanks = s.vblank - p.vblank;
    current.play_wall_ms = elapsed_ms(p.time, s.time);
    current.final_gs = w.game_state;
    current.final_level_id = w.level_id;
    current.disp_w = rt.bus.gpu.display_width();
    current.disp_h = rt.bus.gpu.display_height();
    current.play_draws = s.draws - p.draws;
    current.play_flips = s.flips - p.flips;
    current.play_vram_uploads = s.vram_uploads - p.vram_uploads;
    current.play_cd_sectors = s.cd_sectors - p.cd_sectors;
    current.play_xa_decoded = s.xa_sectors - p.xa_sectors;
    current.play_spu_kon = s.spu_kon - p.spu_kon;
    current.play_spu_underruns = s.spu_underruns - p.spu_underruns;
    current.play_spu_non_zero = s.spu_non_zero - p.spu_non_zero;
    current.play_fallbacks = s.fallbacks - p.fallbacks;
    current.play_dispatch_calls = s.dispatch_calls - p.dispatch_calls;
}

}  // namespace velko3::qa
