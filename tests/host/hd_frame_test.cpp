/*
 * Checks, without a graphics device, the arithmetic that fits a display area into an output size,
 * turns recorded triangles into vertices and draw batches, and lays out bitmap files. The frame
 * tests pass hand-made triangles and a mapping to build_hd_batches, which fills the caller's two
 * vectors and returns what it kept. The bitmap tests write into scratch folders and read the files
 * back. No test depends on another; the one that replaces a bitmap changes process-wide limits and
 * restores them before judging the results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "host/bitmap_file.hpp"
#include "host/hd_frame.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using namespace velko3::host;
using runtime::HdTriangle;

namespace {

// The three corners are pure red, green and blue (red sits in the low byte) and carry different u
// and v, so a swapped corner or channel shows up in the vertices. The clip's left and top are not
// set here; a test that needs them assigns them afterwards.
HdTriangle triangle(s16 clip_x2, s16 clip_y2, u8 semi = 0, u8 textured = 0, u16 texpage = 0, u8 blit = 0) {
    HdTriangle t;
    t.x = {0, 10, 0};
    t.y = {0, 0, 10};
    t.color = {0x0000FF, 0x00FF00, 0xFF0000};
    t.u = {1, 2, 3};
    t.v = {4, 5, 6};
    t.clut = 0x1234;
    t.texpage = texpage;
    t.texture_window = 0x55;
    t.clip_x2 = clip_x2;
    t.clip_y2 = clip_y2;
    t.semi_transparent = semi;
    t.textured = textured;
    t.raw_texture = 1;
    t.vram_blit = blit;
    return t;
}

HdDisplayMapping display_320x240(s32 width, s32 height, bool widescreen = false) {
    return hd_display_mapping(hd_viewport(width, height, hd_aspect_ratio(widescreen, false)), 0, 0, 320, 240);
}

}  // namespace

TEST(HdFrame, ViewportLetterboxesToTheAspectRatio) {
    struct Case {
        s32 width, height;
        bool widescreen, full_vram;
        HdViewport expected;
    };
    // The side that is too long gets the bars: 1920x1080 at 4:3 keeps 1080 rows, needs 1080 * 4 /
    // 3 = 1440 columns and starts at (1920 - 1440) / 2 = 240. For 1x1 the height works out as 0.75
    // and has to round to 1, not 0.
    const Case cases[] = {
        {1920, 1080, false, false, {240, 0, 1440, 1080}},
        {1920, 1080, true, false, {0, 0, 1920, 1080}},
        {1280, 1024, true, false, {0, 152, 1280, 720}},
        {640, 480, false, false, {0, 0, 640, 480}},
        {640, 480, true, false, {0, 60, 640, 360}},
        {1024, 768, false, true, {0, 128, 1024, 512}},
        {1, 1, false, false, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const HdViewport vp = hd_viewport(c.width, c.height, hd_aspect_ratio(c.widescreen, c.full_vram));
        EXPECT_EQ(vp.left, c.expected.left) << c.width << "x" << c.height;
        EXPECT_EQ(vp.top, c.expected.top) << c.width << "x" << c.height;
        EXPECT_EQ(vp.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(vp.height, c.expected.height) << c.width << "x" << c.height;
    }
}

TEST(HdFrame, ScreenRectanglesScaleRoundOutwardAndClampToTheViewport) {
    const HdDisplayMapping mapping = display_320x240(1920, 1080);  // viewport 1440 x 1080 at x 240, scale 4.5
    EXPECT_EQ(hd_screen_rect(mapping, 0, 0, 319, 239), (HdScreenRect{240, 0, 1680, 1080}));
    // The last two arguments are inclusive, the result's right and bottom exclusive. Pixel 10
    // spans 45 to 49.5 after scaling, which rounds outward to 45 and 50; adding the viewport's
    // left edge gives 285 and 290.
    EXPECT_EQ(hd_screen_rect(mapping, 10, 10, 10, 10), (HdScreenRect{285, 45, 290, 50}));
    EXPECT_EQ(hd_screen_rect(mapping, -100, -5, 2000, 900), (HdScreenRect{240, 0, 1680, 1080}));
    EXPECT_TRUE(hd_screen_rect(mapping, 400, 0, 600, 100).empty());  // right of the display area
    EXPECT_TRUE(hd_screen_rect(mapping, 0, 250, 100, 300).empty());  // below it
}

TEST(HdFrame, BuildKeepsOrderFillsVerticesAndDropsOffScreenRecords) {
    std::vector<HdTriangle> list = {triangle(319, 239), triangle(319, 239)};
    HdTriangle outside = triangle(1023, 511);
    outside.clip_x1 = 600;  // clip rectangle right of the display area
    // The dropped record sits between the two kept ones, so the single batch expected below also
    // proves that it does not split its neighbours.
    list.insert(list.begin() + 1, outside);
    std::vector<HdVertex> vertices;
    std::vector<HdBatch> batches;
    const HdBuildResult built = build_hd_batches(list, display_320x240(640, 480), vertices, batches);
    EXPECT_EQ(built.kept, 2u);
    EXPECT_FALSE(built.any_blit);
    ASSERT_EQ(vertices.size(), 6u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].vertex_count, 6u);
    const HdVertex& v = vertices[1];
    // Positions stay in unscaled display pixels here: corner 1 keeps x = 10 although the output is
    // twice as large. Colour bytes become 0 to 1.
    EXPECT_FLOAT_EQ(v.pos[0], 10);
    EXPECT_FLOAT_EQ(v.col[1], 1.0f);
    EXPECT_FLOAT_EQ(vertices[0].col[0], 1.0f);
    EXPECT_FLOAT_EQ(vertices[2].col[2], 1.0f);
    EXPECT_FLOAT_EQ(v.uv[0], 2);
    EXPECT_FLOAT_EQ(v.uv[1], 5);
    EXPECT_EQ(v.clutTpage, 0x1234u);
    EXPECT_EQ(v.flags, 2u);  // raw, untextured
    EXPECT_EQ(v.texWin, 0x55u);
}

TEST(HdFrame, BatchesSplitOnClipBlitSemiTransparencyAndItsMode) {
    const u16 mode1 = 1 << 5;
    const u16 mode2 = 2 << 5;
    struct Case {
        const char* what;
        HdTriangle second;
        size_t batches;
    };
    // Each second triangle follows an opaque, untextured one. The last case also shows that opaque
    // textured and untextured triangles share a batch.
    const Case cases[] = {
        {"same state joins", triangle(319, 239), 1},
        {"another clip rectangle", triangle(200, 239), 2},
        {"a blit", triangle(319, 239, 0, 0, 0, 1), 2},
        {"semi-transparent after opaque", triangle(319, 239, 1), 2},
        {"opaque ignores the mode", triangle(319, 239, 0, 1, mode2), 1},
    };
    for (const Case& c : cases) {
        std::vector<HdVertex> vertices;
        std::vector<HdBatch> batches;
        build_hd_batches({triangle(319, 239), c.second}, display_320x240(640, 480), vertices, batches);
        EXPECT_EQ(batches.size(), c.batches) << c.what;
    }
    const Case semi_cases[] = {
        {"same mode and texturing joins", triangle(319, 239, 1, 1, mode1), 1},
        {"another mode", triangle(319, 239, 1, 1, mode2), 2},
        {"untextured after textured", triangle(319, 239, 1, 0, mode1), 2},
    };
    for (const Case& c : semi_cases) {
        std::vector<HdVertex> vertices;
        std::vector<HdBatch> batches;
        build_hd_batches({triangle(319, 239, 1, 1, mode1), c.second}, display_320x240(640, 480), vertices, batches);
        ASSERT_EQ(batches.size(), c.batches) << c.what;
        // The last batch holds the second triangle whether it joined or split, so its blend mode
        // must be that triangle's in each case.
        EXPECT_EQ(batches.back().blend_mode, texpage_blend_mode(c.second.texpage)) << c.what;
    }
}

TEST(HdFrame, BlitRecordsAreReported) {
    std::vector<HdVertex> vertices;
    std::vector<HdBatch> batches;
    const HdBuildResult built =
        build_hd_batches({triangle(1023, 511, 0, 0, 0, 1)}, display_320x240(640, 480), vertices, batches);
    EXPECT_TRUE(built.any_blit);
    EXPECT_EQ(batches.at(0).vram_blit, 1);
}

TEST(BitmapFile, WritesBottomUpRowsPaddedToFourBytes) {
    velko3::test::ScratchDir dir("bmp");
    struct Case {
        s32 width, height;
    };
    // The widths cover different paddings: 800 pixels take 2400 bytes and need none, 366 take 1098
    // and need two, 1 takes 3 and needs one. The test never creates "sub", so the writer has to.
    for (const Case c : {Case{800, 600}, Case{366, 2}, Case{1, 1}}) {
        const auto path = dir.path / "sub" / (std::to_string(c.width) + ".bmp");
        ASSERT_TRUE(write_bmp24(path, c.width, c.height, [&](s32 row, u8* bgr) {
            for (s32 x = 0; x < c.width; ++x) {
                // The row number is cut to one byte: the bottom row of the 600-row picture, 599,
                // is stored as 87, and the check below makes the same cut.
                bgr[x * 3] = static_cast<u8>(row);
                bgr[x * 3 + 1] = static_cast<u8>(x);
                bgr[x * 3 + 2] = 0xAB;
            }
        }));
        std::ifstream file(path, std::ios::binary);
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const u32 stride = bmp_row_stride(static_cast<u32>(c.width));
        ASSERT_EQ(bytes.size(), 54u + stride * c.height);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(bytes[2] | bytes[3] << 8 | bytes[4] << 16 | bytes[5] << 24, static_cast<int>(bytes.size()));
        EXPECT_EQ(bytes[28], 24);
        // First stored row is the bottom one; padding bytes are zero.
        EXPECT_EQ(bytes[54], static_cast<u8>(c.height - 1));
        EXPECT_EQ(bytes[54 + 2], 0xAB);
        for (u32 pad = c.width * 3; pad < stride; ++pad) EXPECT_EQ(bytes[54 + pad], 0);
    }
    EXPECT_EQ(bmp_row_stride(366), 1100u);
    EXPECT_EQ(bmp_row_stride(368), 1104u);
    EXPECT_FALSE(write_bmp24(dir.path / "empty.bmp", 0, 10, [](s32, u8*) {}));
    EXPECT_FALSE(write_bmp24(dir.path, 4, 4, [](s32, u8*) {}));  // a folder cannot be opened as a file
}

// A capture replaces the snapshot in one step: whole, or not at all. With the file-size limit
// below the new picture (a disk that fills during the write), the old file stays as it was, no
// part of the new one is left beside it, and the reason comes back; under the limit the new
// picture replaces the old one.
#ifndef _WIN32
TEST(BitmapFile, AReplacementIsWholeOrNotThere) {
    velko3::test::ScratchDir dir("bmp_replace");
    const auto path = dir.path / "snap_001.bmp";
    const std::vector<u8> old_picture{'o', 'l', 'd'};
    velko3::test::write_file(path, old_picture);
    // The width is captured by value because the inner lambda outlives the call that makes it.
    const auto grey = [](s32 width) { return [width](s32, u8* bgr) { std::fill(bgr, bgr + 3 * width, u8{0x80}); }; };
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // 65,536 bytes lies between the two pictures: the 64x48 one needs 9,270 and fits. Only the
    // soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 64 * 1024;
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write fail with EFBIG, whose system text is expected in why.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const bool big = replace_with_bmp24(path, 640, 480, grey(640), why);  // 921,654 bytes
    std::string small_why;
    const bool small_ok = replace_with_bmp24(dir.path / "small.bmp", 64, 48, grey(64), small_why);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(big);
    EXPECT_EQ(why, "File too large");
    EXPECT_EQ(velko3::test::read_file(path), old_picture);
    EXPECT_TRUE(small_ok) << small_why;
    EXPECT_EQ(velko3::test::read_file(dir.path / "small.bmp").size(), 54u + 192u * 48u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, hence the sort. A leftover partial file would appear as a
    // third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"small.bmp", "snap_001.bmp"}));

    EXPECT_TRUE(replace_with_bmp24(path, 640, 480, grey(640), why));
    EXPECT_EQ(velko3::test::read_file(path).size(), 54u + 1920u * 480u);
}
#endif
