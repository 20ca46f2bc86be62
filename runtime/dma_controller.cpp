/*
 * Decodes the DMA register window and moves a channel's whole transfer between RAM and the GPU,
 * CD-ROM or SPU as soon as its control word asks for it. write stores the register, run_transfer
 * picks the routine by channel number, and finish_transfer clears the busy bits and updates the
 * interrupt flags. Its result travels back through write, so the caller learns of a new interrupt
 * only from that return value. Addresses are masked at each step and wrap inside RAM.
 */
#include "runtime/dma_controller.hpp"

#include "common/log.hpp"

#include "runtime/machine.hpp"
#include "runtime/gpu.hpp"
#include "runtime/spu.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kAddressMask = 0x1FFFFC;  // word addresses inside 2 MB of RAM
constexpr u32 kOrderingTableEnd = 0x00FFFFFF;
constexpr u32 kListEnd = 0xFFFFFF;
constexpr u32 kListEndBit = 1u << 23;

constexpr u32 kChcrToDevice = 1u << 0;
constexpr u32 kChcrBackward = 1u << 1;
constexpr u32 kChcrBusy = 1u << 24;
constexpr u32 kChcrTrigger = 1u << 28;
// Sync mode 0 needs the trigger bit as well as busy; a non-zero sync mode starts on busy alone.
constexpr u32 kChcrStartsTransfer = kChcrTrigger | (3u << 9);

constexpr u32 kDicrForce = 1u << 15;
constexpr u32 kDicrMasterEnable = 1u << 23;
constexpr u32 kDicrMasterFlag = 1u << 31;
constexpr u32 kDicrKeptBits = 0x00FF803F;

constexpr u32 kChannelGpu = 2;
constexpr u32 kChannelCdrom = 3;
constexpr u32 kChannelSpu = 4;
constexpr u32 kChannelOtc = 6;

constexpr u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3; }
constexpr u32 block_size(u32 bcr) { return (bcr & 0xFFFF) == 0 ? 0x10000 : (bcr & 0xFFFF); }

// Force sets the flag regardless of the enables. Otherwise the master enable and at least one
// channel with both its enable and its flag are needed.
constexpr bool master_flag(u32 dicr) {
    const u32 enables = (dicr >> 16) & 0x7F;
    const u32 flags = (dicr >> 24) & 0x7F;
    return (dicr & kDicrForce) || ((dicr & kDicrMasterEnable) && (enables & flags));
}

}  // namespace

void DmaController::reset() {
    channels.fill(DmaChannel{});
    dpcr = kDpcrReset;
    dicr = 0;
    transfer_count = 0;
}

u32 DmaController::read(u32 address) const {
    // These two registers come first because their offsets decode as channel 7, which is out of
    // range. For the rest, 0x1F8010A8 gives offset 0x28: channel 2, register 8.
    if (address == kDpcr) return dpcr;
    if (address == kDicr) return dicr;
    const u32 offset = address - kBase;
    const u32 n = offset >> 4;
    if (n >= kChannelCount) return 0;
    switch (offset & 0xF) {
    case 0: return channels[n].madr;
    case 4: return channels[n].bcr;
    case 8: return channels[n].chcr;
    default: return 0;
    }
}

void DmaController::write_dicr(u32 value) {
    // Writing 1 to a flag clears it and writing 0 keeps it: flags 0x03 written with 0x01 leave
    // 0x02. The master flag is derived afresh from the result.
    const u32 flags = ((dicr >> 24) & 0x7F) & ~((value >> 24) & 0x7F);
    dicr = (flags << 24) | (value & kDicrKeptBits);
    if (master_flag(dicr)) dicr |= kDicrMasterFlag;
}

bool DmaController::write(u32 address, u32 value, Bus& bus, Gpu& gpu, CdRom& cdrom, Spu& spu) {
    if (address == kDpcr) {
        dpcr = value;
        return false;
    }
    if (address == kDicr) {
        write_dicr(value);
        return false;
    }
    const u32 offset = address - kBase;
    const u32 n = offset >> 4;
    if (n >= kChannelCount) return false;
    DmaChannel& ch = channels[n];
    switch (offset & 0xF) {
    case 0: ch.madr = value & 0xFFFFFF; return false;
    case 4: ch.bcr = value; return false;
    case 8:
        // The control word is stored before starting, since the transfer routines read direction,
        // step and sync mode from the channel.
        ch.chcr = value;
        if ((value & kChcrBusy) && (value & kChcrStartsTransfer)) return run_transfer(n, bus, gpu, cdrom, spu);
        return false;
    default: return false;
    }
}

