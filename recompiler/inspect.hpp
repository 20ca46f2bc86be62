#pragma once
// The inspect and extract commands: a summary of a disc image, and its boot files copied out.
#include <filesystem>

#include "formats/disc_image.hpp"

namespace velko3::recomp {

// 0 after printing, 1 when the image does not open.
int cmd_inspect(const std::filesystem::path& image, bool scan_overlays);
// 0 when both files were handled (a missing one is only a warning), 1 when the image does not
// open, a present file cannot be read, or the output cannot be written.
int cmd_extract(const std::filesystem::path& image, const std::filesystem::path& out_dir);

}  // namespace velko3::recomp
