#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/machine.hpp"
#include "runtime/spu.hpp"
#include "runtime/spu_gauss_table.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/sine_analysis.hpp"
#include "tests/support/spu_adpcm_encoder.hpp"

using namespace velko3::runtime;
using velko3::test::encode_spu_adpcm;
using velko3::test::sine_samples;

namespace {

constexpr u32 kVoice0 = 0x1F801C00;
constexpr u32 kMainVolume = 0x1F801D80;
constexpr u32 kReverbVolume = 0x1F801D84;
constexpr u32 kKeyOn = 0x1F801D88;
constexpr u32 kKeyOnHigh = 0x1F801D8A;
constexpr u32 kKeyOff = 0x1F801D8C;
constexpr u32 kPitchMod = 0x1F801D90;
constexpr u32 kPitchModHigh = 0x1F801D92;
constexpr u32 kNoise = 0x1F801D94;
constexpr u32 kReverbOn = 0x1F801D98;
constexpr u32 kEndFlags = 0x1F801D9C;
constexpr u32 kReverbBase = 0x1F801DA2;
constexpr u32 kTransferAddress = 0x1F801DA6;
constexpr u32 kTransferFifo = 0x1F801DA8;
constexpr u32 kControl = 0x1F801DAA;
constexpr u32 kStatus = 0x1F801DAE;
constexpr u32 kReverbRegs = 0x1F801DC0;

constexpr u32 kCdVolume = 0x1F801DB0;

constexpr u16 kEnabled = 0x8000 | 0x4000;
constexpr u16 kReverbWrites = 0x0080;
constexpr u16 kCdIntoReverb = 0x0004;
constexpr u16 kCdAudio = 0x0001;

constexpr u32 voice_reg(u32 v, u32 offset) { return kVoice0 + 16 * v + offset; }

class SpuTest : public testing::Test {
protected:
    std::unique_ptr<Spu> owner = std::make_unique<Spu>();
    Spu& spu = *owner;

    void upload(u32 byte_address, const std::vector<u8>& bytes) {
        spu.write_register(kTransferAddress, static_cast<u16>(byte_address / 8));
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            spu.write_register(kTransferFifo, static_cast<u16>(bytes[i] | bytes[i + 1] << 8));
        }
    }
    // A voice at full volume with an instant attack and the highest sustain.
    void set_voice(u32 v, u32 start, u16 pitch, u16 adsr1 = 0x000F, u16 adsr2 = 0x0000) {
        spu.write_register(voice_reg(v, 0x0), 0x3FFF);
        spu.write_register(voice_reg(v, 0x2), 0x3FFF);
        spu.write_register(voice_reg(v, 0x4), pitch);
        spu.write_register(voice_reg(v, 0x6), static_cast<u16>(start / 8));
        spu.write_register(voice_reg(v, 0x8), adsr1);
        spu.write_register(voice_reg(v, 0xA), adsr2);
    }
    void key_on(u32 v) { spu.write_register(v < 16 ? kKeyOn : kKeyOnHigh, static_cast<u16>(1u << (v & 15))); }
    void enable(u16 extra = 0) {
        spu.write_register(kMainVolume, 0x3FFF);
        spu.write_register(kMainVolume + 2, 0x3FFF);
        spu.write_register(kControl, kEnabled | extra);
    }
    std::vector<s16> mix(u32 frames) {
        std::vector<s16> out(2 * frames);
        spu.mix(out.data(), frames);
        return out;
    }
    static std::vector<double> left(const std::vector<s16>& frames) {
        std::vector<double> x;
        for (std::size_t i = 0; i < frames.size(); i += 2) x.push_back(frames[i]);
        return x;
    }
    // A looping sine of 7 periods in 32 blocks (896 samples) at 0x1000.
    void load_sine(u32 address) { upload(address, encode_spu_adpcm(sine_samples(896, 7, 12000), 0)); }
};

}  // namespace

TEST(SpuVolume, LevelsFromRegisters) {
    struct Case {
        u16 reg;
        s16 level;
    };
    const Case cases[] = {{0x3FFF, 0x7FFE}, {0x4000, -0x8000}, {0x0001, 2}, {0x7FFF, -2},
                          {0x8000, 0x7FFF}, {0xA000, 0},       {0x0000, 0}};
    for (const Case& c : cases) EXPECT_EQ(Spu::volume_level(c.reg), c.level) << std::hex << c.reg;
}

TEST_F(SpuTest, RegisterMasksAndReadBack) {
    spu.write_register(kPitchMod, 0xFFFF);
    spu.write_register(kPitchModHigh, 0xFFFF);
    EXPECT_EQ(spu.read_register(kPitchMod), 0xFFFE) << "voice 0 cannot be modulated";
    EXPECT_EQ(spu.read_register(kPitchModHigh), 0x00FF);
    spu.write_register(kControl, 0xC0FF);
    EXPECT_EQ(spu.read_register(kStatus), 0x3F);
    spu.write_register(voice_reg(3, 0xC), 0x9234);
    EXPECT_EQ(spu.voices[3].adsr_level, static_cast<s16>(0x9234));
    EXPECT_EQ(spu.read_register(voice_reg(3, 0xC)), 0x1234);
    spu.write_register(voice_reg(5, 0x0), 0x3FFF);
    EXPECT_EQ(spu.read_register(0x1F801E00 + 4 * 5), 0x7FFE) << "current volume";
    spu.write_register(kReverbRegs + 2 * 31, 0x4321);
    EXPECT_EQ(spu.reverb_regs[31], 0x4321);
    for (u32 a : {0x1F801D81u, 0x1F801DA0u, 0x1F801E60u, 0x1F801E7Eu, 0x1F801E80u}) {
        spu.write_register(a, 0xFFFF);
        EXPECT_EQ(spu.read_register(a), 0) << std::hex << a;
    }
    spu.write_register32(kVoice0 + 4, 0x00201000);  // pitch and start address, low half first
    EXPECT_EQ(spu.voices[0].pitch, 0x1000);
    EXPECT_EQ(spu.voices[0].start_address, 0x0020);
    EXPECT_EQ(spu.read_register32(kVoice0 + 4), 0x00201000u);
}

