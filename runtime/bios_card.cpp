// The BIOS card services on BiosHle: files on "bu00:" (open, seek, read, write, close), format,
// firstfile/nextfile, erase, the card status calls and raw sector access, on top of the card
// image that BiosHle owns.
#include <algorithm>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "runtime/bios_hle.hpp"
#include "runtime/machine.hpp"

namespace velko3::runtime {
namespace {

// The file calls report failure as -1, while format, firstfile, nextfile and erase report it as 0.
constexpr u32 kFailure = 0xFFFFFFFF;
constexpr u32 kCreateFlag = 0x200;
constexpr u32 kNoWaitFlag = 0x8000;
constexpr u32 kCreateBlocksShift = 16;
constexpr u32 kConsoleOut = 1;
constexpr u32 kConsoleErr = 2;
constexpr u32 kConsoleWriteLimit = 512;

enum class Whence : u32 { start = 0, current = 1, end = 2 };

// Allocates the full length before reading, so a length that comes from the guest must be bounded
// by the caller first. The address wraps at 32 bits.
std::vector<u8> read_guest_bytes(Runtime& rt, u32 address, u32 length) {
    std::vector<u8> bytes(length);
    for (u32 i = 0; i < length; ++i) bytes[i] = rt.bus.read8(address + i);
    return bytes;
}

void write_guest_bytes(Runtime& rt, u32 address, const u8* bytes, u32 length) {
    for (u32 i = 0; i < length; ++i) rt.bus.write8(address + i, bytes[i]);
}

// The console descriptors: the guest's text up to its first zero byte, at most 512 bytes of it;
// the guest is told every byte was written.
u32 write_console(Runtime& rt, u32 source, u32 length) {
    // The limit is applied before the read, because the read allocates what it is asked for: a
    // length of 2000 copies 512 bytes and still returns 2000.
    const std::vector<u8> bytes = read_guest_bytes(rt, source, std::min(length, kConsoleWriteLimit));
    const std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    log::out_flushed("[PSX tty] %s", text.c_str());
    return length;
}

bool channel_ready(const BiosHle& bios, u32 channel) { return channel == 0 && bios.card_present; }

// The sector bound is checked here for all three raw sector calls, before the number is used to
// pick a frame on the card.
bool sector_ready(const BiosHle& bios, u32 channel, u32 sector) {
    return channel_ready(bios, channel) && sector < kCardFrameCount;
}

// The log line of a file read or write, and its result: the count, or 0 and the card event
// for a file opened without waiting.
u32 finish_transfer(BiosHle& bios, const char* call, u32 fd, const OpenCardFile& file, u32 length, u32 n) {
    bios_log(bios, "[BIOS] %s(fd=%u \"%s\", len=%u) -> %u (nowait=%d)\n", call, fd, file.name.c_str(), length, n,
             file.nowait ? 1 : 0);
    if (!file.nowait) return n;
    // By now the bytes have moved and the file position has advanced. A guest that opened without
    // waiting gets 0 and learns of the completion from this event.
    bios.deliver_event(kCardBiosEvent, kCardSpecDone);
    return 0;
}

}  // namespace

// card_present gates opening, formatting, listing and raw access. A newly loaded card counts as
// not initialised, so card_info and card_status report it as new until card_load or card_format
// has run.
bool BiosHle::attach_memory_card(const std::filesystem::path& path, std::string* error) {
    card_present = card.load(path, error);
    card_initialised = false;
    return card_present;
}

// A successful open records the head block, position 0, the no-wait flag and the name under a new
// descriptor, which the other file calls look up. A bare "bu00:" parses to an empty name and is
// refused here, although card_format accepts it.
u32 BiosHle::file_open(Runtime& rt, u32 path_address, u32 flags) {
    const std::string path = read_guest_string(rt, path_address);
    std::string name;
    if (!card_present || !parse_card_path(path, name) || name.empty()) {
        bios_log(*this, "[BIOS] open(\"%s\", 0x%X) -> -1\n", path.c_str(), flags);
        return kFailure;
    }
    // Both bounds are checked before a create, so that a refused open leaves the card as it was.
    if (open_files.size() >= kOpenFileLimit) {
        bios_log(*this, "[BIOS] open(\"%s\", 0x%X) -> -1 (%llu files open)\n", path.c_str(), flags,
                        log::ull(open_files.size()));
        return kFailure;
    }
    // Descriptors only count up and a close does not give one back, so this limit can be met even
    // with few files open. BiosHle::reset() starts the count again.
    if (next_fd > kLastCardDescriptor) {
        bios_log(*this, "[BIOS] open(\"%s\", 0x%X) -> -1 (descriptors used up)\n", path.c_str(), flags);
        return kFailure;
    }
    s32 head = card.find_file(name);
    if (flags & kCreateFlag) {
        // The upper 16 bits of the flags carry the block count: 0x00020200 creates a file of 2
        // blocks, and plain 0x200 gives 0, which is taken as 1.
        const u32 requested = flags >> kCreateBlocksShift;
        const u32 blocks = requested == 0 ? 1 : requested;
        // Create does not reopen: an existing name fails and its data stays as it was.
        if (head >= 0) {
            bios_log(*this, "[BIOS] open(CREAT \"%s\", blocks=%u) -> exists (-1)\n", name.c_str(), blocks);
            return kFailure;
        }
        head = card.create_file(name, blocks);
        if (head < 0) {
            bios_log(*this, "[BIOS] open(CREAT \"%s\", blocks=%u) -> full (-1)\n", name.c_str(), blocks);
            return kFailure;
        }
    } else if (head < 0) {
        bios_log(*this, "[BIOS] open(\"%s\", 0x%X) -> not found (-1)\n", name.c_str(), flags);
        return kFailure;
    }
    // Taken only after the last refusal, so a failed open uses up no descriptor.
    const u32 fd = next_fd++;
    open_files[fd] = OpenCardFile{static_cast<u32>(head), 0, (flags & kNoWaitFlag) != 0, name};
    bios_log(*this, "[BIOS] open(\"%s\", 0x%X) -> fd=%u (head=%d)\n", path.c_str(), flags, fd, head);
    return fd;
}

// The new position is clamped to the file, not refused: with a size of 8192 and a position of 100,
// moving by -200 from the current place gives 0, and moving by 9000 gives 8192.
u32 BiosHle::file_seek(u32 fd, s32 offset, u32 whence) {
    const auto it = open_files.find(fd);
    if (it == open_files.end()) return kFailure;
    OpenCardFile& file = it->second;
    // Signed 64-bit arithmetic lets the target go below zero or above the 32-bit range before the
    // clamp, where u32 would wrap.
    const s64 size = card.file_size(file.head_block);
    s64 target = 0;
    switch (static_cast<Whence>(whence)) {
    case Whence::start: target = offset; break;
    case Whence::current: target = static_cast<s64>(file.position) + offset; break;
    case Whence::end: target = size + offset; break;
    default: return kFailure;
    }
    file.position = static_cast<u32>(std::clamp<s64>(target, 0, size));
    return file.position;
}

u32 BiosHle::file_read(Runtime& rt, u32 fd, u32 destination, u32 length) {
    const auto it = open_files.find(fd);
    if (it == open_files.end()) return kFailure;
    OpenCardFile& file = it->second;
    // The buffer holds no more than the file can give: the guest's length is not trusted.
    std::vector<u8> buffer(std::min(length, card.file_room(file.head_block, file.position)), 0);
    // The count returned by the card, not the requested length, decides how many bytes reach the
    // guest and how far the position moves.
    const u32 n = card.read_file(file.head_block, file.position, buffer.data(), static_cast<u32>(buffer.size()));
    write_guest_bytes(rt, destination, buffer.data(), n);
    file.position += n;
    return finish_transfer(*this, "read", fd, file, length, n);
}

u32 BiosHle::file_write(Runtime& rt, u32 fd, u32 source, u32 length) {
    // Tested before the descriptor lookup, so console output needs neither an open file nor a
    // card.
    if (fd == kConsoleOut || fd == kConsoleErr) return write_console(rt, source, length);
    const auto it = open_files.find(fd);
    if (it == open_files.end()) return kFailure;
    OpenCardFile& file = it->second;
    // The length is cut to the room the card reports from the current position: with room for 100
    // bytes, a request for 300 copies 100 from the guest.
    const std::vector<u8> bytes = read_guest_bytes(rt, source, std::min(length, card.file_room(file.head_block, file.position)));
    const u32 n = card.write_file(file.head_block, file.position, bytes.data(), static_cast<u32>(bytes.size()));
    file.position += n;
    return finish_transfer(*this, "write", fd, file, length, n);
}

// The card is saved here and not in file_write, so one save covers all writes made through the
// descriptor. The log line comes before the erase because it reads the name through the iterator.
u32 BiosHle::file_close(u32 fd) {
    const auto it = open_files.find(fd);
    if (it == open_files.end()) return kFailure;
    bios_log(*this, "[BIOS] close(fd=%u \"%s\")\n", fd, it->second.name.c_str());
    open_files.erase(it);
    card.save();
    return fd;
}

// Only the "bu00:" prefix matters; a name after it is parsed and ignored. Formatting also marks
// the card initialised, so the status calls stop reporting it as new.
u32 BiosHle::card_format(Runtime& rt, u32 path_address) {
    const std::string path = read_guest_string(rt, path_address);
    std::string name;
    if (!card_present || !parse_card_path(path, name)) return 0;
    card.format();
    card.save();
    card_initialised = true;
    bios_log(*this, "[BIOS] format(\"%s\") -> OK\n", path.c_str());
    return 1;
}

// Starts a listing that next_file continues from dir_entries and dir_index. The old listing is
// dropped before anything can fail, so after an unsuccessful call next_file finds nothing either.
u32 BiosHle::first_file(Runtime& rt, u32 pattern_address, u32 record_address) {
    const std::string path = read_guest_string(rt, pattern_address);
    dir_entries.clear();
    dir_index = 0;
    std::string pattern;
    if (card_present && parse_card_path(path, pattern)) dir_entries = card.list_files(pattern);
    if (dir_entries.empty()) return 0;
    const CardFileEntry& first = dir_entries.front();
    write_dir_entry(rt, record_address, first);
    bios_log(*this, "[BIOS] firstfile(\"%s\") -> \"%s\" (%u B)\n", path.c_str(), first.name.c_str(), first.size);
    return record_address;
}

u32 BiosHle::next_file(Runtime& rt, u32 record_address) {
    // Adding 1 on the left also covers an empty listing, where size() - 1 would wrap. With three
    // files, first_file gives index 0, two calls here give 1 and 2, and the next returns 0.
    if (dir_index + 1 >= dir_entries.size()) return 0;
    ++dir_index;
    write_dir_entry(rt, record_address, dir_entries[dir_index]);
    return record_address;
}

u32 BiosHle::card_erase(Runtime& rt, u32 path_address) {
    const std::string path = read_guest_string(rt, path_address);
    std::string name;
    if (!card_present || !parse_card_path(path, name)) return 0;
    const u32 erased = card.delete_file(name) ? 1 : 0;
    bios_log(*this, "[BIOS] erase(\"%s\") -> %d\n", path.c_str(), static_cast<int>(erased));
    return erased;
}

// Reports through an event instead of a return value: timeout without a usable card, "new" until
// the card is initialised, then done.
void BiosHle::card_info(u32 channel) {
    u32 spec = kCardSpecTimeout;
    if (!channel_ready(*this, channel)) {
        bios_log(*this, "[BIOS] _card_info(chan=0x%X) -> TIMOUT\n", channel);
    } else {
        spec = card_initialised ? kCardSpecDone : kCardSpecNew;
        bios_log(*this, "[BIOS] _card_info(chan=0) -> %s\n", card_initialised ? "IOE" : "NEW");
    }
    deliver_event(kCardBiosEvent, spec);
}

void BiosHle::card_load(u32 channel) {
    u32 spec = kCardSpecTimeout;
    if (channel_ready(*this, channel)) {
        // Set even when the card turns out to be unformatted: from here on card_info reports done,
        // and the missing format shows only in this call's own event.
        card_initialised = true;
        const bool formatted = card.is_formatted();
        spec = formatted ? kCardSpecDone : kCardSpecUnformatted;
        bios_log(*this, "[BIOS] _card_load(chan=0) -> %s\n", formatted ? "IOE" : "UNFORMATTED");
    }
    deliver_event(kCardBiosEvent, spec);
}

// Makes the same choice as card_info but signals the hardware event class, so a guest must have
// opened an event of that class to see it.
void BiosHle::card_status(u32 channel) {
    u32 spec = kCardSpecTimeout;
    if (channel_ready(*this, channel)) spec = card_initialised ? kCardSpecDone : kCardSpecNew;
    deliver_event(kCardHardwareEvent, spec);
}

void BiosHle::card_write_sector(Runtime& rt, u32 channel, u32 sector, u32 source) {
    if (!sector_ready(*this, channel, sector)) {
        deliver_event(kCardHardwareEvent, kCardSpecTimeout);
        return;
    }
    const std::vector<u8> frame = read_guest_bytes(rt, source, kCardFrameSize);
    card.write_frame(sector, frame.data());
    bios_log(*this, "[BIOS] _card_write(chan=0, sec=%u, src=0x%08X)\n", sector, source);
    deliver_event(kCardHardwareEvent, kCardSpecDone);
}

// The event goes out last, after the frame is in guest memory, so whoever reacts to it finds the
// data in place. An unusable channel or sector leaves the destination untouched and signals a
// timeout.
void BiosHle::card_read_sector(Runtime& rt, u32 channel, u32 sector, u32 destination) {
    if (!sector_ready(*this, channel, sector)) {
        deliver_event(kCardHardwareEvent, kCardSpecTimeout);
        return;
    }
    u8 frame[kCardFrameSize];
    card.read_frame(sector, frame);
    write_guest_bytes(rt, destination, frame, kCardFrameSize);
    bios_log(*this, "[BIOS] _card_read(chan=0, sec=%u, dst=0x%08X)\n", sector, destination);
    deliver_event(kCardHardwareEvent, kCardSpecDone);
}

// Clears by writing a frame of zeros, under the same channel and sector checks as a write.
void BiosHle::card_clear_sector(u32 channel, u32 sector) {
    if (!sector_ready(*this, channel, sector)) {
        deliver_event(kCardHardwareEvent, kCardSpecTimeout);
        return;
    }
    const u8 zeros[kCardFrameSize] = {};
    card.write_frame(sector, zeros);
    deliver_event(kCardHardwareEvent, kCardSpecDone);
}

}  // namespace velko3::runtime
