#pragma once
// The verify command: is this disc image the one edition the recompiler targets?
#include <filesystem>
#include <string>

#include "common/types.hpp"

namespace velko3::recomp {

// The SHA-256 of the targeted edition's executable file (64 lower-case hexadecimal
// characters, compared as text) and its size, which only the mismatch report shows.
struct EditionDigest {
    std::string sha256;
    u64 size = 0;
};

// The digest this build was configured with (VELKO3_EDITION_SHA256, VELKO3_EDITION_SIZE).
EditionDigest target_edition();

// Exit codes: 0 accepted, 1 image does not open, 2 wrong or missing executable, 3 data files
// missing, 4 executable unreadable or invalid, 5 digest mismatch.
int cmd_verify(const std::filesystem::path& image);
int cmd_verify(const std::filesystem::path& image, const EditionDigest& expected);

}  // namespace velko3::recomp
