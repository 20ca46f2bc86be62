// The disc image reader on arbitrary bytes: open with its directory walk, then every read a
// command makes of a disc (files, sectors, the executable, the WAD.WAD scan).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc_reads.hpp"

using namespace velko3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::DiscImage disc;
    if (!disc.open_memory(std::vector<u8>(data, data + size), nullptr)) return 0;
    fuzz::read_whole_disc(disc);
    return 0;
}
