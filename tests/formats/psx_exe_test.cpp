/*
 * Checks that PS-X EXE images are read the same way from a buffer, from a file on disk and from a
 * caller-supplied source of bytes. Images are built in memory with a known value in each header
 * word, so a field read from the wrong offset shows up as a wrong number. The first tests pin the
 * parsing rules on buffers: magic, header size, text length, marker and address queries. The later
 * ones hold the file loader and the source reader to those rules, and also check how little they
 * read, how they classify a failure and that a failed call leaves the output object alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/byte_order.hpp"
#include "formats/psx_exe.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3::formats;
using velko3::kGuestRamSize;
using velko3::read_u32_le;

namespace {

// Writes the low byte first, whatever the host's byte order: 0x80010000 becomes 00 00 01 80. There
// is no bounds check, so offset + 4 must lie within the buffer.
void put_le32(std::vector<u8>& b, std::size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<u8>(v >> (8 * i));
}

// Builds a header followed by text_bytes of patterned text. t_size goes into the header as given
// and need not agree with text_bytes, which is how the tests get headers that claim more or less
// text than is there.
std::vector<u8> make_exe(std::size_t text_bytes, u32 t_size, u32 t_addr = 0x80010000) {
    std::vector<u8> b(kPsxExeHeaderSize + text_bytes, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    // Numbers the ten words from 0x10 to 0x34, so each holds its own index: the word at 0x20 is
    // 0x11110004. Words 2 and 3, at 0x18 and 0x1C, are then overwritten by the real load address
    // and text size, so this loop has to come first.
    for (u32 i = 0; i < 10; ++i) put_le32(b, 0x10 + 4 * i, 0x11110000u + i);
    put_le32(b, 0x18, t_addr);
    put_le32(b, 0x1C, t_size);
    // Copies the 11 characters without a NUL; the zero-filled buffer supplies the terminator.
    std::memcpy(b.data() + 0x4C, "marker text", 11);
    // Multiplying by 7 makes neighbouring bytes differ, so text taken from a shifted offset does
    // not compare equal. The values wrap at 256.
    for (std::size_t i = 0; i < text_bytes; ++i) b[kPsxExeHeaderSize + i] = static_cast<u8>(i * 7);
    return b;
}

}  // namespace

TEST(PsxExe, ReadsHeaderWordsMarkerAndText) {
    const auto data = make_exe(16, 16);
    PsxExecutable exe;
    ASSERT_TRUE(parse_psx_exe(data, exe, nullptr));
    EXPECT_EQ(exe.pc0, 0x11110000u);
    EXPECT_EQ(exe.gp0, 0x11110001u);
    EXPECT_EQ(exe.t_addr, 0x80010000u);
    EXPECT_EQ(exe.t_size, 16u);
    EXPECT_EQ(exe.d_addr, 0x11110004u);
    EXPECT_EQ(exe.b_size, 0x11110007u);
    EXPECT_EQ(exe.s_size, 0x11110009u);
    EXPECT_EQ(exe.marker, "marker text");
    ASSERT_EQ(exe.text.size(), 16u);
    // Address 0x80010004 is 4 bytes into the text, and the text starts at file offset 2048, hence
    // 2052. The bytes there are 1C 23 2A 31, giving the word 0x312A231C.
    EXPECT_EQ(exe.read_word(0x80010004), read_u32_le(data.data() + 2052));
    // The top byte has its high bit set, so a reader that sign-extended its bytes would be caught
    // here.
    EXPECT_EQ(read_u32_le(reinterpret_cast<const u8*>("\x01\x02\x03\x84")), 0x84030201u);
}

TEST(PsxExe, SizeAndMagicFailures) {
    struct Case {
        std::vector<u8> data;
        const char* message;
    };
    // Dropping one byte leaves 2047 with the magic intact, so only the length can be the reason
    // for refusal.
    auto short_buffer = make_exe(0, 0);
    short_buffer.pop_back();
    auto lower_case = make_exe(0, 0);
    lower_case[0] = 'p';
    // The wrong letter is the eighth and last of the magic, which proves that the comparison
    // covers its full length.
    auto last_byte = make_exe(0, 0);
    last_byte[7] = 'e';
    const Case cases[] = {
        {{}, "PS-X EXE buffer smaller than 2048-byte header."},
        {short_buffer, "PS-X EXE buffer smaller than 2048-byte header."},
        {lower_case, "Invalid PS-X EXE magic."},
        {last_byte, "Invalid PS-X EXE magic."},
    };
    for (const Case& c : cases) {
        PsxExecutable exe;
        // A value no test header contains; if it survives, the failed parse did not write its
        // fields before checking.
        exe.pc0 = 42;
        std::string error;
        EXPECT_FALSE(parse_psx_exe(c.data, exe, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(exe.pc0, 42u) << "out must stay untouched";
        // The error pointer is optional on the failing path too.
        EXPECT_FALSE(parse_psx_exe(c.data, exe, nullptr));
    }
}

TEST(PsxExe, TextLengthFollowsTSizeOnlyWhenItFits) {
    struct Case {
        std::size_t file_text;
        u32 t_size;
        std::size_t expected;
    };
    // A t_size of 0 takes all the text in the file, and so does one larger than what is there.
    // 0x1000 fits in 5000 bytes and cuts the text to 4096. 0xFFFFFFFF guards the comparison
    // against overflow: added to the 2048-byte header in 32 bits it would wrap to 2047 and seem to
    // fit.
    const Case cases[] = {{0, 0, 0}, {5000, 0, 5000}, {5000, 0x1000, 4096}, {5000, 0x10000, 5000},
                          {5000, 5000, 5000}, {5000, 0xFFFFFFFF, 5000}};
    for (const Case& c : cases) {
        PsxExecutable exe;
        ASSERT_TRUE(parse_psx_exe(make_exe(c.file_text, c.t_size), exe, nullptr));
        EXPECT_EQ(exe.text.size(), c.expected) << c.t_size;
    }
}

TEST(PsxExe, MarkerWithoutNulRunsToHeaderEnd) {
    auto data = make_exe(0, 0);
    // Fills everything from 0x4C to the end of the header, which leaves 2048 - 76 = 1972
    // characters and no NUL to stop at.
    std::memset(data.data() + 0x4C, 'A', kPsxExeHeaderSize - 0x4C);
    PsxExecutable exe;
    ASSERT_TRUE(parse_psx_exe(data, exe, nullptr));
    EXPECT_EQ(exe.marker.size(), 1972u);
    // With a NUL first the marker is empty. Parsing into the same object also shows that the
    // earlier 1972 characters are replaced.
    data[0x4C] = 0;
    ASSERT_TRUE(parse_psx_exe(data, exe, nullptr));
    EXPECT_EQ(exe.marker, "");
}

TEST(PsxExe, AddressQueries) {
    PsxExecutable exe;
    ASSERT_TRUE(parse_psx_exe(make_exe(0x1000, 0x1000), exe, nullptr));
    EXPECT_EQ(exe.load_address(), 0x80010000u);
    EXPECT_EQ(exe.end_address(), 0x80011000u);
    EXPECT_TRUE(exe.contains(0x80010000));
    // contains asks about a whole 4-byte word. The one at 0x80010FFC ends exactly at 0x80011000
    // and is inside; one byte further on, it would stick out past the end.
    EXPECT_TRUE(exe.contains(0x80010FFC));
    EXPECT_FALSE(exe.contains(0x80010FFD));
    EXPECT_FALSE(exe.contains(0x8000FFFC));
    // Adding 4 to this address wraps to 0, which a plain comparison with the end address would
    // accept.
    EXPECT_FALSE(exe.contains(0xFFFFFFFC));
    // contains takes unaligned addresses, while a code address must also be a multiple of 4.
    EXPECT_TRUE(exe.contains(0x80010002));
    EXPECT_FALSE(exe.is_valid_code_address(0x80010002));
    EXPECT_TRUE(exe.is_valid_code_address(0x80010FFC));

    // A text that ends at the top of the address space must not wrap.
    PsxExecutable top;
    ASSERT_TRUE(parse_psx_exe(make_exe(0x10, 0x10, 0xFFFFFFF0), top, nullptr));
    // 0xFFFFFFF0 + 0x10 wraps to 0 in 32 bits, so the end lies below the start and cannot be
    // compared with directly. The last full word, at 0xFFFFFFFC, must still count as inside.
    EXPECT_EQ(top.end_address(), 0u);
    EXPECT_TRUE(top.contains(0xFFFFFFFC));
    EXPECT_FALSE(top.contains(0xFFFFFFFD));
}

TEST(PsxExe, LoadsFilesAndReportsMissingOnes) {
    const velko3::test::ScratchDir scratch("psx_exe_test");
    const auto& dir = scratch.path;
    const auto path = dir / "GAME.EXE";
    const auto data = make_exe(64, 64);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is loaded.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    PsxExecutable exe;
    std::string error;
    ASSERT_TRUE(load_psx_exe_file(path, exe, &error));
    EXPECT_EQ(exe.text.size(), 64u);

    PsxExecutable untouched;
    const auto missing = dir / "missing.exe";
    EXPECT_FALSE(load_psx_exe_file(missing, untouched, &error));
    EXPECT_EQ(error, "Failed to open PS-X EXE file: " + missing.string());
    EXPECT_TRUE(untouched.text.empty());

    EXPECT_FALSE(load_psx_exe_file(dir, untouched, &error)) << "a directory is no executable";
    EXPECT_FALSE(error.empty());
}

// The file loader reads the header and the text separately; every outcome must match parsing
// the whole file as one buffer.
TEST(PsxExe, FileLoadingAgreesWithBufferParsing) {
    const velko3::test::ScratchDir scratch("psx_exe_file");
    std::vector<u8> bad_magic = make_exe(16, 16);
    bad_magic[3] = 'x';
    std::vector<u8> short_with_magic = make_exe(0, 0);
    // Keeps a valid magic in 2047 bytes, so both paths must refuse it for its length.
    short_with_magic.resize(kPsxExeHeaderSize - 1);
    const struct {
        const char* name;
        std::vector<u8> bytes;
    } cases[] = {
        {"t_size fits", make_exe(5000, 0x1000)},
        {"t_size zero", make_exe(5000, 0)},
        {"t_size too large", make_exe(5000, 0x10000)},
        {"header only", make_exe(0, 0x100)},
        {"bad magic", bad_magic},
        {"shorter than the header", short_with_magic},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch / "case.exe";
        velko3::test::write_file(path, c.bytes);
        PsxExecutable from_buffer, from_file;
        std::string buffer_error, file_error;
        const bool parsed = parse_psx_exe(c.bytes, from_buffer, &buffer_error);
        // The buffer parser's result is the expectation, so the cases list no outcomes of their
        // own.
        EXPECT_EQ(load_psx_exe_file(path, from_file, &file_error), parsed);
        EXPECT_EQ(file_error, buffer_error);
        EXPECT_EQ(from_file.text, from_buffer.text);
        EXPECT_EQ(from_file.t_size, from_buffer.t_size);
        EXPECT_EQ(from_file.marker, from_buffer.marker);
    }
}

// A disc image or any other large file given as the executable must cost its header, not its
// size: these sparse files would not fit in memory if they were read whole.
TEST(PsxExe, LargeSparseFilesReadOnlyTheHeaderAndText) {
    const velko3::test::ScratchDir scratch("psx_exe_sparse");
    constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 40;  // 1 TB
    const auto not_an_exe = scratch / "image.bin";
    velko3::test::write_file(not_an_exe, {'C', 'D', '0', '0', '1'});
    std::error_code ec;
    // Extends the file without writing data. The error_code form reports failure instead of
    // throwing, so a file system that cannot do this skips the test.
    std::filesystem::resize_file(not_an_exe, kHuge, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();

    PsxExecutable exe;
    std::string error;
    EXPECT_FALSE(load_psx_exe_file(not_an_exe, exe, &error));
    EXPECT_EQ(error, "Invalid PS-X EXE magic.");

    const auto exe_path = scratch / "big.exe";
    const std::vector<u8> small = make_exe(16, 16);
    velko3::test::write_file(exe_path, small);
    std::filesystem::resize_file(exe_path, kHuge, ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(load_psx_exe_file(exe_path, exe, &error));
    // The header's t_size of 16 ends the text there, although the file goes on for a terabyte.
    EXPECT_EQ(exe.text, std::vector<u8>(small.begin() + kPsxExeHeaderSize, small.end()));
}

// The text must fit in the 2 MB of guest RAM; a larger one is refused after the header and
// before a byte of it is read (these sparse files would cost their size in memory).
TEST(PsxExe, TextsLargerThanGuestRamAreRefusedUnread) {
    const velko3::test::ScratchDir scratch("psx_exe_too_large");
    const struct {
        const char* name;
        std::uintmax_t file_size;
        u32 t_size;
        bool loads;
    } cases[] = {
        {"all of the file, at the bound", kMaxPsxExeSize, 0, true},
        {"all of the file, one byte over", kMaxPsxExeSize + 1, 0, false},
        {"all of a 6 GB file", std::uintmax_t{6} << 30, 0, false},
        {"t_size of 2 MB + 1 in a larger file", std::uintmax_t{1} << 30, kGuestRamSize + 1, false},
        {"t_size of 2 MB in a larger file", std::uintmax_t{1} << 30, kGuestRamSize, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch / "big.exe";
        // Only the header and 16 text bytes are written; the resize below brings the file to its
        // full length.
        velko3::test::write_file(path, make_exe(16, c.t_size));
        std::error_code ec;
        std::filesystem::resize_file(path, c.file_size, ec);
        if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
        PsxExecutable exe;
        std::string error;
        PsxExeReadFailure failure = PsxExeReadFailure::none;
        EXPECT_EQ(load_psx_exe_file(path, exe, &error, &failure), c.loads);
        if (c.loads) {
            EXPECT_EQ(exe.text.size(), kGuestRamSize);
            EXPECT_EQ(failure, PsxExeReadFailure::none);
            continue;
        }
        // The size reported is what would have been loaded, header included: 2048 + 2097153 =
        // 2099201 for a t_size of 2 MB + 1, not the 1 GB of the file. With t_size 0 it is the
        // whole file, and for 6 GB that needs 64 bits.
        const u64 loaded = c.t_size != 0 ? kPsxExeHeaderSize + c.t_size : c.file_size;
        EXPECT_EQ(error, "PS-X EXE larger than 2048-byte header plus 2 MB of guest RAM (" + std::to_string(loaded) +
                             " bytes).");
        EXPECT_EQ(failure, PsxExeReadFailure::too_large);
        EXPECT_TRUE(exe.text.empty()) << "left untouched";
    }
}

// What the one reader asks of its source (a file or a disc entry): the header, then the text
// alone, and nothing once the header says the text cannot be loaded.
TEST(PsxExe, TheReaderAsksForTheHeaderThenTheTextOnly) {
    using Request = std::pair<u64, u64>;
    constexpr u64 kHeader = kPsxExeHeaderSize;
    constexpr u64 kPastTheBound = kMaxPsxExeSize + 2048;  // 2 MB + 4 KB
    const struct {
        const char* name;
        u64 size;
        u32 t_size;
        std::vector<Request> requests;
        PsxExeReadFailure failure;
        std::size_t text;
    } cases[] = {
        {"small t_size, padded past the bound", kPastTheBound, 40, {{0, kHeader}, {kHeader, 40}}, PsxExeReadFailure::none, 40},
        {"t_size 0: all the rest", kHeader + 5000, 0, {{0, kHeader}, {kHeader, 5000}}, PsxExeReadFailure::none, 5000},
        {"t_size past the end: all the rest", kHeader + 5000, 0x10000, {{0, kHeader}, {kHeader, 5000}},
         PsxExeReadFailure::none, 5000},
        {"t_size 0, the rest at the bound", kMaxPsxExeSize, 0, {{0, kHeader}, {kHeader, kGuestRamSize}},
         PsxExeReadFailure::none, kGuestRamSize},
        {"t_size 0, the rest past the bound", kPastTheBound, 0, {{0, kHeader}}, PsxExeReadFailure::too_large, 0},
        {"t_size of 2 MB + 1 in 4 GB", 0xFFFFFFFF, kGuestRamSize + 1, {{0, kHeader}}, PsxExeReadFailure::too_large, 0},
        {"shorter than a header", 100, 0, {{0, 100}}, PsxExeReadFailure::not_psx_exe, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source's size is only a number passed along with this header, so multi-gigabyte
        // cases need no such data.
        const std::vector<u8> header = make_exe(0, c.t_size);
        std::vector<Request> requests;
        PsxExeSource source;
        source.size = c.size;
        source.read = [&](u64 offset, u64 length, std::vector<u8>& bytes) {
            requests.emplace_back(offset, length);
            bytes.assign(static_cast<std::size_t>(length), 0x5A);
            // Lays the real header over the filler, limited to the requested length because the
            // 100-byte source is asked for less than a header. Text requests keep the 0x5A filler,
            // which the final check counts.
            if (offset == 0) std::copy_n(header.begin(), std::min<u64>(length, kHeader), bytes.begin());
            return true;
        };
        PsxExecutable exe;
        std::string error;
        // Starts at a value that no case expects, so the reader must set it on success as well.
        PsxExeReadFailure failure = PsxExeReadFailure::read_failed;
        EXPECT_EQ(read_psx_exe(source, exe, &error, &failure), c.failure == PsxExeReadFailure::none) << error;
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(exe.text, std::vector<u8>(c.text, 0x5A));
    }
}

// A source that cannot hand over its bytes (a disc's sectors) fails without a message and leaves
// the executable as it was.
TEST(PsxExe, TheReaderReportsASourceThatFails) {
    const std::vector<u8> image = make_exe(64, 64);
    // Fails the header read first, then the text read. In the second round the header has already
    // been read and is valid, yet its pc0 must not reach the caller's object.
    for (const u64 failing_offset : {u64{0}, u64{kPsxExeHeaderSize}}) {
        SCOPED_TRACE(failing_offset);
        PsxExeSource source;
        source.size = image.size();
        source.read = [&](u64 offset, u64 length, std::vector<u8>& bytes) {
            // Hands over correct bytes even when it reports failure, so the reader has to go by
            // the return value.
            bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                         image.begin() + static_cast<std::ptrdiff_t>(offset + length));
            return offset != failing_offset;
        };
        PsxExecutable exe;
        exe.pc0 = 0x1234;
        std::string error = "unchanged";
        PsxExeReadFailure failure = PsxExeReadFailure::none;
        EXPECT_FALSE(read_psx_exe(source, exe, &error, &failure));
        EXPECT_EQ(failure, PsxExeReadFailure::read_failed);
        EXPECT_EQ(error, "unchanged");
        EXPECT_EQ(exe.pc0, 0x1234u);
        EXPECT_TRUE(exe.text.empty());
    }
}

TEST(PsxExe, SpecialFilesAreNotOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
#else
    const velko3::test::ScratchDir scratch("psx_exe_special");
    ASSERT_EQ(mkfifo((scratch / "fifo.exe").c_str(), 0600), 0);
    // Opening a FIFO for reading can block until a writer appears, and /dev/zero never ends, so
    // the file type has to be checked before the open.
    for (const std::filesystem::path& path : {scratch / "fifo.exe", std::filesystem::path("/dev/zero")}) {
        PsxExecutable exe;
        std::string error;
        PsxExeReadFailure failure = PsxExeReadFailure::none;
        EXPECT_FALSE(load_psx_exe_file(path, exe, &error, &failure));
        EXPECT_EQ(error, "PS-X EXE file is not a regular file: " + path.string());
        EXPECT_EQ(failure, PsxExeReadFailure::not_psx_exe) << "the caller may still try it as a disc image";
    }
#endif
}
