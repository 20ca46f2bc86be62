#pragma once
// Guest memory, the I/O register map, interrupt status and mask, the root counters and the
// clock that raises VBlank. RAM and scratchpad accesses are the hot path and stay inline.
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "common/types.hpp"
#include "formats/psx_exe.hpp"
#include "runtime/cdrom.hpp"
#include "runtime/dma_controller.hpp"
#include "runtime/gpu.hpp"
#include "runtime/sio0.hpp"
#include "runtime/spu.hpp"

namespace velko3::runtime {

static_assert(std::endian::native == std::endian::little, "guest memory is read with host loads");

inline constexpr u32 kRamSize = 0x200000;
inline constexpr u32 kRamWindow = 0x800000;  // 2 MB mirrored four times
inline constexpr u32 kScratchpadBase = 0x1F800000;
inline constexpr u32 kScratchpadSize = 0x400;
inline constexpr u32 kIoBase = 0x1F801000;
inline constexpr u32 kIoShadowSize = 0x3000;
inline constexpr u32 kBiosBase = 0x1FC00000;
inline constexpr u32 kBiosSize = 0x80000;
inline constexpr u32 kCyclesPerVblank = 564480;
inline constexpr u32 kCyclesPerLine = 2146;

inline constexpr u32 kIrqVblank = 0;
inline constexpr u32 kIrqCdrom = 2;
inline constexpr u32 kIrqDma = 3;
inline constexpr u32 kIrqTimer2 = 6;
inline constexpr u32 kIrqSio0 = 7;

// Strips the segment: KSEG0 loses bit 31, KSEG1 keeps its low 29 bits, KUSEG and KSEG2 pass.
inline constexpr std::array<u32, 8> kSegmentMasks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                     0x7FFFFFFF, 0x1FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
inline constexpr u32 mask_address(u32 address) { return address & kSegmentMasks[address >> 29]; }

class Bus {
public:
    std::vector<u8> ram;
    std::array<u8, kScratchpadSize> scratchpad{};
    std::vector<u8> bios_rom;
    std::array<u8, kIoShadowSize> io_shadow{};
    Gpu gpu;
    CdRom cdrom;
    DmaController dma;
    Sio0 sio0;
    Spu spu;
    u32 i_stat = 0;
    u32 i_mask = 0;
    std::array<u32, 3> counter_value{};
    std::array<u32, 3> counter_mode{};
    std::array<u32, 3> counter_target{};
    u32 vblank_cycles = 0;
    u64 total_cycles = 0;  // every cycle Bus::tick advanced since the reset
    bool mmio_log = false;

    Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void reset();
    void copy_executable(const formats::PsxExecutable& exe);
    void raise_irq(u32 line) { i_stat |= 1u << (line & 31); }

    u8 read8(u32 address) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) return ram[a & (kRamSize - 1)];
        if (a - kScratchpadBase < kScratchpadSize) return scratchpad[a - kScratchpadBase];
        return read8_io(a);
    }
    u16 read16(u32 address) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) return load<u16>(&ram[a & (kRamSize - 2)]);
        if (a - kScratchpadBase <= kScratchpadSize - 2) return load<u16>(&scratchpad[a - kScratchpadBase]);
        return read16_io(a);
    }
    u32 read32(u32 address) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) return load<u32>(&ram[a & (kRamSize - 4)]);
        if (a - kScratchpadBase <= kScratchpadSize - 4) return load<u32>(&scratchpad[a - kScratchpadBase]);
        return read32_io(a);
    }
    void write8(u32 address, u8 value) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) {
            ram[a & (kRamSize - 1)] = value;
        } else if (a - kScratchpadBase < kScratchpadSize) {
            scratchpad[a - kScratchpadBase] = value;
        } else {
            write8_io(a, value);
        }
    }
    void write16(u32 address, u16 value) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) {
            store(&ram[a & (kRamSize - 2)], value);
        } else if (a - kScratchpadBase <= kScratchpadSize - 2) {
            store(&scratchpad[a - kScratchpadBase], value);
        } else {
            write16_io(a, value);
        }
    }
    void write32(u32 address, u32 value) {
        const u32 a = mask_address(address);
        if (a < kRamWindow) {
            store(&ram[a & (kRamSize - 4)], value);
        } else if (a - kScratchpadBase <= kScratchpadSize - 4) {
            store(&scratchpad[a - kScratchpadBase], value);
        } else {
            write32_io(a, value);
        }
    }

    // Advances the clock: counters 0 and 1, counter 2, VBlank and the CD-ROM.
    void tick(u32 cycles) {
        total_cycles += cycles;
        counter_value[0] = (counter_value[0] + cycles) & 0xFFFF;
        tick_timer2(cycles);
        vblank_cycles += cycles;
        if (vblank_cycles >= next_clock_event_) advance_lines_and_vblank();
        if (cdrom.tick(cycles)) raise_irq(kIrqCdrom);
    }
    void tick_timer2(u32 cycles) {
        const u32 mode = counter_mode[2];
        const u32 increment = (mode & kTimerDiv8) ? ((cycles >> 3) ? (cycles >> 3) : 1) : cycles;
        u32 value = counter_value[2] + increment;
        if (counter_target[2] != 0 && value >= counter_target[2]) {
            if (mode & kTimerIrqOnTarget) raise_irq(kIrqTimer2);
            if (mode & kTimerResetOnTarget) value = 0;
        }
        counter_value[2] = value & 0xFFFF;
        if (sio0.tick(cycles)) raise_irq(kIrqSio0);
    }

private:
    static constexpr u32 kTimerResetOnTarget = 1u << 3;
    static constexpr u32 kTimerIrqOnTarget = 1u << 4;
    static constexpr u32 kTimerDiv8 = 1u << 9;

    // vblank_cycles / kCyclesPerLine, and the next cycle count at which a line ends or VBlank
    // falls, so the common tick needs no division.
    u32 line_index_ = 0;
    u32 next_clock_event_ = kCyclesPerLine;

    template <typename T>
    static T load(const u8* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <typename T>
    static void store(u8* p, T v) {
        std::memcpy(p, &v, sizeof v);
    }

    void advance_lines_and_vblank();
    void sync_clock_event();

    u8 read8_io(u32 a);
    u16 read16_io(u32 a);
    u32 read32_io(u32 a);
    void write8_io(u32 a, u8 value);
    void write16_io(u32 a, u16 value);
    void write32_io(u32 a, u32 value);
    template <typename T>
    void write_wide_io(u32 a, T value);

    u32 read_counter(u32 a) const;
    void write_counter(u32 a, u32 value);
    template <typename T>
    bool shadow_read(u32 a, T& value) const;
    template <typename T>
    bool shadow_write(u32 a, T value);
    template <typename T>
    T read_fixed(u32 a) const;
};

}  // namespace velko3::runtime
