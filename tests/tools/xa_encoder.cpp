/*
 * Encodes 16-bit PCM as XA ADPCM, in whole sectors of Form 2 data. encode_xa cuts the samples into
 * blocks of 28 per channel, and encode_block tries each filter and shift through try_block,
 * keeping the one with the least squared error. The decoded history of each channel passes from
 * block to block, so blocks must be encoded in playing order.
 */
#include "xa_encoder.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "disc_writer.hpp"

namespace velko3::tools {
namespace {

// 18 groups of 128 bytes fill 2304 bytes of a sector's data; the rest stays zero.
constexpr u32 kGroups = 18;
constexpr u32 kGroupBytes = 128;
constexpr u32 kSamplesPerBlock = 28;
// Prediction weights in 64ths, indexed by filter. With filter 2, old 1000 and older 900, the
// prediction is (115000 - 46800 + 32) >> 6 = 1066.
constexpr s32 kPositive[4] = {0, 60, 115, 98};
constexpr s32 kNegative[4] = {0, 0, -52, -55};

s32 clamp16(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -32768, 32767)); }

// The last two decoded samples of one channel, old being the more recent.
struct History {
    s32 old = 0;
    s32 older = 0;
};

struct EncodedBlock {
    u8 parameter = 0;
    std::array<u8, kSamplesPerBlock> codes{};  // nibbles or bytes
    History history;
    // Starts at the maximum so that the first candidate replaces it.
    s64 error = std::numeric_limits<s64>::max();
};

// Encodes one block with a given filter and shift, decoding as it goes exactly as the player
// will, so the prediction follows the decoded (not the original) signal.
EncodedBlock try_block(const s32* in, History h, bool eight_bit, u32 filter, u32 shift) {
    EncodedBlock b;
    // Filter in the high four bits, shift in the low four: filter 2 with shift 5 gives 0x25.
    b.parameter = static_cast<u8>((filter << 4) | shift);
    b.error = 0;
    const s32 lo = eight_bit ? -128 : -8;
    const s32 hi = eight_bit ? 127 : 7;
    const u32 top = eight_bit ? 8 : 12;  // the code's place in a 16-bit word
    for (u32 j = 0; j < kSamplesPerBlock; ++j) {
        const s32 predicted = (kPositive[filter] * h.old + kNegative[filter] * h.older + 32) >> 6;
        const s64 residual = s64{in[j]} - predicted;
        // t = (code << top) >> shift, so code = residual << shift >> top, rounded.
        const s64 scaled = residual * (s64{1} << shift);
        const s64 unit = s64{1} << top;
        // Division truncates toward zero, so half a unit is added away from zero to round to
        // nearest. For 4-bit codes, residual 1000 and shift 2: (4000 + 2048) / 4096 = 1, which
        // decodes to 4096 >> 2 = 1024.
        s64 code = (scaled >= 0 ? scaled + unit / 2 : scaled - unit / 2) / unit;
        // A shift too large for the residual saturates here, and the error it causes counts
        // against that candidate.
        code = std::clamp<s64>(code, lo, hi);
        // The casts put the code's sign bit at bit 15 and extend it, so the right shift keeps
        // negative codes negative.
        const s32 t = static_cast<s16>(static_cast<u16>(static_cast<u32>(code) << top)) >> shift;
        const s32 s = clamp16(s64{t} + predicted);
        // older must take old before old is overwritten.
        h.older = h.old;
        h.old = s;
        b.codes[j] = static_cast<u8>(code & (eight_bit ? 0xFF : 0xF));
        const s64 d = s64{s} - in[j];
        b.error += d * d;
    }
    b.history = h;
    return b;
}

