// random_bytes SEED SIZE OUT: writes the reproducible pseudo-random bytes that the tests also
// generate, so build steps can compute expected results from them with other programs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disc_writer.hpp"
#include "tests/support/random_bytes.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: random_bytes SEED SIZE OUT\n", stderr);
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
