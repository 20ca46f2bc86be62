/*
 * Turns GP0 words into drawing state, primitives and VRAM transfers, and GP1 words into display
 * state. Words collect in a FIFO until the command's length is reached, then execute_command
 * decodes them. A primitive is recorded as HD triangles in the list of its display buffer and also
 * rasterised into VRAM unless the HD renderer takes it over. A display-start write moves the
 * finished list into presented, which is then shown with the origin and size saved at that moment.
 * Uploads and downloads share one transfer rectangle and cursor, so starting either one restarts
 * it.
 */
#include "runtime/gpu.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "common/log.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kColorMask = 0xFFFFFF;
constexpr u32 kWhite = 0xFFFFFF;
constexpr u32 kPolylineTerminatorMask = 0xF000F000;
constexpr u32 kPolylineTerminator = 0x50005000;

// The first colour shares the command word, so a shaded polygon needs no extra word for it. Code
// 0x3C, a shaded textured quad, takes 12 words; 0x2C, its flat form, takes 9.
constexpr u32 polygon_words(u8 c) {
    const u32 n = (c & 0x08) ? 4 : 3;
    const bool textured = c & 0x04;
    const bool gouraud = c & 0x10;
    if (gouraud) return textured ? 3 * n : 2 * n;
    return textured ? 2 * n + 1 : n + 1;
}

// Command and position are the base; a texture word and, for size code 0 only, a size word are
// added. Code 0x64 has both and takes 4 words.
constexpr u32 rectangle_words(u8 c) {
    u32 words = 2;
    if (c & 0x04) ++words;
    if ((c & 0x18) == 0) ++words;
    return words;
}

constexpr u32 command_words(u8 c) {
    if (c == 0x02) return 3;
    if (c >= 0x20 && c <= 0x3F) return polygon_words(c);
    if (c >= 0x40 && c <= 0x5F) return (c & 0x10) ? 4 : 3;
    if (c >= 0x60 && c <= 0x7F) return rectangle_words(c);
    if (c >= 0x80 && c <= 0x9F) return 4;
    if (c >= 0xA0 && c <= 0xDF) return 3;
    // Settings and unknown codes are one word long, so they execute at once and cannot swallow the
    // command after them.
    return 1;
}

constexpr std::array<u8, 256> make_command_word_table() {
    std::array<u8, 256> table{};
    for (u32 c = 0; c < 256; ++c) table[c] = static_cast<u8>(command_words(static_cast<u8>(c)));
    return table;
}

constexpr std::array<u8, 256> kCommandWords = make_command_word_table();

constexpr bool is_polyline(u8 c) { return c >= 0x40 && c <= 0x5F && (c & 0x08); }

// The count must stay below 32, or the shift that builds the mask is undefined. For example,
// bits(0x00F00140, 16, 9) is 240.
constexpr u32 bits(u32 word, u32 low, u32 count) { return (word >> low) & ((1u << count) - 1); }

// Transfer rectangles: x and width in 10 bits, y and height in 9; a size of 0 is the full span.
constexpr u32 transfer_size(u32 field, u32 full) { return field == 0 ? full : field; }

constexpr std::array<u32, 4> kDisplayWidths = {256, 320, 512, 640};

}  // namespace

u32 gp0_command_words(u8 command) { return kCommandWords[command]; }

Gpu::Gpu() { reset(); }

void Gpu::reset() {
    std::fill(vram.begin(), vram.end(), 0);
    gp0_mode = kModeCommand;
    fifo.fill(0);
    fifo_count = 0;
    fifo_expected = 0;
    transfer_x = transfer_y = transfer_width = transfer_height = transfer_col = transfer_row = 0;
    vram_read_active = false;
    texpage = 0;
    texture_window = 0;
    draw_x1 = draw_y1 = 0;
    draw_x2 = kVramWidth - 1;
    draw_y2 = kVramHeight - 1;
    draw_offset_x = draw_offset_y = 0;
    set_mask = check_mask = false;
    display_x = display_y = 0;
    display_mode = 0;
    dma_direction = 0;
    display_disabled = true;
    gpu_info = 0;
    gp0_count = gp1_count = upload_count = draw_count = flip_count = 0;
    vram_dirty = true;
    upload_presented = false;
    hd_lists[0].clear();
    hd_lists[1].clear();
    presented.clear();
    // -1 matches neither buffer, so uploads are not added to the presented list until a flip has
    // filled it.
    presented_buffer = -1;
    presented_version = live_version = 0;
    shown_x = shown_y = 0;
    shown_width = 320;
    shown_height = 240;
}

