#pragma once
// 44,100 Hz stereo 16-bit output through the system's default wave-out device. No thread and
// no completion callback: finished blocks are reclaimed at the next submit. When the device
// falls behind the newest block is dropped; when it has run dry two silent blocks go ahead of
// the new one. Outside Windows there is no device and open fails.
#include <array>
#include <vector>

#include "common/types.hpp"

namespace velko3::host {

inline constexpr u32 kAudioRate = 44100;
inline constexpr u32 kAudioChannels = 2;
inline constexpr u32 kAudioSlots = 12;
inline constexpr u32 kFramesPerVblank = 735;  // 1/60 s at 44,100 Hz

class AudioOutput {
public:
    void* wave_device = nullptr;  // the device handle, null while closed
    bool is_open = false;
    std::array<void*, kAudioSlots> headers{};  // one wave header per slot, allocated at open
    std::array<std::vector<s16>, kAudioSlots> buffers;
    std::array<bool, kAudioSlots> in_flight{};
    u64 next_slot = 0;
    u64 dropped_blocks = 0;  // blocks that found every slot in flight
    u64 dry_refills = 0;     // submits that found the device played out (an underrun)

    AudioOutput() = default;
    ~AudioOutput() { close(); }
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool open();
    // Queues one block of interleaved left, right frames.
    void submit(const s16* frames, u32 frame_count);
    void close();
    // Writes one block (null: silence) into a free slot; dropped when every slot is in flight.
    void queue_buffer(const s16* frames, u32 frame_count);
    u32 slots_in_flight() const;
};

}  // namespace velko3::host
