/*
 * Builds small disc images, damages some of them, and checks what DiscImage lists, reads and
 * reports. A DiscSpec goes through build to become an IsoImage, which holds the bytes together
 * with the place of each entry; the damage tests find a directory record by that place and patch
 * it. The bytes are then used as 2048-byte sectors or wrapped into raw 2352-byte ones, and opened
 * from a file or from memory. An opened disc is judged by its list of paths and the bytes it
 * returns, a refused one by its exact message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/line_reader.hpp"
#include "formats/disc_image.hpp"
#include "tests/support/hostile_disc.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using formats::DiscFileEntry;
using formats::DiscImage;
using test::ScratchDir;
using velko3::kMaxTextLineLength;
using tools::DiscFormat;

namespace {

// Nested folders, an empty file, a multi-sector file and a lower-case name.
tools::DiscSpec tree_spec() {
    // Only files are given; the builder makes the folders from their paths. ReadFileRange takes
    // DATA/SUB/X.BIN by its index, so it must stay second.
    tools::DiscSpec spec;
    spec.files.push_back({"SYSTEM.CNF", tools::sample_system_cnf()});
    spec.files.push_back({"DATA/SUB/X.BIN", test::random_bytes(5000, 1)});
    spec.files.push_back({"DATA/A.TXT", test::random_bytes(10, 2)});
    spec.files.push_back({"DATA/EMPTY.DAT", {}});
    spec.files.push_back({"ZED/DEEP/ER/F.BIN", test::random_bytes(2048, 3)});
    spec.files.push_back({"lower.txt", test::random_bytes(3000, 4)});
    spec.files.push_back({"KVRT_512.08", tools::sample_guest_exe()});
    return spec;
}

// A folder comes right before its contents, and siblings are in byte order, which puts the
// lower-case name last. MalformedDirectories cuts this list by position: KVRT_512.08;1 must stay
// at index 5.
const std::vector<std::string> kTreePaths = {
    "DATA", "DATA/A.TXT;1", "DATA/EMPTY.DAT;1", "DATA/SUB", "DATA/SUB/X.BIN;1", "KVRT_512.08;1",
    "SYSTEM.CNF;1", "ZED", "ZED/DEEP", "ZED/DEEP/ER", "ZED/DEEP/ER/F.BIN;1", "lower.txt;1",
};

std::vector<std::string> paths_of(const DiscImage& disc) {
    std::vector<std::string> paths;
    for (const DiscFileEntry& e : disc.files()) paths.push_back(e.path);
    return paths;
}

tools::IsoImage build(const tools::DiscSpec& spec) {
    tools::IsoImage image;
    std::string error;
    // ASSERT cannot be used in a function that returns a value, so a failed build is recorded here
    // and the caller goes on with whatever image it got.
    EXPECT_TRUE(tools::build_iso(spec, image, &error)) << error;
    return image;
}

const tools::PlacedEntry& placed(const tools::IsoImage& image, const std::string& path) {
    // The path must be spelled as the builder recorded it, with ";1" for a file and bare for a
    // folder. The result refers into image, which therefore has to outlive it.
    for (const tools::PlacedEntry& e : image.entries) {
        if (e.path == path) return e;
    }
    ADD_FAILURE() << "no placed entry " << path;
    // The failure is already recorded; the first entry only gives the caller something valid to
    // refer to, so the image must have at least one.
    return image.entries.front();
}

void put_le32(std::vector<u8>& b, std::size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<u8>(v >> (8 * i));
}

// Rewrites a directory record's extent (both byte orders are written; the reader uses the first).
void set_record_extent(std::vector<u8>& iso, std::size_t record, u32 lba, u32 size) {
    // A record holds its first sector at byte 2 and its length at byte 10, each as a little-endian
    // number followed by a big-endian copy. The copies at bytes 6 and 14 keep their old values.
    put_le32(iso, record + 2, lba);
    put_le32(iso, record + 10, size);
}

std::string open_error(DiscImage& disc, const std::filesystem::path& path, bool& ok) {
    // The marker lets a test tell a successful open, which must leave the string alone, from one
    // that clears it or writes to it.
    std::string error = "untouched";
    ok = disc.open(path, &error);
    return error;
}

}  // namespace

TEST(DiscImage, ReadsTheTreeInEveryFormat) {
    ScratchDir dir("disc_tree");
    const tools::DiscSpec spec = tree_spec();
    const tools::IsoImage layout = build(spec);
    for (const DiscFormat format : test::kAllDiscFormats) {
        SCOPED_TRACE(test::format_name(format));
        DiscImage disc;
        std::string error;
        ASSERT_TRUE(disc.open(test::write_test_disc(dir, "tree", spec, format), &error)) << error;
        EXPECT_EQ(disc.is_raw(), format != DiscFormat::iso);
        EXPECT_EQ(disc.system_id(), "PLAYSTATION");
        EXPECT_EQ(disc.volume_id(), "VELKO3_TEST");
        EXPECT_EQ(disc.volume_space(), layout.data.size() / 2048);
        // Pre-order, names as recorded, no "." or "..".
        EXPECT_EQ(paths_of(disc), kTreePaths);
        // The loop below indexes both lists with i, so the sizes must match before it starts.
        ASSERT_EQ(disc.files().size(), layout.entries.size());
        for (std::size_t i = 0; i < layout.entries.size(); ++i) {
            EXPECT_EQ(disc.files()[i].lba, layout.entries[i].lba) << layout.entries[i].path;
            EXPECT_EQ(disc.files()[i].size, layout.entries[i].size) << layout.entries[i].path;
            EXPECT_EQ(disc.files()[i].is_directory, layout.entries[i].is_directory) << layout.entries[i].path;
        }
        for (const tools::DiscFile& file : spec.files) {
            const auto entry = disc.find_file(file.path);
            ASSERT_TRUE(entry) << file.path;
            // The buffer starts with other content, so a read that appends, or that leaves the
            // buffer alone for an empty file, is caught. DATA/EMPTY.DAT must bring it to no bytes
            // at all.
            std::vector<u8> bytes{1, 2, 3};
            EXPECT_TRUE(disc.read_file(*entry, bytes)) << file.path;
            EXPECT_EQ(bytes, file.data) << file.path;
        }
    }
}

TEST(DiscImage, OpenMemoryReadsLikeOpen) {
    ScratchDir dir("disc_memory");
    for (const DiscFormat format : {DiscFormat::iso, DiscFormat::raw}) {
        const auto path = test::write_test_disc(dir, "mem", tree_spec(), format);
        DiscImage from_file, from_memory;
        ASSERT_TRUE(from_file.open(path, nullptr));
        ASSERT_TRUE(from_memory.open_memory(test::read_file(path), nullptr));
        EXPECT_EQ(paths_of(from_memory), paths_of(from_file));
        EXPECT_EQ(from_memory.is_raw(), from_file.is_raw());
        std::vector<u8> a, b;
        const auto entry = from_file.find_file("DATA/SUB/X.BIN");
        ASSERT_TRUE(entry);
        EXPECT_TRUE(from_file.read_file(*entry, a));
        EXPECT_TRUE(from_memory.read_file(*entry, b));
        EXPECT_EQ(a, b);
    }
    DiscImage disc;
    std::string error;
    // The volume descriptor is sector 16, so an image needs 17 sectors of 2048 bytes, or 34,816
    // bytes; this one is a single byte short.
    EXPECT_FALSE(disc.open_memory(std::vector<u8>(34815), &error));
    EXPECT_EQ(error, "Disc image too small to contain ISO9660 volume descriptor.");
}

TEST(DiscImage, SectorsOfBothFormats) {
    ScratchDir dir("disc_sectors");
    const tools::IsoImage layout = build(tools::sample_game_disc(tools::sample_guest_exe()));
    const std::vector<u8> raw = tools::raw_image(layout);
    const u32 count = static_cast<u32>(layout.data.size() / 2048);
    test::write_file(dir / "d.iso", layout.data);
    test::write_file(dir / "d.bin", raw);
    std::array<u8, 2048> sector{};
    std::array<u8, 2352> whole{};

    DiscImage iso;
    ASSERT_TRUE(iso.open(dir / "d.iso", nullptr));
    // The sectors tried are the first, the one with the volume descriptor, and the last.
    for (u32 n : {0u, 16u, count - 1}) {
        ASSERT_TRUE(iso.read_sector(n, sector)) << n;
        EXPECT_EQ(std::memcmp(sector.data(), &layout.data[std::size_t{n} * 2048], 2048), 0) << n;
        // A 2048-byte image holds user data only, so it has no whole raw sector to give, even for
        // a sector number that is in range.
        EXPECT_FALSE(iso.read_raw_sector(n, whole)) << n;
    }
    EXPECT_FALSE(iso.read_sector(count, sector));
    // Adding one to this number in 32 bits gives 0, so a range check written as n + 1 <= count
    // would accept it.
    EXPECT_FALSE(iso.read_sector(0xFFFFFFFF, sector));

    DiscImage bin;
    ASSERT_TRUE(bin.open(dir / "d.bin", nullptr));
    for (u32 n : {0u, 16u, count - 1}) {
        ASSERT_TRUE(bin.read_sector(n, sector)) << n;
        // In a raw sector the user data follows 12 bytes of sync, 4 of header and 8 of subheader,
        // hence the offset of 24.
        EXPECT_EQ(std::memcmp(sector.data(), &raw[std::size_t{n} * 2352 + 24], 2048), 0) << n;
        ASSERT_TRUE(bin.read_raw_sector(n, whole)) << n;
        EXPECT_EQ(std::memcmp(whole.data(), &raw[std::size_t{n} * 2352], 2352), 0) << n;
    }
    EXPECT_FALSE(bin.read_raw_sector(count, whole));
    EXPECT_FALSE(bin.read_raw_sector(0xFFFFFFFF, whole));

    // A last sector cut after its user data: the user data reads, the whole sector does not.
    std::vector<u8> cut = raw;
    // Takes 280 bytes off the end: 2352 less the 24 before the user data and the 2048 of the data
    // itself.
    cut.resize(cut.size() - 2352 + 24 + 2048);
    test::write_file(dir / "cut.bin", cut);
    DiscImage short_disc;
    ASSERT_TRUE(short_disc.open(dir / "cut.bin", nullptr));
    EXPECT_TRUE(short_disc.read_sector(count - 1, sector));
    EXPECT_FALSE(short_disc.read_raw_sector(count - 1, whole));

    // A disc that was never opened must refuse reads.
    DiscImage closed;
    EXPECT_FALSE(closed.read_sector(0, sector));
    EXPECT_FALSE(closed.read_raw_sector(0, whole));
}

TEST(DiscImage, ReadFileRange) {
    ScratchDir dir("disc_range");
    const tools::DiscSpec spec = tree_spec();
    const std::vector<u8>& x = spec.files[1].data;  // DATA/SUB/X.BIN, 5000 bytes
    struct Case {
        u64 offset;
        u64 length;
        bool ok;
        std::size_t expect_from;
        std::size_t expect_size;
    };
    // An offset at the file's end is valid and gives nothing, but one byte further fails even for
    // length 0. A length past the end is clipped: 4990 + 100 gives 10 bytes, and the largest
    // length from 100 gives 4900, although offset plus length would wrap. 2040 + 20 takes 8 bytes
    // from the first sector and 12 from the second; in a raw image, those two pieces are not
    // adjacent.
    const Case cases[] = {
        {0, 5000, true, 0, 5000},     {0, 0, true, 0, 0},         {5000, 10, true, 0, 0},
        {5001, 0, false, 0, 0},       {4990, 100, true, 4990, 10}, {2040, 20, true, 2040, 20},
        {100, std::numeric_limits<u64>::max(), true, 100, 4900}, {4096, 904, true, 4096, 904},
        {std::numeric_limits<u64>::max(), 1, false, 0, 0},
    };
    for (const DiscFormat format : {DiscFormat::iso, DiscFormat::raw}) {
        DiscImage disc;
        ASSERT_TRUE(disc.open(test::write_test_disc(dir, "range", spec, format), nullptr));
        const auto entry = disc.find_file("DATA/SUB/X.BIN;1");
        ASSERT_TRUE(entry);
        for (const Case& c : cases) {
            std::vector<u8> out;
            EXPECT_EQ(disc.read_file_range(*entry, c.offset, c.length, out), c.ok) << c.offset << "+" << c.length;
            if (c.ok) {
                const std::vector<u8> expected(x.begin() + c.expect_from, x.begin() + c.expect_from + c.expect_size);
                EXPECT_EQ(out, expected) << c.offset << "+" << c.length;
            }
        }
        // An entry whose extent runs past the image fails instead of making a buffer of its size.
        DiscFileEntry huge = *entry;
        huge.size = 0xFFFFFFFF;
        std::vector<u8> out;
        EXPECT_FALSE(disc.read_file(huge, out));
        EXPECT_TRUE(out.empty());
        // The size stays at 5000 here, so only the position of the extent can make the read fail.
        DiscFileEntry far = *entry;
        far.lba = 0xFFFFFFF0;
        EXPECT_FALSE(disc.read_file(far, out));
    }
}

// The last file of the image fills its last two sectors: it reads to the image's last byte.
// With its record claiming one byte more, that byte would lie in the sector after the last:
// every range that reaches it fails, and the part inside the image still reads.
TEST(DiscImage, FileAtTheImagesEnd) {
    ScratchDir dir("disc_end");
    const std::vector<u8> last = test::random_bytes(4096, 5);
    tools::DiscSpec spec;
    spec.files.push_back({"SYSTEM.CNF", tools::sample_system_cnf()});
    spec.files.push_back({"LAST.BIN", last});
    const tools::IsoImage layout = build(spec);
    const tools::PlacedEntry& file = placed(layout, "LAST.BIN;1");
    // The test rests on LAST.BIN being placed last; a builder that added padding or another entry
    // after it would stop the test here.
    ASSERT_EQ((std::size_t{file.lba} + 2) * 2048, layout.data.size());
    tools::IsoImage one_past = layout;
    // Only the record changes. The image keeps its length, so the claimed byte 4096 lies just past
    // its end.
    set_record_extent(one_past.data, file.record_offset, file.lba, 4097);

    const std::vector<u8> none;
    const std::vector<u8> second_half(last.begin() + 2048, last.end());
    struct Case {
        const char* name;
        // Images and expected bytes are held by reference, so the table must name objects that
        // live as long as it does. The check of entry->size below also relies on this, because it
        // compares the address of the image.
        const tools::IsoImage& image;
        u64 offset;  // UINT64_MAX: read_file
        u64 length;
        bool ok;
        const std::vector<u8>& bytes;  // when ok
    };
    // No case uses the largest value as a real offset, so it can mark the cases that go through
    // read_file.
    constexpr u64 kWhole = std::numeric_limits<u64>::max();
    const std::vector<u8> last_byte{last.back()};
    const Case cases[] = {
        {"whole file to the last byte", layout, kWhole, 0, true, last},
        {"the last byte alone", layout, 4095, 1, true, last_byte},
        {"the last sector", layout, 2048, 2048, true, second_half},
        {"whole file a byte past", one_past, kWhole, 0, false, none},
        {"the byte past alone", one_past, 4096, 1, false, none},
        {"the last byte and the one past", one_past, 4095, 2, false, none},
        {"the part inside the image", one_past, 0, 4096, true, last},
        {"nothing at the claimed end", one_past, 4097, 1, true, none},
    };
    for (const DiscFormat format : {DiscFormat::iso, DiscFormat::raw}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::format_name(format)) + ": " + c.name);
            test::write_file(dir / "end.img", format == DiscFormat::iso ? c.image.data : tools::raw_image(c.image));
            DiscImage disc;
            ASSERT_TRUE(disc.open(dir / "end.img", nullptr));
            const auto entry = disc.find_file("LAST.BIN");
            ASSERT_TRUE(entry);
            ASSERT_EQ(entry->size, &c.image == &layout ? 4096u : 4097u);
            std::vector<u8> out;
            const bool ok = c.offset == kWhole ? disc.read_file(*entry, out)
                                               : disc.read_file_range(*entry, c.offset, c.length, out);
            EXPECT_EQ(ok, c.ok);
            if (c.ok) {
                EXPECT_EQ(out, c.bytes);
            }
        }
    }
}

TEST(DiscImage, FindFile) {
    ScratchDir dir("disc_find");
    DiscImage disc;
    ASSERT_TRUE(disc.open(test::write_test_disc(dir, "find", tree_spec(), DiscFormat::iso), nullptr));
    const std::pair<const char*, const char*> cases[] = {
        {"SYSTEM.CNF", "SYSTEM.CNF;1"},   {"system.cnf", "SYSTEM.CNF;1"},     {"SYSTEM.CNF;7", "SYSTEM.CNF;1"},
        {"kvrt_512.08", "KVRT_512.08;1"}, {"data/sub/x.bin", "DATA/SUB/X.BIN;1"}, {"DATA", "DATA"},
        {"LOWER.TXT", "lower.txt;1"},     {"X.BIN", nullptr},                  {"DATA/SUB/", nullptr},
        {"SYSTEM", nullptr},              {"", nullptr},                       {"/SYSTEM.CNF", nullptr},
    };
    // Letter case and the version number are ignored, so "SYSTEM.CNF;7" finds version 1, but the
    // path returned is the recorded one. Folders are found too. The path must be complete: X.BIN
    // without its folders, a leading or trailing slash, and a name without its extension find
    // nothing.
    for (const auto& [name, found] : cases) {
        const auto entry = disc.find_file(name);
        ASSERT_EQ(entry.has_value(), found != nullptr) << name;
        if (found) {
            EXPECT_EQ(entry->path, found) << name;
        }
    }
}

// ASCII text as UTF-16, little- or big-endian, with or without its byte-order mark.
static std::string utf16_text(const std::string& ascii, bool little_endian, bool mark) {
    // The high byte of each unit is written as zero, which is right for ASCII text only.
    std::string out = mark ? (little_endian ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (const char c : ascii) {
        // The braces matter: they make a string of these two characters, while parentheses would
        // be read as a count and a fill character.
        out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

TEST(DiscImage, CueSheets) {
    ScratchDir dir("disc_cue");
    const std::vector<u8> raw = tools::raw_image(build(tree_spec()));
    test::write_file(dir / "game image.bin", raw);
    test::write_file(dir / "game.bin", raw);
    // A name in a sheet is looked up in the sheet's own folder, and the message shows the joined
    // path.
    const std::string missing = (dir / "missing.bin").string();
    const std::string absolute = (dir / "game.bin").string();
    // The mixed-case extension checks that a sheet is recognised whatever the case of its ending.
    const std::filesystem::path sheet = dir / "disc.Cue";
    const std::string no_file = "Could not find a FILE entry inside CUE sheet: " + sheet.string();
    const std::string utf16 = "CUE sheet is UTF-16 text; save it as UTF-8 or ANSI: " + sheet.string();
    const std::string unicode_sheet = "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: opens
    };
    // The rows with two FILE lines open only if the reader passes over the first: it names a file
    // that is not there, has an empty name, or lacks its closing quote. The long lines get their
    // length from kMaxTextLineLength plus the text around the filler, so they stay over the cap if
    // it changes.
    const Case cases[] = {
        {"lower-case, quoted with blanks", "file \"game image.bin\" binary\n  track 01 mode2/2352\n", ""},
        {"unquoted", "FILE game.bin BINARY\n", ""},
        {"unquoted, tab, CR LF", "FILE\tx\r\nFILE \tgame.bin\r\n  TRACK 01 MODE2/2352\r\n", ""},
        {"last line without line end", "REM comment\nFILE game.bin", ""},
        {"empty quoted name, then a name", "FILE \"\" BINARY\nFILE \"game image.bin\" BINARY\n", ""},
        {"unclosed quote, then a name", "FILE \"game image.bin BINARY\nFILE game.bin BINARY\n", ""},
        {"absolute name", "FILE \"" + absolute + "\" BINARY\n", ""},
        {"no FILE line", "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", no_file},
        {"quote as last character", "FILE \"\nFILE  \n", no_file},
        {"missing image", "FILE \"missing.bin\" BINARY\n", "Failed to open disc image: " + missing},
        {"CR-only line ends", "REM a\rFILE game.bin BINARY\r  TRACK 01 MODE2/2352\r", ""},
        // A line over the cap is malformed and skipped, whatever it holds; the next still counts.
        {"a long line, then a name", "REM " + std::string(kMaxTextLineLength, 'x') + "\nFILE game.bin\n", ""},
        {"a long FILE line alone", "FILE \"game.bin\" " + std::string(kMaxTextLineLength, ' ') + "BINARY", no_file},
        // Notepad's "Unicode" and "Unicode big endian", and UTF-16 written without its mark.
        {"UTF-16 LE", utf16_text(unicode_sheet, true, true), utf16},
        {"UTF-16 BE", utf16_text(unicode_sheet, false, true), utf16},
        {"UTF-16 LE without mark", utf16_text(unicode_sheet, true, false), utf16},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + unicode_sheet, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text goes out as raw bytes, so the line ends and the NUL bytes of the UTF-16 cases
        // reach the reader unchanged.
        test::write_file(sheet, std::vector<u8>(c.text.begin(), c.text.end()));
        DiscImage disc;
        bool ok = false;
        const std::string error = open_error(disc, sheet, ok);
        EXPECT_EQ(ok, c.error.empty()) << error;
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
        if (c.error.empty()) {
            // Listing the whole tree shows that the image behind the sheet was opened, not just
            // that the sheet was accepted.
            EXPECT_EQ(paths_of(disc), kTreePaths);
            EXPECT_TRUE(disc.is_raw());
        }
    }
    DiscImage disc;
    // Starts as true so that the check below proves that the failed open reported false.
    bool ok = true;
    EXPECT_EQ(open_error(disc, dir / "none.cue", ok), "Failed to open CUE sheet: " + (dir / "none.cue").string());
    EXPECT_FALSE(ok);
}

TEST(DiscImage, OpenFailures) {
    ScratchDir dir("disc_open");
    auto with_mark_at = [](std::size_t size, std::size_t at) {
        std::vector<u8> b(size, 0);
        // The literal is split because a hex escape takes in every hex digit that follows: in one
        // piece, C, D, 0, 0 and 1 would become part of \x01. The bounds test leaves the mark out
        // when it would not fit.
        if (at + 6 <= size) std::memcpy(&b[at], "\x01" "CD001", 6);
        return b;
    };
    const std::string too_small = "Disc image too small to contain ISO9660 volume descriptor.";
    const std::string no_mark = "Not a valid PS1 ISO9660 image (CD001 signature not found at LBA 16).";
    struct Case {
        const char* name;
        std::vector<u8> image;
        std::string error;  // empty: opens
    };
    // The smallest image that opens has 34,816 bytes, 17 sectors, with the mark and zeros
    // elsewhere. MODE1 raw sectors begin their user data at byte 16, not 24, so the mark is not
    // found there. The cut raw image has 37,662 bytes, enough for the size check, and shows its
    // mark, but the rest of its descriptor is missing.
    const Case cases[] = {
        {"empty", {}, too_small},
        {"34,815 bytes", with_mark_at(34815, 32768), too_small},
        {"34,816 bytes, mark at 16 x 2048", with_mark_at(34816, 32768), ""},
        {"no mark", std::vector<u8>(100000, 0), no_mark},
        {"raw MODE1", with_mark_at(60000, 16 * 2352 + 16), no_mark},
        {"raw mark, sector 16 cut short", with_mark_at(16 * 2352 + 24 + 6, 16 * 2352 + 24),
         "Failed to read ISO9660 Primary Volume Descriptor."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / "image.bin", c.image);
        DiscImage disc;
        bool ok = false;
        const std::string error = open_error(disc, dir / "image.bin", ok);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
    }
    DiscImage disc;
    bool ok = true;
    EXPECT_EQ(open_error(disc, dir / "missing.iso", ok), "Failed to open disc image: " + (dir / "missing.iso").string());
    EXPECT_EQ(open_error(disc, dir.path, ok), "Disc image is a folder, not a file: " + dir.path.string());
    EXPECT_FALSE(ok);
}

TEST(DiscImage, OpeningAgainStartsOver) {
    ScratchDir dir("disc_reopen");
    tools::DiscSpec other;
    other.files.push_back({"ONLY.BIN", {1, 2, 3}});
    DiscImage disc;
    ASSERT_TRUE(disc.open(test::write_test_disc(dir, "a", tree_spec(), DiscFormat::raw), nullptr));
    // Goes from a raw image to a 2048-byte one on the same object, so a sector format or file list
    // kept from the first open would show in the checks below.
    ASSERT_TRUE(disc.open(test::write_test_disc(dir, "b", other, DiscFormat::iso), nullptr));
    EXPECT_EQ(paths_of(disc), std::vector<std::string>{"ONLY.BIN;1"});
    EXPECT_FALSE(disc.is_raw());
    // A failed open also drops the earlier listing, so a caller cannot go on working with the
    // entries of the previous disc.
    EXPECT_FALSE(disc.open(dir / "missing.iso", nullptr));
    EXPECT_TRUE(disc.files().empty());
}

TEST(DiscImage, MalformedDirectories) {
    ScratchDir dir("disc_malformed");
    const tools::IsoImage layout = build(tree_spec());
    // Byte offset of the root directory in the 2048-byte layout. The patches are made in that
    // layout, and raw images are derived from it afterwards.
    const std::size_t root = std::size_t{layout.root_lba} * 2048;
    const std::size_t kvrt = placed(layout, "KVRT_512.08;1").record_offset;
    const std::size_t data_dir = placed(layout, "DATA").record_offset;
    const std::size_t sub_dir = placed(layout, "DATA/SUB").record_offset;
    const u32 data_lba = placed(layout, "DATA").lba;

    // Hand-made root: ".", "..", A;1, then a record that runs past the directory's end.
    std::vector<u8> past_end = layout.data;
    {
        std::fill(past_end.begin() + root, past_end.begin() + root + 2048, 0);
        std::size_t p = root;
        for (const auto& r : {tools::directory_record(std::string(1, '\0'), layout.root_lba, 2048, true),
                              tools::directory_record(std::string(1, '\1'), layout.root_lba, 2048, true),
                              tools::directory_record("A;1", 30, 10, false),
                              tools::directory_record("B;1", 31, 10, false)}) {
            std::copy(r.begin(), r.end(), past_end.begin() + p);
            p += r.size();
        }
        // The root's own record sits at byte 156 of the volume descriptor in sector 16, with its
        // length at byte 10 of the record. The length is set ten bytes short, so the record of B;1
        // claims more than the directory has left, and A;1 is the last entry listed.
        put_le32(past_end, 16 * 2048 + 156 + 10, static_cast<u32>(p - root - 10));  // root length
    }
    // A two-sector root whose last record of the first sector runs into the second.
    std::vector<u8> across = layout.data;
    std::vector<std::string> across_paths;
    {
        std::fill(across.begin() + root, across.begin() + root + 2048, 0);
        std::vector<std::vector<u8>> records = {
            tools::directory_record(std::string(1, '\0'), layout.root_lba, 4096, true),
            tools::directory_record(std::string(1, '\1'), layout.root_lba, 4096, true)};
        // The numbers run from 10 to 60, so the names, and with them the records, all have the
        // same size. At 33 bytes plus the name, rounded up to even, two records of 34 and 51 of 38
        // fill 2006 bytes; CROSS.BIN;1 needs 44 and ends at 2050.
        for (int i = 0; i < 51; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "F%d;1", 10 + i);
            records.push_back(tools::directory_record(name, 40, 1, false));
            across_paths.push_back(name);
        }
        records.push_back(tools::directory_record("CROSS.BIN;1", 40, 1, false));
        across_paths.push_back("CROSS.BIN;1");
        std::size_t p = root;
        for (const auto& r : records) {
            std::copy(r.begin(), r.end(), across.begin() + p);
            p += r.size();
        }
        // Makes sure that the last record really crosses the boundary; if record sizes changed,
        // the case would otherwise pass without testing anything.
        EXPECT_GT(p, root + 2048);
        put_le32(across, 16 * 2048 + 156 + 10, 4096);
    }
    // A record whose name is longer than the record is skipped; the walk goes on.
    std::vector<u8> long_name = layout.data;
    // Byte 32 of a record is the length of its name.
    long_name[kvrt + 32] = 200;

    std::vector<u8> short_record = layout.data;
    // Byte 0 is the record's length, and 20 is less than the 33 bytes that come before any name.
    // The walk of the root ends there, so KVRT_512.08 and its later siblings are missing, while
    // the contents of DATA, which comes before it, are listed.
    short_record[kvrt] = 20;
    std::vector<u8> into_parent = layout.data;
    set_record_extent(into_parent, sub_dir, data_lba, 2048);
    std::vector<u8> into_root = layout.data;
    set_record_extent(into_root, sub_dir, layout.root_lba, 2048);
    std::vector<u8> into_descriptor = layout.data;
    // Sector 16 begins with the descriptor's type byte, 1. Taken as a record length it is too
    // short for a record, so the walk of SUB ends at once.
    set_record_extent(into_descriptor, sub_dir, 16, 2048);
    std::vector<u8> outside = layout.data;
    set_record_extent(outside, data_dir, 0x7FFFFFFF, 2048);
    std::vector<u8> huge = layout.data;
    // The folder starts where it did, so only its length puts its extent outside the image.
    set_record_extent(huge, data_dir, data_lba, 0xFFFFFFFF);
    std::vector<u8> huge_file = layout.data;
    // A file's extent does not decide whether the disc opens: the listing stays complete, and only
    // a read of this entry can fail.
    set_record_extent(huge_file, kvrt, placed(layout, "KVRT_512.08;1").lba, 0xFFFFFFFF);

    const std::vector<std::string> before_kvrt(kTreePaths.begin(), kTreePaths.begin() + 5);
    std::vector<std::string> without_kvrt = kTreePaths;
    without_kvrt.erase(without_kvrt.begin() + 5);
    // SUB's data lies on the volume descriptor, which holds no records: an empty folder.
    const std::vector<std::string> sub_empty = {"DATA", "DATA/A.TXT;1", "DATA/EMPTY.DAT;1", "DATA/SUB",
                                                "KVRT_512.08;1", "SYSTEM.CNF;1", "ZED", "ZED/DEEP",
                                                "ZED/DEEP/ER", "ZED/DEEP/ER/F.BIN;1", "lower.txt;1"};
    // A folder that cannot be walked makes the image unreadable, with a message of its own: a
    // listing with a hole would let a damaged disc pass as sound.
    const auto extent = [](u32 lba, u32 size) {
        // The common end of both messages, with the extent as the patched record gives it.
        return "(sector " + std::to_string(lba) + ", " + std::to_string(size) + " bytes).";
    };
    const std::string sub_loops = "Directory DATA/SUB leads back into a directory already read ";
    const std::string data_outside = "Directory extent of DATA lies outside the disc image ";
    struct Case {
        const char* name;
        const std::vector<u8>& image;
        std::vector<std::string> paths;  // when it opens
        std::string error;               // when it does not
    };
    const Case cases[] = {
        {"record of length 20", short_record, before_kvrt, ""},
        {"record past the directory's end", past_end, {"A;1"}, ""},
        {"record across a sector boundary", across, across_paths, ""},
        {"name longer than its record", long_name, without_kvrt, ""},
        {"folder on the volume descriptor", into_descriptor, sub_empty, ""},
        {"file of 4 GB", huge_file, kTreePaths, ""},
        {"folder leading into its parent", into_parent, {}, sub_loops + extent(data_lba, 2048)},
        {"folder leading into the root", into_root, {}, sub_loops + extent(layout.root_lba, 2048)},
        {"folder outside the image", outside, {}, data_outside + extent(0x7FFFFFFF, 2048)},
        {"folder of 4 GB", huge, {}, data_outside + extent(data_lba, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool raw : {false, true}) {
            // Only the user data is replaced, so the raw image carries the same damage as the
            // plain one, and both must give the same listing or message.
            tools::IsoImage patched = layout;
            patched.data = c.image;
            test::write_file(dir / "bad.img", raw ? tools::raw_image(patched) : patched.data);
            DiscImage disc;
            bool ok = false;
            const std::string error = open_error(disc, dir / "bad.img", ok);
            EXPECT_EQ(ok, c.error.empty());
            EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
            if (!ok) continue;
            EXPECT_EQ(paths_of(disc), c.paths);
            for (const DiscFileEntry& e : disc.files()) {
                std::vector<u8> bytes;
                // The result is left unchecked, as entries here may be folders or point at sectors
                // without sensible data. What matters is that the read returns, even for the file
                // that claims 4 GB.
                disc.read_file(e, bytes);
            }
        }
    }
}

TEST(DiscImage, ImpossibleRootGivesItsOwnMessage) {
    ScratchDir dir("disc_bad_root");
    const tools::IsoImage layout = build(tree_spec());
    // Sector 16 starts at byte 32,768, so the root's record is at 32,924.
    constexpr std::size_t kRootRecord = 16 * 2048 + 156;
    const struct {
        u32 lba, size;
        std::string error;
    } cases[] = {
        {0x7FFFFFFF, 2048, "Root directory extent lies outside the disc image (sector 2147483647, 2048 bytes)."},
        {layout.root_lba, 0xFFFFFFFF,
         "Root directory extent lies outside the disc image (sector " + std::to_string(layout.root_lba) +
             ", 4294967295 bytes)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<u8> iso = layout.data;
        set_record_extent(iso, kRootRecord, c.lba, c.size);
        test::write_file(dir / "bad.iso", iso);
        DiscImage disc;
        bool ok = true;
        EXPECT_EQ(open_error(disc, dir / "bad.iso", ok), c.error);
        EXPECT_FALSE(ok);
    }
}

// Folder n holds folder n + 1, one sector each: 64 levels open, one more does not.
TEST(DiscImage, DeepFolderChainFailsPastItsBound) {
    const auto chain = [](u32 folders) {
        constexpr u32 kFirst = 20;
        // Sectors 0 to 19 come before the root at 20, and folder n has sector 21 + n. The last
        // folder's sector, 20 + folders, stays zero, so that folder is empty and ends the chain.
        std::vector<u8> iso(std::size_t{kFirst + folders + 1} * 2048, 0);
        std::memcpy(&iso[16 * 2048], "\x01" "CD001", 6);
        auto root = tools::directory_record(std::string(1, '\0'), kFirst, 2048, true);
        std::copy(root.begin(), root.end(), iso.begin() + 16 * 2048 + 156);
        for (u32 n = 0; n < folders; ++n) {
            const auto r = tools::directory_record("D", kFirst + n + 1, 2048, true);
            // Each directory holds this one record and no "." or "..", so the walk must manage
            // without them.
            std::copy(r.begin(), r.end(), iso.begin() + std::size_t{kFirst + n} * 2048);
        }
        return iso;
    };
    DiscImage disc;
    ASSERT_TRUE(disc.open_memory(chain(64), nullptr));
    ASSERT_EQ(disc.files().size(), 64u);
    // 64 names of one letter and the 63 slashes between them make 127 bytes.
    EXPECT_EQ(disc.files().back().path.size(), 64u * 2 - 1);

    std::string level_65 = "D";
    for (int i = 1; i < 65; ++i) level_65 += "/D";
    // Both chains must fail with the same path: the walk stops at level 65 however many folders
    // follow.
    for (const u32 folders : {65u, 400u}) {
        SCOPED_TRACE(folders);
        std::string error;
        EXPECT_FALSE(disc.open_memory(chain(folders), &error));
        EXPECT_EQ(error, "Directory tree deeper than 64 levels at " + level_65 + ".");
    }
}

// The walk's bounds on entries and path length: an image that reaches one does not open, and
// the list it leaves stays within the bound.
TEST(DiscImage, HostileTreeFailsAtItsBounds) {
    const std::string long_name(test::kHostileNameLength, 'N');
    struct Case {
        u32 chain_levels, big_entries;
        std::string error;  // empty: it opens
    };
    // Each tree lists the long-named folder and BIG besides BIG's files, hence two entries more
    // than big_entries. In the last row both bounds would be broken, but the long folder is walked
    // before BIG, so the path length is reported.
    const Case cases[] = {
        {1, 100, ""},
        {1, formats::kMaxListedEntries - 2, ""},  // the long folder, BIG and its files: exactly the bound
        {1, formats::kMaxListedEntries - 1, "Directory tree holds more than 16384 entries."},
        {1, 20000, "Directory tree holds more than 16384 entries."},
        // The long folder's own child would have a path of 443 bytes.
        {2, 100, "Path longer than 255 bytes in the directory " + long_name + "."},
        {64, 20000, "Path longer than 255 bytes in the directory " + long_name + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chain_levels) + " levels, " + std::to_string(c.big_entries) + " entries");
        DiscImage disc;
        std::string error = "untouched";
        const bool ok = disc.open_memory(test::hostile_tree_iso(c.chain_levels, c.big_entries), &error);
        // Checked before the outcome is looked at, because the bound has to hold for a refused
        // image as well.
        EXPECT_LE(disc.files().size(), formats::kMaxListedEntries);
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(disc.files().size(), c.big_entries + 2);
        EXPECT_EQ(disc.files()[0].path, long_name);
        EXPECT_EQ(disc.files()[1].path, "BIG");
        EXPECT_EQ(disc.files()[2].path, "BIG/F0000000;1");
        char last[16];
        // The files are numbered from 0 with seven digits, so the last is big_entries - 1. The
        // path takes 14 characters and the closing NUL, which fits the 16 bytes.
        std::snprintf(last, sizeof last, "BIG/F%07u;1", static_cast<unsigned>(c.big_entries - 1));
        EXPECT_EQ(disc.files().back().path, last);
    }
}

TEST(DiscImage, SpecialFilesAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are a POSIX thing";
#else
    // Opening a FIFO would block until a writer comes; every command would hang in open().
    ScratchDir dir("disc_special");
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    // The sheet is an ordinary file; the FIFO is only what it names, so the check must be made on
    // the image as well as on the path given.
    std::ofstream(dir / "game.cue") << "FILE \"pipe.bin\" BINARY\n";
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {dir / "game.cue", "Disc image is not a regular file: " + (dir / "pipe.bin").string()},
        {dir / "pipe.bin", "Disc image is not a regular file: " + (dir / "pipe.bin").string()},
        {dir / "pipe.cue", "CUE sheet is not a regular file: " + (dir / "pipe.cue").string()},
        {"/dev/null", "Disc image is not a regular file: /dev/null"},
    };
    // If an open did block on a FIFO, this loop would hang and no expectation would fail, so a
    // test that never ends points here.
    for (const auto& c : cases) {
        DiscImage disc;
        bool ok = true;
        EXPECT_EQ(open_error(disc, c.path, ok), c.error);
        EXPECT_FALSE(ok);
    }
#endif
}

// A folder given for a sheet, or named by a sheet, is said to be one.
TEST(DiscImage, FoldersAreSaidToBeFolders) {
    ScratchDir dir("disc_folder");
    std::filesystem::create_directories(dir / "build");
    std::filesystem::create_directories(dir / "sheet.cue");
    // The name in the sheet is found and exists, so the message must speak of the disc image, with
    // the folder's path and not the sheet's.
    std::ofstream(dir / "game.cue") << "FILE \"build\" BINARY\n";
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {dir / "sheet.cue", "CUE sheet is a folder, not a file: " + (dir / "sheet.cue").string()},
        {dir / "game.cue", "Disc image is a folder, not a file: " + (dir / "build").string()},
    };
    for (const auto& c : cases) {
        DiscImage disc;
        bool ok = true;
        EXPECT_EQ(open_error(disc, c.path, ok), c.error);
        EXPECT_FALSE(ok);
    }
}

TEST(DiscImage, TruncatedImagesNeverCrash) {
    const tools::IsoImage layout = build(tools::sample_game_disc(tools::sample_guest_exe()));
    for (const std::vector<u8>& full : {layout.data, tools::raw_image(layout)}) {
        // 977 has no factor in common with 2048 or 2352, so the cuts move through different
        // offsets within a sector and do not keep falling on the same one.
        for (std::size_t size = 0; size <= full.size(); size += 977) {
            DiscImage disc;
            // A short image may be refused; if it opens, the entries it lists are read too.
            if (!disc.open_memory(std::vector<u8>(full.begin(), full.begin() + size), nullptr)) continue;
            for (const DiscFileEntry& e : disc.files()) {
                std::vector<u8> bytes;
                if (disc.read_file(e, bytes)) {
                    // A read that reports success must deliver the whole file, so a file cut off
                    // by the truncation has to fail and not come back short.
                    EXPECT_EQ(bytes.size(), e.size);
                }
            }
        }
    }
}

// Images made by another program: the file list, sizes and bytes are what went in.
TEST(DiscImage, ReadsImagesMadeByXorriso) {
    if (std::system("xorriso -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso is not available";
    ScratchDir dir("disc_xorriso");
    const std::filesystem::path tree = dir / "tree";
    // The sizes lie around sector limits: nothing, one byte, exactly one sector, and 4097 bytes,
    // which is two sectors and one byte.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"EMPTY.BIN", 0},          {"ONE.BIN", 1},          {"SECTOR.BIN", 2048},
        {"BIG.BIN", 70001},        {"A/B/C/DEEP.DAT", 3333}, {"A/B/SIB.DAT", 4097},
        {"A/FIRST.TXT", 12},       {"Z/LAST.BIN", 65536},
    };
    std::map<std::string, std::vector<u8>> contents;
    u64 seed = 100;
    for (const auto& [name, size] : files) {
        std::filesystem::create_directories((tree / name).parent_path());
        // Each file gets its own seed, so contents read from the wrong extent do not match.
        contents[name] = test::random_bytes(size, seed++);
        test::write_file(tree / name, contents[name]);
    }
    const std::filesystem::path iso = dir / "made.iso";
    const std::string command = "xorriso -as mkisofs -quiet -sysid PLAYSTATION -V MADE -o \"" + iso.string() +
                                "\" \"" + tree.string() + "\" > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    DiscImage disc;
    std::string error;
    ASSERT_TRUE(disc.open(iso, &error)) << error;
    EXPECT_FALSE(disc.is_raw());
    EXPECT_EQ(disc.system_id(), "PLAYSTATION");
    EXPECT_EQ(disc.volume_id(), "MADE");
    std::size_t file_count = 0;
    for (const DiscFileEntry& e : disc.files()) {
        if (e.is_directory) continue;
        ++file_count;
        const std::string name = formats::strip_version(e.path);
        // ASSERT keeps an unknown name away from contents[name], which would add an empty entry
        // and compare against that.
        ASSERT_TRUE(contents.count(name)) << e.path;
        EXPECT_EQ(e.size, contents[name].size()) << e.path;
        std::vector<u8> bytes;
        EXPECT_TRUE(disc.read_file(e, bytes)) << e.path;
        EXPECT_EQ(bytes, contents[name]) << e.path;
    }
    // The loop shows that what is listed was put in; the count shows that no file is missing.
    EXPECT_EQ(file_count, files.size());
    for (const char* folder : {"A", "A/B", "A/B/C", "Z"}) {
        const auto entry = disc.find_file(folder);
        ASSERT_TRUE(entry) << folder;
        EXPECT_TRUE(entry->is_directory) << folder;
    }
}

TEST(DiscImage, PrintableNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"KVRT_512.08;1", "KVRT_512.08;1"},
        {"\x1B]0;OWNED\x07\x1B[2J", "\\x1B]0;OWNED\\x07\\x1B[2J"},
        {std::string("KVRT_512.08\0HIDDEN;1", 20), "KVRT_512.08\\x00HIDDEN;1"},
        {"CAF\xC3\x89 \x7F~", "CAF\\xC3\\x89 \\x7F~"},
        {"A\\x00B", "A\\\\x00B"},  // a backslash of the name's own cannot pass for an escape
        {"\t\r\n", "\\x09\\x0D\\x0A"},
    };
    // Bytes outside printable ASCII come out as \x and two upper-case hex digits, so a name from a
    // disc cannot send control sequences to a terminal. "~" is the last byte shown as it is, and
    // 0x7F is already escaped.
    for (const auto& [name, shown] : cases) EXPECT_EQ(formats::printable_name(name), shown) << shown;
}

// A name is what its record holds, NUL bytes and all; only a trailing ";" and digits are a version.
TEST(DiscImage, NamesAreKeptWholeAndMatchedWhole) {
    // The length is given because the literal holds a NUL: 11 bytes, the NUL, and 8 more make 20.
    const std::string nul_then_version("KVRT_512.08\0HIDDEN;1", 20);
    const std::string version_then_nul("KVRT_512.08;1\0HIDDEN", 20);
    tools::DiscSpec spec;
    // Keeps the builder from adding ";1", so the names are recorded just as they are written here.
    spec.version_suffix = false;
    for (const std::string& name : {nul_then_version, version_then_nul, std::string("SYSTEM.CNF;1"),
                                    std::string("DIR;2/A.BIN;1")}) {
        spec.files.push_back({name, {1}});
    }
    DiscImage disc;
    ASSERT_TRUE(disc.open_memory(build(spec).data, nullptr));
    const std::vector<std::string> paths = paths_of(disc);
    EXPECT_NE(std::find(paths.begin(), paths.end(), nul_then_version), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), version_then_nul), paths.end());

    // Neither query may match a name up to its NUL: the first would otherwise find both odd names,
    // the second the one that has ";1" before its NUL.
    EXPECT_FALSE(disc.find_file("KVRT_512.08"));
    EXPECT_FALSE(disc.find_file("KVRT_512.08;1"));
    const struct {
        std::string name;
        std::string found;
    } cases[] = {
        {std::string("kvrt_512.08\0hidden", 18), nul_then_version},
        {std::string("KVRT_512.08\0HIDDEN;9", 20), nul_then_version},
        {version_then_nul, version_then_nul},
        {"system.cnf;7", "SYSTEM.CNF;1"},
        {"DIR;2/A.BIN", "DIR;2/A.BIN;1"},
    };
    // The version is dropped from the last part only: "DIR;2/A.BIN" finds the file, but ";2"
    // belongs to the folder's name. The name with ";1" before its NUL has no version, so it is
    // found by its full spelling.
    for (const auto& c : cases) {
        const auto entry = disc.find_file(c.name);
        ASSERT_TRUE(entry) << formats::printable_name(c.name);
        EXPECT_EQ(entry->path, c.found);
    }
}

TEST(DiscImage, NameHelpers) {
    EXPECT_EQ(formats::strip_version("A.BIN;1"), "A.BIN");
    EXPECT_EQ(formats::strip_version("A.BIN;32767"), "A.BIN");
    EXPECT_EQ(formats::strip_version("DIR;2/A.BIN;1"), "DIR;2/A.BIN");
    EXPECT_EQ(formats::strip_version("NOVERSION"), "NOVERSION");
    // A ";" with no digits after it is removed as well.
    EXPECT_EQ(formats::strip_version("A.BIN;"), "A.BIN");
    EXPECT_EQ(formats::strip_version(std::string("A.BIN;1\0X", 9)), std::string("A.BIN;1\0X", 9))
        << "no version: bytes other than digits follow the ;";
    // Only ASCII letters change; the byte 0xE4 stays as it is.
    EXPECT_EQ(formats::upper_name("abz_AZ09{}\xE4"), "ABZ_AZ09{}\xE4");
    // Blanks, NUL, CR and LF are removed in any mixture, but only from the end: the last check
    // keeps its leading blank.
    EXPECT_EQ(formats::trim_trailing(std::string_view("PLAYSTATION \0\r\n \0", 17)), "PLAYSTATION");
    EXPECT_EQ(formats::trim_trailing("  "), "");
    EXPECT_EQ(formats::trim_trailing(" A B "), " A B");
}
