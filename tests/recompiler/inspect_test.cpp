/*
 * Builds small disc images in scratch folders, runs the inspect, extract, verify and recompile
 * commands on them and compares exit code, standard output and standard error. A test starts from
 * a sample disc description, adds, replaces or removes files by path, and has it written as an
 * ISO, raw or CUE image. For damaged discs it builds the image in memory first, then cuts it or
 * patches directory records before writing it. The expected texts hold sector numbers and sizes,
 * so a change to the sample files moves them.
 */
#include <gtest/gtest.h>

#include "recompiler/inspect.hpp"
#include "recompiler/sha256.hpp"
#include "recompiler/verify.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/hostile_disc.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using test::Captured;
using test::ScratchDir;
using tools::DiscFormat;

namespace {

// The slash in the path gives the disc a folder as well as a file. 5000 bytes need three sectors
// of 2048, so the file placed at sector 40 ends the volume at 43 sectors.
tools::DiscSpec game_with_folder() {
    tools::DiscSpec spec = tools::sample_game_disc(tools::sample_guest_exe());
    spec.files.push_back({"MOVIES/INTRO.STR", std::vector<u8>(5000, 7)});
    return spec;
}

// The description is taken by value, so the caller's disc stays as it was and can serve several
// cases. The path must match exactly; without a match the copy comes back unchanged.
tools::DiscSpec replaced(tools::DiscSpec spec, const std::string& path, std::vector<u8> data) {
    for (tools::DiscFile& f : spec.files) {
        if (f.path == path) f.data = data;
    }
    return spec;
}

// Works on a copy like the helper above, so calls can be nested to remove several files.
tools::DiscSpec without(tools::DiscSpec spec, const std::string& path) {
    std::erase_if(spec.files, [&](const tools::DiscFile& f) { return f.path == path; });
    return spec;
}

// The entries are listed by name, not by position on the disc. The sectors follow from the sizes:
// the executable's 2088 bytes take two sectors from 23, so WAD.WAD starts at 25; its 14336 bytes
// take seven, so SPEECH.STR starts at 32.
const char kSummary[] =
    "=== PS1 Disc Image ===\n"
    "Format       : ISO 2048\n"
    "System ID    : PLAYSTATION\n"
    "Volume Space : 43 sectors\n"
    "Files (6):\n"
    "  FILE KVRT_512.08;1                  LBA=23      Size=      2088 bytes\n"
    "  DIR  MOVIES                         LBA=21      Size=      2048 bytes\n"
    "  FILE MOVIES/INTRO.STR;1             LBA=40      Size=      5000 bytes\n"
    "  FILE SPEECH.STR;1                   LBA=32      Size=     16384 bytes\n"
    "  FILE SYSTEM.CNF;1                   LBA=22      Size=        68 bytes\n"
    "  FILE WAD.WAD;1                      LBA=25      Size=     14336 bytes\n";
// The load range excludes its end: 2088 bytes less the 2048-byte header leave 40, and 0x80010000 +
// 40 is 0x80010028.
const char kExecutable[] =
    "\n=== KVRT_512.08 (PS-X EXE) ===\n"
    "  PC0    : 0x80010000\n"
    "  GP0    : 0x00000000\n"
    "  Load   : 0x80010000 .. 0x80010028 (40 bytes)\n"
    "  SP     : 0x801FFF00 + 0x00000000\n"
    "  Marker : test executable\n";
const char kWad[] = "\n=== WAD.WAD ===\nTop-level entries: 7\n";
// Expected right after the WAD block, and only when the overlay scan is asked for.
const char kScan[] = "Detected sub-WAD containers : 2\nEstimated MIPS code overlays: 4\n";

}  // namespace

