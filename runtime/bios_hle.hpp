#pragma once
// BIOS services served natively: the A0, B0 and C0 vectors, events, the interrupt-handler
// list, the exception-exit hook, SYSCALL and the memory-card file layer. The emulated machine
// has no BIOS code; every call is answered here from a0..a3 with the result in v0.
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log.hpp"
#include "common/types.hpp"
#include "runtime/memory_card.hpp"

namespace velko3::runtime {

class Runtime;
struct CpuContext;

struct BiosEvent {
    u32 event_class = 0;
    u32 spec = 0;
    u32 mode = 0;
    u32 callback = 0;  // guest address; 0 = none
    bool enabled = false;
    bool ready = false;
};

struct InterruptHandlerEntry {
    u32 priority = 0;  // 0 to 3
    u32 struc = 0;     // guest record: +4 second handler, +8 first handler
};

// One open file on the card.
struct OpenCardFile {
    u32 head_block = 0;  // 0-based index (0 to 14) of the file's first block
    u32 position = 0;    // byte offset of the next read or write
    bool nowait = false;  // completion is reported by event, the call returns 0
    std::string name;     // the path without "bu00:"
};

// Card event classes and specs.
inline constexpr u32 kCardBiosEvent = 0xF4000001;
inline constexpr u32 kCardHardwareEvent = 0xF0000011;
inline constexpr u32 kCardSpecDone = 0x0004;
inline constexpr u32 kCardSpecTimeout = 0x0100;
inline constexpr u32 kCardSpecNew = 0x2000;
inline constexpr u32 kCardSpecUnformatted = 0x8000;

inline constexpr u32 kFirstEventHandle = 0xF1000001;
// Bounds on the tables a guest grows with its calls. A delivery with the callback queue full
// is dropped and counted; an OpenEvent with the table full fails with -1, as a BIOS whose
// event slots are all taken does, and so does a card open with every file slot taken; a
// SysEnqIntRP with the list full is ignored.
inline constexpr std::size_t kPendingCallbackLimit = 4096;
inline constexpr std::size_t kOpenEventLimit = 4096;
inline constexpr std::size_t kInterruptHandlerLimit = 256;
inline constexpr std::size_t kOpenFileLimit = 16;
inline constexpr u32 kFirstCardDescriptor = 3;
// The last descriptor an open hands out: the guest reads the result as a signed int, where a
// negative one is a failure, so the numbering stops below 0x80000000 and later opens fail.
inline constexpr u32 kLastCardDescriptor = 0x7FFFFFFF;
inline constexpr u32 kGuestStringLimit = 256;
inline constexpr u32 kDirEntrySize = 40;

class BiosHle {
public:
    u32 next_event_handle = kFirstEventHandle;
    std::unordered_map<u32, BiosEvent> events;
    std::vector<u32> pending_callbacks;  // run at the next VBlank delivery, in this order
    u64 dropped_callbacks = 0;  // deliveries that found the queue full
    std::vector<InterruptHandlerEntry> interrupt_handlers;  // ascending priority, stable
    u32 custom_exit = 0;  // SetCustomExitFromException record; 0 = none
    u32 heap_base = 0;
    u32 heap_size = 0;
    u64 bios_calls = 0;
    bool log_enabled = true;  // the "[BIOS]" lines; the guest's own text prints always
    MemoryCard card;  // formatted in memory and backed by no file until attached
    bool card_present = false;
    bool card_initialised = false;
    // The descriptor the next successful open gets: it counts up from 3 and a closed descriptor
    // is not handed out again until reset (kOpenFileLimit bounds the table, not the numbers).
    u32 next_fd = kFirstCardDescriptor;
    std::unordered_map<u32, OpenCardFile> open_files;
    std::vector<CardFileEntry> dir_entries;  // the list taken by the last firstfile
    u64 dir_index = 0;
    // The generator of rand: each BiosHle has its own, so two runtimes in one process draw
    // independently; a reset does not restart the sequence.
    u32 rand_seed = 1;

    // Clears the tables; the card, card_present, log_enabled and rand_seed are kept.
    void reset();

    // Whether the target is the A0, B0 or C0 vector in any segment.
    static bool is_vector(u32 target);
    // True when the target is a BIOS vector in any segment and the call was served.
    bool call_vector(CpuContext& ctx, Runtime& rt, u32 target);
    void call_a0(CpuContext& ctx, Runtime& rt, u32 function);
    void call_b0(CpuContext& ctx, Runtime& rt, u32 function);
    void call_c0(CpuContext& ctx, Runtime& rt, u32 function);
    // Never halts and never moves the program counter.
    void syscall(CpuContext& ctx, Runtime& rt, u32 address);

    // Marks ready, or queues the callback of, every enabled event of this class and spec. With
    // kPendingCallbackLimit callbacks already queued a callback is dropped and counted.
    void deliver_event(u32 event_class, u32 spec);
    void queue_callback(u32 callback);
    std::vector<u32> take_pending_callbacks();

    // Bytes from the address up to a zero byte or kGuestStringLimit bytes.
    static std::string read_guest_string(Runtime& rt, u32 address);

    // Loads or creates the card image at the path and holds it for this run; called before the
    // guest runs. False, with the reason in `error`, when the card cannot be used
    // (MemoryCard::load).
    bool attach_memory_card(const std::filesystem::path& path, std::string* error = nullptr);

    // The card file layer. Results go to v0; -1 is 0xFFFFFFFF.
    u32 file_open(Runtime& rt, u32 path_address, u32 flags);
    u32 file_seek(u32 fd, s32 offset, u32 whence);
    u32 file_read(Runtime& rt, u32 fd, u32 destination, u32 length);
    u32 file_write(Runtime& rt, u32 fd, u32 source, u32 length);
    u32 file_close(u32 fd);
    u32 card_format(Runtime& rt, u32 path_address);
    u32 first_file(Runtime& rt, u32 pattern_address, u32 record_address);
    u32 next_file(Runtime& rt, u32 record_address);
    u32 card_erase(Runtime& rt, u32 path_address);
    void card_info(u32 channel);
    void card_load(u32 channel);
    void card_status(u32 channel);
    void card_write_sector(Runtime& rt, u32 channel, u32 sector, u32 source);
    void card_read_sector(Runtime& rt, u32 channel, u32 sector, u32 destination);
    void card_clear_sector(u32 channel, u32 sector);

    // "bu00:NAME" in either letter case of "bu"; gives NAME, which may be empty.
    static bool parse_card_path(const std::string& path, std::string& name);
    // The guest's 40-byte DIRENTRY record.
    static void write_dir_entry(Runtime& rt, u32 address, const CardFileEntry& entry);
};

// A "[BIOS]" diagnostic line, printed only while the log switch is on.
void bios_log(const BiosHle& bios, const char* format, ...) VELKO3_PRINTF_FORMAT(2, 3);

}  // namespace velko3::runtime
