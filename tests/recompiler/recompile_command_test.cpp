/*
 * Runs the recompile command in-process on a tiny executable in a scratch folder and checks its
 * exit code, both output streams and the files it leaves. kWords is the guest program and
 * kStatistics the report expected for it, so a change to one needs a recount of the other. Both
 * tests go through recompile, which captures the streams around a single call.
 */
#include <gtest/gtest.h>

#include "recompiler/commands.hpp"
#include "tests/recompiler/mips_asm.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
using namespace velko3::test::mips;
using velko3::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// Googletest allows one capturer per stream at a time, so both captures are ended here before a
// test can call this again.
RunResult recompile(const fs::path& input, const fs::path& out_dir) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = recomp::cmd_recompile(input, out_dir);
    std::fflush(stdout);
    RunResult r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

constexpr u32 kLoad = 0x800A0000;
// Jump targets in kWords need this instead of at_word, which counts from kBase.
constexpr u32 word_at(u32 i) { return kLoad + 4 * i; }

// Two functions: one with a register jump, one with a GTE command.
const std::vector<u32> kWords = {jal(word_at(4)), nop, jr(t0), nop, kRtps, jr(ra), nop, nop};

// Eight words take 0x20 bytes, hence the end address. The functions start at words 0 and 4; words
// 0 to 3 and 4 to 6 are reachable, which makes 7, while the last nop lies behind the delay slot of
// jr ra.
const char kStatistics[] =
    "Analyzing KVRT_512.08 (0x800a0000..0x800a0020, entry=0x800a0000)...\n"
    "Discovered functions     : 2\n"
    "Reachable instructions   : 7\n"
    "Functions using GTE      : 1\n"
    "Functions w/ indirect jr : 1\n";

}  // namespace

TEST(RecompileCommand, PrintsStatisticsAndWritesTheSources) {
    ScratchDir dir("recompile_ok");
    test::write_file(dir / "KVRT_512.08", test::make_psx_exe(kWords, kLoad));
    const fs::path out = dir / "generated";
    const RunResult r = recompile(dir / "KVRT_512.08", out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(kStatistics) + "Generated C++20 recompilation output in: " + out.string() + "\n");
    EXPECT_EQ(r.err, "");
    for (const char* name : {"kvrt_51208.hpp", "kvrt_part_000.cpp", "kvrt_51208_table.cpp", "kvrt_51208_manifest.cmake"}) {
        EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
}

TEST(RecompileCommand, Failures) {
    ScratchDir dir("recompile_fail");
    test::write_file(dir / "KVRT_512.08", test::make_psx_exe(kWords, kLoad));
    test::write_file(dir / "blocker", {'x'});

    const RunResult missing = recompile(dir / "missing.exe", dir / "out");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    // The rest of the message is left open; rfind from position 0 is a starts-with test.
    EXPECT_EQ(missing.err.rfind("Error: ", 0), 0u) << missing.err;
    EXPECT_FALSE(fs::exists(dir / "out"));

    // The input is good but a regular file occupies the output path, so the statistics are already
    // printed when creating the folder fails.
    const RunResult blocked = recompile(dir / "KVRT_512.08", dir / "blocker");
    EXPECT_EQ(blocked.code, 1);
    EXPECT_EQ(blocked.out, kStatistics);
    EXPECT_EQ(blocked.err, "Emit error: Failed to create output directory: " + (dir / "blocker").string() + "\n");
}
