// The GPU's ports and the DMA controller on an arbitrary stream of guest accesses: GP0 and
// GP1 words, GPUREAD and GPUSTAT reads, DMA register writes and RAM words for linked lists and
// block transfers, stored one after another from an address the stream sets.
// Whatever the guest writes, nothing may index host memory outside VRAM and RAM.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/psx_exe.hpp"
#include "runtime/machine.hpp"

using namespace velko3;

namespace {

constexpr u32 kGp0 = 0x1F801810;
constexpr u32 kGp1 = 0x1F801814;
constexpr u32 kDmaBase = 0x1F801080;
constexpr std::size_t kRecordSize = 5;  // one selector byte, one little-endian word
constexpr u32 kRamWordMask = runtime::kRamSize - 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto bus = std::make_unique<runtime::Bus>();
    bus->reset();
    u32 ram_cursor = 0;
    for (std::size_t i = 0; i + kRecordSize <= size; i += kRecordSize) {
        const u8 selector = data[i];
        const u32 value = formats::read_le32(data + i + 1);
        switch (selector & 7) {
        case 0: case 1: case 2: bus->write32(kGp0, value); break;
        case 3: bus->write32(kGp1, value); break;
        case 4: bus->read32(kGp0); bus->read32(kGp1); break;
        case 5: {
            const u32 reg = (selector >> 3) & 0x1F;
            // Block counts stay small: a legal count of four billion words only takes long.
            bus->write32(kDmaBase + reg * 4, (reg & 3) == 1 ? value & 0x00FF00FF : value);
            break;
        }
        case 6: ram_cursor = value & kRamWordMask; break;
        default:
            bus->write32(ram_cursor, value);
            ram_cursor = (ram_cursor + 4) & kRamWordMask;
            break;
        }
    }
    return 0;
}
