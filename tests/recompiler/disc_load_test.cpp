/*
 * Runs the recompiler's commands on a small sample executable, both as a bare file and packed into
 * generated disc images, and compares exit code, standard output and standard error. Where loading
 * should succeed, the listing of the bare file is the reference that the disc runs must reproduce.
 * Where it should fail, the input is damaged at one stage of the load and the exact message shows
 * which stage stopped it. Each test writes its files to a scratch directory of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/guest_executable.hpp"
#include "recompiler/commands.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using test::Captured;
using test::ScratchDir;
using tools::DiscFormat;

TEST(DiscLoad, DisasmFromADiscPrintsWhatTheBareExecutablePrints) {
    ScratchDir dir("disc_disasm");
    const std::vector<u8> exe = tools::sample_guest_exe();
    test::write_file(dir / "KVRT_512.08", exe);
    const Captured bare = test::run_recompiler({"disasm", (dir / "KVRT_512.08").string(), "0x80010000", "12"});
    ASSERT_EQ(bare.code, 0);
    // Twelve words are asked for but the text holds ten, so the listing stops at the text end. The
    // count also keeps the comparisons below from passing on two empty outputs.
    ASSERT_EQ(std::count(bare.out.begin(), bare.out.end(), '\n'), 10);
    for (const DiscFormat format : test::kAllDiscFormats) {
        const auto path = test::write_test_disc(dir, "game", tools::sample_game_disc(exe), format);
        const Captured r = test::run_recompiler({"disasm", path.string(), "0x80010000", "12"});
        EXPECT_EQ(r.code, 0) << test::format_name(format);
        EXPECT_EQ(r.out, bare.out) << test::format_name(format);
        EXPECT_EQ(r.err, "") << test::format_name(format);
    }
}

TEST(DiscLoad, ErrorsOfEachStep) {
    ScratchDir dir("disc_load_errors");
    const std::vector<u8> exe = tools::sample_guest_exe();
    tools::DiscSpec game = tools::sample_game_disc(exe);
    tools::DiscSpec no_exe = game;
    // Both specs that add their own KVRT_512.08 start from this one, so neither holds two files of
    // that name.
    std::erase_if(no_exe.files, [](const tools::DiscFile& f) { return f.path == "KVRT_512.08"; });
    tools::DiscSpec bad_exe = no_exe;
    // 4000 bytes is more than the 2048-byte header, so the load gets as far as the magic, which
    // the zeros fail.
    bad_exe.files.push_back({"KVRT_512.08", std::vector<u8>(4000, 0)});

    // The executable last, the image cut inside it.
    tools::DiscSpec last = no_exe;
    last.files.push_back({"KVRT_512.08", exe});
    tools::IsoImage cut;
    ASSERT_TRUE(tools::build_iso(last, cut, nullptr));
    // The executable is 2048 + 40 bytes and so takes two sectors. Dropping the last one leaves its
    // directory entry and header in place but removes the text.
    cut.data.resize(cut.data.size() - 2048);
    test::write_file(dir / "cut.iso", cut.data);

    // A tree whose root lies outside the image: the reader's own message, not the loader's stale one.
    tools::IsoImage lost;
    ASSERT_TRUE(tools::build_iso(game, lost, nullptr));
    // Sector 16 is the primary volume descriptor. Its root directory record starts at byte 156,
    // with the little-endian extent sector at 158. Four bytes of 0x7F make that 0x7F7F7F7F, the
    // 2139062143 in the expected message.
    for (int i = 0; i < 4; ++i) lost.data[16 * 2048 + 158 + i] = 0x7F;
    test::write_file(dir / "lost.iso", lost.data);

    std::vector<u8> wrong_magic = exe;
    // Without its magic the file is no longer taken as a bare executable and is tried as a disc
    // image. Its 2088 bytes end long before sector 16, at byte 32768, hence the message about the
    // volume descriptor.
    wrong_magic[1] = 's';
    test::write_file(dir / "wrong_magic.exe", wrong_magic);

    const std::pair<std::filesystem::path, std::string> cases[] = {
        {test::write_test_disc(dir, "no_exe", no_exe, DiscFormat::cue), "Could not find KVRT_512.08 on disc image."},
        {dir / "cut.iso", "Failed to read KVRT_512.08 from disc image."},
        {test::write_test_disc(dir, "bad_exe", bad_exe, DiscFormat::raw), "Invalid PS-X EXE magic."},
        {dir / "lost.iso", "Root directory extent lies outside the disc image (sector 2139062143, 2048 bytes)."},
        {dir / "wrong_magic.exe", "Disc image too small to contain ISO9660 volume descriptor."},
    };
    for (const auto& [path, message] : cases) {
        const Captured r = test::run_recompiler({"disasm", path.string(), "80010000"});
        EXPECT_EQ(r.code, 1) << path;
        // Nothing may reach standard output before the load has succeeded.
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, "Error: " + message + "\n") << path;
    }
}

// The executable's text is what its header gives, wherever the file comes from: one with a small
// t_size, padded past the 2 MB + 2 KB that guest RAM bounds an executable to, loads from a bare
// file and from a disc alike, and only its header and text are taken. verify hashes the whole
// entry and still refuses one past the bound (code 4): the edition's is far smaller.
TEST(DiscLoad, PaddedExecutableLoadsAlikeFromAFileAndADisc) {
    ScratchDir dir("disc_padded");
    const std::vector<u8> exe = tools::sample_guest_exe();  // t_size 40
    std::vector<u8> padded = exe;
    // 2 MB + 2 KB is 2099200 bytes; one more sector makes 2101248, the size that verify reports
    // below.
    constexpr std::size_t kPaddedSize = formats::kMaxPsxExeSize + 2048;
    padded.resize(kPaddedSize, 0x5A);  // bytes that would disassemble if they were taken as text
    test::write_file(dir / "small.exe", exe);
    test::write_file(dir / "padded.exe", padded);

    const Captured reference = test::run_recompiler({"disasm", (dir / "small.exe").string(), "0x80010000", "16"});
    ASSERT_EQ(reference.code, 0);
    ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'), 10) << "the 40 bytes of text";
    // The end is 0x80010000 + 40 = 0x80010028, from the header's t_size and not the padded length.
    // The bare input is expected to give this line too, although its file is called padded.exe.
    const std::string analyzing = "Analyzing KVRT_512.08 (0x80010000..0x80010028, entry=0x80010000)...\n";
    const std::string load_line = "  Load   : 0x80010000 .. 0x80010028 (40 bytes)\n";

    std::vector<std::pair<std::string, std::filesystem::path>> inputs = {{"bare file", dir / "padded.exe"}};
    for (const DiscFormat format : test::kAllDiscFormats) {
        inputs.emplace_back(test::format_name(format),
                            test::write_test_disc(dir, "padded", tools::sample_game_disc(padded), format));
    }
    for (const auto& [name, path] : inputs) {
        SCOPED_TRACE(name);
        const bool on_disc = name != "bare file";
        formats::DiscImage disc;
        formats::PsxExecutable loaded;
        formats::GuestLoad load;
        ASSERT_TRUE(formats::load_guest_executable(path, disc, loaded, load)) << load.error;
        EXPECT_EQ(load.from_disc, on_disc);
        // Exactly the 40 bytes behind the header, with none of the 0x5A padding.
        EXPECT_EQ(loaded.text, std::vector<u8>(exe.begin() + 2048, exe.end()));

        const Captured listed = test::run_recompiler({"disasm", path.string(), "0x80010000", "16"});
        EXPECT_EQ(listed.code, 0);
        EXPECT_EQ(listed.out, reference.out);
        EXPECT_EQ(listed.err, "");

        const Captured built = test::run_recompiler({"recompile", path.string(), (dir / ("gen " + name)).string()});
        EXPECT_EQ(built.code, 0) << built.err;
        EXPECT_TRUE(built.out.starts_with(analyzing)) << built.out;
        if (!on_disc) continue;

        const Captured inspected = test::run_recompiler({"inspect", path.string()});
        EXPECT_EQ(inspected.code, 0);
        EXPECT_NE(inspected.out.find("\n=== KVRT_512.08 (PS-X EXE) ===\n"), std::string::npos) << inspected.out;
        EXPECT_NE(inspected.out.find(load_line), std::string::npos) << inspected.out;

        const Captured verified = test::run_recompiler({"verify", path.string()});
        // Unlike the commands above, verify rejects the padded entry for its full size, and with
        // code 4 rather than the 1 of a failed load.
        EXPECT_EQ(verified.code, 4);
        EXPECT_EQ(verified.out, "");
        EXPECT_EQ(verified.err, "[VERIFY FAILED] Invalid PS-X executable: PS-X EXE larger than 2048-byte header "
                                "plus 2 MB of guest RAM (2101248 bytes).\n");
    }
}
