// Writes the tone guest's sound data as a C source: a looping sine of 7 periods in 896 samples
// (128 samples a period), amplitude 12,000, as SPU ADPCM blocks from the test encoder.
//
//   spu_tone_blocks <out.c>
#include <cstdio>

#include "tests/support/spu_adpcm_encoder.hpp"
#include "tests/tools/tool_usage.hpp"

constexpr const char* kUsage = "usage: spu_tone_blocks <out.c>";

int main(int argc, char** argv) {
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const auto blocks = velko3::test::encode_spu_adpcm(velko3::test::sine_samples(896, 7, 12000), 0);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "/* Written by spu_tone_blocks: a looping ADPCM sine. */\n");
    std::fprintf(out, "const unsigned spu_tone_size = %zu;\n", blocks.size());
    std::fprintf(out, "const unsigned char spu_tone_blocks[%zu] __attribute__((aligned(4))) = {", blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::fprintf(out, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", blocks[i]);
    }
    std::fprintf(out, "\n};\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
