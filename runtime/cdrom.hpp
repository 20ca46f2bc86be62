#pragma once
// CD-ROM controller: four byte-wide ports whose meaning depends on an index register, the
// command set the game's CD library uses, sector reads from the attached disc image at single
// or double speed, DMA channel 3, and XA-ADPCM audio into the SPU's CD-audio ring
// (cdrom_xa.cpp). The protocol is modelled, not the drive: no seek time, no audio tracks.
#include <array>
#include <deque>
#include <vector>

#include "common/types.hpp"

namespace velko3::formats {
class DiscImage;
}

namespace velko3::runtime {

class Spu;

struct CdRomResponse {
    u8 type = 0;  // interrupt type: 1 data ready, 2 second response, 3 first response, 5 error
    std::vector<u8> bytes;
    u32 delay = 0;  // counted in tick calls
};

// A small first-in first-out byte queue of fixed capacity; pushes beyond it are dropped.
template <std::size_t N>
struct ByteFifo {
    std::array<u8, N> bytes{};
    u32 head = 0;
    u32 size = 0;

    bool empty() const { return size == 0; }
    bool full() const { return size == N; }
    void clear() { head = size = 0; }
    void push(u8 value) {
        if (size == N) return;
        bytes[(head + size) % N] = value;
        ++size;
    }
    u8 pop() {
        if (size == 0) return 0;
        const u8 value = bytes[head];
        head = (head + 1) % N;
        --size;
        return value;
    }
};

// XA decoder state: prediction histories, the resampler's input rings and its phase.
struct XaDecoderState {
    static constexpr u32 kRingSize = 16;
    std::array<s32, 2> old{};    // left (and mono), right
    std::array<s32, 2> older{};
    std::array<std::array<s16, kRingSize>, 2> ring{};  // volume-scaled input, left and right
    u32 ring_position = 0;  // the slot the next sample takes, also the oldest sample's
    u32 accumulator = 0;    // next output frame's position; 44,100 is one input sample
};

using XaTaps = std::array<std::array<s32, XaDecoderState::kRingSize>, 7>;
// The resampler's 7 phases of 16 taps, each phase summing to 32,768; built on first use.
const XaTaps& xa_resampler_taps();

class CdRom {
public:
    static constexpr u32 kParamCapacity = 16;
    static constexpr u32 kResponseCapacity = 16;
    // Responses the guest has not yet collected; a guest that issues commands without ever
    // acknowledging them cannot grow the queue further.
    static constexpr std::size_t kMaxPending = 64;
    static constexpr u32 kRawSectorBytes = 2352;
    static constexpr u32 kWholeSectorBytes = 2340;
    static constexpr u32 kDataSectorBytes = 2048;
    static constexpr s32 kSingleSpeedSectorCycles = 451584;  // 75 sectors a second
    static constexpr s32 kDoubleSpeedSectorCycles = 225792;

    static constexpr u8 kModeDoubleSpeed = 0x80;
    static constexpr u8 kModeXaAudio = 0x40;
    static constexpr u8 kModeWholeSector = 0x20;
    static constexpr u8 kModeXaFilter = 0x08;

    formats::DiscImage* disc = nullptr;  // the attached disc, borrowed, or none
    Spu* spu = nullptr;                  // receives the XA audio; set by the bus's reset
    u8 index = 0;
    u8 irq_enable = 0x1F;
    u8 irq_flags = 0;
    u8 mode = 0;
    u8 filter_file = 0;
    u8 filter_channel = 0;
    bool muted = false;
    bool adpcm_muted = false;
    // left-to-left, left-to-right, right-to-right, right-to-left; 0x80 is unity
    std::array<u8, 4> volumes{};
    std::array<u8, 4> pending_volumes{};
    XaDecoderState xa;
    std::array<u8, 8> last_header{};  // raw bytes 12-19 of the last sector read
    ByteFifo<kParamCapacity> params;
    ByteFifo<kResponseCapacity> responses;
    std::deque<CdRomResponse> pending;
    std::vector<u8> data;  // the last delivered sector
    u64 data_pos = 0;
    bool data_requested = false;
    u32 seek_lba = 0;
    u32 read_lba = 0;
    s32 countdown = 0;
    bool reading = false;
    bool motor_on = true;
    u64 command_count = 0;
    u64 sector_count = 0;
    u64 xa_sector_count = 0;
    bool trace = false;

    CdRom();
    void reset();

    u8 read_port(u32 port);
    void write_port(u32 port, u8 value);
    // Advances the drive by `cycles`; true when the bus must raise the CD-ROM interrupt.
    bool tick(u32 cycles);
    // Neither reading nor holding a response: tick changes nothing, so the bus need not call it
    // (keep this in step with tick).
    bool idle() const { return !reading && pending.empty(); }
    // The next four data bytes for DMA channel 3; bytes past the end read as 0.
    u32 dma_read_word();

    void execute_command(u8 command);
    void queue_response(u8 type, std::vector<u8> bytes, u32 delay);
    void deliver_sector();
    u8 status_byte() const;

    // XA-ADPCM audio (cdrom_xa.cpp).
    void decode_xa_sector(const u8* raw);
    void push_xa_frame(s32 left, s32 right, u32 input_rate);
    void reset_xa();

private:
    s32 sector_period() const;
    // One whole sector of the disc at `lba`; a 2048-byte image's user data gets a Form 1 header.
    bool read_sector(u32 lba, std::array<u8, kRawSectorBytes>& raw);
    bool take_xa_sector();
    bool raise(u8 type);
    void write_port1(u8 value);
    void write_port2(u8 value);
    void write_port3(u8 value);
    void trace_command(u8 command) const;
    void first(std::vector<u8> bytes = {});
    void second(std::vector<u8> bytes = {});

    std::array<u8, kRawSectorBytes> sector_buffer_{};
};

u32 bcd_to_binary(u8 value);
u8 binary_to_bcd(u32 value);
// Sector number of a BCD disc position; positions inside the two-second lead-in give 0.
u32 bcd_position_to_lba(u8 minute, u8 second, u8 frame);
// BCD minute, second and frame of a sector.
std::array<u8, 3> lba_to_bcd_position(u32 lba);

}  // namespace velko3::runtime
