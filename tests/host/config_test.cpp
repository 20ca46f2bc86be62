#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/line_reader.hpp"
#include "host/recomp_config.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3::host;
using velko3::test::ScratchDir;

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Config, MissingFileGivesDefaults) {
    const RecompConfig c = load_config("/no/such/folder/config.ini");
    EXPECT_EQ(c.rom_path, "");
    EXPECT_TRUE(c.hd_mode);
    EXPECT_TRUE(c.widescreen);
    EXPECT_FALSE(c.fullscreen);
}

TEST(Config, ValuesAndSwitches) {
    struct Case {
        const char* line;
        bool hd, fullscreen;
    };
    const Case cases[] = {
        {"hd_mode=FALSE", true, false}, {"hd_mode=no", true, false},       {"hd_mode=", true, false},
        {"hd_mode=0", false, false},    {"hd_mode=false", false, false},   {"fullscreen=yes", true, false},
        {"fullscreen=TRUE", true, false}, {"fullscreen=", true, false},    {"  fullscreen = true ", true, true},
        {"fullscreen=1", true, true},   {"\t# fullscreen=1", true, false}, {"  ;hd_mode=0", true, false},
        {"[section]", true, false},     {"HD_MODE=0", true, false},        {"hd_mode 0", true, false},
    };
    const ScratchDir dir("config_values");
    for (const Case& c : cases) {
        write_text(dir / "config.ini", std::string(c.line) + "\n");
        const RecompConfig config = load_config(dir / "config.ini");
        EXPECT_EQ(config.hd_mode, c.hd) << c.line;
        EXPECT_EQ(config.fullscreen, c.fullscreen) << c.line;
    }
}

TEST(Config, PathsLineEndsAndOverrides) {
    const ScratchDir dir("config_paths");
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        const std::string e = eol;
        write_text(dir / "config.ini", "# header" + e + "rom_path=first.bin" + e + "[video]" + e +
                                           "rom_path=D:\\games\\a=b.bin" + e + "widescreen=0" + e + "fullscreen=1");
        const RecompConfig c = load_config(dir / "config.ini");
        EXPECT_EQ(c.rom_path, "D:\\games\\a=b.bin");
        EXPECT_FALSE(c.widescreen);
        EXPECT_TRUE(c.fullscreen) << "a last line without a line end still counts";
    }
}

// Windows Notepad saves UTF-8 with EF BB BF in front. Only a whole mark at the very start is
// skipped; the program's own file never gets one.
TEST(Config, ALeadingByteOrderMarkIsSkipped) {
    struct Case {
        const char* name;
        std::string text;
        const char* rom_path;
        bool hd;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"mark, then the first key", bom + "rom_path=C:\\rom\\disc.cue\nhd_mode=0\n", "C:\\rom\\disc.cue", false},
        {"mark, CR LF lines", bom + "rom_path=disc.bin\r\nhd_mode=0\r\n", "disc.bin", false},
        {"mark, then a comment", bom + "# Velko 3 PS1 Static Recomp Configuration\nrom_path=disc.bin\n", "disc.bin",
         true},
        {"mark, blanks before the key", bom + "  rom_path = disc.bin\n", "disc.bin", true},
        {"only the mark", bom, "", true},
        {"a mark on the second line is part of its key", "hd_mode=0\n" + bom + "rom_path=disc.bin\n", "", false},
        {"two bytes of the mark are no mark", "\xEF\xBBrom_path=disc.bin\n", "", true},
        {"two marks: the second is part of the key", bom + bom + "rom_path=disc.bin\n", "", true},
        {"no mark, a file shorter than one", "a\n", "", true},
    };
    const ScratchDir dir("config_bom");
    for (const Case& c : cases) {
        write_text(dir / "config.ini", c.text);
        const RecompConfig config = load_config(dir / "config.ini");
        EXPECT_EQ(config.rom_path, c.rom_path) << c.name;
        EXPECT_EQ(config.hd_mode, c.hd) << c.name;
    }

    write_text(dir / "config.ini", bom + "rom_path=disc.bin\n");
    ASSERT_TRUE(save_config(dir / "config.ini", load_config(dir / "config.ini")));
    std::ifstream in(dir / "config.ini", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(saved.starts_with("# Velko 3 PS1 Static Recomp Configuration")) << "written without a mark";
    EXPECT_NE(saved.find("\nrom_path=disc.bin"), std::string::npos);
}

