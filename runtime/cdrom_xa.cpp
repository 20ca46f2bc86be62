// XA-ADPCM audio: the sound groups of a Form 2 audio sector decoded to 16-bit samples at
// 37,800 or 18,900 Hz, the controller's CD-audio volumes, and a 16-tap polyphase resampler to
// 44,100 Hz whose frames go into the SPU's CD-audio ring. Integer arithmetic throughout.
#include <cmath>
#include <numbers>

#include "runtime/cdrom.hpp"
#include "runtime/spu.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kOutputRate = 44100;
constexpr u32 kFullRate = 37800;
constexpr u32 kHalfRate = 18900;
constexpr u32 kPhases = 7;
constexpr u32 kTaps = XaDecoderState::kRingSize;
constexpr s32 kTapSum = 32768;

constexpr u32 kSubheaderFile = 16;
constexpr u32 kSubheaderChannel = 17;
constexpr u32 kSubheaderCoding = 19;
constexpr u32 kAudioOffset = 24;
constexpr u32 kSoundGroups = 18;
constexpr u32 kSoundGroupBytes = 128;
constexpr u32 kParameterOffset = 4;
constexpr u32 kSampleOffset = 16;
constexpr u32 kSamplesPerBlock = 28;

constexpr u32 kLeft = 0;
constexpr u32 kRight = 1;

// (positive, negative) prediction weights by filter number, in 64ths.
constexpr s32 kFilterPositive[4] = {0, 60, 115, 98};
constexpr s32 kFilterNegative[4] = {0, 0, -52, -55};

constexpr s32 clamp16(s64 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<s32>(v)); }

struct SectorCoding {
    bool stereo;
    bool eight_bit;
    u32 rate;
};

// Any field value other than 1 falls back to mono, 4-bit or 37,800 Hz, so unusual coding bytes
// still decode. For example, 0x05 gives stereo at 18,900 Hz with 4-bit samples.
SectorCoding read_coding(u8 coding) {
    return {(coding & 3) == 1, ((coding >> 4) & 3) == 1, ((coding >> 2) & 3) == 1 ? kHalfRate : kFullRate};
}

// One block of 28 samples. `sample_at(j)` gives the raw nibble or byte placed in the top bits of
// a 16-bit word; the prediction history of the channel carries over.
template <typename SampleAt>
void decode_block(u8 parameter, bool eight_bit, s32& old, s32& older, std::array<s32, kSamplesPerBlock>& out,
                  SampleAt sample_at) {
    const u32 range = parameter & 0xF;
    // Four-bit ranges 13 to 15 act as 9, and eight-bit ranges above 8 act as 8. With shift 12 the
    // nibble 0xF, held as 0xF000, becomes -1; with shift 0 it stays -4096.
    const u32 shift = eight_bit ? (range > 8 ? 8 : range) : (range > 12 ? 9 : range);
    const u32 filter = (parameter >> 4) & 3;
    const s32 p = kFilterPositive[filter];
    const s32 n = kFilterNegative[filter];
    for (u32 j = 0; j < kSamplesPerBlock; ++j) {
        const s32 t = static_cast<s16>(sample_at(j)) >> shift;
        // The 32 rounds the division by 64: filter 1 with old = 640 predicts (60 * 640 + 32) >> 6
        // = 600. The result is clamped before it enters the history, so later predictions start
        // from a 16-bit value.
        const s32 s = clamp16(s64{t} + ((p * old + n * older + 32) >> 6));
        older = old;
        old = s;
        out[j] = s;
    }
}

}  // namespace

// Each phase is a windowed sinc centred on tap 7 plus j/7 of a sample, and the factor 0.86 lowers
// its cutoff. Floating point is confined to building the table; playback uses the rounded
// integers.
const XaTaps& xa_resampler_taps() {
    static const XaTaps taps = [] {
        XaTaps t{};
        for (u32 j = 0; j < kPhases; ++j) {
            double h[kTaps];
            double sum = 0;
            for (u32 k = 0; k < kTaps; ++k) {
                const double x = (static_cast<double>(k) - 7.0 - static_cast<double>(j) / 7.0) * 0.86;
                // At phase 0, tap 7 the argument is zero, so the limit value 1 replaces a division
                // of zero by zero.
                const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * k / 15.0) +
                                      0.08 * std::cos(4 * std::numbers::pi * k / 15.0);
                h[k] = window * sinc * 0.86;
                sum += h[k];
            }
            s32 rounded = 0;
            for (u32 k = 0; k < kTaps; ++k) {
                t[j][k] = static_cast<s32>(std::nearbyint(h[k] / sum * kTapSum));
                rounded += t[j][k];
            }
            // Rounding each tap separately can miss the required sum by a few units. The remainder
            // goes to the main tap, so a constant input keeps its exact level in every phase.
            t[j][7] += kTapSum - rounded;
        }
        return t;
    }();
    return taps;
}

void CdRom::reset_xa() { xa = XaDecoderState{}; }

