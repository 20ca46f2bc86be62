// The GPU's ports and the DMA controller on an arbitrary stream of guest accesses: GP0 and
// GP1 words, GPUREAD and GPUSTAT reads, DMA register writes and RAM words for linked lists and
// block transfers, stored one after another from an address the stream sets.
// Whatever the guest writes, nothing may index host memory outside VRAM and RAM.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/byte_order.hpp"
#include "runtime/machine.hpp"

using namespace velko3;

namespace {

constexpr u32 kGp0 = 0x1F801810;
constexpr u32 kGp1 = 0x1F801814;
constexpr u32 kDmaBase = 0x1F801080;
constexpr std::size_t kRecordSize = 5;  // one selector byte, one little-endian word
constexpr u32 kRamWordMask = kGuestRamSize - 4;

// The GPU channel's control register, and what makes a write of it walk a linked list.
constexpr u32 kDmaGpuChcrReg = 10;
constexpr u32 kDmaGpuChannel = 2;
constexpr u32 kChcrStart = 1u << 24;
constexpr u32 kSyncLinkedList = 2;
constexpr u32 kListEnd = 0xFFFFFF;
constexpr u32 kListEndBit = 1u << 23;
// Large primitives are legal and only take long: a triangle across all of VRAM costs tens of
// milliseconds here, and a list may hold 65,536 packets, the controller's limit. So the words
// of lists one input may send are bounded, and the drawing area the stream sets is cut to at
// most 256 x 256 pixels (from its top-left corner, so every part of VRAM can still be drawn).
constexpr u32 kListWordBudget = 256;
constexpr s32 kMaxDrawSpan = 256;

bool starts_linked_list(u32 reg, u32 chcr) {
    return reg == kDmaGpuChcrReg && (chcr & kChcrStart) && ((chcr >> 9) & 3) == kSyncLinkedList;
}

// Walks the list the controller is about to walk, as it will, and makes the first packet that
// would overspend the budget an empty last one.
void bound_linked_list(runtime::Bus& bus, u32& budget) {
    u32 a = bus.dma.channels[kDmaGpuChannel].madr & kRamWordMask;
    for (u32 packet = 0; packet < runtime::DmaController::kMaxListPackets; ++packet) {
        const u32 header = bus.read32(a);
        const u32 words = header >> 24;
        if (words > budget) {
            bus.write32(a, kListEnd);
            return;
        }
        budget -= words;
        if ((header & kListEnd) == kListEnd || (header & kListEndBit)) return;
        a = header & kRamWordMask;
    }
}

void bound_drawing_area(runtime::Gpu& gpu) {
    gpu.draw_x2 = std::min(gpu.draw_x2, gpu.draw_x1 + kMaxDrawSpan - 1);
    gpu.draw_y2 = std::min(gpu.draw_y2, gpu.draw_y1 + kMaxDrawSpan - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto bus = std::make_unique<runtime::Bus>();
    bus->reset();
    u32 ram_cursor = 0;
    u32 list_budget = kListWordBudget;
    for (std::size_t i = 0; i + kRecordSize <= size; i += kRecordSize) {
        bound_drawing_area(bus->gpu);
        const u8 selector = data[i];
        const u32 value = read_u32_le(data + i + 1);
        switch (selector & 7) {
        case 0: case 1: case 2: bus->write32(kGp0, value); break;
        case 3: bus->write32(kGp1, value); break;
        case 4: bus->read32(kGp0); bus->read32(kGp1); break;
        case 5: {
            const u32 reg = (selector >> 3) & 0x1F;
            // Block counts stay small: a legal count of four billion words only takes long.
            if (starts_linked_list(reg, value)) bound_linked_list(*bus, list_budget);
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