// ---------------------------------------------------------------------------------------------
// GP0

void Gpu::write_gp0(u32 word) {
    switch (gp0_mode) {
    case kModeUpload: write_gp0_upload(word); break;
    case kModePolyline:
        // Words of a polyline are consumed here until the terminator, for example 0x55555555,
        // which masks to 0x50005000. If it went unrecognised, all following commands would be
        // swallowed too.
        if ((word & kPolylineTerminatorMask) == kPolylineTerminator) {
            gp0_mode = kModeCommand;
            fifo_count = 0;
        }
        break;
    default: write_gp0_command(word); break;
    }
}

// Returns true when the pixel was the transfer's last.
bool Gpu::store_upload_pixel(u16 pixel) {
    vram[vram_index(transfer_x + transfer_col, transfer_y + transfer_row)] = pixel;
    if (++transfer_col < transfer_width) return false;
    transfer_col = 0;
    return ++transfer_row >= transfer_height;
}

void Gpu::write_gp0_upload(u32 word) {
    // The short circuit matters when the pixel count is odd. A 3x1 upload arrives as two words,
    // and the high half of the second is padding that must not be stored or advance the cursor.
    if (store_upload_pixel(static_cast<u16>(word)) || store_upload_pixel(static_cast<u16>(word >> 16))) finish_upload();
}

void Gpu::finish_upload() {
    gp0_mode = kModeCommand;
    vram_dirty = true;
    // The HD records were queued when the upload began, before its pixels arrived. The versions
    // are raised only now, when VRAM holds the whole image.
    if (upload_presented) {
        ++presented_version;
        ++live_version;
        upload_presented = false;
    }
}

void Gpu::write_gp0_command(u32 word) {
    // Only the first word is read as an opcode; later words are data whose top byte may look like
    // any command.
    if (fifo_count == 0) {
        const u8 command = static_cast<u8>(word >> 24);
        if (is_polyline(command)) {
            ++gp0_count;
            ++draw_count;
            gp0_mode = kModePolyline;
            return;
        }
        fifo_expected = kCommandWords[command];
    }
    // Words beyond the buffer are still counted though not stored, so the length test below can
    // end the command.
    if (fifo_count < kFifoSize) fifo[fifo_count] = word;
    ++fifo_count;
    if (fifo_count >= fifo_expected) {
        execute_command();
        fifo_count = 0;
        fifo_expected = 0;
    }
}

void Gpu::execute_command() {
    ++gp0_count;
    const u32 w0 = fifo[0];
    const u8 c = static_cast<u8>(w0 >> 24);
    if (c == 0x02) {
        ++draw_count;
        // The fields are passed whole because fill_rectangle applies its own masks and rounding,
        // unlike the copy below, which gets fields cut to size.
        fill_rectangle(w0 & kColorMask, fifo[1] & 0xFFFF, fifo[1] >> 16, fifo[2] & 0xFFFF, fifo[2] >> 16);
    } else if (c >= 0x20 && c <= 0x3F) {
        ++draw_count;
        execute_polygon(c);
    } else if (c >= 0x40 && c <= 0x5F) {
        ++draw_count;  // polylines never reach here
        execute_line(c);
    } else if (c >= 0x60 && c <= 0x7F) {
        ++draw_count;
        execute_rectangle(c);
    } else if (c >= 0x80 && c <= 0x9F) {
        copy_rectangle(bits(fifo[1], 0, 10), bits(fifo[1], 16, 9), bits(fifo[2], 0, 10), bits(fifo[2], 16, 9),
                       bits(fifo[3], 0, 10), bits(fifo[3], 16, 9));
    } else if (c >= 0xA0 && c <= 0xBF) {
        start_upload();
    } else if (c >= 0xC0 && c <= 0xDF) {
        start_download();
    } else {
        switch (c) {
        // Fourteen bits are kept so that the rectangle flip bits 12 and 13 survive;
        // capture_rectangle reads them from here.
        case 0xE1: texpage = static_cast<u16>(bits(w0, 0, 14)); break;
        case 0xE2: texture_window = bits(w0, 0, 20); break;
        case 0xE3:
            draw_x1 = static_cast<s32>(bits(w0, 0, 10));
            draw_y1 = static_cast<s32>(bits(w0, 10, 9));
            break;
        case 0xE4:
            draw_x2 = static_cast<s32>(bits(w0, 0, 10));
            draw_y2 = static_cast<s32>(bits(w0, 10, 9));
            break;
        case 0xE5:
            // Both offsets are signed 11-bit fields packed side by side, so the second starts at
            // bit 11.
            draw_offset_x = sign_extend_11(w0);
            draw_offset_y = sign_extend_11(w0 >> 11);
            break;
        case 0xE6:
            set_mask = w0 & 1;
            check_mask = w0 & 2;
            break;
        default: break;
        }
    }
}