void CdRom::push_xa_frame(s32 left, s32 right, u32 input_rate) {
    // A zero rate must not reach the loop below, because the accumulator would stop advancing and
    // the loop would not end.
    if (!spu || input_rate == 0) return;
    s32 l = 0;
    s32 r = 0;
    // Muting feeds zeros instead of skipping the frame, so the output keeps its pace and the
    // filter fades out over the samples still in the ring.
    if (!muted && !adpcm_muted) {
        // A volume of 0x80 shifted right by 7 is unity. Larger volumes or the sum of both inputs
        // can exceed 16 bits, hence the clamp.
        l = clamp16((s64{left} * volumes[0] + s64{right} * volumes[3]) >> 7);
        r = clamp16((s64{left} * volumes[1] + s64{right} * volumes[2]) >> 7);
    }
    xa.ring[kLeft][xa.ring_position] = static_cast<s16>(l);
    xa.ring[kRight][xa.ring_position] = static_cast<s16>(r);
    xa.ring_position = (xa.ring_position + 1) % kTaps;

    const XaTaps& taps = xa_resampler_taps();
    // At 37,800 Hz, starting from 0, the first input emits frames at 0 and 37,800 (phases 0 and 6)
    // and leaves 31,500 for the next input. Six inputs therefore yield seven outputs, and both XA
    // rates land exactly on one of the seven phases.
    while (xa.accumulator < kOutputRate) {
        const auto& tap = taps[xa.accumulator * kPhases / kOutputRate];
        s64 sum_l = 0;
        s64 sum_r = 0;
        for (u32 k = 0; k < kTaps; ++k) {
            // The position was advanced after storing, so tap 0 meets the oldest sample and tap 15
            // the newest.
            const u32 slot = (xa.ring_position + k) % kTaps;
            sum_l += s64{tap[k]} * xa.ring[kLeft][slot];
            sum_r += s64{tap[k]} * xa.ring[kRight][slot];
        }
        // Adding 16,384 rounds the division by 32,768. Negative taps can overshoot the input's
        // peak, so the sum is clamped before it is narrowed.
        spu->push_cd_frame(static_cast<s16>(clamp16((sum_l + 16384) >> 15)),
                           static_cast<s16>(clamp16((sum_r + 16384) >> 15)));
        xa.accumulator += input_rate;
    }
    xa.accumulator -= kOutputRate;
}

// The caller must supply at least 2,328 bytes: 24 before the audio and 18 groups of 128.
// Prediction history continues from the previous sector, so sectors and blocks must be decoded in
// playing order.
void CdRom::decode_xa_sector(const u8* raw) {
    if ((mode & kModeXaFilter) &&
        (raw[kSubheaderFile] != filter_file || raw[kSubheaderChannel] != filter_channel)) {
        return;
    }
    ++xa_sector_count;
    const SectorCoding coding = read_coding(raw[kSubheaderCoding]);
    std::array<s32, kSamplesPerBlock> left;
    std::array<s32, kSamplesPerBlock> right;
    auto push_mono = [&] {
        for (s32 s : left) push_xa_frame(s, s, coding.rate);
    };
    auto push_stereo = [&] {
        for (u32 j = 0; j < kSamplesPerBlock; ++j) push_xa_frame(left[j], right[j], coding.rate);
    };
    for (u32 g = 0; g < kSoundGroups; ++g) {
        const u8* group = raw + kAudioOffset + g * kSoundGroupBytes;
        const u8* parameters = group + kParameterOffset;
        const u8* samples = group + kSampleOffset;
        if (!coding.eight_bit && !coding.stereo) {
            for (u32 b = 0; b < 8; ++b) {
                const u32 nibble_shift = (b & 1) ? 4 : 0;
                // Each of the 28 rows holds four bytes, one nibble per block. Block 5 takes the
                // high nibble of byte 2 in each row. Mono keeps its history in the left slot.
                decode_block(parameters[b], false, xa.old[kLeft], xa.older[kLeft], left, [&](u32 j) {
                    return static_cast<u16>(((samples[b / 2 + 4 * j] >> nibble_shift) & 0xF) << 12);
                });
                push_mono();
            }
        } else if (!coding.eight_bit) {
            // Even blocks are left and odd ones right. Both are decoded before pushing, because
            // the resampler takes one left and right pair at a time.
            for (u32 b = 0; b < 8; b += 2) {
                const u8* bytes = samples + b / 2;
                decode_block(parameters[b], false, xa.old[kLeft], xa.older[kLeft], left,
                             [&](u32 j) { return static_cast<u16>((bytes[4 * j] & 0xF) << 12); });
                decode_block(parameters[b + 1], false, xa.old[kRight], xa.older[kRight], right,
                             [&](u32 j) { return static_cast<u16>((bytes[4 * j] >> 4) << 12); });
                push_stereo();
            }
        } else if (!coding.stereo) {
            for (u32 b = 0; b < 4; ++b) {
                decode_block(parameters[b], true, xa.old[kLeft], xa.older[kLeft], left,
                             [&](u32 j) { return static_cast<u16>(samples[b + 4 * j] << 8); });
                push_mono();
            }
        } else {
            for (u32 b = 0; b < 4; b += 2) {
                decode_block(parameters[b], true, xa.old[kLeft], xa.older[kLeft], left,
                             [&](u32 j) { return static_cast<u16>(samples[b + 4 * j] << 8); });
                decode_block(parameters[b + 1], true, xa.old[kRight], xa.older[kRight], right,
                             [&](u32 j) { return static_cast<u16>(samples[b + 1 + 4 * j] << 8); });
                push_stereo();
            }
        }
    }
}

}  // namespace velko3::runtime
