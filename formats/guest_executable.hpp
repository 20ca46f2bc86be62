#pragma once
// The guest executable as every program takes it: the given file itself when it is a PS-X EXE,
// else the game's executable read from the disc image that the file is. Both are read by
// read_psx_exe: the header, then the text alone once it is known to fit in guest RAM.
#include <filesystem>
#include <string>

#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"

namespace velko3::formats {

// Which step failed, so each program can word its own line.
enum class GuestLoadFailure {
    none,
    disc_open,       // neither a PS-X EXE nor a disc image that opens; the message says why
    not_on_disc,     // the disc has no game executable
    disc_read,       // the executable's sectors could not be read
    bad_executable,  // it was read but is no PS-X EXE, or too large to load; the message says why
};

struct GuestLoad {
    bool from_disc = false;  // the executable came from the disc, which `disc` keeps open
    GuestLoadFailure failure = GuestLoadFailure::none;
    std::string error;  // empty for not_on_disc
};

bool load_guest_executable(const std::filesystem::path& path, DiscImage& disc, PsxExecutable& out, GuestLoad& load);
// The game's executable on a disc already open: found by name, then read from its entry.
bool load_disc_executable(DiscImage& disc, PsxExecutable& out, GuestLoad& load);

}  // namespace velko3::formats
