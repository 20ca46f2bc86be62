#pragma once
// The platform-independent half of the HD renderer's frame composition: the output rectangle
// for an aspect ratio, VRAM rectangles mapped to the screen, and the conversion of the
// recorded triangles into vertices and draw batches.
#include <vector>

#include "common/types.hpp"
#include "runtime/hd_triangle.hpp"

namespace velko3::host {

// The vertex of both vertex shaders: 40 bytes, laid out as the input layout reads it.
struct HdVertex {
    float pos[2];  // VRAM pixels (HD) or clip space (blit)
    float col[3];  // 0-1
    float uv[2];
    u32 clutTpage;  // CLUT word in bits 0-15, texture page word in bits 16-31
    u32 flags;      // bit 0 textured, bit 1 raw texture
    u32 texWin;
};
static_assert(sizeof(HdVertex) == 40, "the input layout reads 40-byte vertices");

// One draw call: consecutive triangles that share a clip rectangle and blending.
struct HdBatch {
    u32 first_vertex = 0;
    u32 vertex_count = 0;
    s16 clip_x1 = 0;
    s16 clip_y1 = 0;
    s16 clip_x2 = 0;
    s16 clip_y2 = 0;
    u8 semi_transparent = 0;
    u8 textured = 0;
    u8 vram_blit = 0;
    u8 blend_mode = 0;
};

struct HdViewport {
    s32 left = 0;
    s32 top = 0;
    s32 width = 0;
    s32 height = 0;
};

struct HdScreenRect {
    s32 left = 0;
    s32 top = 0;
    s32 right = 0;
    s32 bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const HdScreenRect&) const = default;
};

// The display area of VRAM as the HD view maps it onto the viewport.
struct HdDisplayMapping {
    HdViewport viewport;
    float origin_x = 0;
    float origin_y = 0;
    float scale_x = 1;
    float scale_y = 1;
};

constexpr double kAspectClassic = 4.0 / 3.0;
constexpr double kAspectWide = 16.0 / 9.0;
constexpr double kAspectFullVram = 2.0;

double hd_aspect_ratio(bool widescreen, bool full_vram);
// The largest rectangle of the ratio centred in a width x height output.
HdViewport hd_viewport(s32 width, s32 height, double ratio);
HdDisplayMapping hd_display_mapping(const HdViewport& viewport, u32 origin_x, u32 origin_y, u32 display_width,
                                    u32 display_height);
// The inclusive VRAM rectangle (x1, y1)-(x2, y2) on the screen, clamped into the viewport.
HdScreenRect hd_screen_rect(const HdDisplayMapping& mapping, s32 x1, s32 y1, s32 x2, s32 y2);

struct HdBuildResult {
    u32 kept = 0;        // records whose clip rectangle shows on the screen
    bool any_blit = false;
};

// Rebuilds vertices and batches from the recorded list in list order, dropping records whose
// clip rectangle is off the screen and merging neighbours that can share one draw.
HdBuildResult build_hd_batches(const std::vector<runtime::HdTriangle>& triangles, const HdDisplayMapping& mapping,
                               std::vector<HdVertex>& vertices, std::vector<HdBatch>& batches);

// The semi-transparency mode of a texture page word.
constexpr u8 texpage_blend_mode(u16 texpage) { return static_cast<u8>((texpage >> 5) & 3); }

}  // namespace velko3::host
