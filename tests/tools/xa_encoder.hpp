#pragma once
// A test encoder for XA-ADPCM audio: 16-bit samples into the 2,324 data bytes of Form 2 audio
// sectors (18 sound groups of 128 bytes, then padding), for every coding the decoder knows.
// Each block gets the filter and range that reproduce it best through the decoder's own
// prediction, so a decoded tone stays close to the original.
#include <vector>

#include "common/types.hpp"

namespace velko3::tools {

struct XaCoding {
    bool stereo = false;
    bool eight_bit = false;
    bool half_rate = false;  // 18,900 Hz instead of 37,800

    u8 coding_byte() const;
    u32 rate() const { return half_rate ? 18900 : 37800; }
    // Frames (mono samples or stereo pairs) one sector holds.
    u32 frames_per_sector() const;
};

// `samples` holds frames (interleaved left, right when stereo); the last sector is padded with
// silence. The result is whole Form 2 sectors' data, ready for a DiscFile with xa set.
std::vector<u8> encode_xa(const std::vector<s16>& samples, const XaCoding& coding);

}  // namespace velko3::tools
