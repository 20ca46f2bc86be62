// card_check <image>
// Checks a memory-card image with the tests' own reader of the card format and prints what it
// holds, for the scripts that run the game: "valid" (or one "problem: ..." line per problem),
// "free <blocks>", and one line per file: "file <name> size=<bytes> blocks=<n,...> digest=<hex>"
// (FNV-1a over the file's blocks). Exit code 0 when the image is valid.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/card_checker.hpp"
#include "tests/support/test_files.hpp"
#include "tests/tools/tool_usage.hpp"

using velko3::test::CheckedCardFile;

constexpr const char* kUsage = "usage: card_check <image>";

int main(int argc, char** argv) {
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    if (!std::filesystem::is_regular_file(argv[1])) {
        std::printf("problem: no file %s\n", argv[1]);
        return 1;
    }
    const auto check = velko3::test::check_card_image(velko3::test::read_file(argv[1]));
    if (check.valid()) std::printf("valid\n");
    for (const std::string& p : check.problems) std::printf("problem: %s\n", p.c_str());
    std::printf("free %u\n", check.free_blocks);
    for (const CheckedCardFile& f : check.files) {
        std::string blocks;
        for (u32 b : f.blocks) {
            if (!blocks.empty()) blocks += ',';
            blocks += std::to_string(b);
        }
        std::printf("file %s size=%u blocks=%s digest=%08X\n", f.name.c_str(), f.size, blocks.c_str(),
                    velko3::test::fnv1a32(f.data.data(), f.data.size()));
    }
    return check.valid() ? 0 : 1;
}
