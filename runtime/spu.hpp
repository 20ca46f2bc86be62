#pragma once
// Sound processor: 512 KB of sound RAM, 24 ADPCM voices with pitch, Gaussian interpolation and
// ADSR envelopes, noise, pitch modulation, the reverb network in sound RAM and the CD-audio ring
// that the XA decoder fills. It makes no sound by itself: the host pulls 44,100 Hz stereo frames
// with mix(), so the sound state advances only with the frames pulled.
#include <array>
#include <vector>

#include "common/types.hpp"

namespace velko3::runtime {

struct SpuVoice {
    u16 volume_left_reg = 0;
    u16 volume_right_reg = 0;
    s16 volume_left = 0;
    s16 volume_right = 0;
    u16 pitch = 0;          // 0x1000 plays one sample per output frame
    u16 start_address = 0;  // 8-byte units
    u16 adsr1 = 0;
    u16 adsr2 = 0;
    u16 repeat_address = 0;  // 8-byte units
    bool active = false;
    u32 address = 0;  // byte address of the current 16-byte block
    u32 counter = 0;  // position in the block, 12 fraction bits; 28 samples make 0x1C000
    std::array<s16, 2> history{};  // old, older: the prediction state, kept across key-ons
    std::array<s16, 31> samples{};  // the previous block's last three, then this block's 28
    bool block_ready = false;
    u8 block_flags = 0;  // bit 0 end, bit 1 repeat, bit 2 repeat start
    u8 adsr_phase = 0;   // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
    s32 adsr_level = 0;
    s32 adsr_wait = 0;
};

struct SpuStereo {
    s16 left = 0;
    s16 right = 0;
};

class Spu {
public:
    static constexpr u32 kBase = 0x1F801C00;
    static constexpr u32 kEnd = 0x1F801E7F;  // inclusive
    static constexpr u32 kRamSize = 0x80000;
    static constexpr u32 kVoiceCount = 24;
    static constexpr u32 kCdRingFrames = 32768;
    static constexpr u32 kCdStartFrames = 3000;  // playback starts once this much is buffered
    static constexpr u32 kSampleRate = 44100;

    enum AdsrPhase : u8 { kOff = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    std::vector<u8> ram;
    std::array<SpuVoice, kVoiceCount> voices{};
    std::array<u16, 32> reverb_regs{};
    std::array<u16, 2> main_volume_reg{};
    std::array<s16, 2> main_volume{};
    std::array<s16, 2> reverb_out_volume{};
    u32 key_on_reg = 0;
    u32 key_off_reg = 0;
    u32 pitch_mod_mask = 0;
    u32 noise_mask = 0;
    u32 reverb_mask = 0;
    u32 end_flags = 0;
    u16 reverb_base = 0;  // 8-byte units
    u16 irq_address = 0;
    u16 transfer_address_reg = 0;
    u32 transfer_address = 0;  // byte address of the next port or DMA transfer
    u16 control = 0;
    u16 transfer_control = 4;
    std::array<s16, 2> cd_volume{};
    std::array<s16, 2> ext_volume{};
    u16 noise_level = 1;
    u32 noise_timer = 0;
    u32 reverb_position = 0;  // byte address
    bool reverb_phase = false;
    std::array<s16, 2> reverb_out{};       // newest outputs, left and right
    std::array<s16, 2> reverb_out_prev{};  // the outputs before them
    u64 reverb_nonzero = 0;

    std::vector<SpuStereo> cd_ring;
    u32 cd_read = 0;
    u32 cd_write = 0;
    u32 cd_count = 0;
    bool cd_playing = false;
    u32 cd_stall = 0;
    u64 cd_frames_seen = 0;
    std::array<s32, 2> cd_last{};

    u64 dma_bytes = 0;
    u64 key_on_count = 0;
    u64 cd_frames = 0;
    u64 underruns = 0;
    u64 nonzero_frames = 0;
    bool trace = false;  // kept by reset

    Spu();
    void reset();

    u16 read_register(u32 address);
    void write_register(u32 address, u16 value);
    u32 read_register32(u32 address);
    void write_register32(u32 address, u32 value);

    void dma_write_word(u32 value);
    u32 dma_read_word();

    // Renders `frames` stereo frames into out, left then right; nothing for a null buffer.
    void mix(s16* out, u32 frames);
    void push_cd_frame(s16 left, s16 right);

    void key_on(u32 v);
    void key_off(u32 v);
    void decode_block(SpuVoice& voice);
    static void step_envelope(SpuVoice& voice);
    void reverb_step(s32 left, s32 right);

    static s16 volume_level(u16 reg);

private:
    void write_voice_register(u32 v, u32 offset, u16 value);
    u16 read_voice_register(u32 v, u32 offset) const;
    void write_key_register(u32& reg, bool high, u16 value, bool on);
    static void write_mask_half(u32& mask, bool high, u16 value, u16 low_bits);
    void write_transfer_halfword(u16 value);
    u16 read_transfer_halfword();
    bool advance_voice_block(u32 v, SpuVoice& voice);
    s32 voice_sample(const SpuVoice& voice, bool noise) const;
    void mix_cd_frame(bool first_frame, s32& left, s32& right);
    u32 reverb_address(u32 base, u32 offset_units) const;
    s16 reverb_read(u32 base, u32 offset_units) const;
    void reverb_write(u32 base, u32 offset_units, s32 value);
    void trace_second(u32 frames);
};

}  // namespace velko3::runtime
