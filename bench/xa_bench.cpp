// XA-ADPCM decoding speed: one audio sector of each coding decoded, mixed and resampled into
// the SPU's CD-audio ring, as time per sector against the drive's own pace (75 sectors a
// second at single speed, 150 at double, as a stream plays them).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/machine.hpp"
#include "xa_encoder.hpp"

using namespace velko3;

namespace {

constexpr double kDoubleSpeedSectorSeconds = 1.0 / 150.0;

struct Case {
    const char* name;
    tools::XaCoding coding;
};

// A raw Form 2 audio sector holding a tone in the given coding.
std::vector<u8> tone_sector(const tools::XaCoding& coding) {
    const u32 channels = coding.stereo ? 2 : 1;
    std::vector<s16> samples(std::size_t{coding.frames_per_sector()} * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<s16>(12000 * std::sin(2 * 3.14159265358979 * 440.0 * double(i / channels) / coding.rate()));
    }
    const std::vector<u8> form2 = tools::encode_xa(samples, coding);
    std::vector<u8> raw(2352, 0);
    raw[16] = 1;
    raw[18] = 0x64;
    raw[19] = coding.coding_byte();
    std::copy(form2.begin(), form2.begin() + 2324, raw.begin() + 24);
    return raw;
}

}  // namespace

int main() {
    const Case cases[] = {
        {"4-bit mono 37800", {false, false, false}},   {"4-bit stereo 37800", {true, false, false}},
        {"8-bit mono 37800", {false, true, false}},    {"8-bit stereo 37800", {true, true, false}},
        {"4-bit mono 18900", {false, false, true}},    {"4-bit stereo 18900", {true, false, true}},
    };
    auto bus = std::make_unique<runtime::Bus>();
    std::printf("%-20s %12s %14s %16s\n", "coding", "us/sector", "frames/sector", "x real time(2x)");
    for (const Case& c : cases) {
        const std::vector<u8> raw = tone_sector(c.coding);
        runtime::CdRom& cd = bus->cdrom;
        cd.reset();
        constexpr int kWarmup = 50;
        constexpr int kSectors = 3000;
        for (int i = 0; i < kWarmup; ++i) cd.decode_xa_sector(raw.data());
        const u64 frames_before = bus->spu.cd_frames;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSectors; ++i) cd.decode_xa_sector(raw.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double per_sector = seconds / kSectors;
        std::printf("%-20s %12.2f %14.0f %16.0f\n", c.name, per_sector * 1e6,
                    double(bus->spu.cd_frames - frames_before) / kSectors, kDoubleSpeedSectorSeconds / per_sector);
    }
    return 0;
}
