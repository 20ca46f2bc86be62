/*
 * Models a CD-ROM drive and its controller behind four byte-wide ports, a DMA read and a clock.
 * Port writes fill a parameter queue and start commands, which change the drive's state at once
 * but put their answers in `pending`. `tick` moves one answer at a time into `responses` and
 * raises its interrupt type; while reading it also counts down to the next sector, which either
 * goes to the XA decoder or lands in `data`. Port 2 and the DMA read take from `data` through one
 * shared position. Until the program clears the type bits in `irq_flags`, no further answer or
 * data sector arrives, and waiting answers go before a sector.
 */
#include "runtime/cdrom.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/disc_image.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kLeadInSectors = 150;  // two seconds before sector 0
constexpr u32 kSectorsPerMinute = 4500;
constexpr u32 kSectorsPerSecond = 75;
constexpr u32 kDefaultDiscEnd = 282656;  // a full disc, for GetTD without a known size

constexpr u8 kStatusMotorOn = 0x02;
constexpr u8 kStatusReading = 0x20;
constexpr u8 kStatusError = 0x01;

constexpr u8 kIrqDataReady = 1;
constexpr u8 kIrqSecond = 2;
constexpr u8 kIrqFirst = 3;
constexpr u8 kIrqError = 5;
// The low three bits hold the type as a number, not as separate flags, so only one type can be
// outstanding at a time.
constexpr u8 kIrqTypeMask = 7;
constexpr u8 kIrqBits = 0x1F;
constexpr u8 kPortUnusedBits = 0xE0;

constexpr u32 kRawHeaderOffset = 12;  // minute, second, frame, mode, then the subheader
constexpr u32 kRawSubmodeOffset = 18;
constexpr u8 kSubmodeAudio = 0x04;
constexpr u8 kSubmodeData = 0x08;
constexpr u8 kSubmodeRealTime = 0x40;

enum Command : u8 {
    kSetloc = 0x02,
    kReadN = 0x06,
    kMotorOn = 0x07,
    kStop = 0x08,
    kPause = 0x09,
    kInit = 0x0A,
    kMute = 0x0B,
    kDemute = 0x0C,
    kSetfilter = 0x0D,
    kSetmode = 0x0E,
    kGetlocL = 0x10,
    kGetlocP = 0x11,
    kGetTN = 0x13,
    kGetTD = 0x14,
    kSeekL = 0x15,
    kSeekP = 0x16,
    kTest = 0x19,
    kGetID = 0x1A,
    kReadS = 0x1B,
    kReadTOC = 0x1E,
    kFirstErrorCommand = 0x50,
    kLastErrorCommand = 0x56,
};

constexpr u8 kTestVersion = 0x20;
constexpr u8 kTestSwitches = 0x05;

// The raw form of a 2048-byte image's sector: sync, BCD header in mode 2, a Form 1 data
// subheader and the user data, so its data reads like that of a raw image.
void frame_user_data(u32 lba, std::array<u8, CdRom::kRawSectorBytes>& raw) {
    // The sync pattern is ten FF bytes between two zeros, at 0 and 11. Those zeros, and the rest
    // of the subheader, come from read_sector having cleared the buffer first.
    std::fill_n(raw.begin() + 1, 10, u8{0xFF});
    const auto position = lba_to_bcd_position(lba);
    std::copy(position.begin(), position.end(), raw.begin() + kRawHeaderOffset);
    raw[15] = 2;
    // The subheader is stored twice, four bytes apart, so the submode is written to both copies.
    raw[kRawSubmodeOffset] = raw[kRawSubmodeOffset + 4] = kSubmodeData;
}

}  // namespace

// Digits above 9 are not rejected: 0x59 gives 59, but 0x1F gives 1 * 10 + 15 = 25.
u32 bcd_to_binary(u8 value) { return (value >> 4) * 10u + (value & 0xFu); }

u8 binary_to_bcd(u32 value) {
    const u32 n = value & 0xFF;
    return static_cast<u8>((n / 10) * 16 + n % 10);
}

u32 bcd_position_to_lba(u8 minute, u8 second, u8 frame) {
    const u32 sector =
        bcd_to_binary(minute) * kSectorsPerMinute + bcd_to_binary(second) * kSectorsPerSecond + bcd_to_binary(frame);
    // Positions inside the lead-in become sector 0 instead of wrapping round: 00:02:16 is 166 -
    // 150 = 16, while 00:01:00 gives 0.
    return sector < kLeadInSectors ? 0 : sector - kLeadInSectors;
}