void Gpu::execute_polygon(u8 c) {
    const u32 n = (c & 0x08) ? 4 : 3;
    PolygonAttributes a;
    a.textured = c & 0x04;
    a.gouraud = c & 0x10;
    a.semi = c & 0x02;
    a.raw = c & 0x01;
    a.page = texpage;
    GpuVertex v[4];
    const u32 color0 = fifo[0] & kColorMask;
    u32 k = 1;
    for (u32 i = 0; i < n; ++i) {
        // The words per vertex are colour, position and texture, with each present only if the
        // mode uses it. The first colour is already in the command word, so a shaded textured quad
        // reads words 1 to 11 here.
        v[i].color = (i > 0 && a.gouraud) ? (fifo[k++] & kColorMask) : color0;
        v[i].x = sign_extend_11(fifo[k]);
        v[i].y = sign_extend_11(fifo[k] >> 16);
        ++k;
        if (a.textured) {
            const u32 attr = fifo[k++];
            v[i].u = static_cast<u8>(attr);
            v[i].v = static_cast<u8>(attr >> 8);
            // The upper half of the texture word has a different meaning per vertex: the palette
            // on the first, the texture page on the second.
            if (i == 0) a.clut = static_cast<u16>(attr >> 16);
            if (i == 1) a.page = static_cast<u16>(attr >> 16);
        }
    }
    // A textured polygon also changes the current page for later primitives, but only its low nine
    // bits. A texpage of 0x1600 with page 0x0085 becomes 0x1685, keeping the upper settings.
    if (a.textured) texpage = static_cast<u16>((texpage & ~0x1FFu) | (a.page & 0x1FFu));
    draw_triangle(v[0], v[1], v[2], a);
    // The two triangles share the edge from vertex 1 to vertex 2. Each is tested for size
    // separately, so one half of an oversized quad can still be drawn.
    if (n == 4) draw_triangle(v[1], v[2], v[3], a);
}

void Gpu::execute_line(u8 c) {
    const bool gouraud = c & 0x10;
    GpuVertex v0;
    GpuVertex v1;
    v0.color = fifo[0] & kColorMask;
    v0.x = sign_extend_11(fifo[1]);
    v0.y = sign_extend_11(fifo[1] >> 16);
    // A shaded line has its second colour in word 2, which pushes the end position to word 3.
    const u32 end_word = gouraud ? fifo[3] : fifo[2];
    v1.color = gouraud ? (fifo[2] & kColorMask) : v0.color;
    v1.x = sign_extend_11(end_word);
    v1.y = sign_extend_11(end_word >> 16);
    draw_line(v0, v1, gouraud, c & 0x02);
}

void Gpu::execute_rectangle(u8 c) {
    static constexpr s32 kFixedSizes[4] = {0, 1, 8, 16};
    const u32 w0 = fifo[0];
    const s32 x = sign_extend_11(fifo[1]);
    const s32 y = sign_extend_11(fifo[1] >> 16);
    u32 k = 2;
    u8 u = 0;
    u8 v = 0;
    u16 clut = 0;
    if (c & 0x04) {
        const u32 attr = fifo[k++];
        u = static_cast<u8>(attr);
        v = static_cast<u8>(attr >> 8);
        clut = static_cast<u16>(attr >> 16);
    }
    // Codes 1 to 3 give fixed squares of 1, 8 and 16 pixels: 0x7C yields code 3, so 16x16. For
    // code 0, k already points past the optional texture word at the size word.
    const u32 size_code = (c >> 3) & 3;
    s32 width = kFixedSizes[size_code];
    s32 height = width;
    if (size_code == 0) {
        width = static_cast<s32>(bits(fifo[k], 0, 10));
        height = static_cast<s32>(bits(fifo[k], 16, 9));
    }
    draw_rectangle(w0, x, y, width, height, w0 & kColorMask, u, v, clut);
}

