// The sound and disc devices on an arbitrary stream of guest accesses: the CD-ROM controller's
// ports (commands with any parameters, reads at any position, XA audio with any filter and
// volumes) over a disc that holds data and XA sectors, the clock that delivers its sectors and
// responses, DMA channel 3, and raw audio sectors of arbitrary bytes through the XA decoder.
// Whatever the guest does, nothing may index host memory outside the devices' buffers.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "disc_writer.hpp"
#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"
#include "runtime/bus.hpp"

using namespace velko3;

namespace {

constexpr u32 kCdromPorts = 0x1F801800;
constexpr u32 kDma3 = 0x1F8010B0;
constexpr u32 kDpcr = 0x1F8010F0;
constexpr std::size_t kRecordSize = 5;  // one selector byte, one little-endian word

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto bus = std::make_unique<runtime::Bus>();
    static formats::DiscImage* const disc = make_disc();
    bus->reset();
    runtime::CdRom& cd = bus->cdrom;
    cd.disc = disc;
    for (std::size_t i = 0; i + kRecordSize <= size; i += kRecordSize) {
        const u8 selector = data[i];
        const u32 value = formats::read_le32(data + i + 1);
        switch (selector & 7) {
        case 0:
        case 1: bus->write8(kCdromPorts + (value & 3), static_cast<u8>(value >> 8)); break;
        case 2: bus->read8(kCdromPorts + (value & 3)); break;
        case 3: bus->tick(value & 0xFFFF); break;  // a quarter of a sector or less
        case 4: {
            // A whole command: parameters, then the code.
            bus->write8(kCdromPorts, 0);
            for (u32 k = 0; k < ((selector >> 3) & 0x1F); ++k) bus->write8(kCdromPorts + 2, static_cast<u8>(value >> (8 * (k & 3))));
            bus->write8(kCdromPorts + 1, static_cast<u8>(value));
            break;
        }
        case 5: {
            const u32 reg = (selector >> 3) & 3;
            bus->write32(kDpcr, 0x8000);
            // Block sizes stay small: a legal 65,536 words only takes long.
            bus->write32(kDma3 + reg * 4, reg == 1 ? value & 0x3FF : value);
            break;
        }
        case 6:
            // Jump to any sector: a seek far past the end of the disc, or onto its audio.
            cd.seek_lba = (selector & 0x80) ? value : value % 64;
            if (selector & 0x40) cd.read_lba = cd.seek_lba;
            if (selector & 0x20) cd.disc = cd.disc ? nullptr : disc;
            break;
        default: {
            // An audio sector of the input's bytes, whatever its coding.
            std::array<u8, runtime::CdRom::kRawSectorBytes> raw{};
            const std::size_t left = size - i;
            for (std::size_t k = 0; k < raw.size() && k < left; ++k) raw[k] = data[i + k];
            cd.mode = static_cast<u8>(value);
            cd.decode_xa_sector(raw.data());
            i += 64;
            break;
        }
        }
    }
    return 0;
}
