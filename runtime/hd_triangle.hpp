#pragma once
// One primitive as the HD renderer redraws it: VRAM-pixel vertices with their colours and
// texture coordinates, the texture state and clip rectangle of the moment, and drawing flags.
#include <array>

#include "common/types.hpp"

namespace velko3::runtime {

struct HdTriangle {
    std::array<float, 3> x{};
    std::array<float, 3> y{};
    std::array<u32, 3> color{};  // 0xBBGGRR per vertex
    std::array<float, 3> u{};    // texel coordinate, or a VRAM column for blits
    std::array<float, 3> v{};    // texel coordinate, or a VRAM row for blits
    u16 clut = 0;
    u16 texpage = 0;
    u32 texture_window = 0;
    s16 clip_x1 = 0;
    s16 clip_y1 = 0;
    s16 clip_x2 = 0;
    s16 clip_y2 = 0;
    u8 textured = 0;
    u8 gouraud = 0;
    u8 raw_texture = 0;
    u8 semi_transparent = 0;
    u8 vram_blit = 0;
};

}  // namespace velko3::runtime
