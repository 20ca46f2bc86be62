#include <gtest/gtest.h>

#include <fstream>

#include "common/disc_files.hpp"
#include "common/path_text.hpp"
#include "tests/support/test_files.hpp"

using velko3::path_from_utf8;
using velko3::test::ScratchDir;

// The game and the launcher take the same files for disc images: any case of the ASCII letters,
// the extension only, never a name that merely begins with a dot.
TEST(DiscFiles, DiscExtensionInAnyLetterCase) {
    struct Case {
        const char* name;
        bool disc;
    };
    const Case cases[] = {
        {"disc.bin", true},
        {"DISC.BIN", true},
        {"disc.Cue", true},
        {"disc.iSO", true},
        {"Diskette \xD0\x94\xD0\xB8\xD1\x81\xD0\xBA.BIN", true},  // Cyrillic in the stem
        {"two.dots.cue", true},
        {"disc.bin.txt", false},
        {"disc.bins", false},
        {"disc.bi", false},
        {"disc.", false},
        {"bin", false},
        {".bin", false},                      // a hidden name, not an extension
        {".ISO", false},
        {"disc.B\xC4\xB0N", false},           // U+0130, not the letter I
        {"disc.\xEF\xBD\x82in", false},       // fullwidth b
        {"disc.c\xC3\xBC" "e", false},        // u with diaeresis
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velko3::has_disc_extension(path_from_utf8(c.name)), c.disc) << c.name;
        EXPECT_EQ(velko3::has_disc_extension(path_from_utf8(std::string("rom/") + c.name)), c.disc) << c.name;
    }
}

TEST(DiscFiles, FirstDiscImageSkipsWhatIsNoFile) {
    ScratchDir dir("disc_files");
    const std::filesystem::path rom = dir.path / "rom";
    std::filesystem::create_directories(rom / "folder.bin");  // a folder with a disc's name
    std::ofstream(rom / "readme.txt") << "x";
    std::ofstream(rom / "GAME.Iso") << "x";
    EXPECT_EQ(velko3::first_disc_image_in(rom), velko3::utf8_from_path(rom / "GAME.Iso"));

    EXPECT_EQ(velko3::first_disc_image_in(dir.path / "missing"), "");
    EXPECT_EQ(velko3::first_disc_image_in(rom / "readme.txt"), "");  // a file where the folder should be
    EXPECT_EQ(velko3::first_disc_image_in(rom / "folder.bin"), "");  // empty
}

#ifndef _WIN32
// A link counts as what it names: one to a file is taken (by its own name), one to a folder or
// to nothing is not.
TEST(DiscFiles, LinksCountAsWhatTheyName) {
    ScratchDir dir("disc_links");
    std::filesystem::create_directories(dir.path / "rom");
    std::filesystem::create_directories(dir.path / "folder");
    std::ofstream(dir.path / "image.raw") << "x";
    std::filesystem::create_symlink(dir.path / "folder", dir.path / "rom" / "to_folder.bin");
    std::filesystem::create_symlink(dir.path / "nothing", dir.path / "rom" / "dangling.cue");
    EXPECT_EQ(velko3::first_disc_image_in(dir.path / "rom"), "");
    std::filesystem::create_symlink(dir.path / "image.raw", dir.path / "rom" / "to_file.ISO");
    EXPECT_EQ(velko3::first_disc_image_in(dir.path / "rom"), (dir.path / "rom" / "to_file.ISO").string());
}
#endif
