#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "runtime/machine.hpp"
#include "runtime/spu.hpp"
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

constexpr u16 kEnabled = 0x8000 | 0x4000;
constexpr u16 kReverbWrites = 0x0080;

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