TEST_F(SpuTest, TransferPortAndDmaWrapInsideSoundRam) {
    spu.write_register(kTransferAddress, 0xFFFF);  // the last 8 bytes
    EXPECT_EQ(spu.transfer_address, 0x7FFF8u);
    for (u16 k = 0; k < 6; ++k) spu.write_register(kTransferFifo, static_cast<u16>(0x1100 * (k + 1)));
    EXPECT_EQ(spu.ram[0x7FFF8], 0x00);
    EXPECT_EQ(spu.ram[0x7FFF9], 0x11);
    EXPECT_EQ(spu.ram[0x7FFFF], 0x44);
    EXPECT_EQ(spu.ram[0x00001], 0x55);
    EXPECT_EQ(spu.ram[0x00003], 0x66);
    spu.dma_write_word(0xAABBCCDD);
    EXPECT_EQ(spu.ram[4], 0xDD);
    EXPECT_EQ(spu.ram[7], 0xAA);
    EXPECT_EQ(spu.dma_bytes, 16u);
    spu.write_register(kTransferAddress, 0xFFFF);
    EXPECT_EQ(spu.dma_read_word(), 0x22001100u);
    spu.dma_read_word();
    EXPECT_EQ(spu.dma_read_word(), 0x66005500u) << "reads wrap to the start too";
}

TEST_F(SpuTest, DmaChannelFourMovesWordsBothWays) {
    auto bus = std::make_unique<Bus>();
    for (u32 i = 0; i < 32; ++i) bus->write32(0x1000 + 4 * i, 0x01010101u * i);
    bus->write16(kTransferAddress, 0x0100);  // byte 0x800
    bus->write32(0x1F8010C0, 0x1000);
    bus->write32(0x1F8010C4, 0x00020010);  // two blocks of 16 words
    bus->write32(0x1F8010C8, 0x01000201);  // to the device, sync mode 1
    EXPECT_EQ(bus->spu.dma_bytes, 128u);
    EXPECT_EQ(bus->spu.ram[0x800 + 4 * 31], 31);
    EXPECT_EQ(bus->read32(0x1F8010C0), 0x1080u);
    bus->write16(kTransferAddress, 0x0100);
    bus->write32(0x1F8010C0, 0x2000);
    bus->write32(0x1F8010C4, 0x00000008);
    bus->write32(0x1F8010C8, 0x11000000);  // from the device, manual trigger
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(bus->read32(0x2000 + 4 * i), 0x01010101u * i);
    EXPECT_EQ(bus->read32(0x2020), 0u);
    bus->write16(0x1F801C04, 0x1234);  // the bus forwards 16-bit accesses; 8-bit ones hit the shadow
    EXPECT_EQ(bus->spu.voices[0].pitch, 0x1234);
    bus->write8(0x1F801C06, 0x55);
    EXPECT_EQ(bus->spu.voices[0].start_address, 0);
}