// The inverse of bcd_position_to_lba for sectors up to minute 99. Sector 282656 becomes 282806
// with the lead-in, which is 62 minutes, 50 seconds and 56 frames, returned as 0x62, 0x50, 0x56.
std::array<u8, 3> lba_to_bcd_position(u32 lba) {
    const u32 sector = lba + kLeadInSectors;
    return {binary_to_bcd(sector / kSectorsPerMinute), binary_to_bcd(sector % kSectorsPerMinute / kSectorsPerSecond),
            binary_to_bcd(sector % kSectorsPerSecond)};
}

CdRom::CdRom() {
    // Room for a whole sector is set aside once, so filling `data` during a read need not
    // allocate.
    data.reserve(kWholeSectorBytes);
    reset();
}

// Returns the controller to its power-on state; the inserted disc and the trace switch are not
// touched here.
void CdRom::reset() {
    index = 0;
    irq_enable = kIrqBits;
    irq_flags = 0;
    mode = 0;
    filter_file = filter_channel = 0;
    muted = adpcm_muted = false;
    // The order is left to left, left to right, right to right, right to left, so this is plain
    // stereo with no crossover. The port writes fill `pending_volumes` by the same order.
    volumes = pending_volumes = {0x80, 0x00, 0x80, 0x00};
    last_header.fill(0);
    reset_xa();
    params.clear();
    responses.clear();
    pending.clear();
    data.clear();
    data_pos = 0;
    data_requested = false;
    seek_lba = read_lba = 0;
    countdown = 0;
    reading = false;
    motor_on = true;
    command_count = sector_count = xa_sector_count = 0;
}

u8 CdRom::status_byte() const { return (motor_on ? kStatusMotorOn : 0) | (reading ? kStatusReading : 0); }

// Worked out from `mode` at each use, so a Setmode during a read changes the periods added from
// then on, not the one already counting.
s32 CdRom::sector_period() const {
    return (mode & kModeDoubleSpeed) ? kDoubleSpeedSectorCycles : kSingleSpeedSectorCycles;
}

u8 CdRom::read_port(u32 port) {
    switch (port & 3) {
    case 0: {
        // The low two bits give the index back and the others describe the queues. After a reset
        // the value is 0x18: parameters empty and room for more, no response, no data.
        u8 value = index;
        if (params.empty()) value |= 0x08;
        if (!params.full()) value |= 0x10;
        if (!responses.empty()) value |= 0x20;
        if (data_requested && data_pos < data.size()) value |= 0x40;
        return value;
    }
    case 1: return responses.pop();
    case 2: return data_pos < data.size() ? data[data_pos++] : 0;
    // An odd index reads the flags, an even one the enable mask. The top three bits read as ones,
    // so an outstanding type 3 shows as 0xE3.
    default: return ((index & 1) ? irq_flags : irq_enable) | kPortUnusedBits;
    }
}

void CdRom::write_port(u32 port, u8 value) {
    switch (port & 3) {
    case 0: index = value & 3; break;
    case 1: write_port1(value); break;
    case 2: write_port2(value); break;
    default: write_port3(value); break;
    }
}

// Only index 0 starts a command and only index 3 sets a volume; writes under 1 and 2 are ignored.
void CdRom::write_port1(u8 value) {
    if (index == 0) execute_command(value);
    else if (index == 3) pending_volumes[2] = value;
}

void CdRom::write_port2(u8 value) {
    switch (index) {
    case 0: params.push(value); break;
    case 1: irq_enable = value & kIrqBits; break;
    case 2: pending_volumes[0] = value; break;
    default: pending_volumes[3] = value; break;
    }
}

void CdRom::write_port3(u8 value) {
    switch (index) {
    case 0:
        if (!(value & 0x80)) {
            data_requested = false;
        } else if (!data_requested) {
            data_requested = true;
            data_pos = 0;
        }
        break;
    case 1:
        // Writing ones clears bits. With type 3 outstanding, 7 clears it entirely, but 1 leaves 2
        // behind, and `tick` stays blocked.
        irq_flags &= static_cast<u8>(~(value & kIrqBits));
        if (value & 0x40) params.clear();
        break;
    case 2: pending_volumes[1] = value; break;
    default:
        adpcm_muted = value & 0x01;
        // New volumes wait in `pending_volumes` until bit 5 is written, so all four change
        // together.
        if (value & 0x20) volumes = pending_volumes;
        break;
    }
}

// The first byte goes lowest and missing bytes count as 0: with only 0x11 and 0x22 left the word
// is 0x2211.
u32 CdRom::dma_read_word() {
    u32 word = 0;
    for (u32 k = 0; k < 4 && data_pos < data.size(); ++k) word |= u32{data[data_pos++]} << (8 * k);
    return word;
}

