#include "host/bitmap_file.hpp"

#include <fstream>
#include <system_error>
#include <vector>

namespace velko3::host {

void put_u16_le(u8* buffer, u16 value) {
    buffer[0] = static_cast<u8>(value);
    buffer[1] = static_cast<u8>(value >> 8);
}

void put_u32_le(u8* buffer, u32 value) {
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<u8>(value >> (8 * i));
}

void fill_bmp_header(u8* header, s32 width, s32 height) {
    const u32 image_size = bmp_row_stride(static_cast<u32>(width)) * static_cast<u32>(height);
    for (u32 i = 0; i < kBmpHeaderSize; ++i) header[i] = 0;
    header[0] = 'B';
    header[1] = 'M';
    put_u32_le(header + 2, kBmpHeaderSize + image_size);
    put_u32_le(header + 10, kBmpHeaderSize);
    put_u32_le(header + 14, 40);
    put_u32_le(header + 18, static_cast<u32>(width));
    put_u32_le(header + 22, static_cast<u32>(height));
    put_u16_le(header + 26, 1);
    put_u16_le(header + 28, 24);
    put_u32_le(header + 34, image_size);
}

bool write_bmp24(const std::filesystem::path& path, s32 width, s32 height,
                 const std::function<void(s32 row, u8* bgr)>& fill_row) {
    if (width < 1 || height < 1) return false;
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    u8 header[kBmpHeaderSize];
    fill_bmp_header(header, width, height);
    file.write(reinterpret_cast<const char*>(header), kBmpHeaderSize);
    std::vector<u8> row(bmp_row_stride(static_cast<u32>(width)), 0);
    for (s32 y = height - 1; y >= 0; --y) {
        fill_row(y, row.data());
        file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    file.flush();
    return static_cast<bool>(file);
}

}  // namespace velko3::host
