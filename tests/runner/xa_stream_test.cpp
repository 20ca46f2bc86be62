// XA audio from disc to mixer: a tone encoded by our XA encoder, interleaved with other
// channels that hold another tone, written as Form 2 audio sectors on a raw disc, played by the
// guest through Setfilter and ReadS, and recorded from Spu::mix at one VBlank's worth of frames
// per VBlank, as the game's hooks pull it. The recording must carry the tone at its frequency
// and clean, for mono and stereo at both rates, so the other channels were skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cd_xa.h"
#include "disc_writer.hpp"
#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "runtime/machine.hpp"
#include "tests/support/sine_analysis.hpp"
#include "tests/support/test_files.hpp"
#include "xa_encoder.hpp"

using namespace velko3;

namespace {

constexpr u32 kFramesPerVblank = 735;
constexpr u32 kOurChannel = 1;
constexpr u32 kStreamSectors = 128;
constexpr u32 kPlayVblanks = 48;
constexpr u8 kModeDoubleSpeedXaFiltered = 0xC8;
constexpr double kLeftHz = 1000;
constexpr double kRightHz = 1500;
constexpr double kOtherHz = 3100;  // the tone of every other channel
constexpr double kAmplitude = 12000;
constexpr u32 kSettleFrames = 1024;  // past the resampler's and the decoder's start
constexpr u32 kAnalysedFrames = 16384;

struct Case {
    const char* name;
    tools::XaCoding coding;
    // Channels of the interleave; one fewer than the rate needs, so the stream runs a little
    // ahead of the mixer and never starves it.
    u32 channels;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"mono_37800", {false, false, false}, 15},
    {"stereo_37800", {true, false, false}, 7},
    {"mono_18900", {false, false, true}, 30},
    {"stereo_18900", {true, false, true}, 15},
};

std::vector<s16> tone(const tools::XaCoding& coding, u32 frames, double left_hz, double right_hz) {
    const u32 channels = coding.stereo ? 2 : 1;
    std::vector<s16> out(std::size_t{frames} * channels);
    const double w = 2 * std::acos(-1.0) / coding.rate();
    for (u32 f = 0; f < frames; ++f) {
        out[std::size_t{f} * channels] = static_cast<s16>(std::lround(kAmplitude * std::sin(w * left_hz * f)));
        if (channels == 2) out[std::size_t{f} * 2 + 1] = static_cast<s16>(std::lround(kAmplitude * std::sin(w * right_hz * f)));
    }
    return out;
}

// The interleaved stream: sector k belongs to channel k % channels.
tools::DiscFile stream_file(const std::string& name, const Case& c) {
    const u32 per_channel = kStreamSectors / c.channels + 1;
    const u32 frames = per_channel * c.coding.frames_per_sector();
    const std::vector<u8> ours = tools::encode_xa(tone(c.coding, frames, kLeftHz, kRightHz), c.coding);
    const std::vector<u8> other = tools::encode_xa(tone(c.coding, frames, kOtherHz, kOtherHz), c.coding);
    tools::DiscFile file{name, std::vector<u8>(std::size_t{kStreamSectors} * tools::kForm2DataSize)};
    file.xa = true;
    file.xa_file = 1;
    file.xa_coding = c.coding.coding_byte();
    for (u32 k = 0; k < kStreamSectors; ++k) {
        file.xa_channels.push_back(static_cast<u8>(k % c.channels));
        const std::vector<u8>& source = k % c.channels == kOurChannel ? ours : other;
        std::copy_n(source.begin() + std::size_t{k / c.channels} * tools::kForm2DataSize, tools::kForm2DataSize,
                    file.data.begin() + std::size_t{k} * tools::kForm2DataSize);
    }
    return file;
}

class XaStream : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir("xa_stream");
        tools::DiscSpec spec;
        for (const Case& c : kCases) spec.files.push_back(stream_file(std::string(c.name) + ".XA", c));
        std::string error;
        ASSERT_TRUE(tools::write_disc(spec, tools::DiscFormat::raw, *dir_ / "xa.bin", &error)) << error;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static test::ScratchDir* dir_;
};
test::ScratchDir* XaStream::dir_ = nullptr;

TEST_P(XaStream, PlaysTheFilteredChannelAtItsFrequency) {
    const Case& c = GetParam();
    formats::DiscImage disc;
    std::string error;
    ASSERT_TRUE(disc.open(*dir_ / "xa.bin", &error)) << error;
    const auto file = disc.find_file(std::string(c.name) + ".XA");
    ASSERT_TRUE(file);
    formats::PsxExecutable exe;
    ASSERT_TRUE(formats::load_psx_exe_file(VELKO3_CD_XA_GUEST, exe, &error)) << error;

    auto rt = std::make_unique<runtime::Runtime>();
    runtime::CpuContext ctx;
    rt->load_executable(exe, ctx);
    rt->bios.log_enabled = false;
    rt->bus.cdrom.disc = &disc;
    const u32 request[] = {file->lba, kModeDoubleSpeedXaFiltered, 1, kOurChannel, kPlayVblanks};
    for (u32 i = 0; i < std::size(request); ++i) rt->bus.write32(XA_REQUEST_ADDRESS + 4 * i, request[i]);
    std::vector<s16> recording;
    auto pull = [&](runtime::Spu& spu) {
        const std::size_t at = recording.size();
        recording.resize(at + 2 * kFramesPerVblank);
        spu.mix(recording.data() + at, kFramesPerVblank);
    };
    rt->set_vblank_callback([&](runtime::Runtime& r, runtime::CpuContext&) { pull(r.bus.spu); });
    rt->set_max_calls(10'000'000);
    ASSERT_TRUE(host::run_with_large_stack(host::kGuestStackBytes, [&] { rt->dispatch(ctx, exe.pc0); }));
    EXPECT_FALSE(ctx.halted);
    EXPECT_EQ(ctx.r[2], XA_PLAYED);
    EXPECT_EQ(rt->bus.spu.underruns, 0u);
    // What the ring still holds plays out after the run.
    for (u32 i = 0; i < 64 && rt->bus.spu.cd_count > 0; ++i) pull(rt->bus.spu);
    EXPECT_GT(rt->bus.cdrom.xa_sector_count, 0u);
    EXPECT_LT(rt->bus.cdrom.xa_sector_count, rt->bus.cdrom.sector_count);

    std::size_t start = 0;
    while (start < recording.size() && std::abs(recording[start]) < 1000) ++start;
    const std::size_t first_frame = start / 2 + kSettleFrames;
    ASSERT_GE(recording.size() / 2, first_frame + kAnalysedFrames) << "the stream played too briefly";
    for (const u32 side : {0u, 1u}) {
        std::vector<double> x(kAnalysedFrames);
        for (u32 i = 0; i < kAnalysedFrames; ++i) x[i] = recording[2 * (first_frame + i) + side];
        const double expected = side == 1 && c.coding.stereo ? kRightHz : kLeftHz;
        const test::SineFit fit = test::measure_sine(x, 44100, 200, 5000);
        EXPECT_NEAR(fit.frequency, expected, expected * 0.005) << (side ? "right" : "left");
        EXPECT_GE(fit.snr_db, 30.0) << (side ? "right" : "left");
        EXPECT_NEAR(fit.amplitude, kAmplitude, kAmplitude * 0.1) << (side ? "right" : "left");
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, XaStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