bool DmaController::run_transfer(u32 n, Bus& bus, Gpu& gpu, CdRom& cdrom, Spu& spu) {
    DmaChannel& ch = channels[n];
    if (log) {
        log::out("[DMA%u] mode=%u dir=%s addr=0x%08X bcr=0x%08X\n", n, sync_mode(ch.chcr),
                    (ch.chcr & kChcrToDevice) ? "RAM->DEV" : "DEV->RAM", ch.madr & kAddressMask, ch.bcr);
    }
    if (n == kChannelOtc) {
        clear_ordering_table(ch, bus);
    } else if (n == kChannelGpu) {
        if (sync_mode(ch.chcr) == 2) gpu_linked_list(ch, bus, gpu);
        else block_transfer(ch, bus, [&](u32 w) { gpu.write_gp0(w); }, [&] { return gpu.read_gpuread(); });
    } else if (n == kChannelCdrom) {
        cdrom_to_ram(ch, bus, cdrom);
    } else if (n == kChannelSpu) {
        block_transfer(ch, bus, [&](u32 w) { spu.dma_write_word(w); }, [&] { return spu.dma_read_word(); });
    }
    // Channels without a branch above move no data but still complete, so their busy bit clears
    // and their interrupt can fire.
    return finish_transfer(n);
}

// Builds an empty list from the top down, each word pointing to the one below. With madr 0x100C
// and four words, 0x100C holds 0x1008 and so on, and 0x1000 holds the end marker.
void DmaController::clear_ordering_table(const DmaChannel& ch, Bus& bus) {
    u32 a = ch.madr & kAddressMask;
    for (u32 left = block_size(ch.bcr); left > 1; --left) {
        const u32 next = (a - 4) & kAddressMask;
        bus.write32(a, next);
        a = next;
    }
    bus.write32(a, kOrderingTableEnd);
}

void DmaController::gpu_linked_list(DmaChannel& ch, Bus& bus, Gpu& gpu) {
    u32 a = ch.madr & kAddressMask;
    for (u32 packet = 0; packet < kMaxListPackets; ++packet) {
        const u32 header = bus.read32(a);
        u32 word_address = a;
        // The header's top byte counts the words that follow it and its low 24 bits name the next
        // packet. Header 0x04001000 sends four words, then continues at 0x1000.
        for (u32 k = header >> 24; k > 0; --k) {
            word_address = (word_address + 4) & kAddressMask;
            gpu.write_gp0(bus.read32(word_address));
        }
        // The end is tested after the packet's words are sent, so a last packet that carries data
        // still reaches the GPU.
        if ((header & kListEnd) == kListEnd || (header & kListEndBit)) break;
        a = header & kAddressMask;
    }
    ch.madr = a;
}

// Block size x block count words in sync mode 1, one block in any other mode.
template <typename ToDevice, typename FromDevice>
void DmaController::block_transfer(DmaChannel& ch, Bus& bus, ToDevice to_device, FromDevice from_device) {
    // In sync mode 1, bcr 0x00040010 means 4 blocks of 16 words, 64 in all. The other modes ignore
    // the high half.
    const u32 blocks = sync_mode(ch.chcr) == 1 ? block_size(ch.bcr >> 16) : 1;
    const u32 words = block_size(ch.bcr) * blocks;  // 32-bit product: 0x10000 x 0x10000 moves nothing
    const u32 step = (ch.chcr & kChcrBackward) ? 0u - 4u : 4u;
    u32 a = ch.madr & kAddressMask;
    if (ch.chcr & kChcrToDevice) {
        for (u32 k = 0; k < words; ++k, a = (a + step) & kAddressMask) to_device(bus.read32(a));
    } else {
        for (u32 k = 0; k < words; ++k, a = (a + step) & kAddressMask) bus.write32(a, from_device());
    }
    ch.madr = a;
}

// Always upward and by the block size alone: the drive's FIFO has no other shape.
void DmaController::cdrom_to_ram(DmaChannel& ch, Bus& bus, CdRom& cdrom) {
    u32 a = ch.madr & kAddressMask;
    for (u32 k = block_size(ch.bcr); k > 0; --k, a = (a + 4) & kAddressMask) bus.write32(a, cdrom.dma_read_word());
    ch.madr = a;
}

bool DmaController::finish_transfer(u32 n) {
    // The old master flag must be taken before the update. While an earlier interrupt stays
    // unacknowledged the flag is already set, so another completion returns false.
    const bool was_set = dicr & kDicrMasterFlag;
    channels[n].chcr &= ~(kChcrBusy | kChcrTrigger);
    ++transfer_count;
    // A channel's flag is recorded only if its enable bit is set: channel 2 tests bit 18 and sets
    // bit 26.
    if (dicr & (1u << (16 + n))) dicr |= 1u << (24 + n);
    if (master_flag(dicr)) dicr |= kDicrMasterFlag;
    else dicr &= ~kDicrMasterFlag;
    return (dicr & kDicrMasterFlag) && !was_set;
}

}  // namespace velko3::runtime
