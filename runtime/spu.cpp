/*
 * Emulates the sound chip. Register and DMA writes set up the voices and fill sound RAM, and mix
 * turns that state into interleaved 16-bit stereo. For each frame the active voices decode ADPCM
 * blocks as needed, interpolate, apply envelope and volume and move on by their pitch; then CD
 * audio from a ring and a reverb are added. The reverb keeps its delay lines in the same RAM as
 * the samples, from its base to the end. No lock is taken here, so register writes, push_cd_frame
 * and mix on one Spu must not overlap.
 */
#include "runtime/spu.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "runtime/spu_gauss_table.hpp"

namespace velko3::runtime {
namespace {

// Wrapping with a mask needs kRamSize to be a power of two.
constexpr u32 kRamMask = Spu::kRamSize - 1;
constexpr u32 kBlockMask = 0x7FFF8;
// Clears bit 0, so the second byte of a halfword at this address is still inside RAM.
constexpr u32 kHalfwordMask = 0x7FFFE;
constexpr u32 kBlockBytes = 16;
constexpr u32 kSamplesPerBlock = 28;
// Voice counters carry 12 fraction bits: a pitch of 0x1000 moves one sample per output frame, and
// a block is used up at 28 << 12.
constexpr u32 kBlockCounter = kSamplesPerBlock << 12;  // 0x1C000
// Four samples per output frame.
constexpr u32 kMaxPitchStep = 0x4000;
constexpr s32 kMaxEnvelope = 0x7FFF;

constexpr u32 kVoiceRegsEnd = 0x1F801D80;  // exclusive
constexpr u32 kReverbRegsBase = 0x1F801DC0;
constexpr u32 kCurrentVolumeBase = 0x1F801E00;

constexpr u16 kControlEnable = 1u << 15;
constexpr u16 kControlUnmute = 1u << 14;
constexpr u16 kControlReverbWrites = 1u << 7;
constexpr u16 kControlCdReverb = 1u << 2;
constexpr u16 kControlCdAudio = 1u << 0;

constexpr u8 kFlagEnd = 1u << 0;
constexpr u8 kFlagRepeat = 1u << 1;
constexpr u8 kFlagRepeatStart = 1u << 2;

// ADPCM prediction pairs (positive, negative) by filter number; numbers above 4 use the last.
constexpr s32 kFilterPositive[5] = {0, 60, 115, 98, 122};
// Both tables are in 64ths, which decode_block removes with its shift by 6.
constexpr s32 kFilterNegative[5] = {0, 0, -52, -55, -60};

// Reverb register indices (reverb_regs, 0x1F801DC0 + 2i).
enum ReverbReg : u32 {
    // The order must match the register layout, because these values index reverb_regs directly:
    // vLIN is 30 and sits at 0x1F801DFC.
    dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2,
    mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF,
    mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2,
    vLIN, vRIN,
};

constexpr s32 clamp16(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x8000, 0x7FFF)); }

// Seconds of mixed frames for the once-a-second trace line, over every Spu of the process.
u32 g_traced_frames = 0;

// One envelope rate as unpacked from the ADSR registers. A larger shift is slower, and larger
// step_bits make the step smaller.
struct EnvelopeRate {
    u32 shift;
    u32 step_bits;
    bool decreasing;
    bool exponential;
};

}  // namespace

Spu::Spu() : ram(kRamSize, 0), cd_ring(kCdRingFrames) { reset(); }

// Refills sound RAM and the CD ring in place, keeping the sizes the constructor gave them.
void Spu::reset() {
    std::fill(ram.begin(), ram.end(), 0);
    voices.fill(SpuVoice{});
    reverb_regs.fill(0);
    main_volume_reg.fill(0);
    main_volume.fill(0);
    reverb_out_volume.fill(0);
    key_on_reg = key_off_reg = pitch_mod_mask = noise_mask = reverb_mask = end_flags = 0;
    reverb_base = irq_address = transfer_address_reg = 0;
    transfer_address = 0;
    control = 0;
    transfer_control = 4;
    cd_volume.fill(0);
    ext_volume.fill(0);
    noise_level = 1;
    noise_timer = 0;
    reverb_position = 0;
    reverb_phase = false;
    reverb_out.fill(0);
    reverb_out_prev.fill(0);
    reverb_nonzero = 0;
    std::fill(cd_ring.begin(), cd_ring.end(), SpuStereo{});
    cd_read = cd_write = cd_count = 0;
    cd_playing = false;
    cd_stall = 0;
    cd_frames_seen = 0;
    cd_last.fill(0);
    dma_bytes = key_on_count = cd_frames = underruns = nonzero_frames = 0;
}

s16 Spu::volume_level(u16 reg) {
    // With bit 15 set the volume is not swept over time: it goes straight to 0 or to full, as bit
    // 13 chooses.
    if (reg & 0x8000) return (reg & 0x2000) ? 0 : 0x7FFF;
    // Bit 14 is the sign: 0x3FFF becomes 0x7FFE, 0x4000 becomes -0x8000 and 0x7FFF becomes -2.
    const s32 fixed = static_cast<s32>((reg & 0x7FFF) ^ 0x4000) - 0x4000;  // signed 15 bits
    return static_cast<s16>(static_cast<u16>(fixed * 2));
}

