/*
 * Supplies the callbacks that run once per VBlank in three modes, and the sleep that paces the
 * window. A window frame polls input, mixes sound, presents the picture (with a bitmap when a
 * snapshot was asked for), passes on card notices, and ends in end_window_frame, which logs the
 * work time and sleeps until the deadline. The other two hooks count VBlanks and report on
 * standard output without pacing. The hooks hold references to their caller's objects, which must
 * outlive the callbacks.
 */
#include "host/vblank_hooks.hpp"

#include <chrono>
#include <thread>

#include "common/log.hpp"
#include "common/path_text.hpp"
#include "host/card_notice.hpp"
#include "host/host_window.hpp"
#include "host/session_log.hpp"

#ifdef _WIN32
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Defined here for Windows headers that do not have the flag. Where the system refuses it, the
// timer is null and sleep_until_precise falls back to a thread sleep.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

namespace velko3::host {
namespace {

using runtime::CpuContext;
using runtime::PadState;
using runtime::Runtime;

constexpr u64 kDiagLastVblank = 820;
constexpr u64 kAutoReportFrom = 3800;
constexpr u64 kAutoReportEvery = 200;
constexpr u64 kYieldBelowUs = 1500;
// Must stay below kYieldBelowUs: next_sleep_turn subtracts it from a remainder above that limit,
// and a larger value could wrap the unsigned result.
constexpr u64 kTimerEarlyUs = 800;

constexpr u32 kGameStateGameplay = 0;
constexpr u32 kGameStateCutscene = 6;
constexpr u32 kGameStateTitle = 11;

// After a snapshot's path when the renderer's capture failed; the reason and ")" follow.
constexpr const char* kSoftwareKeptNote = " (software picture kept; HD capture failed: ";

using log::ull;

// Pad bits are active low: a held button is a 0. Pressing button 3 on 0xFFFF gives 0xFFF7, and
// nested calls hold several buttons at once.
u16 press(u16 buttons, u32 button) { return static_cast<u16>(buttons & ~(1u << button)); }

const char* snapshot_label(const HostWindow& window) {
    if (!window.hd_renderer_ready()) return "USER_F12";
    return window.hd_active() ? "USER_F12_HD" : "USER_F12_SW";
}

void run_window_frame(WindowHookState& s, Runtime& rt, CpuContext& ctx) {
    const u64 start = s.clock();
    rt.set_pad_state(s.window.poll_pad());
    u8 small_motor = 0;
    u8 large_motor = 0;
    rt.get_rumble(small_motor, large_motor);
    s.window.set_rumble(small_motor, large_motor);
    // A closed window ends the frame here: nothing is presented, logged or paced after the stop.
    if (!s.window.pump_messages()) {
        ctx.stop(runtime::StopReason::window_closed);
        return;
    }
    auto& gpu = rt.bus.gpu;
    // The full VRAM view switches off both HD and widescreen, whatever the window's own settings
    // are.
    gpu.use_hd = s.window.hd_active() && !s.window.full_vram_view();
    ctx.gte.widescreen = s.window.is_widescreen() && !s.window.full_vram_view();
    // Until the GPU has drawn or uploaded something, frames run without sound or pacing. The clock
    // is set at the first such frame, so its deadline is one period from now and not from an old
    // value.
    if (!s.frame_started && gpu.draw_count + gpu.upload_count != 0) {
        s.frame_started = true;
        s.frame_clock = s.clock();
    }

    if (s.frame_started) {
        mix_vblank_audio(rt, s.mix_buffer);
        s.audio.submit(s.mix_buffer.data(), kFramesPerVblank);
    }
    const PresentFrame present = [&](const std::string& capture_path, std::string& why) {
        const Capture captured = s.window.present(gpu, capture_path);
        // `why` is written only on a failed capture. snapshot_and_present relies on that:
        // otherwise its own reason must survive the call.
        if (captured == Capture::failed) why = s.window.renderer.capture_error;
        return captured;
    };
    if (s.window.take_snapshot_request()) {
        snapshot_and_present(s, rt, ctx, present);
    } else {
        std::string ignored;
        present(std::string(), ignored);
    }
    tell_card_notices(s, rt.bios.card);
    // Comes last because it sleeps; all the steps above count as work time.
    end_window_frame(s, rt, ctx, start);
}

// Says a snapshot's outcome in the title and on standard output.
void tell_snapshot(WindowHookState& s, const std::string& message) {
    s.window.set_status(message, kSnapshotStatusFrames);
    log::out_flushed("[%s]\n", message.c_str());
}

}  // namespace

void snapshot_and_present(WindowHookState& s, Runtime& rt, const CpuContext& ctx, const PresentFrame& present) {
    const char* label = snapshot_label(s.window);
    const std::filesystem::path kept = s.log.write_snapshot_bitmap(rt.bus.gpu);
    // Holds the bitmap's reason at first; a failed capture replaces it with the renderer's. It is
    // shown only in those two cases.
    std::string why = s.log.snapshot_error;
    std::string note;
    // The software view takes no capture: the path is the renderer's, whichever view it shows.
    // A failed capture never touched the file, so the software bitmap there is whole.
    if (present(utf8_from_path(kept), why) == Capture::failed) note = kSoftwareKeptNote + why + ")";
    s.log.log_snapshot(rt, ctx, label, kept, note);
    tell_snapshot(s, kept.empty() ? "SNAPSHOT FAILED (" + why + ")" : "SNAPSHOT SAVED -> " + utf8_from_path(kept) + note);
}

void tell_card_notices(WindowHookState& s, runtime::MemoryCard& card) {
    if (card.untold.empty()) return;
    for (const runtime::CardNotice& notice : card.untold) s.log.write_line(card_log_line(notice));
    // All notices reach the log, but the title has room for one, so it gets the newest. Clearing
    // the list afterwards keeps them from being told again next frame.
    s.window.set_status(runtime::notice_for_title(card.untold.back()), kCardStatusFrames);
    card.untold.clear();
}

void end_window_frame(WindowHookState& s, Runtime& rt, const CpuContext& ctx, u64 start) {
    const u64 now = s.clock();
    if (!s.frame_started) {
        s.log.on_frame(rt, ctx, static_cast<double>(now - start) / 1e6);
        return;
    }
    // Measured from the last frame's deadline, so it includes the game's own run between two
    // hooks, not just this hook. It is logged before the sleep, which therefore does not count as
    // work.
    s.log.on_frame(rt, ctx, static_cast<double>(now - s.frame_clock) / 1e6);
    const u64 deadline = s.frame_clock + kFramePeriodNs;
    if (now < deadline) {
        s.sleep_until(deadline, s.clock);
        // The deadline, not the time of waking, so a late wake-up does not add up. With
        // frame_clock at 100 ms the frame is due at 116.667 ms; even if the sleep ends at 117 ms,
        // the next is due at 133.334 ms.
        s.frame_clock = deadline;
    } else {
        s.frame_clock = now;  // a late frame moves the schedule; no catching up
    }
}

void mix_vblank_audio(Runtime& rt, AudioMixBuffer& buffer) { rt.bus.spu.mix(buffer.data(), kFramesPerVblank); }

runtime::VBlankCallback window_vblank_hook(WindowHookState state) {
    // The lambda owns a copy of the state, but its reference members still write frame_clock and
    // frame_started in the caller's variables.
    return [state](Runtime& rt, CpuContext& ctx) mutable { run_window_frame(state, rt, ctx); };
}

runtime::VBlankCallback diag_vblank_hook(u64& hook_vblank_count) {
    return [&hook_vblank_count](Runtime& rt, CpuContext& ctx) {
        const u64 vb = ++hook_vblank_count;
        const u32 gs = rt.bus.read32(kGameStateAddress);
        // Prints every 100th VBlank up to 800 and, more closely, each one from 750 to 790.
        if ((vb <= 800 && vb % 100 == 0) || (vb >= 750 && vb <= 790)) {
            const auto& gpu = rt.bus.gpu;
            const bool presented = !gpu.presented.empty();
            // Once a frame has been presented, the version and display line are those of that
            // frame; before that, the live ones.
            log::out("[DIAG vb=%llu gs=%u] disp=(%u,%u %ux%u) flips=%llu hd_ver=%llu hd_prims=%llu hd_disp_y=%u "
                     "draws=%llu uploads=%llu\n",
                     ull(vb), gs, gpu.display_x, gpu.display_y, gpu.display_width(), gpu.display_height(),
                     ull(gpu.flip_count), ull(presented ? gpu.presented_version : gpu.live_version),
                     ull(gpu.presented_hd_triangles().size()), presented ? gpu.shown_y : gpu.display_y,
                     ull(gpu.draw_count), ull(gpu.upload_count));
        }
        if (vb >= kDiagLastVblank) ctx.stop(runtime::StopReason::diag_limit);
    };
}

// Depends only on its arguments. Buttons are held for a few VBlanks of each cycle and then
// released, so the game sees repeated new presses. States other than title, cutscene and gameplay
// get the default pad.
PadState auto_start_pad(u64 vb, u32 gs, u32 menu, bool no_skip_cutscene) {
    PadState pad;
    if (gs == kGameStateTitle) {
        if (menu == 1 && vb % 30 < 6) {
            pad.buttons = press(pad.buttons, kButtonStart);
        } else if (menu == 4 && vb % 60 >= 10 && vb % 60 <= 15) {
            // In menu state 4 each 60-VBlank cycle holds Left on 10 to 15, then Cross on 30 to 35,
            // so the move comes before the confirmation.
            pad.buttons = press(pad.buttons, kButtonLeft);
        } else if (menu == 4 && vb % 60 >= 30 && vb % 60 <= 35) {
            pad.buttons = press(pad.buttons, kButtonCross);
        } else if (menu >= 2 && menu != 4 && vb % 40 < 6) {
            pad.buttons = press(pad.buttons, kButtonCross);
        }
    } else if (gs == kGameStateCutscene) {
        if (!no_skip_cutscene && vb % 60 < 6) pad.buttons = press(press(pad.buttons, kButtonCross), kButtonStart);
    } else if (gs == kGameStateGameplay) {
        if (vb % 40 < 20) {
            pad.buttons = press(pad.buttons, kButtonUp);
            // Pushes the left stick up along with the Up button, for the first 20 VBlanks of every
            // 40.
            pad.left_y = 0;
        }
    }
    return pad;
}

runtime::VBlankCallback auto_start_vblank_hook(u64& hook_vblank_count, AudioMixBuffer& mix_buffer,
                                               bool no_skip_cutscene) {
    return [&hook_vblank_count, &mix_buffer, no_skip_cutscene](Runtime& rt, CpuContext&) {
        const u64 vb = ++hook_vblank_count;
        mix_vblank_audio(rt, mix_buffer);  // discarded: the sound state advances as in window mode
        const u32 gs = rt.bus.read32(kGameStateAddress);
        // Only the low byte of the word is the menu state; the other bytes would spoil the
        // comparisons in auto_start_pad.
        const u32 menu = rt.bus.read32(kTitleMenuStateAddress) & 0xFF;
        rt.set_pad_state(auto_start_pad(vb, gs, menu, no_skip_cutscene));
        if (vb >= kAutoReportFrom && vb % kAutoReportEvery == 0) {
            const auto& gpu = rt.bus.gpu;
            log::out_flushed("[AUTO vb=%llu] gs=%u ld_st=%u lvl_st=%d draws=%llu flips=%llu sec=%llu\n", ull(vb), gs,
                             rt.bus.read32(kLoadStateAddress), static_cast<s32>(rt.bus.read32(kLevelStateAddress)),
                             ull(gpu.draw_count), ull(gpu.flip_count), ull(rt.bus.cdrom.sector_count));
        }
    };
}

#ifdef _WIN32

namespace {

HANDLE precise_timer() {
    // Created on first use and kept for the rest of the run. Each wait re-arms this one timer, so
    // two threads must not wait on it at once. A failed creation is remembered as null.
    static const HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return timer;
}

// Sleeps about `us` microseconds on the kernel timer; false when it cannot be used.
bool wait_on_timer(u64 us) {
    const HANDLE timer = precise_timer();
    if (timer == nullptr) return false;
    LARGE_INTEGER due;
    // A negative due time means relative to now: 9,200 us becomes -92,000.
    due.QuadPart = -static_cast<LONGLONG>(us) * 10;  // relative, in 100 ns units
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    WaitForSingleObject(timer, INFINITE);
    return true;
}

void yield_processor() { SwitchToThread(); }

}  // namespace

#else

namespace {

bool wait_on_timer(u64 us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    // Reports success every time, so here the loop in sleep_until_precise sleeps for timer_us and
    // never uses sleep_us.
    return true;
}

void yield_processor() { std::this_thread::yield(); }

}  // namespace

#endif

SleepTurn next_sleep_turn(u64 now_ns, u64 deadline_ns) {
    // Also guards the unsigned subtraction below, which would wrap once the deadline has passed.
    if (now_ns >= deadline_ns) return {};
    const u64 remaining = (deadline_ns - now_ns) / 1000;
    if (remaining <= kYieldBelowUs) return {SleepAction::yield, 0, 0};
    // With 10,000 us left, the timer waits 9,200 us and the coarser thread sleep 8,500 us, so the
    // sleep leaves more room for waking late. The remainder is above 1,500 here, so neither result
    // wraps.
    return {SleepAction::wait, remaining - kTimerEarlyUs, remaining - kYieldBelowUs};
}

void sleep_until_precise(u64 deadline_ns, MonotonicClock clock) {
    for (;;) {
        // The clock is read again on every turn, so a wait that ends early only leads to another
        // turn, and the function cannot return before the deadline.
        const SleepTurn turn = next_sleep_turn(clock(), deadline_ns);
        if (turn.action == SleepAction::done) return;
        if (turn.action == SleepAction::yield) {
            yield_processor();
        } else if (!wait_on_timer(turn.timer_us)) {
            std::this_thread::sleep_for(std::chrono::microseconds(turn.sleep_us));
        }
    }
}

}  // namespace velko3::host
