// Script mode: one VBlank of the current command, then the next command.

#include "common/game_facts.hpp"
#include "common/log.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

namespace velko3::qa {
namespace {

using runtime::CpuContext;
using runtime::Runtime;

// VBlanks a warp command holds out for the ready function; from the 10th on it goes ahead without
// it, though still only at warp depth zero.
constexpr u64 kWarpWithoutReadyAfter = 10;
constexpr u64 kGameplayStableVblanks = 30;


}  // namespace

// A command stays current while its case leaves done false, so the same case runs again on the
// next VBlank with step_vblanks one higher. The stable count and the reference position also
// outlive the command that set them, which is how a wait can hand a position to a later movement
// check.
void QaRunner::run_script_step(Runtime& rt, CpuContext& ctx) {
    if (command_index >= commands.size()) {
        phase = QaPhase::Done;
        ctx.stop(runtime::StopReason::qa_end);
        return;
    }
    // Counted before the switch, so a command sees 1 on its first VBlank, not 0.
    ++step_vblanks;
    pad = runtime::PadState{};
    const u32 gs = rt.bus.read32(game::kGameStateWord);
    const u32 level_id = rt.bus.read32(game::kLevelIdWord);
    const ScriptCommand& cmd = commands[command_index];
    bool done = false;
    switch (cmd.kind) {
    case ScriptKind::Warp:
    case ScriptKind::WarpCutscene:
        if (warp_depth == 0 &&
            (rt.last_function == game::kWarpReadyFunction || step_vblanks >= kWarpWithoutReadyAfter)) {
            const bool cutscene = cmd.kind == ScriptKind::WarpCutscene || cmd.level_id >= kFirstCutsceneId;
            warp_to_level(rt, ctx, cmd.level_id, cutscene);
            write_event(EventLine("script_warp")
                            .u("vb", total_vblanks)
                            .u("target_level", cmd.level_id)
                            .b("cutscene", cutscene)
                            .text());
            // Without this reset, a wait after the warp could pass on gameplay VBlanks counted
            // before it.
            stable_count = 0;
            done = true;
        }
        break;
    case ScriptKind::WaitGameplay:
        if (gs == game::kGameStateCutscene) {
            // Pressed in pulses with a release between them: VBlanks 1 to 5 of the wait, then 35
            // to 40, 70 to 75 and so on.
            if (step_vblanks % 35 < 6) pad.buttons = press(press(pad.buttons, kStart), kCross);
            stable_count = 0;
        } else if (gs == game::kGameStateLevelIntro) {
            if (step_vblanks % 24 < 4) pad.buttons = press(pad.buttons, kCross);
            stable_count = 0;
        } else if (gs == game::kGameStateGameplay) {
            ++stable_count;
        } else {
            stable_count = 0;
        }
        // The VBlanks must be consecutive, as any other state sets the count back to zero.
        if (stable_count >= kGameplayStableVblanks) {
            read_player_position(rt, reference_pos[0], reference_pos[1], reference_pos[2]);
            has_reference = true;
            write_event(EventLine("script_gameplay_ready")
                            .u("vb", total_vblanks)
                            .u("waited_vb", step_vblanks)
                            .u("level_id", level_id)
                            .text());
            // The timeout applies only outside gameplay, so a late arrival still gets its stable
            // run: with a limit of 2400 and gameplay from VBlank 2390, the wait succeeds at 2419.
            // A timeout is logged and the script moves on, with the reference position left as it
            // was.
            done = true;
        } else if (gs != game::kGameStateGameplay && step_vblanks >= cmd.frames) {
            write_event(
                EventLine("script_timeout").u("vb", total_vblanks).u("gs", gs).u("level_id", level_id).text());
            done = true;
        }
        break;
    case ScriptKind::Input:
        pad = cmd.pad;
        // A count of 3 holds the pad on VBlanks 1, 2 and 3; a count of 0 still holds it for one.
        done = step_vblanks >= cmd.frames;
        break;
    case ScriptKind::Snap: {
        const std::string bmp = cmd.name + ".bmp";
        const std::string hd_bmp = cmd.name + "_hd.bmp";
        // A refused name is reported as a failed capture.
        const bool allowed = stays_in_folder(cmd.name);
        if (!allowed) {
            log::err("[QA WARN] SNAP %s refused: a capture name must stay in the output folder (no drive, no leading "
                     "separator, no \"..\")\n",
                     cmd.name.c_str());
        }
        // The short circuit keeps a refused name from reaching either capture, and the event then
        // carries empty file names.
        const bool sw_ok = allowed && capture_sw(rt, bmp);
        const bool hd_ok = allowed && capture_hd(rt, hd_bmp, nullptr, nullptr);
        write_event(EventLine("script_snap")
                        .u("vb", total_vblanks)
                        .u("level_id", level_id)
                        .u("gs", gs)
                        .str("bmp", sw_ok ? bmp : "")
                        .str("hd_bmp", hd_ok ? hd_bmp : "")
                        .text());
        done = true;
        break;
    }
    case ScriptKind::PauseTest:
        if (within(step_vblanks, 2, 6) || within(step_vblanks, 28, 32)) pad.buttons = press(pad.buttons, kStart);
        // A frame count below 28 ends the command before the second Start press.
        if (step_vblanks >= cmd.frames) {
            write_event(EventLine("script_pause_done").u("vb", total_vblanks).u("gs", gs).text());
            done = true;
        }
        break;
    case ScriptKind::AtlasTest:
        if (within(step_vblanks, 2, 6)) pad.buttons = press(pad.buttons, kSelect);
        if (within(step_vblanks, 36, 40)) pad.buttons = press(pad.buttons, kTriangle);
        if (step_vblanks >= cmd.frames) {
            write_event(EventLine("script_atlas_done").u("vb", total_vblanks).u("gs", gs).text());
            done = true;
        }
        break;
    case ScriptKind::CheckMoved: {
        Position p{};
        read_player_position(rt, p[0], p[1], p[2]);
        // With no reference yet the displacement is reported as 0, the same as for a player who
        // stood still.
        const double displacement = has_reference ? distance_between(p, reference_pos) : 0.0;
        write_event(EventLine("script_check_moved")
                        .u("vb", total_vblanks)
                        .str("label", cmd.name)
                        .u("level_id", level_id)
                        .d("displacement", displacement)
                        .pos("pos", p)
                        .text());
        // The next check measures from here, so successive checks report separate legs and not the
        // distance from the first wait.
        reference_pos = p;
        has_reference = true;
        done = true;
        break;
    }
    }
    if (done) {
        ++command_index;
        step_vblanks = 0;
    }
    // Sent even on a command's last VBlank; the next command starts from a fresh pad, so held
    // input does not leak into it.
    rt.set_pad_state(pad);
}

}  // namespace velko3::qa
