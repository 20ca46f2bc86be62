// Hostile inputs to the recompiler's commands: files that are no regular files, executables too
// large to load (sparse files, so the claimed bytes lie inside the image and a read would
// succeed), and disc names that would steer the user's terminal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "formats/guest_executable.hpp"
#include "recompiler/commands.hpp"
#include "recompiler/inspect.hpp"
#include "recompiler/sha256.hpp"
#include "recompiler/verify.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using test::Captured;
using test::ScratchDir;
using tools::DiscFormat;

namespace {

std::string too_large(u64 size) {
    return "PS-X EXE larger than 2048-byte header plus 2 MB of guest RAM (" + std::to_string(size) + " bytes).";
}

recomp::EditionDigest digest_of(const std::vector<u8>& exe) {
    return {recomp::sha256_hex(exe.data(), exe.size()), exe.size()};
}

}  // namespace

TEST(HostileInputs, SpecialFilesAsTheGuestExecutable) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX things";
#else
    ScratchDir dir("hostile_special");
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.exe");
    for (const std::filesystem::path& path : {dir / "fifo.bin", dir / "zero.exe"}) {
        const std::string line = "Error: Disc image is not a regular file: " + path.string() + "\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"disasm", path.string(), "80010000"},
                                                    {"recompile", path.string(), (dir / "gen").string()}}) {
            const Captured r = test::run_recompiler(args);
            EXPECT_EQ(r.code, 1) << args[0] << " " << path;
            EXPECT_EQ(r.out, "") << args[0] << " " << path;
            EXPECT_EQ(r.err, line) << args[0] << " " << path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "gen"));
#endif
}

// A directory record may claim any size. The loader goes by the executable's header, as it does
// for a bare file, so a claim past the bound costs the header and text; verify, which hashes the
// whole entry, refuses it unread.
TEST(HostileInputs, ExecutableOnDiscClaimingMoreThanTheBound) {
    ScratchDir dir("hostile_claims");
    const std::vector<u8> exe = tools::sample_guest_exe();
    const tools::DiscSpec game = tools::sample_game_disc(exe);
    const auto claiming = [&](const char* stem, u32 claimed) {
        const std::filesystem::path path = dir / (std::string(stem) + ".iso");
        std::string error;
        if (!tools::write_iso_claiming_size(game, "KVRT_512.08", claimed, path, &error)) ADD_FAILURE() << error;
        return path;
    };
    const std::filesystem::path at_bound = claiming("at_bound", formats::kMaxPsxExeSize);
    if (HasFailure()) GTEST_SKIP() << "no sparse files here";
    test::write_file(dir / "bare.exe", exe);
    const Captured bare = test::capture([&] { return recomp::cmd_disasm(dir / "bare.exe", 0x80010000, 24); });
    ASSERT_EQ(bare.code, 0);
    const struct {
        const char* name;
        std::filesystem::path image;
        u64 claimed;
    } claims[] = {
        {"one byte over", claiming("over", formats::kMaxPsxExeSize + 1), formats::kMaxPsxExeSize + 1},
        {"4 GB - 1", claiming("huge", 0xFFFFFFFF), 0xFFFFFFFF},
    };
    for (const auto& c : claims) {
        SCOPED_TRACE(c.name);
        const Captured verified = test::capture([&] { return recomp::cmd_verify(c.image, digest_of(exe)); });
        EXPECT_EQ(verified.code, 4);
        EXPECT_EQ(verified.out, "");
        EXPECT_EQ(verified.err, "[VERIFY FAILED] Invalid PS-X executable: " + too_large(c.claimed) + "\n");
        const Captured listed = test::run_recompiler({"disasm", c.image.string(), "80010000"});
        EXPECT_EQ(listed.code, 0);
        EXPECT_EQ(listed.out, bare.out);
        EXPECT_EQ(listed.err, "");
        const Captured built = test::run_recompiler({"recompile", c.image.string(), (dir / "gen").string()});
        EXPECT_EQ(built.code, 0) << built.err;
        EXPECT_TRUE(built.out.starts_with("Analyzing KVRT_512.08 (0x80010000..0x80010028, entry=0x80010000)...\n"))
            << built.out;
        // The listing shows the claim, and the executable's block what the game would load.
        const Captured inspected = test::run_recompiler({"inspect", c.image.string()});
        EXPECT_EQ(inspected.code, 0);
        EXPECT_EQ(inspected.err, "");
        char size_field[32];
        std::snprintf(size_field, sizeof size_field, "Size=%10llu bytes", static_cast<unsigned long long>(c.claimed));
        EXPECT_NE(inspected.out.find(std::string("  FILE KVRT_512.08;1  ")), std::string::npos);
        EXPECT_NE(inspected.out.find(size_field), std::string::npos);
        EXPECT_NE(inspected.out.find("  Load   : 0x80010000 .. 0x80010028 (40 bytes)\n"), std::string::npos);
        EXPECT_NE(inspected.out.find("=== WAD.WAD ==="), std::string::npos);
    }

    // At the bound verify reads all of it and finds another digest.
    const Captured from_disc = test::run_recompiler({"disasm", at_bound.string(), "80010000"});
    EXPECT_EQ(from_disc.code, 0);
    EXPECT_EQ(from_disc.out, bare.out);
    const Captured verified = test::capture([&] { return recomp::cmd_verify(at_bound, digest_of(exe)); });
    EXPECT_EQ(verified.code, 5);
    EXPECT_NE(verified.err.find(" (2099200 bytes)\n"), std::string::npos) << verified.err;

    // extract copies what the record claims, in pieces; the bytes are those of the image from the
    // executable's first sector on.
    const Captured extracted = test::run_recompiler({"extract", at_bound.string(), (dir / "out").string()});
    EXPECT_EQ(extracted.code, 0);
    const std::vector<u8> image = test::read_file(at_bound);
    formats::DiscImage disc;
    ASSERT_TRUE(disc.open(at_bound, nullptr));
    const std::size_t start = std::size_t{disc.find_file("KVRT_512.08")->lba} * 2048;
    ASSERT_GE(image.size(), start + formats::kMaxPsxExeSize);
    EXPECT_EQ(test::read_file(dir / "out" / "KVRT_512.08"),
              std::vector<u8>(image.begin() + start, image.begin() + start + formats::kMaxPsxExeSize));
}