// ---- registers ----

u16 Spu::read_voice_register(u32 v, u32 offset) const {
    const SpuVoice& voice = voices[v];
    switch (offset) {
    case 0x0: return voice.volume_left_reg;
    case 0x2: return voice.volume_right_reg;
    case 0x4: return voice.pitch;
    case 0x6: return voice.start_address;
    case 0x8: return voice.adsr1;
    case 0xA: return voice.adsr2;
    case 0xC: return static_cast<u16>(voice.adsr_level & 0x7FFF);
    case 0xE: return voice.repeat_address;
    default: return 0;
    }
}

void Spu::write_voice_register(u32 v, u32 offset, u16 value) {
    SpuVoice& voice = voices[v];
    switch (offset) {
    case 0x0:
        voice.volume_left_reg = value;
        // The level is worked out once here for the mixer, while the raw value is kept for reads.
        voice.volume_left = volume_level(value);
        break;
    case 0x2:
        voice.volume_right_reg = value;
        voice.volume_right = volume_level(value);
        break;
    case 0x4: voice.pitch = value; break;
    case 0x6: voice.start_address = value; break;
    case 0x8: voice.adsr1 = value; break;
    case 0xA: voice.adsr2 = value; break;
    case 0xC: voice.adsr_level = static_cast<s16>(value); break;
    case 0xE: voice.repeat_address = value; break;
    default: break;
    }
}

u16 Spu::read_register(u32 address) {
    if (address < kBase || address > kEnd || (address & 1)) return 0;
    // Each voice owns 16 bytes: kBase + 0x34 is voice 3, offset 4, its pitch.
    if (address < kVoiceRegsEnd) return read_voice_register((address - kBase) >> 4, address & 0xF);
    if (address >= kReverbRegsBase && address < kCurrentVolumeBase) return reverb_regs[(address - kReverbRegsBase) >> 1];
    // Four bytes per voice, left then right. These give the level worked out by volume_level, not
    // the raw register.
    if (address >= kCurrentVolumeBase) {
        const u32 v = (address - kCurrentVolumeBase) >> 2;
        if (v >= kVoiceCount) return 0;
        return static_cast<u16>((address & 2) ? voices[v].volume_right : voices[v].volume_left);
    }
    switch (address) {
    case 0x1F801D80: return main_volume_reg[0];
    case 0x1F801D82: return main_volume_reg[1];
    case 0x1F801D84: return static_cast<u16>(reverb_out_volume[0]);
    case 0x1F801D86: return static_cast<u16>(reverb_out_volume[1]);
    case 0x1F801D88: return static_cast<u16>(key_on_reg);
    case 0x1F801D8A: return static_cast<u16>(key_on_reg >> 16);
    case 0x1F801D8C: return static_cast<u16>(key_off_reg);
    case 0x1F801D8E: return static_cast<u16>(key_off_reg >> 16);
    case 0x1F801D90: return static_cast<u16>(pitch_mod_mask);
    case 0x1F801D92: return static_cast<u16>(pitch_mod_mask >> 16);
    case 0x1F801D94: return static_cast<u16>(noise_mask);
    case 0x1F801D96: return static_cast<u16>(noise_mask >> 16);
    case 0x1F801D98: return static_cast<u16>(reverb_mask);
    case 0x1F801D9A: return static_cast<u16>(reverb_mask >> 16);
    case 0x1F801D9C: return static_cast<u16>(end_flags);
    case 0x1F801D9E: return static_cast<u16>(end_flags >> 16);
    case 0x1F801DA2: return reverb_base;
    case 0x1F801DA4: return irq_address;
    case 0x1F801DA6: return transfer_address_reg;
    case 0x1F801DA8: return 0;
    case 0x1F801DAA: return control;
    case 0x1F801DAC: return transfer_control;
    // The status mirrors the low six control bits as soon as they are written.
    case 0x1F801DAE: return control & 0x3F;
    case 0x1F801DB0: return static_cast<u16>(cd_volume[0]);
    case 0x1F801DB2: return static_cast<u16>(cd_volume[1]);
    case 0x1F801DB4: return static_cast<u16>(ext_volume[0]);
    case 0x1F801DB6: return static_cast<u16>(ext_volume[1]);
    case 0x1F801DB8: return static_cast<u16>(main_volume[0]);
    case 0x1F801DBA: return static_cast<u16>(main_volume[1]);
    default: return 0;
    }
}