EncodedBlock encode_block(const s32* in, History& h, bool eight_bit) {
    EncodedBlock best;
    // At the largest shift one code step equals one sample step; a larger one would shift code
    // bits away.
    const u32 max_shift = eight_bit ? 8 : 12;
    for (u32 filter = 0; filter < 4; ++filter) {
        for (u32 shift = 0; shift <= max_shift; ++shift) {
            EncodedBlock b = try_block(in, h, eight_bit, filter, shift);
            // Every candidate starts from the same history, since try_block gets a copy. The
            // strict comparison keeps the first of equals, so silence after silence gets filter 0,
            // shift 0.
            if (b.error < best.error) best = b;
        }
    }
    // Only the winner's decoded history may reach the next block, as that is what the player will
    // have.
    h = best.history;
    return best;
}

}  // namespace

u8 XaCoding::coding_byte() const {
    return static_cast<u8>((stereo ? 0x01 : 0x00) | (half_rate ? 0x04 : 0x00) | (eight_bit ? 0x10 : 0x00));
}

u32 XaCoding::frames_per_sector() const {
    // 18 * 28 * 8 = 4032 samples for 4-bit codes and 2016 for 8-bit; stereo halves the frames.
    const u32 samples = kGroups * kSamplesPerBlock * (eight_bit ? 4 : 8);
    return stereo ? samples / 2 : samples;
}

std::vector<u8> encode_xa(const std::vector<s16>& samples, const XaCoding& coding) {
    const u32 channels = coding.stereo ? 2 : 1;
    const u32 frames = static_cast<u32>(samples.size() / channels);
    const u32 per_sector = coding.frames_per_sector();
    // Rounds up, so 4033 mono 4-bit frames take two sectors, and no frames give an empty result.
    const u32 sectors = (frames + per_sector - 1) / per_sector;
    // Blocks per sound group, and how many frames each block (or block pair) carries.
    const u32 blocks = coding.eight_bit ? 4 : 8;
    std::vector<u8> out(std::size_t{sectors} * kForm2DataSize, 0);
    std::array<History, 2> history{};
    u32 frame = 0;
    auto sample_at = [&](u32 f, u32 channel) -> s32 {
        // Past the end the input reads as silence, which fills the last sector's remaining blocks.
        return f < frames ? samples[std::size_t{f} * channels + channel] : 0;
    };
    for (u32 s = 0; s < sectors; ++s) {
        for (u32 g = 0; g < kGroups; ++g) {
            u8* group = &out[std::size_t{s} * kForm2DataSize + g * kGroupBytes];
            for (u32 b = 0; b < blocks; b += channels) {
                for (u32 c = 0; c < channels; ++c) {
                    s32 in[kSamplesPerBlock];
                    for (u32 j = 0; j < kSamplesPerBlock; ++j) in[j] = sample_at(frame + j, c);
                    const EncodedBlock e = encode_block(in, history[c], coding.eight_bit);
                    const u32 block = b + c;
                    // Bytes 4 to 11 hold the parameters of blocks 0 to 7. The copies go to bytes 0
                    // to 3 for the first four blocks and 12 to 15 for the others.
                    group[4 + block] = e.parameter;
                    // Parameter copies where the format repeats them.
                    if (block < 4) group[block] = e.parameter;
                    else group[8 + block] = e.parameter;
                    for (u32 j = 0; j < kSamplesPerBlock; ++j) {
                        if (coding.eight_bit) {
                            group[16 + block + 4 * j] = e.codes[j];
                        } else {
                            // Two blocks share each byte, the even one in the low nibble and the
                            // odd one in the high. Sample 3 of block 5 goes to the high half of
                            // byte 30.
                            u8& byte = group[16 + block / 2 + 4 * j];
                            byte = static_cast<u8>((block & 1) ? (byte & 0x0F) | (e.codes[j] << 4)
                                                               : (byte & 0xF0) | e.codes[j]);
                        }
                    }
                }
                // Advances once for all channels, because a stereo pair of blocks covers the same
                // 28 frames.
                frame += kSamplesPerBlock;
            }
        }
    }
    return out;
}

}  // namespace velko3::tools
