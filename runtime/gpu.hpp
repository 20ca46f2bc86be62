#pragma once
// The graphics processor: VRAM, the GP0 and GP1 ports, GPUSTAT and GPUREAD, the drawing and
// display state, the software rasteriser and the primitive capture for the HD renderer.
#include <array>
#include <filesystem>
#include <vector>

#include "common/types.hpp"
#include "runtime/hd_triangle.hpp"

namespace velko3::runtime {

// One polygon vertex as the command gave it: position before the drawing offset, colour
// 0xBBGGRR and texture coordinate.
struct GpuVertex {
    s32 x = 0;
    s32 y = 0;
    u32 color = 0;
    u8 u = 0;
    u8 v = 0;
};

// Shared state of one polygon's triangles.
struct PolygonAttributes {
    bool textured = false;
    bool gouraud = false;
    bool raw = false;   // texels are not modulated
    bool semi = false;  // semi-transparent
    u16 clut = 0;
    u16 page = 0;  // the polygon's texture page (texpage when untextured)
};

// GP0 words a command needs, by command byte.
u32 gp0_command_words(u8 command);
u16 rgb24_to_rgb555(u32 color);
u16 rgb_to_rgb555_dithered(s32 r, s32 g, s32 b, s32 offset);
s32 sign_extend_11(u32 word);

class Gpu {
public:
    static constexpr u32 kVramWidth = 1024;
    static constexpr u32 kVramHeight = 512;
    static constexpr u32 kFifoSize = 16;
    static constexpr std::size_t kHdListLimit = 65536;
    // Display buffer 1 begins at this row.
    static constexpr s32 kBufferSplitY = 200;
    // Drawing areas that end at or before these lie inside the display buffers.
    static constexpr s32 kDisplayRegionMaxX = 511;
    static constexpr s32 kDisplayRegionMaxY = 455;

    static constexpr u32 kModeCommand = 0;
    static constexpr u32 kModeUpload = 1;
    static constexpr u32 kModePolyline = 2;

    std::vector<u16> vram = std::vector<u16>(kVramWidth * kVramHeight, 0);
    u32 gp0_mode = kModeCommand;
    std::array<u32, kFifoSize> fifo{};
    u32 fifo_count = 0;
    u32 fifo_expected = 0;
    u32 transfer_x = 0;
    u32 transfer_y = 0;
    u32 transfer_width = 0;
    u32 transfer_height = 0;
    u32 transfer_col = 0;
    u32 transfer_row = 0;
    bool vram_read_active = false;
    u16 texpage = 0;
    u32 texture_window = 0;
    s32 draw_x1 = 0;
    s32 draw_y1 = 0;
    s32 draw_x2 = 1023;
    s32 draw_y2 = 511;
    s32 draw_offset_x = 0;
    s32 draw_offset_y = 0;
    bool set_mask = false;
    bool check_mask = false;
    u32 display_x = 0;
    u32 display_y = 0;
    u32 h_range_start = 0x200;
    u32 h_range_end = 0xC00;
    u32 v_range_start = 0x10;
    u32 v_range_end = 0x100;
    u32 display_mode = 0;
    u32 dma_direction = 0;
    bool display_disabled = true;
    u32 gpu_info = 0;
    u64 gp0_count = 0;
    u64 gp1_count = 0;
    u64 upload_count = 0;
    u64 draw_count = 0;
    u64 flip_count = 0;
    bool verbose = false;  // the GPU trace
    bool use_hd = false;   // the HD switch
    bool vram_dirty = true;
    bool upload_presented = false;
    std::array<std::vector<HdTriangle>, 2> hd_lists;
    std::vector<HdTriangle> presented;
    s32 presented_buffer = -1;
    u64 presented_version = 0;
    u64 live_version = 0;
    u32 shown_x = 0;
    u32 shown_y = 0;
    u32 shown_width = 320;
    u32 shown_height = 240;

    Gpu();
    void reset();

    // Ports.
    void write_gp0(u32 word);
    void write_gp1(u32 word);
    u32 read_gpuread();
    u32 read_gpustat() const;

    // Display geometry.
    u32 display_width() const;
    u32 display_height() const;

