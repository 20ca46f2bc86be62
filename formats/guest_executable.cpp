#include "formats/guest_executable.hpp"

#include <vector>

#include "common/game_facts.hpp"

namespace velko3::formats {

bool load_guest_executable(const std::filesystem::path& path, DiscImage& disc, PsxExecutable& out, GuestLoad& load) {
    load = GuestLoad{};
    const auto fail = [&load](GuestLoadFailure failure) {
        load.failure = failure;
        return false;
    };
    PsxExeFileFailure exe_failure = PsxExeFileFailure::none;
    if (load_psx_exe_file(path, out, &load.error, &exe_failure)) return true;
    if (exe_failure == PsxExeFileFailure::too_large) return fail(GuestLoadFailure::bad_executable);
    // Not a PS-X EXE: try it as a disc image. The reader's message replaces the PS-X EXE one
    // when it sets one.
    if (!disc.open(path, &load.error)) return fail(GuestLoadFailure::disc_open);
    load.error.clear();
    const auto entry = disc.find_file(game::kExecutableName);
    if (!entry) return fail(GuestLoadFailure::not_on_disc);
    // The entry's size comes from the disc: an executable that cannot be loaded is not read.
    if (!check_psx_exe_size(entry->size, &load.error)) return fail(GuestLoadFailure::bad_executable);
    std::vector<u8> bytes;
    if (!disc.read_file(*entry, bytes)) {
        load.error = std::string("Failed to read ") + game::kExecutableName + " from disc image.";
        return fail(GuestLoadFailure::disc_read);
    }
    if (!parse_psx_exe(bytes, out, &load.error)) return fail(GuestLoadFailure::bad_executable);
    load.from_disc = true;
    return true;
}

}  // namespace velko3::formats