void CdRom::queue_response(u8 type, std::vector<u8> bytes, u32 delay) {
    // An answer that finds the queue full is dropped, though the command's effect on the drive
    // still stands.
    if (pending.size() >= kMaxPending) return;
    pending.push_back(CdRomResponse{type, std::move(bytes), delay});
}

// An empty list means the status byte as it is now, not at delivery, so commands must change state
// before calling this. ReadN sets `reading` first and so answers 0x22 with the motor on.
void CdRom::first(std::vector<u8> bytes) {
    if (bytes.empty()) bytes.push_back(status_byte());
    queue_response(kIrqFirst, std::move(bytes), 0);
}

void CdRom::second(std::vector<u8> bytes) {
    if (bytes.empty()) bytes.push_back(status_byte());
    // The delay counts calls of `tick`, not cycles: one call uses it up and a later one delivers
    // the answer.
    queue_response(kIrqSecond, std::move(bytes), 1);
}

void CdRom::trace_command(u8 command) const {
    std::printf("[CDROM] Cmd 0x%02X (params=%zu:", command, static_cast<std::size_t>(params.size));
    // Walks the queue from its head without popping, so tracing leaves the parameters for the
    // command.
    for (u32 k = 0; k < params.size; ++k) std::printf(" %02X", params.bytes[(params.head + k) % kParamCapacity]);
    std::printf(")\n");
    std::fflush(stdout);
}

