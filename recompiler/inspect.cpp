/*
 * Carries out two commands on a disc image: one prints what the volume, its executable and its WAD
 * hold, the other copies the system configuration and the executable into a directory. Each opens
 * the image first and returns 1 when that fails. They differ in how they treat gaps: the printing
 * command leaves a section out and still returns 0, while the copying one warns about a missing
 * file but ends with 1 at the first failed read or write.
 */
#include "recompiler/inspect.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "formats/disc_image.hpp"
#include "formats/guest_executable.hpp"
#include "common/game_facts.hpp"
#include "recompiler/disc_names.hpp"
#include "recompiler/wad.hpp"

namespace velko3::recomp {
namespace {

// Prints the reason itself, so a caller has only to return its exit code.
bool open_disc(formats::DiscImage& disc, const std::filesystem::path& image) {
    std::string error;
    if (disc.open(image, &error)) return true;
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return false;
}

// Names from the disc pass through printable_name before they are printed. The column widths only
// pad, so a long path shifts its row and is not cut.
void print_summary(const formats::DiscImage& disc) {
    std::fputs("=== PS1 Disc Image ===\n", stdout);
    std::printf("Format       : %s\n", disc_format_name(disc.is_raw()));
    std::printf("System ID    : %s\n", formats::printable_name(disc.system_id()).c_str());
    std::printf("Volume Space : %u sectors\n", static_cast<unsigned>(disc.volume_space()));
    std::printf("Files (%zu):\n", disc.files().size());
    for (const formats::DiscFileEntry& entry : disc.files()) {
        std::printf("  %-4s %-30s LBA=%-7u Size=%10u bytes\n", entry.is_directory ? "DIR" : "FILE",
                    formats::printable_name(entry.path).c_str(),
                    static_cast<unsigned>(entry.lba), static_cast<unsigned>(entry.size));
    }
}

// Left out without a message when the executable is missing, unreadable, invalid or too large to
// load (whose text is then not read at all): what inspect shows is what the game would load.
void print_executable(formats::DiscImage& disc) {
    // Both are filled by the load, but the section prints from exe alone.
    formats::PsxExecutable exe;
    formats::GuestLoad load;
    if (!formats::load_disc_executable(disc, exe, load)) return;
    std::fputs("\n=== KVRT_512.08 (PS-X EXE) ===\n", stdout);
    std::printf("  PC0    : 0x%08X\n", static_cast<unsigned>(exe.pc0));
    std::printf("  GP0    : 0x%08X\n", static_cast<unsigned>(exe.gp0));
    std::printf("  Load   : 0x%08X .. 0x%08X (%zu bytes)\n", static_cast<unsigned>(exe.t_addr),
                static_cast<unsigned>(exe.end_address()), exe.text.size());
    std::printf("  SP     : 0x%08X + 0x%08X\n", static_cast<unsigned>(exe.s_addr), static_cast<unsigned>(exe.s_size));
    std::printf("  Marker : %s\n", formats::printable_name(exe.marker).c_str());
}

// Left out without a message when WAD.WAD is missing or its header does not read.
void print_wad(formats::DiscImage& disc, bool scan) {
    const auto wad = disc.find_file(game::kWadName);
    std::vector<WadEntry> entries;
    // The test of wad comes first because the next operand dereferences it.
    if (!wad || !read_wad_header(disc, *wad, entries, nullptr)) return;
    std::fputs("\n=== WAD.WAD ===\n", stdout);
    std::printf("Top-level entries: %zu\n", entries.size());
    // The entry count needs just the header; the scan goes back to the disc with the entries found
    // there, so it runs on request.
    if (!scan) return;
    const OverlayScan result = scan_overlays(disc, *wad, entries);
    std::printf("Detected sub-WAD containers : %u\n", static_cast<unsigned>(result.containers));
    std::printf("Estimated MIPS code overlays: %u\n", static_cast<unsigned>(result.code));
}

// The most one read asks for, 1048576 bytes. A file of 2500000 bytes read in full pieces takes
// three reads, at 0, 1048576 and 2097152.
constexpr u64 kCopyPiece = 1 << 20;

// Read and write failures stay apart because cmd_extract names the disc file for one and the
// target path for the other.
enum class CopyResult { copied, read_failed, write_failed };

// The file in pieces, so a file of any size costs one piece of memory. Its last byte is read
// first: an extent that runs past the image's end fails before the target is made.
CopyResult copy_entry(formats::DiscImage& disc, const formats::DiscFileEntry& entry,
                      const std::filesystem::path& target) {
    std::vector<u8> piece;
    // An empty file skips the probe, as size - 1 would wrap around; it is then copied as an empty
    // target.
    if (entry.size != 0 && !disc.read_file_range(entry, entry.size - 1, 1, piece)) return CopyResult::read_failed;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // Advances by the bytes delivered, not by the piece size. A failed open or write ends the loop
    // through the stream state, which is reported after the close.
    for (u64 done = 0; done < entry.size && out; done += piece.size()) {
        if (!disc.read_file_range(entry, done, kCopyPiece, piece)) {
            // Closed before the removal, since Windows does not delete a file that is open this
            // way. The error code overload keeps a failed removal from throwing, and the read
            // failure is returned either way.
            out.close();
            std::error_code ec;
            std::filesystem::remove(target, ec);
            return CopyResult::read_failed;
        }
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    // Closing flushes the buffered rest, so a full disk may show only here; the state is therefore
    // tested afterwards.
    out.close();
    return out.fail() ? CopyResult::write_failed : CopyResult::copied;
}

}  // namespace

// The parameter hides the function of the same name in this scope; the scan itself is called from
// print_wad.
int cmd_inspect(const std::filesystem::path& image, bool scan_overlays) {
    formats::DiscImage disc;
    if (!open_disc(disc, image)) return 1;
    print_summary(disc);
    print_executable(disc);
    print_wad(disc, scan_overlays);
    return 0;
}

int cmd_extract(const std::filesystem::path& image, const std::filesystem::path& out_dir) {
    formats::DiscImage disc;
    if (!open_disc(disc, image)) return 1;
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    // An existing directory is no error for create_directories, so its return value is ignored and
    // the error code and the directory test decide.
    if (ec || !std::filesystem::is_directory(out_dir, ec)) {
        std::fprintf(stderr, "Error: Failed to create output directory: %s\n", utf8_from_path(out_dir).c_str());
        return 1;
    }
    // The configuration goes first; if the executable then fails, the configuration already
    // written stays in place.
    for (const char* name : {game::kSystemConfigName, game::kExecutableName}) {
        const auto entry = disc.find_file(name);
        if (!entry) {
            std::fprintf(stderr, "Warning: missing %s\n", name);
            continue;
        }
        const std::filesystem::path target = out_dir / name;
        switch (copy_entry(disc, *entry, target)) {
        case CopyResult::copied: break;
        case CopyResult::read_failed: std::fprintf(stderr, "Error reading %s\n", name); return 1;
        case CopyResult::write_failed: std::fprintf(stderr, "Error writing %s\n", utf8_from_path(target).c_str()); return 1;
        }
        std::printf("Extracted %s (%u bytes) -> %s\n", name, static_cast<unsigned>(entry->size), utf8_from_path(target).c_str());
    }
    return 0;
}

}  // namespace velko3::recomp
