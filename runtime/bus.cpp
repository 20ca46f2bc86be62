/*
 * Routes guest memory accesses that miss the inline RAM fast path, and advances the hardware
 * clock. An address loses its segment first, then is matched against RAM, the scratchpad and the
 * device registers; I/O addresses without a handler at that width fall back to a plain byte
 * shadow. Devices do not touch I_STAT from here: their tick and write calls return true, and the
 * Bus turns that into raise_irq. The line and VBlank bookkeeping shares vblank_cycles with the
 * inline tick, so any code that changes it must recompute the next clock event.
 */
#include "runtime/bus.hpp"

#include <algorithm>
#include "common/log.hpp"
#include "formats/psx_exe.hpp"
#include "runtime/machine.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kIStat = 0x1F801070;
constexpr u32 kIMask = 0x1F801074;
constexpr u32 kIMaskBits = 0x7FF;
constexpr u32 kCountersBase = 0x1F801100;
constexpr u32 kCountersEnd = 0x1F801130;  // exclusive
constexpr u32 kRamSizeWordAddress = 0x60;
constexpr u32 kCdromPorts = 0x1F801800;  // four byte-wide ports
constexpr u32 kGpuData = 0x1F801810;    // read GPUREAD, write GP0
constexpr u32 kGpuStatus = 0x1F801814;  // read GPUSTAT, write GP1

// The end is summed in 64 bits because a 32-bit sum could wrap: a four-byte access at 0xFFFFFFFE
// would end at 2 and pass as inside the block.
bool in_block(u32 a, u32 size, u32 base, u32 block_size) {
    return a >= base && u64{a} + size <= u64{base} + block_size;
}

// One unsigned comparison checks both bounds, since an address below the base wraps to a huge
// difference.
bool is_cdrom_port(u32 a) { return a - kCdromPorts < 4; }

bool is_counter_register(u32 a) { return a >= kCountersBase && a < kCountersEnd; }

bool is_dma_register(u32 a) { return a >= DmaController::kBase && a <= DmaController::kEnd; }

bool is_sio0_register(u32 a) { return a >= Sio0::kBase && a <= Sio0::kEnd; }

bool is_spu_register(u32 a) { return a >= Spu::kBase && a <= Spu::kEnd; }

}  // namespace

// The devices live on the heap, so that the Bus itself can be defined without them.
struct BusDevices {
    Gpu gpu;
    CdRom cdrom;
    DmaController dma;
    Sio0 sio0;
    Spu spu;
};

Bus::Bus()
    : devices_(new BusDevices),
      gpu(devices_->gpu),
      cdrom(devices_->cdrom),
      dma(devices_->dma),
      sio0(devices_->sio0),
      spu(devices_->spu) {
    reset();
}

// Defined here because BusDevices is complete only in this file. The public device references
// point into this object and die with it.
Bus::~Bus() { delete devices_; }

// Returns memory, devices, counters and clock to their starting state, but leaves mmio_log as it
// was.
void Bus::reset() {
    ram.fill(0);
    scratchpad.fill(0);
    bios_rom.fill(0);
    io_shadow.fill(0);
    gpu.reset();
    cdrom.reset();
    cdrom.spu = &spu;
    dma.reset();
    sio0.reset();
    spu.reset();
    i_stat = 0;
    i_mask = 0;
    counter_value.fill(0);
    counter_mode.fill(0);
    counter_target.fill(0xFFFF);
    vblank_cycles = 0;
    vblank_edges = 0;
    total_cycles = 0;
    // Needs vblank_cycles already zeroed, because the cached line index and next event are derived
    // from it.
    sync_clock_event();
    // Must come after the RAM fill, which would erase this word.
    store(&ram[kRamSizeWordAddress], kGuestRamSize);
}

// Copies the program text into RAM and then zeroes its BSS. Mirrors are not folded: 0x80010000
// becomes 0x10000, with room for 0x1F0000 bytes before the text is cut short, while 0x80200000
// becomes 0x200000 and is skipped.
void Bus::copy_executable(const formats::PsxExecutable& exe) {
    const u32 t = mask_address(exe.t_addr);
    if (t < kGuestRamSize) {
        const std::size_t n = std::min<std::size_t>(exe.text.size(), kGuestRamSize - t);
        std::copy_n(exe.text.begin(), n, ram.begin() + t);
    }
    // Clearing follows the copy, so where the two ranges overlap the zeroes win.
    if (exe.b_size != 0) {
        const u32 b = mask_address(exe.b_addr);
        if (b < kGuestRamSize) std::fill_n(ram.begin() + b, std::min(kGuestRamSize - b, exe.b_size), 0);
    }
}