// Acts on the bits of this write alone, so writing a set bit again restarts the voice, and zero
// bits change no voice. In the high half 0x0005 keys voices 16 and 18.
void Spu::write_key_register(u32& reg, bool high, u16 value, bool on) {
    const u32 bits = high ? (value & 0xFFu) : value;
    reg = high ? ((reg & 0xFFFF) | (bits << 16)) : ((reg & 0xFFFF0000u) | bits);
    const u32 first = high ? 16 : 0;
    for (u32 k = 0; k < 16 && first + k < kVoiceCount; ++k) {
        if (!(bits & (1u << k))) continue;
        if (on) key_on(first + k);
        else key_off(first + k);
    }
}

// low_bits filters only the low half; the high half keeps its 8 voice bits whatever is passed.
void Spu::write_mask_half(u32& mask, bool high, u16 value, u16 low_bits) {
    if (high) mask = (mask & 0xFFFF) | (u32{value & 0xFFu} << 16);
    else mask = (mask & 0xFFFF0000u) | (value & low_bits);
}

// The data port and DMA in both directions share transfer_address, so each halfword moved by one
// shifts where the next one lands. It wraps at the end of RAM.
void Spu::write_transfer_halfword(u16 value) {
    const u32 a = transfer_address & kHalfwordMask;
    ram[a] = static_cast<u8>(value);
    ram[a + 1] = static_cast<u8>(value >> 8);
    transfer_address = (transfer_address + 2) & kRamMask;
}

u16 Spu::read_transfer_halfword() {
    const u32 a = transfer_address & kHalfwordMask;
    const u16 value = static_cast<u16>(ram[a] | (ram[a + 1] << 8));
    transfer_address = (transfer_address + 2) & kRamMask;
    return value;
}

void Spu::write_register(u32 address, u16 value) {
    if (address < kBase || address > kEnd || (address & 1)) return;
    if (address < kVoiceRegsEnd) {
        write_voice_register((address - kBase) >> 4, address & 0xF, value);
        return;
    }
    if (address >= kReverbRegsBase && address < kCurrentVolumeBase) {
        reverb_regs[(address - kReverbRegsBase) >> 1] = value;
        return;
    }
    switch (address) {
    case 0x1F801D80:
    case 0x1F801D82: {
        // Bit 1 of the address picks the side: 0x1F801D82 gives 1, the right.
        const u32 side = (address >> 1) & 1;
        main_volume_reg[side] = value;
        main_volume[side] = volume_level(value);
        break;
    }
    case 0x1F801D84: reverb_out_volume[0] = static_cast<s16>(value); break;
    case 0x1F801D86: reverb_out_volume[1] = static_cast<s16>(value); break;
    case 0x1F801D88: write_key_register(key_on_reg, false, value, true); break;
    case 0x1F801D8A: write_key_register(key_on_reg, true, value, true); break;
    case 0x1F801D8C: write_key_register(key_off_reg, false, value, false); break;
    case 0x1F801D8E: write_key_register(key_off_reg, true, value, false); break;
    case 0x1F801D90: write_mask_half(pitch_mod_mask, false, value, 0xFFFE); break;  // voice 0 has no modulator
    case 0x1F801D92: write_mask_half(pitch_mod_mask, true, value, 0); break;
    case 0x1F801D94: write_mask_half(noise_mask, false, value, 0xFFFF); break;
    case 0x1F801D96: write_mask_half(noise_mask, true, value, 0); break;
    case 0x1F801D98: write_mask_half(reverb_mask, false, value, 0xFFFF); break;
    case 0x1F801D9A: write_mask_half(reverb_mask, true, value, 0); break;
    case 0x1F801DA2:
        reverb_base = value;
        // A base write also restarts the reverb there. Registers hold addresses in 8-byte units,
        // so 0xE000 means byte 0x70000.
        reverb_position = u32{value} * 8;
        break;
    case 0x1F801DA4: irq_address = value; break;
    case 0x1F801DA6:
        // The register keeps reading back the written value while transfer_address moves on with
        // each halfword.
        transfer_address_reg = value;
        transfer_address = u32{value} * 8;
        if (trace) log::out("[SPU XFER_ADDR] 0x%05X\n", transfer_address);
        break;
    case 0x1F801DA8:
        write_transfer_halfword(value);
        dma_bytes += 2;
        break;
    case 0x1F801DAA:
        control = value;
        if (trace) log::out("[SPU CNT] 0x%04X\n", unsigned{value});
        break;
    case 0x1F801DAC: transfer_control = value; break;
    case 0x1F801DB0: cd_volume[0] = static_cast<s16>(value); break;
    case 0x1F801DB2: cd_volume[1] = static_cast<s16>(value); break;
    case 0x1F801DB4: ext_volume[0] = static_cast<s16>(value); break;
    case 0x1F801DB6: ext_volume[1] = static_cast<s16>(value); break;
    default: break;
    }
}

u32 Spu::read_register32(u32 address) {
    const u32 low = read_register(address);
    return low | (u32{read_register(address + 2)} << 16);
}

void Spu::write_register32(u32 address, u32 value) {
    // Low half first, so a 32-bit key-on write starts voices 0 to 15 before the rest.
    write_register(address, static_cast<u16>(value));
    write_register(address + 2, static_cast<u16>(value >> 16));
}

