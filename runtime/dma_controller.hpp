#pragma once
// DMA controller: seven channels whose transfers run to completion inside the CHCR write that
// starts them, with completion reported through DICR and the rising edge of its master flag.
#include <array>

#include "common/types.hpp"

namespace velko3::runtime {

class Bus;
class Gpu;
class CdRom;
class Spu;

struct DmaChannel {
    u32 madr = 0;  // base address, 24 bits
    u32 bcr = 0;   // block size (low 16 bits, 0 is 0x10000) and block count (high 16 bits)
    u32 chcr = 0;  // direction, step, sync mode, start/busy, manual trigger
};

class DmaController {
public:
    static constexpr u32 kBase = 0x1F801080;
    static constexpr u32 kEnd = 0x1F8010FC;  // inclusive: the last word the bus forwards
    static constexpr u32 kDpcr = 0x1F8010F0;
    static constexpr u32 kDicr = 0x1F8010F4;
    static constexpr u32 kChannelCount = 7;
    static constexpr u32 kDpcrReset = 0x07654321;
    // A linked list that never reaches its end marker stops after this many packets.
    static constexpr u32 kMaxListPackets = 65536;

    std::array<DmaChannel, kChannelCount> channels{};
    u32 dpcr = kDpcrReset;
    u32 dicr = 0;
    u64 transfer_count = 0;
    bool log = false;  // a trace line per transfer

    DmaController() { reset(); }
    void reset();

    u32 read(u32 address) const;
    // True when the bus must raise the DMA interrupt line.
    bool write(u32 address, u32 value, Bus& bus, Gpu& gpu, CdRom& cdrom, Spu& spu);

    bool run_transfer(u32 channel, Bus& bus, Gpu& gpu, CdRom& cdrom, Spu& spu);
    bool finish_transfer(u32 channel);

private:
    void clear_ordering_table(const DmaChannel& ch, Bus& bus);
    void gpu_linked_list(DmaChannel& ch, Bus& bus, Gpu& gpu);
    template <typename ToDevice, typename FromDevice>
    void block_transfer(DmaChannel& ch, Bus& bus, ToDevice to_device, FromDevice from_device);
    void cdrom_to_ram(DmaChannel& ch, Bus& bus, CdRom& cdrom);
    void write_dicr(u32 value);
};

}  // namespace velko3::runtime
