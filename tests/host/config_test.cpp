/*
 * Exercises loading, saving and merging of the settings file, mostly on small files in scratch
 * folders. Text goes in byte for byte through write_text, load_config turns it into a
 * RecompConfig, and save_config or save_changed_config puts a record back; the tests then compare
 * the record, the file's bytes, the folder's entries or the captured standard error. The tests
 * share no state, since each one that writes makes its own ScratchDir. Several warnings are
 * compared word for word, so a change of wording there fails tests here. Cases that need FIFOs,
 * links, fork or a file-size limit are skipped or left out on Windows.
 */
#include <gtest/gtest.h>

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/line_reader.hpp"
#include "host/recomp_config.hpp"
#include "tests/support/other_process.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3::host;
using velko3::test::ScratchDir;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n", a lone "\r" and bytes that are not UTF-8 as given on every platform.
// The stream is a temporary, so the file is closed and complete when the statement ends and can be
// loaded at once. An existing file is overwritten.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Also binary, so line ends are compared as they are on disk. A file that cannot be opened reads
// as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts what lies directly in the folder, subfolders included but not their contents. The save
// tests use it to catch a leftover temporary: one settings file alone gives 1, a forgotten
// temporary beside it gives 2.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Compares all four settings without stopping at the first difference, so a failed case shows its
// whole record; the last argument names the case in each message.
void expect_settings(const RecompConfig& c, const std::string& rom_path, bool hd, bool wide, bool full,
                     const std::string& what) {
    EXPECT_EQ(c.rom_path, rom_path) << what;
    EXPECT_EQ(c.hd_mode, hd) << what;
    EXPECT_EQ(c.widescreen, wide) << what;
    EXPECT_EQ(c.fullscreen, full) << what;
}

}  // namespace

// The defaults checked here are what later tables rely on: a setting that a test file does not
// name is expected to be no path, hd_mode on, widescreen on and fullscreen off.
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
    // Four lines move a switch off its default: hd_mode=0, hd_mode=false, fullscreen=1 and the
    // fullscreen = true with blanks around it. The others must leave hd_mode on and fullscreen
    // off, because the value has other letters or case, is empty, or the line is a comment, a
    // section, a key in capitals or has no equals sign.
    const Case cases[] = {
        {"hd_mode=FALSE", true, false}, {"hd_mode=no", true, false},       {"hd_mode=", true, false},
        {"hd_mode=0", false, false},    {"hd_mode=false", false, false},   {"fullscreen=yes", true, false},
        {"fullscreen=TRUE", true, false}, {"fullscreen=", true, false},    {"  fullscreen = true ", true, true},
        {"fullscreen=1", true, true},   {"\t# fullscreen=1", true, false}, {"  ;hd_mode=0", true, false},
        {"[section]", true, false},     {"HD_MODE=0", true, false},        {"hd_mode 0", true, false},
    };
    const ScratchDir dir("config_values");
    for (const Case& c : cases) {
        // The file is overwritten for each case and holds one line, so nothing carries over from
        // the case before.
        write_text(dir / "config.ini", std::string(c.line) + "\n");
        const RecompConfig config = load_config(dir / "config.ini");
        EXPECT_EQ(config.hd_mode, c.hd) << c.line;
        EXPECT_EQ(config.fullscreen, c.fullscreen) << c.line;
    }
}

TEST(Config, PathsLineEndsAndOverrides) {
    const ScratchDir dir("config_paths");
    // A lone "\r" counts as a line end too. If it did not, the whole third file would be one
    // comment line and every check below would fail.
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        const std::string e = eol;
        // One file checks several rules: the later rom_path replaces first.bin, the section line
        // between them changes nothing, and the value is split off at the first equals sign only,
        // so a=b.bin stays whole.
        write_text(dir / "config.ini", "# header" + e + "rom_path=first.bin" + e + "[video]" + e +
                                           "rom_path=D:\\games\\a=b.bin" + e + "widescreen=0" + e + "fullscreen=1");
        const RecompConfig c = load_config(dir / "config.ini");
        EXPECT_EQ(c.rom_path, "D:\\games\\a=b.bin");
        EXPECT_FALSE(c.widescreen);
        EXPECT_TRUE(c.fullscreen) << "a last line without a line end still counts";
    }
}