void Spu::dma_write_word(u32 value) {
    write_transfer_halfword(static_cast<u16>(value));
    write_transfer_halfword(static_cast<u16>(value >> 16));
    dma_bytes += 4;
}

u32 Spu::dma_read_word() {
    // Each halfword read moves the address, so the low half has to be fetched in its own statement
    // before the high one.
    const u32 low = read_transfer_halfword();
    return low | (u32{read_transfer_halfword()} << 16);
}

// ---- voices ----

void Spu::key_on(u32 v) {
    if (v >= kVoiceCount) return;
    SpuVoice& voice = voices[v];
    voice.address = u32{voice.start_address} * 8;
    voice.active = true;
    voice.counter = 0;
    // Zeroed before decode_block, which carries the last three samples forward; otherwise the tail
    // of the previous note would be interpolated into this one.
    voice.samples.fill(0);
    voice.block_ready = false;
    voice.block_flags = 0;
    voice.adsr_phase = kAttack;
    voice.adsr_level = 0;
    // step_envelope decrements before it tests, so a wait of 0 lets the attack take its first step
    // in the call below.
    voice.adsr_wait = 0;
    end_flags &= ~(1u << v);
    ++key_on_count;
    // Decoding here also applies the first block's flags, so a repeat-start flag in it replaces a
    // repeat address written earlier.
    decode_block(voice);
    step_envelope(voice);
    if (voice.adsr_level < 1) voice.adsr_level = 1;
    if (trace) {
        log::out("[SPU KON v=%02u] addr=0x%05X pitch=0x%04X vol=(%d,%d) rawVol=(0x%04X,0x%04X) adsr=(0x%04X,0x%04X) "
                    "non=%d pmon=%d spucnt=0x%04X mvol=(%d,%d)\n",
                    v, voice.address, unsigned{voice.pitch}, voice.volume_left, voice.volume_right,
                    unsigned{voice.volume_left_reg}, unsigned{voice.volume_right_reg}, unsigned{voice.adsr1},
                    unsigned{voice.adsr2}, (noise_mask >> v) & 1 ? 1 : 0, (pitch_mod_mask >> v) & 1 ? 1 : 0,
                    unsigned{control}, main_volume[0], main_volume[1]);
    }
}

void Spu::key_off(u32 v) {
    if (v >= kVoiceCount) return;
    SpuVoice& voice = voices[v];
    if (trace && v == 0 && voice.active) {
        log::out("[SPU KOFF v=00] cur_addr=0x%05X adsr_lvl=%d\n", voice.address, voice.adsr_level);
    }
    // Only the phase changes: the voice sounds on until the release reaches 0, and a wait already
    // running is finished first.
    if (voice.active && voice.adsr_phase != kOff) voice.adsr_phase = kRelease;
}

void Spu::decode_block(SpuVoice& voice) {
    // Decodes the 16-byte block at the voice's address: a header byte, a flag byte and 14 bytes of
    // two samples each. Relies on samples and history from the previous block, so blocks must be
    // decoded in playing order.
    const u32 start = voice.address & kBlockMask;
    const u8 header = ram[start];
    const u32 range = header & 0xF;
    const u32 filter = std::min<u32>((header >> 4) & 7, 4);
    voice.block_flags = ram[(start + 1) & kRamMask];
    if (voice.block_flags & kFlagRepeatStart) voice.repeat_address = static_cast<u16>(start / 8);
    // The last three samples move to the front so that the four-sample window of voice_sample can
    // span the block border. The 28 new ones fill slots 3 to 30.
    voice.samples[0] = voice.samples[28];
    voice.samples[1] = voice.samples[29];
    voice.samples[2] = voice.samples[30];
    // Ranges 13 to 15 act as 9.
    const u32 shift = range > 12 ? 9 : range;
    const s32 positive = kFilterPositive[filter];
    const s32 negative = kFilterNegative[filter];
    s32 old = voice.history[0];
    s32 older = voice.history[1];
    // The block starts 8-byte aligned, so only its last 8 bytes can wrap past the end of RAM.
    const u8* low = &ram[start];
    const u8* high = &ram[(start + 8) & kRamMask];
    for (u32 k = 0; k < kSamplesPerBlock / 2; ++k) {
        const u32 byte_index = 2 + k;
        const u32 byte = byte_index < 8 ? low[byte_index] : high[byte_index - 8];
        for (u32 half = 0; half < 2; ++half) {
            // The low nibble is the earlier sample.
            const u32 nibble = (byte >> (4 * half)) & 0xF;
            // The nibble goes to the top of 16 bits to gain its sign: 0xF with shift 12 becomes
            // -4096 and then -1.
            const s32 t = static_cast<s16>(static_cast<u16>(nibble << 12)) >> shift;
            // Adding 32 rounds to nearest: with filter 1, old = 100 and older = 0, 6032 >> 6
            // predicts 94. The clamped result, not the raw sum, feeds the next prediction.
            const s32 s = std::clamp(t + ((positive * old + negative * older + 32) >> 6), -0x8000, 0x7FFF);
            older = old;
            old = s;
            voice.samples[3 + 2 * k + half] = static_cast<s16>(s);
        }
    }
    voice.history[0] = static_cast<s16>(old);
    voice.history[1] = static_cast<s16>(older);
    voice.block_ready = true;
}

