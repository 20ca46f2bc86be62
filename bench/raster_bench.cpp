// Software rasteriser speed: primitives and pixels per second for flat, Gouraud and textured
// triangles and for rectangles, fed through the GP0 port as the guest feeds them, against the
// console's own budget of one frame per 1/60 s.
#include <chrono>
#include <cstdio>
#include <memory>

#include "runtime/machine.hpp"

using namespace velko3::runtime;

namespace {

constexpr u32 kGp0 = 0x1F801810;
constexpr u32 kDrawAreaTopLeft = 0xE3000000;
// Inclusive corner, x in the low ten bits and y above them: (1023, 511). With the top left at (0,
// 0) the area spans all of video memory.
constexpr u32 kDrawAreaBottomRight = 0xE4000000 | (511u << 10) | 1023u;
constexpr u32 kDrawOffset = 0xE5000000;
constexpr double kFrameSeconds = 1.0 / 60.0;

// Packs sizes as well as positions, with the height in the upper half.
u32 xy(u32 x, u32 y) { return (y << 16) | x; }

struct Case {
    const char* name;
    // Length in pixels of a triangle's two legs or of a square's edge.
    u32 side;
    bool rectangle;
    void (*emit)(Bus&, u32 x, u32 y, u32 side);
};

void flat(Bus& b, u32 x, u32 y, u32 s) {
    b.write32(kGp0, 0x20406080);
    b.write32(kGp0, xy(x, y));
    b.write32(kGp0, xy(x + s, y));
    b.write32(kGp0, xy(x, y + s));
}

void gouraud(Bus& b, u32 x, u32 y, u32 s) {
    // The command word carries the first vertex's colour; the later vertices each send a colour
    // word before their position.
    b.write32(kGp0, 0x300000FF);
    b.write32(kGp0, xy(x, y));
    b.write32(kGp0, 0x0000FF00);
    b.write32(kGp0, xy(x + s, y));
    b.write32(kGp0, 0x00FF0000);
    b.write32(kGp0, xy(x, y + s));
}

// Texture page at (640, 0); the 4-bit one reads its CLUT from row 480.
void textured(Bus& b, u32 x, u32 y, u32 s, u32 depth, bool semi, bool shaded) {
    // Bits 0 to 3 give the page's x in steps of 64, so 10 is 640. The depth goes in from bit 7: 0
    // for 4-bit, 2 for 15-bit.
    const u32 page = (depth << 7) | 10u;
    // The CLUT's x counts in steps of 16, so 640 becomes 40, and its row starts at bit 6: 0x7828
    // in all.
    const u32 clut = (480u << 6) | (640u >> 4);
    // u and v have one byte each; a side of 256 would otherwise carry out of u into v.
    const u32 uv = s > 255 ? 255 : s;
    const u32 command = (shaded ? 0x34000000u : 0x24000000u) | (semi ? 0x02000000u : 0u) | 0x808080u;
    b.write32(kGp0, command);
    b.write32(kGp0, xy(x, y));
    // The upper halves of the first two texture words carry the CLUT and then the page. The low
    // half is v above u, here (0, 0).
    b.write32(kGp0, clut << 16);
    if (shaded) b.write32(kGp0, 0x00408080);
    b.write32(kGp0, xy(x + s, y));
    b.write32(kGp0, (page << 16) | uv);
    if (shaded) b.write32(kGp0, 0x00804080);
    b.write32(kGp0, xy(x, y + s));
    b.write32(kGp0, uv << 8);
}

void textured4(Bus& b, u32 x, u32 y, u32 s) { textured(b, x, y, s, 0, false, false); }
void textured15(Bus& b, u32 x, u32 y, u32 s) { textured(b, x, y, s, 2, false, false); }
void textured_shaded_semi(Bus& b, u32 x, u32 y, u32 s) { textured(b, x, y, s, 2, true, true); }

void rectangle(Bus& b, u32 x, u32 y, u32 s) {
    b.write32(kGp0, 0x60204060);
    b.write32(kGp0, xy(x, y));
    b.write32(kGp0, xy(s, s));
}

void run(Bus& bus, const Case& c) {
    // Fewer repetitions for larger shapes keep the work in bounds: as triangles, sides 8, 32 and
    // 128 cover about 12.8, 30.7 and 32.8 million pixels.
    const u32 count = c.side <= 8 ? 400000 : c.side <= 32 ? 60000 : 4000;
    const auto start = std::chrono::steady_clock::now();
    // Positions vary but stay inside 320 x 240. For side 128, x is at most 191 and y at most 111,
    // so the far corner is at most (319, 239).
    for (u32 i = 0; i < count; ++i) c.emit(bus, (i * 37) % (320 - c.side % 320), (i * 11) % (240 - c.side % 240), c.side);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Nominal area, half the square for a triangle; pixels are not counted as they are drawn.
    const double pixels = static_cast<double>(count) * c.side * c.side / (c.rectangle ? 1.0 : 2.0);
    const double per_second = count / seconds;
    std::printf("%-30s side %3u: %9.0f prims/s %8.1f Mpx/s  %8.0f prims per 1/60 s\n", c.name, c.side, per_second,
                pixels / seconds / 1e6, per_second * kFrameSeconds);
}

}  // namespace

int main() {
    auto bus = std::make_unique<Bus>();
    for (u32 word : {kDrawAreaTopLeft, kDrawAreaBottomRight, kDrawOffset}) bus->write32(kGp0, word);
    // Opaque texels and CLUT entries, so textured drawing writes every pixel it covers.
    for (u32 word : {0x02808080u, xy(640, 0), xy(256, 256), 0x02404040u, xy(640, 480), xy(16, 1)})
        bus->write32(kGp0, word);
    // Runs the drawing path once before the measured cases. It prints a line like theirs, which is
    // not part of the comparison.
    run(*bus, {"warm-up", 32, false, flat});
    const Case cases[] = {
        {"flat triangle", 8, false, flat},          {"flat triangle", 32, false, flat},
        {"flat triangle", 128, false, flat},        {"Gouraud triangle", 8, false, gouraud},
        {"Gouraud triangle", 32, false, gouraud},   {"Gouraud triangle", 128, false, gouraud},
        {"4-bit textured triangle", 32, false, textured4},
        {"15-bit textured triangle", 32, false, textured15},
        {"textured Gouraud semi triangle", 32, false, textured_shaded_semi},
        {"flat rectangle", 8, true, rectangle},     {"flat rectangle", 32, true, rectangle},
        {"flat rectangle", 128, true, rectangle},
    };
    for (const Case& c : cases) run(*bus, c);
    // For comparison, the runs above submit 1,632,000 primitives, the warm-up's 60,000 included.
    std::printf("draws counted by the GPU: %llu\n", static_cast<unsigned long long>(bus->gpu.draw_count));
    return 0;
}
