#include <gtest/gtest.h>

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
    std::erase_if(no_exe.files, [](const tools::DiscFile& f) { return f.path == "KVRT_512.08"; });
    tools::DiscSpec bad_exe = no_exe;
    bad_exe.files.push_back({"KVRT_512.08", std::vector<u8>(4000, 0)});

    // The executable last, the image cut inside it.
    tools::DiscSpec last = no_exe;
    last.files.push_back({"KVRT_512.08", exe});
    tools::IsoImage cut;
    ASSERT_TRUE(tools::build_iso(last, cut, nullptr));
    cut.data.resize(cut.data.size() - 2048);
    test::write_file(dir / "cut.iso", cut.data);

    // A tree whose root lies outside the image: the reader's own message, not the loader's stale one.
    tools::IsoImage lost;
    ASSERT_TRUE(tools::build_iso(game, lost, nullptr));
    for (int i = 0; i < 4; ++i) lost.data[16 * 2048 + 158 + i] = 0x7F;
    test::write_file(dir / "lost.iso", lost.data);

    std::vector<u8> wrong_magic = exe;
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
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, "Error: " + message + "\n") << path;
    }
}