// ---------------------------------------------------------------------------------------------
// Primitives: the geometry in drawing-offset coordinates, the HD record of it, then the pixels,
// which the HD renderer takes over inside the display region.

void Gpu::draw_triangle(GpuVertex v0, GpuVertex v1, GpuVertex v2, const PolygonAttributes& attributes) {
    GpuVertex v[3] = {v0, v1, v2};
    for (auto& p : v) {
        p.x += draw_offset_x;
        p.y += draw_offset_y;
    }
    const auto [min_x, max_x] = std::minmax({v[0].x, v[1].x, v[2].x});
    const auto [min_y, max_y] = std::minmax({v[0].y, v[1].y, v[2].y});
    // A triangle spanning the full VRAM width or height, or more, is dropped whole, before it is
    // recorded, so the HD picture and VRAM agree on what exists.
    if (max_x - min_x >= static_cast<s32>(kVramWidth) || max_y - min_y >= static_cast<s32>(kVramHeight)) return;
    capture_triangle(v, attributes);
    if (!hd_skips_primitive()) raster_triangle(v, attributes);
}

void Gpu::draw_rectangle(u32 command, s32 x, s32 y, s32 width, s32 height, u32 color, u8 u, u8 v, u16 clut) {
    const s32 X = x + draw_offset_x;
    const s32 Y = y + draw_offset_y;
    // A variable size may be 0, and here that means empty, not the full span used for transfers.
    // Such a rectangle leaves no HD record.
    if (width > 0 && height > 0) capture_rectangle(command, X, Y, width, height, color, u, v, clut);
    if (!hd_skips_primitive()) raster_rectangle(command, X, Y, width, height, color, u, v, clut);
}

void Gpu::draw_line(GpuVertex p0, GpuVertex p1, bool gouraud, bool semi) {
    p0.x += draw_offset_x;
    p0.y += draw_offset_y;
    p1.x += draw_offset_x;
    p1.y += draw_offset_y;
    if (std::abs(p1.x - p0.x) >= static_cast<s32>(kVramWidth) || std::abs(p1.y - p0.y) >= static_cast<s32>(kVramHeight))
        return;
    capture_line(p0, p1, gouraud, semi);
    if (!hd_skips_primitive()) raster_line(p0, p1, gouraud, semi);
}

void Gpu::fill_rectangle(u32 color, u32 x, u32 y, u32 width, u32 height) {
    // Fills work in 16-pixel columns: x is rounded down and width up, so x = 0x13 becomes 0x10 and
    // width 17 becomes 32. The drawing offset is not applied.
    x &= 0x3F0;
    width = ((width & 0x3FF) + 15) & ~15u;
    y &= 0x1FF;
    height &= 0x1FF;
    // The software fill is skipped only if the whole area lies inside the HD region; a fill that
    // crosses its edge must still change VRAM.
    const bool hd_drawn = use_hd && x + width <= 512 && y + height <= 456;
    if (!hd_drawn) raster_fill(color, x, y, width, height);
    capture_fill(color, x, y, width, height);
}

void Gpu::copy_rectangle(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height) {
    if (width == 0) width = kVramWidth;
    if (height == 0) height = kVramHeight;
    // Both rectangles must fit the HD region for the pixel copy to be skipped. A 320x240 copy from
    // y = 0 to y = 240 ends at 480, beyond 456, so it still runs; at 216 lines it would be
    // skipped.
    const bool display_sized = width >= 256 && height >= 200 && src_x + width <= 512 && dst_x + width <= 512 &&
                               src_y + height <= 456 && dst_y + height <= 456;
    if (!(use_hd && display_sized)) raster_copy(src_x, src_y, dst_x, dst_y, width, height);
    capture_copy(src_x, src_y, dst_x, dst_y, width, height);
}

void Gpu::start_upload() {
    transfer_x = bits(fifo[1], 0, 10);
    transfer_y = bits(fifo[1], 16, 9);
    transfer_width = transfer_size(bits(fifo[2], 0, 10), kVramWidth);
    transfer_height = transfer_size(bits(fifo[2], 16, 9), kVramHeight);
    ++upload_count;
    transfer_col = transfer_row = 0;
    gp0_mode = kModeUpload;
    // This must be cleared before capture_upload, which sets it again if the upload touches the
    // displayed buffer. capture_upload also reads the transfer rectangle, so that is set first.
    upload_presented = false;
    capture_upload();
    if (verbose)
        log::out("[GPU] VRAM Upload (%u,%u) %ux%u\n", transfer_x, transfer_y, transfer_width, transfer_height);
}

