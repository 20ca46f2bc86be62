// Plays a sine through AudioOutput at the game's pace, 735 frames every 16,667,000 ns, for the
// given seconds or until the stop file exists, and reports what the output saw:
// audio_sine_play <seconds> <hertz> <amplitude> [<stop file>].
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/audio_output.hpp"
#include "host/vblank_hooks.hpp"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

using namespace velko3;
using namespace velko3::host;

namespace {

// Blocks written to the device that it has not finished yet.
u32 blocks_playing(const AudioOutput& audio) {
    u32 playing = 0;
#ifdef _WIN32
    for (u32 i = 0; i < kAudioSlots; ++i) {
        const auto* header = static_cast<const WAVEHDR*>(audio.headers[i]);
        if (audio.in_flight[i] && header != nullptr && (header->dwFlags & WHDR_DONE) == 0) ++playing;
    }
#else
    (void)audio;
#endif
    return playing;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <seconds> <hertz> <amplitude> [<stop file>]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double hertz = std::atof(argv[2]);
    const double amplitude = std::atof(argv[3]);
    const std::filesystem::path stop_file = argc == 5 ? argv[4] : "";
    AudioOutput audio;
    if (!audio.open()) {
        std::printf("no audio device\n");
        return 3;
    }
    const u32 most_blocks = static_cast<u32>(seconds * 60.0);
    const u64 refills_at_open = audio.dry_refills;
    std::vector<s16> block(kFramesPerVblank * kAudioChannels);
    const double step = 2.0 * 3.14159265358979323846 * hertz / kAudioRate;
    u64 frame = 0;
    u64 deadline = monotonic_ns();
    // A block may be dropped only while every slot holds one the device has not finished: a busy
    // machine decides how many are, not whether the rule holds.
    u64 drops_with_a_free_slot = 0;
    u32 blocks = 0;
    for (; blocks < most_blocks && (stop_file.empty() || !std::filesystem::exists(stop_file)); ++blocks) {
        for (u32 i = 0; i < kFramesPerVblank; ++i, ++frame) {
            const s16 v = static_cast<s16>(std::lround(amplitude * std::sin(step * static_cast<double>(frame))));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        const bool slot_free = blocks_playing(audio) < kAudioSlots;
        const u64 dropped_before = audio.dropped_blocks;
        audio.submit(block.data(), kFramesPerVblank);
        if (slot_free && audio.dropped_blocks != dropped_before) ++drops_with_a_free_slot;
        deadline += kFramePeriodNs;
        sleep_until_precise(deadline);
    }
    std::printf("blocks=%u dropped=%llu underruns=%llu dropped_with_a_free_slot=%llu\n", blocks,
                static_cast<unsigned long long>(audio.dropped_blocks),
                static_cast<unsigned long long>(audio.dry_refills - refills_at_open),
                static_cast<unsigned long long>(drops_with_a_free_slot));
    audio.close();
    return 0;
}