void CdRom::execute_command(u8 command) {
    ++command_count;
    if (trace) trace_command(command);
    std::array<u8, kParamCapacity> p{};  // missing parameters count as 0
    // The queue is emptied whatever the command uses, so no leftover reaches the next one. `p` is
    // as large as the queue, which keeps `k` in range.
    for (u32 k = 0; !params.empty(); ++k) p[k] = params.pop();

    switch (command) {
    case kSetloc:
        // Only stores the target. Reading and seeking copy it to `read_lba`, so a ReadN after a
        // Pause starts at the last Setloc position, not where the read stopped.
        seek_lba = bcd_position_to_lba(p[0], p[1], p[2]);
        first();
        break;
    case kReadN:
    case kReadS:
        read_lba = seek_lba;
        reading = true;
        reset_xa();
        countdown = sector_period();
        first();
        break;
    case kMotorOn:
        motor_on = true;
        first();
        second();
        break;
    case kStop:
        reading = motor_on = false;
        reset_xa();
        first();
        second();
        break;
    case kPause:
        reading = false;
        reset_xa();
        first();
        second();
        break;
    case kInit:
        reading = false;
        motor_on = true;
        mode = 0;
        muted = false;
        reset_xa();
        first();
        second();
        break;
    case kMute: muted = true; first(); break;
    case kDemute: muted = false; first(); break;
    case kSetfilter:
        // Setting the same filter again must not disturb audio that is playing, so the XA state is
        // reset only on a change.
        if (p[0] != filter_file || p[1] != filter_channel) reset_xa();
        filter_file = p[0];
        filter_channel = p[1];
        first();
        break;
    case kSetmode: mode = p[0]; first(); break;
    case kGetlocL:
        // Index 3 is the sector's mode byte. While it is 0, as after a reset, there is no header
        // to report, so one is made from `read_lba` with mode 2.
        if (last_header[3] != 0) {
            first({last_header.begin(), last_header.end()});
        } else {
            const auto at = lba_to_bcd_position(read_lba);
            first({at[0], at[1], at[2], 2, 0, 0, 0, 0});
        }
        break;
    case kGetlocP: {
        const auto at = lba_to_bcd_position(read_lba);
        first({1, 1, at[0], at[1], at[2], at[0], at[1], at[2]});
        break;
    }
    case kGetTN: first({status_byte(), 1, 1}); break;
    case kGetTD:
        if (p[0] != 0) {
            first({status_byte(), 0x00, 0x02});
        } else {
            // Track 0 asks for the end of the disc. Without a disc or a known size the default
            // gives 62:50; the frame is not part of the answer.
            const u32 space = disc ? disc->volume_space() : 0;
            const auto end = lba_to_bcd_position(space != 0 ? space : kDefaultDiscEnd);
            first({status_byte(), end[0], end[1]});
        }
        break;
    case kSeekL:
    case kSeekP:
        read_lba = seek_lba;
        reading = false;
        reset_xa();
        first();
        second();
        break;
    case kTest:
        if (p[0] == kTestVersion) first({0x95, 0x05, 0x16, 0xC1});
        else if (p[0] == kTestSwitches) first({0x00, 0x00});
        else first();
        break;
    case kGetID:
        first();
        second({0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'});
        break;
    case kReadTOC:
        reading = false;
        first();
        second();
        break;
    default:
        if (command >= kFirstErrorCommand && command <= kLastErrorCommand) {
            queue_response(kIrqError, {static_cast<u8>(status_byte() | kStatusError), 0x40}, 0);
        } else {
            // Unknown commands are acknowledged too, so a program waiting for an interrupt does
            // not hang.
            first();
        }
        break;
    }
}

// Clearing first matters twice: frame_user_data relies on the zeros, and with no disc the caller
// delivers a sector of zeros.
bool CdRom::read_sector(u32 lba, std::array<u8, kRawSectorBytes>& raw) {
    raw.fill(0);
    if (!disc) return false;
    if (disc->is_raw()) return disc->read_raw_sector(lba, raw);
    if (!disc->read_sector(lba, std::span<u8, formats::kSectorSize>(raw.data() + formats::kRawUserDataOffset,
                                                                    formats::kSectorSize))) {
        return false;
    }
    frame_user_data(lba, raw);
    return true;
}

// The sector at read_lba when it is XA audio to be played: decoded and passed over.
bool CdRom::take_xa_sector() {
    // The mode bit is tested first to spare ordinary reads a second disc access. On false
    // `read_lba` has not moved, so deliver_sector reads the same sector again.
    if (!(mode & kModeXaAudio) || !disc || !read_sector(read_lba, sector_buffer_)) return false;
    const u8 submode = sector_buffer_[kRawSubmodeOffset];
    // Both bits must be set: submode 0x64 is taken as audio, while 0x08 goes to the program as
    // data.
    if ((submode & (kSubmodeAudio | kSubmodeRealTime)) != (kSubmodeAudio | kSubmodeRealTime)) return false;
    countdown += sector_period();
    std::copy_n(sector_buffer_.begin() + kRawHeaderOffset, last_header.size(), last_header.begin());
    decode_xa_sector(sector_buffer_.data());
    ++read_lba;
    ++sector_count;
    return true;
}

void CdRom::deliver_sector() {
    data_pos = 0;
    // A new sector needs a new request on port 3 before the status shows data waiting.
    data_requested = false;
    const bool read = read_sector(read_lba, sector_buffer_);
    if (read) std::copy_n(sector_buffer_.begin() + kRawHeaderOffset, last_header.size(), last_header.begin());
    const bool whole = mode & kModeWholeSector;
    const u32 offset = whole ? kRawHeaderOffset : formats::kRawUserDataOffset;
    const u32 size = whole ? kWholeSectorBytes : kDataSectorBytes;
    data.assign(sector_buffer_.begin() + offset, sector_buffer_.begin() + offset + size);
    ++read_lba;
    ++sector_count;
}

// The type is recorded even when masked, so it still has to be cleared before `tick` goes on. The
// result says only whether the enable mask lets the interrupt through.
bool CdRom::raise(u8 type) {
    irq_flags = type & kIrqTypeMask;
    return (irq_enable & irq_flags & kIrqBits) != 0;
}

bool CdRom::tick(u32 cycles) {
    bool data_due = false;
    if (reading) {
        // Kept well inside s32 so that any advance leaves room for the periods added below.
        const s64 left = s64{countdown} - s64{cycles};
        countdown = static_cast<s32>(std::max<s64>(left, std::numeric_limits<s32>::min() / 2));
        if (countdown <= 0) {
            // One long advance may cover several audio sectors, each adding a period. With period
            // P, a countdown of 10 and P + 20 cycles, the count falls to -P - 10 and two sectors
            // bring it to P - 10. Audio raises no interrupt, so it goes on while one is
            // outstanding.
            while (countdown <= 0 && take_xa_sector()) {
            }
            if (countdown <= 0) {
                if ((irq_flags & kIrqTypeMask) || !pending.empty()) {
                    // The sector is held, not skipped: `read_lba` stays and the sector is due
                    // again on each call until the way is clear. Setting 0 drops the lateness, so
                    // held time does not cause a burst of sectors.
                    countdown = 0;
                } else {
                    // Adding to the count instead of setting it keeps the overshoot, so the
                    // average rate stays right. Since the flags and queue were just found clear,
                    // neither check below can return before the sector is delivered.
                    countdown += sector_period();
                    data_due = true;
                }
            }
        }
    }
    if (irq_flags & kIrqTypeMask) return false;
    if (!pending.empty()) {
        CdRomResponse& front = pending.front();
        if (front.delay > 0) {
            --front.delay;
            return false;
        }
        responses.clear();
        for (u8 b : front.bytes) responses.push(b);
        // Copied out first because `front` refers into the queue and is gone after the pop.
        const u8 type = front.type;
        pending.pop_front();
        return raise(type);
    }
    if (data_due) {
        deliver_sector();
        responses.clear();
        responses.push(status_byte());
        return raise(kIrqDataReady);
    }
    return false;
}

}  // namespace velko3::runtime