    // Read by the HD renderer.
    const std::vector<HdTriangle>& presented_hd_triangles() const;
    u32 presented_origin_x() const;
    u32 presented_origin_y() const;
    u32 presented_width() const;
    u32 presented_height() const;
    bool take_vram_dirty() {
        const bool was = vram_dirty;
        vram_dirty = false;
        return was;
    }
    void mark_vram_dirty() { vram_dirty = true; }

    // The VRAM pixel at (x, y), both wrapping at the VRAM edges, as 0x00RRGGBB: each 5-bit
    // channel widened to 8 bits, bit 15 ignored.
    u32 vram_rgb(u32 x, u32 y) const {
        const u32 p = vram[vram_index(x, y)];
        return widen_channel(p & 31) << 16 | widen_channel((p >> 5) & 31) << 8 | widen_channel((p >> 10) & 31);
    }
    static constexpr u32 widen_channel(u32 c) { return c << 3 | c >> 2; }

    // Binary PPM pictures of the display area and of the whole VRAM; false when the file
    // cannot be written completely.
    bool dump_display_ppm(const std::filesystem::path& path) const;
    bool dump_vram_ppm(const std::filesystem::path& path) const;

    // Drawing operations: each captures its HD record, then rasterises.
    void plot_pixel(s32 x, s32 y, u16 color, bool semi, u32 mode, bool force_mask);
    u16 sample_texel(u8 u, u8 v, u16 clut, u16 page, bool* transparent) const;
    void draw_triangle(GpuVertex v0, GpuVertex v1, GpuVertex v2, const PolygonAttributes& attributes);
    void draw_rectangle(u32 command, s32 x, s32 y, s32 width, s32 height, u32 color, u8 u, u8 v, u16 clut);
    void draw_line(GpuVertex v0, GpuVertex v1, bool gouraud, bool semi);
    void fill_rectangle(u32 color, u32 x, u32 y, u32 width, u32 height);
    void copy_rectangle(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height);

    // Capture for the HD renderer (gpu.cpp).
    void push_hd_triangle(const HdTriangle& triangle, int buffer);

    static constexpr u32 vram_index(u32 x, u32 y) { return (y & (kVramHeight - 1)) * kVramWidth + (x & (kVramWidth - 1)); }

private:
    void write_gp0_command(u32 word);
    void write_gp0_upload(u32 word);
    bool store_upload_pixel(u16 pixel);
    u16 next_read_pixel();
    void execute_command();
    void execute_polygon(u8 command);
    void execute_line(u8 command);
    void execute_rectangle(u8 command);
    void start_upload();
    void start_download();
    void finish_upload();
    void set_display_start(u32 value);
    void reset_port_state();

    // Capture steps.
    int primitive_buffer() const;
    HdTriangle clipped_record() const;
    void capture_triangle(const GpuVertex (&v)[3], const PolygonAttributes& attributes);
    void capture_rectangle(u32 command, s32 x, s32 y, s32 width, s32 height, u32 color, u8 u, u8 v, u16 clut);
    void capture_line(const GpuVertex& v0, const GpuVertex& v1, bool gouraud, bool semi);
    void capture_fill(u32 color, u32 x, u32 y, u32 width, u32 height);
    void capture_upload();
    void capture_copy(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height);
    void flip_lists();

    bool hd_skips_primitive() const { return use_hd && draw_x2 <= kDisplayRegionMaxX && draw_y2 <= kDisplayRegionMaxY; }
    void mark_dirty_outside_display() {
        if (draw_x2 > kDisplayRegionMaxX || draw_y2 > kDisplayRegionMaxY) vram_dirty = true;
    }
    bool write_ppm(const std::filesystem::path& path, u32 x0, u32 y0, u32 width, u32 height) const;

    // Pixel work (gpu_raster.cpp), in drawing-offset coordinates.
    void raster_triangle(GpuVertex (&v)[3], const PolygonAttributes& attributes);
    void raster_rectangle(u32 command, s32 x, s32 y, s32 width, s32 height, u32 color, u8 u, u8 v, u16 clut);
    void raster_line(const GpuVertex& v0, const GpuVertex& v1, bool gouraud, bool semi);
    void raster_fill(u32 color, u32 x, u32 y, u32 width, u32 height);
    void raster_copy(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height);
    template <bool Textured, bool Gouraud>
    void rasterise_triangle(const GpuVertex (&v)[3], const PolygonAttributes& attributes, s32 sx, s32 sy, s32 ex, s32 ey,
                            s64 area);
};

}  // namespace velko3::runtime