TEST(Config, ALineOverTheCapIsSkippedAndTheOthersCount) {
    const ScratchDir dir("config_long_line");
    const std::filesystem::path path = dir / "config.ini";
    write_text(path, "rom_path=kept.bin\nrom_path=" + std::string(velko3::kMaxTextLineLength, 'x') + "\nhd_mode=0\n");
    testing::internal::CaptureStderr();
    const RecompConfig c = load_config(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] config.ini: 1 line(s) longer than 65536 bytes skipped: " + path.string() + "\n");
    EXPECT_EQ(c.rom_path, "kept.bin");
    EXPECT_FALSE(c.hd_mode) << "the line after the long one still counts";
}

TEST(Config, SpecialFilesAreNeitherReadNorWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
#else
    // Reading a FIFO blocks until a writer comes and /dev/zero never ends; writing a FIFO blocks
    // until a reader comes.
    const ScratchDir dir("config_special");
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    for (const std::filesystem::path& path : {dir / "fifo.ini", dir / "zero.ini"}) {
        testing::internal::CaptureStderr();
        const RecompConfig c = load_config(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[WARN] config.ini is not a regular file: " + path.string() + "; using the default settings.\n");
        EXPECT_EQ(c.rom_path, "");
        EXPECT_TRUE(c.hd_mode);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_config(path, c));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[WARN] config.ini is not a regular file: " + path.string() + "; settings not saved.\n");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zero.ini"));
#endif
}

TEST(Config, SaveWritesFiveLinesAndLoadsBack) {
    const ScratchDir dir("config_save");
    RecompConfig c;
    c.rom_path = "C:/Games/Velko 3/disc.cue";
    c.hd_mode = false;
    c.fullscreen = true;
    ASSERT_TRUE(save_config(dir / "config.ini", c));
    std::ifstream in(dir / "config.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "# Velko 3 PS1 Static Recomp Configuration\nrom_path=C:/Games/Velko 3/disc.cue\nhd_mode=0\n"
              "widescreen=1\nfullscreen=1\n");
    const RecompConfig back = load_config(dir / "config.ini");
    EXPECT_EQ(back.rom_path, c.rom_path);
    EXPECT_EQ(back.hd_mode, c.hd_mode);
    EXPECT_EQ(back.widescreen, c.widescreen);
    EXPECT_EQ(back.fullscreen, c.fullscreen);

    RecompConfig copy;
    copy = back;  // the launcher assigns settings records
    copy = RecompConfig{};
    EXPECT_EQ(copy.rom_path, "");
}

TEST(Config, RefusesAPathWithALineBreak) {
    const ScratchDir dir("config_inject");
    RecompConfig good;
    good.rom_path = "game.cue";
    ASSERT_TRUE(save_config(dir / "config.ini", good));
    for (const char* bad : {"evil.cue\nhd_mode=0", "evil.cue\rfullscreen=1"}) {
        RecompConfig c;
        c.rom_path = bad;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_config(dir / "config.ini", c));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("line break"), std::string::npos);
        const RecompConfig back = load_config(dir / "config.ini");
        EXPECT_EQ(back.rom_path, "game.cue") << "the old file stays";
        EXPECT_TRUE(back.hd_mode);
    }
    EXPECT_FALSE(save_config(dir / "no_such_folder" / "config.ini", good));
}

TEST(Config, Trim) {
    EXPECT_EQ(trim(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim("\va\v"), "\va\v") << "only blanks, tabs, CR and LF";
}
