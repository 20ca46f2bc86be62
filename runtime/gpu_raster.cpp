// The software rasteriser: triangles, rectangles, lines, fills and VRAM copies, through the
// pixel pipeline (drawing area, mask bit, semi-transparency, textures, dithering).
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "runtime/gpu.hpp"

namespace velko3::runtime {
namespace {

// Bit 15 of a VRAM pixel. It protects a destination when check_mask is on, and in a texel the same
// bit enables blending.
constexpr u16 kMaskBit = 0x8000;
constexpr u16 kColorBits = 0x7FFF;
// Last valid column and row, 1023 and 511. They are inclusive, so half-open loop limits built from
// them add 1.
constexpr s32 kMaxX = static_cast<s32>(Gpu::kVramWidth) - 1;
constexpr s32 kMaxY = static_cast<s32>(Gpu::kVramHeight) - 1;

// Indexed [y & 3][x & 3] by VRAM position, so the pattern runs on unbroken across neighbouring
// triangles. The offsets apply to 8-bit channels before the low three bits go: 14 with offset 1
// stays 15 >> 3 = 1, with offset 2 it becomes 16 >> 3 = 2.
constexpr s8 kDitherTable[4][4] = {
    {-4, 0, -3, 1},
    {2, -2, 3, -1},
    {-3, 1, -4, 0},
    {3, -1, 2, -2},
};

constexpr u32 semi_mode(u16 page) { return (page >> 5) & 3; }

// Red sits in the low bits. Nothing is masked here, so an argument above 31 would spill into the
// next channel.
constexpr u16 pack555(u32 r, u32 g, u32 b) { return static_cast<u16>(r | (g << 5) | (b << 10)); }

// One 5-bit channel of a semi-transparent result: B the destination, F the new colour.
constexpr u32 blend_channel(u32 b, u32 f, u32 mode) {
    // With b = 20 and f = 16 the modes give 18, 31, 4 and 24. The operands are unsigned, so mode 2
    // must compare before it subtracts or a darker destination would wrap to a huge value.
    switch (mode) {
    case 0: return (b + f) / 2;
    case 1: return std::min(b + f, 31u);
    case 2: return b > f ? b - f : 0;
    default: return std::min(b + f / 4, 31u);
    }
}

// The result has bit 15 clear whatever the inputs held; plot_pixel sets the mask bit afterwards.
constexpr u16 blend(u16 back, u16 front, u32 mode) {
    return pack555(blend_channel(back & 31, front & 31, mode), blend_channel((back >> 5) & 31, (front >> 5) & 31, mode),
                   blend_channel((back >> 10) & 31, (front >> 10) & 31, mode));
}

// A float attribute stepped across the triangle: its value at the box corner and its steps.
struct Gradient {
    // Value at the first pixel of the clipped box (sx, sy), which need not lie inside the
    // triangle.
    float at_corner;
    float per_pixel;
    float per_row;
};

// Edge function k belongs to the edge opposite vertex k. It equals the triangle's doubled area at
// that vertex and 0 along the edge, so divided by the area it is the weight of vertex k.
struct EdgeSteps {
    s64 corner[3];
    s64 per_pixel[3];
    s64 per_row[3];
};

// Interpolates by weighting the vertex values with the edge functions. The sums stay in exact
// integers until the one multiplication by inv, the reciprocal of the doubled area. For (0,0),
// (0,4), (4,0) the area is 16; a value of 80 at the last vertex alone steps by 4 * 80 / 16 = 20
// per pixel.
Gradient gradient(const EdgeSteps& e, s64 a0, s64 a1, s64 a2, float inv) {
    const s64 at = e.corner[0] * a0 + e.corner[1] * a1 + e.corner[2] * a2;
    const s64 px = a0 * e.per_pixel[0] + a1 * e.per_pixel[1] + a2 * e.per_pixel[2];
    const s64 row = a0 * e.per_row[0] + a1 * e.per_row[1] + a2 * e.per_row[2];
    return {static_cast<float>(at) * inv, static_cast<float>(px) * inv, static_cast<float>(row) * inv};
}

// Edge from vertex a to vertex b: top-left when it runs downward, or is horizontal and runs left.
constexpr bool top_left(const GpuVertex& a, const GpuVertex& b) { return b.y > a.y || (b.y == a.y && b.x < a.x); }

// Shifts 0, 8 and 16 select red, green and blue. The result is signed so that differences between
// two vertices may be negative.
constexpr s32 channel(u32 color, u32 shift) { return static_cast<s32>((color >> shift) & 0xFF); }

constexpr s32 clamp_byte(s32 v) { return std::clamp(v, 0, 255); }

}  // namespace

u16 rgb24_to_rgb555(u32 c) { return pack555((c >> 3) & 31, (c >> 11) & 31, (c >> 19) & 31); }

// Clamping comes after the offset and before the shift: 254 + 3 is held at 255 and gives 31, and 2
// - 4 is held at 0 instead of wrapping.
u16 rgb_to_rgb555_dithered(s32 r, s32 g, s32 b, s32 offset) {
    return pack555(static_cast<u32>(clamp_byte(r + offset)) >> 3, static_cast<u32>(clamp_byte(g + offset)) >> 3,
                   static_cast<u32>(clamp_byte(b + offset)) >> 3);
}

// Flipping the sign bit and subtracting its weight extends the sign without a branch: 0x3FF gives
// 1023, 0x400 gives -1024 and 0x7FF gives -1. Bits above the low 11 are ignored.
s32 sign_extend_11(u32 w) { return static_cast<s32>((w & 0x7FF) ^ 0x400) - 0x400; }

void Gpu::plot_pixel(s32 x, s32 y, u16 color, bool semi, u32 mode, bool force_mask) {
    if (x < draw_x1 || x > draw_x2 || y < draw_y1 || y > draw_y2) return;
    // The drawing area is separate state that may reach past VRAM, so this test is what keeps the
    // unsigned index below within the vector.
    if (x < 0 || x > kMaxX || y < 0 || y > kMaxY) return;
    u16& dst = vram[static_cast<u32>(y) * kVramWidth + static_cast<u32>(x)];
    if (check_mask && (dst & kMaskBit)) return;
    // The opaque path drops the source's bit 15, so the stored mask bit depends solely on set_mask
    // and force_mask.
    u16 result = semi ? blend(dst, color, mode) : static_cast<u16>(color & kColorBits);
    if (set_mask || force_mask) result |= kMaskBit;
    dst = result;
}

namespace {

// The texture state of one primitive, decoded once so that each texel costs two VRAM reads.
struct TextureSampler {
    // Borrowed from the vector, so the sampler must not outlive it or a resize. Reads see the
    // current pixels, including ones the same primitive has just written.
    const u16* vram;
    u32 and_u, or_u, and_v, or_v;  // texture window
    u32 page_x, page_y, depth;
    u32 clut_x, clut_y;

