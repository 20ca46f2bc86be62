/*
 * Runs the verify command on synthetic disc images and compares its exit code and exact text. Each
 * test starts from the sample guest executable, wraps it in a disc description, writes that as an
 * image into a scratch folder and passes the expected digest along. The codes follow the stage
 * that refuses: 1 for an image that cannot be used, 2 for a missing or foreign executable, 3 for
 * missing assets, 4 for an executable that cannot be read or parsed, 5 for a digest mismatch. A
 * refusal leaves stdout empty.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "recompiler/sha256.hpp"
#include "recompiler/verify.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using test::Captured;
using test::ScratchDir;
using tools::DiscFormat;

namespace {

recomp::EditionDigest digest_of(const std::vector<u8>& exe) {
    return {recomp::sha256_hex(exe.data(), exe.size()), exe.size()};
}

// The description is taken by value, so the caller's stays intact and can serve as the base of
// many variants. Paths are compared exactly, including case, and an absent path changes nothing.
tools::DiscSpec without(tools::DiscSpec spec, const std::string& path) {
    std::erase_if(spec.files, [&](const tools::DiscFile& f) { return f.path == path; });
    return spec;
}

// Dropping an existing entry first avoids two files with one path, and it also moves a replaced
// file to the end of the list. The cut-off image below relies on that order.
tools::DiscSpec with(tools::DiscSpec spec, const std::string& path, std::vector<u8> data) {
    spec = without(std::move(spec), path);
    spec.files.push_back({path, std::move(data)});
    return spec;
}

Captured verify(const std::filesystem::path& image, const recomp::EditionDigest& expected) {
    return test::capture([&] { return recomp::cmd_verify(image, expected); });
}

}  // namespace

TEST(Verify, AcceptsTheEditionInEveryFormat) {
    ScratchDir dir("verify_ok");
    const std::vector<u8> exe = tools::sample_guest_exe();
    const recomp::EditionDigest expected = digest_of(exe);
    // The digest is taken once from the bare executable, so each format must yield the same bytes
    // whatever its sector layout.
    for (const DiscFormat format : test::kAllDiscFormats) {
        SCOPED_TRACE(test::format_name(format));
        const auto path = test::write_test_disc(dir, "good", tools::sample_game_disc(exe), format);
        const Captured r = verify(path, expected);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // Formats other than iso are all expected to report as raw BIN, the cue sheet included.
        EXPECT_EQ(r.out, std::string("[VERIFY OK] Velko: Lanternfall (NTSC-U v1.1 / KVRT_512.08)\n") +
                             "  Format  : " + (format == DiscFormat::iso ? "ISO 2048" : "MODE2/2352 raw BIN") +
                             "\n  SHA-256 : " + expected.sha256 + "\n  Assets  : WAD.WAD + SPEECH.STR verified\n");
    }
}

TEST(Verify, RefusalsWithTheirCodesAndLines) {
    ScratchDir dir("verify_refused");
    const std::vector<u8> exe = tools::sample_guest_exe();
    const tools::DiscSpec game = tools::sample_game_disc(exe);
    std::vector<u8> bad_magic = exe;
    // One changed byte spoils the magic but keeps the size, so the header check must refuse it
    // with code 4 before the digest is compared.
    bad_magic[0] = 'p';

    // The executable placed last and the image cut inside it.
    const std::filesystem::path cut = dir / "cut.iso";
    {
        tools::IsoImage image;
        ASSERT_TRUE(tools::build_iso(with(game, "KVRT_512.08", exe), image, nullptr));
        // This removes one 2048-byte sector of data while the directory still lists the file at
        // full length, so it is found but cannot be read to its end.
        image.data.resize(image.data.size() - 2048);
        test::write_file(cut, image.data);
    }
    test::write_file(dir / "tiny.bin", std::vector<u8>(1000, 0));

    const std::string pal =
        "[VERIFY FAILED] Detected Velko 3 PAL (KVRE_337.21).\n"
        "  This static recompiler currently targets Velko: Lanternfall NTSC-U v1.1 (KVRT_512.08 Rev 1).\n";
    const std::string missing_exe =
        "[VERIFY FAILED] KVRT_512.08 was not found on this disc.\n"
        "  Please select a valid Velko: Lanternfall (USA, v1.1 / Rev 1) .bin, .cue or .iso image.\n";
    const std::string incomplete = "[VERIFY FAILED] Disc is missing WAD.WAD or SPEECH.STR (incomplete dump).\n";
    struct Case {
        const char* name;
        std::filesystem::path image;
        int code;
        std::string err;
    };
    // The images are all written while the table below is being built and read only afterwards, so
    // each case passes a stem of its own.
    const auto disc = [&](const char* stem, const tools::DiscSpec& spec) {
        return test::write_test_disc(dir, stem, spec, DiscFormat::raw);
    };
    // Several cases fix which check wins. With both KVRE_337.21 and KVRT_512.08 on the disc, the
    // other region is still reported, and its name is recognised in lower case too. A missing
    // asset gives 3 although the executable is intact.
    const Case cases[] = {
        {"image does not open", dir / "tiny.bin", 1,
         "[VERIFY FAILED] Disc image too small to contain ISO9660 volume descriptor.\n"},
        {"no image", dir / "none.bin", 1, "[VERIFY FAILED] Failed to open disc image: " + (dir / "none.bin").string() + "\n"},
        {"a folder", dir.path, 1, "[VERIFY FAILED] Disc image is a folder, not a file: " + dir.path.string() + "\n"},
        {"other region beside the edition", disc("pal_too", with(game, "KVRE_337.21", exe)), 2, pal},
        {"other region in lower case", disc("pal", with(without(game, "KVRT_512.08"), "kvre_337.21", exe)), 2, pal},
        {"no executable", disc("no_exe", without(game, "KVRT_512.08")), 2, missing_exe},
        {"no SPEECH.STR", disc("no_str", without(game, "SPEECH.STR")), 3, incomplete},
        {"no WAD.WAD", disc("no_wad", without(game, "WAD.WAD")), 3, incomplete},
        {"executable cut off", cut, 4, "[VERIFY FAILED] Could not read KVRT_512.08 from disc image.\n"},
        {"executable of 100 bytes", disc("short", with(game, "KVRT_512.08", std::vector<u8>(100, 0))), 4,
         "[VERIFY FAILED] Invalid PS-X executable: PS-X EXE buffer smaller than 2048-byte header.\n"},
        {"executable with a wrong magic", disc("magic", with(game, "KVRT_512.08", bad_magic)), 4,
         "[VERIFY FAILED] Invalid PS-X executable: Invalid PS-X EXE magic.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected digest is that of the intact executable, so none of the refusals needs a
        // wrong digest to come about.
        const Captured r = verify(c.image, digest_of(exe));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// The build's stand-in for a digest it was not given.
const char* const kNoDigest = "EDITION-SHA256-NOT-CONFIGURED";

TEST(Verify, DigestMismatchReport) {
    ScratchDir dir("verify_digest");
    const std::vector<u8> exe = tools::sample_guest_exe();
    const auto path = test::write_test_disc(dir, "game", tools::sample_game_disc(exe), DiscFormat::cue);
    const recomp::EditionDigest found = digest_of(exe);
    const std::string size = std::to_string(exe.size());
    const std::string other_revision = "  Note: You may have Velko 3 USA v1.0 (Rev 0); please use USA v1.1 (Rev 1).\n";
    // Without a digest the disc is not blamed: the line names the build settings, with the
    // values of the Got line.
    const std::string no_digest =
        "  Note: This build has no edition digest configured. If this is your USA v1.1 (Rev 1) disc, configure the "
        "build with -DVELKO3_EDITION_SHA256=" + found.sha256 + " -DVELKO3_EDITION_SIZE=" + size +
        " and build again (README.md, \"From your disc to play\").\n";
    // Rebuilds the whole report. The expected digest and size are printed just as they were passed
    // in, so the upper-case and blank-padded variants must show up unchanged.
    const auto report = [&](const recomp::EditionDigest& expected, const std::string& note) {
        return "[VERIFY FAILED] Found KVRT_512.08, but its SHA-256 does not match NTSC-U v1.1 (Rev 1).\n"
               "  Got     : " + found.sha256 + " (" + size + " bytes)\n"
               "  Expected: " + expected.sha256 + " (" + std::to_string(expected.size) + " bytes)\n" + note;
    };
    std::string upper = found.sha256;
    // The inner cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest must match as text, character for character. The upper-case and blank-padded
    // cases carry the right size, so only the spelling can cause their refusal. note is a
    // reference, so the strings above must outlive this table.
    const struct {
        const char* name;
        recomp::EditionDigest expected;
        const std::string& note;
    } cases[] = {
        {"another edition's digest", {std::string(64, '0'), 123456}, other_revision},
        {"the digest in upper case", {upper, exe.size()}, other_revision},
        {"the digest with a blank", {found.sha256 + " ", exe.size()}, other_revision},
        {"no digest configured", {kNoDigest, 0}, no_digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Captured r = verify(path, c.expected);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, report(c.expected, c.note));
    }
    // The command line checks against the build's digest; no test disc carries the real game.
    const recomp::EditionDigest built = recomp::target_edition();
    // The closing note depends on how this build was configured: no_digest if its digest is
    // kNoDigest, otherwise the hint about the other revision. Reading the built-in edition instead
    // of assuming one lets the test pass in both kinds of build.
    const Captured r = test::run_recompiler({"verify", path.string()});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, report(built, built.sha256 == kNoDigest ? no_digest : other_revision));
}
