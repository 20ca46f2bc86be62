/*
 * Feeds short scripts to load_qa_script and checks the commands that come back, then checks
 * parse_pad_buttons and stays_in_folder directly on strings. Most script tests go through
 * load_text, which writes the bytes to a scratch file, loads it and returns the result. Tests that
 * need the reason text or a special path call the loader themselves. Output vectors are often
 * filled beforehand, because the loader has to drop old entries, and a failed load has to leave
 * none.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "common/line_reader.hpp"
#include "qa/qa_script.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::qa {
namespace {

using runtime::PadState;

// A wrong return value is reported without stopping, so the caller can still inspect the commands.
// Pass expect_ok as false for a script that has to be rejected.
std::vector<ScriptCommand> load_text(const std::string& text, bool expect_ok = true) {
    test::ScratchDir dir("qa_script");
    const auto path = dir / "script.txt";
    // Binary mode keeps "\r\n" and bytes that are not UTF-8 exactly as the test spells them. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before the
    // load reads the file.
    std::ofstream(path, std::ios::binary) << text;
    std::vector<ScriptCommand> commands(3);  // must be emptied
    EXPECT_EQ(load_qa_script(path, commands), expect_ok) << text;
    return commands;
}

// Buttons are active low: a pressed button is a zero bit. CROSS clears bit 14 and UP clears bit 4,
// so CROSS+UP is 0xBFEF. Stick axes left out stay at the centre, 0x80.
PadState pad(u16 buttons, u8 lx = 0x80, u8 ly = 0x80, u8 rx = 0x80, u8 ry = 0x80) {
    PadState p;
    p.buttons = buttons;
    p.left_x = lx;
    p.left_y = ly;
    p.right_x = rx;
    p.right_y = ry;
    return p;
}

// Takes the script line only to print it, since a failure in a table loop would not otherwise show
// which row broke. All five fields are compared even after one differs.
void expect_command(const ScriptCommand& c, ScriptKind kind, u32 level, u64 frames, const PadState& p,
                    const std::string& name, const std::string& line) {
    EXPECT_EQ(c.kind, kind) << line;
    EXPECT_EQ(c.level_id, level) << line;
    EXPECT_EQ(c.frames, frames) << line;
    EXPECT_EQ(c.pad, p) << line;
    EXPECT_EQ(c.name, name) << line;
}

TEST(QaScript, EveryCommandWithItsArgumentsAndDefaults) {
    struct Case {
        const char* line;
        ScriptKind kind;
        u32 level;
        u64 frames;
        PadState pad;
        const char* name;
    };
    const PadState neutral;
    // A missing argument and an unreadable one differ: WAIT_GAMEPLAY alone waits 2400 frames, but
    // with "x" it waits 0. After an unreadable argument the rest keep their defaults, so "1 2 x 9"
    // gives the left stick 1 and 2, right_x 0, and right_y stays 0x80. Stick values that fit a
    // signed 32-bit number are clamped, so 300 becomes 255 and -5 becomes 0, while 2147483648 does
    // not fit and reads as 0. PAUSE_TEST ignores its argument and keeps 60.
    const Case cases[] = {
        {"WARP 11", ScriptKind::Warp, 11, 0, neutral, ""},
        {"  warp 12 trailing words", ScriptKind::Warp, 12, 0, neutral, ""},
        {"Warp", ScriptKind::Warp, 0, 0, neutral, ""},
        {"WARP abc", ScriptKind::Warp, 0, 0, neutral, ""},
        {"WARP_CUTSCENE 61", ScriptKind::WarpCutscene, 61, 0, neutral, ""},
        {"WAIT_GAMEPLAY", ScriptKind::WaitGameplay, 0, 2400, neutral, ""},
        {"wait_gameplay 90", ScriptKind::WaitGameplay, 0, 90, neutral, ""},
        {"WAIT_GAMEPLAY x", ScriptKind::WaitGameplay, 0, 0, neutral, ""},  // a failed number reads as 0
        {"INPUT 30", ScriptKind::Input, 0, 30, neutral, ""},
        {"INPUT 30 CROSS+UP 0 255", ScriptKind::Input, 0, 30, pad(0xBFEF, 0, 255), ""},
        {"INPUT 30 CROSS 300 -5 10 20", ScriptKind::Input, 0, 30, pad(0xBFFF, 255, 0, 10, 20), ""},
        {"INPUT 5 START,CROSS 1 2 x 9", ScriptKind::Input, 0, 5, pad(0xBFF7, 1, 2, 0), ""},
        {"INPUT 5 SQUARE 1 y 3 4", ScriptKind::Input, 0, 5, pad(0x7FFF, 1, 0), ""},
        {"INPUT abc CROSS", ScriptKind::Input, 0, 0, neutral, ""},
        {"INPUT", ScriptKind::Input, 0, 0, neutral, ""},
        {"SNAP", ScriptKind::Snap, 0, 0, neutral, "snap"},
        {"SNAP a#b", ScriptKind::Snap, 0, 0, neutral, "a"},
        {"snap shots/first extra", ScriptKind::Snap, 0, 0, neutral, "shots/first"},
        {"PAUSE_TEST 5", ScriptKind::PauseTest, 0, 60, neutral, ""},
        {"ATLAS_TEST", ScriptKind::AtlasTest, 0, 70, neutral, ""},
        {"CHECK_MOVED after_walk", ScriptKind::CheckMoved, 0, 0, neutral, "after_walk"},
        {"CHECK_MOVED", ScriptKind::CheckMoved, 0, 0, neutral, ""},
        // A number that does not fit its field is unreadable: 0, and later arguments keep their
        // defaults.
        {"WARP 4294967295", ScriptKind::Warp, 4294967295u, 0, neutral, ""},
        {"WARP 4294967296", ScriptKind::Warp, 0, 0, neutral, ""},
        {"WARP -1", ScriptKind::Warp, 0, 0, neutral, ""},
        {"WARP +7", ScriptKind::Warp, 7, 0, neutral, ""},
        {"WARP 12abc", ScriptKind::Warp, 12, 0, neutral, ""},
        {"WARP_CUTSCENE 99999999999", ScriptKind::WarpCutscene, 0, 0, neutral, ""},
        {"WAIT_GAMEPLAY 18446744073709551616", ScriptKind::WaitGameplay, 0, 0, neutral, ""},
        {"WAIT_GAMEPLAY -5", ScriptKind::WaitGameplay, 0, 0, neutral, ""},
        {"INPUT 18446744073709551615 CROSS", ScriptKind::Input, 0, 18446744073709551615u, pad(0xBFFF), ""},
        {"INPUT 99999999999999999999 CROSS", ScriptKind::Input, 0, 0, neutral, ""},
        {"INPUT -1 CROSS", ScriptKind::Input, 0, 0, neutral, ""},
        {"INPUT 3 CROSS 2147483648 7", ScriptKind::Input, 0, 3, pad(0xBFFF, 0), ""},
        {"INPUT 3 CROSS -2147483648 2147483647 -2147483649 5", ScriptKind::Input, 0, 3, pad(0xBFFF, 0, 255, 0), ""},
        {"INPUT 3 CROSS - 9", ScriptKind::Input, 0, 3, pad(0xBFFF, 0), ""},
    };
    for (const Case& c : cases) {
        const auto commands = load_text(std::string(c.line) + "\n");
        // Stops the test here if the count is wrong, since commands[0] must exist for the next
        // line.
        ASSERT_EQ(commands.size(), 1u) << c.line;
        expect_command(commands[0], c.kind, c.level, c.frames, c.pad, c.name, c.line);
    }
}

TEST(QaScript, CommentsBlankLinesUnknownWordsAndLineEnds) {
    // Eight lines yield four commands: the comment, the two blank lines and the unknown word JUMP
    // leave no entry and do not fail the load.
    const auto commands = load_text(
        "# a script\r\n"
        "\r\n"
        "   \t\n"
        "JUMP 3\n"
        "WARP 20 # to the second world\r\n"
        "wait_gameplay 100\r\n"
        "INPUT 2 cross\n"
        "SNAP last");  // no line feed at the end
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].kind, ScriptKind::Warp);
    EXPECT_EQ(commands[0].level_id, 20u);
    EXPECT_EQ(commands[1].frames, 100u);
    EXPECT_EQ(commands[2].pad.buttons, 0xBFFF);
    EXPECT_EQ(commands[3].name, "last");
}

// Names are read as config.ini's rom_path is: UTF-8 as it is, and on Windows text that is not
// UTF-8 in the ANSI code page, so a script saved by an editor in that code page names its
// captures with the letters it shows.
TEST(QaScript, NamesInUtf8OrTheAnsiCodePage) {
    const auto utf8 = load_text("SNAP Spiel\xC3\xA4\nCHECK_MOVED \xD0\x94\xD0\xB0\n");
    ASSERT_EQ(utf8.size(), 2u);
    EXPECT_EQ(utf8[0].name, "Spiel\xC3\xA4");
    EXPECT_EQ(utf8[1].name, "\xD0\x94\xD0\xB0");
#ifdef _WIN32
    // The byte 0xE4 is a different letter in other code pages, so the expected names hold only for
    // 1252. The UTF-8 checks above have already run by the time this skips.
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << GetACP() << ", not Windows-1252";
    // A hex escape takes in every hex digit that follows it. "\xE4uft" works because u is not one;
    // a letter from a to f there would need the literal split.
    const auto ansi = load_text("SNAP Spiel\xE4\nCHECK_MOVED l\xE4uft\n");  // Windows-1252
    ASSERT_EQ(ansi.size(), 2u);
    EXPECT_EQ(ansi[0].name, "Spiel\xC3\xA4");
    EXPECT_EQ(ansi[1].name, "l\xC3\xA4uft");
#endif
}

TEST(QaScript, FailsForNoCommand) {
    // A file with text but no known command fails just like an empty one. "warpx" shows that the
    // whole word has to match, not just its beginning.
    for (const char* text : {"", "# only a comment\n\n  \n", "JUMP 1\nRUN\nwarpx 3\n"}) {
        EXPECT_TRUE(load_text(text, false).empty()) << text;
    }
    // A file that cannot be found must also clear the two entries put in here.
    std::vector<ScriptCommand> commands(2);
    test::ScratchDir dir("qa_script_missing");
    EXPECT_FALSE(load_qa_script(dir / "absent.txt", commands));
    EXPECT_TRUE(commands.empty());
}

TEST(QaScript, ALineOverTheCapIsSkippedAndTheOthersCount) {
    const auto commands =
        load_text("WARP 20\nSNAP " + std::string(kMaxTextLineLength, 'x') + "\nWAIT_GAMEPLAY 7\n");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].level_id, 20u);
    EXPECT_EQ(commands[1].frames, 7u);
}

// Each command is a record in memory: a script of millions of lines must not become millions of
// records. Lines that are no command do not count.
TEST(QaScript, TheCommandCountIsBounded) {
    test::ScratchDir dir("qa_script_bound");
    // The stream closes when the lambda returns, so the file is complete before load_qa_script
    // opens it. A second call overwrites the first script.
    const auto script_of = [&](std::size_t commands) {
        const auto path = dir / "script.txt";
        std::ofstream out(path, std::ios::binary);
        // Three lines for each command, so a limit that counted lines would already refuse the
        // first script.
        for (std::size_t i = 0; i < commands; ++i) out << "PAUSE_TEST\n# a comment\nJUMP\n";
        return path;
    };
    std::vector<ScriptCommand> commands;
    std::string reason;
    EXPECT_TRUE(load_qa_script(script_of(kMaxScriptCommands), commands, &reason));
    EXPECT_EQ(commands.size(), kMaxScriptCommands);
    EXPECT_EQ(reason, "");

    // The vector still holds the full list from the first load, so finding it empty proves that
    // one command too many discards everything instead of keeping the first part.
    EXPECT_FALSE(load_qa_script(script_of(kMaxScriptCommands + 1), commands, &reason));
    EXPECT_TRUE(commands.empty());
    // The limit is written out as text here and has to agree with the number in the loader's
    // message.
    EXPECT_EQ(reason, "more than 100000 commands");
}

// Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so a loader
// that opened either could hang. The file type has to be checked first.
TEST(QaScript, SpecialFilesAreNotOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
#else
    test::ScratchDir dir("qa_script_special");
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    for (const std::filesystem::path& path : {dir / "fifo.txt", std::filesystem::path("/dev/zero")}) {
        std::vector<ScriptCommand> commands(2);
        std::string reason;
        EXPECT_FALSE(load_qa_script(path, commands, &reason));
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(reason, "not a regular file") << path;
    }
#endif
}

TEST(QaScript, ButtonLists) {
    struct Case {
        const char* text;
        u16 buttons;
    };
    // Each name clears its own bit of 0xFFFF: START is 0x0008 and CROSS 0x4000, giving 0xBFF7
    // together. Repeated names change nothing more, and unknown names and empty items between
    // separators are skipped.
    const Case cases[] = {
        {"", 0xFFFF},          {"NONE", 0xFFFF},      {"none", 0xFFFF},         {"-", 0xFFFF},
        {" START+CROSS ", 0xBFF7}, {"CROSS,JUMP", 0xBFFF}, {"JUMP+FLY", 0xFFFF},     {"cross+cross", 0xBFFF},
        {"select", 0xFFFE},    {"START", 0xFFF7},     {"UP+RIGHT+DOWN+LEFT", 0xFF0F},
        {"L2,R2,L1,R1", 0xF0FF}, {"TRIANGLE+CIRCLE+CROSS+SQUARE", 0x0FFF}, {"CROSS++,UP", 0xBFEF},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pad_buttons(c.text), c.buttons) << c.text;
}

TEST(QaScript, CaptureNamesStayInTheOutputFolder) {
    struct Case {
        const char* name;
        bool inside;
    };
    // A component that is exactly ".." is refused even where the path would not leave the folder,
    // as in "a/..", while "..a" and "b.." are ordinary names. Backslashes separate components and
    // a colon is refused on every platform, so a script gets the same answer everywhere.
    const Case cases[] = {
        {"snap", true},        {"shots/level10", true}, {"a\\b", true},    {"..a/b..", true},
        {"./x", true},         {".", true},             {"../../x", false}, {"..", false},
        {"a/../../x", false},  {"a\\..\\x", false},     {"a/..", false},    {"/abs/path/x", false},
        {"\\\\server\\x", false}, {"\\x", false},       {"C:x", false},     {"C:/x", false},
        {"a:b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(stays_in_folder(c.name), c.inside) << c.name;
}

}  // namespace
}  // namespace velko3::qa
