// The CD-ROM file guest's result words computed on the host: the same files of the disc read
// through the disc image reader, printed as the runner prints the guest's words.
//   cd_files_host --disc IMAGE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cd_files.h"
#include "formats/disc_image.hpp"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--disc") != 0) {
        std::fprintf(stderr, "usage: cd_files_host --disc IMAGE\n");
        return 2;
    }
    velko3::formats::DiscImage disc;
    std::string error;
    if (!disc.open(argv[2], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* names[CD_FILE_COUNT] = CD_FILE_NAMES;
    u32 words[CD_RESULT_FLAGS + 1] = {};
    for (u32 i = 0; i < CD_FILE_COUNT; ++i) {
        const auto entry = disc.find_file(names[i]);
        std::vector<u8> bytes;
        if (!entry || !disc.read_file(*entry, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", names[i]);
            return 1;
        }
        u32 h = CD_FNV_BASIS;
        for (u8 b : bytes) h = (h ^ b) * CD_FNV_PRIME;
        words[i] = h;
        words[CD_FILE_COUNT + i] = static_cast<u32>(bytes.size());
    }
    words[CD_RESULT_FLAGS] = CD_FLAGS_EXPECTED;
    for (u32 i = 0; i <= CD_RESULT_FLAGS; ++i) std::printf("word[%u]=0x%08X\n", i, words[i]);
    return 0;
}