void Gpu::start_download() {
    transfer_x = bits(fifo[1], 0, 10);
    transfer_y = bits(fifo[1], 16, 9);
    transfer_width = transfer_size(bits(fifo[2], 0, 10), kVramWidth);
    transfer_height = transfer_size(bits(fifo[2], 16, 9), kVramHeight);
    transfer_col = transfer_row = 0;
    // The GP0 mode stays unchanged: pixels leave through read_gpuread while commands can still be
    // accepted.
    vram_read_active = true;
}

// ---------------------------------------------------------------------------------------------
// GP1, GPUREAD, GPUSTAT

void Gpu::reset_port_state() {
    gp0_mode = kModeCommand;
    fifo_count = 0;
    fifo_expected = 0;
}

void Gpu::write_gp1(u32 word) {
    ++gp1_count;
    const u32 value = word & 0xFFFFFF;
    switch (word >> 24) {
    case 0x00:
        reset_port_state();
        display_disabled = true;
        vram_read_active = false;
        display_mode = 0;
        dma_direction = 0;
        // The display position is cleared directly, not through set_display_start, so a reset
        // counts no flip and leaves the HD lists alone.
        display_x = display_y = 0;
        texpage = 0;
        break;
    case 0x01: reset_port_state(); break;
    case 0x03: display_disabled = value & 1; break;
    case 0x04: dma_direction = value & 3; break;
    case 0x05: set_display_start(value); break;
    case 0x06:
        h_range_start = bits(value, 0, 12);
        h_range_end = bits(value, 12, 12);
        break;
    case 0x07:
        v_range_start = bits(value, 0, 10);
        v_range_end = bits(value, 10, 10);
        break;
    case 0x08: display_mode = value & 0xFF; break;
    case 0x10:
        // The answer is latched now and returned by read_gpuread once no VRAM read is active.
        // Later changes to the drawing state do not alter it.
        switch (value & 0xF) {
        case 2: gpu_info = texture_window; break;
        case 3: gpu_info = static_cast<u32>(draw_y1) * 1024 + static_cast<u32>(draw_x1); break;
        case 4: gpu_info = static_cast<u32>(draw_y2) * 1024 + static_cast<u32>(draw_x2); break;
        case 5:
            // Offsets can be negative, so each is cut to 11 bits before packing; otherwise the
            // sign bits of x would spill into y.
            gpu_info = (static_cast<u32>(draw_offset_y) & 0x7FF) * 2048 + (static_cast<u32>(draw_offset_x) & 0x7FF);
            break;
        case 7: gpu_info = 2; break;
        default: gpu_info = 0; break;
        }
        break;
    default: break;
    }
}

// The new position is stored before flip_lists runs, because that function uses display_y to
// choose the buffer.
void Gpu::set_display_start(u32 value) {
    display_y = bits(value, 10, 9);
    display_x = value & 0x3FE;
    ++flip_count;
    flip_lists();
}

u16 Gpu::next_read_pixel() {
    const u16 pixel = vram[vram_index(transfer_x + transfer_col, transfer_y + transfer_row)];
    if (++transfer_col >= transfer_width) {
        transfer_col = 0;
        if (++transfer_row >= transfer_height) vram_read_active = false;
    }
    return pixel;
}

u32 Gpu::read_gpuread() {
    if (!vram_read_active) return gpu_info;
    const u32 low = next_read_pixel();
    // With an odd pixel count, reading the low half can finish the transfer. The high half is then
    // 0, and the cursor is not moved past the end.
    const u32 high = vram_read_active ? next_read_pixel() : 0;
    return low | (high << 16);
}

u32 Gpu::read_gpustat() const {
    // The low bits of the status word are the current texture page, so the page set by the last
    // textured polygon shows here too.
    u32 s = texpage & 0x7FFu;
    s |= u32{set_mask} << 11;
    s |= u32{check_mask} << 12;
    s |= 1u << 13;
    s |= ((display_mode >> 6) & 1) << 16;
    s |= (display_mode & 0x3F) << 17;
    s |= u32{display_disabled} << 23;
    s |= u32{dma_direction != 0} << 25;
    // These bits are constant because each GP0 word is processed inside its write, so a guest
    // polling for readiness has nothing to wait for.
    s |= 7u << 26;  // ready for commands, for VRAM reads and for DMA blocks
    s |= (dma_direction & 3) << 29;
    return s;
}

