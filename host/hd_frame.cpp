/*
 * Turns the triangles recorded for one frame into vertices and draw batches, and works out where
 * VRAM pixels land on the output. The viewport comes first, the display mapping is built from it,
 * and hd_screen_rect uses that mapping to place clip rectangles. build_hd_batches drops what falls
 * outside and lets a triangle join only the batch just before it, so drawing order is kept.
 * Nothing is stored between calls.
 */
#include "host/hd_frame.hpp"

#include <algorithm>
#include <cmath>

namespace velko3::host {

double hd_aspect_ratio(bool widescreen, bool full_vram) {
    if (full_vram) return kAspectFullVram;
    return widescreen ? kAspectWide : kAspectClassic;
}

HdViewport hd_viewport(s32 width, s32 height, double ratio) {
    HdViewport viewport;
    if (width < 1 || height < 1) return viewport;
    // An output wider than the ratio gets bars left and right: 1920x1080 at 4:3 gives width 1440
    // and left 240. Otherwise the bars go above and below.
    if (static_cast<double>(width) / height > ratio) {
        viewport.height = height;
        viewport.width = static_cast<s32>(height * ratio + 0.5);
        viewport.left = (width - viewport.width) / 2;
    } else {
        viewport.width = width;
        viewport.height = static_cast<s32>(width / ratio + 0.5);
        viewport.top = (height - viewport.height) / 2;
    }
    return viewport;
}

HdDisplayMapping hd_display_mapping(const HdViewport& viewport, u32 origin_x, u32 origin_y, u32 display_width,
                                    u32 display_height) {
    HdDisplayMapping mapping;
    mapping.viewport = viewport;
    mapping.origin_x = static_cast<float>(origin_x);
    mapping.origin_y = static_cast<float>(origin_y);
    // At least 1, so that a zero display size cannot divide by zero.
    const float dw = static_cast<float>(std::max<u32>(display_width, 1));
    const float dh = static_cast<float>(std::max<u32>(display_height, 1));
    mapping.scale_x = static_cast<float>(viewport.width) / dw;
    mapping.scale_y = static_cast<float>(viewport.height) / dh;
    return mapping;
}

// Rounds outwards, with the far edge one past the inclusive pixel. At scale 4.5 and viewport left
// 240, column 1 covers 244 to 249. A rectangle wholly outside has both edges clamped to the same
// border, so it comes out empty.
HdScreenRect hd_screen_rect(const HdDisplayMapping& mapping, s32 x1, s32 y1, s32 x2, s32 y2) {
    const HdViewport& vp = mapping.viewport;
    auto clamp_x = [&](double value) { return static_cast<s32>(std::clamp<double>(value, vp.left, vp.left + vp.width)); };
    auto clamp_y = [&](double value) { return static_cast<s32>(std::clamp<double>(value, vp.top, vp.top + vp.height)); };
    HdScreenRect rect;
    rect.left = clamp_x(vp.left + std::floor((x1 - mapping.origin_x) * mapping.scale_x));
    rect.top = clamp_y(vp.top + std::floor((y1 - mapping.origin_y) * mapping.scale_y));
    rect.right = clamp_x(vp.left + std::ceil((x2 + 1 - mapping.origin_x) * mapping.scale_x));
    rect.bottom = clamp_y(vp.top + std::ceil((y2 + 1 - mapping.origin_y) * mapping.scale_y));
    return rect;
}

namespace {

bool joins_batch(const HdBatch& batch, const runtime::HdTriangle& t, u8 mode) {
    if (batch.clip_x1 != t.clip_x1 || batch.clip_y1 != t.clip_y1 || batch.clip_x2 != t.clip_x2 ||
        batch.clip_y2 != t.clip_y2)
        return false;
    if (batch.vram_blit != t.vram_blit || batch.semi_transparent != t.semi_transparent) return false;
    // Opaque triangles may mix textured and plain, since one shader and blend state draws both.
    // Semi-transparent ones may not: textured batches take two passes and the mode selects the
    // blend state.
    if (t.semi_transparent && (batch.textured != t.textured || batch.blend_mode != mode)) return false;
    return true;
}

HdVertex corner_vertex(const runtime::HdTriangle& t, int i) {
    HdVertex v{};
    v.pos[0] = t.x[i];
    v.pos[1] = t.y[i];
    v.col[0] = static_cast<float>(t.color[i] & 0xFF) / 255.0f;
    v.col[1] = static_cast<float>((t.color[i] >> 8) & 0xFF) / 255.0f;
    v.col[2] = static_cast<float>((t.color[i] >> 16) & 0xFF) / 255.0f;
    v.uv[0] = t.u[i];
    v.uv[1] = t.v[i];
    // Texture page 0x001F with CLUT 0x7800 packs to 0x001F7800.
    v.clutTpage = static_cast<u32>(t.texpage) * 65536u + t.clut;
    v.flags = static_cast<u32>(t.textured) + 2u * t.raw_texture;
    v.texWin = t.texture_window;
    return v;
}

}  // namespace

HdBuildResult build_hd_batches(const std::vector<runtime::HdTriangle>& triangles, const HdDisplayMapping& mapping,
                               std::vector<HdVertex>& vertices, std::vector<HdBatch>& batches) {
    vertices.clear();
    batches.clear();
    HdBuildResult result;
    for (const runtime::HdTriangle& t : triangles) {
        if (hd_screen_rect(mapping, t.clip_x1, t.clip_y1, t.clip_x2, t.clip_y2).empty()) continue;
        ++result.kept;
        if (t.vram_blit) result.any_blit = true;
        // Taken before the three corners are added, so a new batch starts at this triangle.
        const u32 first = static_cast<u32>(vertices.size());
        for (int i = 0; i < 3; ++i) vertices.push_back(corner_vertex(t, i));
        const u8 mode = texpage_blend_mode(t.texpage);
        if (!batches.empty() && joins_batch(batches.back(), t, mode)) {
            // Vertices of consecutive kept triangles are contiguous, so extending the count is
            // enough.
            batches.back().vertex_count += 3;
            continue;
        }
        HdBatch batch;
        batch.first_vertex = first;
        batch.vertex_count = 3;
        batch.clip_x1 = t.clip_x1;
        batch.clip_y1 = t.clip_y1;
        batch.clip_x2 = t.clip_x2;
        batch.clip_y2 = t.clip_y2;
        batch.semi_transparent = t.semi_transparent;
        batch.textured = t.textured;
        batch.vram_blit = t.vram_blit;
        batch.blend_mode = mode;
        batches.push_back(batch);
    }
    return result;
}

}  // namespace velko3::host