// Moves the envelope on by one output frame. key_on calls it once and mix once per frame for each
// active voice, so the waits are counted in frames.
void Spu::step_envelope(SpuVoice& voice) {
    if (voice.adsr_phase == kOff) {
        voice.adsr_level = 0;
        voice.active = false;
        return;
    }
    if (voice.adsr_phase == kSustain && ((voice.adsr2 >> 8) & 0x1F) == 0x1F) return;  // the slowest rate never moves
    // Most calls only count down the wait, so the rate is worked out once it has run out.
    if (--voice.adsr_wait > 0) return;
    EnvelopeRate rate{};
    switch (voice.adsr_phase) {
    case kAttack:
        rate = {(voice.adsr1 >> 10) & 0x1Fu, (voice.adsr1 >> 8) & 3u, false, (voice.adsr1 & 0x8000) != 0};
        break;
    case kDecay: rate = {(voice.adsr1 >> 4) & 0xFu, 0, true, true}; break;
    case kSustain:
        rate = {(voice.adsr2 >> 8) & 0x1Fu, (voice.adsr2 >> 6) & 3u, (voice.adsr2 & 0x4000) != 0,
                (voice.adsr2 & 0x8000) != 0};
        break;
    default: rate = {voice.adsr2 & 0x1Fu, 0, true, (voice.adsr2 & 0x20) != 0}; break;
    }
    // Rising steps run from 7 down to 4 and falling ones from -8 up to -5 as step_bits goes from 0
    // to 3.
    const s32 step = rate.decreasing ? static_cast<s32>(rate.step_bits) - 8 : 7 - static_cast<s32>(rate.step_bits);
    s32 wait = 1;
    s32 delta = step;
    // Slow rates wait between small steps and fast ones scale the step: shift 13 adds 7 in every
    // 4th call, while shift 9 adds 28 in each call.
    if (rate.shift > 11) wait = 1 << std::min<u32>(rate.shift - 11, 20);
    else delta = step * (1 << (11 - rate.shift));
    // An exponential rise runs at a quarter of its speed above 0x6000.
    if (rate.exponential && !rate.decreasing && voice.adsr_level > 0x6000) wait *= 4;
    voice.adsr_wait = wait;
    if (rate.exponential && rate.decreasing) {
        // The fall is proportional to the level: a delta of -16 at level 0x4000 becomes -8.
        delta = static_cast<s32>((s64{delta} * voice.adsr_level) >> 15);
        // At level 0 the product is 0. Forcing -1 keeps the step downward, and the phase code
        // below brings the level back to 0.
        if (delta == 0) delta = -1;
    }
    voice.adsr_level += delta;
    switch (voice.adsr_phase) {
    case kAttack:
        if (voice.adsr_level >= kMaxEnvelope) {
            voice.adsr_level = kMaxEnvelope;
            voice.adsr_phase = kDecay;
            // A zero wait makes the next phase work out its own rate in the very next call.
            voice.adsr_wait = 0;
        }
        break;
    case kDecay: {
        // The low four bits pick the target in steps of 2048: 0 gives 2048, and 15 gives 32768,
        // cut to 0x7FFF.
        const s32 sustain = std::min<s32>(((voice.adsr1 & 0xF) + 1) * 2048, kMaxEnvelope);
        if (voice.adsr_level <= sustain) {
            voice.adsr_phase = kSustain;
            voice.adsr_wait = 0;
            voice.adsr_level = std::max(voice.adsr_level, 0);
        }
        break;
    }
    // Sustain has no end of its own; it lasts until key-off or until the sample data stops the
    // voice.
    case kSustain: voice.adsr_level = std::clamp(voice.adsr_level, 0, kMaxEnvelope); break;
    default:
        if (voice.adsr_level <= 0) {
            voice.adsr_level = 0;
            voice.adsr_phase = kOff;
            // Cleared together with the phase change, so mix skips the voice from the next frame
            // on.
            voice.active = false;
        }
        break;
    }
}

s32 Spu::voice_sample(const SpuVoice& voice, bool noise) const {
    // Noise replaces only the sample value; the voice still decodes blocks and runs through them,
    // so end flags and stops happen as usual.
    if (noise) return static_cast<s16>(noise_level);
    // At most 27, so the window s[0] to s[3] ends at slot 30, the last decoded sample.
    const u32 i = std::min<u32>(voice.counter >> 12, kSamplesPerBlock - 1);
    const u32 g = (voice.counter >> 4) & 0xFF;
    const s16* s = &voice.samples[i];
    // Four-tap interpolation, oldest sample first. The table is read forward and mirrored: g = 0
    // uses entries 255, 511, 256 and 0.
    return (kSpuGaussTable[255 - g] * s[0] + kSpuGaussTable[511 - g] * s[1] + kSpuGaussTable[256 + g] * s[2] +
            kSpuGaussTable[g] * s[3]) >> 15;
}