TEST_F(SpuTest, SilentWithoutEnableAndEmptyRing) {
    spu.mix(nullptr, 100);
    const auto out = mix(2000);
    for (s16 s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(spu.nonzero_frames, 0u);
}

TEST_F(SpuTest, PitchSetsHowFastBlocksAreConsumed) {
    struct Case {
        u16 pitch;
        u32 frames_per_block;
    };
    for (const Case c : {Case{0x1000, 28}, Case{0x2000, 14}, Case{0x4000, 7}, Case{0x8000, 7}}) {
        spu.reset();
        enable();
        set_voice(0, 0x1000, c.pitch);
        key_on(0);
        mix(c.frames_per_block - 1);
        EXPECT_EQ(spu.voices[0].address, 0x1000u) << std::hex << c.pitch;
        mix(1);
        EXPECT_EQ(spu.voices[0].address, 0x1010u) << std::hex << c.pitch;
    }
}

TEST_F(SpuTest, BlockFlagsRepeatOrStop) {
    std::vector<u8> blocks(32, 0);
    blocks[1] = 0x04;  // repeat start at 0x2000
    blocks[16 + 1] = 0x03;
    upload(0x2000, blocks);
    enable();
    set_voice(0, 0x2000, 0x4000);
    key_on(0);
    EXPECT_EQ(spu.voices[0].repeat_address, 0x2000 / 8);
    mix(14);
    EXPECT_EQ(spu.voices[0].address, 0x2000u) << "looped back";
    EXPECT_TRUE(spu.voices[0].active);
    EXPECT_EQ(spu.read_register(kEndFlags), 1);

    blocks[16 + 1] = 0x01;
    upload(0x3000, blocks);
    set_voice(1, 0x3000, 0x4000);
    key_on(1);
    EXPECT_EQ(spu.read_register(kEndFlags), 1) << "key-on clears the voice's own flag only";
    mix(14);
    EXPECT_FALSE(spu.voices[1].active);
    EXPECT_EQ(spu.voices[1].adsr_level, 0);
    EXPECT_EQ(spu.read_register(kEndFlags), 3);
}

TEST_F(SpuTest, HighKeyOnRegisterStartsVoice16) {
    spu.write_register(kKeyOnHigh, 0xFF01);  // voices 16 to 23 only: the high byte is no voice
    EXPECT_TRUE(spu.voices[16].active);
    EXPECT_FALSE(spu.voices[17].active);
    EXPECT_EQ(spu.key_on_count, 1u);
    EXPECT_EQ(spu.read_register(kKeyOnHigh), 0x0001);
    spu.write_register(kKeyOnHigh, 0x0080);
    EXPECT_TRUE(spu.voices[23].active);
}

// The tone keeps its pitch and shape through decoding, interpolation and the envelope: a
// looping 344.53 Hz sine (128 samples a period) played at several pitches.
TEST_F(SpuTest, SinePlaysAtItsPitchWithLowNoise) {
    for (u16 pitch : {u16{0x1000}, u16{0x0800}, u16{0x1800}, u16{0x0C00}}) {
        spu.reset();
        load_sine(0x1000);
        enable();
        set_voice(0, 0x1000, pitch);
        key_on(0);
        mix(2000);  // past the attack and the first interpolation taps
        const auto x = left(mix(Spu::kSampleRate / 2));
        const double expected = 44100.0 / 128 * pitch / 0x1000;
        const auto fit = velko3::test::measure_sine(x, 44100, expected * 0.9, expected * 1.1);
        EXPECT_NEAR(fit.frequency, expected, expected * 0.005) << std::hex << pitch;
        EXPECT_GE(fit.snr_db, 30.0) << std::hex << pitch;
        EXPECT_GT(fit.amplitude, 12000 * 0.8);
    }
}

// Attack and release in linear mode, table of rates: frames from key-on to the top and from
// key-off to silence follow from the step size and wait of each rate.
TEST_F(SpuTest, LinearAttackAndReleaseTimes) {
    struct Case {
        u32 attack_shift;
        u32 attack_step;
        u32 release_shift;
    };
    const Case cases[] = {{0, 0, 0}, {4, 0, 5}, {10, 3, 10}, {11, 1, 11}, {13, 2, 12}, {14, 0, 13}};
    for (const Case& c : cases) {
        spu.reset();
        enable();
        const u16 adsr1 = static_cast<u16>(c.attack_shift << 10 | c.attack_step << 8 | 0x00F);  // decay 0
        const u16 adsr2 = static_cast<u16>(0x1F << 8 | c.release_shift);  // sustain holds
        set_voice(0, 0x1000, 0x1000, adsr1, adsr2);
        key_on(0);
        const auto rate = [](u32 shift, s32 step) {
            return std::pair<s32, s32>{shift > 11 ? 1 << (shift - 11) : 1, shift < 11 ? step << (11 - shift) : step};
        };
        const auto [attack_wait, attack_delta] = rate(c.attack_shift, 7 - static_cast<s32>(c.attack_step));
        const s32 attack_steps = (0x7FFF + attack_delta - 1) / attack_delta;  // one runs at key-on
        u32 frames = 0;
        while (spu.voices[0].adsr_phase == Spu::kAttack && frames < 1000000) {
            mix(1);
            ++frames;
        }
        EXPECT_EQ(frames, u32((attack_steps - 1) * attack_wait)) << "attack shift " << c.attack_shift;
        mix(100);  // decay at the fastest rate to the top sustain level
        ASSERT_EQ(spu.voices[0].adsr_phase, Spu::kSustain);
        const s32 level = spu.voices[0].adsr_level;
        spu.write_register(kKeyOff, 1);
        const auto [release_wait, release_delta] = rate(c.release_shift, 8);
        const s32 release_steps = (level + release_delta - 1) / release_delta;
        frames = 0;
        while (spu.voices[0].active && frames < 1000000) {
            mix(1);
            ++frames;
        }
        EXPECT_EQ(frames, u32(1 + (release_steps - 1) * release_wait)) << "release shift " << c.release_shift;
    }
}

// Decay is exponential: each step takes a fixed fraction of the level, so the level halves in
// equal times, and it stops at the sustain level of (N + 1) x 2048.
TEST_F(SpuTest, ExponentialDecayToSustainLevel) {
    for (u32 sustain : {0u, 3u, 7u}) {
        for (u32 decay : {4u, 6u}) {
            spu.reset();
            enable();
            set_voice(0, 0x1000, 0x1000, static_cast<u16>(decay << 4 | sustain), 0x1F00);
            key_on(0);
            while (spu.voices[0].adsr_phase == Spu::kAttack) mix(1);
            std::vector<s32> levels;
            while (spu.voices[0].adsr_phase == Spu::kDecay && levels.size() < 100000) {
                levels.push_back(spu.voices[0].adsr_level);
                mix(1);
            }
            const s32 target = static_cast<s32>((sustain + 1) * 2048);
            EXPECT_LE(spu.voices[0].adsr_level, target);
            EXPECT_GT(spu.voices[0].adsr_level, target * 0.9);
            // Fraction removed per step: 8 << (11 - decay) over 0x8000.
            const double per_step = 1.0 - double(8 << (11 - decay)) / 0x8000;
            const double expected_steps = std::log(double(target) / 0x7FFF) / std::log(per_step);
            EXPECT_NEAR(double(levels.size()), expected_steps, expected_steps * 0.05 + 2)
                << "decay " << decay << " sustain " << sustain;
            for (std::size_t i = 1; i < levels.size(); ++i) ASSERT_LT(levels[i], levels[i - 1]);
        }
    }
}

TEST_F(SpuTest, KeyOffReleasesToSilence) {
    load_sine(0x1000);
    enable();
    set_voice(0, 0x1000, 0x1000, 0x000F, 0x1F08);  // release shift 8
    key_on(0);
    mix(2000);
    spu.write_register(kKeyOff, 1);
    auto out = mix(2000);
    EXPECT_FALSE(spu.voices[0].active);
    for (std::size_t i = out.size() - 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0);
    out = mix(100);
    for (s16 s : out) ASSERT_EQ(s, 0);
}

TEST_F(SpuTest, ReverbChangesTheOutputOnlyWhenOn) {
    const auto run = [&](bool reverb) {
        spu.reset();
        load_sine(0x1000);
        enable(reverb ? kReverbWrites : 0);
        set_voice(0, 0x1000, 0x1000);
        // A simple echo network in the upper sound RAM.
        spu.write_register(kReverbBase, 0xC000);  // byte 0x60000
        const u16 regs[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                              0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
                              0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
                              0x8000, 0x8000};
        for (u32 i = 0; i < 32; ++i) spu.write_register(kReverbRegs + 2 * i, regs[i]);
        if (reverb) {
            spu.write_register(kReverbVolume, 0x4000);
            spu.write_register(kReverbVolume + 2, 0x4000);
            spu.write_register(kReverbOn, 1);
        }
        key_on(0);
        return mix(8000);
    };
    const auto dry = run(false);
    const u64 dry_reverb_steps = spu.reverb_nonzero;
    const auto wet = run(true);
    EXPECT_EQ(dry_reverb_steps, 0u);
    EXPECT_GT(spu.reverb_nonzero, 1000u);
    EXPECT_NE(dry, wet);
    // Dry again, with the same work area left over: reads happen, writes do not, and a zero
    // output volume keeps the reverb out of the mix.
    spu.write_register(kReverbVolume, 0);
    spu.write_register(kReverbVolume + 2, 0);
    spu.write_register(kReverbOn, 0);
    spu.write_register(kControl, kEnabled);
    const std::vector<u8> area(spu.ram.begin() + 0x60000, spu.ram.end());
    spu.mix(std::vector<s16>(2000).data(), 1000);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), spu.ram.begin() + 0x60000)) << "writes need control bit 7";
    const auto plain = run(false);
    EXPECT_EQ(plain, dry);
}