// rom_path is UTF-8 in the file. One that is not valid UTF-8 was written by an older game in the
// ANSI code page: on Windows it is read in that code page (the cases are Windows-1252, which a
// Western system and Wine here have; 0x80 is its euro sign), and written back as UTF-8.
// Elsewhere the bytes are the path, as they were.
TEST(Config, RomPathIsUtf8OrAnOlderGamesAnsiText) {
#ifdef _WIN32
    // Under another code page the bytes E4 and 80 could stand for other characters, and the
    // expected texts would not apply.
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are Windows-1252 text; the ANSI code page is " << GetACP();
    const bool windows = true;
#else
    const bool windows = false;
#endif
    struct Case {
        const char* name;
        std::string stored;
        std::string read_on_windows;
    };
    // Valid UTF-8 with sequences of two and three bytes must come through unchanged. The next case
    // has E4 followed by a plain "n", which no UTF-8 sequence allows, so that text counts as ANSI
    // and on Windows E4 becomes C3 A4.
    const std::string utf8 = "C:\\Spielst\xC3\xA4nde\\\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0\\\xE3\x83\x87.cue";
    const Case cases[] = {
        {"UTF-8 (Latin, Cyrillic, Japanese)", utf8, utf8},
        {"Windows-1252", "C:\\Spielst\xE4nde\\disc.cue", "C:\\Spielst\xC3\xA4nde\\disc.cue"},
        {"Windows-1252 beyond Latin-1", "C:\\\x80 Spiele\\disc.cue", "C:\\\xE2\x82\xAC Spiele\\disc.cue"},
    };
    const ScratchDir dir("config_rom_path_text");
    for (const Case& c : cases) {
        // One table serves both platforms: elsewhere the stored bytes are expected back even where
        // they are not valid UTF-8.
        const std::string expected = windows ? c.read_on_windows : c.stored;
        write_text(dir / "config.ini", "rom_path=" + c.stored + "\r\nhd_mode=0\r\n");
        const RecompConfig config = load_config(dir / "config.ini");
        EXPECT_EQ(config.rom_path, expected) << c.name;
        ASSERT_TRUE(save_config(dir / "config.ini", config)) << c.name;
        // The "\n" in front pins the key to the start of a line, which works because a saved file
        // opens with a comment line. The line end behind it pins the end of the value, and on
        // Windows it is CR LF.
        const std::string line = "\nrom_path=" + expected + (windows ? "\r\n" : "\n");
        EXPECT_NE(read_text(dir / "config.ini").find(line), std::string::npos) << c.name << ": written as UTF-8";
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
    // Where a mark spoils the rom_path key, the path is expected to stay empty. The case with the
    // mark on the second line also expects hd_mode off, which shows that the file was read and
    // only that one key was lost. Cases without an hd_mode line expect the default, on.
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

    // Loads a file with a mark and saves it over itself, so the path must survive the load and the
    // mark must not come back with the save.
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
    // The x's alone fill the cap of 65,536 bytes, and the nine bytes of "rom_path=" bring the line
    // to 65,545. A later rom_path wins over an earlier one, so if the long line were cut short
    // instead of skipped, kept.bin would be replaced by x's.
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
    // The symbolic link is there to show that the check looks at what the link leads to, not at
    // the link itself.
    for (const std::filesystem::path& path : {dir / "fifo.ini", dir / "zero.ini"}) {
        // Each call gets a capture of its own, so the exact comparison also proves that the call
        // printed one warning and nothing else.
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
        // The record has to differ from the one before, since save_changed_config returns true
        // without writing when nothing changed and the refusal would not be reached.
        RecompConfig changed = c;
        changed.fullscreen = true;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_changed_config(path, c, changed));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[WARN] config.ini is not a regular file: " + path.string() + "; settings not saved.\n")
            << "said once, not read first";
    }
    // A save that put a new file in place of the link would have removed it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zero.ini"));
#endif
}

TEST(Config, SaveWritesFiveLinesAndLoadsBack) {
    const ScratchDir dir("config_save");
    RecompConfig c;
    // The path holds a blank and a colon, and two switches are set against their defaults, so the
    // load at the end cannot pass by returning defaults.
    c.rom_path = "C:/Games/Velko 3/disc.cue";
    c.hd_mode = false;
    c.fullscreen = true;
    ASSERT_TRUE(save_config(dir / "config.ini", c));
    // Opened in text mode, unlike read_text, so that CR LF on Windows compares equal to the "\n"
    // in the expected text.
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
    // Written as it stands, the first path would add a line that turns hd_mode off at the next
    // load. The second does the same with a lone "\r", which the loader also takes as a line end.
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
    // A save does not make a missing folder; it reports failure.
    EXPECT_FALSE(save_config(dir / "no_such_folder" / "config.ini", good));
}

