// The launcher's portable pieces: output lines of a child, argument quoting, click regions and
// the install stamp.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "launcher/click_regions.hpp"
#include "launcher/command_quote.hpp"
#include "launcher/install_stamp.hpp"
#include "launcher/line_splitter.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::launcher {
namespace {

std::vector<std::string> split(const std::vector<std::string>& reads) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](const std::string& line) { lines.push_back(line); });
    for (const std::string& read : reads) splitter.feed(read);
    splitter.finish();
    return lines;
}

TEST(LineSplitter, LineEndsAndEmptyLines) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"crlf then a last line without end", {"one\r\ntwo"}, {"one", "two"}},
        {"a line that is only CR LF gives nothing", {"a\n\r\n\nb\n"}, {"a", "b"}},
        {"one carriage return is dropped, not two", {"x\r\r\n"}, {"x\r"}},
        {"a trailing carriage return at the end of output", {"end\r"}, {"end"}},
        {"split in the middle of a line", {"hel", "lo wor", "ld\nnext", "\n"}, {"hello world", "next"}},
        {"split between CR and LF", {"line\r", "\nafter\n"}, {"line", "after"}},
        {"bytes pass unchanged", {"caf\xc3\xa9 \xff\x01\n"}, {"caf\xc3\xa9 \xff\x01"}},
        {"nothing at all", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.reads), c.lines) << c.name;
}

TEST(LineSplitter, LongLineAcrossManyReadsArrivesWhole) {
    const std::string long_line(200000, 'q');
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < long_line.size(); i += 1023) reads.push_back(long_line.substr(i, 1023));
    reads.push_back("\nshort\n");
    EXPECT_EQ(split(reads), (std::vector<std::string>{long_line, "short"}));
}

// A caller that wants no lines passes an empty callback. The same output through a callback
// gives three lines, one per way a line is handed on (ended in the read, ended across reads,
// left at the end), so each of those ways meets the empty callback and must not call it.
TEST(LineSplitter, EmptyCallbackIsAllowed) {
    const std::vector<std::string> reads = {"a\r\n\npart", "ial\n", "last"};
    EXPECT_EQ(split(reads), (std::vector<std::string>{"a", "partial", "last"}));
    LineSplitter splitter{LineCallback()};
    for (const std::string& read : reads) EXPECT_NO_THROW(splitter.feed(read)) << read;
    EXPECT_NO_THROW(splitter.finish());
    EXPECT_NO_THROW(splitter.finish()) << "nothing is left";
}

TEST(QuoteArgument, StandardQuoting) {
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"plain", L"\"plain\""},
        {L"", L"\"\""},
        {L"C:\\with space\\disc.bin", L"\"C:\\with space\\disc.bin\""},
        {L"C:\\folder\\", L"\"C:\\folder\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b", L"\"a\\\\b\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_argument(argument), quoted);
}

TEST(ClickRegions, HitTestEdgesGapsAndOverlay) {
    const std::vector<ClickRegion> page = page_click_regions(false);
    ASSERT_EQ(page.size(), 12u);
    for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].id, static_cast<int>(i + 1));
    struct Case {
        float x, y;
        int id;
    };
    const std::vector<Case> on_page = {
        {692, 128, kRegionBrowse},   {824, 164, kRegionBrowse},     {296, 240, kRegionNone},
        {297.9f, 240, kRegionNone},  {298, 240, kRegionRendererClassic}, {700, 300, kRegionOpenLogs},
        {100, 540, kRegionControls}, {700, 544, kRegionPlay},        {720, 130, kRegionBrowse},
        {0, 0, kRegionNone},         {720, 120, kRegionNone},
    };
    for (const Case& c : on_page) EXPECT_EQ(hit_test_regions(page, c.x, c.y), c.id) << c.x << "," << c.y;

    const std::vector<ClickRegion> overlay = page_click_regions(true);
    EXPECT_EQ(hit_test_regions(overlay, 720, 120), kRegionOverlayClose);
    EXPECT_EQ(hit_test_regions(overlay, 200, 240), kRegionNone) << "settings beneath the veil";
    EXPECT_EQ(hit_test_regions(overlay, 700, 544), kRegionNone);
}

TEST(InstallStamp, MatchesOnlyTheVersionOnTheFirstLine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v0.1.0-alpha\n", true},          {"v0.1.0-alpha", true},       {"v0.1.0-alpha\r\n", true},
        {"  \tv0.1.0-alpha \t\r\nmore\n", true}, {"v0.0.9\n", false},         {"", false},
        {"\nv0.1.0-alpha\n", false},       {"v0.1.0-alpha2\n", false},   {"V0.1.0-ALPHA\n", false},
    };
    for (const auto& [text, matches] : cases) EXPECT_EQ(stamp_text_matches(text), matches) << text;
    EXPECT_EQ(stamp_file_text(), "v0.1.0-alpha\n");
}

// The stamp file is read as every input file: a special file is no stamp and is not opened (a
// FIFO would block the launcher until a writer comes), and only the start of it is read.
TEST(InstallStamp, FileIsARegularFileReadWithABound) {
    const test::ScratchDir dir("launcher_stamp");
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    const struct {
        const char* name;
        std::filesystem::path stamp;
        bool matches;
    } cases[] = {
        {"as written", write("plain.txt", stamp_file_text()), true},
        {"missing", dir / "missing.txt", false},
        {"a folder", dir.path, false},
        {"first line ends at the bound", write("at_bound.txt", "v0.1.0-alpha" + std::string(kMaxStampBytesRead - 13, ' ') + "\n"), true},
        // Blanks would trim away, but the line ends past what is read.
        {"first line ends past the bound", write("past_bound.txt", "v0.1.0-alpha" + std::string(kMaxStampBytesRead - 12, ' ') + "\n"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(stamp_file_matches(c.stamp), c.matches) << c.name;
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.txt");
    EXPECT_FALSE(stamp_file_matches(dir / "fifo.txt")) << "no writer ever comes, so an open would hang";
    EXPECT_FALSE(stamp_file_matches(dir / "zero.txt"));
    EXPECT_FALSE(stamp_file_matches("/dev/zero"));
#endif
}

// Far more than memory holds: a read of all of it would fail.
TEST(InstallStamp, HugeFileIsReadByItsStart) {
    const test::ScratchDir dir("launcher_stamp_huge");
    const std::filesystem::path huge = dir / "huge.txt";
    std::ofstream(huge, std::ios::binary) << stamp_file_text();
    std::error_code ec;
    std::filesystem::resize_file(huge, std::uintmax_t{64} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 64 GB can be made here: " << ec.message();
    EXPECT_TRUE(stamp_file_matches(huge));
}

}  // namespace
}  // namespace velko3::launcher
