/*
 * Calls run_recompiler in process with made-up argument lists and compares the exit code, stdout
 * and stderr. The fixture first writes a small executable of eight known words, which the disasm
 * tests read back. Calls that do not fit the command table print the usage on stdout, while a
 * failure inside a command prints one error line on stderr; both exit with 1. The last test checks
 * parse_u32 on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "recompiler/commands.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using velko3::test::ScratchDir;

namespace {

// Compared byte for byte with the program's output, so any change to the usage text has to be made
// here as well.
const char kUsage[] =
    "velko3_recomp - Ground-up PS1 static recompiler for Velko: Lanternfall\n\n"
    "Usage:\n"
    "  velko3_recomp verify    <disc.bin | disc.cue | disc.iso>\n"
    "  velko3_recomp inspect   <disc.bin | disc.cue> [--scan-overlays]\n"
    "  velko3_recomp extract   <disc.bin | disc.cue> <out_dir>\n"
    "  velko3_recomp disasm    <disc.bin | KVRT_512.08> <hex_addr> [count]\n"
    "  velko3_recomp recompile <disc.bin | disc.cue | KVRT_512.08> <out_gen_dir>\n";

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// The program name goes in before the pointers are collected, because inserting later would move
// the strings and leave argv pointing at old storage. args is a by-value copy, so the pointers are
// writable and stay valid through the call.
RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "velko3_recomp");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = recomp::run_recompiler(static_cast<int>(argv.size()), argv.data());
    // Pushes text still held in the C stdout buffer into the capture before it is read.
    std::fflush(stdout);
    // Reading a capture also ends it, which has to happen before the next run can start another.
    RunResult r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

// addiu, lui, jal, jr $ra, nop, beq backward, lw, cop2 RTPS: eight words at 0x80010000.
const std::vector<u32> kWords = {0x2484FFFF, 0x3C1F8001, 0x0C004000, 0x03E00008,
                                 0x00000000, 0x1000FFFA, 0x8FBFFFFC, 0x4A180001};

class CommandLine : public testing::Test {
protected:
    ScratchDir dir{"command_line"};
    std::string exe_path;
    void SetUp() override {
        exe_path = (dir / "KVRT_512.08").string();
        test::write_file(exe_path, test::make_psx_exe(kWords));
    }
};

}  // namespace

TEST_F(CommandLine, UsageForEveryCallTheTableDoesNotAccept) {
    // Covers no command, too few arguments and unknown names. "Verify" and "DISASM" show that
    // command names are case-sensitive.
    const std::vector<std::vector<std::string>> calls = {
        {}, {"verify"}, {"recompile", exe_path}, {"extract", exe_path}, {"disasm", exe_path},
        {"Verify", exe_path}, {"frobnicate", exe_path, "x"}, {"DISASM", exe_path, "80010000"},
    };
    for (const auto& call : calls) {
        const RunResult r = run(call);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CommandLine, DisasmPrintsAddressWordAndText) {
    const RunResult r = run({"disasm", exe_path, "80010000", "8"});
    EXPECT_EQ(r.code, 0);
    // Branch and jump targets are printed as absolute addresses. The beq offset 0xFFFA is -6 words
    // counted from the next instruction, so 0x80010018 - 24 gives 0x80010000. The jal field 0x4000
    // times 4 is 0x10000, with the top four bits taken from the current address.
    EXPECT_EQ(r.out,
              "0x80010000:  2484FFFF  addiu $a0, $a0, -1\n"
              "0x80010004:  3C1F8001  lui $ra, 0x8001\n"
              "0x80010008:  0C004000  jal 0x80010000\n"
              "0x8001000C:  03E00008  jr $ra\n"
              "0x80010010:  00000000  nop\n"
              "0x80010014:  1000FFFA  beq $zero, $zero, 0x80010000\n"
              "0x80010018:  8FBFFFFC  lw $ra, -4($sp)\n"
              "0x8001001C:  4A180001  gte.RTPS (0x0180001)\n");
}

TEST_F(CommandLine, DisasmStopsAtTheTextEnd) {
    struct Case {
        std::vector<std::string> args;
        std::size_t lines;
    };
    // The text covers 0x80010000 up to, but not including, 0x80010020. A start outside it is no
    // error: nothing is printed and the exit code stays 0. FFFFFFFC with count 5 would run past
    // the end of the 32-bit address range and must print nothing either.
    const Case cases[] = {
        {{"disasm", exe_path, "0x80010000"}, 8},    // default count 24, text has 8 words
        {{"disasm", exe_path, "80010010", "2"}, 2},
        {{"disasm", exe_path, "8001001C"}, 1},
        {{"disasm", exe_path, "80010002", "3"}, 3}, // unaligned reads are allowed
        {{"disasm", exe_path, "8000FFFC"}, 0},      // below t_addr
        {{"disasm", exe_path, "80010020"}, 0},      // at the end
        {{"disasm", exe_path, "FFFFFFFC", "5"}, 0},
        {{"disasm", exe_path, "80010000", "0"}, 0},
        {{"disasm", exe_path, "80010000zz", "2junk"}, 2}, // conversion stops at the first non-digit
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, 0) << c.args[2];
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << c.args[2];
    }
    // The bytes from offset 2 are 84 24 01 80, the upper half of the first word and the lower half
    // of the second, read as little-endian 0x80012484.
    EXPECT_EQ(run({"disasm", exe_path, "80010002", "1"}).out, "0x80010002:  80012484  lb $at, 9348($zero)\n");
}

TEST_F(CommandLine, BadInputGetsOneErrorLineAndExitCode1) {
    std::vector<u8> random(70000);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& b : random) b = static_cast<u8>(rng());
    test::write_file(dir / "random.bin", random);
    auto truncated = test::make_psx_exe(kWords);
    // 1000 bytes end inside the 2048-byte PS-X EXE header, so no text is left to read.
    truncated.resize(1000);
    test::write_file(dir / "truncated.exe", truncated);

    // The first four calls fail on the file: absent, a directory, cut short, not an executable.
    // The rest fail on a number: 100000000 in hex is 2^32, one more than 32 bits can hold.
    const std::vector<std::vector<std::string>> calls = {
        {"disasm", (dir / "missing.exe").string(), "80010000"},
        {"disasm", dir.path.string(), "80010000"},
        {"disasm", (dir / "truncated.exe").string(), "80010000"},
        {"disasm", (dir / "random.bin").string(), "80010000"},
        {"disasm", exe_path, "xyz"},
        {"disasm", exe_path, "100000000"},
        {"disasm", exe_path, "80010000", "-1"},
        {"disasm", exe_path, "80010000", "99999999999"},
    };
    for (const auto& call : calls) {
        const RunResult r = run(call);
        EXPECT_EQ(r.code, 1) << call[1] << " " << call[2];
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with start position 0 can match only at the beginning, so this tests for the
        // prefix.
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    }
}

TEST(ParseNumber, HexAndDecimal) {
    struct Case {
        const char* text;
        int base;
        bool ok;
        u32 value;
    };
    // Reading stops at the first character that is no digit, and at least one digit is needed. The
    // 0x prefix counts only in base 16, so "0x10" in base 10 gives 0. A value too large fails
    // instead of being cut to 32 bits.
    const Case cases[] = {
        {"80010000", 16, true, 0x80010000}, {"0x8001abcd", 16, true, 0x8001ABCD}, {"0X10", 16, true, 0x10},
        {"ffffffff", 16, true, 0xFFFFFFFF}, {"1ffffffff", 16, false, 0},         {"", 16, false, 0},
        {"0x", 16, true, 0},                {"g", 16, false, 0},                  {"24", 10, true, 24},
        {"4294967295", 10, true, 0xFFFFFFFF}, {"4294967296", 10, false, 0},       {"12abc", 10, true, 12},
        {"-1", 10, false, 0},               {"0x10", 10, true, 0},
    };
    for (const Case& c : cases) {
        u32 value = 0;
        EXPECT_EQ(recomp::parse_u32(c.text, c.base, value), c.ok) << c.text;
        // What value holds after a failed parse is left open, so it is compared only on success.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}