// Moves past a finished block; false when the block's end flag stopped the voice.
bool Spu::advance_voice_block(u32 v, SpuVoice& voice) {
    voice.block_ready = false;
    if (!(voice.block_flags & kFlagEnd)) {
        voice.address = (voice.address + kBlockBytes) & kRamMask;
        return true;
    }
    // Set whenever a block with the end flag is finished, also when the voice then loops.
    end_flags |= 1u << v;
    if (voice.block_flags & kFlagRepeat) {
        const u32 target = u32{voice.repeat_address} * 8;
        if (trace && v == 0) {
            log::out("[SPU v=0 LOOP] from 0x%05X -> repeat 0x%05X (flags=0x%02X)\n", voice.address, target,
                        unsigned{voice.block_flags});
        }
        voice.address = target;
        return true;
    }
    if (trace && v == 0) {
        log::out("[SPU v=0 STOP] at 0x%05X (flags=0x%02X)\n", voice.address, unsigned{voice.block_flags});
    }
    // Ends at once without a release. The false return makes mix leave its block loop.
    voice.active = false;
    voice.adsr_phase = kOff;
    voice.adsr_level = 0;
    return false;
}

// ---- mixing ----

void Spu::mix_cd_frame(bool first_frame, s32& left, s32& right) {
    if (first_frame) {
        // Playback normally waits for kCdStartFrames. If frames are queued but none arrived over
        // four mix calls in a row, it starts anyway; otherwise the short tail of a stream would
        // never be heard.
        if (!cd_playing && cd_count != 0) {
            if (cd_frames == cd_frames_seen) {
                if (++cd_stall >= 4) {
                    cd_playing = true;
                    cd_stall = 0;
                }
            } else {
                cd_stall = 0;
            }
        }
        cd_frames_seen = cd_frames;
    }
    left = right = 0;
    if (cd_playing) {
        if (cd_count != 0) {
            const SpuStereo frame = cd_ring[cd_read];
            cd_read = (cd_read + 1) % kCdRingFrames;
            --cd_count;
            // The frame is consumed and remembered even with CD audio switched off, so the stream
            // keeps its pace.
            cd_last = {frame.left, frame.right};
            if (control & kControlCdAudio) {
                left = (frame.left * cd_volume[0]) >> 15;
                right = (frame.right * cd_volume[1]) >> 15;
            }
            return;
        }
        // Counted once per run-dry, because cd_playing is cleared right after, and only if the
        // last frame was not silent.
        if (cd_last[0] != 0 || cd_last[1] != 0) ++underruns;
        cd_playing = false;
        cd_stall = 0;
    }
    // Not playing: the last frame fades out so a stall does not click.
    cd_last[0] = cd_last[0] * 31 / 32;
    // Division rounds toward zero, so the fade reaches silence from both signs; a right shift
    // would leave negative values stuck at -1.
    cd_last[1] = cd_last[1] * 31 / 32;
    if (control & kControlCdAudio) {
        left = (cd_last[0] * cd_volume[0]) >> 15;
        right = (cd_last[1] * cd_volume[1]) >> 15;
    }
}

