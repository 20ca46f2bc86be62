#pragma once
// One memory card as a 128 KB image kept in a file: the header frame, fifteen directory frames,
// the broken-sector list and fifteen data blocks of 8 KB. Every change is written back to the
// file at once, so the file is always current while saves succeed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/file_keeping.hpp"
#include "common/monotonic_clock.hpp"
#include "common/types.hpp"
#include "runtime/card_copy.hpp"

namespace velko3::runtime {

inline constexpr u32 kCardFrameSize = 128;
inline constexpr u32 kCardFrameCount = 1024;
inline constexpr u32 kCardBlockSize = 8192;
inline constexpr u32 kCardBlockCount = 16;  // block 0 holds the header and the directory
inline constexpr u32 kCardDataBlocks = 15;
inline constexpr u32 kCardImageSize = kCardFrameSize * kCardFrameCount;
inline constexpr u32 kCardNameLength = 20;

// A formatted card's image: all kCardImageSize bytes, beginning "MC".
bool is_card_image(const std::vector<u8>& bytes);

// Directory states of a block's frame.
inline constexpr u32 kCardStateFree = 0xA0;
inline constexpr u32 kCardStateFirst = 0x51;
inline constexpr u32 kCardStateMiddle = 0x52;
inline constexpr u32 kCardStateLast = 0x53;
inline constexpr u32 kCardStateDeletedFirst = 0xA1;
inline constexpr u32 kCardStateDeletedMiddle = 0xA2;
inline constexpr u32 kCardStateDeletedLast = 0xA3;
inline constexpr u16 kCardNoLink = 0xFFFF;

// How long the card waits for another program to let go of its file at the start of a run and
// at its end, and the pause between two tries meanwhile. While the game plays, a save that did
// not reach the file is tried again after the first retry interval, then after twice as long
// while the same cause repeats, up to the longest.
inline constexpr u64 kCardWaitNs = 10'000'000'000ull;
inline constexpr u64 kCardRetryNs = 250'000'000ull;
inline constexpr u64 kCardLongestRetryNs = 4'000'000'000ull;
// How long a save that another program's open handle refuses may stay behind without a word: a
// virus scanner or a sync client looks at the card after every save, for a moment. Meanwhile it
// is tried again at every frame.
inline constexpr u64 kCardQuietNs = 2'000'000'000ull;
// One file as the card's directory lists it.
struct CardFileEntry {
    std::string name;    // at most 20 characters
    u32 state = 0;       // directory state of the first block
    u32 size = 0;        // bytes
    u32 head_block = 0;  // block number 1 to 15
};

// How the card's file stands against the image in memory.
enum class CardFile : u8 {
    none,        // no file: a card made in memory, or one whose load was refused
    current,     // the file holds every save
    behind,      // a save did not reach it, for a cause that may pass: written again while the game runs
    unreadable,  // it could not be read at the start, so nothing of this run may replace it
    read_only,   // it has no write permission: saves reach it once it has
    unlocked,    // no lock could be taken, so another game may save on it: nothing of this run goes to it
};

// One thing the card tells the player: a warning (standard error, after "[WARN] ") or a plain
// line (standard output), with the card's path apart, so that a title can leave it out.
struct CardNotice {
    bool warning = false;
    std::string headline;  // "Failed to save Memory Card"
    std::string path;      // the card, as given
    std::string reason;    // in brackets after the path; none when empty
    std::string rest;      // what follows
    // When not empty, what the brackets list in place of `reason`, one after another (the
    // copies a start names); a title shows the first few.
    std::vector<std::string> items;
};
// "<headline>: <path> (<reason>)<rest>"
std::string notice_line(const CardNotice& notice);
// "<headline> (<reason>)<rest>"
std::string notice_without_path(const CardNotice& notice);
// The same with a long list cut short for a window's title: its first items, then how many more.
inline constexpr std::size_t kCardTitleItems = 3;
std::string notice_for_title(const CardNotice& notice);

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
    CardFile file_state = CardFile::none;
    // Why the card file lacks this run's last save; empty while it holds every save.
    std::string unsaved_reason;
    // While the card file lacks this run's saves: the copy that keeps them, beside the card or,
    // where none can be written there, in the card's folder under the copies' root.
    CardCopy copy;
    // The copies' root, where the copies go that cannot be written beside the card, each card's
    // in a folder of its own, and where every start looks for them; empty: kCardCopiesFolder
    // under the user's application-data folder.
    std::filesystem::path spare_folder;
    // What the card told the player and a front end has not shown yet (the oldest go past 32),
    // and how many warnings it printed in all.
    std::vector<CardNotice> untold;
    u32 warning_count = 0;
    // What the waits and retries are timed by: the machine's steady clock, and a pause that
    // sleeps (null) or does what a front end must go on doing meanwhile; a test's own.
    MonotonicClock clock = monotonic_ns;
    std::function<void(u64 ns)> pause;

    MemoryCard();
    ~MemoryCard();
    MemoryCard(const MemoryCard&) = delete;
    MemoryCard& operator=(const MemoryCard&) = delete;

