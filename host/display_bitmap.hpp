#pragma once
// The GPU's displayed area as a 24-bit BMP: the picture every snapshot, crash screen and QA
// capture takes of the software view.
#include <filesystem>
#include <string>

#include "host/bitmap_file.hpp"

namespace velko3::runtime {
class Gpu;
}

namespace velko3::host {

// False for an empty display area or a file that cannot be written; missing folders are made.
bool write_display_bmp(const runtime::Gpu& gpu, const std::filesystem::path& path);

// The same picture into a new file only (see write_new_bmp24); an empty display area fails
// without touching the file system. `why` says why a picture failed.
NewBitmap write_new_display_bmp(const runtime::Gpu& gpu, const std::filesystem::path& path, std::string& why);

}  // namespace velko3::host
