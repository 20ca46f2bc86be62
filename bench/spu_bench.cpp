// Sound mixer speed: Spu::mix with all 24 voices playing looping ADPCM tones at different
// pitches, reverb on (voices and CD audio into the work area) and the CD-audio ring fed at
// 44,100 frames a second as streamed audio feeds it, pulled in 735-frame VBlanks. Reports the
// time per second of audio produced and the factor over real time.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/spu.hpp"
#include "tests/support/spu_adpcm_encoder.hpp"

using namespace velko3::runtime;

namespace {

constexpr u32 kFramesPerVblank = 735;
constexpr u32 kSeconds = 20;

// The reverb registers of a small room.
constexpr u16 kRoom[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300,
                           0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000,
                           0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C,
                           0x8000, 0x8000};

void set_up(Spu& spu) {
    const auto blocks = velko3::test::encode_spu_adpcm(velko3::test::sine_samples(896, 7, 8000), 0);
    spu.write_register(0x1F801DA6, 0x1000 / 8);
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        spu.write_register(0x1F801DA8, static_cast<u16>(blocks[i] | blocks[i + 1] << 8));
    }
    for (u32 v = 0; v < Spu::kVoiceCount; ++v) {
        const u32 base = 0x1F801C00 + 16 * v;
        spu.write_register(base + 0x0, 0x0800);
        spu.write_register(base + 0x2, 0x0800);
        spu.write_register(base + 0x4, static_cast<u16>(0x0800 + 0x0100 * v));
        spu.write_register(base + 0x6, 0x1000 / 8);
        spu.write_register(base + 0x8, 0x000F);
        spu.write_register(base + 0xA, 0x1F00);
    }
    spu.write_register(0x1F801DA2, 0xE000);  // work area: the top 64 KB
    for (u32 i = 0; i < 32; ++i) spu.write_register(0x1F801DC0 + 2 * i, kRoom[i]);
    spu.write_register(0x1F801D80, 0x3FFF);
    spu.write_register(0x1F801D82, 0x3FFF);
    spu.write_register(0x1F801D84, 0x2000);
    spu.write_register(0x1F801D86, 0x2000);
    spu.write_register(0x1F801DB0, 0x4000);
    spu.write_register(0x1F801DB2, 0x4000);
    spu.write_register(0x1F801D98, 0xFFFF);
    spu.write_register(0x1F801D9A, 0x00FF);
    spu.write_register(0x1F801DAA, 0xC085);  // on, unmuted, reverb writes, CD audio into reverb
    spu.write_register(0x1F801D88, 0xFFFF);
    spu.write_register(0x1F801D8A, 0x00FF);
}

}  // namespace

int main() {
    auto spu = std::make_unique<Spu>();
    set_up(*spu);
    std::vector<s16> out(2 * kFramesPerVblank);
    s16 cd = 0;
    const auto feed_cd = [&] {
        for (u32 i = 0; i < kFramesPerVblank; ++i, cd = static_cast<s16>(cd + 97)) spu->push_cd_frame(cd, -cd);
    };
    for (u32 i = 0; i < 5; ++i) feed_cd();  // past the ring's start threshold
    std::chrono::nanoseconds mixing{0};
    u64 checksum = 0;
    for (u32 vblank = 0; vblank < kSeconds * 60; ++vblank) {
        feed_cd();
        const auto start = std::chrono::steady_clock::now();
        spu->mix(out.data(), kFramesPerVblank);
        mixing += std::chrono::steady_clock::now() - start;
        checksum += static_cast<u16>(out[vblank % out.size()]);
    }
    u32 active = 0;
    for (const SpuVoice& v : spu->voices) active += v.active;
    const double per_second_ms = std::chrono::duration<double, std::milli>(mixing).count() / kSeconds;
    std::printf("spu_mix: %u active voices, reverb steps %llu, CD frames %llu, underruns %llu (checksum %llu)\n",
                active, static_cast<unsigned long long>(spu->reverb_nonzero),
                static_cast<unsigned long long>(spu->cd_frames), static_cast<unsigned long long>(spu->underruns),
                static_cast<unsigned long long>(checksum));
    std::printf("spu_mix: %.3f ms per second of audio, %.1fx real time (%.2f%% of one core)\n", per_second_ms,
                1000.0 / per_second_ms, per_second_ms / 10.0);
    return active == Spu::kVoiceCount ? 0 : 1;
}
