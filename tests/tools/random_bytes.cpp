// random_bytes SEED SIZE OUT: writes the reproducible pseudo-random bytes that the tests also
// generate, so build steps can compute expected results from them with other programs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc_writer.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/tools/tool_usage.hpp"

constexpr const char* kUsage = "usage: random_bytes SEED SIZE OUT";

int main(int argc, char** argv) {
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 4) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 1;
    }
    const unsigned long long seed = std::strtoull(argv[1], nullptr, 0);
    const unsigned long long size = std::strtoull(argv[2], nullptr, 0);
    std::string error;
    if (!velko3::tools::write_bytes(argv[3], velko3::test::random_bytes(size, seed), &error)) {
        std::fprintf(stderr, "random_bytes: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
