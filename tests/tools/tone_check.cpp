// Measures a recorded tone: tone_check <raw s16le stereo 44,100 Hz file>. From the first sample
// louder than the threshold to the last, it prints the left channel's frequency (from its
// rising zero crossings: the median period, so a gap or a dropped block does not bend it), its
// peak, the longest run of near-silent frames inside the tone, the tone's length, where in the
// recording it starts and ends, and the recording's length.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <vector>

#include "tests/tools/tool_usage.hpp"

constexpr const char* kUsage = "usage: tone_check <recording.raw>";

int main(int argc, char** argv) {
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t frames = bytes.size() / 4;
    std::vector<int> left(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<short>(static_cast<unsigned char>(bytes[4 * i]) |
                                     static_cast<unsigned char>(bytes[4 * i + 1]) << 8);
    }
    constexpr int kThreshold = 64;
    std::size_t first = 0;
    while (first < frames && std::abs(left[first]) < kThreshold) ++first;
    std::size_t last = frames;
    while (last > first && std::abs(left[last - 1]) < kThreshold) --last;
    if (last - first < 44100) {
        std::printf("no tone (%zu frames recorded)\n", frames);
        return 1;
    }
    // Rising crossings, each placed between its two samples.
    double last_crossing = -1;
    std::vector<double> periods;
    int peak = 0;
    std::size_t gap = 0;
    std::size_t longest_gap = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        const int a = left[i - 1];
        const int b = left[i];
        if (std::abs(b) > peak) peak = std::abs(b);
        gap = std::abs(b) < kThreshold ? gap + 1 : 0;
        if (gap > longest_gap) longest_gap = gap;
        if (a < 0 && b >= 0) {
            const double at = static_cast<double>(i - 1) + static_cast<double>(-a) / static_cast<double>(b - a);
            if (last_crossing >= 0) periods.push_back(at - last_crossing);
            last_crossing = at;
        }
    }
    double hertz = 0.0;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        hertz = 44100.0 / periods[periods.size() / 2];
    }
    std::printf("frequency=%.3f peak=%d longest_gap_frames=%zu tone_seconds=%.3f start_seconds=%.3f "
                "end_seconds=%.3f recorded_seconds=%.3f\n",
                hertz, peak, longest_gap, static_cast<double>(last - first) / 44100.0,
                static_cast<double>(first) / 44100.0, static_cast<double>(last) / 44100.0,
                static_cast<double>(frames) / 44100.0);
    return 0;
}
