#pragma once
// Test discs written with the disc writer into a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disc_writer.hpp"
#include "sample_disc.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::test {

inline const char* format_name(tools::DiscFormat format) {
    switch (format) {
    case tools::DiscFormat::iso: return "iso";
    case tools::DiscFormat::raw: return "raw";
    case tools::DiscFormat::cue: return "cue";
    }
    return "?";
}

inline constexpr tools::DiscFormat kAllDiscFormats[] = {tools::DiscFormat::iso, tools::DiscFormat::raw,
                                                         tools::DiscFormat::cue};

// Writes the disc as `stem`.iso or `stem`.bin (plus "`stem` sheet.cue" for cue) and returns the
// path a command is given: the image, or the sheet for cue.
inline std::filesystem::path write_test_disc(const ScratchDir& dir, const std::string& stem,
                                             const tools::DiscSpec& spec, tools::DiscFormat format) {
    const bool iso = format == tools::DiscFormat::iso;
    const std::filesystem::path image = dir / (stem + (iso ? ".iso" : ".bin"));
    const std::filesystem::path sheet = dir / (stem + " sheet.cue");
    std::string error;
    if (!tools::write_disc(spec, format, image, &error, sheet)) ADD_FAILURE() << error;
    return format == tools::DiscFormat::cue ? sheet : image;
}

}  // namespace velko3::test
