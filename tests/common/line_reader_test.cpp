/*
 * Feeds text held in memory through LineReader and compares the lines it yields and its count of
 * over-long lines with what each table row expects. read_all drains a reader to its end and packs
 * both results into a Read, which the table tests compare field by field. trim is checked on its
 * own.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/line_reader.hpp"

using velko3::kMaxTextLineLength;
using velko3::LineReader;

namespace {

struct Read {
    std::vector<std::string> lines;
    u64 long_lines = 0;
};

// The count is taken after next has returned false, so it covers the skipped lines up to the end
// of the text.
Read read_all(const std::string& text) {
    std::istringstream in(text);
    LineReader reader(in);
    Read r;
    std::string line;
    while (reader.next(line)) r.lines.push_back(line);
    r.long_lines = reader.long_lines();
    return r;
}

}  // namespace

TEST(LineReader, LineEnds) {
    const struct {
        const char* name;
        // The NUL case passes an explicit length, since a std::string made from a bare literal
        // stops at the first NUL.
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"no end", "x", {"x"}},
        {"one end", "\n", {""}},
        {"mixed", "a\r\rb\r\n\nc\n\r", {"a", "", "b", "", "c", ""}},
        {"CR LF is one end", "a\r\n\r\nb", {"a", "", "b"}},
        {"LF CR is two", "a\n\rb", {"a", "", "b"}},
        {"NUL is a byte", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    // In the mixed case the ends are CR, CR, CR LF, LF, LF and CR, so six lines come out: a,
    // empty, b, empty, c, empty. Nothing follows the last end, so it adds no further empty line.
    for (const auto& c : cases) {
        const Read r = read_all(c.text);
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.long_lines, 0u) << c.name;
    }
}

// The reader fills a buffer of 64 KB at a time: a CR at its last byte and the LF at the first
// byte of the next fill are still one line end.
TEST(LineReader, CrLfAcrossTheBufferEnd) {
    // 65,535 bytes put the CR at offset 65,535, the last byte of the first 65,536, and the LF at
    // offset 65,536.
    const std::string first(65535, 'a');
    const Read r = read_all(first + "\r\nb\r\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{first, "b"}));
}

TEST(LineReader, LongLinesAreSkippedAndTheOthersKept) {
    const std::string longest(kMaxTextLineLength, 'k');
    const std::string too_long(kMaxTextLineLength + 1, 'x');
    const std::string huge(5 * kMaxTextLineLength + 17, 'y');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        u64 long_lines;
    } cases[] = {
        {"at the cap", "a\n" + longest + "\nb", {"a", longest, "b"}, 0},
        {"one over", "a\n" + too_long + "\nb", {"a", "b"}, 1},
        {"over, CR LF", "a\r\n" + too_long + "\r\nb\r\n", {"a", "b"}, 1},
        {"several buffers long, then CR", "a\r" + huge + "\rb\r" + huge, {"a", "b"}, 2},
        {"the last, without an end", "a\n" + huge, {"a"}, 1},
        {"the only one", huge, {}, 1},
    };
    for (const auto& c : cases) {
        const Read r = read_all(c.text);
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.long_lines, c.long_lines) << c.name;
    }
}

TEST(LineReader, Trim) {
    EXPECT_EQ(velko3::trim(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(velko3::trim(" \t\r\n"), "");
    EXPECT_EQ(velko3::trim("\va\v"), "\va\v") << "only blanks, tabs, CR and LF";
}