void Spu::mix(s16* out, u32 frames) {
    // Returns before touching any state, so an empty request does not count as a mix call for the
    // CD stall check.
    if (out == nullptr || frames == 0) return;
    // While disabled the voices stand still, but noise, CD audio and the reverb keep running.
    const bool enabled = control & kControlEnable;
    // With only the unmute bit clear the voices still advance; their sound and the reverb are left
    // out, while CD audio passes.
    const bool audible = enabled && (control & kControlUnmute);
    const u32 noise_step = ((control >> 8) & 3) + 4;
    // The period halves with each shift count: shift 0 with step 4 gives a new noise value every
    // 8192 frames, shift 13 or more gives one each frame.
    const u32 noise_period = std::max<u32>(0x8000u >> ((control >> 10) & 0xF), 1);
    for (u32 f = 0; f < frames; ++f) {
        noise_timer += noise_step;
        if (noise_timer >= noise_period) {
            noise_timer = 0;
            const u32 n = noise_level;
            // Inverted feedback: level 1 has none of the tapped bits set, so a 1 is shifted in and
            // the level becomes 3.
            const u32 feedback = ~((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10)) & 1;
            noise_level = static_cast<u16>((n << 1) | feedback);
        }

        s32 dry_left = 0, dry_right = 0, wet_left = 0, wet_right = 0;
        if (enabled) {
            for (u32 v = 0; v < kVoiceCount; ++v) {
                SpuVoice& voice = voices[v];
                if (!voice.active) continue;
                if (!voice.block_ready) decode_block(voice);
                const u32 bit = 1u << v;
                const s32 x = voice_sample(voice, noise_mask & bit);
                const s32 y = (x * voice.adsr_level) >> 15;
                const s32 l = (voice.volume_left * y) >> 15;
                const s32 r = (voice.volume_right * y) >> 15;
                dry_left += l;
                dry_right += r;
                if (reverb_mask & bit) {
                    wet_left += l;
                    wet_right += r;
                }
                // Runs after the sample is taken, so a voice whose release ends here is still
                // heard in this frame.
                step_envelope(voice);
                u32 p = std::min<u32>(voice.pitch, kMaxPitchStep);
                if (v != 0 && (pitch_mod_mask & bit)) {  // voice 0 has no modulator
                    const s64 modulated = (s64{y} + 0x8000) * voice.pitch >> 15;
                    p = static_cast<u32>(std::clamp<s64>(modulated, 0, kMaxPitchStep));
                }
                voice.counter += p;
                // A step of at most 0x4000 is shorter than a block, so one pass is enough.
                // Subtracting instead of zeroing keeps the fraction and so the exact pitch.
                while (voice.counter >= kBlockCounter) {
                    voice.counter -= kBlockCounter;
                    if (!advance_voice_block(v, voice)) break;
                }
            }
        }

        s32 out_left = 0, out_right = 0;
        if (audible) {
            // The voice sum is limited before the main volume scales it. CD audio is added later
            // and does not pass through the main volume.
            out_left = (clamp16(dry_left) * main_volume[0]) >> 15;
            out_right = (clamp16(dry_right) * main_volume[1]) >> 15;
        }
        s32 cd_left = 0, cd_right = 0;
        mix_cd_frame(f == 0, cd_left, cd_right);
        out_left += cd_left;
        out_right += cd_right;
        // mix_cd_frame gives zeros while CD audio is off, so the CD reaches the reverb only with
        // both control bits set.
        if (control & kControlCdReverb) {
            wet_left += cd_left;
            wet_right += cd_right;
        }

        // The phase is a member, so the half-rate rhythm does not depend on how the frames are
        // split into calls.
        const bool stepped = !reverb_phase;
        reverb_phase = !reverb_phase;
        if (stepped) reverb_step(wet_left, wet_right);  // the reverb runs at half the rate
        // Zero volume skips only the addition; reverb_step has already run, so its delay lines
        // stay current.
        if (audible && (reverb_out_volume[0] != 0 || reverb_out_volume[1] != 0)) {
            s32 rl = reverb_out[0], rr = reverb_out[1];
            if (!stepped) {
                rl = (rl + reverb_out_prev[0]) >> 1;
                rr = (rr + reverb_out_prev[1]) >> 1;
            }
            out_left += (rl * reverb_out_volume[0]) >> 15;
            out_right += (rr * reverb_out_volume[1]) >> 15;
        }

        const s32 left = clamp16(out_left);
        const s32 right = clamp16(out_right);
        if (left != 0 || right != 0) ++nonzero_frames;
        // Left comes first in each pair, so out must have room for 2 * frames values.
        out[2 * f] = static_cast<s16>(left);
        out[2 * f + 1] = static_cast<s16>(right);
    }
    if (trace) trace_second(frames);
}

void Spu::trace_second(u32 frames) {
    g_traced_frames += frames;
    if (g_traced_frames < kSampleRate) return;
    // Restarts from 0 and drops the excess, so one long call prints a single line.
    g_traced_frames = 0;
    const SpuVoice& v = voices[0];
    const u32 a = v.address & kRamMask;
    log::out("[SPU 1s] v0: act=%d addr=0x%05X rep=0x%05X flags=0x%02X adsr=%d(%d) pitch=0x%04X "
                "ram@addr=%02X %02X %02X %02X\n",
                v.active ? 1 : 0, v.address, u32{v.repeat_address} * 8, unsigned{v.block_flags}, v.adsr_level,
                int{v.adsr_phase}, unsigned{v.pitch}, unsigned{ram[a]}, unsigned{ram[(a + 1) & kRamMask]},
                unsigned{ram[(a + 2) & kRamMask]}, unsigned{ram[(a + 3) & kRamMask]});
}

void Spu::push_cd_frame(s16 left, s16 right) {
    // Counted even if a frame is dropped below, since mix_cd_frame compares this number to see
    // whether the stream is still arriving.
    ++cd_frames;
    // A full ring gives up its oldest frame, so the caller never has to wait.
    if (cd_count == kCdRingFrames) {
        cd_read = (cd_read + 1) % kCdRingFrames;
        --cd_count;
    }
    cd_ring[cd_write] = {left, right};
    cd_write = (cd_write + 1) % kCdRingFrames;
    ++cd_count;
    if (!cd_playing && cd_count >= kCdStartFrames) {
        cd_playing = true;
        cd_stall = 0;
    }
}

// ---- reverb ----