TEST(Inspect, PrintsSummaryExecutableAndWad) {
    ScratchDir dir("inspect");
    const auto iso = test::write_test_disc(dir, "game", game_with_folder(), DiscFormat::iso);
    const std::string plain = std::string(kSummary) + kExecutable + kWad;
    // The option must match exactly, case included. A misspelt or upper-case form is passed over
    // without an error and gives the plain output.
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"inspect", iso.string()}, plain},
        {{"inspect", iso.string(), "--scan-overlay"}, plain},
        {{"inspect", iso.string(), "--SCAN-OVERLAYS"}, plain},
        {{"inspect", iso.string(), "--scan-overlays"}, plain + kScan},
    };
    for (const auto& [args, expected] : runs) {
        const Captured r = test::run_recompiler(args);
        EXPECT_EQ(r.code, 0) << args.size();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected) << args.back();
    }
    // The raw image differs only in its format line.
    for (const DiscFormat format : {DiscFormat::raw, DiscFormat::cue}) {
        const auto path = test::write_test_disc(dir, "game", game_with_folder(), format);
        std::string expected = plain + kScan;
        // The 8 is the length of "ISO 2048". Sector numbers and sizes stay the same, because they
        // count 2048-byte data sectors even where a raw sector takes 2352 bytes in the image.
        expected.replace(expected.find("ISO 2048"), 8, "MODE2/2352 raw BIN");
        EXPECT_EQ(test::capture([&] { return recomp::cmd_inspect(path, true); }).out, expected);
    }
}