u32 Gpu::display_width() const {
    // Bit 6 overrides the two-bit width code, which is then ignored.
    if (display_mode & 0x40) return 368;
    return kDisplayWidths[display_mode & 3];
}

u32 Gpu::display_height() const { return (display_mode & 0x04) ? 480 : 240; }

// ---------------------------------------------------------------------------------------------
// HD capture

const std::vector<HdTriangle>& Gpu::presented_hd_triangles() const {
    if (!presented.empty()) return presented;
    return hd_lists[display_y >= static_cast<u32>(kBufferSplitY) ? 1 : 0];
}

// These four accessors switch on the same condition as presented_hd_triangles, so the list and its
// window match. Once a list is presented, register writes do not shift it until the next flip or
// direct upload.
u32 Gpu::presented_origin_x() const { return presented.empty() ? display_x : shown_x; }
u32 Gpu::presented_origin_y() const { return presented.empty() ? display_y : shown_y; }
u32 Gpu::presented_width() const { return presented.empty() ? display_width() : shown_width; }
u32 Gpu::presented_height() const { return presented.empty() ? display_height() : shown_height; }

void Gpu::push_hd_triangle(const HdTriangle& triangle, int buffer) {
    auto& list = hd_lists[static_cast<std::size_t>(buffer & 1)];
    // Records beyond the limit are dropped, which bounds memory if the guest keeps drawing without
    // a flip or a full-size clear.
    if (list.size() >= kHdListLimit) return;
    list.push_back(triangle);
    // A live list can be on view only while presented is empty, so only then does a new record
    // count as a visible change.
    if (presented.empty()) ++live_version;
}

// The buffer follows from the drawing area or offset, not from the vertices, so a primitive that
// reaches over the split stays with the rest of its frame.
int Gpu::primitive_buffer() const { return (draw_y1 >= kBufferSplitY || draw_offset_y >= kBufferSplitY) ? 1 : 0; }

// The drawing area is copied into each record because the guest may change it before the list is
// drawn.
HdTriangle Gpu::clipped_record() const {
    HdTriangle t;
    t.clip_x1 = static_cast<s16>(draw_x1);
    t.clip_y1 = static_cast<s16>(draw_y1);
    t.clip_x2 = static_cast<s16>(draw_x2);
    t.clip_y2 = static_cast<s16>(draw_y2);
    return t;
}

namespace {

// Two records covering a rectangle: (x0, y0) (x1, y0) (x0, y1) and (x1, y0) (x1, y1) (x0, y1),
// with texture coordinates laid out the same way.
struct Corner {
    float x, y, u, v;
};

void set_vertex(HdTriangle& t, int i, const Corner& c) {
    const auto k = static_cast<std::size_t>(i);
    t.x[k] = c.x;
    t.y[k] = c.y;
    t.u[k] = c.u;
    t.v[k] = c.v;
}

std::pair<HdTriangle, HdTriangle> quad_records(const HdTriangle& base, Corner tl, Corner tr, Corner bl, Corner br) {
    HdTriangle a = base;
    set_vertex(a, 0, tl);
    set_vertex(a, 1, tr);
    set_vertex(a, 2, bl);
    HdTriangle b = base;
    set_vertex(b, 0, tr);
    set_vertex(b, 1, br);
    set_vertex(b, 2, bl);
    return {a, b};
}

// Fills and uploads ignore the drawing area, so their records get a clip that reaches the last
// VRAM column and row.
HdTriangle full_clip_record(u32 color) {
    HdTriangle t;
    t.color = {color, color, color};
    t.clip_x2 = static_cast<s16>(Gpu::kVramWidth - 1);
    t.clip_y2 = static_cast<s16>(Gpu::kVramHeight - 1);
    return t;
}

}  // namespace

void Gpu::capture_triangle(const GpuVertex (&v)[3], const PolygonAttributes& a) {
    HdTriangle t = clipped_record();
    for (std::size_t i = 0; i < 3; ++i) {
        t.x[i] = static_cast<float>(v[i].x);
        t.y[i] = static_cast<float>(v[i].y);
        t.color[i] = v[i].color;
        t.u[i] = v[i].u;
        t.v[i] = v[i].v;
    }
    t.clut = a.textured ? a.clut : 0;
    // A textured triangle keeps the page it was sent with, while an untextured one takes the
    // current setting.
    t.texpage = a.textured ? a.page : texpage;
    t.texture_window = texture_window;
    t.textured = a.textured;
    t.gouraud = a.gouraud;
    t.raw_texture = a.raw;
    t.semi_transparent = a.semi;
    push_hd_triangle(t, primitive_buffer());
}

