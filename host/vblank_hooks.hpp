#pragma once
// The per-VBlank hooks that the program entry installs as Runtime::vblank_callback (window,
// DIAG and automatic start), and the precise sleep that paces window mode to 60 Hz.
#include <array>
#include <functional>
#include <string>

#include "common/monotonic_clock.hpp"
#include "common/types.hpp"
#include "host/audio_output.hpp"
#include "host/hd_renderer.hpp"
#include "runtime/machine.hpp"

namespace velko3::host {

class HostWindow;
class SessionLog;

inline constexpr u64 kFramePeriodNs = 16'667'000;
// Presented frames a message stays in the title: a snapshot's, and a memory card warning's, which
// is longer to read and tells of a save that may be lost.
inline constexpr s32 kSnapshotStatusFrames = 120;
inline constexpr s32 kCardStatusFrames = 300;
inline constexpr u32 kTitleMenuStateAddress = 0x8007F2DC;

using AudioMixBuffer = std::array<s16, kFramesPerVblank * kAudioChannels>;

// Pulls one VBlank's sound from the SPU into the buffer.
void mix_vblank_audio(runtime::Runtime& rt, AudioMixBuffer& buffer);

// Returns once the clock has reached deadline_ns: a kernel timer for the bulk, then yielding
// for the last 1,500 us at most.
void sleep_until_precise(u64 deadline_ns, MonotonicClock clock = monotonic_ns);
using SleepUntil = void (*)(u64 deadline_ns, MonotonicClock clock);

// What the window hook keeps between frames; lives in main for the whole run.
struct WindowHookState {
    HostWindow& window;
    AudioOutput& audio;
    SessionLog& log;
    AudioMixBuffer& mix_buffer;
    u64& frame_clock;     // monotonic ns: the last frame's deadline, or a late frame's end
    bool& frame_started;  // from the first VBlank on which the GPU drew or uploaded anything
    MonotonicClock clock = monotonic_ns;
    SleepUntil sleep_until = sleep_until_precise;
};

runtime::VBlankCallback window_vblank_hook(WindowHookState state);

// Presents the frame with a capture path (empty: none) and says what became of the capture,
// with the reason when it failed.
using PresentFrame = std::function<Capture(const std::string& capture_path, std::string& why)>;
// F12 around the frame's present: the display area's bitmap under a free name, then the present,
// which with a ready renderer puts the picture it presents in its place; then the session log's
// line and the title say what was kept. A capture that failed leaves the bitmap as it was (the
// capture replaces it only once whole), so the software picture is kept and both say so.
void snapshot_and_present(WindowHookState& state, runtime::Runtime& rt, const runtime::CpuContext& ctx,
                          const PresentFrame& present);
// What the memory card told since the last frame (a save that failed, or landed after all): each
// in a "[CARD] " line of the session log, and the last, without the card's path, in the title.
void tell_card_notices(WindowHookState& state, runtime::MemoryCard& card);
// The end of the window hook's frame that started at `start`: the work time goes to the session
// log and, once frames have started, the frame is paced to one period after the last.
void end_window_frame(WindowHookState& state, runtime::Runtime& rt, const runtime::CpuContext& ctx, u64 start);
runtime::VBlankCallback diag_vblank_hook(u64& hook_vblank_count);
runtime::VBlankCallback auto_start_vblank_hook(u64& hook_vblank_count, AudioMixBuffer& mix_buffer,
                                               bool no_skip_cutscene);

// The pad the automatic start holds on this VBlank of a game state and title-menu state.
runtime::PadState auto_start_pad(u64 vblank, u32 game_state, u32 menu_state, bool no_skip_cutscene);

// One turn of the precise sleep at `now_ns`: done once the deadline has passed; a yield of the
// processor for the last 1,500 us; before that a wait on the kernel timer for `timer_us`, or,
// without a usable timer, a thread sleep for `sleep_us`.
enum class SleepAction : u8 { done, yield, wait };
struct SleepTurn {
    SleepAction action = SleepAction::done;
    u64 timer_us = 0;
    u64 sleep_us = 0;
};
SleepTurn next_sleep_turn(u64 now_ns, u64 deadline_ns);

}  // namespace velko3::host
