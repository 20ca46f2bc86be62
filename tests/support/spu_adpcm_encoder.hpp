#pragma once
// A test-side encoder for the sound processor's 4-bit ADPCM blocks: 16 bytes per 28 samples
// (range and filter, flags, 14 bytes of nibbles). For each block it tries every filter and
// range on a copy of the decoder and keeps the pair with the least squared error, so the
// blocks decode close to the input. Tests encode known signals with it and check what the
// device plays back.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/types.hpp"

namespace velko3::test {

inline constexpr u32 kAdpcmBlockBytes = 16;
inline constexpr u32 kAdpcmBlockSamples = 28;
inline constexpr u8 kAdpcmFlagEnd = 0x01;
inline constexpr u8 kAdpcmFlagRepeat = 0x02;
inline constexpr u8 kAdpcmFlagRepeatStart = 0x04;

struct AdpcmHistory {
    s32 old = 0;
    s32 older = 0;
};

// One block's 28 nibbles and the history after them, for one filter and range.
struct AdpcmTrial {
    std::array<u8, kAdpcmBlockSamples> nibbles{};
    AdpcmHistory history;
    double error = 0;
};

inline AdpcmTrial encode_adpcm_trial(const s16* x, u32 filter, u32 range, AdpcmHistory h) {
    static constexpr s32 kPositive[5] = {0, 60, 115, 98, 122};
    static constexpr s32 kNegative[5] = {0, 0, -52, -55, -60};
    AdpcmTrial trial;
    const s32 unit = 1 << (12 - range);
    for (u32 j = 0; j < kAdpcmBlockSamples; ++j) {
        const s32 prediction = (kPositive[filter] * h.old + kNegative[filter] * h.older + 32) >> 6;
        const double wanted = double(x[j]) - prediction;
        const s32 nibble = std::clamp(static_cast<s32>(std::lround(wanted / unit)), -8, 7);
        const s32 t = static_cast<s16>(static_cast<u16>((nibble & 0xF) << 12)) >> range;
        const s32 decoded = std::clamp(t + prediction, -0x8000, 0x7FFF);
        trial.nibbles[j] = static_cast<u8>(nibble & 0xF);
        trial.error += (decoded - x[j]) * double(decoded - x[j]);
        h.older = h.old;
        h.old = decoded;
    }
    trial.history = h;
    return trial;
}

// Encodes whole blocks (the input is padded with silence to a multiple of 28). The last block
// ends the sample: with loop_block >= 0 it repeats from that block, else the voice stops.
inline std::vector<u8> encode_spu_adpcm(const std::vector<s16>& samples, int loop_block = -1) {
    std::vector<s16> x = samples;
    x.resize((x.size() + kAdpcmBlockSamples - 1) / kAdpcmBlockSamples * kAdpcmBlockSamples, 0);
    const u32 blocks = static_cast<u32>(x.size() / kAdpcmBlockSamples);
    std::vector<u8> out(blocks * kAdpcmBlockBytes, 0);
    AdpcmHistory history;
    for (u32 b = 0; b < blocks; ++b) {
        AdpcmTrial best;
        u32 best_filter = 0, best_range = 0;
        bool first = true;
        for (u32 filter = 0; filter < 5; ++filter) {
            for (u32 range = 0; range <= 12; ++range) {
                AdpcmTrial t = encode_adpcm_trial(&x[b * kAdpcmBlockSamples], filter, range, history);
                if (first || t.error < best.error) {
                    best = t;
                    best_filter = filter;
                    best_range = range;
                    first = false;
                }
            }
        }
        history = best.history;
        u8* block = &out[b * kAdpcmBlockBytes];
        block[0] = static_cast<u8>(best_filter << 4 | best_range);
        u8 flags = 0;
        if (loop_block >= 0 && b == static_cast<u32>(loop_block)) flags |= kAdpcmFlagRepeatStart;
        if (b + 1 == blocks) flags |= loop_block >= 0 ? (kAdpcmFlagEnd | kAdpcmFlagRepeat) : kAdpcmFlagEnd;
        block[1] = flags;
        for (u32 j = 0; j < kAdpcmBlockSamples; j += 2) {
            block[2 + j / 2] = static_cast<u8>(best.nibbles[j] | best.nibbles[j + 1] << 4);
        }
    }
    return out;
}

// `periods` whole periods of a sine in `length` samples, so the sample loops without a seam.
inline std::vector<s16> sine_samples(u32 length, u32 periods, double amplitude) {
    std::vector<s16> x(length);
    const double pi = std::acos(-1.0);
    for (u32 i = 0; i < length; ++i) {
        x[i] = static_cast<s16>(std::lround(amplitude * std::sin(2 * pi * periods * i / length)));
    }
    return x;
}

}  // namespace velko3::test