    // Binds the card to a file, held for this card alone: links at the path are followed once,
    // and what is at the path is decided only once the lock is held. A missing file is created
    // freshly formatted; an existing file that is no card image is kept under a ".bad" name and
    // replaced by a formatted card. Temporary files that a killed game left beside the card are
    // removed, but for a whole card image other than the card's (a save staged while another
    // program had the card open), which is kept as a copy. False, with the reason in `error`, when the card cannot be used: a folder, a FIFO
    // or a device at the path (refused before anything there is opened), a loop of links, a card
    // that another game holds, a file that cannot be created. Another program that holds the card
    // or its lock file for itself is waited for, up to 10 s, with one line. A card file that
    // cannot be read, one without write permission (the read-only attribute on Windows), and one
    // whose lock cannot be taken load with a warning that says where their saves will go (a
    // copy beside the card, one in its folder under the copies' root, or none). Copies of earlier
    // runs' saves are named with when each was written (`find_earlier_copies`), and the
    // temporaries that killed writers of them left beside the card and in its folders under the
    // root are removed.
    bool load(const std::filesystem::path& file, std::string* error = nullptr);
    // Writes the whole image to a new temporary file beside the held file, flushes it and moves
    // it over the held file, so the file holds either the old or the new image at every moment;
    // a link at the card path stays as it is. A save never waits: the game's one thread would
    // freeze with it. One that fails is written again while the game runs
    // (`keep_trying_to_save`) and at its end (`finish_saving`), and one warning says so: at
    // once, or, when another program has the card open, only once it has been behind for a
    // while, tried again at every frame meanwhile. From that warning on, and until the card file
    // holds the image again, the image is also kept in a copy (`copy`), and a copy that stops
    // following the saves is said once. The image written
    // for a try that another program refused waits whole for the next, which only moves it.
    bool save();
    // Called once a frame while the game runs: an image that a failed save left off its file is
    // written again once its retry interval has passed, until it reaches the file.
    void keep_trying_to_save();
    // At the end of a run: an image that has not reached its file is tried again, for up to 10 s
    // while another program has the card open (one line says the game waits for it; the copy is
    // brought up to date first); one that still cannot be written stays in its copy, and a
    // warning says where and what it holds. True when all the run's saves are on disk in one of
    // the two.
    bool finish_saving();
    // The card file lacks this run's saves: `finish_saving` has work to do.
    bool saves_pending() const { return !unsaved_reason.empty(); }
    // What the card file lacks and why, for a run's summary: "not current, the last save failed
    // (<reason>)" or, for a file this run may not write, "not written in this run (<reason>)",
    // then what the copy holds and where (`CardCopy::text`). Empty while it holds every save.
    std::string unsaved_text() const;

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
    LockTry hold_waiting(const std::filesystem::path& shown, std::string& why);
    bool play_without_lock(const std::string& lock_error, std::string* error);
    bool bind_to_held_file(std::string* error);
    bool start_fresh_card(std::string* error);
    bool play_unreadable_card(const std::string& why);
    bool play_read_only_card(bool valid);
    bool replace_what_is_no_card(std::string* error);
    bool take_image(const std::vector<u8>& bytes);
    void bar_writes(CardFile state, const std::string& reason);
    void keep_or_remove_left_temporaries();
    const CopyPlace& place_at_start();
    std::string saves_go();
    void tell_of_earlier_copies();

    u8* frame_data(u32 frame) { return image.data() + static_cast<std::size_t>(frame) * kCardFrameSize; }
    const u8* frame_data(u32 frame) const { return image.data() + static_cast<std::size_t>(frame) * kCardFrameSize; }
    std::string stored_name(u32 frame) const;

    // The saves' steps.
    Tried write_to_card(std::string& why);
    Tried wait_for_the_other_program(const std::function<Tried()>& try_once,
                                     const std::function<void()>& before_waiting = {});
    bool try_to_write();
    void landed();
    void fell_behind(Tried tried, const std::string& why);
    void say_behind();
    void keep_saves_of_a_card_not_written();
    bool follow_in_copy();
    bool keep_at_the_end();
    void tell(bool warning, const std::string& headline, const std::string& reason, const std::string& rest,
              std::vector<std::string> items = {});

    // A failed save's retries: since when the file is behind, when it is tried next and how long
    // after that, the last try's answer, and what the player was told: that the saves did not
    // reach the file, that no copy can keep them, that the copy stopped following them, that the
    // game waits for the card at its end (each of which a landing answers with "saved after
    // all").
    struct SaveRetry {
        u64 since_ns = 0;
        u64 next_ns = 0;
        u64 interval_ns = kCardRetryNs;
        Tried last = Tried::done;
        bool failure_told = false;
        bool no_copy_told = false;
        bool stale_told = false;
        bool wait_told = false;
    };
    SaveRetry retry;
    // The image of the last try that another program refused, whole beside the card, waiting for
    // the next try's move.
    StagedReplacement staged;
    // Why this run may not write the card file (read-only, unreadable, unlocked), as the load's
    // warning said.
    std::string barred_reason;
    // The image as the card file holds it, as far as this run knows (what the load took, or the
    // last image written): a card this run may not write needs a copy only once it differs.
    std::vector<u8> saved_image;
    // When the card file was last written before this run, as the load found it; none for a card
    // the load made: a copy older than it lacks the card's later saves.
    std::optional<std::filesystem::file_time_type> card_written;
    // Where a copy would go, as the start found it for its word (asked for only when needed).
    std::optional<CopyPlace> start_place;
};

u8 frame_checksum(const u8* frame);
bool wildcard_match(const std::string& pattern, const std::string& name);

}  // namespace velko3::runtime
