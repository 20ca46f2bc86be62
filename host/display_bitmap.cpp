/*
 * Converts the displayed part of VRAM from 15-bit pixels to 24-bit rows. Both writers hand the BMP
 * code a callback that fills one row at a time, so they produce the same picture and differ only
 * in how the file is made.
 */
#include "host/display_bitmap.hpp"

#include "runtime/gpu.hpp"

namespace velko3::host {
namespace {

// Repeating the top three bits at the bottom makes the range reach both ends: 0 stays 0, 16 gives
// 132 and 31 gives 255, where a plain shift would stop at 248.
constexpr u8 widen_channel(u32 c) { return static_cast<u8>(c << 3 | c >> 2); }

// Row `row` of the displayed area as blue, green, red bytes, wrapping round the VRAM edges.
void fill_display_row(const runtime::Gpu& gpu, s32 row, u8* bgr) {
    const u32 y = gpu.display_y + static_cast<u32>(row);
    for (u32 x = 0; x < gpu.display_width(); ++x) {
        const u16 p = gpu.vram[runtime::Gpu::vram_index(gpu.display_x + x, y)];
        // Red sits in the lowest five bits of a pixel, so the blue byte that comes first is taken
        // from the highest.
        bgr[x * 3 + 0] = widen_channel((p >> 10) & 31);
        bgr[x * 3 + 1] = widen_channel((p >> 5) & 31);
        bgr[x * 3 + 2] = widen_channel(p & 31);
    }
}

}  // namespace

bool write_display_bmp(const runtime::Gpu& gpu, const std::filesystem::path& path) {
    const u32 width = gpu.display_width();
    const u32 height = gpu.display_height();
    if (width == 0 || height == 0) return false;
    return write_bmp24(path, static_cast<s32>(width), static_cast<s32>(height),
                       [&](s32 row, u8* bgr) { fill_display_row(gpu, row, bgr); });
}

NewBitmap write_new_display_bmp(const runtime::Gpu& gpu, const std::filesystem::path& path, std::string& why) {
    return write_new_bmp24(path, static_cast<s32>(gpu.display_width()), static_cast<s32>(gpu.display_height()),
                           [&](s32 row, u8* bgr) { fill_display_row(gpu, row, bgr); }, why);
}

}  // namespace velko3::host