TEST_F(SpuTest, ReverbWithBaseZeroWritesNothing) {
    enable(kReverbWrites);
    spu.write_register(kReverbVolume, 0x4000);
    for (u32 i = 0; i < 32; ++i) spu.write_register(kReverbRegs + 2 * i, 0x0100);
    const auto before = spu.ram;
    spu.mix(std::vector<s16>(2000).data(), 1000);
    EXPECT_EQ(spu.ram, before);
    EXPECT_EQ(spu.reverb_nonzero, 0u);
}

// A noise voice plays the generator's 16-bit level: spread over the whole range with the RMS
// of a uniform signal, never settling into a short cycle.
TEST_F(SpuTest, NoiseSpansFullScaleAndIsAperiodic) {
    enable(0x3F00);  // the fastest clock: a new level every frame
    set_voice(0, 0x1000, 0x1000);
    spu.write_register(kNoise, 1);
    key_on(0);
    mix(10);
    const auto x = left(mix(20000));
    // Full scale through two volumes of 0x7FFE and the envelope's top.
    const double full = 32768.0 * 0x7FFF / 32768 * 0x7FFE / 32768 * 0x7FFE / 32768;
    double sum = 0, squares = 0, peak = 0;
    for (double s : x) {
        sum += s;
        squares += s * s;
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LE(peak, full + 1);
    EXPECT_GT(peak, full * 0.95);
    EXPECT_NEAR(sum / x.size(), 0, full * 0.05);
    EXPECT_NEAR(std::sqrt(squares / x.size()), full / std::sqrt(3.0), full * 0.05);
    for (std::size_t period = 1; period < 4000; ++period) {
        bool repeats = true;
        for (std::size_t i = 0; i + period < x.size() && repeats; ++i) repeats = x[i] == x[i + period];
        ASSERT_FALSE(repeats) << "period " << period;
    }
}

TEST_F(SpuTest, CdRingStartsOnFillOrStallAndKeepsTheNewest) {
    for (u32 i = 0; i < 2999; ++i) spu.push_cd_frame(1000, -1000);
    EXPECT_FALSE(spu.cd_playing);
    spu.push_cd_frame(1000, -1000);
    EXPECT_TRUE(spu.cd_playing);

    spu.reset();
    for (u32 i = 0; i < 100; ++i) spu.push_cd_frame(1000, -1000);
    for (int call = 1; call <= 4; ++call) {
        mix(1);
        EXPECT_FALSE(spu.cd_playing) << "call " << call;
    }
    mix(1);
    EXPECT_TRUE(spu.cd_playing) << "the fourth call in a row without new frames";

    spu.reset();
    for (u32 i = 0; i < 40000; ++i) spu.push_cd_frame(static_cast<s16>(i & 0x7FFF), 0);
    EXPECT_EQ(spu.cd_count, Spu::kCdRingFrames);
    EXPECT_EQ(spu.cd_frames, 40000u);
    spu.write_register(kControl, 0x0001);  // CD audio on, SPU disabled: still heard
    spu.write_register(0x1F801DB0, 0x7FFF);
    const auto out = mix(1);
    EXPECT_EQ(out[0], ((40000 - 32768) * 0x7FFF) >> 15);
}

TEST_F(SpuTest, CdUnderrunFadesAndCounts) {
    spu.write_register(kControl, 0x0001);
    spu.write_register(0x1F801DB0, 0x7FFF);
    spu.write_register(0x1F801DB2, 0x7FFF);
    for (u32 i = 0; i < 3000; ++i) spu.push_cd_frame(16000, -16000);
    auto out = mix(3000);
    EXPECT_EQ(spu.underruns, 0u);
    out = mix(400);
    EXPECT_EQ(spu.underruns, 1u);
    EXPECT_FALSE(spu.cd_playing);
    EXPECT_LT(std::abs(out[0]), 16000);
    for (std::size_t i = 2; i < out.size(); i += 2) ASSERT_LE(std::abs(out[i]), std::abs(out[i - 2]));
    EXPECT_EQ(out.back(), 0);
    mix(100);
    EXPECT_EQ(spu.underruns, 1u) << "an empty ring after silence is no underrun";
}

TEST_F(SpuTest, PitchModulationBendsTheTone) {
    load_sine(0x1000);
    enable();
    set_voice(1, 0x1000, 0x1000);
    key_on(1);
    mix(1000);
    const u32 plain = spu.voices[1].address;
    spu.reset();
    load_sine(0x1000);
    enable();
    set_voice(1, 0x1000, 0x1000);
    spu.write_register(kPitchMod, 0x0002);
    key_on(1);
    mix(1000);
    EXPECT_NE(spu.voices[1].address, plain);
}

// An exponential attack rises four times slower above 0x6000 than below it.
TEST_F(SpuTest, ExponentialAttackSlowsInItsLastQuarter) {
    enable();
    set_voice(0, 0x1000, 0x1000, static_cast<u16>(0x8000 | 12 << 10), 0x1F00);  // shift 12: two frames a step
    key_on(0);
    const auto frames_to = [&](s32 level) {
        u32 frames = 0;
        while (spu.voices[0].adsr_level < level && frames < 1000000) {
            mix(1);
            ++frames;
        }
        return frames;
    };
    frames_to(0x3000);
    const u32 low = frames_to(0x4000);
    frames_to(0x6800);
    const u32 high = frames_to(0x7800);
    EXPECT_NEAR(double(high) / low, 4.0, 0.05);
    EXPECT_NEAR(low, 2.0 * 0x1000 / 7, 2);  // step bits 0: 7 a step
}

// Sustain moves at its own rate: a linear decrease from the sustain level reaches 0 in
// level / step steps and the voice stays on, silent, until key-off.
TEST_F(SpuTest, LinearSustainDecreaseHoldsAtZero) {
    struct Case {
        u32 shift;
        u32 step_bits;
    };
    for (const Case c : {Case{8, 0}, Case{10, 2}, Case{13, 1}}) {
        spu.reset();
        enable();
        const u16 adsr2 = static_cast<u16>(0x4000 | c.shift << 8 | c.step_bits << 6);
        set_voice(0, 0x1000, 0x1000, 0x0007, adsr2);  // sustain level 8 x 2048
        key_on(0);
        while (spu.voices[0].adsr_phase != Spu::kSustain) mix(1);
        const s32 level = spu.voices[0].adsr_level;
        const s32 wait = c.shift > 11 ? 1 << (c.shift - 11) : 1;
        const s32 delta = c.shift < 11 ? (8 - static_cast<s32>(c.step_bits)) << (11 - c.shift) : 8 - c.step_bits;
        const u32 expected = u32(1 + ((level + delta - 1) / delta - 1) * wait);
        u32 frames = 0;
        while (spu.voices[0].adsr_level > 0 && frames < 1000000) {
            mix(1);
            ++frames;
        }
        EXPECT_EQ(frames, expected) << "shift " << c.shift;
        mix(100);
        EXPECT_TRUE(spu.voices[0].active);
        EXPECT_EQ(spu.voices[0].adsr_level, 0);
    }
}

// The slow rates, shifts of 16 and above, that only the fifth bit of each shift field reaches:
// the level moves by the step once every 1 << (shift - 11) frames. An attack starts at key-on,
// which runs its first step; sustain and release start from a level written once sustain holds,
// and take their first step on the next frame.
TEST_F(SpuTest, SlowRatesUseAllFiveShiftBits) {
    enum class From { key_on, sustain, key_off };
    struct Point {
        u32 frames;  // since key-on, or since the rate and level were written
        u16 level;
    };
    struct Case {
        const char* name;
        From from;
        u16 adsr1;
        u16 adsr2;
        std::vector<Point> points;
    };
    constexpr u16 kStartLevel = 0x2000;  // 8192
    const Case cases[] = {
        // shift 16, step bits 0: +7 every 32 frames
        {"attack shift 16", From::key_on, 0x4000, 0x1F00, {{0, 7}, {31, 7}, {32, 14}, {320, 77}}},
        // shift 17, step bits 3: +4 every 64 frames
        {"attack shift 17", From::key_on, 0x4700, 0x1F00, {{0, 4}, {63, 4}, {64, 8}, {640, 44}}},
        // shift 23, step bits 2: +5 every 4,096 frames
        {"attack shift 23", From::key_on, 0x5E00, 0x1F00, {{0, 5}, {4095, 5}, {4096, 10}}},
        // exponential, shift 31, step bits 1: +6 every 1 << 20 frames while below 0x6000
        {"attack shift 31", From::key_on, 0xFD00, 0x1F00, {{0, 6}, {1048575, 6}, {1048576, 12}}},
        // increasing, linear, shift 16, step bits 0: +7 every 32 frames
        {"sustain up shift 16", From::sustain, 0x000F, 0x1000, {{1, 8199}, {32, 8199}, {33, 8206}, {321, 8269}}},
        // decreasing, linear, shift 20, step bits 1: -7 every 512 frames
        {"sustain down shift 20", From::sustain, 0x000F, 0x5440, {{1, 8185}, {512, 8185}, {513, 8178}}},
        // decreasing, exponential, shift 24: (-8 x level) >> 15 = -2 every 8,192 frames
        {"sustain down shift 24", From::sustain, 0x000F, 0xD800, {{1, 8190}, {8192, 8190}, {8193, 8188}}},
        // linear, shift 16: -8 every 32 frames
        {"release shift 16", From::key_off, 0x000F, 0x1F10, {{1, 8184}, {32, 8184}, {33, 8176}}},
        // exponential, shift 21: -2 every 1,024 frames
        {"release shift 21", From::key_off, 0x000F, 0x1F35, {{1, 8190}, {1024, 8190}, {1025, 8188}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spu.reset();
        enable();
        set_voice(0, 0x1000, 0x1000, c.adsr1, c.from == From::key_on ? c.adsr2 : u16{0x1F00});
        key_on(0);
        if (c.from != From::key_on) {
            for (int frames = 0; spu.voices[0].adsr_phase != Spu::kSustain && frames < 100; ++frames) mix(1);
            ASSERT_EQ(spu.voices[0].adsr_phase, Spu::kSustain);
            spu.write_register(voice_reg(0, 0xC), kStartLevel);
            spu.write_register(voice_reg(0, 0xA), c.adsr2);
            if (c.from == From::key_off) spu.write_register(kKeyOff, 1);
        }
        u32 done = 0;
        for (const Point& p : c.points) {
            mix(p.frames - done);
            done = p.frames;
            EXPECT_EQ(spu.read_register(voice_reg(0, 0xC)), p.level) << "after " << p.frames << " frames";
        }
    }
}

// A work area of a few bytes at the very top of sound RAM, with every offset register at its
// largest: the network reads and writes only inside the area.
TEST_F(SpuTest, ReverbStaysInsideATinyWorkArea) {
    enable(kReverbWrites);
    spu.write_register(kReverbBase, 0xFFFD);  // bytes 0x7FFE8 to the end
    for (u32 i = 0; i < 32; ++i) {
        const bool volume = (i >= 2 && i <= 9) || i >= 30;
        spu.write_register(kReverbRegs + 2 * i, volume ? 0x4000 : 0xFFFF);
    }
    spu.write_register(kReverbVolume, 0x7FFF);
    spu.write_register(kReverbOn, 1);
    spu.write_register(voice_reg(0, 0x0), 0x3FFF);
    load_sine(0x1000);
    set_voice(0, 0x1000, 0x1000);
    key_on(0);
    const std::vector<u8> below(spu.ram.begin() + 0x2000, spu.ram.begin() + 0x7FFE8);
    mix(4000);
    EXPECT_TRUE(std::equal(below.begin(), below.end(), spu.ram.begin() + 0x2000));
    EXPECT_GE(spu.reverb_position, 0x7FFE8u);
    EXPECT_LE(spu.reverb_position, 0x7FFFFu);
    EXPECT_GT(spu.reverb_nonzero, 0u);
}

// With modulation on, a voice steps by pitch x (1 + its own enveloped sample / 0x8000): a
// steady half-scale level makes it run about one and a half times as fast, a negative one
// half as fast.
TEST_F(SpuTest, PitchModulationScalesTheStep) {
    struct Case {
        s16 level;
        double speed;
    };
    for (const Case c : {Case{16384, 1.5}, Case{-16384, 0.5}}) {
        spu.reset();
        upload(0x1000, encode_spu_adpcm(std::vector<s16>(28 * 64, c.level), 0));
        enable();
        set_voice(2, 0x1000, 0x0800);
        spu.write_register(kPitchMod, 0x0004);
        key_on(2);
        mix(200);  // past the attack and the first block's lead-in
        const u32 start = spu.voices[2].address;
        mix(28 * 40);  // 20 blocks at the plain pitch
        const double blocks = (spu.voices[2].address - start) / 16.0;
        EXPECT_NEAR(blocks / 20, c.speed, 0.05) << c.level;
    }
}

// ---- The reverb network and the interpolation against models written from the hardware formulas ----

namespace {

// The 32 reverb registers in their order (0x1F801DC0 + 2i): offsets in 8-byte units, volumes signed.
struct ReverbSettings {
    u16 dAPF1, dAPF2;
    s16 vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2;
    u16 mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF;
    u16 mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2;
    s16 vLIN, vRIN;
};
static_assert(sizeof(ReverbSettings) == 64);

// No write lands where another stage of the same step reads, so each term shows in the outputs
// and in the work area; short delays and comb taps a few units behind the written samples feed
// the writes back into the outputs within a few steps.
constexpr ReverbSettings kReverbNetwork = {
    .dAPF1 = 0x0007, .dAPF2 = 0x0005, .vIIR = 0x5C3A, .vCOMB1 = 0x4E21, .vCOMB2 = -0x382B, .vCOMB3 = 0x3A17,
    .vCOMB4 = -0x2E17, .vWALL = 0x6B4D, .vAPF1 = 0x4A63, .vAPF2 = -0x46E1, .mLSAME = 0x1A37, .mRSAME = 0x0E5B,
    .mLCOMB1 = 0x1A34, .mRCOMB1 = 0x0B2F, .mLCOMB2 = 0x13A0, .mRCOMB2 = 0x0932, .dLSAME = 0x11E9, .dRSAME = 0x05D7,
    .mLDIFF = 0x13A3, .mRDIFF = 0x0937, .mLCOMB3 = 0x1D81, .mRCOMB3 = 0x03B5, .mLCOMB4 = 0x1F3D, .mRCOMB4 = 0x0E59,
    .dLDIFF = 0x0CA1, .dRDIFF = 0x14DD, .mLAPF1 = 0x1D83, .mRAPF1 = 0x0A19, .mLAPF2 = 0x1B55, .mRAPF2 = 0x062B,
    .vLIN = 0x7A11, .vRIN = 0x65C3,
};

// Near full volumes, so the comb sums saturate and the clamps bite; mLSAME at 0 reads [0] as the
// sample before it, and the all-pass offsets below their delays read [0] too.
constexpr ReverbSettings kReverbLoud = {
    .dAPF1 = 0x0151, .dAPF2 = 0x00D3, .vIIR = 0x7F00, .vCOMB1 = 0x7FFF, .vCOMB2 = 0x7FF0, .vCOMB3 = 0x7FE0,
    .vCOMB4 = 0x7FD0, .vWALL = 0x7FFF, .vAPF1 = 0x7000, .vAPF2 = -0x7000, .mLSAME = 0x0000, .mRSAME = 0x1E01,
    .mLCOMB1 = 0x0C05, .mRCOMB1 = 0x1B09, .mLCOMB2 = 0x0A0D, .mRCOMB2 = 0x1911, .dLSAME = 0x1325, .dRSAME = 0x0429,
    .mLDIFF = 0x0F35, .mRDIFF = 0x1D39, .mLCOMB3 = 0x0815, .mRCOMB3 = 0x1719, .mLCOMB4 = 0x061D, .mRCOMB4 = 0x1521,
    .dLDIFF = 0x112D, .dRDIFF = 0x0231, .mLAPF1 = 0x0040, .mRAPF1 = 0x1A45, .mLAPF2 = 0x1849, .mRAPF2 = 0x0010,
    .vLIN = 0x7FFF, .vRIN = -0x7FFF,
};

constexpr u16 kReverbAreaUnits = 0xD000;  // the work area: bytes 0x68000 to the end of sound RAM
constexpr u32 kReverbArea = kReverbAreaUnits * 8u;

s32 clamp_s16(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x8000, 0x7FFF)); }

// One reverb step at a time, over its own copy of sound RAM.
struct ReverbModel {
    ReverbSettings r;
    std::vector<u8> ram;
    u32 base;      // bytes
    u32 position;  // bytes
    bool writes;
    std::array<s16, 2> out{};
    std::array<s16, 2> prev{};
    u64 nonzero = 0;

    u32 address(u32 units) const {
        const u32 relative = position < base ? 0 : position - base;
        return (base + (relative + 8 * units) % (Spu::kRamSize - base)) & ~1u;
    }
    s64 get(u32 units) const {
        const u32 a = address(units);
        return static_cast<s16>(ram[a] | ram[a + 1] << 8);
    }
    void put(u32 units, s64 value) {
        if (!writes) return;
        const u32 a = address(units);
        ram[a] = static_cast<u8>(value);
        ram[a + 1] = static_cast<u8>(value >> 8);
    }
    // [m] <- the wall reflection of [d] plus the input, through the IIR against the sample before [m].
    void reflect(u32 m, u32 d, s64 input) {
        const s64 before = get(m == 0 ? 0 : m - 1);
        put(m, clamp_s16(before + ((r.vIIR * (((r.vWALL * get(d)) >> 15) + input - before)) >> 15)));
    }
    s64 comb(u32 m1, u32 m2, u32 m3, u32 m4) const {
        const s64 sum = r.vCOMB1 * get(m1) + r.vCOMB2 * get(m2) + r.vCOMB3 * get(m3) + r.vCOMB4 * get(m4);
        return sum >= 0x40000000 ? 0x7FFF : sum < -0x40000000 ? -0x8000 : sum >> 15;
    }
    s64 all_pass(u32 m, u32 delay, s64 volume, s64 input) {
        const s64 k = get(m < delay ? 0 : m - delay);
        const s64 n = clamp_s16(input - ((volume * k) >> 15));
        put(m, n);
        return clamp_s16(k + ((volume * n) >> 15));
    }
    void step(s32 left, s32 right) {
        prev = out;
        const s64 lin = (r.vLIN * s64{clamp_s16(left)}) >> 15;
        const s64 rin = (r.vRIN * s64{clamp_s16(right)}) >> 15;
        reflect(r.mLSAME, r.dLSAME, lin);
        reflect(r.mRSAME, r.dRSAME, rin);
        reflect(r.mLDIFF, r.dRDIFF, lin);
        reflect(r.mRDIFF, r.dLDIFF, rin);
        const s64 lc = comb(r.mLCOMB1, r.mLCOMB2, r.mLCOMB3, r.mLCOMB4);
        const s64 rc = comb(r.mRCOMB1, r.mRCOMB2, r.mRCOMB3, r.mRCOMB4);
        const s64 l1 = all_pass(r.mLAPF1, r.dAPF1, r.vAPF1, lc);
        const s64 r1 = all_pass(r.mRAPF1, r.dAPF1, r.vAPF1, rc);
        out = {static_cast<s16>(all_pass(r.mLAPF2, r.dAPF2, r.vAPF2, l1)),
               static_cast<s16>(all_pass(r.mRAPF2, r.dAPF2, r.vAPF2, r1))};
        nonzero += out[0] != 0 || out[1] != 0;
        position += 2;
        if (position > 0x7FFFF || position < base) position = base;
    }
};

// The sample of the interpolation at `counter`: four neighbours weighted oldest first.
s32 gaussian(const std::array<s16, 31>& s, u32 counter) {
    const u32 i = std::min(counter >> 12, 27u);
    const u32 g = (counter >> 4) & 0xFF;
    const auto& t = kSpuGaussTable;
    return (t[255 - g] * s[i] + t[511 - g] * s[i + 1] + t[256 + g] * s[i + 2] + t[g] * s[i + 3]) >> 15;
}

constexpr s16 kFullVolume = 0x7FFE;  // the level of a volume register of 0x3FFF
constexpr s32 kHeldLevel = 0x7FFF;

// A voice's sample x on its way to one side: the envelope, then the voice volume.
s32 voice_side(s32 x, s16 volume) { return (volume * ((x * kHeldLevel) >> 15)) >> 15; }

class SpuFormulaTest : public SpuTest {
protected:
    // Voice v holds one point of an already decoded block: pitch 0 keeps the counter, and a
    // sustain rate of 0x1F keeps the envelope level.
    void hold_voice(u32 v, u32 counter, const std::array<s16, 31>& samples, s16 left, s16 right) {
        SpuVoice& voice = spu.voices[v];
        voice.active = true;
        voice.block_ready = true;
        voice.samples = samples;
        voice.counter = counter;
        voice.pitch = 0;
        voice.adsr_phase = Spu::kSustain;
        voice.adsr2 = 0x1F00;
        voice.adsr_level = kHeldLevel;
        voice.volume_left = left;
        voice.volume_right = right;
    }
    void set_reverb(const ReverbSettings& settings, s32 amplitude) {
        spu.write_register(kReverbBase, kReverbAreaUnits);
        u16 words[32];
        std::memcpy(words, &settings, sizeof words);
        for (u32 i = 0; i < 32; ++i) spu.write_register(kReverbRegs + 2 * i, words[i]);
        const auto noise = velko3::test::random_bytes(Spu::kRamSize - kReverbArea, u64(amplitude));
        for (u32 a = kReverbArea; a < Spu::kRamSize; a += 2) {
            const u32 word = noise[a - kReverbArea] | noise[a - kReverbArea + 1] << 8;
            const s32 v = static_cast<s32>(word % (2 * amplitude + 1)) - amplitude;
            spu.ram[a] = static_cast<u8>(v);
            spu.ram[a + 1] = static_cast<u8>(v >> 8);
        }
    }
    ReverbModel reverb_model(const ReverbSettings& settings) const {
        return {settings, spu.ram, kReverbArea, spu.reverb_position, (spu.control & kReverbWrites) != 0};
    }
};

}  // namespace

// Each step against the model: both outputs and the ones before them, every byte of sound
// RAM, the position (wrapping at the end of RAM to the base) and the count of audible steps.
TEST_F(SpuFormulaTest, ReverbNetworkFollowsTheFormulasStepByStep) {
    struct Case {
        const char* name;
        const ReverbSettings* settings;
        s32 amplitude;  // of the work area's samples
        u32 position;   // at the first step
        bool writes;    // control bit 7
    };
    const Case cases[] = {
        {"network", &kReverbNetwork, 20000, kReverbArea, true},
        {"loud, offsets at zero, position wrapping", &kReverbLoud, 30000, 0x7FFC0, true},
        {"reads without writes", &kReverbNetwork, 20000, kReverbArea, false},
        {"position below the base", &kReverbNetwork, 20000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spu.reset();
        set_reverb(*c.settings, c.amplitude);
        if (c.writes) spu.write_register(kControl, kReverbWrites);
        spu.reverb_position = c.position;
        ReverbModel model = reverb_model(*c.settings);
        const std::vector<u8> before = spu.ram;
        for (s32 step = 0; step < 64; ++step) {
            // Inputs of both signs, some beyond 16 bits.
            const s32 left = (step * 15013) % 90001 - 45000;
            const s32 right = 38000 - (step * 24989) % 80001;
            spu.reverb_step(left, right);
            model.step(left, right);
            ASSERT_EQ(spu.reverb_out, model.out) << "step " << step;
            ASSERT_EQ(spu.reverb_out_prev, model.prev) << "step " << step;
            ASSERT_EQ(spu.reverb_position, model.position) << "step " << step;
            ASSERT_TRUE(spu.ram == model.ram) << "step " << step;
        }
        EXPECT_EQ(spu.reverb_nonzero, model.nonzero);
        EXPECT_GT(model.nonzero, 32u);
        EXPECT_EQ(spu.ram != before, c.writes);
    }
}

// A base of 0, 0xFFFE or 0xFFFF turns the network off: the newest outputs become the previous
// ones and the newest are 0; nothing is read or written and the position stays.
TEST_F(SpuFormulaTest, ReverbOffAtTheEdgeBases) {
    for (u16 base : {u16{0}, u16{0xFFFE}, u16{0xFFFF}}) {
        spu.reset();
        set_reverb(kReverbNetwork, 20000);
        spu.write_register(kControl, kReverbWrites);
        spu.write_register(kReverbBase, base);
        spu.reverb_out = {1234, -567};
        const std::vector<u8> before = spu.ram;
        spu.reverb_step(20000, -20000);
        EXPECT_EQ(spu.reverb_out_prev, (std::array<s16, 2>{1234, -567})) << base;
        EXPECT_EQ(spu.reverb_out, (std::array<s16, 2>{0, 0})) << base;
        EXPECT_EQ(spu.reverb_position, u32{base} * 8) << base;
        EXPECT_TRUE(spu.ram == before) << base;
    }
}

// Through the mix: the reverb input is the sum of the voices in the reverb mask (and the CD
// audio with control bit 2) of the even frames only; the output adds the newest reverb output
// on a frame that stepped and the average of the last two on the others, each side by its own
// volume. Voice 0 changes its volumes every frame, so a dropped or swapped input shows.
TEST_F(SpuFormulaTest, ReverbInputAndOutputVolumesInTheMix) {
    spu.write_register(kMainVolume, 0x3FFF);
    spu.write_register(kMainVolume + 2, 0x3FFF);
    spu.write_register(kControl, kEnabled | kReverbWrites | kCdIntoReverb | kCdAudio);
    set_reverb(kReverbNetwork, 20000);
    constexpr s16 kOutLeft = 0x5A3C, kOutRight = -0x4D3B;
    spu.write_register(kReverbVolume, static_cast<u16>(kOutLeft));
    spu.write_register(kReverbVolume + 2, static_cast<u16>(kOutRight));
    spu.write_register(kReverbOn, 1);
    spu.write_register(kCdVolume, 0x6000);
    spu.write_register(kCdVolume + 2, 0x2800);
    std::array<s16, 31> s0{}, s1{};
    s0.fill(12000);
    s1.fill(-9000);
    hold_voice(0, 0, s0, 0, 0);
    hold_voice(1, 0, s1, 0x5000, 0x3000);
    const auto cd_frame = [](s32 k) {
        return SpuStereo{static_cast<s16>(k * 4567 % 50000 - 25000), static_cast<s16>(20000 - k * 7321 % 40000)};
    };
    for (s32 k = 0; k < s32{Spu::kCdStartFrames}; ++k) spu.push_cd_frame(cd_frame(k).left, cd_frame(k).right);
    ReverbModel model = reverb_model(kReverbNetwork);
    const s32 x0 = gaussian(s0, 0), x1 = gaussian(s1, 0);
    for (s32 f = 0; f < 48; ++f) {
        const auto vl = static_cast<s16>(f * 9157 % 60001 - 30000), vr = static_cast<s16>(30000 - f * 6133 % 60001);
        spu.voices[0].volume_left = vl;
        spu.voices[0].volume_right = vr;
        const SpuStereo cd = cd_frame(f);
        const s32 cd_l = (cd.left * 0x6000) >> 15, cd_r = (cd.right * 0x2800) >> 15;
        const s32 wet_l = voice_side(x0, vl) + cd_l, wet_r = voice_side(x0, vr) + cd_r;
        s32 l = ((clamp_s16(voice_side(x0, vl) + voice_side(x1, 0x5000)) * kFullVolume) >> 15) + cd_l;
        s32 r = ((clamp_s16(voice_side(x0, vr) + voice_side(x1, 0x3000)) * kFullVolume) >> 15) + cd_r;
        const bool steps = f % 2 == 0;
        if (steps) model.step(wet_l, wet_r);
        const s32 rl = steps ? model.out[0] : (model.out[0] + model.prev[0]) >> 1;
        const s32 rr = steps ? model.out[1] : (model.out[1] + model.prev[1]) >> 1;
        l += (rl * kOutLeft) >> 15;
        r += (rr * kOutRight) >> 15;
        const auto out = mix(1);
        ASSERT_EQ(out[0], clamp_s16(l)) << "frame " << f;
        ASSERT_EQ(out[1], clamp_s16(r)) << "frame " << f;
        ASSERT_TRUE(spu.ram == model.ram) << "frame " << f;
    }
    EXPECT_GT(model.nonzero, 16u);
}

// The four weights of the interpolation, each on its own (one sample of 0x4000 among zeros, so
// the weight halved, worked out from the table), then mixed samples at points across a block.
TEST_F(SpuFormulaTest, InterpolationWeightsInTheirOrder) {
    spu.write_register(kMainVolume, 0x3FFF);
    spu.write_register(kMainVolume + 2, 0x3FFF);
    spu.write_register(kControl, kEnabled);
    // Both sides of one frame; the right one at the negative volume.
    const auto played = [&](u32 counter, const std::array<s16, 31>& samples) {
        hold_voice(0, counter, samples, kFullVolume, -kFullVolume);
        const auto out = mix(1);
        return std::pair<s32, s32>{out[0], out[1]};
    };
    const auto expected = [](s32 x) {
        return std::pair<s32, s32>{(voice_side(x, kFullVolume) * kFullVolume) >> 15,
                                   (voice_side(x, -kFullVolume) * kFullVolume) >> 15};
    };
    struct Weight {
        u32 g;          // position between samples, 0-255
        u32 neighbour;  // 0 the oldest to 3 the newest
        s32 x;          // 0x4000 x weight >> 15
    };
    const Weight weights[] = {
        {0x00, 0, 4807 / 2}, {0x00, 1, 22963 / 2}, {0x00, 2, 4871 / 2}, {0x00, 3, -1},
        {0x80, 0, 412 / 2},  {0x80, 1, 15855 / 2}, {0x80, 2, 15948 / 2}, {0x80, 3, 424 / 2},
        {0xFF, 0, -1},       {0xFF, 1, 4871 / 2},  {0xFF, 2, 22963 / 2}, {0xFF, 3, 4807 / 2},
    };
    for (const Weight& w : weights) {
        for (u32 i : {0u, 11u, 27u}) {
            std::array<s16, 31> samples{};
            samples[i + w.neighbour] = 0x4000;
            // The low four bits of the counter are below the table's resolution.
            EXPECT_EQ(played(i << 12 | w.g << 4 | 0xF, samples), expected(w.x))
                << "g " << w.g << " neighbour " << w.neighbour << " sample " << i;
        }
    }
    std::array<s16, 31> samples{};
    for (u32 k = 0; k < samples.size(); ++k) samples[k] = static_cast<s16>(s32(k * 21911 % 60001) - 30000);
    // 0x1CFF0 lies past the block's last sample: the last four samples, at position 0xFF.
    for (u32 counter : {0x00000u, 0x00010u, 0x0A7F0u, 0x0B805u, 0x11230u, 0x1BFF0u, 0x1CFF0u}) {
        EXPECT_EQ(played(counter, samples), expected(gaussian(samples, counter))) << std::hex << counter;
    }
}
