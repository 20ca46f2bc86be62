#include "recompiler/verify.hpp"

#include <cstdio>
#include <vector>

#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"
#include "common/disc_files.hpp"
#include "common/game_facts.hpp"
#include "common/log.hpp"
#include "recompiler/disc_names.hpp"
#include "recompiler/sha256.hpp"

#if !defined(VELKO3_EDITION_SHA256) || !defined(VELKO3_EDITION_SIZE) || !defined(VELKO3_EDITION_SHA256_PLACEHOLDER)
#error "VELKO3_EDITION_SHA256, VELKO3_EDITION_SIZE and VELKO3_EDITION_SHA256_PLACEHOLDER come from the build settings"
#endif

namespace velko3::recomp {
namespace {

enum ExitCode : int {
    kAccepted = 0,
    kOpenFailed = 1,
    kWrongExecutable = 2,
    kIncompleteDump = 3,
    kBadExecutable = 4,
    kDigestMismatch = 5,
};

constexpr std::size_t kDigestLength = 64;

int refuse(int code, const char* lines) {
    std::fputs(lines, stderr);
    return code;
}

int refuse_executable(const std::string& reason) {
    std::fprintf(stderr, "[VERIFY FAILED] Invalid PS-X executable: %s\n", reason.c_str());
    return kBadExecutable;
}

// A build configured without the edition's digest carries the placeholder in its place.
bool digest_configured(const EditionDigest& expected) { return expected.sha256 != VELKO3_EDITION_SHA256_PLACEHOLDER; }

int refuse_digest(const std::string& found, u64 found_size, const EditionDigest& expected) {
    using log::ull;
    std::fputs("[VERIFY FAILED] Found KVRT_512.08, but its SHA-256 does not match NTSC-U v1.1 (Rev 1).\n", stderr);
    std::fprintf(stderr, "  Got     : %s (%llu bytes)\n", found.c_str(), ull(found_size));
    std::fprintf(stderr, "  Expected: %s (%llu bytes)\n", expected.sha256.c_str(), ull(expected.size));
    if (digest_configured(expected)) {
        std::fputs("  Note: You may have Velko 3 USA v1.0 (Rev 0); please use USA v1.1 (Rev 1).\n", stderr);
    } else {
        // Without a digest every disc ends here, the right one too: the disc is not to blame,
        // and the values the build needs are the ones just found.
        std::fprintf(stderr,
                     "  Note: This build has no edition digest configured. If this is your USA v1.1 (Rev 1) disc, "
                     "configure the build with -DVELKO3_EDITION_SHA256=%s -DVELKO3_EDITION_SIZE=%llu and build "
                     "again (README.md, \"From your disc to play\").\n",
                     found.c_str(), ull(found_size));
    }
    return kDigestMismatch;
}

}  // namespace

EditionDigest target_edition() { return {VELKO3_EDITION_SHA256, static_cast<u64>(VELKO3_EDITION_SIZE)}; }

int cmd_verify(const std::filesystem::path& image) { return cmd_verify(image, target_edition()); }

int cmd_verify(const std::filesystem::path& image, const EditionDigest& expected) {
    formats::DiscImage disc;
    std::string error;
    if (!disc.open(image, &error)) {
        std::fprintf(stderr, "[VERIFY FAILED] %s\n", error.c_str());
        return kOpenFailed;
    }
    if (disc.find_file(game::kOtherRegionExecutableName)) {
        return refuse(kWrongExecutable,
                      "[VERIFY FAILED] Detected Velko 3 PAL (KVRE_337.21).\n"
                      "  This static recompiler currently targets Velko: Lanternfall NTSC-U v1.1 (KVRT_512.08 Rev 1).\n");
    }
    const auto executable = disc.find_file(game::kExecutableName);
    if (!executable) {
        const std::string lines = "[VERIFY FAILED] KVRT_512.08 was not found on this disc.\n"
                                  "  Please select a valid Velko: Lanternfall (USA, v1.1 / Rev 1) " +
                                  disc_extension_choice() + " image.\n";
        return refuse(kWrongExecutable, lines.c_str());
    }
    if (!disc.find_file(game::kWadName) || !disc.find_file(game::kSpeechName)) {
        return refuse(kIncompleteDump, "[VERIFY FAILED] Disc is missing WAD.WAD or SPEECH.STR (incomplete dump).\n");
    }
    // The digest covers the whole entry, which is therefore read whole: an entry too large to be
    // held with guest RAM's bound is refused unread (the edition's executable is far smaller).
    if (!formats::check_psx_exe_size(executable->size, &error)) return refuse_executable(error);
    std::vector<u8> bytes;
    if (!disc.read_file(*executable, bytes)) {
        return refuse(kBadExecutable, "[VERIFY FAILED] Could not read KVRT_512.08 from disc image.\n");
    }
    // Parsed by the rules the game's loader applies (header, then the text the header gives),
    // from the bytes already read for the digest.
    formats::PsxExecutable exe;
    if (!formats::parse_psx_exe(bytes, exe, &error)) return refuse_executable(error);
    const std::string digest = sha256_hex(bytes.data(), bytes.size());
    if (digest.size() != kDigestLength || digest != expected.sha256) return refuse_digest(digest, bytes.size(), expected);

    std::fputs("[VERIFY OK] Velko: Lanternfall (NTSC-U v1.1 / KVRT_512.08)\n", stdout);
    std::printf("  Format  : %s\n", disc_format_name(disc.is_raw()));
    std::printf("  SHA-256 : %s\n", digest.c_str());
    std::fputs("  Assets  : WAD.WAD + SPEECH.STR verified\n", stdout);
    return kAccepted;
}

}  // namespace velko3::recomp