// A header whose text would not fit in guest RAM is refused before the text is read. The
// executable is the image's last file and only its header sector is in the image, so a read of
// the text would fail with another message, as it does for a text that fits.
TEST(HostileInputs, ExecutableOnDiscTooLargeToLoadIsRefusedUnread) {
    ScratchDir dir("hostile_unread");
    const struct {
        const char* name;
        u32 t_size;
        u32 claimed;
        std::string message;
        std::string verify_line;  // verify refuses a claim past the bound by the claim alone
    } cases[] = {
        {"t_size of 2 MB + 1", kGuestRamSize + 1, 0xFFFFFFFF, too_large(formats::kMaxPsxExeSize + 1),
         "[VERIFY FAILED] Invalid PS-X executable: " + too_large(0xFFFFFFFF) + "\n"},
        {"t_size 0, a claim of 4 GB - 1", 0, 0xFFFFFFFF, too_large(0xFFFFFFFF),
         "[VERIFY FAILED] Invalid PS-X executable: " + too_large(0xFFFFFFFF) + "\n"},
        {"a text that fits, past the image's end", 4096, 2048 + 4096, "Failed to read KVRT_512.08 from disc image.",
         "[VERIFY FAILED] Could not read KVRT_512.08 from disc image.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> header = test::make_psx_exe({});
        test::put_le32(header, 0x1C, c.t_size);
        tools::DiscSpec spec = tools::sample_game_disc({});
        std::erase_if(spec.files, [](const tools::DiscFile& f) { return f.path == "KVRT_512.08"; });
        spec.files.push_back({"KVRT_512.08", header});
        tools::IsoImage layout;
        ASSERT_TRUE(tools::build_iso(spec, layout, nullptr));
        for (const tools::PlacedEntry& e : layout.entries) {
            if (e.path == "KVRT_512.08;1") {
                test::put_le32(layout.data, e.record_offset + 10, c.claimed);
                ASSERT_EQ(layout.data.size(), (std::size_t{e.lba} + 1) * 2048) << "the header sector is the last";
            }
        }
        const std::filesystem::path image = dir / "unread.iso";
        test::write_file(image, layout.data);

        formats::DiscImage disc;
        formats::PsxExecutable exe;
        formats::GuestLoad load;
        EXPECT_FALSE(formats::load_guest_executable(image, disc, exe, load));
        EXPECT_EQ(load.error, c.message);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"disasm", image.string(), "80010000"},
                                                    {"recompile", image.string(), (dir / "gen").string()}}) {
            const Captured r = test::run_recompiler(args);
            EXPECT_EQ(r.code, 1) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_EQ(r.err, "Error: " + c.message + "\n") << args[0];
        }
        const Captured inspected = test::run_recompiler({"inspect", image.string()});
        EXPECT_EQ(inspected.code, 0);
        EXPECT_EQ(inspected.out.find("=== KVRT_512.08"), std::string::npos);
        const Captured verified = test::run_recompiler({"verify", image.string()});
        EXPECT_EQ(verified.code, 4);
        EXPECT_EQ(verified.err, c.verify_line);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "gen"));
}

