// Runs the GTE session of gte_script.h on a Gte object, with the same register writes and
// commands as the gte_script guest, and prints every record as "word[i]=0x..." lines, the form
// in which the guest runner prints guest RAM. With --widescreen the switch is on; the program
// then also fails unless the session's projections differ from those without it, so that
// the widescreen comparison cannot pass for want of anything to compare.
//
//   gte_script_host [--widescreen]
#include <cstdio>
#include <cstring>
#include <vector>

#include "gte_script.h"
#include "runtime/gte.hpp"

namespace {

using velko3::runtime::Gte;

void record(const Gte& gte, std::vector<u32>& words) {
    for (u32 r = 0; r < GTE_REGISTER_COUNT; ++r) words.push_back(gte.read_data(r));
    for (u32 r = 0; r < GTE_REGISTER_COUNT; ++r) words.push_back(gte.read_ctrl(r));
}

std::vector<u32> run_script(bool widescreen) {
    Gte gte;
    gte.set_widescreen(widescreen);
    std::vector<u32> words;
#define HOST_CTRL(reg, value) gte.write_ctrl(reg, static_cast<u32>(value));
#define HOST_DATA(reg, value) gte.write_data(reg, static_cast<u32>(value));
#define HOST_RUN(command) \
    gte.execute(command); \
    record(gte, words);
    GTE_SCRIPT(HOST_CTRL, HOST_DATA, HOST_DATA, HOST_RUN)
#undef HOST_CTRL
#undef HOST_DATA
#undef HOST_RUN
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    const bool widescreen = argc == 2 && std::strcmp(argv[1], "--widescreen") == 0;
    if (argc > 2 || (argc == 2 && !widescreen)) {
        std::fprintf(stderr, "usage: %s [--widescreen]\n", argv[0]);
        return 2;
    }
    const std::vector<u32> words = run_script(widescreen);
    if (widescreen && words == run_script(false)) {
        std::fprintf(stderr, "the session gives the same registers with and without widescreen\n");
        return 1;
    }
    for (std::size_t i = 0; i < words.size(); ++i) std::printf("word[%zu]=0x%08X\n", i, words[i]);
    return 0;
}
