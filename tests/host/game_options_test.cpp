/*
 * Drives the command-line handling with literal argument lists and compares the resulting fields,
 * folder strings, warnings and error lines with fixed expectations, so no disc image or window is
 * needed. Arguments first go through parse_game_options, which fills a GameOptions; the tests on
 * modes and memory cards then call resolve_mode on that same object, since defaults that depend on
 * several switches are settled only there. The data folder and its warning take the arguments and
 * the variable's value directly, so the process environment plays no part. Most checks sit in
 * tables, where a new rule is usually one more row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "host/game_options.hpp"

using namespace velko3::host;

namespace {

// For argument lists that must be accepted. The expectation is non-fatal, so after a failed parse
// the caller still gets the partly filled options and its own checks run too.
GameOptions parse(const std::vector<std::string>& args) {
    GameOptions o;
    std::string error;
    EXPECT_TRUE(parse_game_options(args, o, &error)) << error;
    return o;
}

}  // namespace

TEST(GameOptions, DiscPathChoice) {
    struct Case {
        std::vector<std::string> args;
        const char* disc;
    };
    // The first plain argument wins over later ones, but --game beats it from either side. An
    // explicit empty --game= also counts as a choice and clears a.bin, while an empty argument or
    // the unknown -x is passed over. In the last row d belongs to --data and must not be taken for
    // the disc.
    const Case cases[] = {
        {{"a.bin", "c.bin"}, "a.bin"},
        {{"a.bin", "--game", "b.bin"}, "b.bin"},
        {{"--game", "b.bin", "a.bin"}, "b.bin"},
        {{"--game=x.cue"}, "x.cue"},
        {{"a.bin", "--game="}, ""},
        {{"", "-x", "a.bin"}, "a.bin"},
        {{"--game"}, ""},  // no value: dropped
        {{"--data", "d", "a.bin"}, "a.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.args).disc_path, c.disc);
}

TEST(GameOptions, DataFolder) {
    // The first --data wins here, unlike --qa-levels, where the last one does.
    EXPECT_EQ(find_data_dir({"--data", "X", "--data", "Y"}, "E"), "X");
    // A trailing --data has no value, so the environment's folder is used as if the switch were
    // absent.
    EXPECT_EQ(find_data_dir({"a.bin", "--data"}, "E"), "E");
    EXPECT_EQ(find_data_dir({}, nullptr), "");
    // 519 characters and the terminating null fill the 520 places exactly; one more character
    // gives an empty result, not a shortened path.
    EXPECT_EQ(find_data_dir({}, std::string(519, 'a').c_str()), std::string(519, 'a'));
    EXPECT_EQ(find_data_dir({}, std::string(520, 'a').c_str()), "");
}

// RECOMPLAUNCHER_DATA fits as it fits the launcher's 520 wide characters (the null among them):
// a Cyrillic letter is two bytes and one unit, a letter beyond U+FFFF four bytes and two units.
// A value that does not fit is not used, whole or in part.
TEST(GameOptions, DataFolderFromEnvironmentCountedInWideCharacters) {
    auto repeated = [](const char* letter, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += letter;
        return text;
    };
    const std::string cyrillic = "\xD0\x94";    // U+0414, two bytes
    const std::string beyond = "\xF0\x9F\x8E\xAE";  // U+1F3AE, four bytes, a surrogate pair
    // Counts 9 + 100 + 1 + 100 + 1 + 100 = 311 units but 611 bytes, so a limit applied to bytes
    // would wrongly drop this path.
    const std::string three_folders = "C:\\users\\" + repeated(cyrillic.c_str(), 100) + "\\" +
                                      repeated(cyrillic.c_str(), 100) + "\\" + repeated(cyrillic.c_str(), 100);
    const struct {
        const char* name;
        std::string value;
        bool kept;
    } cases[] = {
        {"three folders of 100 letters (311 units, 611 bytes)", three_folders, true},
        {"519 two-byte letters", repeated(cyrillic.c_str(), 519), true},
        {"520 two-byte letters", repeated(cyrillic.c_str(), 520), false},
        {"259 pairs and one letter (519 units)", repeated(beyond.c_str(), 259) + "a", true},
        {"260 pairs (520 units)", repeated(beyond.c_str(), 260), false},
    };
    for (const auto& c : cases) {
        const std::string data_dir = find_data_dir({}, c.value.c_str());
        EXPECT_EQ(data_dir.size(), c.kept ? c.value.size() : 0u) << c.name;
        // Together with the size check this rules out a value of the right length but altered
        // content.
        EXPECT_TRUE(data_dir.empty() || data_dir == c.value) << c.name;
    }
}

// A value that is not used for its length is said to be so, in one line with its length, unless
// --data takes its place.
TEST(GameOptions, DataVariableTooLongIsSaid) {
    const std::string warning =
        "[WARN] RECOMPLAUNCHER_DATA is not used: its value is 520 UTF-16 units long, and at most 519 fit.";
    // 260 letters of two units make 520 units, one too many, though the string holds 1040 bytes;
    // the warning must report units.
    const std::string pairs_520_units = [] {
        std::string text;
        for (int i = 0; i < 260; ++i) text += "\xF0\x9F\x8E\xAE";  // U+1F3AE, two units each
        return text;
    }();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> value;  // none: unset
        std::string line;
    } cases[] = {
        {"unset", {}, std::nullopt, ""},
        {"empty", {}, "", ""},
        {"519 units", {}, std::string(519, 'a'), ""},
        {"520 units", {"a.bin"}, std::string(520, 'a'), warning},
        {"260 pairs", {}, pairs_520_units, warning},
        {"600 units, --data without a value", {"--data"}, std::string(600, 'a'),
         "[WARN] RECOMPLAUNCHER_DATA is not used: its value is 600 UTF-16 units long, and at most 519 fit."},
        {"600 units beside --data", {"--data", "d"}, std::string(600, 'a'), ""},
    };
    for (const auto& c : cases) {
        // An unset variable is passed as a null pointer, an empty one as a pointer to an empty
        // string; neither gives a warning.
        EXPECT_EQ(data_variable_warning(c.args, c.value ? c.value->c_str() : nullptr), c.line) << c.name;
    }
}

TEST(GameOptions, ModesAndCallLimits) {
    struct Case {
        std::vector<std::string> args;
        bool window, boot, qa;
        u64 max_calls;
    };
    // A limit of 0 stands both for the default outside --boot and --diag-gpu and for an explicit
    // request, so --boot with --max-calls 0 must stay 0 and not fall back to 5000. QA switches
    // turn the window off even beside --window. Digits are read up to the first other character,
    // so 123abc gives 123, and the largest 64-bit value must survive unchanged.
    const Case cases[] = {
        {{}, true, true, false, 0},
        {{"--auto-start"}, true, true, false, 0},
        {{"--boot"}, false, true, false, 5000},
        {{"--boot", "--max-calls", "0"}, false, true, false, 0},
        {{"--boot", "--max-calls", "123abc"}, false, true, false, 123},
        {{"--boot", "--max-calls", "18446744073709551615"}, false, true, false, 18446744073709551615ull},
        {{"--boot", "--max-calls"}, false, true, false, 5000},  // no value: dropped
        {{"--diag-gpu"}, false, true, false, 5000},
        {{"--qa-levels", "smoke", "--window"}, false, true, true, 0},
        {{"--qa-script", "s.txt", "--max-calls", "7"}, false, true, true, 7},
        {{"--window"}, true, true, false, 0},
        {{"--window", "--max-calls", "9"}, true, true, false, 9},
        {{"--max-calls", "0"}, true, true, false, 0},
        {{"--auto-start", "--max-calls", "12"}, true, true, false, 12},
    };
    for (const Case& c : cases) {
        GameOptions o = parse(c.args);
        resolve_mode(o);
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(o.window, c.window) << name;
        EXPECT_EQ(o.boot, c.boot) << name;
        EXPECT_EQ(o.qa.enabled, c.qa) << name;
        EXPECT_EQ(o.max_calls, c.max_calls) << name;
    }
}

TEST(GameOptions, MemoryCardInQaMode) {
    // --qa-memcard overrides --no-memcard, and without --memcard the card's path is built inside
    // the --qa-out folder.
    GameOptions o = parse({"--qa-levels", "smoke", "--qa-memcard", "--no-memcard", "--qa-out", "out"});
    resolve_mode(o);
    EXPECT_FALSE(o.no_memcard);
    EXPECT_EQ(o.memcard_path, (std::filesystem::path("out") / "qa_slot1.mcr").string());

    // A path given by --memcard is kept as it stands, not moved into the QA folder.
    o = parse({"--qa-levels", "1", "--memcard", "m.mcr", "--qa-load-save"});
    resolve_mode(o);
    EXPECT_EQ(o.memcard_path, "m.mcr");
    EXPECT_TRUE(o.qa.load_save);

    // With no card switch at all, a QA run ends up without a memory card.
    o = parse({"--qa-levels", "1"});
    resolve_mode(o);
    EXPECT_TRUE(o.no_memcard);
}

TEST(GameOptions, QaSwitches) {
    // Only parsing runs here, so these values hold before resolve_mode. In the second list the
    // spaces and the x are skipped, leaving 12 and 13, and 7z is read as 7.
    GameOptions o = parse({"--qa-levels", "smoke", "--qa-levels", " 12,x,13 ", "--qa-out", "o", "--qa-play-frames",
                           "90", "--qa-load-timeout", "7z", "--qa-no-pause", "--qa-atlas", "--qa-hd",
                           "--qa-widescreen", "--qa-script", "s.txt"});
    EXPECT_TRUE(o.qa.enabled);
    EXPECT_EQ(o.qa.levels, (std::vector<u32>{12, 13}));  // the last list replaces the earlier one
    EXPECT_EQ(o.qa.out_dir, "o");
    EXPECT_EQ(o.qa.script, "s.txt");
    EXPECT_EQ(o.qa.play_frames, 90u);
    EXPECT_EQ(o.qa.load_timeout, 7u);
    EXPECT_FALSE(o.qa.pause);
    EXPECT_TRUE(o.qa.atlas && o.qa.hd && o.qa.widescreen);
    EXPECT_FALSE(o.qa.memcard || o.qa.load_save);
    // Not among the arguments, so this is the default.
    EXPECT_EQ(o.qa.boot_timeout, 6000u);
}

// Each numeric option, with values that have no leading digit or do not fit in 64 bits: the
// parse fails with one line naming the option, and a later --help is not reached.
TEST(GameOptions, BadNumericValuesFail) {
    const char* const options[] = {"--max-calls", "--qa-play-frames", "--qa-load-timeout"};
    const struct {
        const char* value;
        const char* why;
    } values[] = {
        {"abc", "expected an unsigned decimal number"},
        {"", "expected an unsigned decimal number"},
        {"-1", "expected an unsigned decimal number"},
        {"+5", "expected an unsigned decimal number"},
        {" 7", "expected an unsigned decimal number"},
        {"18446744073709551616", "larger than 18446744073709551615"},
        {"99999999999999999999999abc", "larger than 18446744073709551615"},
    };
    for (const char* option : options) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(option) + " '" + v.value + "'");
            GameOptions o;
            std::string error;
            // --help comes after the bad value, so a parser that carried on would set the help
            // flag checked below.
            EXPECT_FALSE(parse_game_options({"--boot", option, v.value, "--help"}, o, &error));
            EXPECT_EQ(error, std::string("Invalid value for ") + option + ": \"" + v.value + "\" (" + v.why + ").");
            EXPECT_FALSE(o.help);
            // The error pointer is optional: with null the parse must still fail, just without a
            // message.
            EXPECT_FALSE(parse_game_options({option, v.value}, o, nullptr));
        }
    }
}

TEST(GameOptions, HelpStopsParsing) {
    // Parsing ends at -h with success, so --boot and a.bin leave no trace in the options.
    const GameOptions o = parse({"-h", "--boot", "a.bin"});
    EXPECT_TRUE(o.help);
    EXPECT_FALSE(o.boot);
    EXPECT_EQ(o.disc_path, "");
    testing::internal::CaptureStdout();
    print_game_usage();
    const std::string usage = testing::internal::GetCapturedStdout();
    // One newline per usage line: adding or removing a line of help means changing this count.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 20);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(usage.rfind("Usage: velko3_game [disc.bin | disc.cue | disc.iso | KVRT_512.08] [options]\nOptions:\n", 0),
              0u);
}
