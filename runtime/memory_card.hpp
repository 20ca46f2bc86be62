#pragma once
// One memory card as a 128 KB image kept in a file: the header frame, fifteen directory frames,
// the broken-sector list and fifteen data blocks of 8 KB. Every change is written back to the
// file at once, so the file is always current while saves succeed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file_keeping.hpp"
#include "common/monotonic_clock.hpp"
#include "common/types.hpp"

namespace velko3::runtime {

inline constexpr u32 kCardFrameSize = 128;
inline constexpr u32 kCardFrameCount = 1024;
inline constexpr u32 kCardBlockSize = 8192;
inline constexpr u32 kCardBlockCount = 16;  // block 0 holds the header and the directory
inline constexpr u32 kCardDataBlocks = 15;
inline constexpr u32 kCardImageSize = kCardFrameSize * kCardFrameCount;
inline constexpr u32 kCardNameLength = 20;

// Directory states of a block's frame.
inline constexpr u32 kCardStateFree = 0xA0;
inline constexpr u32 kCardStateFirst = 0x51;
inline constexpr u32 kCardStateMiddle = 0x52;
inline constexpr u32 kCardStateLast = 0x53;
inline constexpr u32 kCardStateDeletedFirst = 0xA1;
inline constexpr u32 kCardStateDeletedMiddle = 0xA2;
inline constexpr u32 kCardStateDeletedLast = 0xA3;
inline constexpr u16 kCardNoLink = 0xFFFF;

// How long the card waits for another program to let go of its file, at the start of a run and
// at its end, and how often an image that has not reached its file is written again in play.
inline constexpr u64 kCardWaitNs = 10'000'000'000ull;
inline constexpr u64 kCardRetryNs = 250'000'000ull;

// The pause between two tries of a card file that another program holds: one retry interval.
void pause_before_trying_the_card_again();

// One file as the card's directory lists it.
struct CardFileEntry {
    std::string name;    // at most 20 characters
    u32 state = 0;       // directory state of the first block
    u32 size = 0;        // bytes
    u32 head_block = 0;  // block number 1 to 15
};

class MemoryCard {
public:
    std::vector<u8> image;
    std::filesystem::path path;  // empty: save does nothing and fails
    // The file the load found behind `path`'s links: the file the lock is for and the file every
    // save replaces, for the whole run, wherever the links are pointed later.
    std::filesystem::path held_file;
    u64 frames_read = 0;
    u64 frames_written = 0;
    // Held from a successful load on, on "<card>.lock" beside the card (the card itself cannot
    // carry it, since every save puts a new file in its place): no other game saves on this card.
    // The lock file stays when the game ends, so two games can never hold locks on two files of
    // one name; only the lock of a link's own name, taken while the file behind it is found, is
    // removed once the lock beside that file is held.
    FileLock lock;
    // Why the file is behind the image (the last save failed); empty while the file is current.
    std::string unsaved_reason;
    // Every warning the card printed is counted and the last one's text (after "[WARN] ") kept,
    // so that a front end without a console can show it too.
    u32 warning_count = 0;
    std::string last_warning;
    // What the waits and retries are timed by: the machine's steady clock and a pause of one
    // retry interval, or a test's own.
    MonotonicClock clock = monotonic_ns;
    void (*pause)() = pause_before_trying_the_card_again;

    MemoryCard();