// The serial port goes first so that the early return for an idle drive cannot skip it.
void Bus::tick_devices(u32 cycles) {
    tick_sio0(cycles);
    if (cdrom.idle()) return;  // nearly every tick: spare the call
    if (cdrom.tick(cycles)) raise_irq(kIrqCdrom);
}

void Bus::tick_sio0(u32 cycles) {
    if (sio0.tick(cycles)) raise_irq(kIrqSio0);
}

template <typename T>
T Bus::read_slow(u32 address) {
    const u32 a = mask_address(address);
    // The mask folds the four mirrors and aligns the access in one step: a 32-bit read at
    // 0x00200006 uses index 4.
    if (a < kRamWindow) return load<T>(&ram[a & (kGuestRamSize - sizeof(T))]);
    // The limit shrinks with the access size, so the last 32-bit offset is 0x3FC and no load runs
    // past the array.
    if (a - kScratchpadBase <= kScratchpadSize - sizeof(T)) return load<T>(&scratchpad[a - kScratchpadBase]);
    if constexpr (sizeof(T) == 1) {
        return read8_io(a);
    } else if constexpr (sizeof(T) == 2) {
        return read16_io(a);
    } else {
        return read32_io(a);
    }
}

template <typename T>
void Bus::write_slow(u32 address, T value) {
    const u32 a = mask_address(address);
    if (a < kRamWindow) {
        store(&ram[a & (kGuestRamSize - sizeof(T))], value);
    } else if (a - kScratchpadBase <= kScratchpadSize - sizeof(T)) {
        store(&scratchpad[a - kScratchpadBase], value);
    } else if constexpr (sizeof(T) == 1) {
        write8_io(a, value);
    } else if constexpr (sizeof(T) == 2) {
        write16_io(a, value);
    } else {
        write32_io(a, value);
    }
}

// The templates are defined in this file only, so these instantiations are what the inline
// accessors in other sources link against.
template u8 Bus::read_slow<u8>(u32);
template u16 Bus::read_slow<u16>(u32);
template u32 Bus::read_slow<u32>(u32);
template void Bus::write_slow<u8>(u32, u8);
template void Bus::write_slow<u16>(u32, u16);
template void Bus::write_slow<u32>(u32, u32);

void Bus::sync_clock_event() {
    line_index_ = vblank_cycles / kCyclesPerLine;
    next_clock_event_ = std::min((line_index_ + 1) * kCyclesPerLine, kCyclesPerVblank);
}

void Bus::advance_lines_and_vblank() {
    const u32 lines = vblank_cycles / kCyclesPerLine;
    if (lines > line_index_) counter_value[1] = (counter_value[1] + (lines - line_index_)) & 0xFFFF;
    if (vblank_cycles >= kCyclesPerVblank) {
        // Subtracting keeps the overshoot for the next frame. Each call retires at most one
        // VBlank; if a full period still remains, the next tick takes it.
        vblank_cycles -= kCyclesPerVblank;
        // Tested before raise_irq sets the bit, otherwise no edge would ever be counted.
        if ((i_stat & (1u << kIrqVblank)) == 0) ++vblank_edges;
        raise_irq(kIrqVblank);
    }
    sync_clock_event();
}

u32 Bus::read_counter(u32 a) const {
    const u32 n = (a - kCountersBase) >> 4;
    switch (a & 0xF) {
    case 0: return counter_value[n];
    case 4: return counter_mode[n];
    case 8: return counter_target[n];
    default: return 0;
    }
}

void Bus::write_counter(u32 a, u32 value) {
    // Each counter occupies 16 bytes, so 0x1F801124 is counter 2, register 4 (mode). Callers check
    // is_counter_register first, which keeps the index within 0 to 2.
    const u32 n = (a - kCountersBase) >> 4;
    const u32 v = value & 0xFFFF;
    switch (a & 0xF) {
    case 0: counter_value[n] = v; break;
    case 4:
        counter_mode[n] = v;
        // Writing the mode restarts the count from zero.
        counter_value[n] = 0;
        break;
    case 8: counter_target[n] = v; break;
    default: break;
    }
}

// The shadow and the BIOS area take any alignment but no access that runs past their end.
template <typename T>
bool Bus::shadow_read(u32 a, T& value) const {
    if (!in_block(a, sizeof(T), kIoBase, kIoShadowSize)) return false;
    value = load<T>(&io_shadow[a - kIoBase]);
    return true;
}

