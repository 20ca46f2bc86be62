// Plays a sine through AudioOutput at the game's pace, 735 frames every 16,667,000 ns, and
// reports what the output saw: audio_sine_play <seconds> <hertz> <amplitude>.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/audio_output.hpp"
#include "host/session_log.hpp"
#include "host/vblank_hooks.hpp"

using namespace velko3;
using namespace velko3::host;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <seconds> <hertz> <amplitude>\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double hertz = std::atof(argv[2]);
    const double amplitude = std::atof(argv[3]);
    AudioOutput audio;
    if (!audio.open()) {
        std::printf("no audio device\n");
        return 3;
    }
    const u32 blocks = static_cast<u32>(seconds * 60.0);
    const u64 refills_at_open = audio.dry_refills;
    std::vector<s16> block(kFramesPerVblank * kAudioChannels);
    const double step = 2.0 * 3.14159265358979323846 * hertz / kAudioRate;
    u64 frame = 0;
    u64 deadline = monotonic_ns();
    for (u32 b = 0; b < blocks; ++b) {
        for (u32 i = 0; i < kFramesPerVblank; ++i, ++frame) {
            const s16 v = static_cast<s16>(std::lround(amplitude * std::sin(step * static_cast<double>(frame))));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        audio.submit(block.data(), kFramesPerVblank);
        deadline += kFramePeriodNs;
        sleep_until_precise(deadline);
    }
    sleep_until_precise(deadline + kAudioSlots * kFramePeriodNs);  // let the queue play out
    std::printf("blocks=%u dropped=%llu underruns=%llu\n", blocks, static_cast<unsigned long long>(audio.dropped_blocks),
                static_cast<unsigned long long>(audio.dry_refills - refills_at_open));
    audio.close();
    return 0;
}