    // Binds the card to a file, held for this card alone: links at the path are followed once,
    // and what is at the path is decided only once the lock is held. A missing file is created
    // freshly formatted; an existing file that is no card image is kept under a ".bad" name and
    // replaced by a formatted card. Temporary files that a killed game left beside the card are
    // removed. False, with the reason in `error`, when the card cannot be used: a folder, a FIFO
    // or a device at the path (refused before anything there is opened), a loop of links, a card
    // that another game holds, a file that cannot be created. A card file that cannot be read
    // loads a formatted card with a warning and is never written in this run (one that another
    // program holds for itself is first waited for, up to 10 s, with one line); one without write
    // permission (the read-only attribute on Windows) loads with a warning and is not written
    // while it has none; a card whose lock file cannot be made loads with a warning and is never
    // written.
    bool load(const std::filesystem::path& file, std::string* error = nullptr);
    // Writes the whole image to a new temporary file beside the held file, flushes it and moves
    // it over the held file, so the file holds either the old or the new image at every moment;
    // a link at the card path stays as it is. A failure leaves the card file as it was, removes
    // the temporary and prints one warning, the first after a success (none when the load said
    // that saves stay in memory); the image is then written again while the game runs
    // (`keep_trying_to_save`) and at its end (`finish_saving`). A save never waits: the game's
    // one thread would freeze with it.
    bool save();
    // Called once a frame while the game runs: an image that a failed save left off its file (for
    // a reason that may pass: another program had the card open, the disk was full) is written
    // again, at most once every retry interval, until it reaches the file.
    void keep_trying_to_save();
    // At the end of a run: an image that has not reached its file is tried again, for up to 10 s
    // while another program has the card open (one line says the game waits for it); if it still
    // cannot be written it is written beside the card as "<card>.unsaved<N><extension>" and a
    // warning says where. True when the run's saves are on disk in one of the two.
    bool finish_saving();
    // A failed save's image has not reached the file yet: `finish_saving` has work to do.
    bool saves_pending() const { return save_retry_wanted; }

    void format();  // in memory only; the callers save
    bool is_formatted() const;

    s32 find_file(const std::string& name) const;
    s32 create_file(const std::string& name, u32 blocks);
    bool delete_file(const std::string& name);
    std::vector<CardFileEntry> list_files(const std::string& pattern) const;

    // 0-based block indices from index on, following the next-links; a link out of range or
    // back into the chain ends it.
    std::vector<u32> block_chain(u32 index) const;
    u32 file_size(u32 index) const;

    // Bounded by the file's blocks (8 KB each), not by its size word.
    u32 read_file(u32 index, u32 position, u8* dst, u32 length);
    u32 write_file(u32 index, u32 position, const u8* src, u32 length);
    // The room a file has from position on: how many bytes a read or write there can move.
    u32 file_room(u32 index, u32 position) const;

    bool read_frame(u32 frame, u8* dst);
    bool write_frame(u32 frame, const u8* src);

    void update_checksum(u32 frame);

private:
    // The load's steps: what the load found decides how the card plays.
    void start_over(const std::filesystem::path& file);
    bool refuse(std::string* error, const std::string& why);
    bool play_without_lock(const std::string& lock_error, std::string* error);
    bool bind_to_held_file(std::string* error);
    bool start_fresh_card(std::string* error);
    bool play_unreadable_card(const std::string& why);
    bool play_read_only_card(bool valid);
    bool replace_what_is_no_card(std::string* error);
    bool take_image(const std::vector<u8>& bytes);

    u8* frame_data(u32 frame) { return image.data() + static_cast<std::size_t>(frame) * kCardFrameSize; }
    const u8* frame_data(u32 frame) const { return image.data() + static_cast<std::size_t>(frame) * kCardFrameSize; }
    std::string stored_name(u32 frame) const;
    bool write_to_file(std::string& why);
    bool read_held_file(std::vector<u8>& bytes, std::string& why);
    bool wait_for_the_other_program(const std::function<bool()>& try_once);
    bool keep_image_beside();
    void warn(const std::string& text);

    // The load said that this run's saves stay in memory (a card that cannot be locked, read or
    // written): the failures that follow repeat nothing until a save succeeds.
    bool load_said_saves_stay_in_memory = false;
    // The held file could not be read at the load: the image is not what it holds, so it is
    // never written in this run, whatever becomes of its permissions.
    bool held_file_unread = false;
    // A save failed while the card is meant to be written, and said so: the image is not on disk
    // yet and is written again until it is; the failures meanwhile print nothing.
    bool save_retry_wanted = false;
    // The last failure was another program holding the card open; it may let go.
    bool held_open_by_another_program = false;
    u64 last_save_try_ns = 0;
};

u8 frame_checksum(const u8* frame);
bool wildcard_match(const std::string& pattern, const std::string& name);
u16 read_u16_le(const u8* bytes);
u32 read_u32_le(const u8* bytes);

}  // namespace velko3::runtime