template <typename T>
bool Bus::shadow_write(u32 a, T value) {
    // A false result means nothing was stored or logged. The write paths ignore it, so writes to
    // the BIOS area or unmapped addresses vanish.
    if (!in_block(a, sizeof(T), kIoBase, kIoShadowSize)) return false;
    store(&io_shadow[a - kIoBase], value);
    if (mmio_log) {
        if constexpr (sizeof(T) == 1) log::out("[MMIO W8 ] 0x%08X <- 0x%02X\n", a, unsigned{value});
        if constexpr (sizeof(T) == 2) log::out("[MMIO W16] 0x%08X <- 0x%04X\n", a, unsigned{value});
        if constexpr (sizeof(T) == 4) log::out("[MMIO W32] 0x%08X <- 0x%08X\n", a, u32{value});
    }
    return true;
}

// Shadow, then BIOS area, then nothing.
template <typename T>
T Bus::read_fixed(u32 a) const {
    T value = 0;
    if (shadow_read(a, value)) return value;
    if (in_block(a, sizeof(T), kBiosBase, kBiosSize)) return load<T>(&bios_rom[a - kBiosBase]);
    return 0;
}

u8 Bus::read8_io(u32 a) {
    if (is_cdrom_port(a)) return cdrom.read_port(a - kCdromPorts);
    if (is_sio0_register(a)) return sio0.read8(a);
    return read_fixed<u8>(a);
}

u16 Bus::read16_io(u32 a) {
    if (a == kIStat) return static_cast<u16>(i_stat);
    if (a == kIMask) return static_cast<u16>(i_mask);
    if (is_counter_register(a)) return static_cast<u16>(read_counter(a));
    if (is_sio0_register(a)) return sio0.read16(a);
    if (is_spu_register(a)) return spu.read_register(a);
    return read_fixed<u16>(a);
}

u32 Bus::read32_io(u32 a) {
    if (a == kIStat) return i_stat;
    if (a == kIMask) return i_mask;
    if (is_dma_register(a)) return dma.read(a);
    if (is_counter_register(a)) return read_counter(a);
    if (a == kGpuData) return gpu.read_gpuread();
    if (a == kGpuStatus) return gpu.read_gpustat();
    if (is_sio0_register(a)) return sio0.read32(a);
    if (is_spu_register(a)) return spu.read_register32(a);
    return read_fixed<u32>(a);
}

void Bus::write8_io(u32 a, u8 value) {
    if (is_cdrom_port(a)) {
        cdrom.write_port(a - kCdromPorts, value);
    } else if (is_sio0_register(a)) {
        if (sio0.write8(a, value)) raise_irq(kIrqSio0);
    } else {
        shadow_write(a, value);
    }
}

// I_STAT, I_MASK and the root counters answer 16-bit and 32-bit writes alike.
template <typename T>
void Bus::write_wide_io(u32 a, T value) {
    if (a == kIStat) {
        // Writing acknowledges: a 0 bit clears its interrupt and a 1 bit leaves it, so 0xFFFE
        // turns a status of 5 into 4. A 1 cannot raise an interrupt.
        i_stat &= value;
    } else if (a == kIMask) {
        i_mask = value & kIMaskBits;
    } else if (is_counter_register(a)) {
        write_counter(a, value);
    } else {
        shadow_write(a, value);
    }
}

void Bus::write16_io(u32 a, u16 value) {
    if (is_sio0_register(a)) {
        if (sio0.write16(a, value)) raise_irq(kIrqSio0);
    } else if (is_spu_register(a)) {
        spu.write_register(a, value);
    } else {
        write_wide_io(a, value);
    }
}

void Bus::write32_io(u32 a, u32 value) {
    if (is_dma_register(a)) {
        // The controller receives the whole Bus and the devices, and a true result raises the DMA
        // interrupt within this same write.
        if (dma.write(a, value, *this, gpu, cdrom, spu)) raise_irq(kIrqDma);
    } else if (a == kGpuData) {
        gpu.write_gp0(value);
    } else if (a == kGpuStatus) {
        gpu.write_gp1(value);
    } else if (is_sio0_register(a)) {
        if (sio0.write32(a, value)) raise_irq(kIrqSio0);
    } else if (is_spu_register(a)) {
        spu.write_register32(a, value);
    } else {
        write_wide_io(a, value);
    }
}

}  // namespace velko3::runtime