void Gpu::capture_rectangle(u32 command, s32 x, s32 y, s32 w, s32 h, u32 color, u8 u, u8 v, u16 clut) {
    const bool flip_x = texpage & (1u << 12);
    const bool flip_y = texpage & (1u << 13);
    // A flipped rectangle starts one texel further and runs backwards: u = 15 with width 16 goes
    // from 16 to 0, so the first pixel's centre falls on texel 15. Unflipped, u = 0 goes from 0 to
    // 16.
    const float u0 = flip_x ? u + 1.0f : u;
    const float u1 = flip_x ? u + 1.0f - static_cast<float>(w) : static_cast<float>(u + w);
    const float v0 = flip_y ? v + 1.0f : v;
    const float v1 = flip_y ? v + 1.0f - static_cast<float>(h) : static_cast<float>(v + h);
    HdTriangle base = clipped_record();
    base.color = {color, color, color};
    base.clut = clut;
    base.texpage = texpage;
    base.texture_window = texture_window;
    base.textured = (command >> 26) & 1;
    base.semi_transparent = (command >> 25) & 1;
    base.raw_texture = (command >> 24) & 1;
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fx1 = static_cast<float>(x + w);
    const auto fy1 = static_cast<float>(y + h);
    const auto [a, b] = quad_records(base, {fx, fy, u0, v0}, {fx1, fy, u1, v0}, {fx, fy1, u0, v1}, {fx1, fy1, u1, v1});
    const int buffer = primitive_buffer();
    push_hd_triangle(a, buffer);
    push_hd_triangle(b, buffer);
}

void Gpu::capture_line(const GpuVertex& p0, const GpuVertex& p1, bool gouraud, bool semi) {
    const s32 dx = p1.x - p0.x;
    const s32 dy = p1.y - p0.y;
    // A line becomes a quad one pixel thick, widened across its main direction. From (0, 0) to
    // (10, 3) it is widened in y, giving corners (0, 0), (10, 3), (10, 4) and (0, 1).
    const bool widen_x = std::abs(dy) >= std::abs(dx);
    const s32 a = widen_x ? 1 : 0;
    const s32 b = widen_x ? 0 : 1;
    HdTriangle base = clipped_record();
    base.texpage = texpage;
    base.gouraud = gouraud;
    base.semi_transparent = semi;
    HdTriangle t0 = base;
    t0.x = {float(p0.x), float(p1.x), float(p0.x + a)};
    t0.y = {float(p0.y), float(p1.y), float(p0.y + b)};
    t0.color = {p0.color, p1.color, p0.color};
    HdTriangle t1 = base;
    t1.x = {float(p1.x), float(p1.x + a), float(p0.x + a)};
    t1.y = {float(p1.y), float(p1.y + b), float(p0.y + b)};
    t1.color = {p1.color, p1.color, p0.color};
    const int buffer = primitive_buffer();
    push_hd_triangle(t0, buffer);
    push_hd_triangle(t1, buffer);
}

void Gpu::capture_fill(u32 color, u32 x, u32 y, u32 w, u32 h) {
    static constexpr u32 kFillCaptureMaxX = 640;
    if (x >= kFillCaptureMaxX || w == 0 || h == 0) return;
    const int buffer = y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    // A fill of screen size hides everything recorded before it, so the list restarts here with
    // the fill as its first entry. Without this, frames drawn without a flip would pile up to the
    // limit.
    if (w >= 256 && h >= 200) hd_lists[static_cast<std::size_t>(buffer)].clear();
    const auto fx = float(x), fy = float(y), fx1 = float(x + w), fy1 = float(y + h);
    const auto [a, b] = quad_records(full_clip_record(color), {fx, fy, 0, 0}, {fx1, fy, 0, 0}, {fx, fy1, 0, 0},
                                     {fx1, fy1, 0, 0});
    push_hd_triangle(a, buffer);
    push_hd_triangle(b, buffer);
}

