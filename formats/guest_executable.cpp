/*
 * Gets the guest program from a path that may be a PS-X EXE or a disc image. The path is tried as
 * an executable first, then as a disc whose directory entry serves as the byte source. Failures
 * leave through fail, which records the step reached.
 */
#include "formats/guest_executable.hpp"

#include <vector>

#include "common/game_facts.hpp"

namespace velko3::formats {
namespace {

bool fail(GuestLoad& load, GuestLoadFailure failure) {
    load.failure = failure;
    return false;
}

}  // namespace

bool load_disc_executable(DiscImage& disc, PsxExecutable& out, GuestLoad& load) {
    load = GuestLoad{};
    const auto entry = disc.find_file(game::kExecutableName);
    if (!entry) return fail(load, GuestLoadFailure::not_on_disc);
    PsxExeSource source;
    source.size = entry->size;
    source.read = [&disc, &entry](u64 offset, u64 length, std::vector<u8>& bytes) {
        return disc.read_file_range(*entry, offset, length, bytes);
    };
    PsxExeReadFailure failure = PsxExeReadFailure::none;
    if (read_psx_exe(source, out, &load.error, &failure)) {
        load.from_disc = true;
        return true;
    }
    // read_psx_exe leaves no message for this failure, so one is made here.
    if (failure == PsxExeReadFailure::read_failed) {
        load.error = std::string("Failed to read ") + game::kExecutableName + " from disc image.";
        return fail(load, GuestLoadFailure::disc_read);
    }
    return fail(load, GuestLoadFailure::bad_executable);
}

bool load_guest_executable(const std::filesystem::path& path, DiscImage& disc, PsxExecutable& out, GuestLoad& load) {
    load = GuestLoad{};
    PsxExeReadFailure failure = PsxExeReadFailure::none;
    if (load_psx_exe_file(path, out, &load.error, &failure)) return true;
    // Its header was already accepted as a PS-X EXE, so trying it as a disc would only replace the
    // useful message.
    if (failure == PsxExeReadFailure::too_large) return fail(load, GuestLoadFailure::bad_executable);
    // Not a PS-X EXE: try it as a disc image. The reader's message replaces the PS-X EXE one
    // when it sets one.
    if (!disc.open(path, &load.error)) return fail(load, GuestLoadFailure::disc_open);
    // The reset at the start of this call also drops the message left by the PS-X EXE attempt.
    return load_disc_executable(disc, out, load);
}

}  // namespace velko3::formats
