#pragma once
// Guest memory, the I/O register map, interrupt status and mask, the root counters and the
// clock that raises VBlank. Every generated source includes this through runtime/runtime.hpp,
// so it holds only the memory fast paths and the clock: the devices are declared, not defined
// (include runtime/machine.hpp to use them). A KSEG0 RAM access, the hot path, is inline and
// reads the RAM array that lives inside the Bus; everything else goes out of line.
#include <array>
#include <bit>
#include <cstring>

#include "common/guest_memory.hpp"
#include "common/types.hpp"

namespace velko3::formats {
struct PsxExecutable;
}

namespace velko3::runtime {

class Gpu;
class CdRom;
class DmaController;
class Sio0;
class Spu;
struct BusDevices;

// Inlined even into the largest generated sources, whatever the compiler's growth limits say.
#if defined(__GNUC__)
#define VELKO3_ALWAYS_INLINE inline __attribute__((always_inline))
#define VELKO3_NOINLINE __attribute__((noinline))
#else
#define VELKO3_ALWAYS_INLINE __forceinline
#define VELKO3_NOINLINE __declspec(noinline)
#endif

static_assert(std::endian::native == std::endian::little, "guest memory is read with host loads");

inline constexpr u32 kRamWindow = 0x800000;  // 2 MB mirrored four times
inline constexpr u32 kKseg0Base = 0x80000000;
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
private:
    BusDevices* devices_;  // owns the devices below; first, so it is set before they are bound

public:
    alignas(64) std::array<u8, kGuestRamSize> ram{};
    std::array<u8, kScratchpadSize> scratchpad{};
    std::array<u8, kBiosSize> bios_rom{};
    std::array<u8, kIoShadowSize> io_shadow{};
    Gpu& gpu;
    CdRom& cdrom;
    DmaController& dma;
    Sio0& sio0;
    Spu& spu;
    u32 i_stat = 0;
    u32 i_mask = 0;
    std::array<u32, 3> counter_value{};
    std::array<u32, 3> counter_mode{};
    std::array<u32, 3> counter_target{};
    u32 vblank_cycles = 0;
    // VBlanks raised while the line was clear: each one is an interrupt the guest can take.
    u64 vblank_edges = 0;
    u64 total_cycles = 0;  // every cycle Bus::tick advanced since the reset
    bool mmio_log = false;

    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void reset();
    void copy_executable(const formats::PsxExecutable& exe);
    void raise_irq(u32 line) { i_stat |= 1u << (line & 31); }

    // KSEG0 RAM first (where guest code and data live); the index is masked into the array.
    VELKO3_ALWAYS_INLINE u8 read8(u32 address) {
        if (address - kKseg0Base < kRamWindow) return ram[address & (kGuestRamSize - 1)];
        return read_slow<u8>(address);
    }
    VELKO3_ALWAYS_INLINE u16 read16(u32 address) {
        if (address - kKseg0Base < kRamWindow) return load<u16>(&ram[address & (kGuestRamSize - 2)]);
        return read_slow<u16>(address);
    }
    VELKO3_ALWAYS_INLINE u32 read32(u32 address) {
        if (address - kKseg0Base < kRamWindow) return load<u32>(&ram[address & (kGuestRamSize - 4)]);
        return read_slow<u32>(address);
    }
    VELKO3_ALWAYS_INLINE void write8(u32 address, u8 value) {
        if (address - kKseg0Base < kRamWindow) {
            store_ram<RamByteCell>(address & (kGuestRamSize - 1), value);
        } else {
            write_slow(address, value);
        }
    }
    VELKO3_ALWAYS_INLINE void write16(u32 address, u16 value) {
        if (address - kKseg0Base < kRamWindow) {
            store_ram<RamHalfCell>(address & (kGuestRamSize - 2), value);
        } else {
            write_slow(address, value);
        }
    }
    VELKO3_ALWAYS_INLINE void write32(u32 address, u32 value) {
        if (address - kKseg0Base < kRamWindow) {
            store_ram<RamWordCell>(address & (kGuestRamSize - 4), value);
        } else {
            write_slow(address, value);
        }
    }

    // Advances the clock: counters 0 and 1, counter 2, VBlank, then the serial port and the
    // CD-ROM (out of line, in one call).
    VELKO3_ALWAYS_INLINE void tick(u32 cycles) {
        total_cycles += cycles;
        counter_value[0] = (counter_value[0] + cycles) & 0xFFFF;
        advance_timer2(cycles);
        vblank_cycles += cycles;
        if (vblank_cycles >= next_clock_event_) advance_lines_and_vblank();
        tick_devices(cycles);
    }
    // Counter 2 and the serial port only, as while an interrupt is served.
    VELKO3_ALWAYS_INLINE void tick_timer2(u32 cycles) {
        advance_timer2(cycles);
        tick_sio0(cycles);
    }

private:
    static constexpr u32 kTimerResetOnTarget = 1u << 3;
    static constexpr u32 kTimerIrqOnTarget = 1u << 4;
    static constexpr u32 kTimerDiv8 = 1u << 9;

    VELKO3_ALWAYS_INLINE void advance_timer2(u32 cycles) {
        const u32 mode = counter_mode[2];
        const u32 increment = (mode & kTimerDiv8) ? ((cycles >> 3) ? (cycles >> 3) : 1) : cycles;
        u32 value = counter_value[2] + increment;
        if (counter_target[2] != 0 && value >= counter_target[2]) {
            if (mode & kTimerIrqOnTarget) raise_irq(kIrqTimer2);
            if (mode & kTimerResetOnTarget) value = 0;
        }
        counter_value[2] = value & 0xFFFF;
    }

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

    // A guest store into RAM through the fast path. The cell types alias each other but not the
    // CPU context's registers or the runtime's fields, so generated code keeps guest registers
    // in host registers across a store instead of reloading every one after it. Every other
    // access to RAM (loads, DMA, BIOS copies, the interpreter, the slow paths) goes through
    // bytes or memcpy, which the compiler orders against any store, these included.
    enum class RamByte : u8 {};
    enum class RamHalf : u16 {};
    enum class RamWord : u32 {};
    union RamByteCell {
        RamByte value;
    };
    union RamHalfCell {
        RamHalf value;
        RamByteCell bytes[2];
    };
    union RamWordCell {
        RamWord value;
        RamHalfCell halves[2];
    };
    // `index` is aligned to the cell's size.
    template <typename Cell, typename T>
    VELKO3_ALWAYS_INLINE void store_ram(u32 index, T v) {
        static_assert(sizeof(Cell) == sizeof(T));
        reinterpret_cast<Cell*>(&ram[index])->value = static_cast<decltype(Cell::value)>(v);
    }

    void advance_lines_and_vblank();
    void sync_clock_event();
    void tick_devices(u32 cycles);
    void tick_sio0(u32 cycles);

    // Every access but KSEG0 RAM: the other RAM segments and mirrors, the scratchpad, I/O
    // (defined for u8, u16 and u32).
    template <typename T>
    VELKO3_NOINLINE T read_slow(u32 address);
    template <typename T>
    VELKO3_NOINLINE void write_slow(u32 address, T value);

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
