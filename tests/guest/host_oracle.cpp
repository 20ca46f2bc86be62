// One C guest built for the host: its main (renamed guest_main) must return the value that
// expected_results.hpp gives for it, so the table stays true to the sources. It then prints
// the result words as "word[i]=0x..." lines, the form in which the guest runner prints them.
#include <cstdio>

#include "expected_results.hpp"

extern "C" {
#include "guest.h"
int guest_main(void);
}

int main() {
    const u32 v0 = static_cast<u32>(guest_main());
    const auto* expected = velko3::test::find_expected_result(VELKO3_GUEST_PROGRAM);
    if (!expected) {
        std::fprintf(stderr, "%s: no expected result listed (main returned 0x%08X)\n", VELKO3_GUEST_PROGRAM, v0);
        return 1;
    }
    if (v0 != expected->v0) {
        std::fprintf(stderr, "%s: main returned 0x%08X, expected 0x%08X\n", VELKO3_GUEST_PROGRAM, v0, expected->v0);
        return 1;
    }
    std::printf("%s: 0x%08X\n", VELKO3_GUEST_PROGRAM, v0);
    for (unsigned i = 0; i < GUEST_RESULT_COUNT; ++i) std::printf("word[%u]=0x%08X\n", i, guest_results[i]);
    return 0;
}
