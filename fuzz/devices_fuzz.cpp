// The sound, pad and disc devices on an arbitrary stream of guest accesses: the CD-ROM
// controller's ports (commands with any parameters, reads at any position, XA audio with any
// filter and volumes) over a disc that holds data and XA sectors, the clock that delivers its
// sectors and responses, DMA channels 3 and 4 both ways at any address and size, raw audio
// sectors of arbitrary bytes through the XA decoder, the SPU's registers (voices, reverb, the
// transfer address and port) with voices keyed on and mixed, and the pad port at any width.
// Whatever the guest does, nothing may index host memory outside the devices' buffers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/byte_order.hpp"
#include "disc_writer.hpp"
#include "formats/disc_image.hpp"
#include "runtime/machine.hpp"

using namespace velko3;

namespace {

constexpr u32 kCdromPorts = 0x1F801800;
constexpr u32 kDma3 = 0x1F8010B0;
constexpr u32 kDpcr = 0x1F8010F0;
constexpr u32 kDpcrCdromAndSpu = 0x88000;  // channels 3 and 4 enabled
constexpr u32 kDmaChannelStride = 0x10;
constexpr u32 kSpuWindow = 0x1F801C00;  // 1 KB of SPU addresses, past the last register too
constexpr u32 kSpuWindowMask = 0x3FF;
constexpr u32 kSpuVoiceKeyOn = 0x1F801D88;
constexpr u32 kSpuControl = 0x1F801DAA;
constexpr u32 kSpuTransferAddress = 0x1F801DA6;
constexpr u32 kSpuTransferPort = 0x1F801DA8;
constexpr u32 kSio0 = 0x1F801040;
constexpr u32 kMaxMixFrames = 2048;
// Long mixes and large transfers are legal and only take long: 2,048 frames a mix, or up to four
// billion words a transfer, would cost tens of seconds an input. Each input gets a budget of
// mixed frames and of words that channels 3 and 4 move; a transfer past it is not started.
constexpr u32 kMixFrameBudget = 32768;
constexpr u32 kDmaWordBudget = 1u << 18;
constexpr u32 kChcrRegister = 2;
constexpr u32 kChcrStart = 1u << 24;
constexpr u32 kChcrStartsTransfer = (1u << 28) | (3u << 9);
constexpr std::size_t kRecordSize = 5;  // one selector byte, one little-endian word

// An access of 1, 2 or 4 bytes at an address aligned to its width, as the CPU makes them.
void write_sized(runtime::Bus& bus, u32 width_code, u32 address, u32 value) {
    switch (width_code & 3) {
    case 0: bus.write8(address, static_cast<u8>(value)); break;
    case 1: bus.write16(address & ~1u, static_cast<u16>(value)); break;
    default: bus.write32(address & ~3u, value); break;
    }
}

u32 read_sized(runtime::Bus& bus, u32 width_code, u32 address) {
    switch (width_code & 3) {
    case 0: return bus.read8(address);
    case 1: return bus.read16(address & ~1u);
    default: return bus.read32(address & ~3u);
    }
}

// The words a transfer started with this CHCR value moves, as the controller counts them.
u32 transfer_words(const runtime::DmaChannel& ch, u32 chcr, bool cdrom) {
    const auto size = [](u32 v) { return (v & 0xFFFF) == 0 ? 0x10000u : (v & 0xFFFF); };
    const u32 blocks = !cdrom && ((chcr >> 9) & 3) == 1 ? size(ch.bcr >> 16) : 1;
    return size(ch.bcr) * blocks;  // 32 bits, as the controller's own product
}

// The value to write to a channel register: a CHCR write that starts a transfer the budget
// cannot pay for is written without its start bit.
u32 within_budget(const runtime::DmaChannel& ch, u32 reg, u32 value, bool cdrom, u32& budget) {
    if (reg != kChcrRegister || !(value & kChcrStart) || !(value & kChcrStartsTransfer)) return value;
    const u32 words = transfer_words(ch, value, cdrom);
    if (words > budget) return value & ~kChcrStart;
    budget -= words;
    return value;
}

// A raw disc with a data file and an interleaved XA stream of patterned sound groups.
formats::DiscImage* make_disc() {
    tools::DiscSpec spec;
    std::vector<u8> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    spec.files.push_back({"DATA.BIN", data});
    tools::DiscFile audio{"AUDIO.XA", std::vector<u8>(8 * tools::kForm2DataSize)};
    for (std::size_t i = 0; i < audio.data.size(); ++i) audio.data[i] = static_cast<u8>(i * 131 + (i >> 7));
    audio.xa = true;
    audio.xa_channels = {0, 1, 2, 3};
    spec.files.push_back(audio);
    tools::IsoImage iso;
    auto* disc = new formats::DiscImage;
    if (!tools::build_iso(spec, iso, nullptr) || !disc->open_memory(tools::raw_image(iso), nullptr)) std::abort();
    return disc;
}

// What the records reach, back to its state after a reset. The whole bus's reset would spend
// most of each run filling VRAM, which nothing here touches.
void reset_devices(runtime::Bus& bus) {
    std::fill(bus.ram.begin(), bus.ram.end(), 0);
    bus.cdrom.reset();
    bus.cdrom.spu = &bus.spu;
    bus.dma.reset();
    bus.sio0.reset();
    bus.spu.reset();
    bus.i_stat = 0;
    bus.i_mask = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto bus = std::make_unique<runtime::Bus>();
    static formats::DiscImage* const disc = make_disc();
    reset_devices(*bus);
    runtime::CdRom& cd = bus->cdrom;
    cd.disc = disc;
    u32 mix_budget = kMixFrameBudget;
    u32 dma_budget = kDmaWordBudget;
    for (std::size_t i = 0; i + kRecordSize <= size; i += kRecordSize) {
        const u8 selector = data[i];
        const u32 value = read_u32_le(data + i + 1);
        const u32 argument = selector >> 4;
        switch (selector & 15) {
        case 0:
        case 1: bus->write8(kCdromPorts + (value & 3), static_cast<u8>(value >> 8)); break;
        case 2: bus->read8(kCdromPorts + (value & 3)); break;
        case 3: bus->tick(value & 0xFFFF); break;  // a quarter of a sector or less
        case 4: {
            // A whole command: parameters (the word's upper bytes, over again), then the code.
            bus->write8(kCdromPorts, 0);
            for (u32 k = 0; k < argument; ++k) bus->write8(kCdromPorts + 2, static_cast<u8>(value >> (8 * (1 + k % 3))));
            bus->write8(kCdromPorts + 1, static_cast<u8>(value));
            break;
        }
        case 5: {
            // Any register of channel 3 or 4: any address and direction, any sync mode.
            const u32 reg = argument & 3;
            const u32 n = 3 + ((argument >> 2) & 1);
            bus->write32(kDpcr, kDpcrCdromAndSpu);
            const u32 written = within_budget(bus->dma.channels[n], reg, value, n == 3, dma_budget);
            bus->write32(kDma3 + (n - 3) * kDmaChannelStride + reg * 4, written);
            break;
        }
        case 6:
            // Jump to any sector: a seek far past the end of the disc, or onto its audio.
            cd.seek_lba = (selector & 0x80) ? value : value % 64;
            if (selector & 0x40) cd.read_lba = cd.seek_lba;
            if (selector & 0x20) cd.disc = cd.disc ? nullptr : disc;
            break;
        case 7: {
            // An audio sector of the input's bytes, whatever its coding.
            std::array<u8, runtime::CdRom::kRawSectorBytes> raw{};
            const std::size_t left = size - i;
            for (std::size_t k = 0; k < raw.size() && k < left; ++k) raw[k] = data[i + k];
            cd.mode = static_cast<u8>(value);
            cd.decode_xa_sector(raw.data());
            i += 64;
            break;
        }
        case 8:
        case 9: write_sized(*bus, argument, kSpuWindow + (value & kSpuWindowMask), value >> 16); break;
        case 10: read_sized(*bus, argument, kSpuWindow + (value & kSpuWindowMask)); break;
        case 11: {
            // A voice set up and keyed on: start and repeat anywhere in sound RAM, any pitch
            // and envelope; the SPU on, with the argument's bits for reverb, noise and CD audio.
            const u32 voice = (value >> 24) % runtime::Spu::kVoiceCount;
            const u32 regs = kSpuWindow + voice * 16;
            bus->write16(regs + 0x0, static_cast<u16>(value));
            bus->write16(regs + 0x2, static_cast<u16>(value >> 3));
            bus->write16(regs + 0x4, static_cast<u16>(value >> 8));
            bus->write16(regs + 0x6, static_cast<u16>(value >> 5));
            bus->write16(regs + 0x8, static_cast<u16>(value * 2654435761u));
            bus->write16(regs + 0xA, static_cast<u16>(value * 2246822519u));
            bus->write16(regs + 0xE, static_cast<u16>(value >> 11));
            bus->write16(kSpuControl, static_cast<u16>(0xC000 | (argument << 7) | (argument & 5)));
            bus->write32(kSpuVoiceKeyOn, 1u << voice);
            break;
        }
        case 12: {
            // Mixed frames carry the voices, noise, the reverb network and CD audio on.
            static std::array<s16, 2 * kMaxMixFrames> out;
            const u32 frames = std::min(value % kMaxMixFrames, mix_budget);
            mix_budget -= frames;
            bus->spu.mix(out.data(), frames);
            break;
        }
        case 13: {
            // The transfer port from any address: a run of halfwords in, or out.
            bus->write16(kSpuTransferAddress, static_cast<u16>(value));
            for (u32 k = 0; k < argument * 8; ++k) {
                if (value & 0x10000) bus->read16(kSpuTransferPort);
                else bus->write16(kSpuTransferPort, static_cast<u16>(value >> 16) + k);
            }
            break;
        }
        case 14: write_sized(*bus, argument, kSio0 + (value & 0xF), value >> 8); break;
        default: read_sized(*bus, argument, kSio0 + (value & 0xF)); break;
        }
    }
    return 0;
}
