/*
 * Feeds command words to the GPU model and checks VRAM, status and readback values, image dumps,
 * trace output and the recorded triangle lists. GP0 words form a stream in which a command word
 * decides how many of the following words belong to it, so the order of words matters and a
 * transfer can span several calls. Drawing state such as the area, offset, texture page and mask
 * switches stays in force for later primitives, which is why tests set it first and reset between
 * rounds. Primitives take two paths: pixels go to VRAM, and triangles go to one of two lists,
 * which a change of display address can hand over for presentation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/machine.hpp"
#include "runtime/gpu.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/stdout_capture.hpp"

using namespace velko3::runtime;
using namespace velko3::test;

namespace {

// Packs a coordinate pair as two 11-bit two's complement fields, x low and y from bit 16, so
// xy(-1, 2) gives 0x000207FF. VRAM positions up to 1023 fit the same fields.
constexpr u32 xy(s32 x, s32 y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }
constexpr u32 cmd(u32 command, u32 low24 = 0) { return (command << 24) | (low24 & 0xFFFFFF); }

// Holds the GPU on the heap and gives the tests short forms for commands and pixels. The reference
// is bound through the owner, so the owner has to be declared first.
class GpuTest : public testing::Test {
protected:
    std::unique_ptr<Gpu> owner = std::make_unique<Gpu>();
    Gpu& gpu = *owner;

    // Sends the words one at a time, so a call may end in the middle of a command or transfer and
    // a later call may go on with it.
    void gp0(std::initializer_list<u32> words) {
        for (u32 w : words) gpu.write_gp0(w);
    }
    // Gives direct access to a pixel, past the command stream: a write through it ignores the mask
    // switches, the drawing area and the dirty flag.
    u16& px(u32 x, u32 y) { return gpu.vram[Gpu::vram_index(x, y)]; }
    // Sends an upload header and then packs two pixels into each word, the first in the low half.
    // Pixels 1, 2, 3 become 0x00020001 and 0x00000003. The list should hold w x h pixels: with
    // fewer, the GPU would go on taking later words as pixel data.
    void upload(u32 x, u32 y, u32 w, u32 h, std::initializer_list<u16> pixels) {
        gp0({cmd(0xA0), x | (y << 16), w | (h << 16)});
        u32 half = 0;
        bool have = false;
        for (u16 p : pixels) {
            if (have) {
                gpu.write_gp0(half | (u32{p} << 16));
                have = false;
            } else {
                half = p;
                have = true;
            }
        }
        if (have) gpu.write_gp0(half);
    }
    // Bit 1 of the command byte turns on semi-transparency, hence 0x22 in place of 0x20. Vertices
    // may be negative and are given before the drawing offset is added.
    void flat_triangle(u32 color, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2, bool semi = false) {
        gp0({cmd(semi ? 0x22 : 0x20, color), xy(x0, y0), xy(x1, y1), xy(x2, y2)});
    }
    // Counts drawn pixels, provided VRAM was zero before and the colour does not come out as
    // 0x0000; black drawn without the mask bit is not seen.
    u64 count_nonzero() const {
        u64 n = 0;
        for (u16 p : gpu.vram) n += p != 0;
        return n;
    }
    std::vector<u16> snapshot() const { return gpu.vram; }
};

// Reads in binary mode so that pixel bytes are not altered as line ends. A file that cannot be
// opened gives an empty string, which the size check of the caller then catches.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command assembly

TEST(GpuCommands, WordCountsByCommandByte) {
    // The first colour shares the command word, and the other parts add words. A plain triangle is
    // 1 + 3 = 4, a textured one 1 + 3 x 2 = 7, and a shaded textured one needs two more colours,
    // so 9. Rectangles of fixed size save the size word: 0x60 takes 3 words and 0x68 takes 2.
    const std::pair<u8, u32> cases[] = {
        {0x00, 1}, {0x01, 1}, {0x02, 3}, {0x03, 1}, {0x1F, 1}, {0x20, 4}, {0x28, 5}, {0x24, 7}, {0x2C, 9},
        {0x30, 6}, {0x38, 8}, {0x34, 9}, {0x3C, 12}, {0x3F, 12}, {0x40, 3}, {0x50, 4}, {0x60, 3}, {0x64, 4},
        {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0x9F, 4}, {0xA0, 3}, {0xC0, 3},
        {0xDF, 3}, {0xE1, 1}, {0xE6, 1}, {0xFF, 1},
    };
    for (auto [c, words] : cases) EXPECT_EQ(gp0_command_words(c), words) << std::hex << unsigned{c};
}

TEST(GpuCommands, ColourConversionsAndSignExtension) {
    EXPECT_EQ(rgb24_to_rgb555(0xFFFFFF), 0x7FFF);
    EXPECT_EQ(rgb24_to_rgb555(0x0000F8), 0x001F);
    EXPECT_EQ(rgb24_to_rgb555(0x00F800), 0x03E0);
    EXPECT_EQ(rgb24_to_rgb555(0xF80000), 0x7C00);
    // 300 clamps to 255 and gives 31, -5 clamps to 0, and 128 gives 16 in the blue field: 0x4000 +
    // 0x1F.
    EXPECT_EQ(rgb_to_rgb555_dithered(300, -5, 128, 0), 0x401F);
    EXPECT_EQ(rgb_to_rgb555_dithered(4, 4, 4, -4), 0);
    EXPECT_EQ(sign_extend_11(0x3FF), 1023);
    EXPECT_EQ(sign_extend_11(0x400), -1024);
    // Only the low 11 bits count. Here they are 0x7FF, so the cleared bit 11 and the ones above it
    // make no difference.
    EXPECT_EQ(sign_extend_11(0xFFFFF7FF), -1);
}

TEST_F(GpuTest, StateCommandsAndCounts) {
    gp0({cmd(0xE1, 0xFFFFFF), cmd(0xE2, 0xFFFFFF), cmd(0xE3, (5) | (7 << 10)), cmd(0xE4, 1023 | (511 << 10)),
         cmd(0xE5, 0x7FF | (0x400 << 11)), cmd(0xE6, 3)});
    // Bits beyond the stored field are dropped: 14 bits of the page word and 20 of the window word
    // are kept.
    EXPECT_EQ(gpu.texpage, 0x3FFF);
    EXPECT_EQ(gpu.texture_window, 0xFFFFFu);
    EXPECT_EQ(gpu.draw_x1, 5);
    EXPECT_EQ(gpu.draw_y1, 7);
    EXPECT_EQ(gpu.draw_x2, 1023);
    EXPECT_EQ(gpu.draw_y2, 511);
    EXPECT_EQ(gpu.draw_offset_x, -1);
    EXPECT_EQ(gpu.draw_offset_y, -1024);
    EXPECT_TRUE(gpu.set_mask && gpu.check_mask);
    EXPECT_EQ(gpu.gp0_count, 6u);
    EXPECT_EQ(gpu.draw_count, 0u);
    gp0({cmd(0xE7), cmd(0x1F), cmd(0x00)});  // unknown commands are counted and ignored
    EXPECT_EQ(gpu.gp0_count, 9u);
}

TEST_F(GpuTest, QuadCountsOnceAndDrawsTwoTriangles) {
    // The first triangle uses vertices 0, 1, 2 and the second 1, 2, 3, so corners are sent row by
    // row and not around the outline.
    gp0({cmd(0x28, 0xFFFFFF), xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
    EXPECT_EQ(gpu.draw_count, 1u);
    EXPECT_EQ(gpu.gp0_count, 1u);
    ASSERT_EQ(hd_list(gpu, 0).size(), 2u);
    EXPECT_EQ(hd_list(gpu, 0)[1].x, (std::array<float, 3>{8, 0, 8}));  // vertices 1, 2, 3
    EXPECT_EQ(hd_list(gpu, 0)[1].y, (std::array<float, 3>{0, 8, 8}));
    EXPECT_EQ(count_nonzero(), 64u);  // the 8 x 8 square, the far edges excluded
}

TEST_F(GpuTest, PolylineIsSwallowedUpToItsTerminator) {
    const auto before = snapshot();
    // The last word here does not end the line: its upper half begins with 5 but its lower half
    // begins with 6. Both halves must match, so the GPU keeps swallowing words.
    gp0({cmd(0x48, 0xFFFFFF), xy(0, 0), xy(50, 50), xy(60, 10), 0x12345678, 0x5A5A6A5A});
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModePolyline);
    gp0({0x5ABC5DEF});  // any word with 5 in bits 12-15 and 28-31 ends it
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeCommand);
    EXPECT_EQ(gpu.gp0_count, 1u);
    EXPECT_EQ(gpu.draw_count, 1u);
    // A polyline counts as one command and one drawing, but it leaves neither pixels nor records.
    EXPECT_EQ(gpu.vram, before);
    EXPECT_TRUE(hd_list(gpu, 0).empty());
    gp0({cmd(0xE1, 0x123)});
    EXPECT_EQ(gpu.texpage, 0x123);
    EXPECT_EQ(gpu.gp0_count, 2u);
}

// ---------------------------------------------------------------------------------------------
// VRAM transfers

TEST_F(GpuTest, UploadDropsTheHighHalfAfterTheLastPixel) {
    // Three pixels need two words. The upper half of the second word, 4, has no place in the
    // rectangle and must not spill to the right or into the next row.
    gp0({cmd(0xA0), xy(10, 20), 3 | (1 << 16), 0x00020001});
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeUpload);
    gp0({0x00040003});
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeCommand);
    EXPECT_EQ(px(10, 20), 1);
    EXPECT_EQ(px(11, 20), 2);
    EXPECT_EQ(px(12, 20), 3);
    EXPECT_EQ(px(13, 20), 0);
    EXPECT_EQ(px(10, 21), 0);
    EXPECT_EQ(gpu.upload_count, 1u);
    gp0({cmd(0xE1, 0x42)});  // the next word is a command again
    EXPECT_EQ(gpu.texpage, 0x42);
}

TEST_F(GpuTest, UploadWrapsAndTakesZeroAsFullSize) {
    // Eight pixels from x = 1020 fill columns 1020 to 1023 and then 0 to 3 of the same row, so the
    // fifth pixel lands at x = 0.
    upload(1020, 511, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(px(1023, 511), 4);
    EXPECT_EQ(px(0, 511), 5);
    EXPECT_EQ(px(3, 511), 8);
    EXPECT_EQ(px(1020, 0), 9);  // the second row wraps to row 0
    EXPECT_EQ(px(3, 0), 16);

    gp0({cmd(0xA0), xy(0, 5), 0 | (1 << 16)});  // width 0: 1024 pixels, 512 words
    for (int i = 0; i < 511; ++i) gpu.write_gp0(0x00070007);
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeUpload);
    gpu.write_gp0(0x00070007);
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeCommand);
    EXPECT_EQ(px(1023, 5), 7);
    EXPECT_EQ(px(0, 6), 0);

    gp0({cmd(0xA0), xy(100, 0), 2});  // height 0: 512 rows of 2
    for (int i = 0; i < 512; ++i) gpu.write_gp0(0x00090009);
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeCommand);
    EXPECT_EQ(px(101, 511), 9);
}

TEST_F(GpuTest, DownloadReadsPairsAndFallsBackToInfo) {
    upload(1022, 3, 3, 1, {0x1111, 0x2222, 0x3333});
    // Latches an info value that later reads return whenever no download is running.
    gpu.write_gp1(cmd(0x10, 7));
    EXPECT_EQ(gpu.read_gpuread(), 2u);
    // The rectangle covers x = 1022, 1023 and 0. Reads deliver two pixels per word, the first in
    // the low half, and after the third pixel they return the latched info value again.
    gp0({cmd(0xC0), xy(1022, 3), 3 | (1 << 16)});
    EXPECT_EQ(gpu.read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu.read_gpuread(), 0x00003333u);  // the rectangle ran out after the first pixel
    EXPECT_FALSE(gpu.vram_read_active);
    EXPECT_EQ(gpu.read_gpuread(), 2u);
}

TEST_F(GpuTest, CpuTransfersFillsAndCopiesIgnoreTheMaskBit) {
    // Turns on both mask switches. If they applied here, the pixels set to 0x8000 below would be
    // protected, or the new values would come out with bit 15 set; neither happens for an upload,
    // a fill or a copy.
    gp0({cmd(0xE6, 3)});
    px(0, 0) = 0x8000;
    px(16, 0) = 0x8000;
    px(32, 0) = 0x8000;
    upload(0, 0, 1, 1, {0x0001});
    EXPECT_EQ(px(0, 0), 0x0001);
    gp0({cmd(0x02, 0x0000F8), xy(16, 0), 16 | (1 << 16)});
    EXPECT_EQ(px(16, 0), 0x001F);
    gp0({cmd(0x80), xy(0, 0), xy(32, 0), 1 | (1 << 16)});
    EXPECT_EQ(px(32, 0), 0x0001);
}

TEST_F(GpuTest, FillRoundsToSixteenAndWraps) {
    // The start x of 5 rounds down to 0 and the width of 10 rounds up to 16. Rows are not rounded,
    // so exactly rows 7 and 8 are filled.
    gp0({cmd(0x02, 0xFFFFFF), 5 | (7 << 16), 10 | (2 << 16)});
    EXPECT_EQ(px(0, 7), 0x7FFF);
    EXPECT_EQ(px(15, 8), 0x7FFF);
    EXPECT_EQ(px(16, 7), 0);
    EXPECT_EQ(px(0, 9), 0);
    EXPECT_EQ(gpu.draw_count, 1u);
    // The 32 columns are 1008 to 1023 and 0 to 15; the four rows are 510, 511, 0 and 1.
    gp0({cmd(0x02, 0x0000F8), 1008 | (510 << 16), 32 | (4 << 16)});  // wraps both ways
    EXPECT_EQ(px(1023, 511), 0x1F);
    EXPECT_EQ(px(15, 1), 0x1F);
    EXPECT_EQ(px(16, 1), 0);
}

TEST_F(GpuTest, CopyRunsPixelByPixelAndWraps) {
    px(0, 0) = 0x1234;
    // Source and target overlap by three pixels. Each read sees the pixel just written, so one
    // value ripples through x = 1 to 4; a copy that read the whole row first would set x = 1
    // alone.
    gp0({cmd(0x80), xy(0, 0), xy(1, 0), 4 | (1 << 16)});
    for (u32 x = 0; x <= 4; ++x) EXPECT_EQ(px(x, 0), 0x1234) << x;
    EXPECT_EQ(px(5, 0), 0);
    px(1023, 511) = 0x4321;
    // The 2 x 2 source starts in the last corner of VRAM, so its second column is x = 0 and its
    // second row is y = 0.
    gp0({cmd(0x80), xy(1023, 511), xy(1020, 10), 2 | (2 << 16)});
    EXPECT_EQ(px(1020, 10), 0x4321);
    EXPECT_EQ(px(1021, 10), px(0, 511));
    // Copies do not raise the drawing count, although fills do.
    EXPECT_EQ(gpu.draw_count, 0u);
}

// ---------------------------------------------------------------------------------------------
// GP1 and status

TEST_F(GpuTest, StatusAfterResetAndWithDmaDirection) {
    // Bit 23 says the display is off, which is the state after a reset.
    EXPECT_EQ(gpu.read_gpustat(), (1u << 13) | (1u << 23) | (7u << 26));
    gpu.write_gp1(cmd(0x04, 2));
    gpu.write_gp1(cmd(0x03, 0));
    // Direction 2 shows up in bits 29 and 30 and also raises bit 25. The display command has
    // cleared bit 23.
    EXPECT_EQ(gpu.read_gpustat(), (1u << 13) | (1u << 25) | (7u << 26) | (1u << 30));
    gp0({cmd(0xE1, 0x7FF | 0x2000), cmd(0xE6, 3)});
    gpu.write_gp1(cmd(0x08, 0x7F));
    const u32 s = gpu.read_gpustat();
    EXPECT_EQ(s & 0x7FF, 0x7FFu);
    // Bits 11 and 12 mirror the two mask switches.
    EXPECT_EQ((s >> 11) & 3, 3u);
    // The seven low mode bits are all set, so they must fill bits 16 to 22 whatever their order
    // there.
    EXPECT_EQ((s >> 16) & 0x7F, 0x7Fu);
    EXPECT_EQ(gpu.gp1_count, 3u);
}

TEST_F(GpuTest, Gp1ResetKeepsDrawingState) {
    gp0({cmd(0xE3, 1 | (2 << 10)), cmd(0xE4, 300 | (200 << 10)), cmd(0xE5, 5 | (6 << 11)), cmd(0xE2, 0x1234),
         cmd(0xE1, 0x1FF)});
    gpu.write_gp1(cmd(0x03, 0));
    gpu.write_gp1(cmd(0x05, 64 | (100 << 10)));
    gpu.write_gp1(cmd(0x08, 1));
    gp0({cmd(0xA0), 0, 4 | (4 << 16)});  // a transfer in flight is abandoned
    // Clears the display settings and the texture page and drops the transfer, but the drawing
    // area, offset and texture window set above survive.
    gpu.write_gp1(cmd(0x00));
    EXPECT_EQ(gpu.gp0_mode, Gpu::kModeCommand);
    EXPECT_TRUE(gpu.display_disabled);
    EXPECT_EQ(gpu.display_x, 0u);
    EXPECT_EQ(gpu.display_mode, 0u);
    EXPECT_EQ(gpu.texpage, 0);
    EXPECT_EQ(gpu.draw_x2, 300);
    EXPECT_EQ(gpu.draw_offset_y, 6);
    EXPECT_EQ(gpu.texture_window, 0x1234u);
    // If the upload were still waiting for pixels, this word would be stored as two of them and
    // the page would not change.
    gp0({cmd(0xE1, 0x55)});
    EXPECT_EQ(gpu.texpage, 0x55);
    gp0({cmd(0xA0), 0, 4 | (4 << 16), 0x00010001});
    gpu.write_gp1(cmd(0x01));  // GP1 01 abandons the transfer too
    // The upload had reached x = 2, so a transfer still alive would put this word there; the zero
    // pixel checked below shows that it did not.
    gp0({cmd(0xE1, 0x66)});
    EXPECT_EQ(gpu.texpage, 0x66);
    EXPECT_EQ(px(2, 0), 0);
}

TEST_F(GpuTest, Gp1InfoAndDisplayFields) {
    gp0({cmd(0xE2, 0xABCDE), cmd(0xE3, 3 | (4 << 10)), cmd(0xE4, 1000 | (500 << 10)), cmd(0xE5, 0x7FE | (0x003 << 11))});
    // Area corners come back as y x 1024 + x and the offset as y x 2048 + x, with the raw 11-bit
    // fields, so x reads 0x7FE and not -2. The last two indices follow a read of 2, which shows
    // that they give 0 instead of keeping the older value.
    const std::pair<u32, u32> infos[] = {
        {2, 0xABCDE}, {3, 4 * 1024 + 3}, {4, 500 * 1024 + 1000}, {5, 3 * 2048 + 0x7FE}, {7, 2}, {0, 0}, {9, 0},
    };
    for (auto [which, value] : infos) {
        gpu.write_gp1(cmd(0x10, which));
        EXPECT_EQ(gpu.read_gpuread(), value) << which;
    }
    gpu.write_gp1(cmd(0x05, 0x3FF | (300 << 10)));
    // Bit 0 of the display x is dropped, so 0x3FF becomes 0x3FE.
    EXPECT_EQ(gpu.display_x, 0x3FEu);
    EXPECT_EQ(gpu.display_y, 300u);
    EXPECT_EQ(gpu.flip_count, 1u);
    // The horizontal range has two 12-bit fields, start low and end high; the vertical range below
    // has two 10-bit fields.
    gpu.write_gp1(cmd(0x06, 0xABC123));
    EXPECT_EQ(gpu.h_range_start, 0x123u);
    EXPECT_EQ(gpu.h_range_end, 0xABCu);
    gpu.write_gp1(cmd(0x07, (0x155 << 10) | 0x2AA));
    EXPECT_EQ(gpu.v_range_start, 0x2AAu);
    EXPECT_EQ(gpu.v_range_end, 0x155u);
    gpu.reset();  // ranges survive a reset
    EXPECT_EQ(gpu.h_range_start, 0x123u);
}

TEST_F(GpuTest, DisplaySizeByModeByte) {
    // Bits 0 and 1 pick the width, bit 6 overrides them with 368, and bit 2 doubles the height in
    // the last case.
    const std::tuple<u32, u32, u32> cases[] = {
        {0x00, 256, 240}, {0x01, 320, 240}, {0x02, 512, 240}, {0x03, 640, 240}, {0x41, 368, 240}, {0x07, 640, 480},
    };
    for (auto [mode, w, h] : cases) {
        gpu.write_gp1(cmd(0x08, mode));
        EXPECT_EQ(gpu.display_width(), w) << mode;
        EXPECT_EQ(gpu.display_height(), h) << mode;
    }
}

// ---------------------------------------------------------------------------------------------
// Dumps

TEST_F(GpuTest, DisplayDumpWrapsAcrossTheRightEdge) {
    gpu.write_gp1(cmd(0x08, 1));               // 320 x 240
    gpu.write_gp1(cmd(0x05, 960 | (500 << 10)));  // wraps in x and in y
    px(960, 500) = 0x001F;                     // red
    px(1023, 500) = 0x03E0;                    // green
    px(0, 500) = 0x7C00;                       // blue
    px(255, 227) = 0x0421;                     // last pixel: row (500 + 239) mod 512
    const auto path = std::filesystem::temp_directory_path() / "velko3_gpu_display.ppm";
    ASSERT_TRUE(gpu.dump_display_ppm(path));
    const std::string data = read_file(path);
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(data.size(), header.size() + 320 * 240 * 3);
    EXPECT_EQ(data.substr(0, header.size()), header);
    // Cuts the three colour bytes of row i, column j out of the file, after the text header.
    auto rgb = [&](std::size_t i, std::size_t j) { return data.substr(header.size() + (i * 320 + j) * 3, 3); };
    // The explicit length of 3 is needed because the bytes include zeros, at which a plain string
    // literal would be cut off. A channel of 31 widens to 255, and the 1 in the last pixel widens
    // to 8.
    EXPECT_EQ(rgb(0, 0), std::string("\xFF\x00\x00", 3));
    // Column 63 is x = 960 + 63 = 1023, the last before the wrap, so column 64 is read from x = 0
    // of the same row.
    EXPECT_EQ(rgb(0, 63), std::string("\x00\xFF\x00", 3));
    EXPECT_EQ(rgb(0, 64), std::string("\x00\x00\xFF", 3));
    EXPECT_EQ(rgb(239, 319), std::string("\x08\x08\x08", 3));
    std::filesystem::remove(path);
}

TEST_F(GpuTest, DumpsReportFilesThatCannotBeWritten) {
    const auto dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(gpu.dump_vram_ppm(dir));  // a folder cannot be opened as a file
    EXPECT_FALSE(gpu.dump_display_ppm(dir / "no_such_folder" / "x.ppm"));
    // This device exists on Linux; elsewhere the check is skipped. It covers errors that show up
    // after a successful open.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(gpu.dump_vram_ppm("/dev/full"));  // opens, but every write fails
    }
    const auto path = dir / "velko3_gpu_vram.ppm";
    ASSERT_TRUE(gpu.dump_vram_ppm(path));
    // The size is the header plus three bytes for each of the 1024 x 512 pixels.
    EXPECT_EQ(std::filesystem::file_size(path), std::string("P6\n1024 512\n255\n").size() + 1024 * 512 * 3);
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------------------------
// Bus wiring

TEST(GpuBus, PortsAreReachedByWordAccessesOnly) {
    auto bus = std::make_unique<Bus>();
    bus->write32(0x1F801810, cmd(0xE1, 0x2A));
    EXPECT_EQ(bus->gpu.texpage, 0x2A);
    // The address is the uncached mirror of the status port. It reaches the same register, whose
    // low bits repeat the texture page.
    EXPECT_EQ(bus->read32(0xBF801814) & 0x7FF, 0x2Au);
    bus->write32(0x1F801814, cmd(0x10, 7));
    EXPECT_EQ(bus->read32(0x1F801810), 2u);
    bus->write16(0x1F801810, 0xFFFF);  // halfword and byte accesses reach the shadow
    bus->write8(0x1F801814, 0x77);
    // Neither narrow write arrived as a command: both counters still show the one word write each
    // port received. The reads below get the narrow values back from the shadow.
    EXPECT_EQ(bus->gpu.gp0_count, 1u);
    EXPECT_EQ(bus->gpu.gp1_count, 1u);
    EXPECT_EQ(bus->read16(0x1F801810), 0xFFFF);
    EXPECT_EQ(bus->read8(0x1F801814), 0x77);
    bus->gpu.texpage = 0x1FF;
    bus->reset();  // the bus reset resets the GPU
    EXPECT_EQ(bus->gpu.texpage, 0);
    EXPECT_EQ(bus->gpu.gp0_count, 0u);
}

// ---------------------------------------------------------------------------------------------
// Rasteriser

namespace {

constexpr u32 kAdditive = 1u << 5;  // texpage semi-transparency mode 1
constexpr u32 kDitherBit = 1u << 9;
// The page number counts steps of 64 pixels, so 8 x 64 = 512; the value 2 from bit 7 selects
// 15-bit texels.
constexpr u16 kPage15At512 = 8 | (2 << 7);  // 15-bit texture page at x = 512

struct Point {
    s32 x, y;
};

}  // namespace

// Triangles sharing edges, drawn additively with red 1, show how often each pixel was hit.
TEST_F(GpuTest, FillRuleDrawsSharedEdgesOnceInEitherWinding) {
    // The fixed seed gives the same shapes on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_int_distribution<s32> coord(-20, 140);
    for (int round = 0; round < 8; ++round) {
        // A fan of triangles around a centre: every spoke is shared by two of them.
        const Point centre{60 + round, 60 - round};
        std::vector<Point> rim;
        for (int k = 0; k < 12; ++k) {
            const double angle = k * 3.14159265358979 / 6 + round * 0.1;
            // Twelve rim points lie 30 degrees apart at a radius of 55. The remainder adds -2 to 2
            // pixels, which gives the edges uneven slopes.
            rim.push_back({centre.x + static_cast<s32>(55 * std::cos(angle)) + coord(rng) % 3,
                           centre.y + static_cast<s32>(55 * std::sin(angle)) + coord(rng) % 3});
        }
        std::vector<u16> images[2];
        // Both passes draw the same shapes, the second with the outer vertices of the fan swapped.
        // The images must match, so winding may not affect which pixels are covered.
        for (int winding = 0; winding < 2; ++winding) {
            gpu.reset();
            // The reset clears VRAM and the page, so the blend mode has to be set again after it.
            gp0({cmd(0xE1, kAdditive)});
            for (std::size_t k = 0; k < rim.size(); ++k) {
                Point a = rim[k], b = rim[(k + 1) % rim.size()];
                if (winding) std::swap(a, b);
                // A colour byte of 8 is 1 in five bits, so a pixel hit twice would hold 2 and
                // break the limit checked below.
                flat_triangle(0x000008, centre.x, centre.y, a.x, a.y, b.x, b.y, true);
            }
            // A random quad split along its diagonal, away from the fan.
            flat_triangle(0x000008, 300, 10, 420 + round, 40, 310 - round, 90 + round, true);
            flat_triangle(0x000008, 420 + round, 40, 310 - round, 90 + round, 430, 120, true);
            images[winding] = gpu.vram;
            for (u16 p : gpu.vram) ASSERT_LE(p & 31, 1) << "round " << round;
        }
        EXPECT_EQ(images[0], images[1]) << "round " << round;
        // The limit of 1 would also hold for an empty image, so this asks for real coverage. A
        // twelve-sided figure of radius 55 alone has about 3 x 55 x 55 = 9075 pixels.
        EXPECT_GT(std::count(images[0].begin(), images[0].end(), 1), 8000) << "round " << round;
    }
}

TEST_F(GpuTest, TriangleSizeLimitAndDegenerateTriangles) {
    flat_triangle(0xFFFFFF, -512, 0, 512, 0, 0, 10);  // 1024 wide: neither drawn nor recorded
    EXPECT_EQ(count_nonzero(), 0u);
    EXPECT_TRUE(hd_list(gpu, 0).empty());
    flat_triangle(0xFFFFFF, 0, 0, 0, 10, 10, 511 + 0);  // 511 tall: drawn
    EXPECT_GT(count_nonzero(), 0u);
    gpu.reset();
    // From -512 to 511 is 1023 wide, the widest that is still accepted; the part left of x = 0 is
    // clipped.
    flat_triangle(0xFFFFFF, -512, 0, 511, 0, 0, 10);
    EXPECT_GT(count_nonzero(), 0u);
    EXPECT_EQ(hd_list(gpu, 0).size(), 1u);
    gpu.reset();
    flat_triangle(0xFFFFFF, 0, 0, 10, 10, 20, 20);  // collinear: recorded, not drawn
    EXPECT_EQ(count_nonzero(), 0u);
    EXPECT_EQ(hd_list(gpu, 0).size(), 1u);
    flat_triangle(0xFFFFFF, 0, 0, 0, 512, 5, 5);  // 512 tall: dropped
    EXPECT_EQ(hd_list(gpu, 0).size(), 1u);
}

TEST_F(GpuTest, DrawingAreaAndOffsetClipTriangles) {
    gp0({cmd(0xE3, 10 | (20 << 10)), cmd(0xE4, 19 | (29 << 10)), cmd(0xE5, 5 | (5 << 11))});
    // The triangle covers the whole area with room to spare, so the pixel count measures the area
    // itself. Both its corners are inclusive, giving 10 x 10.
    flat_triangle(0xFFFFFF, -100, -100, 200, -100, -100, 200);
    EXPECT_EQ(count_nonzero(), 100u);  // exactly the 10 x 10 drawing area
    EXPECT_EQ(px(10, 20), 0x7FFF);
    EXPECT_EQ(px(19, 29), 0x7FFF);
    gpu.reset();
    // Masks -1000 to its 11-bit form. The triangle then spans x = -1000 to -950, where no pixel
    // may be written.
    gp0({cmd(0xE5, 0x7FF & static_cast<u32>(-1000))});  // drawn entirely left of VRAM
    flat_triangle(0xFFFFFF, 0, 0, 50, 0, 0, 50);
    EXPECT_EQ(count_nonzero(), 0u);
}

TEST_F(GpuTest, DitheringFollowsShadingNotJustTheSwitch) {
    gp0({cmd(0xE1, kDitherBit)});
    flat_triangle(0x808080, 0, 0, 64, 0, 0, 64);
    EXPECT_EQ(px(0, 0), rgb24_to_rgb555(0x808080));  // flat untextured: never dithered
    EXPECT_EQ(px(1, 0), rgb24_to_rgb555(0x808080));
    // 125 rounds up to the next step only with the largest offset, +3, found at
    // (x & 3, y & 3) = (2, 1) and (0, 3).
    gp0({cmd(0x30, 0x7D7D7D), xy(100, 0), 0x7D7D7D, xy(164, 0), 0x7D7D7D, xy(100, 64)});
    for (u32 y = 0; y < 4; ++y) {
        for (u32 x = 0; x < 4; ++x) {
            // 125 / 8 gives 15, or 0x3DEF in all channels, and 125 + 3 = 128 gives 16, or 0x4210.
            // The start x of 100 is a multiple of 4, so x here is also the column in the dither
            // table.
            const bool up = (x == 2 && y == 1) || (x == 0 && y == 3);
            EXPECT_EQ(px(100 + x, y), up ? 0x4210 : 0x3DEF) << x << "," << y;
        }
    }
    gp0({cmd(0x30, 0x808080), xy(100, 100), 0x808080, xy(164, 100), 0x808080, xy(100, 164)});
    EXPECT_EQ(px(100, 100) & 31, (128 - 4) >> 3);  // table entry (0, 0) is -4
    gp0({cmd(0xE1, 0)});
    // The same shading with the switch off gives 128 / 8 = 16 without an offset.
    gp0({cmd(0x30, 0x808080), xy(200, 0), 0x808080, xy(264, 0), 0x808080, xy(200, 64)});
    EXPECT_EQ(px(200, 0) & 31, 16);
}

TEST_F(GpuTest, GouraudInterpolatesAcrossTheTriangle) {
    // Red rises from 0 to 248 over 31 pixels, 8 per pixel, which is one step in five bits. The
    // checks ask for a rise without drops and leave a small margin at the end.
    gp0({cmd(0x30, 0x000000), xy(0, 0), 0x0000F8, xy(31, 0), 0x000000, xy(0, 31)});
    EXPECT_EQ(px(0, 0) & 31, 0);
    u32 last = 0;
    for (u32 x = 0; x < 30; ++x) {
        const u32 r = px(x, 0) & 31;
        EXPECT_GE(r, last) << x;
        last = r;
    }
    EXPECT_GE(last, 27u);
    EXPECT_EQ((px(10, 0) >> 5) & 31, 0);
}

TEST_F(GpuTest, SemiTransparencyFormulas) {
    struct Case {
        u16 back, front;
        u32 mode;
        u16 expected;
    };
    // In five-bit channels: mode 0 gives (31 + 0) / 2 = 15, mode 1 gives 20 + 20 clamped to 31,
    // mode 2 takes the front from the back and stops at 0, and mode 3 adds 31 / 4 = 7.
    const Case cases[] = {
        {0x7FFF, 0x0000, 0, 0x3DEF},  // average
        {0x0014, 0x0014, 1, 0x001F},  // add, clamped
        {0x7FFF, 0x7FFF, 2, 0x0000},  // white minus white is black
        {0x0003, 0x0005, 2, 0x0000},
        {0x0000, 0x001F, 3, 0x0007},  // a quarter added
        {0x8000 | 0x0010, 0x0004, 1, 0x0014},  // the result has bit 15 clear
    };
    for (const Case& c : cases) {
        px(0, 0) = c.back;
        gpu.plot_pixel(0, 0, c.front, true, c.mode, false);
        EXPECT_EQ(px(0, 0), c.expected) << c.mode << " " << std::hex << c.back << " " << c.front;
    }
    // Bit 15 of the colour passed in is dropped. It is set in VRAM when the last argument asks for
    // it, or when the mask switch is on.
    gpu.plot_pixel(0, 0, 0x8001, false, 0, false);
    EXPECT_EQ(px(0, 0), 0x0001);
    gpu.plot_pixel(0, 0, 0x0001, false, 0, true);
    EXPECT_EQ(px(0, 0), 0x8001);
    gpu.set_mask = true;
    gpu.plot_pixel(1, 0, 0x0002, false, 0, false);
    EXPECT_EQ(px(1, 0), 0x8002);
    gpu.plot_pixel(-1, 0, 0x0002, false, 0, false);  // outside VRAM: nothing
    gpu.plot_pixel(0, 512, 0x0002, false, 0, false);
}

TEST_F(GpuTest, CheckMaskProtectsPixelsFromPrimitives) {
    // Sets bit 15 on 40 pixels of row 0, enough to lie under the triangle, the line and the
    // rectangle.
    for (u32 x = 0; x < 40; ++x) px(x, 0) = 0x8000;
    gp0({cmd(0xE6, 2)});
    flat_triangle(0xFFFFFF, 0, 0, 20, 0, 0, 20);
    gp0({cmd(0x40, 0xFFFFFF), xy(0, 0), xy(30, 0)});
    gp0({cmd(0x60, 0xFFFFFF), xy(0, 0), 40 | (2 << 16)});
    for (u32 x = 0; x < 40; ++x) EXPECT_EQ(px(x, 0), 0x8000) << x;
    // Row 1 was not protected, so this pixel shows that the primitives were really drawn and the
    // row above was skipped pixel by pixel.
    EXPECT_EQ(px(5, 1), 0x7FFF);
    gp0({cmd(0xE6, 1)});  // set mask: drawn pixels get bit 15
    flat_triangle(0x0000F8, 100, 100, 120, 100, 100, 120);
    EXPECT_EQ(px(101, 101), 0x801F);
}

TEST_F(GpuTest, TextureDepthsClutsAndWindow) {
    const u16 page4 = 1;              // 4-bit page at x = 64
    const u16 page8 = 1 | (1 << 7);   // 8-bit page at x = 64
    const u16 page_low = 1 | (1 << 4) | (2 << 7);  // 15-bit page at (64, 256)
    const u16 clut = 2 | (10 << 6);   // CLUT at (32, 10)
    // At 4 bits the lowest digit is the first texel, so 0x4321 yields indices 1, 2, 3, 4 and u = 4
    // moves to the next word. At 8 bits the same word yields 0x21 and 0x43. Palette entry i holds
    // 0x100 + i, so a result shows its index.
    px(64, 3) = 0x4321;
    px(65, 3) = 0x8765;
    for (u32 i = 0; i < 256; ++i) px((32 + i) % 1024, 10) = static_cast<u16>(0x100 + i);
    px(1008 + 33 - 1024, 20) = 0x0ABC;  // CLUT at x = 1008: index 0x21 wraps to column 17
    px(64 + 5, 256 + 3) = 0x7001;
    const std::tuple<u8, u8, u16, u16, u16> cases[] = {
        {0, 3, clut, page4, 0x101},  {1, 3, clut, page4, 0x102},  {3, 3, clut, page4, 0x104},
        {4, 3, clut, page4, 0x105},  {7, 3, clut, page4, 0x108},  {0, 3, clut, page8, 0x121},
        {1, 3, clut, page8, 0x143},  {2, 3, clut, page8, 0x165},  {0, 3, static_cast<u16>(63 | (20 << 6)), page8, 0x0ABC},
        {5, 3, 0, page_low, 0x7001},
    };
    for (auto [u, v, c, page, expected] : cases) {
        // Starts with the opposite of the expected answer, so the call has to write the flag
        // itself.
        bool transparent = true;
        EXPECT_EQ(gpu.sample_texel(u, v, c, page, &transparent), expected) << int(u) << " " << std::hex << page;
        EXPECT_FALSE(transparent);
    }
    bool transparent = false;
    EXPECT_EQ(gpu.sample_texel(200, 200, 0, page_low, &transparent), 0);
    EXPECT_TRUE(transparent);

    // Window: mask 1 (8 texels), offset 1: bit 3 of u forced on, the rest kept.
    px(64 + 8, 0) = 0x1111;
    px(64 + 15, 0) = 0x2222;
    px(64 + 7, 0) = 0x3333;
    gpu.texture_window = 1 | (1 << 10);
    const u16 page15 = 1 | (2 << 7);
    // The window clears bit 3 of u and then puts the offset there: 0 becomes 8 and 7 becomes 15.
    // With offset 0 further down, 15 becomes 7.
    EXPECT_EQ(gpu.sample_texel(0, 0, 0, page15, &transparent), 0x1111);
    EXPECT_EQ(gpu.sample_texel(7, 0, 0, page15, &transparent), 0x2222);
    gpu.texture_window = 1;  // offset 0: bit 3 forced off
    EXPECT_EQ(gpu.sample_texel(15, 0, 0, page15, &transparent), 0x3333);
}

TEST_F(GpuTest, TexturedTrianglesSkipZeroTexelsAndModulate) {
    // A 4 x 4 texture at (512, 0): column 0 transparent, column 1 black with STP, the rest 20.
    for (u32 v = 0; v < 64; ++v) {
        for (u32 u = 0; u < 64; ++u) px(512 + u, v) = u == 0 ? 0 : u == 1 ? 0x8000 : 20 | (20 << 5) | (20 << 10);
    }
    // A background other than zero tells a skipped texel from one drawn black.
    for (u32 x = 0; x < 64; ++x)
        for (u32 y = 300; y < 364; ++y) px(x, y) = 0x0421;
    // Draws a right triangle whose texture coordinates grow by one per pixel, so the column in the
    // triangle is the texture column. The page travels in the upper half of the second texture
    // word; the first carries the palette, here 0.
    auto textured = [&](u32 command, u32 color, s32 x, s32 y) {
        const u32 page = u32{kPage15At512} << 16;
        gp0({cmd(command, color), xy(x, y), 0, xy(x + 63, y), page | 63, xy(x, y + 63), 63 << 8});
    };
    textured(0x25, 0, 0, 300);  // raw
    EXPECT_EQ(px(0, 301), 0x0421);  // transparent texel: untouched
    EXPECT_EQ(px(1, 301), 0x8000);  // black with STP: drawn
    EXPECT_EQ(px(2, 301), 20 | (20 << 5) | (20 << 10));
    EXPECT_EQ(gpu.texpage & 0x1FF, kPage15At512);  // the polygon's page became the drawing page
    textured(0x24, 0x808080, 100, 300);  // modulated by 128: unchanged
    EXPECT_EQ(px(102, 301), 20 | (20 << 5) | (20 << 10));
    // A factor of 128 stands for one, so 64 gives 20 x 64 / 128 = 10. A black texel with bit 15
    // stays 0x8000 under modulation.
    textured(0x24, 0x404040, 200, 300);  // by 64: halved
    EXPECT_EQ(px(202, 301), 10 | (10 << 5) | (10 << 10));
    EXPECT_EQ(px(201, 301), 0x8000);
}

TEST_F(GpuTest, TexturedSemiTransparencyNeedsTheStpBit) {
    px(512, 0) = 0x001F;           // no STP: opaque
    px(513, 0) = 0x8000 | 0x001F;  // STP: blended
    px(0, 400) = px(1, 400) = 0x0010;
    // A rectangle has no page word of its own, so the page and the blend mode both come from this
    // command.
    gp0({cmd(0xE1, kPage15At512 | kAdditive)});
    gp0({cmd(0x67, 0), xy(0, 400), 0, 2 | (1 << 16)});  // raw, semi, textured rectangle
    EXPECT_EQ(px(0, 400), 0x001F);
    EXPECT_EQ(px(1, 400), 0x801F);  // 16 + 31 clamps; the STP bit is kept
}

namespace {

// A 17 x 17 texture at (512, 0) whose channels each run through all 32 values, with the STP
// bit on every fifth diagonal.
u16 modulation_texel(u32 u, u32 v) {
    const u32 r = (u + 2 * v + 1) & 31, g = (3 * u + v + 7) & 31, b = (5 * u + 3 * v + 11) & 31;
    return static_cast<u16>(r | g << 5 | b << 10 | ((u + v) % 5 == 0 ? 0x8000 : 0));
}

// Indexed by y & 3 and then x & 3. It is written out here instead of being read from the GPU, so a
// wrong table there would show.
constexpr s32 kModelDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Takes channel k of a 24-bit colour, red first: channel 0 of 0x4177C3 is 0xC3.
u32 byte_of(u32 color, u32 k) { return (color >> (8 * k)) & 0xFF; }

}  // namespace

// Every channel of a modulated texel against the formulas, with colours whose rounding shows:
// triangles take (texel x factor) / 16 to eight bits, dithered when the switch is on, then
// keep the top five; rectangles take (texel x colour + 64) / 128, at most 31, never dithered.
// The triangle is (0, 0), (16, 0), (0, 16) from its corner, so u = x, v = y and the Gouraud
// factors are exact sixteenths, truncated; its hypotenuse belongs to its neighbour.
TEST_F(GpuTest, ModulationRoundsEachChannel) {
    struct Case {
        const char* name;
        u32 command;
        std::array<u32, 3> colors;  // vertices 0, 1 (at +16, 0) and 2 (at 0, +16); flat: the first
        bool dither;
    };
    // Cases with a single colour leave the other two at zero, which is harmless because the flat
    // formulas read the first alone.
    const Case cases[] = {
        {"flat triangle", 0x24, {0xFF9F21}, false},
        {"flat triangle, dithered", 0x24, {0x4177C3}, true},
        {"Gouraud triangle", 0x34, {0x6011C9, 0x8FFA26, 0xFF4078}, false},
        {"Gouraud triangle, dithered", 0x34, {0x17D90B, 0xE82C96, 0x5A7FF3}, true},
        {"rectangle", 0x64, {0xFF9F21}, false},
        {"rectangle, colours at the rounding's half", 0x64, {0x40C0A0}, false},  // t x c + 64 = 128n for some t
        {"rectangle with the dither switch on", 0x64, {0x4177C3}, true},
    };
    // Neither value is a multiple of 4, so a dither table indexed from the corner of the primitive
    // instead of the screen position would give other results.
    constexpr s32 X = 101, Y = 302;
    constexpr u16 kBackground = 0x1234;
    for (u32 v = 0; v <= 16; ++v)
        for (u32 u = 0; u <= 16; ++u) px(512 + u, v) = modulation_texel(u, v);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cleared square is one pixel larger than the 17 x 17 texture, so writes just past the
        // right and lower edges are caught.
        for (s32 y = Y; y < Y + 18; ++y)
            for (s32 x = X; x < X + 18; ++x) px(x, y) = kBackground;
        const bool rectangle = c.command == 0x64;
        const bool gouraud = c.command == 0x34;
        // Must come before the primitive: it carries the dither switch, and for the rectangle the
        // texture page too.
        gp0({cmd(0xE1, kPage15At512 | (c.dither ? kDitherBit : 0))});
        const u32 page = u32{kPage15At512} << 16;
        if (rectangle) gp0({cmd(0x64, c.colors[0]), xy(X, Y), 0, 17 | 17 << 16});
        if (c.command == 0x24) {
            gp0({cmd(0x24, c.colors[0]), xy(X, Y), 0, xy(X + 16, Y), page | 16, xy(X, Y + 16), 16 << 8});
        }
        if (gouraud) {
            gp0({cmd(0x34, c.colors[0]), xy(X, Y), 0, c.colors[1], xy(X + 16, Y), page | 16, c.colors[2], xy(X, Y + 16),
                 16 << 8});
        }
        u32 drawn = 0;
        for (s32 dy = 0; dy < 18; ++dy) {
            for (s32 dx = 0; dx < 18; ++dx) {
                // The rectangle is checked at its full 17 x 17. The triangle leaves out its long
                // edge, where dx + dy is 16.
                const bool inside = rectangle ? dx < 17 && dy < 17 : dx + dy < 16;
                const u16 texel = inside ? modulation_texel(dx, dy) : 0;
                // Starts from bit 15 of the texel, which has to survive modulation; the colour
                // channels are added to it below.
                u16 expected = texel == 0 ? kBackground : texel & 0x8000;
                for (u32 k = 0; texel != 0 && k < 3; ++k) {
                    const u32 t = (texel >> (5 * k)) & 31;
                    u32 out;
                    if (rectangle) {
                        // Adding 64 rounds to nearest: texel 2 with colour 160 gives (320 + 64) /
                        // 128 = 3. Texel 31 with colour 255 gives 62 and is cut to 31.
                        out = std::min((t * byte_of(c.colors[0], k) + 64) / 128, 31u);
                    } else {
                        const s32 a0 = byte_of(c.colors[0], k);
                        // The signed casts matter because the colour may fall along an edge. With
                        // reds 201, 38 and 120 at (4, 2) this is (3216 - 652 - 162) / 16 = 150.
                        const s32 factor = gouraud ? (16 * a0 + (s32(byte_of(c.colors[1], k)) - a0) * dx +
                                                      (s32(byte_of(c.colors[2], k)) - a0) * dy) / 16
                                                   : a0;
                        const s32 d = c.dither ? kModelDither[(Y + dy) & 3][(X + dx) & 3] : 0;
                        // The product is cut to eight bits before the dither offset is added, and
                        // the sum is clamped again. Texel 20 with factor 150 gives 187, which
                        // without dither becomes 23.
                        out = static_cast<u32>(std::clamp(std::min(s32(t) * factor / 16, 255) + d, 0, 255)) / 8;
                    }
                    expected = static_cast<u16>(expected | out << (5 * k));
                }
                drawn += expected != kBackground;
                ASSERT_EQ(px(X + dx, Y + dy), expected) << "pixel " << dx << ", " << dy;
            }
        }
        // The shapes have 17 x 17 = 289 and 16 x 17 / 2 = 136 pixels. The limits sit a little
        // lower to leave room for transparent texels, yet catch a model that expects mostly
        // background.
        EXPECT_GT(drawn, rectangle ? 280u : 130u);
    }
}

TEST_F(GpuTest, RectangleFlipsAndSizes) {
    // Stores u + 1 so that no texel is zero and each pixel reveals the column it was read from.
    for (u32 u = 0; u < 256; ++u) px(512 + u, 0) = static_cast<u16>(u + 1);
    gp0({cmd(0xE1, kPage15At512 | (1 << 12))});
    // With the x flip, u starts at 0 and counts down, wrapping to 255. Pixel 15 therefore reads
    // column 256 - 15 = 241.
    gp0({cmd(0x7D, 0), xy(0, 300), 0});  // 16 x 16, textured, raw
    const u32 expected_u[] = {0, 255, 254, 253};
    for (u32 j = 0; j < 4; ++j) EXPECT_EQ(px(j, 300), expected_u[j] + 1) << j;
    EXPECT_EQ(px(15, 300), 241u + 1);
    EXPECT_EQ(px(16, 300), 0);
    gp0({cmd(0xE1, 0), cmd(0x68, 0xFFFFFF), xy(100, 100), cmd(0x70, 0xFFFFFF), xy(200, 100)});
    EXPECT_EQ(px(100, 100), 0x7FFF);
    EXPECT_EQ(px(101, 100), 0);
    EXPECT_EQ(px(207, 107), 0x7FFF);
    EXPECT_EQ(px(208, 107), 0);
    EXPECT_EQ(gpu.draw_count, 3u);
    // Modulation: (texel x colour + 64) / 128, never dithered.
    px(512, 0) = 20;
    // (20 x 64 + 64) / 128 is 10.5 and is cut to 10.
    gp0({cmd(0xE1, kPage15At512 | kDitherBit), cmd(0x6C, 0x000040), xy(300, 100), 0});
    EXPECT_EQ(px(300, 100), 10);
}

TEST_F(GpuTest, RectangleClipsToDrawingAreaAndVram) {
    gp0({cmd(0xE3, 0), cmd(0xE4, 1023 | (511 << 10)), cmd(0xE5, 0)});
    // Four columns and two rows lie inside VRAM, hence 8 pixels; the rest is cut off.
    gp0({cmd(0x60, 0xFFFFFF), xy(1020, 510), 1023 | (511 << 16)});
    EXPECT_EQ(count_nonzero(), 8u);  // nothing wraps
    // -1000 + 1002 and -500 + 502 leave two columns and two rows in the upper left corner, 4 more
    // pixels.
    gp0({cmd(0x60, 0xFFFFFF), xy(-1000, -500), 1002 | (502 << 16)});
    EXPECT_EQ(count_nonzero(), 8u + 4u);
}

TEST_F(GpuTest, LinesStepWithTruncatedDivision) {
    // The line takes four steps along x, and y is i x 1 / 3 cut to a whole number: 0, 0, 0, 1.
    // Rounding to nearest would already move to row 1 at x = 2.
    gp0({cmd(0x40, 0xFFFFFF), xy(0, 0), xy(3, 1)});
    EXPECT_EQ(count_nonzero(), 4u);
    for (auto [x, y] : {Point{0, 0}, Point{1, 0}, Point{2, 0}, Point{3, 1}}) EXPECT_EQ(px(x, y), 0x7FFF);
    gp0({cmd(0x40, 0xFFFFFF), xy(50, 50), xy(50, 50)});  // one pixel
    EXPECT_EQ(px(50, 50), 0x7FFF);
    gp0({cmd(0x50, 0x000000), xy(100, 10), 0x0000F8, xy(100, 41)});  // Gouraud, vertical
    EXPECT_EQ(px(100, 10), 0);
    EXPECT_EQ(px(100, 41), 0x001F);
    // Row 26 is step 16 of 31, so red is 248 x 16 / 31 = 128, or 16 in five bits.
    EXPECT_EQ(px(100, 26) & 31, (248 * 16 / 31) >> 3);
    gp0({cmd(0x40, 0xFFFFFF), xy(0, 200), xy(1024, 200)});  // too long: nothing
    EXPECT_EQ(px(10, 200), 0);
    // The line that was too long is counted as well, although it drew nothing.
    EXPECT_EQ(gpu.draw_count, 4u);
}

// ---------------------------------------------------------------------------------------------
// HD switch and capture

TEST_F(GpuTest, HdSwitchSkipsDrawingInsideTheDisplayBuffers) {
    gpu.use_hd = true;
    // Limits the drawing area to 320 x 240, which lies inside the display buffers. The GPU can
    // then leave the pixels out and keep the records alone.
    gp0({cmd(0xE3, 0), cmd(0xE4, 319 | (239 << 10))});
    gpu.vram_dirty = false;
    flat_triangle(0xFFFFFF, 0, 0, 50, 0, 0, 50);
    gp0({cmd(0x60, 0xFFFFFF), xy(0, 0), 8 | (8 << 16)});
    gp0({cmd(0x40, 0xFFFFFF), xy(0, 0), xy(9, 9)});
    gp0({cmd(0x02, 0xFFFFFF), 0, 320 | (240 << 16)});   // fill inside: skipped
    gp0({cmd(0x80), 0, xy(0, 240), 320 | (200 << 16)});  // display-sized copy: skipped
    EXPECT_EQ(count_nonzero(), 0u);
    EXPECT_FALSE(gpu.vram_dirty);
    // Everything was recorded; the full-screen fill started buffer 0 afresh and the copy
    // carried its records to buffer 1.
    EXPECT_EQ(hd_list(gpu, 0).size(), 2u);
    EXPECT_EQ(hd_list(gpu, 1).size(), 2u);
    gp0({cmd(0x02, 0xFFFFFF), 0, 320 | (460 << 16)});  // reaches row 459: drawn
    EXPECT_EQ(px(0, 459), 0x7FFF);
    upload(0, 0, 1, 1, {0x1234});  // uploads always reach VRAM
    EXPECT_EQ(px(0, 0), 0x1234);
    // The area now reaches the right edge of VRAM, beyond the display buffers, so drawing writes
    // pixels again and marks VRAM as changed.
    gp0({cmd(0xE4, 1023 | (239 << 10))});
    flat_triangle(0x0000F8, 600, 0, 650, 0, 600, 50);
    EXPECT_EQ(px(601, 1), 0x001F);
    EXPECT_TRUE(gpu.vram_dirty);
}

TEST_F(GpuTest, VramDirtyOnlyForDrawingOutsideTheDisplayBuffers) {
    // The drawing area decides, not the triangle: the same triangle leaves the flag clear while
    // the area ends at row 455 and sets it once the area ends at row 456.
    gp0({cmd(0xE4, 511 | (455 << 10))});
    gpu.vram_dirty = false;
    flat_triangle(0xFFFFFF, 0, 0, 50, 0, 0, 50);
    EXPECT_EQ(px(1, 1), 0x7FFF);
    EXPECT_FALSE(gpu.take_vram_dirty());
    gp0({cmd(0xE4, 511 | (456 << 10))});
    flat_triangle(0xFFFFFF, 0, 0, 50, 0, 0, 50);
    EXPECT_TRUE(gpu.take_vram_dirty());
    // Taking the flag also clears it, so a second call reports nothing new.
    EXPECT_FALSE(gpu.take_vram_dirty());
}

TEST_F(GpuTest, TriangleRecordsKeepOrderOffsetAndState) {
    gp0({cmd(0xE3, 0 | (210 << 10)), cmd(0xE4, 300 | (400 << 10)), cmd(0xE5, 10 | (0 << 11)), cmd(0xE2, 0x777)});
    // The upper half of the first texture word is the palette, 0x1234, and that of the second is
    // the page, 0x25. The lower half holds v above u, so 0x0708 means v = 7, u = 8. Recorded
    // positions include the offset: x = 1 becomes 11.
    gp0({cmd(0x36, 0x010203), xy(1, 2), 0x12340506, 0x040506, xy(30, 4), 0x00250708, 0x070809, xy(5, 60),
         0x00000A0B});
    ASSERT_EQ(hd_list(gpu, 1).size(), 1u);  // draw_y1 >= 200 picks buffer 1
    const HdTriangle& t = hd_list(gpu, 1)[0];
    EXPECT_EQ(t.x[0], 11.0f);
    EXPECT_EQ(t.x[1], 40.0f);
    EXPECT_EQ(t.y[2], 60.0f);
    EXPECT_EQ(t.color[1], 0x040506u);
    EXPECT_EQ(t.u[1], 8.0f);
    EXPECT_EQ(t.v[2], 10.0f);
    EXPECT_EQ(t.clut, 0x1234);
    EXPECT_EQ(t.texpage, 0x25);
    EXPECT_EQ(t.texture_window, 0x777u);
    EXPECT_EQ(t.clip_y1, 210);
    EXPECT_EQ(t.clip_x2, 300);
    EXPECT_EQ(t.textured, 1);
    EXPECT_EQ(t.gouraud, 1);
    EXPECT_EQ(t.semi_transparent, 1);
    EXPECT_EQ(t.raw_texture, 0);
    EXPECT_EQ(t.vram_blit, 0);
    EXPECT_EQ(gpu.live_version, 1u);
    EXPECT_EQ(&gpu.presented_hd_triangles(), &hd_list(gpu, 0));  // display_y is below 200
}

TEST_F(GpuTest, ListsHoldAtMost65536Records) {
    // Sends one triangle more than fits. The extra one is dropped, and the version number stops
    // with the list.
    for (int i = 0; i < 65537; ++i) flat_triangle(0xFFFFFF, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(hd_list(gpu, 0).size(), Gpu::kHdListLimit);
    EXPECT_EQ(gpu.live_version, Gpu::kHdListLimit);
}

TEST_F(GpuTest, RectangleAndLineRecords) {
    // A rectangle is recorded as two triangles: upper left, upper right, lower left, and then
    // upper right, lower right, lower left. The texture word 0x00400504 means palette 0x40, v = 5,
    // u = 4.
    gp0({cmd(0xE1, 1 << 12), cmd(0x64, 0x112233), xy(10, 20), 0x00400504, 8 | (4 << 16)});
    ASSERT_EQ(hd_list(gpu, 0).size(), 2u);
    const HdTriangle& a = hd_list(gpu, 0)[0];
    const HdTriangle& b = hd_list(gpu, 0)[1];
    EXPECT_EQ(a.x, (std::array<float, 3>{10, 18, 10}));
    EXPECT_EQ(a.y, (std::array<float, 3>{20, 20, 24}));
    EXPECT_EQ(a.u, (std::array<float, 3>{5, -3, 5}));  // x flip: u + 1 down to u + 1 - w
    EXPECT_EQ(a.v, (std::array<float, 3>{5, 5, 9}));
    EXPECT_EQ(b.x, (std::array<float, 3>{18, 18, 10}));
    EXPECT_EQ(b.y, (std::array<float, 3>{20, 24, 24}));
    EXPECT_EQ(a.clut, 0x40);
    EXPECT_EQ(a.textured, 1);
    hd_list(gpu, 0).clear();
    // A line becomes a strip one unit wide, again as two triangles. The strip is widened across
    // the longer direction: this line runs mostly in x, so the third point is (10, 11); the next
    // runs mostly in y, so its third point is (11, 10).
    gp0({cmd(0x40, 0xFF), xy(10, 10), xy(20, 12)});
    gp0({cmd(0x52, 0x01), xy(10, 10), 0x02, xy(12, 20)});
    ASSERT_EQ(hd_list(gpu, 0).size(), 4u);
    EXPECT_EQ(hd_list(gpu, 0)[0].y, (std::array<float, 3>{10, 12, 11}));  // widened in y
    EXPECT_EQ(hd_list(gpu, 0)[1].x, (std::array<float, 3>{20, 20, 10}));
    EXPECT_EQ(hd_list(gpu, 0)[2].x, (std::array<float, 3>{10, 12, 11}));  // widened in x
    EXPECT_EQ(hd_list(gpu, 0)[3].color, (std::array<u32, 3>{2, 2, 1}));
    EXPECT_EQ(hd_list(gpu, 0)[3].semi_transparent, 1);
    gp0({cmd(0x60, 0), xy(0, 0), 0});  // empty rectangle: not recorded
    EXPECT_EQ(hd_list(gpu, 0).size(), 4u);
}

TEST_F(GpuTest, LargeFillsStartABufferAfresh) {
    const std::tuple<u32, bool> cases[] = {{320, true}, {240, false}, {250, true}};
    for (auto [width, clears] : cases) {
        // Starts each case with five old records. A fill wide enough to clear the list leaves just
        // its own two triangles; otherwise they join the old ones and make seven.
        hd_list(gpu, 1).assign(5, HdTriangle{});
        gp0({cmd(0x02, 0x123456), 0 | (240 << 16), width | (240 << 16)});
        EXPECT_EQ(hd_list(gpu, 1).size(), clears ? 2u : 7u) << width;
        EXPECT_EQ(hd_list(gpu, 1).back().color[0], 0x123456u);
    }
    gp0({cmd(0x02, 0), 640, 16 | (16 << 16)});  // x at 640: not recorded
    EXPECT_TRUE(hd_list(gpu, 0).empty());
}

TEST_F(GpuTest, FlipHandsTheListOver) {
    flat_triangle(0xFFFFFF, 0, 0, 10, 0, 0, 10);
    gpu.write_gp1(cmd(0x08, 1));
    // Setting the display address shows buffer 0. Its list moves to the presented one and is left
    // empty for the next frame, and the width of 320 is kept with it.
    gpu.write_gp1(cmd(0x05, 0));
    EXPECT_EQ(gpu.presented.size(), 1u);
    EXPECT_TRUE(hd_list(gpu, 0).empty());
    EXPECT_EQ(gpu.presented_buffer, 0);
    EXPECT_EQ(gpu.presented_version, 1u);
    EXPECT_EQ(gpu.presented_width(), 320u);
    EXPECT_EQ(&gpu.presented_hd_triangles(), &gpu.presented);
    // Changes the mode to 256 wide. Since the next flip finds an empty list, the presented
    // triangles and their width of 320 must both stay.
    gpu.write_gp1(cmd(0x08, 0));
    gpu.write_gp1(cmd(0x05, 240 << 10));  // buffer 1 is empty: nothing changes
    EXPECT_EQ(gpu.flip_count, 2u);
    EXPECT_EQ(gpu.presented_version, 1u);
    EXPECT_EQ(gpu.presented.size(), 1u);
    EXPECT_EQ(gpu.presented_origin_y(), 0u);
    EXPECT_EQ(gpu.presented_width(), 320u);
    // The live version advances with new records while nothing is presented; from the first
    // hand-over on, drawing leaves it alone.
    const u64 live = gpu.live_version;
    flat_triangle(0xFFFFFF, 0, 0, 10, 0, 0, 10);
    EXPECT_EQ(gpu.live_version, live);  // something is presented
}

TEST_F(GpuTest, UploadIntoTheShownBufferIsPresented) {
    for (int i = 0; i < 10; ++i) flat_triangle(0xFFFFFF, 0, 0, 10, 0, 0, 10);
    gpu.write_gp1(cmd(0x05, 0));
    ASSERT_EQ(gpu.presented.size(), 10u);
    // The header alone is enough to replace the ten presented triangles with two that show the
    // uploaded rectangle, before a single pixel has arrived.
    gp0({cmd(0xA0), 0, 320 | (240 << 16)});
    ASSERT_EQ(gpu.presented.size(), 2u);
    EXPECT_EQ(gpu.presented[0].vram_blit, 1);
    EXPECT_EQ(gpu.presented[1].u, (std::array<float, 3>{320, 320, 0}));
    EXPECT_EQ(gpu.presented[1].v, (std::array<float, 3>{0, 240, 240}));
    EXPECT_EQ(hd_list(gpu, 0).size(), 2u);
    const u64 presented = gpu.presented_version, live = gpu.live_version;
    // 320 x 240 pixels are 38400 words. The versions move on with the last one, when the picture
    // in VRAM is complete, and not before.
    for (int i = 0; i < 38399; ++i) gpu.write_gp0(0);
    EXPECT_EQ(gpu.presented_version, presented);
    gpu.write_gp0(0);
    EXPECT_EQ(gpu.presented_version, presented + 1);
    EXPECT_EQ(gpu.live_version, live + 1);
    EXPECT_FALSE(gpu.upload_presented);
    gp0({cmd(0xA0), xy(0, 300), 8 | (8 << 16)});  // too small: not recorded
    EXPECT_TRUE(hd_list(gpu, 1).empty());
}

TEST_F(GpuTest, DisplaySizedCopyCarriesRecordsToTheOtherBuffer) {
    flat_triangle(0xFFFFFF, 0, 0, 10, 0, 0, 10);
    gp0({cmd(0x80), 0, xy(0, 100), 320 | (240 << 16)});  // same buffer: no list changes
    EXPECT_TRUE(hd_list(gpu, 1).empty());
    // The records are copied 240 rows down and the source list is kept. The clip rows move by the
    // same amount without being limited to VRAM, so 511 becomes 751.
    gp0({cmd(0x80), 0, xy(0, 240), 320 | (240 << 16)});
    ASSERT_EQ(hd_list(gpu, 1).size(), 1u);
    EXPECT_EQ(hd_list(gpu, 1)[0].y, (std::array<float, 3>{240, 240, 250}));
    EXPECT_EQ(hd_list(gpu, 1)[0].clip_y1, 240);
    EXPECT_EQ(hd_list(gpu, 1)[0].clip_y2, 511 + 240);
    EXPECT_EQ(hd_list(gpu, 0).size(), 1u);
}

TEST_F(GpuTest, UploadTraceWhenVerbose) {
    gpu.verbose = true;
    // The trace prints the size after zero has been taken as full size.
    EXPECT_EQ(stdout_of([&] { gp0({cmd(0xA0), xy(16, 300), 0}); }), "[GPU] VRAM Upload (16,300) 1024x512\n");
    gpu.reset();
    EXPECT_TRUE(gpu.verbose);
}
