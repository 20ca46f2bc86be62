#pragma once
// Uncompressed 24-bit bottom-up BMP files: the one format of every bitmap the programs write
// (snapshots, crash screens, renderer captures, QA pictures).
#include <filesystem>
#include <functional>
#include <string>

#include "common/types.hpp"

namespace velko3::host {

constexpr u32 kBmpHeaderSize = 54;

// Row stride in bytes: three per pixel, padded to a multiple of four.
constexpr u32 bmp_row_stride(u32 width) { return (width * 3 + 3) & ~3u; }

// The 54-byte file and info header of a width x height picture.
void fill_bmp_header(u8* header, s32 width, s32 height);

using BmpRowFill = std::function<void(s32 row, u8* bgr)>;

// Writes the picture; fill_row(row, bgr) stores row `row` (0 = top) as blue, green, red bytes.
// Missing parent folders are created. False when the file cannot be written completely. It is
// not flushed to the disk (crash screens and QA pictures, no picture a player took).
bool write_bmp24(const std::filesystem::path& path, s32 width, s32 height, const BmpRowFill& fill_row);

// As write_bmp24, but the file is replaced in one step: the picture goes to a new temporary file
// beside it, which takes the file's place only once it is whole. On failure the file is as it
// was (or still missing), no temporary is left and `why` says what went wrong.
bool replace_with_bmp24(const std::filesystem::path& path, s32 width, s32 height, const BmpRowFill& fill_row,
                        std::string& why);

enum class NewBitmap { written, name_taken, failed };

// As write_bmp24, into a file created for it: when anything (a file, a folder, a link) has the
// name already it is left as it was and the result is name_taken. The creation is exclusive,
// so two writers never both get one name. The picture is flushed to the disk before it counts
// as written; one that cannot be written completely is removed again. `why` says why a picture
// failed.
NewBitmap write_new_bmp24(const std::filesystem::path& path, s32 width, s32 height, const BmpRowFill& fill_row,
                          std::string& why);

}  // namespace velko3::host