TEST(HostileInputs, BareExecutableTooLargeToLoadIsRefusedUnread) {
    ScratchDir dir("hostile_bare");
    const std::filesystem::path path = dir / "big.exe";
    std::vector<u8> exe = test::make_psx_exe({0, 0, 0, 0});
    test::put_le32(exe, 0x1C, 0);  // t_size 0: all of the file is the text
    test::write_file(path, exe);
    constexpr u64 kSixGb = u64{6} << 30;
    std::error_code ec;
    std::filesystem::resize_file(path, kSixGb, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"disasm", path.string(), "80010000"},
                                                {"recompile", path.string(), (dir / "gen").string()}}) {
        const Captured r = test::run_recompiler(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "Error: " + too_large(kSixGb) + "\n") << args[0];
    }
}

// Names that would retitle and clear a terminal, a NUL that would cut a name short into another
// one, bytes of another code page: all shown escaped, byte for byte.
TEST(HostileInputs, DiscNamesAreShownEscaped) {
    ScratchDir dir("hostile_names");
    const std::vector<u8> exe = tools::sample_guest_exe();
    tools::DiscSpec spec = tools::sample_game_disc(exe);
    spec.system_id = "PLAY\x1B[2JSTATION";
    const std::string hidden("KVRT_512.08\0HIDDEN", 18);
    for (const std::string& name : {std::string("\x1B]0;OWNED-TITLE\x07\x1B[2J\x1B[31mRED-NAME\x1B[0m"), hidden,
                                    std::string("CAF\xC3\x89.TXT"), std::string("\x1B[1mDIR/X.BIN")}) {
        spec.files.push_back({name, {1, 2, 3}});
    }
    std::erase_if(spec.files, [](const tools::DiscFile& f) { return f.path == "KVRT_512.08"; });
    tools::IsoImage layout;
    ASSERT_TRUE(tools::build_iso(spec, layout, nullptr));
    const std::filesystem::path iso = dir / "names.iso";
    test::write_file(iso, layout.data);

    const Captured listed = test::run_recompiler({"inspect", iso.string()});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.err, "");
    for (const char* shown : {"System ID    : PLAY\\x1B[2JSTATION\n",
                              "  FILE \\x1B]0;OWNED-TITLE\\x07\\x1B[2J\\x1B[31mRED-NAME\\x1B[0m;1 LBA=",
                              "  FILE KVRT_512.08\\x00HIDDEN;1        LBA=", "  FILE CAF\\xC3\\x89.TXT;1",
                              "  DIR  \\x1B[1mDIR  ", "  FILE \\x1B[1mDIR/X.BIN;1"}) {
        EXPECT_NE(listed.out.find(shown), std::string::npos) << shown << "\n" << listed.out;
    }
    const auto expect_printable = [](const std::string& text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << int{byte};
        }
    };
    expect_printable(listed.out);
    EXPECT_EQ(listed.out.find("=== KVRT_512.08"), std::string::npos) << "a name with more after a NUL is another name";

    Captured verified = test::capture([&] { return recomp::cmd_verify(iso, digest_of(exe)); });
    EXPECT_EQ(verified.code, 2);
    EXPECT_TRUE(verified.err.starts_with("[VERIFY FAILED] KVRT_512.08 was not found on this disc.\n")) << verified.err;

    // A folder whose extent points past the image's end fails the open, and the message names
    // it escaped.
    for (const tools::PlacedEntry& e : layout.entries) {
        if (e.path == "\x1B[1mDIR") test::put_le32(layout.data, e.record_offset + 2, 0x00FFFFFF);
    }
    const std::filesystem::path broken = dir / "broken.iso";
    test::write_file(broken, layout.data);
    const std::string reason = "Directory extent of \\x1B[1mDIR lies outside the disc image (sector 16777215, 2048 bytes).";
    const Captured refused = test::run_recompiler({"inspect", broken.string()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Error: " + reason + "\n");
    verified = test::capture([&] { return recomp::cmd_verify(broken, digest_of(exe)); });
    EXPECT_EQ(verified.code, 1);
    EXPECT_TRUE(verified.err.starts_with("[VERIFY FAILED] " + reason + "\n")) << verified.err;
    expect_printable(verified.err);
}