// The s16 at `offset_units` 8-byte units past the current position, inside the work area that
// runs from the base to the end of sound RAM.
u32 Spu::reverb_address(u32 base, u32 offset_units) const {
    // base must lie below the end of RAM, or size would be 0 or wrap around; the check in
    // reverb_step ensures this.
    const u32 size = kRamSize - base;
    const u32 relative = reverb_position >= base ? reverb_position - base : 0;
    u32 offset = relative + 8 * offset_units;
    // With base 0x70000 and position 0x7FFF0, 4 units give offset 0x10010, which wraps to 0x10 and
    // address 0x70010.
    if (offset >= size) offset = offset - size < size ? offset - size : offset % size;  // rarely divides
    return (base + offset) & ~1u;
}

s16 Spu::reverb_read(u32 base, u32 offset_units) const {
    const u32 a = reverb_address(base, offset_units);
    return static_cast<s16>(ram[a] | (ram[a + 1] << 8));
}

void Spu::reverb_write(u32 base, u32 offset_units, s32 value) {
    // With writes off the delay lines keep their contents, yet reads go on, so the reverb still
    // produces output from them.
    if (!(control & kControlReverbWrites)) return;
    const u32 a = reverb_address(base, offset_units);
    ram[a] = static_cast<u8>(value);
    ram[a + 1] = static_cast<u8>(value >> 8);
}

void Spu::reverb_step(s32 left, s32 right) {
    // Saved before the early return, so two steps without a work area silence both values.
    reverb_out_prev = reverb_out;
    // Base 0 would turn all of sound RAM into the work area, and the highest bases leave almost
    // none.
    if (reverb_base == 0 || reverb_base >= 0xFFFE) {
        reverb_out = {0, 0};
        return;
    }
    const u32 b = u32{reverb_base} * 8;
    const auto reg = [&](u32 i) { return u32{reverb_regs[i]}; };
    const auto vol = [&](u32 i) { return s64{static_cast<s16>(reverb_regs[i])}; };
    const auto at = [&](u32 units) { return s64{reverb_read(b, units)}; };
    const auto before = [&](u32 units) { return units == 0 ? at(0) : at(units - 1); };

    const s64 lin = (vol(vLIN) * clamp16(left)) >> 15;
    const s64 rin = (vol(vRIN) * clamp16(right)) >> 15;
    const auto reflect = [&](u32 dst, u32 src, s64 in) {
        const s64 previous = before(reg(dst));
        // Wall-scaled reflection plus input, less the stored value; vIIR sets how much of that gap
        // is closed. A previous of 100, a gap of 200 and vIIR 0x4000 store 200.
        const s64 target = ((vol(vWALL) * at(reg(src))) >> 15) + in - previous;
        reverb_write(b, reg(dst), clamp16(previous + ((vol(vIIR) * target) >> 15)));
    };
    reflect(mLSAME, dLSAME, lin);
    reflect(mRSAME, dRSAME, rin);
    // These two cross over: the left line is fed from the right side's delay and the right line
    // from the left's.
    reflect(mLDIFF, dRDIFF, lin);
    reflect(mRDIFF, dLDIFF, rin);

    const auto comb = [&](u32 m1, u32 m2, u32 m3, u32 m4) -> s64 {
        // Four products of up to 2^30 do not fit 32 bits, hence the 64-bit sum.
        const s64 sum = vol(vCOMB1) * at(reg(m1)) + vol(vCOMB2) * at(reg(m2)) + vol(vCOMB3) * at(reg(m3)) +
                        vol(vCOMB4) * at(reg(m4));
        // 0x40000000 >> 15 is 0x8000, the first result past the s16 range.
        if (sum >= 0x40000000) return 0x7FFF;
        if (sum < -0x40000000) return -0x8000;
        return sum >> 15;
    };
    const auto all_pass = [&](u32 m, u32 d, u32 v, s64 in) -> s64 {
        const u32 delayed = reg(m) >= reg(d) ? reg(m) - reg(d) : 0;
        // Must be read before the write below, which hits the same address when the delay is 0.
        // With k = 1000, in = 2000 and v = 0x4000, 1500 is stored and 1750 returned.
        const s64 k = at(delayed);
        const s64 n = clamp16(in - ((vol(v) * k) >> 15));
        reverb_write(b, reg(m), static_cast<s32>(n));
        return clamp16(k + ((vol(v) * n) >> 15));
    };
    // The combs and all-passes come after the reflections because they read the same memory and
    // should see this step's writes.
    const s64 lc = comb(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4);
    const s64 rc = comb(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4);
    const s64 l_out = all_pass(mLAPF2, dAPF2, vAPF2, all_pass(mLAPF1, dAPF1, vAPF1, lc));
    const s64 r_out = all_pass(mRAPF2, dAPF2, vAPF2, all_pass(mRAPF1, dAPF1, vAPF1, rc));
    reverb_out = {static_cast<s16>(l_out), static_cast<s16>(r_out)};
    if (l_out != 0 || r_out != 0) ++reverb_nonzero;

    // Moving by one s16 per step is what turns the fixed register offsets into delays. Past the
    // end of RAM the position returns to the base.
    reverb_position += 2;
    if (reverb_position > 0x7FFFF || reverb_position < b) reverb_position = b;
}

}  // namespace velko3::runtime