// The file-size limit at 0 stands in for a full disk: the write fails after the file was opened.
TEST(ConfigSave, AFailedWriteKeepsTheOldFileAndSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "the file-size limit is a POSIX thing";
#else
    const ScratchDir dir("config_full_disk");
    const fs::path path = dir / "config.ini";
    const std::string old = "# mine\nrom_path=C:/discs/velko.cue\nhd_mode=0\nwidescreen=1\nfullscreen=1\n";
    write_text(path, old);
    int said_pipe[2];
    ASSERT_EQ(pipe(said_pipe), 0);
    // The limit is set in a child because it would hold for the rest of the process and stop the
    // test program's own file writes too.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(said_pipe[0]);
        dup2(said_pipe[1], STDERR_FILENO);  // a pipe: the limit does not stop its writes
        signal(SIGXFSZ, SIG_IGN);           // the write fails with EFBIG instead of ending the process
        const rlimit nothing{0, 0};
        setrlimit(RLIMIT_FSIZE, &nothing);
        RecompConfig other;
        other.rom_path = "other.bin";
        // _exit leaves without running exit handlers or flushing buffers copied from the parent,
        // so the child prints nothing of the test program's a second time.
        _exit(save_config(path, other) ? 0 : 1);
    }
    // The parent has to close its copy of the writing end, or the read loop below would never see
    // the end of the pipe.
    close(said_pipe[1]);
    std::string said;
    char chunk[256];
    // Reads until the child's end closes the pipe, and does so before waitpid, so the child cannot
    // get stuck on a full pipe while the parent waits for it.
    for (ssize_t n; (n = read(said_pipe[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
    close(said_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, as SIGXFSZ would do if it were not ignored.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save reports its failure";
    EXPECT_EQ(said, "[WARN] Failed to save settings: " + path.string() + " (File too large)\n");
    EXPECT_EQ(read_text(path), old) << "the old file stays whole";
    EXPECT_EQ(entries_in(dir.path), 1u) << "no temporary is left";
#endif
}

TEST(ConfigSave, AReadOnlyFileIsNotReplaced) {
    const ScratchDir dir("config_read_only");
    const fs::path path = dir / "config.ini";
    const std::string old = "rom_path=kept.bin\nfullscreen=1\n";
    write_text(path, old);
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // On POSIX a rename over a file needs write permission on the folder, not on the file. A save
    // by replacement would therefore succeed here unless it looks at the file's own permissions
    // first.
    fs::permissions(path, writable, fs::perm_options::remove);
    RecompConfig other;
    other.rom_path = "other.bin";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_config(path, other));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Failed to save settings: " + path.string() + " (the settings file is read-only)\n");
    EXPECT_EQ(read_text(path), old);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none) << "still read-only";
    EXPECT_EQ(entries_in(dir.path), 1u) << "no temporary is left";
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);  // so the folder can go
}

// A config.ini that is a link stays a link: the file it names is the one replaced, with its
// permission bits; a link to a file not made yet makes that file.
TEST(ConfigSave, ALinkedFileIsReplacedBehindItsLink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need rights a Windows user may not have";
#else
    const ScratchDir dir("config_link");
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "settings.ini", "rom_path=old.bin\n");
    // Owner-only bits are narrower than a new file usually gets, so a replacement that did not
    // copy them would show in the check below.
    fs::permissions(dir / "real" / "settings.ini", fs::perms::owner_read | fs::perms::owner_write);
    // Both targets are relative, so they count from the link's folder and not from the directory
    // the tests run in.
    fs::create_symlink("real/settings.ini", dir / "config.ini");
    fs::create_symlink("real/made.ini", dir / "dangling.ini");
    RecompConfig c;
    c.rom_path = "new.bin";
    c.fullscreen = true;
    for (const char* link : {"config.ini", "dangling.ini"}) {
        ASSERT_TRUE(save_config(dir / link, c)) << link;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    // Loaded by the real names, not through the links, to show where the writes went.
    expect_settings(load_config(dir / "real" / "settings.ini"), "new.bin", true, true, true, "the linked file");
    expect_settings(load_config(dir / "real" / "made.ini"), "new.bin", true, true, true, "the file made");
    EXPECT_EQ(fs::status(dir / "real" / "settings.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The two entries are settings.ini and made.ini.
    EXPECT_EQ(entries_in(dir / "real"), 2u) << "no temporary is left";
#endif
}

// What writes cut short left beside the file (behind its link, where they were made) goes at the
// start when its writer has ended; a live writer's temporary stays, and so does the file.
TEST(ConfigSave, LeftTemporariesOfEndedWritersAreRemoved) {
    const ScratchDir dir("config_left");
    velko3::test::OtherProcess live;
    velko3::test::OtherProcess ended;
    ASSERT_TRUE(live.started() && ended.started());
    // Must come before the cleanup: the two temporaries differ only in the id in their names, and
    // whether that process still runs decides which one goes.
    ended.end();
    struct Case {
        const char* what;
        fs::path config;  // what the program is given
        fs::path file;    // where the writes went
    };
    std::vector<Case> cases = {{"plain", dir / "config.ini", dir / "config.ini"}};
#ifndef _WIN32
    fs::create_directory(dir / "real");
    fs::create_symlink("real/settings.ini", dir / "linked.ini");
    cases.push_back({"linked", dir / "linked.ini", dir / "real" / "settings.ini"});
#endif
    for (const Case& c : cases) {
        write_text(c.file, "rom_path=kept.bin\n");
        // Named after the file behind the link, while the cleanup below is given the link, so it
        // has to follow the link to find them.
        const fs::path left = fs::path(c.file.string() + ".tmp-" + ended.id_text() + "-1");
        const fs::path writing = fs::path(c.file.string() + ".tmp-" + live.id_text() + "-1");
        write_text(left, "rom_path=half");
        write_text(writing, "rom_path=half");
        remove_left_config_temporaries(c.config);
        EXPECT_FALSE(fs::exists(left)) << c.what;
        EXPECT_TRUE(fs::exists(writing)) << c.what;
        EXPECT_EQ(load_config(c.config).rom_path, "kept.bin") << c.what;
    }
}

// A program writes back only the settings it changed since it read the file, onto the file as
// it is then: a setting another program (the launcher) wrote meanwhile stays.
TEST(ConfigChanges, OnlyChangedSettingsGoOntoTheFileAsItIsNow) {
    // Each case starts from the same file and record. The change is made on a copy of that record,
    // the file is then replaced or, where meanwhile is null, removed, and the last four fields are
    // what the file must hold after the save.
    struct Case {
        const char* name;
        const char* meanwhile;  // the file another program wrote after this one read it
        std::function<void(RecompConfig&)> change;
        const char* rom_path;
        bool hd, wide, full;
    };
    // In the first case the record goes from 1, 1, 0 to 0, 0, 0 while the file gets fullscreen=1.
    // Only hd_mode and widescreen differ from before, so the result is 0, 0, 1; writing the whole
    // record would turn fullscreen off again. In the last case the path did not change, so with
    // the file gone it falls back to empty and not to a.bin.
    const Case cases[] = {
        {"fullscreen chosen in the launcher during play survives the game's end",
         "rom_path=a.bin\nhd_mode=1\nwidescreen=1\nfullscreen=1\n",
         [](RecompConfig& c) {
             c.hd_mode = false;
             c.widescreen = false;
         },
         "a.bin", false, false, true},
        {"the disc written at start keeps the switches as they are on disk",
         "rom_path=a.bin\nhd_mode=0\nwidescreen=0\nfullscreen=1\n", [](RecompConfig& c) { c.rom_path = "b.bin"; },
         "b.bin", false, false, true},
        {"a setting both changed takes this program's value", "rom_path=c.bin\nfullscreen=1\n",
         [](RecompConfig& c) { c.rom_path = "b.bin"; }, "b.bin", true, true, true},
        {"a file removed meanwhile gets the change over the defaults", nullptr,
         [](RecompConfig& c) { c.widescreen = false; }, "", true, false, false},
    };
    const ScratchDir dir("config_changes");
    const fs::path path = dir / "config.ini";
    for (const Case& c : cases) {
        write_text(path, "rom_path=a.bin\nhd_mode=1\nwidescreen=1\nfullscreen=0\n");
        // This record is what a change is measured against, so it has to be read before the other
        // program's write below.
        const RecompConfig before = load_config(path);
        RecompConfig after = before;
        c.change(after);
        if (c.meanwhile) {
            write_text(path, c.meanwhile);
        } else {
            fs::remove(path);
        }
        ASSERT_TRUE(save_changed_config(path, before, after)) << c.name;
        expect_settings(load_config(path), c.rom_path, c.hd, c.wide, c.full, c.name);
    }
}

TEST(ConfigChanges, NothingChangedWritesNothing) {
    const ScratchDir dir("config_unchanged");
    const fs::path path = dir / "config.ini";
    // A rewrite would drop the comment and the unknown key and change the line ends.
    const std::string text = "; mine\r\nrom_path=a.bin\r\nvolume=3\r\nfullscreen=1\r\n";
    write_text(path, text);
    const RecompConfig before = load_config(path);
    RecompConfig after = before;
    // What counts is the difference between the two records at the save, not whether a setting was
    // touched in between.
    after.fullscreen = false;
    after.fullscreen = true;  // switched off and on again during play
    EXPECT_TRUE(save_changed_config(path, before, after));
    EXPECT_EQ(read_text(path), text);
    // With nothing to write the call still succeeds, and it does not create a file that is not
    // there.
    EXPECT_TRUE(save_changed_config(dir / "missing.ini", before, after));
    EXPECT_FALSE(fs::exists(dir / "missing.ini"));
}