// Once the disc opens, a missing or unusable boot file is no error for inspect: its block is left
// out silently, the exit code stays 0 and the other block is still printed.
TEST(Inspect, LeavesOutBlocksThatDoNotRead) {
    ScratchDir dir("inspect_blocks");
    const tools::DiscSpec game = tools::sample_game_disc(tools::sample_guest_exe());
    std::vector<u8> empty_table(4096, 0);
    // The first pair fills bytes 0 to 7, so byte 8 belongs to the second one.
    empty_table[8] = 1;  // a pair after the first (0, 0) one is not read
    // The two flags tell which blocks must appear; wad also covers the scan lines, which need a
    // readable table.
    struct Case {
        const char* name;
        tools::DiscSpec spec;
        bool executable;
        bool wad;
    };
    // 2047 is one byte short of a 2048-byte sector, which is also the size of the executable's
    // header. The short WAD.WAD is filled with ones so that its first pair is not zero and its
    // size alone keeps the block out.
    const Case cases[] = {
        {"no executable", without(game, "KVRT_512.08"), false, true},
        {"executable of 2047 bytes", replaced(game, "KVRT_512.08", std::vector<u8>(2047, 0)), false, true},
        {"no WAD.WAD", without(game, "WAD.WAD"), true, false},
        {"WAD.WAD of 2047 bytes", replaced(game, "WAD.WAD", std::vector<u8>(2047, 1)), true, false},
        {"WAD.WAD whose first pair is zero", replaced(game, "WAD.WAD", empty_table), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = test::write_test_disc(dir, "disc", c.spec, DiscFormat::raw);
        const Captured r = test::capture([&] { return recomp::cmd_inspect(path, true); });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("=== KVRT_512.08") != std::string::npos, c.executable);
        EXPECT_EQ(r.out.find("=== WAD.WAD") != std::string::npos, c.wad);
        EXPECT_EQ(r.out.find("Detected sub-WAD") != std::string::npos, c.wad);
    }
    // Unlike a missing file on the disc, an image that cannot be opened is an error, with nothing
    // on standard output.
    const Captured r = test::run_recompiler({"inspect", (dir / "none.cue").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Failed to open CUE sheet: " + (dir / "none.cue").string() + "\n");
}

TEST(Extract, CopiesTheBootFiles) {
    ScratchDir dir("extract");
    const tools::DiscSpec game = tools::sample_game_disc(tools::sample_guest_exe());
    const auto path = test::write_test_disc(dir, "game", game, DiscFormat::cue);
    // Neither of the two folder levels exists yet, so extract has to create both.
    const std::filesystem::path out = dir / "out" / "nested";
    const Captured r = test::run_recompiler({"extract", path.string(), out.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Extracted SYSTEM.CNF (68 bytes) -> " + (out / "SYSTEM.CNF").string() +
                         "\nExtracted KVRT_512.08 (2088 bytes) -> " + (out / "KVRT_512.08").string() + "\n");
    EXPECT_EQ(test::read_file(out / "SYSTEM.CNF"), tools::sample_system_cnf());
    EXPECT_EQ(test::read_file(out / "KVRT_512.08"), tools::sample_guest_exe());

    // Names on the disc in lower case are written under the names looked up; old files are replaced.
    tools::DiscSpec lower;
    // The second disc is extracted into the same folder on purpose. Its files are shorter than the
    // old ones, 4 bytes against 68 for SYSTEM.CNF, so leftover bytes from a file that was not
    // truncated would show.
    lower.files.push_back({"system.cnf", {'B', 'O', 'O', 'T'}});
    lower.files.push_back({"kvrt_512.08", {1, 2, 3}});
    const auto lower_path = test::write_test_disc(dir, "lower", lower, DiscFormat::iso);
    EXPECT_EQ(test::capture([&] { return recomp::cmd_extract(lower_path, out); }).code, 0);
    EXPECT_EQ(test::read_file(out / "SYSTEM.CNF"), (std::vector<u8>{'B', 'O', 'O', 'T'}));
    EXPECT_EQ(test::read_file(out / "KVRT_512.08"), (std::vector<u8>{1, 2, 3}));
}

// A boot file missing from the disc gives a warning and exit code 0; a failure to open, read,
// create or write gives 1. SYSTEM.CNF is handled first, so its success line still appears when the
// executable fails after it.
TEST(Extract, MissingUnreadableAndUnwritableFiles) {
    ScratchDir dir("extract_errors");
    const std::vector<u8> exe = tools::sample_guest_exe();
    const tools::DiscSpec game = tools::sample_game_disc(exe);
    const std::filesystem::path out = dir / "out";
    const auto target = [&](const char* name) { return (out / name).string(); };

    // The executable placed last and the image cut inside it.
    const std::filesystem::path cut = dir / "cut.iso";
    {
        // Removing the executable and adding it again moves it to the end of the image. It takes
        // two sectors, so dropping the last 2048 bytes leaves its header but not its 40 bytes of
        // text, while its directory record still claims 2088 bytes.
        tools::DiscSpec last = without(game, "KVRT_512.08");
        last.files.push_back({"KVRT_512.08", exe});
        tools::IsoImage image;
        ASSERT_TRUE(tools::build_iso(last, image, nullptr));
        image.data.resize(image.data.size() - 2048);
        test::write_file(cut, image.data);
    }
    // This plain file stands where a case wants its output folder.
    test::write_file(dir / "blocker", {1});
    // A folder under the executable's own name blocks the writing of that one file, while
    // SYSTEM.CNF beside it can still be written.
    std::filesystem::create_directories(dir / "taken" / "KVRT_512.08");

    struct Case {
        const char* name;
        std::filesystem::path image;
        std::filesystem::path out_dir;
        int code;
        std::string out;
        std::string err;
    };
    // All images are written while the table is built, before any case runs, so different discs
    // need different stems. The stem "game" is used twice, but with the same contents.
    const auto disc = [&](const char* stem, const tools::DiscSpec& spec) {
        return test::write_test_disc(dir, stem, spec, DiscFormat::raw);
    };
    const Case cases[] = {
        {"no SYSTEM.CNF", disc("no_cnf", without(game, "SYSTEM.CNF")), out, 0,
         "Extracted KVRT_512.08 (2088 bytes) -> " + target("KVRT_512.08") + "\n", "Warning: missing SYSTEM.CNF\n"},
        {"neither file", disc("none", without(without(game, "SYSTEM.CNF"), "KVRT_512.08")), out, 0, "",
         "Warning: missing SYSTEM.CNF\nWarning: missing KVRT_512.08\n"},
        {"executable cut off", cut, out, 1, "Extracted SYSTEM.CNF (68 bytes) -> " + target("SYSTEM.CNF") + "\n",
         "Error reading KVRT_512.08\n"},
        {"image does not open", dir / "missing.bin", out, 1, "",
         "Error: Failed to open disc image: " + (dir / "missing.bin").string() + "\n"},
        {"output folder is a file", disc("game", game), dir / "blocker", 1, "",
         "Error: Failed to create output directory: " + (dir / "blocker").string() + "\n"},
        {"output file is a folder", disc("game", game), dir / "taken", 1,
         "Extracted SYSTEM.CNF (68 bytes) -> " + (dir / "taken" / "SYSTEM.CNF").string() + "\n",
         "Error writing " + (dir / "taken" / "KVRT_512.08").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files from an earlier case must not carry over. The two blocked targets lie outside this
        // folder and stay in place.
        std::filesystem::remove_all(out);
        const Captured r = test::capture([&] { return recomp::cmd_extract(c.image, c.out_dir); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// An image that reaches a bound of the walk fails every command that opens it, with the
// reader's message and nothing listed.
TEST(Inspect, HostileTreeFailsToOpen) {
    ScratchDir dir("inspect_hostile");
    const std::filesystem::path iso = dir / "hostile.iso";
    // 20000 is above the bound of 16384 entries that the message names.
    test::write_file(iso, test::hostile_tree_iso(1, 20000));
    const std::string error = "Directory tree holds more than 16384 entries.";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"inspect", iso.string()}, "Error: " + error + "\n"},
        {{"verify", iso.string()}, "[VERIFY FAILED] " + error + "\n"},
        {{"extract", iso.string(), (dir / "out").string()}, "Error: " + error + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Captured r = test::run_recompiler(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The image is opened before the output folder is made, so a refused disc leaves no empty
    // folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The message tells a bad root from a bad folder: the root has no name to show, while a folder is
// named by its path.
TEST(Inspect, ImpossibleExtentsGiveTheirOwnLines) {
    ScratchDir dir("inspect_extents");
    const std::vector<u8> exe = tools::sample_guest_exe();
    tools::IsoImage layout;
    ASSERT_TRUE(tools::build_iso(game_with_folder(), layout, nullptr));
    // Gives the byte offset of an entry's directory record within the image. An unknown path marks
    // the test as failed and yields 0, so the calling line can still finish.
    const auto record_of = [&](const std::string& path) {
        for (const tools::PlacedEntry& e : layout.entries) {
            if (e.path == path) return e.record_offset;
        }
        ADD_FAILURE() << path;
        return std::size_t{0};
    };
    // Both the root's record in the volume descriptor and the folder's record point past the end.
    std::vector<u8> bad_root = layout.data;
    // The volume descriptor is sector 16, at byte 32768; the root's record starts 156 bytes into
    // it, and 2 bytes further on is the little-endian start sector. 0x00FFFFFF is the 16777215 of
    // the expected message, far past the end of this image.
    test::put_le32(bad_root, 16 * 2048 + 156 + 2, 0x00FFFFFF);
    std::vector<u8> bad_folder = layout.data;
    // The start sector lies at the same place in every directory record, so the offset of 2 serves
    // here too. The size is left alone and appears unchanged in the message.
    test::put_le32(bad_folder, record_of("MOVIES") + 2, 0x00FFFFFF);
    test::write_file(dir / "root.iso", bad_root);
    test::write_file(dir / "folder.iso", bad_folder);

    // A disc whose folder cannot be read fails like one whose root cannot: the executable in
    // the root does not make it pass.
    std::size_t movies_size = 0;
    // The size is taken from the layout so that the expected message follows the builder. A result
    // of 0 would mean that no such entry was found, which the check below catches.
    for (const tools::PlacedEntry& e : layout.entries) {
        if (e.path == "MOVIES") movies_size = e.size;
    }
    ASSERT_GT(movies_size, 0u);
    const struct {
        std::filesystem::path image;
        std::string error;
    } images[] = {
        {dir / "root.iso", "Root directory extent lies outside the disc image (sector 16777215, 2048 bytes)."},
        {dir / "folder.iso", "Directory extent of MOVIES lies outside the disc image (sector 16777215, " +
                                 std::to_string(movies_size) + " bytes)."},
    };
    for (const auto& image : images) {
        const std::string path = image.image.string();
        // The four commands share the reader's message and differ in the text before it: verify
        // has its own prefix, the others use "Error: ".
        const struct {
            std::vector<std::string> args;
            std::string err;
        } cases[] = {
            {{"inspect", path}, "Error: " + image.error + "\n"},
            {{"extract", path, (dir / "out").string()}, "Error: " + image.error + "\n"},
            {{"verify", path}, "[VERIFY FAILED] " + image.error + "\n"},
            {{"recompile", path, (dir / "gen").string()}, "Error: " + image.error + "\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.front() + " " + path);
            const Captured r = test::run_recompiler(c.args);
            EXPECT_EQ(r.code, 1);
            // Nothing may be printed before the failure, not even the part of the disc that could
            // be read.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
    // The digest given is that of the very executable on this disc, so a mismatch cannot be what
    // fails here. Exit code 1 shows that verify stopped at opening the image.
    const Captured verified = test::capture([&] {
        return recomp::cmd_verify(dir / "folder.iso", {recomp::sha256_hex(exe.data(), exe.size()), exe.size()});
    });
    EXPECT_EQ(verified.code, 1);
    EXPECT_EQ(verified.err, "[VERIFY FAILED] " + images[1].error + "\n");
}
