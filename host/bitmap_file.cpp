#include "host/bitmap_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "common/byte_order.hpp"
#include "common/file_keeping.hpp"
#include "common/new_file.hpp"

namespace velko3::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptyPicture = "nothing is displayed";

std::FILE* open_replacing(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// Whether anything has the name: a file, a folder, or a link, even one to nothing.
bool name_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Writes the header and the rows; false with the reason when a write failed. The file stays open.
bool write_rows(std::FILE* file, s32 width, s32 height, const BmpRowFill& fill_row, std::string& why) {
    u8 header[kBmpHeaderSize];
    fill_bmp_header(header, width, height);
    errno = 0;
    bool ok = std::fwrite(header, 1, kBmpHeaderSize, file) == kBmpHeaderSize;
    std::vector<u8> row(bmp_row_stride(static_cast<u32>(width)), 0);
    for (s32 y = height - 1; ok && y >= 0; --y) {
        fill_row(y, row.data());
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    if (!ok) why = write_failure_text();
    return ok;
}

// Closes a picture that write_rows wrote (`written` its result); true when every byte went out,
// else false with the reason. It is not flushed to the disk: the crash screens and QA pictures
// closed here are whole or gone after an error, and a system crash costs no picture the player
// took.
bool close_picture(std::FILE* file, bool written, std::string& why) {
    errno = 0;
    if (written && std::fflush(file) != 0) {
        written = false;
        why = write_failure_text();
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        why = errno_text(errno);
    }
    return written;
}

// The same for a player's snapshot, which is also flushed to the disk, as the HD capture that
// may take its place is: a snapshot said to be saved survives a system crash just after.
bool close_snapshot(std::FILE* file, bool written, std::string& why) {
    if (written) return flush_and_close(file, why);
    std::fclose(file);
    return false;
}

}  // namespace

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

bool write_bmp24(const fs::path& path, s32 width, s32 height, const BmpRowFill& fill_row) {
    if (width < 1 || height < 1) return false;
    make_parent_folder(path);
    std::FILE* file = open_replacing(path);
    std::string ignored;
    return file && close_picture(file, write_rows(file, width, height, fill_row, ignored), ignored);
}

bool replace_with_bmp24(const fs::path& path, s32 width, s32 height, const BmpRowFill& fill_row, std::string& why) {
    if (width < 1 || height < 1) {
        why = kEmptyPicture;
        return false;
    }
    make_parent_folder(path);
    const Replaced replaced = replace_file_with(
        path, [&](std::FILE* file, std::string& write_why) { return write_rows(file, width, height, fill_row, write_why); });
    why = replaced.why;
    return replaced.done();
}

NewBitmap write_new_bmp24(const fs::path& path, s32 width, s32 height, const BmpRowFill& fill_row, std::string& why) {
    if (width < 1 || height < 1) {
        why = kEmptyPicture;
        return NewBitmap::failed;
    }
    make_parent_folder(path);
    int error = 0;
    std::FILE* file = create_new_file(path, error);
    // Either tells: the error code, which Windows gives as EEXIST for a file only (not for a
    // folder), and the name, which Windows does not see when it is a link to nothing (while the
    // create says EEXIST of it).
    if (!file) {
        if (error == EEXIST || name_exists(path)) return NewBitmap::name_taken;
        why = errno_text(error);
        return NewBitmap::failed;
    }
    if (close_snapshot(file, write_rows(file, width, height, fill_row, why), why)) return NewBitmap::written;
    std::error_code ignored;
    fs::remove(path, ignored);  // the file is ours: a cut-off picture does not keep the name
    return NewBitmap::failed;
}

}  // namespace velko3::host
