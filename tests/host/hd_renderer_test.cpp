// The Direct3D 11 renderer, headless, on the machine's real Direct3D: scenes drawn through the
// GPU's ports are redrawn by the renderer, captured as bitmaps and compared with a model of
// the composition written here (positions, colours, texturing, blending, clipping).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/bitmap_file.hpp"
#include "host/hd_renderer.hpp"

#include <windows.h>
#include "runtime/gpu.hpp"
#include "tests/host/hd_shader_limited.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using host::HdRenderer;
using runtime::Gpu;

namespace {

// Exactly twice 320x240, so at 4:3 each display pixel covers a 2x2 block of output pixels and
// sample points fall well inside it.
constexpr s32 kWidth = 640;
constexpr s32 kHeight = 480;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Rows run from the top down, unlike in the bitmap file. at() does no range check, so callers
// compare sizes first.
struct Picture {
    s32 width = 0, height = 0;
    std::vector<Rgb> pixels;
    Picture(s32 w, s32 h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    Rgb& at(s32 x, s32 y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgb& at(s32 x, s32 y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads back a 24-bit bitmap. The file size must match the header's dimensions exactly, so a
// truncated or padded file is refused; on failure the caller's picture is left as it was.
bool read_bmp(const std::filesystem::path& path, Picture& picture) {
    const std::vector<u8> bytes = test::read_file(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    auto u32_at = [&](size_t o) { return u32(bytes[o]) | u32(bytes[o + 1]) << 8 | u32(bytes[o + 2]) << 16 | u32(bytes[o + 3]) << 24; };
    const s32 w = static_cast<s32>(u32_at(18));
    const s32 h = static_cast<s32>(u32_at(22));
    // Rows are padded to a multiple of four bytes: a width of 1 gives (3 + 3) & ~3 = 4.
    const u32 stride = (static_cast<u32>(w) * 3 + 3) & ~3u;
    if (bytes.size() != 54 + size_t{stride} * h) return false;
    picture = Picture(w, h);
    for (s32 y = 0; y < h; ++y) {
        // The file stores the bottom row first, so picture row 0 is the last one in the data. Each
        // pixel is blue, green, red.
        const u8* row = bytes.data() + 54 + size_t{stride} * (h - 1 - y);
        for (s32 x = 0; x < w; ++x) picture.at(x, y) = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
    }
    return true;
}

// A quad as the scene draws it, kept for the model.
struct Quad {
    // Scenes fill these first seven fields by position, so their order matters to the tests.
    s32 x0, y0, x1, y1;           // VRAM pixels, x1/y1 exclusive
    u32 c00, c10, c01;            // colours at the top left, top right and bottom left (affine)
    bool textured = false, raw = false, semi = false;
    u16 clut = 0, page = 0;
    // Texture coordinates at the two corners; like x1 and y1, u1 and v1 lie one past the last
    // texel, so 0 to 64 covers 64 texels.
    s32 u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    // Clip bounds are inclusive on both ends, unlike the corners above; the defaults cover the
    // whole display area.
    s32 clip_x1 = 0, clip_y1 = 0, clip_x2 = 319, clip_y2 = 239;
    u32 mode = 0;                 // semi-transparency mode
};

// Packs a vertex word with y in the upper half. The masks keep a negative x from sign-extending
// over y.
u32 xy(s32 x, s32 y) { return (static_cast<u32>(y) & 0xFFFF) << 16 | (static_cast<u32>(x) & 0xFFFF); }

// One channel of the affine colour, where fx and fy run from 0 to 1 across the quad. At (1, 1)
// this is b + c - a: with 0x80, 0xC0 and 0xA0 it gives 0xE0. Scene colours must keep that sum
// within 0 to 255, or it would spill into other channels when packed.
u32 colour_at(u32 c00, u32 c10, u32 c01, float fx, float fy, int shift) {
    const float a = static_cast<float>((c00 >> shift) & 0xFF);
    const float b = static_cast<float>((c10 >> shift) & 0xFF);
    const float c = static_cast<float>((c01 >> shift) & 0xFF);
    return static_cast<u32>(std::lround(a + (b - a) * fx + (c - a) * fy));
}

// Each quad goes two ways: as command words into the GPU, which the renderer redraws, and into
// quads, from which model() works out the expected picture. Uploads go to the GPU alone, so one
// that lands in the display area must be added to the expectation by the test itself.
struct Scene {
    Gpu gpu;
    std::vector<Quad> quads;
    // The draw mode word last sent by add(), kept so that changing the blend mode leaves its other
    // bits alone.
    u16 texpage = 0;

    Scene() {
        gpu.write_gp1(0x08000001);  // 320 pixels wide
        gpu.write_gp1(0x05000000);  // display start (0, 0)
        // The drawing area becomes (0, 0) to (319, 239), inclusive, with a zero drawing offset, so
        // quad coordinates are VRAM coordinates as they stand.
        gpu.write_gp0(0xE3000000);
        gpu.write_gp0(0xE4000000 | (239u << 10) | 319u);
        gpu.write_gp0(0xE5000000);
    }

    // The drawing area persists in the GPU, so add() sends it for each quad; otherwise a quad
    // after a clipped one would inherit its rectangle. Bounds must be 0 to 1023 to stay in their
    // ten-bit fields.
    void set_clip(Quad& q) {
        gpu.write_gp0(0xE3000000 | static_cast<u32>(q.clip_y1) << 10 | static_cast<u32>(q.clip_x1));
        gpu.write_gp0(0xE4000000 | static_cast<u32>(q.clip_y2) << 10 | static_cast<u32>(q.clip_x2));
    }

    // Untextured quads are Gouraud-shaded with an affine colour (the fourth corner follows
    // from the other three, so both triangles agree); textured ones are flat.
    void add(Quad q) {
        set_clip(q);
        const u32 c11 = (colour_at(q.c00, q.c10, q.c01, 1, 1, 0)) | (colour_at(q.c00, q.c10, q.c01, 1, 1, 8) << 8) |
                        (colour_at(q.c00, q.c10, q.c01, 1, 1, 16) << 16);
        if (!q.textured) {
            if (q.semi) {
                // An untextured command has no page word, so its blend mode has to come from the
                // draw mode, bits 5 and 6. Mode 2 sets 0x40.
                texpage = static_cast<u16>((texpage & ~0x60u) | (q.mode << 5));
                gpu.write_gp0(0xE1000000 | texpage);
            }
            // A Gouraud quad: the first colour shares its word with the command, later ones
            // precede their vertices. Corners go top left, top right, bottom left, bottom right,
            // because the GPU splits them into triangles 0-1-2 and 1-2-3.
            const u32 cmd = 0x38000000 | (q.semi ? 0x02000000u : 0u);
            gpu.write_gp0(cmd | q.c00);
            gpu.write_gp0(xy(q.x0, q.y0));
            gpu.write_gp0(q.c10);
            gpu.write_gp0(xy(q.x1, q.y0));
            gpu.write_gp0(q.c01);
            gpu.write_gp0(xy(q.x0, q.y1));
            gpu.write_gp0(c11);
            gpu.write_gp0(xy(q.x1, q.y1));
        } else {
            // A textured quad brings its own page word, so the blend mode goes there and replaces
            // whatever mode bits the caller's page had.
            q.page = static_cast<u16>((q.page & ~0x60u) | (q.mode << 5));
            const u32 cmd = 0x2C000000 | (q.semi ? 0x02000000u : 0u) | (q.raw ? 0x01000000u : 0u);
            gpu.write_gp0(cmd | q.c00);
            // The GPU receives only c00 for a flat quad. Copying it to the other corners makes the
            // model's interpolation constant, and lets scenes leave c10 and c01 at zero.
            q.c10 = q.c01 = q.c00;
            gpu.write_gp0(xy(q.x0, q.y0));
            // The first coordinate word carries the CLUT in its upper half and the second carries
            // the page; the upper halves of the last two are zero.
            gpu.write_gp0(static_cast<u32>(q.clut) << 16 | static_cast<u32>(q.v0) << 8 | static_cast<u32>(q.u0));
            gpu.write_gp0(xy(q.x1, q.y0));
            gpu.write_gp0(static_cast<u32>(q.page) << 16 | static_cast<u32>(q.v0) << 8 | static_cast<u32>(q.u1));
            gpu.write_gp0(xy(q.x0, q.y1));
            gpu.write_gp0(static_cast<u32>(q.v1) << 8 | static_cast<u32>(q.u0));
            gpu.write_gp0(xy(q.x1, q.y1));
            gpu.write_gp0(static_cast<u32>(q.v1) << 8 | static_cast<u32>(q.u1));
        }
        // Stored after the changes above, so the model sees the page and colours that were sent.
        quads.push_back(q);
    }

    // Copies pixels into VRAM: destination, size, then two pixels per word with the earlier one in
    // the low half. pixels must hold w * h entries; with fewer, the GPU would take the next
    // commands as picture data. An odd count is filled up with a zero.
    void upload(u32 x, u32 y, u32 w, u32 h, const std::vector<u16>& pixels) {
        gpu.write_gp0(0xA0000000);
        gpu.write_gp0(y << 16 | x);
        gpu.write_gp0(h << 16 | w);
        for (size_t i = 0; i < pixels.size(); i += 2)
            gpu.write_gp0(pixels[i] | static_cast<u32>(i + 1 < pixels.size() ? pixels[i + 1] : 0) << 16);
    }
};

// Widens five bits to eight by repeating the top bits, so 31 becomes 255 and not 248, and 16
// becomes 132.
int widen(u32 c) { return static_cast<int>((c << 3) | (c >> 2)); }

// Red is in the lowest five bits; bit 15, the STP bit, plays no part in the colour.
std::array<float, 3> rgb555(u16 w) {
    return {widen(w & 31) / 255.0f, widen((w >> 5) & 31) / 255.0f, widen((w >> 10) & 31) / 255.0f};
}

// Clamps and rounds to the nearest step, as an 8-bit normalised render target stores a colour.
int to_unorm(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

// The composition as the renderer must produce it with the limited shader text: a texel that
// the real program would discard comes out black.
Picture model(const Scene& scene, s32 width, s32 height, bool widescreen) {
    Picture picture(width, height);
    // The viewport is worked out here independently of hd_viewport. At 640x480 widescreen, 640 /
    // (16 / 9) gives 360 rows starting at 60; the rows outside stay black, the picture's initial
    // value.
    const double ratio = widescreen ? 16.0 / 9.0 : 4.0 / 3.0;
    s32 vl = 0, vt = 0, vw = width, vh = height;
    if (static_cast<double>(width) / height > ratio) {
        vw = static_cast<s32>(height * ratio + 0.5);
        vl = (width - vw) / 2;
    } else {
        vh = static_cast<s32>(width / ratio + 0.5);
        vt = (height - vh) / 2;
    }
    const float sx = vw / 320.0f, sy = vh / 240.0f;
    // Quads are taken in draw order because blending reads what earlier ones left.
    for (const Quad& q : scene.quads) {
        // The clip rectangle in output pixels, rounded outward and held inside the viewport. At
        // scale 2, columns 40 to 199 become 80 up to but not including 400.
        const s32 left = std::max(vl + static_cast<s32>(std::floor(q.clip_x1 * sx)), vl);
        const s32 top = std::max(vt + static_cast<s32>(std::floor(q.clip_y1 * sy)), vt);
        const s32 right = std::min(vl + static_cast<s32>(std::ceil((q.clip_x2 + 1) * sx)), vl + vw);
        const s32 bottom = std::min(vt + static_cast<s32>(std::ceil((q.clip_y2 + 1) * sy)), vt + vh);
        for (s32 py = top; py < bottom; ++py) {
            for (s32 px = left; px < right; ++px) {
                // Maps the output pixel's centre back to display coordinates: column 0 at scale 2
                // gives 0.25.
                const float X = (px + 0.5f - vl) / sx, Y = (py + 0.5f - vt) / sy;
                // Half-open bounds, so a pixel on an edge shared by two quads belongs to one of
                // them only.
                if (X < q.x0 || X >= q.x1 || Y < q.y0 || Y >= q.y1) continue;
                const float fx = (X - q.x0) / (q.x1 - q.x0), fy = (Y - q.y0) / (q.y1 - q.y0);
                std::array<float, 3> col;
                for (int c = 0; c < 3; ++c) {
                    const float a = ((q.c00 >> (8 * c)) & 0xFF) / 255.0f;
                    const float b = ((q.c10 >> (8 * c)) & 0xFF) / 255.0f;
                    const float d = ((q.c01 >> (8 * c)) & 0xFF) / 255.0f;
                    col[c] = a + (b - a) * fx + (d - a) * fy;
                }
                Rgb& dst = picture.at(px, py);
                // Writes one pass over the pixel; -1 means opaque. The result is rounded to 8 bits
                // before the next pass reads it, as in a render target. Sums above 1 and
                // differences below 0 are clamped by to_unorm.
                auto write = [&](const std::array<float, 3>& src, int blend_mode) {
                    int* out[3] = {&dst.r, &dst.g, &dst.b};
                    for (int c = 0; c < 3; ++c) {
                        const float d = *out[c] / 255.0f, s = src[c];
                        float v = s;
                        if (blend_mode == 0) v = 0.5f * s + 0.5f * d;
                        if (blend_mode == 1) v = s + d;
                        if (blend_mode == 2) v = d - s;
                        if (blend_mode == 3) v = d + 0.25f * s;
                        *out[c] = to_unorm(v);
                    }
                };
                if (!q.textured) {
                    write(col, q.semi ? static_cast<int>(q.mode) : -1);
                    continue;
                }
                const float u = q.u0 + (q.u1 - q.u0) * fx, v = q.v0 + (q.v1 - q.v0) * fy;
                bool transparent = false;
                // Reads VRAM as it stands after the whole scene has been sent, not as it was when
                // the quad was added. Scenes must therefore keep their textures unchanged and
                // outside the area they draw to.
                const u16 texel = scene.gpu.sample_texel(static_cast<u8>(static_cast<int>(std::floor(u)) & 255),
                                                         static_cast<u8>(static_cast<int>(std::floor(v)) & 255), q.clut,
                                                         q.page, &transparent);
                std::array<float, 3> shaded = rgb555(texel);
                // A vertex colour of 128 is neutral: 128 / 255 * 255 / 128 = 1. Brighter values
                // amplify the texel and the clamp catches the excess.
                if (!q.raw)
                    for (int c = 0; c < 3; ++c) shaded[c] = std::clamp(shaded[c] * col[c] * (255.0f / 128.0f), 0.0f, 1.0f);
                const std::array<float, 3> black{0, 0, 0};
                const bool stp = texel & 0x8000;
                // A semi-transparent textured quad takes two passes, an opaque one for texels
                // without STP and a blended one for those with it.
                if (!q.semi) {
                    write(texel == 0 ? black : shaded, -1);
                } else {
                    // The black written for an STP texel also covers the background, so the second
                    // pass blends with black there.
                    write(texel == 0 || stp ? black : shaded, -1);
                    // Texels without STP are blended with black here: mode 0 halves the colour the
                    // first pass wrote, while mode 2 subtracts nothing and keeps it.
                    write(texel == 0 || !stp ? black : shaded, static_cast<int>(q.mode));
                }
            }
        }
    }
    return picture;
}

// Returns the largest channel difference over the pixels of a; b must be at least as large. where
// names the first pixel that reached it, and is left untouched when the pictures are equal.
int largest_difference(const Picture& a, const Picture& b, std::string* where) {
    int worst = 0;
    for (s32 y = 0; y < a.height; ++y)
        for (s32 x = 0; x < a.width; ++x) {
            const Rgb& p = a.at(x, y);
            const Rgb& q = b.at(x, y);
            const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            if (d > worst) {
                worst = d;
                char text[160];
                std::snprintf(text, sizeof text, "(%d,%d) captured %d,%d,%d model %d,%d,%d", x, y, p.r, p.g, p.b, q.r,
                              q.g, q.b);
                *where = text;
            }
        }
    return worst;
}

// The framework builds a new fixture for each test, so every test starts with its own scratch
// folder and an uninitialised renderer.
class HdRendererTest : public ::testing::Test {
protected:
    test::ScratchDir dir{"hd_renderer"};
    HdRenderer renderer;
    // Has to be in place before an init call, since that is when the shader text is compiled.
    void SetUp() override { renderer.shader_text = host::test::kLimitedHdShaderText; }

    // Renders the scene headless, captures it and compares with the model.
    void expect_matches_model(Scene& scene, const char* name, bool widescreen = false) {
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after the
        // call still run. Calling it twice in one test is fine: each call initialises the renderer
        // again.
        ASSERT_TRUE(renderer.init_headless(kWidth, kHeight));
        const auto path = dir.path / (std::string(name) + ".bmp");
        renderer.render_frame(scene.gpu, true, widescreen, false, &path);
        Picture captured(0, 0);
        ASSERT_TRUE(read_bmp(path, captured)) << name;
        // The sizes must match before largest_difference indexes both pictures with the same
        // coordinates.
        ASSERT_EQ(captured.width, kWidth);
        ASSERT_EQ(captured.height, kHeight);
        std::string where;
        const Picture expected = model(scene, kWidth, kHeight, widescreen);
        const int worst = largest_difference(captured, expected, &where);
        // VELKO3_KEEP_PICTURES=<folder> keeps the captured and the model picture for a look.
        if (const char* keep = std::getenv("VELKO3_KEEP_PICTURES")) {
            // The folder must already exist; copy_file throws otherwise.
            std::filesystem::copy_file(path, std::filesystem::path(keep) / (std::string(name) + ".bmp"),
                                       std::filesystem::copy_options::overwrite_existing);
            host::write_bmp24(std::filesystem::path(keep) / (std::string(name) + "_model.bmp"), kWidth, kHeight,
                              [&](s32 row, u8* bgr) {
                                  for (s32 x = 0; x < kWidth; ++x) {
                                      const Rgb& p = expected.at(x, row);
                                      bgr[x * 3] = static_cast<u8>(p.b);
                                      bgr[x * 3 + 1] = static_cast<u8>(p.g);
                                      bgr[x * 3 + 2] = static_cast<u8>(p.r);
                                  }
                              });
        }
        std::printf("%s: largest per-channel difference %d %s\n", name, worst, where.c_str());
        // A difference of 2 steps out of 255 is allowed, because interpolation and rounding on the
        // graphics device need not match this arithmetic bit for bit.
        EXPECT_LE(worst, 2) << name << " at " << where;
    }
};

// Builds pixels row by row for upload(). Sizes count 16-bit VRAM words, not texels, and texel is a
// plain function pointer, so the lambdas passed in cannot capture.
std::vector<u16> texture(u32 width, u32 height, u16 (*texel)(u32 x, u32 y)) {
    std::vector<u16> pixels;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) pixels.push_back(texel(x, y));
    return pixels;
}

// The low four bits of a page count steps of 64 pixels: 8 * 64 = 512, 10 * 64 = 640, 12 * 64 =
// 768. Bits 7 and 8 choose the depth, and the mode bits stay zero for add() to fill.
constexpr u16 kPage15 = (2u << 7) | 8;   // 15-bit texels at x 512
constexpr u16 kPage8 = (1u << 7) | 10;   // 8-bit indices at x 640
constexpr u16 kPage4 = 12;               // 4-bit indices at x 768
// The CLUT word holds x in steps of 16 and the row from bit 6 up.
constexpr u16 kClut = static_cast<u16>((480u << 6) | (512u / 16));  // CLUT at (512, 480)

// All the textures lie at x 512 or beyond, clear of the 320x240 area the scenes draw to, so
// drawing cannot overwrite them.
void upload_textures(Scene& scene) {
    // 15-bit: a colour ramp with every fourth texel transparent-black and STP on the right half.
    scene.upload(512, 0, 64, 64, texture(64, 64, [](u32 x, u32 y) -> u16 {
                     if ((x + y) % 4 == 0) return 0;
                     // No other texel is zero by accident: the blue part vanishes only when x + y
                     // is a multiple of 32, and those were returned as zero above.
                     return static_cast<u16>((x / 2) | (y / 2) << 5 | ((x + y) % 32) << 10 | (x >= 32 ? 0x8000 : 0));
                 }));
    // CLUT of 256 colours; entry 0 is transparent, odd entries carry STP.
    scene.upload(512, 480, 256, 1, texture(256, 1, [](u32 x, u32) -> u16 {
                     if (x == 0) return 0;
                     // Other multiples of 32 also come out as zero, because all three colour parts
                     // wrap to 0 and an even entry has no STP.
                     return static_cast<u16>((x % 32) | ((x * 7) % 32) << 5 | ((x * 3) % 32) << 10 | (x & 1 ? 0x8000 : 0));
                 }));
    // 8-bit indices: two per word.
    scene.upload(640, 0, 32, 64, texture(32, 64, [](u32 x, u32 y) -> u16 {
                     // The left texel is in the low byte. Each index is texel column plus row, so
                     // 32 words give 64 columns and the pattern shifts by one per row.
                     return static_cast<u16>(((x * 2 + y) & 255) | ((x * 2 + 1 + y) & 255) << 8);
                 }));
    // 4-bit indices: four per word.
    scene.upload(768, 0, 16, 64, texture(16, 64, [](u32 x, u32 y) -> u16 {
                     u16 w = 0;
                     // Leftmost texel in the lowest four bits. For x = 1, k = 2, y = 3 the index
                     // is 4 + 2 + 3 = 9; larger sums wrap at 16.
                     for (u32 k = 0; k < 4; ++k) w |= static_cast<u16>(((x * 4 + k + y) & 15) << (4 * k));
                     return w;
                 }));
}

}  // namespace

TEST_F(HdRendererTest, RefusesEmptySizesAndDoesNothingWhenNotReady) {
    Gpu gpu;
    EXPECT_FALSE(renderer.init_headless(0, 480));
    EXPECT_FALSE(renderer.init_headless(640, 0));
    EXPECT_FALSE(renderer.is_ready());
    // Rendering and capturing without a device must simply return, leaving no file and a zero
    // count.
    renderer.render_frame(gpu, true, false, false, nullptr);
    EXPECT_FALSE(renderer.capture_bmp(dir.path / "none.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "none.bmp"));
    EXPECT_EQ(renderer.prim_count(), 0u);
}

TEST_F(HdRendererTest, HeadlessDeviceNamesItsAdapter) {
    ASSERT_TRUE(renderer.init_headless(kWidth, kHeight));
    EXPECT_TRUE(renderer.is_ready());
    const std::string name = renderer.adapter_name();
    std::printf("adapter: %s (warp %d)\n", name.c_str(), renderer.is_warp());
    // The suffix is 11 characters long; the strict comparison keeps the subtraction below from
    // wrapping and requires a name in front of it.
    ASSERT_GT(name.size(), std::string(" (Headless)").size());
    EXPECT_EQ(name.substr(name.size() - 11), " (Headless)");
    // A second initialisation replaces the first device.
    ASSERT_TRUE(renderer.init_headless(320, 240));
    EXPECT_EQ(renderer.width, 320);
    renderer.shutdown();
    EXPECT_FALSE(renderer.is_ready());
    EXPECT_EQ(renderer.adapter_name(), name);  // the name outlives the device
    // Repeating the shutdown has to be harmless.
    renderer.shutdown();
}

// The compiler's message is one line here, printed whole and nothing after it: the bytes that
// follow its blob in memory are no part of it.
TEST_F(HdRendererTest, ShaderCompileFailureNamesTheEntryPoint) {
    renderer.shader_text = "float4 VSMain_HD() : SV_Position { return undefined_name; }";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.init_headless(kWidth, kHeight));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string prefix = "[D3D11 VSMain_HD Error] ";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    ASSERT_GT(err.size(), prefix.size() + 1) << "no message";
    EXPECT_EQ(err.back(), '\n');
    // Drops the prefix and the final newline. Any line break or zero byte left in the middle then
    // fails the printable-character check.
    const std::string message = err.substr(prefix.size(), err.size() - prefix.size() - 1);
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        << "more than one line of text: " << testing::PrintToString(err);
    EXPECT_FALSE(renderer.is_ready());
}

// A message blob holds its bytes and their number, with or without a closing zero among them.
TEST(CompilerMessage, IsTheBlobsBytesUpToItsSize) {
    // bytes is longer than size in some cases, so a read past the blob would bring in STRAY. The
    // strings with embedded zeros pass an explicit length, as the constructor would otherwise stop
    // at the first zero. Closing zeros and line ends are cut, inner line breaks stay.
    const struct {
        const char* name;
        std::string bytes;  // what memory holds from the blob's start
        std::size_t size;   // the blob's size
        std::string text;
    } cases[] = {
        {"no closing zero, other bytes after it", std::string("x.hlsl:1:1: E5000: bad\nSTRAY\0", 29), 23,
         "x.hlsl:1:1: E5000: bad"},
        {"a closing zero counted", std::string("one\ntwo\n\0STRAY", 14), 9, "one\ntwo"},
        {"line ends of either kind at the end", "first\r\nsecond\r\n\r\n", 17, "first\r\nsecond"},
        {"empty", std::string("STRAY"), 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host::compiler_message(c.bytes.data(), c.size), c.text) << c.name;
}

TEST_F(HdRendererTest, TheEmbeddedProgramCompilesOrReportsTheCompiler) {
    // The platform's compiler may lack parts of the language; then the failure is reported in
    // the program's own words and the renderer is not ready, which the callers fall back from.
    renderer.shader_text = HdRenderer().shader_text;
    testing::internal::CaptureStderr();
    // Either outcome passes. What is checked is that a failure starts with the renderer's prefix
    // and that is_ready() agrees with the returned value.
    const bool ready = renderer.init_headless(kWidth, kHeight);
    const std::string err = testing::internal::GetCapturedStderr();
    std::printf("embedded program: %s\n", ready ? "compiled" : err.c_str());
    if (!ready) {
        EXPECT_EQ(err.rfind("[D3D11 ", 0), 0u) << err;
    }
    EXPECT_EQ(renderer.is_ready(), ready);
}

TEST_F(HdRendererTest, FlatAndGouraudQuadsInDrawOrder) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x202020, 0x202020, 0x202020});
    scene.add({10, 10, 110, 90, 0x204080, 0x6080C0, 0x2040A0});
    // Overlaps the quad before it at x 60 to 110 and y 50 to 90, so a wrong draw order changes the
    // picture.
    scene.add({60, 50, 200, 150, 0x30C090, 0x30C090, 0x30C090});
    scene.add({250, 200, 320, 240, 0x404040, 0xC0C0C0, 0x606060});
    expect_matches_model(scene, "flat_gouraud");
    // Four quads of two triangles each.
    EXPECT_EQ(renderer.prim_count(), 8u);
    EXPECT_EQ(renderer.batch_count(), 1u);  // one clip rectangle, all opaque
}

TEST_F(HdRendererTest, TexturedQuadsOfEachDepthModulatedAndRaw) {
    Scene scene;
    upload_textures(scene);
    scene.add({0, 0, 320, 240, 0x404040, 0x404040, 0x404040});
    scene.add({.x0 = 8, .y0 = 8, .x1 = 72, .y1 = 72, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
               .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    // Each channel is scaled differently: red by almost 2, where bright texels saturate, green by
    // 1.5 and blue by 0.5.
    scene.add({.x0 = 80, .y0 = 8, .x1 = 144, .y1 = 72, .c00 = 0x40C0FF, .c10 = 0, .c01 = 0, .textured = true,
               .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    // A raw texture ignores the vertex colour, so this dark one must leave no trace.
    scene.add({.x0 = 152, .y0 = 8, .x1 = 216, .y1 = 72, .c00 = 0x102030, .c10 = 0, .c01 = 0, .textured = true,
               .raw = true, .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    // 64 texels stretched over 128 display pixels, so each covers four output pixels across and
    // two down.
    scene.add({.x0 = 8, .y0 = 100, .x1 = 136, .y1 = 164, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
               .clut = kClut, .page = kPage8, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    scene.add({.x0 = 150, .y0 = 100, .x1 = 214, .y1 = 164, .c00 = 0xC08040, .c10 = 0, .c01 = 0, .textured = true,
               .clut = kClut, .page = kPage4, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    expect_matches_model(scene, "textured");
}

TEST_F(HdRendererTest, TextureWindowIsApplied) {
    Scene scene;
    upload_textures(scene);
    // The mask of 3 and offset of 2 count in steps of 8, so bits 3 and 4 of u are replaced by 16:
    // u = 0 reads 16, 9 reads 17 and 40 reads 48. v is unchanged. The window must be set before
    // the quad is added.
    scene.gpu.write_gp0(0xE2000000 | (2u << 10) | 3u);  // u masked to the low 3 bits' pattern with offset
    scene.add({.x0 = 16, .y0 = 16, .x1 = 144, .y1 = 144, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
               .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    expect_matches_model(scene, "texture_window");
}

TEST_F(HdRendererTest, SemiTransparentModesBlendOverTheBackground) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x806040, 0x806040, 0x806040});
    for (u32 mode = 0; mode < 4; ++mode) {
        // Four columns, 70 pixels wide and 5 apart, the last ending at 305. The casts are needed
        // because braces refuse to narrow the unsigned mode.
        Quad q{static_cast<s32>(10 + mode * 75), 40, static_cast<s32>(80 + mode * 75), 200, 0x406080, 0x4080A0,
               0x60A080};
        q.semi = true;
        q.mode = mode;
        scene.add(q);
    }
    expect_matches_model(scene, "semi_untextured");
    EXPECT_EQ(renderer.batch_count(), 5u);  // the opaque background and one batch per mode
}

TEST_F(HdRendererTest, SemiTransparentTexturesSplitByTheStpBit) {
    // The two modes treat the shader's black differently: mode 0 darkens the texels without STP,
    // mode 2 leaves them as they were.
    for (u32 mode : {0u, 2u}) {
        Scene scene;
        upload_textures(scene);
        scene.add({0, 0, 320, 240, 0x909090, 0x909090, 0x909090});
        scene.add({.x0 = 16, .y0 = 16, .x1 = 144, .y1 = 144, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
                   .semi = true, .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64, .mode = mode});
        scene.add({.x0 = 160, .y0 = 16, .x1 = 288, .y1 = 80, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
                   .semi = true, .clut = kClut, .page = kPage8, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 32, .mode = mode});
        expect_matches_model(scene, mode == 0 ? "semi_textured_0" : "semi_textured_2");
    }
}

TEST_F(HdRendererTest, ClipRectanglesBecomeScissors) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x101010, 0x101010, 0x101010});
    Quad clipped{0, 0, 320, 240, 0x00FFFF, 0x00FFFF, 0x00FFFF};
    // The quad covers the whole display but only 160x100 pixels may change, output columns 80 to
    // 399 and rows 60 to 259. Both quads are opaque, so the clip rectangle alone accounts for the
    // second batch.
    clipped.clip_x1 = 40;
    clipped.clip_y1 = 30;
    clipped.clip_x2 = 199;
    clipped.clip_y2 = 129;
    scene.add(clipped);
    expect_matches_model(scene, "scissor");
    EXPECT_EQ(renderer.batch_count(), 2u);
}

TEST_F(HdRendererTest, WidescreenLetterboxesTheOutput) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x3080F0, 0x3080F0, 0x3080F0});
    scene.add({100, 100, 220, 140, 0x305070, 0x507090, 0x70A050});
    // The scale is 2 across but 1.5 down, with 60 black rows above and below.
    expect_matches_model(scene, "widescreen", true);
}

TEST_F(HdRendererTest, UploadsIntoTheDisplayAreDrawnAsVramBlits) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x204060, 0x204060, 0x204060});
    // Columns from 32 up push a bit into STP, and the very first pixel is zero. A blit must copy
    // both as plain opaque colours.
    const std::vector<u16> picture = texture(64, 32, [](u32 x, u32 y) -> u16 { return static_cast<u16>(x / 2 | (y << 5) | (x << 10)); });
    scene.upload(32, 48, 64, 32, picture);
    ASSERT_TRUE(renderer.init_headless(kWidth, kHeight));
    const auto path = dir.path / "blit.bmp";
    renderer.render_frame(scene.gpu, true, false, false, &path);
    Picture captured(0, 0);
    ASSERT_TRUE(read_bmp(path, captured));
    Picture expected = model(scene, kWidth, kHeight, false);
    // The model knows nothing of the upload, so its pixels are laid over the expectation here:
    // rows 48 to 79 and columns 32 to 95, doubled.
    for (s32 y = 96; y < 160; ++y)
        for (s32 x = 64; x < 192; ++x) {
            const auto c = rgb555(picture[static_cast<size_t>((y - 96) / 2) * 64 + (x - 64) / 2]);
            expected.at(x, y) = {to_unorm(c[0]), to_unorm(c[1]), to_unorm(c[2])};
        }
    std::string where;
    EXPECT_LE(largest_difference(captured, expected, &where), 2) << where;
    // Two triangles for the quad and two for the blit.
    EXPECT_EQ(renderer.prim_count(), 4u);
}

TEST_F(HdRendererTest, ManyTrianglesGrowTheVertexBuffer) {
    // 12,000 quads: 72,000 vertices, past the first vertex buffer's 65,536.
    Scene scene;
    for (int i = 0; i < 12000; ++i) {
        // The remainders keep each 20-pixel quad on screen: x ends at 319 at most and y at 239.
        const s32 x = (i * 13) % 300, y = (i * 7) % 220;
        // An unsigned multiplication that wraps, which scatters the colours so that neighbouring
        // quads differ and a lost or misplaced one shows.
        const u32 colour = static_cast<u32>(i * 2654435761u) & 0xFFFFFF;
        scene.add({x, y, x + 20, y + 20, colour, colour, colour});
    }
    expect_matches_model(scene, "many");
    EXPECT_EQ(renderer.prim_count(), 24000u);
}

TEST_F(HdRendererTest, UnchangedFramesAreNotRedrawnButCapturesAlwaysAre) {
    Scene scene;
    scene.add({0, 0, 320, 240, 0x00FF00, 0x00FF00, 0x00FF00});
    ASSERT_TRUE(renderer.init_headless(kWidth, kHeight));
    renderer.render_frame(scene.gpu, true, false, false, nullptr);
    EXPECT_EQ(renderer.prim_count(), 2u);
    // A capture of an unchanged frame rebuilds it and writes the picture.
    const auto path = dir.path / "again.bmp";
    // The GPU has received nothing since the last frame; the capture path alone must force a
    // redraw.
    renderer.render_frame(scene.gpu, true, false, false, &path);
    Picture captured(0, 0);
    ASSERT_TRUE(read_bmp(path, captured));
    EXPECT_EQ(captured.at(320, 240).g, 255);
    EXPECT_EQ(test::read_file(path).size(), 54u + 640u * 3 * 480);
}

namespace {

LRESULT CALLBACK plain_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// A bare top-level window with a client area of the given size.
struct TestWindow {
    HWND handle = nullptr;
    TestWindow(s32 width, s32 height) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plain_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"velko3_hd_test";
        RegisterClassW(&wc);
        RECT rect{0, 0, width, height};
        // Grows the wanted client area by the borders and title bar. Left and top become negative,
        // so the outer size is taken from the differences.
        AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
        handle = CreateWindowExW(0, wc.lpszClassName, L"hd test", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                                 rect.bottom - rect.top, nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(handle, SW_SHOW);
    }
    ~TestWindow() { DestroyWindow(handle); }
};

// The classic view: VRAM's display area (or all of VRAM) stretched over the viewport.
Picture classic_model(const Gpu& gpu, s32 width, s32 height, bool full_vram, const Picture* captured) {
    Picture picture(width, height);
    const double ratio = full_vram ? 2.0 : 4.0 / 3.0;
    s32 vl = 0, vt = 0, vw = width, vh = height;
    if (static_cast<double>(width) / height > ratio) {
        vw = static_cast<s32>(height * ratio + 0.5);
        vl = (width - vw) / 2;
    } else {
        vh = static_cast<s32>(width / ratio + 0.5);
        vt = (height - vh) / 2;
    }
    // The part of VRAM being shown, in VRAM pixels: the GPU's current display area, or the full
    // 1024x512.
    const float x0 = full_vram ? 0.0f : static_cast<float>(gpu.display_x);
    const float y0 = full_vram ? 0.0f : static_cast<float>(gpu.display_y);
    const float sw = full_vram ? 1024.0f : static_cast<float>(gpu.display_width());
    const float sh = full_vram ? 512.0f : static_cast<float>(gpu.display_height());
    // A pixel centre that samples exactly on a VRAM pixel's edge may round either way: such
    // pixels take the captured value (a scale like 1024 / 640 puts every fifth centre there).
    auto on_edge = [](double coordinate) { return std::abs(coordinate - std::round(coordinate)) < 1e-3; };
    for (s32 py = vt; py < vt + vh; ++py)
        for (s32 px = vl; px < vl + vw; ++px) {
            // The VRAM coordinate under the output pixel's centre. In the whole-VRAM view at 640
            // wide, column 2 gives 2.5 * 1.6 = 4, exactly on an edge.
            const double u = x0 + (px - vl + 0.5) / vw * sw;
            const double v = y0 + (py - vt + 0.5) / vh * sh;
            // captured must have the size of the model picture. Taking its value makes the
            // difference zero at these pixels, so they are not judged.
            if (captured && (on_edge(u) || on_edge(v))) {
                picture.at(px, py) = captured->at(px, py);
                continue;
            }
            const auto c = rgb555(gpu.vram[Gpu::vram_index(static_cast<u32>(std::floor(u)), static_cast<u32>(std::floor(v)))]);
            picture.at(px, py) = {to_unorm(c[0]), to_unorm(c[1]), to_unorm(c[2])};
        }
    return picture;
}

}  // namespace

TEST_F(HdRendererTest, WindowedRendererShowsTheClassicViewAndWaitsAfterLeavingHd) {
    TestWindow window(640, 480);
    ASSERT_NE(window.handle, nullptr);
    // A null window or an empty size is refused, and a valid call afterwards still succeeds.
    EXPECT_FALSE(renderer.init_windowed(nullptr, 640, 480));
    EXPECT_FALSE(renderer.init_windowed(window.handle, 0, 480));
    ASSERT_TRUE(renderer.init_windowed(window.handle, 640, 480));
    EXPECT_FALSE(renderer.adapter_name().empty());
    EXPECT_EQ(renderer.adapter_name().find("(Headless)"), std::string::npos);

    Scene scene;  // the software rasteriser draws it into VRAM too
    upload_textures(scene);
    scene.add({0, 0, 320, 240, 0x204060, 0x204060, 0x204060});
    scene.add({.x0 = 40, .y0 = 40, .x1 = 104, .y1 = 104, .c00 = 0x808080, .c10 = 0, .c01 = 0, .textured = true,
               .page = kPage15, .u0 = 0, .v0 = 0, .u1 = 64, .v1 = 64});
    std::string where;
    Picture captured(0, 0);

    // HD view first, then the classic view, which waits two display flips.
    renderer.render_frame(scene.gpu, true, false, false, nullptr);
    const auto waiting = dir.path / "waiting.bmp";
    // No file is written while the renderer waits, so the file's absence shows that the classic
    // view has not appeared yet.
    renderer.render_frame(scene.gpu, false, false, false, &waiting);
    EXPECT_FALSE(std::filesystem::exists(waiting));
    // Sets the same display start again: that counts as a flip even though the address does not
    // change. One is not enough.
    scene.gpu.write_gp1(0x05000000);
    renderer.render_frame(scene.gpu, false, false, false, &waiting);
    EXPECT_FALSE(std::filesystem::exists(waiting));
    scene.gpu.write_gp1(0x05000000);
    const auto classic = dir.path / "classic.bmp";
    renderer.render_frame(scene.gpu, false, false, false, &classic);
    ASSERT_TRUE(read_bmp(classic, captured));
    EXPECT_LE(largest_difference(captured, classic_model(scene.gpu, 640, 480, false, &captured), &where), 2) << where;

    // A game that never flips gets the classic view once the wait's frame limit has passed.
    renderer.render_frame(scene.gpu, true, false, false, nullptr);
    const auto unflipped = dir.path / "unflipped.bmp";
    // The HD frame above started a new wait. Frames 1 up to one below the limit must write
    // nothing, and the next call, the limit itself, must write the picture.
    for (u32 frame = 1; frame < HdRenderer::kClassicWaitMaxFrames; ++frame) {
        renderer.render_frame(scene.gpu, false, false, false, &unflipped);
        ASSERT_FALSE(std::filesystem::exists(unflipped)) << "frame " << frame;
    }
    renderer.render_frame(scene.gpu, false, false, false, &unflipped);
    ASSERT_TRUE(read_bmp(unflipped, captured));
    EXPECT_LE(largest_difference(captured, classic_model(scene.gpu, 640, 480, false, &captured), &where), 2) << where;

    // The whole-VRAM view letterboxes to 2:1 and shows at once.
    const auto vram = dir.path / "vram.bmp";
    // Drawn straight away although no flip has come since the last HD frame.
    renderer.render_frame(scene.gpu, false, false, true, &vram);
    ASSERT_TRUE(read_bmp(vram, captured));
    EXPECT_LE(largest_difference(captured, classic_model(scene.gpu, 640, 480, true, &captured), &where), 2) << where;

    // Resizing to the same size or to nothing changes nothing; a real resize changes the picture size.
    renderer.resize(640, 480);
    renderer.resize(0, 600);
    EXPECT_EQ(renderer.width, 640);
    // 900x700 is the outer size, borders included; the renderer takes its picture size from the
    // resize call that follows.
    SetWindowPos(window.handle, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
    renderer.resize(800, 600);
    EXPECT_EQ(renderer.width, 800);
    const auto resized = dir.path / "resized.bmp";
    renderer.render_frame(scene.gpu, false, false, false, &resized);
    ASSERT_TRUE(read_bmp(resized, captured));
    EXPECT_EQ(captured.width, 800);
    EXPECT_EQ(captured.height, 600);
    EXPECT_LE(largest_difference(captured, classic_model(scene.gpu, 800, 600, false, &captured), &where), 2) << where;
    // The window is a local and is destroyed when the test returns, before the fixture's renderer,
    // so the renderer has to let go of it here.
    renderer.shutdown();
}