    // The window holds 5-bit masks and offsets in units of 8 texels. Masked coordinate bits are
    // cleared, then replaced by the offset bits under the same mask. With mask 1 and offset 1,
    // and_u is 0xF7 and or_u is 8, so u = 0 to 7 reads texels 8 to 15.
    TextureSampler(const std::vector<u16>& pixels, u32 window, u16 clut, u16 page)
        : vram(pixels.data()),
          and_u(~((window & 31) * 8) & 0xFF),
          or_u(((window >> 10) & (window & 31) & 31) * 8),
          and_v(~(((window >> 5) & 31) * 8) & 0xFF),
          or_v(((window >> 15) & (window >> 5) & 31) * 8),
          page_x((page & 0xFu) * 64),
          page_y(((page >> 4) & 1u) * 256),
          depth((page >> 7) & 3),
          clut_x((clut & 0x3Fu) * 16),
          clut_y((clut >> 6) & 0x1FFu) {}

    u16 sample(u32 u, u32 v) const {
        u = (u & and_u) | or_u;
        v = (v & and_v) | or_v;
        const u32 row = (v + page_y) & (Gpu::kVramHeight - 1);
        // Depths 2 and 3 store the colour itself, one texel per VRAM pixel, and use no palette.
        if (depth >= 2) return vram[Gpu::vram_index(page_x + u, row)];
        // Indexed texels are packed from the low bits up, four or two to a VRAM pixel. At depth 0,
        // u = 6 reads the second pixel and shifts by 8.
        const u32 index = depth == 0 ? (vram[Gpu::vram_index(page_x + u / 4, row)] >> ((u & 3) * 4)) & 0xF
                                     : (vram[Gpu::vram_index(page_x + u / 2, row)] >> ((u & 1) * 8)) & 0xFF;
        return vram[Gpu::vram_index(clut_x + index, clut_y)];
    }
};

}  // namespace

// Transparency is judged on the final colour after the palette lookup: 0x0000 is transparent,
// while 0x8000 is an opaque black.
u16 Gpu::sample_texel(u8 u, u8 v, u16 clut, u16 page, bool* transparent) const {
    const u16 texel = TextureSampler(vram, texture_window, clut, page).sample(u, v);
    *transparent = texel == 0;
    return texel;
}

// Clips the bounding box, fixes the winding and picks the matching loop. The vertex array is the
// caller's and may come back with its last two entries exchanged.
void Gpu::raster_triangle(GpuVertex (&v)[3], const PolygonAttributes& attributes) {
    const auto [min_x, max_x] = std::minmax({v[0].x, v[1].x, v[2].x});
    const auto [min_y, max_y] = std::minmax({v[0].y, v[1].y, v[2].y});
    // All four limits are inclusive and lie within both VRAM and the drawing area. The direct
    // writes in rasterise_triangle depend on this, as they do no bounds test of their own.
    const s32 sx = std::max({0, draw_x1, min_x});
    const s32 ex = std::min({kMaxX, draw_x2, max_x});
    const s32 sy = std::max({0, draw_y1, min_y});
    const s32 ey = std::min({kMaxY, draw_y2, max_y});
    if (sx > ex || sy > ey) return;
    s64 area = s64{v[1].y - v[0].y} * (v[2].x - v[0].x) - s64{v[2].y - v[0].y} * (v[1].x - v[0].x);
    // A degenerate triangle covers nothing, and its area could not be inverted later.
    if (area == 0) return;
    if (area < 0) {
        // The inside test expects non-negative edge functions, so the winding is reversed. Whole
        // vertices move, keeping colours and texture coordinates attached, and v[0] stays put
        // because flat shading takes its colour from there.
        std::swap(v[1], v[2]);
        area = -area;
    }
    if (attributes.textured) {
        if (attributes.gouraud) rasterise_triangle<true, true>(v, attributes, sx, sy, ex, ey, area);
        else rasterise_triangle<true, false>(v, attributes, sx, sy, ex, ey, area);
    } else {
        if (attributes.gouraud) rasterise_triangle<false, true>(v, attributes, sx, sy, ex, ey, area);
        else rasterise_triangle<false, false>(v, attributes, sx, sy, ex, ey, area);
    }
    mark_dirty_outside_display();
}

// Walks the box row by row, updating edge functions and attributes by addition alone. It needs a
// positive area and a box already clipped by raster_triangle. The template flags remove the
// shading choices from the pixel loop.
template <bool Textured, bool Gouraud>
void Gpu::rasterise_triangle(const GpuVertex (&v)[3], const PolygonAttributes& a, s32 sx, s32 sy, s32 ex, s32 ey,
                             s64 area) {
    const u32 mode = semi_mode(Textured ? a.page : texpage);
    // The dither switch comes from texpage even when a textured polygon brings its own page. Flat
    // untextured and raw textured triangles skip dithering.
    const bool dither = (texpage & 0x200) && (Gouraud || (Textured && !a.raw));
    // When the destination need not be read and no mask bit is forced by state, pixels can be
    // stored without going through plot_pixel.
    const bool direct = !a.semi && !check_mask && !set_mask;

    const s64 x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
    EdgeSteps e{};
    e.corner[0] = (sx - x1) * (y2 - y1) - (sy - y1) * (x2 - x1);
    e.corner[1] = (sx - x2) * (y0 - y2) - (sy - y2) * (x0 - x2);
    e.corner[2] = (sx - x0) * (y1 - y0) - (sy - y0) * (x1 - x0);
    // These steps are the change of the corner formulas for x + 1, and per_row below for y + 1;
    // they must stay in agreement with them.
    e.per_pixel[0] = y2 - y1;
    e.per_pixel[1] = y0 - y2;
    e.per_pixel[2] = y1 - y0;
    e.per_row[0] = x1 - x2;
    e.per_row[1] = x2 - x0;
    e.per_row[2] = x0 - x1;
    // Non-top-left edges exclude their own pixels, so shared edges are drawn once.
    s64 row_edge[3] = {
        e.corner[0] - (top_left(v[1], v[2]) ? 0 : 1),
        e.corner[1] - (top_left(v[2], v[0]) ? 0 : 1),
        e.corner[2] - (top_left(v[0], v[1]) ? 0 : 1),
    };

    // The gradients use the unbiased corners in e, so the one-unit shift in row_edge affects
    // coverage but not colours or texture coordinates.
    const float inv = 1.0f / static_cast<float>(area);
    Gradient r{}, g{}, b{}, tu{}, tv{};
    if constexpr (Gouraud) {
        r = gradient(e, channel(v[0].color, 0), channel(v[1].color, 0), channel(v[2].color, 0), inv);
        g = gradient(e, channel(v[0].color, 8), channel(v[1].color, 8), channel(v[2].color, 8), inv);
        b = gradient(e, channel(v[0].color, 16), channel(v[1].color, 16), channel(v[2].color, 16), inv);
    }
    s32 u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    if constexpr (Textured) {
        tu = gradient(e, v[0].u, v[1].u, v[2].u, inv);
        tv = gradient(e, v[0].v, v[1].v, v[2].v, inv);
        u_min = std::min({v[0].u, v[1].u, v[2].u});
        u_max = std::max({v[0].u, v[1].u, v[2].u});
        v_min = std::min({v[0].v, v[1].v, v[2].v});
        v_max = std::max({v[0].v, v[1].v, v[2].v});
    }
    const TextureSampler sampler(vram, texture_window, a.clut, a.page);
    const u16 flat_color = rgb24_to_rgb555(v[0].color);
    const s32 flat_r = channel(v[0].color, 0), flat_g = channel(v[0].color, 8), flat_b = channel(v[0].color, 16);

    float row_r = r.at_corner, row_g = g.at_corner, row_b = b.at_corner;
    float row_u = tu.at_corner, row_v = tv.at_corner;
    for (s32 y = sy; y <= ey; ++y) {
        s64 e0 = row_edge[0], e1 = row_edge[1], e2 = row_edge[2];
        float cr = row_r, cg = row_g, cb = row_b, cu = row_u, cv = row_v;
        u16* line = &vram[static_cast<u32>(y) * kVramWidth];
        const s8* dither_row = kDitherTable[y & 3];
        for (s32 x = sx; x <= ex; ++x) {
            // The OR is negative as soon as one term is, so a single comparison tests all three
            // edges.
            if ((e0 | e1 | e2) >= 0) {
                const s32 d = dither ? dither_row[x & 3] : 0;
                if constexpr (Textured) {
                    // Repeated float additions can drift slightly past a vertex value; the clamp
                    // keeps the fetch within the range the vertices span.
                    const s32 iu = std::clamp(static_cast<s32>(cu), u_min, u_max);
                    const s32 iv = std::clamp(static_cast<s32>(cv), v_min, v_max);
                    const u16 texel = sampler.sample(static_cast<u32>(iu), static_cast<u32>(iv));
                    if (texel != 0) {  // texel 0 is transparent
                        // Saved before modulation, which returns a colour with bit 15 clear.
                        const u16 stp = texel & kMaskBit;
                        u16 color = texel;
                        if (!a.raw) {
                            const s32 fr = Gouraud ? clamp_byte(static_cast<s32>(cr)) : flat_r;
                            const s32 fg = Gouraud ? clamp_byte(static_cast<s32>(cg)) : flat_g;
                            const s32 fb = Gouraud ? clamp_byte(static_cast<s32>(cb)) : flat_b;
                            // A 5-bit texel times an 8-bit colour, shifted by 4, gives an 8-bit
                            // channel, with 128 as neutral: 20 * 128 >> 4 = 160, which packs back
                            // to 20. Brighter colours can exceed 255, hence the limit.
                            color = rgb_to_rgb555_dithered(std::min(((texel & 31) * fr) >> 4, 255),
                                                           std::min((((texel >> 5) & 31) * fg) >> 4, 255),
                                                           std::min((((texel >> 10) & 31) * fb) >> 4, 255), d);
                        }
                        // Keeps the texel's bit 15, matching what force_mask does in the
                        // plot_pixel branch.
                        if (direct) line[x] = static_cast<u16>((color & kColorBits) | stp);
                        else plot_pixel(x, y, color, a.semi && stp, mode, stp != 0);
                    }
                } else {
                    // No clamp is needed on the interpolated values here, since the packing
                    // function clamps after adding the offset.
                    const u16 color = Gouraud ? rgb_to_rgb555_dithered(static_cast<s32>(cr), static_cast<s32>(cg),
                                                                       static_cast<s32>(cb), d)
                                              : flat_color;
                    if (direct) line[x] = color;
                    else plot_pixel(x, y, color, a.semi, mode, false);
                }
            }
            // The steps also run for uncovered and transparent pixels; skipping them would shift
            // the rest of the row.
            e0 += e.per_pixel[0];
            e1 += e.per_pixel[1];
            e2 += e.per_pixel[2];
            if constexpr (Gouraud) {
                cr += r.per_pixel;
                cg += g.per_pixel;
                cb += b.per_pixel;
            }
            if constexpr (Textured) {
                cu += tu.per_pixel;
                cv += tv.per_pixel;
            }
        }
        // The next row starts from the saved row values, so rounding gathered along one row is not
        // carried down.
        for (int k = 0; k < 3; ++k) row_edge[k] += e.per_row[k];
        if constexpr (Gouraud) {
            row_r += r.per_row;
            row_g += g.per_row;
            row_b += b.per_row;
        }
        if constexpr (Textured) {
            row_u += tu.per_row;
            row_v += tv.per_row;
        }
    }
}

void Gpu::raster_rectangle(u32 command, s32 X, s32 Y, s32 width, s32 height, u32 color, u8 u, u8 v, u16 clut) {
    const bool textured = (command >> 26) & 1;
    const bool semi = (command >> 25) & 1;
    const bool raw = (command >> 24) & 1;
    const u32 mode = semi_mode(texpage);
    // Flipping runs the texture coordinate backwards from its start, wrapping in 8 bits: u = 2 at
    // column 3 reads 255.
    const bool flip_x = texpage & (1u << 12);
    const bool flip_y = texpage & (1u << 13);
    // Only columns and rows inside the drawing area and VRAM can be plotted.
    const s32 j0 = std::max({0, draw_x1 - X, -X});
    // The end is exclusive while draw_x2 is inclusive, hence the + 1. With X = -5, width 16 and a
    // full drawing area, j runs from 5 to 15, so clipping leaves the texture aligned to the
    // unclipped corner. A rectangle wholly outside gives an empty range.
    const s32 j1 = std::min({width, draw_x2 - X + 1, kMaxX - X + 1});
    const s32 i0 = std::max({0, draw_y1 - Y, -Y});
    const s32 i1 = std::min({height, draw_y2 - Y + 1, kMaxY - Y + 1});
    const TextureSampler sampler(vram, texture_window, clut, texpage);
    const u16 flat = rgb24_to_rgb555(color);
    const u32 cr = color & 0xFF, cg = (color >> 8) & 0xFF, cb = (color >> 16) & 0xFF;
    for (s32 i = i0; i < i1; ++i) {
        const u8 tv = static_cast<u8>(flip_y ? v - i : v + i);
        for (s32 j = j0; j < j1; ++j) {
            if (!textured) {
                plot_pixel(X + j, Y + i, flat, semi, mode, false);
                continue;
            }
            const u8 tu = static_cast<u8>(flip_x ? u - j : u + j);
            const u16 texel = sampler.sample(tu, tv);
            if (texel == 0) continue;  // transparent
            const bool stp = texel & kMaskBit;
            u16 out = texel;
            if (!raw) {
                // Rounds to nearest directly in 5 bits, unlike the triangle path, which truncates:
                // texel 20 with colour 100 gives 2064 / 128 = 16.
                out = pack555(std::min(((texel & 31u) * cr + 64) / 128, 31u),
                              std::min((((texel >> 5) & 31u) * cg + 64) / 128, 31u),
                              std::min((((texel >> 10) & 31u) * cb + 64) / 128, 31u));
            }
            // The texel's bit 15 both permits blending and is written back as the mask bit.
            plot_pixel(X + j, Y + i, out, semi && stp, mode, stp);
        }
    }
    mark_dirty_outside_display();
}

void Gpu::raster_line(const GpuVertex& p0, const GpuVertex& p1, bool gouraud, bool semi) {
    const s32 dx = p1.x - p0.x;
    const s32 dy = p1.y - p0.y;
    const u32 mode = semi_mode(texpage);
    const s32 steps = std::max(std::abs(dx), std::abs(dy));
    const u16 flat = rgb24_to_rgb555(p0.color);
    // Both ends coincide, and the interpolation below would divide by zero.
    if (steps == 0) {
        plot_pixel(p0.x, p0.y, flat, semi, mode, false);
        return;
    }
    // One pixel per step along the longer axis, with both end points included. For dx = 10 and dy
    // = 3, step 5 lands 5 columns across and 15 / 10 = 1 row down.
    for (s32 i = 0; i <= steps; ++i) {
        u16 color = flat;
        if (gouraud) {
            s32 c[3];
            for (u32 k = 0; k < 3; ++k) {
                const s32 c0 = channel(p0.color, 8 * k), c1 = channel(p1.color, 8 * k);
                c[k] = c0 + ((c1 - c0) * i) / steps;
            }
            color = rgb_to_rgb555_dithered(c[0], c[1], c[2], 0);
        }
        plot_pixel(p0.x + (dx * i) / steps, p0.y + (dy * i) / steps, color, semi, mode, false);
    }
}

// Writes straight to VRAM, bypassing the drawing area and mask test, and clears bit 15.
// Coordinates wrap: x = 1020 with width 16 fills columns 1020 to 1023, then 0 to 11.
void Gpu::raster_fill(u32 color, u32 x, u32 y, u32 width, u32 height) {
    const u16 pixel = rgb24_to_rgb555(color);
    for (u32 i = 0; i < height; ++i)
        for (u32 j = 0; j < width; ++j) vram[vram_index(x + j, y + i)] = pixel;
    vram_dirty = true;
}

// Source and destination wrap separately and bit 15 travels with the pixel. Copying one column to
// the right within a row repeats the first source pixel across the width.
void Gpu::raster_copy(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height) {
    // Pixel by pixel in order: overlapping copies read what they already wrote.
    for (u32 r = 0; r < height; ++r)
        for (u32 c = 0; c < width; ++c) vram[vram_index(dst_x + c, dst_y + r)] = vram[vram_index(src_x + c, src_y + r)];
    vram_dirty = true;
}

}  // namespace velko3::runtime