void Gpu::capture_upload() {
    static constexpr u32 kMinBlit = 16;
    static constexpr std::size_t kPresentedBlitLimit = 128;
    const u32 x = transfer_x, y = transfer_y, w = transfer_width, h = transfer_height;
    // Only uploads of at least 16x16 that lie within the display columns are recorded; textures
    // and palettes placed elsewhere are not part of the picture.
    if (x >= 512 || x + w > 512 || y >= 456 || w < kMinBlit || h < kMinBlit) return;
    HdTriangle base = full_clip_record(kWhite);
    base.vram_blit = 1;
    const auto fx = float(x), fy = float(y), fx1 = float(x + w), fy1 = float(y + h);
    // Texture coordinates equal the VRAM position, so the blit shows the uploaded pixels in place.
    const auto [a, b] = quad_records(base, {fx, fy, fx, fy}, {fx1, fy, fx1, fy}, {fx, fy1, fx, fy1}, {fx1, fy1, fx1, fy1});
    const int buffer = y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    push_hd_triangle(a, buffer);
    push_hd_triangle(b, buffer);
    const int shown = display_y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    // An upload to the hidden buffer waits for its flip. The size test comes before the clear
    // below, so a presented list of 128 or more records is left alone even by a screen-sized
    // upload.
    if (buffer != shown || presented.size() >= kPresentedBlitLimit) return;
    upload_presented = true;
    // If the presented list belongs to the displayed buffer, the blit is added to it directly,
    // since no flip need follow. A screen-sized image replaces the older records first.
    if (presented_buffer != buffer) return;
    if (w >= 256 && h >= 200) presented.clear();
    presented.push_back(a);
    presented.push_back(b);
    shown_x = display_x;
    shown_y = display_y;
    shown_width = display_width();
    shown_height = display_height();
}

void Gpu::capture_copy(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height) {
    if (width < 256 || height < 200 || src_x >= 512 || dst_x >= 512) return;
    const int sb = src_y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    const int db = dst_y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    const std::vector<HdTriangle>* source = &hd_lists[static_cast<std::size_t>(sb)];
    // After a flip the source buffer's records are in presented and its live list is empty, so the
    // copy takes them from there.
    if (source->empty() && sb == presented_buffer) source = &presented;
    if (sb == db || source->empty()) return;
    auto& target = hd_lists[static_cast<std::size_t>(db)];
    target = *source;
    // The records move with the pixels: a copy from y = 0 to y = 240 adds 240 to each vertex and
    // to the clip. If the clip stayed behind, it would cut the moved triangles away.
    const s32 shift = static_cast<s32>(dst_y) - static_cast<s32>(src_y);
    for (auto& t : target) {
        for (auto& y : t.y) y += static_cast<float>(shift);
        t.clip_y1 = static_cast<s16>(t.clip_y1 + shift);
        t.clip_y2 = static_cast<s16>(t.clip_y2 + shift);
    }
}

void Gpu::flip_lists() {
    const int b = display_y >= static_cast<u32>(kBufferSplitY) ? 1 : 0;
    auto& list = hd_lists[static_cast<std::size_t>(b)];
    // An empty list means nothing was recorded since the last flip to this buffer, as when the
    // guest writes the same address twice. Keeping the old presented list avoids a blank picture.
    if (list.empty()) return;
    // Swapping instead of copying lets the two vectors trade storage; the old presented records,
    // now in the live list, are then cleared for the next frame.
    presented.swap(list);
    list.clear();
    shown_x = display_x;
    shown_y = display_y;
    presented_buffer = b;
    shown_width = display_width();
    shown_height = display_height();
    ++presented_version;
}

// ---------------------------------------------------------------------------------------------
// Dumps

bool Gpu::write_ppm(const std::filesystem::path& path, u32 x0, u32 y0, u32 width, u32 height) const {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<char> row(static_cast<std::size_t>(width) * 3);
    for (u32 i = 0; i < height; ++i) {
        for (u32 j = 0; j < width; ++j) {
            const u32 rgb = vram_rgb(x0 + j, y0 + i);
            row[j * 3 + 0] = static_cast<char>(rgb >> 16);
            row[j * 3 + 1] = static_cast<char>(rgb >> 8);
            row[j * 3 + 2] = static_cast<char>(rgb);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    // Closing flushes the stream first, so a failure such as a full disk shows up in the check
    // that follows.
    out.close();
    return !out.fail();
}

// Uses the current display registers, not the saved presented window, and reads VRAM alone, so
// primitives left to the HD renderer do not appear.
bool Gpu::dump_display_ppm(const std::filesystem::path& path) const {
    return write_ppm(path, display_x, display_y, display_width(), display_height());
}

bool Gpu::dump_vram_ppm(const std::filesystem::path& path) const { return write_ppm(path, 0, 0, kVramWidth, kVramHeight); }

}  // namespace velko3::runtime
