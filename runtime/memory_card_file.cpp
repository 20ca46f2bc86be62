// The card's file: binding the image to the file that holds it (the load, whose steps decide how
// the card plays), and writing it back after every change. Keeping the file safe on disk (the
// lock, links, the rewrite in one step) is common/file_keeping's.
#include <chrono>
#include <system_error>
#include <thread>

#include "common/file_keeping.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "runtime/memory_card.hpp"

namespace velko3::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderInTheWay = "a folder is in the way";
constexpr const char* kHeldOpen = "another program has the card open: ";
constexpr const char* kUnsavedLabel = "unsaved";
// One try while the game plays: a refused save is tried again at a later frame instead.
constexpr ReplacePatience kNoWaitInPlay{1};

}  // namespace

void pause_before_trying_the_card_again() { std::this_thread::sleep_for(std::chrono::nanoseconds(kCardRetryNs)); }

bool MemoryCard::load(const fs::path& file, std::string* error) {
    start_over(file);
    std::string why;
    fs::path shown;
    EntryKind kind = EntryKind::missing;
    // Only what no card can be is refused before the lock, and by a look that opens nothing: a
    // FIFO's open would wait, and a refused game must not open a card that another game saves.
    if (!follow_shown_links(file, shown, why) || !look_at(shown, kind, why)) return refuse(error, why);
    if (kind == EntryKind::folder) return refuse(error, kFolderInTheWay);
    if (kind == EntryKind::other) return refuse(error, kNotRegularFile);
    make_parent_folder(shown);
    switch (hold_file(shown, lock, held_file, &why)) {
    case FileLock::Take::held: break;
    case FileLock::Take::in_use: return refuse(error, "in use by another game");
    case FileLock::Take::failed: return play_without_lock(why, error);
    }
    remove_left_temporaries(held_file);
    return bind_to_held_file(error);
}

void MemoryCard::start_over(const fs::path& file) {
    path = file;
    held_file.clear();
    lock.release();
    unsaved_reason.clear();
    load_said_saves_stay_in_memory = false;
    held_file_unread = false;
    save_retry_wanted = false;
    held_open_by_another_program = false;
}

bool MemoryCard::refuse(std::string* error, const std::string& why) {
    lock.release();
    if (error) *error = why;
    return false;
}

// Without the lock no save may go to the file; a card that is there is still played.
bool MemoryCard::play_without_lock(const std::string& lock_error, std::string* error) {
    std::vector<u8> bytes;
    std::string why;
    if (!read_file_start(held_file, kCardImageSize, bytes, why) || !take_image(bytes))
        return refuse(error, "cannot lock it: " + lock_error);
    warn("Memory Card cannot be locked, saves stay in memory: " + utf8_from_path(path) + " (" + lock_error + ")");
    load_said_saves_stay_in_memory = true;
    return true;
}

// What is at the path is decided here, with the lock held: whatever another game did before it
// let the card go (made it, saved on it) is what this game finds.
bool MemoryCard::bind_to_held_file(std::string* error) {
    EntryKind kind = EntryKind::missing;
    std::string why;
    if (!look_at(held_file, kind, why)) return refuse(error, why);
    switch (kind) {
    case EntryKind::missing: return start_fresh_card(error);
    case EntryKind::folder: return refuse(error, kFolderInTheWay);
    case EntryKind::other: return refuse(error, kNotRegularFile);
    case EntryKind::regular: break;
    }
    std::vector<u8> bytes;
    if (!read_held_file(bytes, why)) return play_unreadable_card(why);
    const bool valid = take_image(bytes);
    if (is_read_only(held_file)) return play_read_only_card(valid);
    return valid || replace_what_is_no_card(error);
}

bool MemoryCard::start_fresh_card(std::string* error) {
    format();
    std::string why;
    return write_to_file(why) || refuse(error, why);
}

// What the file holds is not known, so nothing may replace it: not a fresh card, not this run's
// saves, even when it can be read again later.
bool MemoryCard::play_unreadable_card(const std::string& why) {
    format();
    held_file_unread = true;
    warn("Memory Card cannot be read, saves stay in memory: " + utf8_from_path(path) + " (" + why + ")");
    load_said_saves_stay_in_memory = true;
    return true;
}

bool MemoryCard::play_read_only_card(bool valid) {
    if (!valid) format();  // the file stays as the player left it
    warn("Memory Card is read-only, saves stay in memory: " + utf8_from_path(path));
    load_said_saves_stay_in_memory = true;
    return true;
}

bool MemoryCard::replace_what_is_no_card(std::string* error) {
    format();
    fs::path kept_as;
    if (!move_aside(held_file, kept_as)) return refuse(error, "no card image, and it cannot be moved aside");
    log::out("Memory Card: %s is no card image; kept it as %s and started a fresh card\n", utf8_from_path(path).c_str(),
             utf8_from_path(kept_as).c_str());
    std::string why;
    return write_to_file(why) || refuse(error, why);
}

// Another program that holds the card for itself (a backup tool, a sync client) may let go in a
// moment: the card is read again for a while before it counts as unreadable.
bool MemoryCard::read_held_file(std::vector<u8>& bytes, std::string& why) {
    const auto read_once = [&] {
        return read_file_start(held_file, kCardImageSize, bytes, why, &held_open_by_another_program);
    };
    if (read_once() || wait_for_the_other_program(read_once)) return true;
    if (held_open_by_another_program) why = kHeldOpen + why;
    return false;
}

// Tries again, one pause apart, for as long as another program holds the card and up to the
// card's wait; one line says that the game waits. True once a try succeeds.
bool MemoryCard::wait_for_the_other_program(const std::function<bool()>& try_once) {
    if (!held_open_by_another_program) return false;
    log::out_flushed("Memory Card: waiting up to %llu s for another program to let go of the card: %s\n",
                     log::ull(kCardWaitNs / 1'000'000'000ull), utf8_from_path(path).c_str());
    const u64 start = clock();
    while (held_open_by_another_program && clock() - start < kCardWaitNs) {
        pause();
        if (try_once()) return true;
    }
    return false;
}

// A card image is all 131,072 bytes, beginning "MC"; anything else leaves the image as it was.
bool MemoryCard::take_image(const std::vector<u8>& bytes) {
    if (bytes.size() != kCardImageSize || bytes[0] != 'M' || bytes[1] != 'C') return false;
    image = bytes;
    return true;
}

bool MemoryCard::save() {
    if (path.empty()) return false;
    std::string why;
    if (write_to_file(why)) {
        if (save_retry_wanted) log::out_flushed("Memory Card saved after all: %s\n", utf8_from_path(path).c_str());
        unsaved_reason.clear();
        load_said_saves_stay_in_memory = false;
        save_retry_wanted = false;
        return true;
    }
    unsaved_reason = why;
    last_save_try_ns = clock();
    if (!load_said_saves_stay_in_memory && !save_retry_wanted) {
        warn("Failed to save Memory Card: " + utf8_from_path(path) + " (" + why + "); trying again while the game runs");
        save_retry_wanted = true;
    }
    return false;
}

void MemoryCard::keep_trying_to_save() {
    if (save_retry_wanted && clock() - last_save_try_ns >= kCardRetryNs) save();
}

bool MemoryCard::finish_saving() {
    if (!save_retry_wanted) return true;
    const auto save_once = [this] { return save(); };
    if (save_once() || wait_for_the_other_program(save_once)) return true;
    return keep_image_beside();
}

// The last way to keep what the player saved in this run: a new file beside the card.
bool MemoryCard::keep_image_beside() {
    fs::path kept_as;
    std::string why;
    if (write_copy_beside(held_file, kUnsavedLabel, image.data(), image.size(), kept_as, why)) {
        warn("Memory Card could not be saved: " + utf8_from_path(path) + " (" + unsaved_reason + "); this run's card is kept as " +
             utf8_from_path(kept_as));
        return true;
    }
    warn("Memory Card could not be saved, this run's saves are lost: " + utf8_from_path(path) + " (" + unsaved_reason +
         "; a copy beside it failed too: " + why + ")");
    return false;
}

bool MemoryCard::write_to_file(std::string& why) {
    held_open_by_another_program = false;
    if (!lock.held()) {
        why = "the card is not locked";
    } else if (held_file_unread) {
        why = "the card file cannot be read";
    } else if (is_read_only(held_file)) {
        why = "the card file is read-only";
    } else {
        make_parent_folder(held_file);
        if (replace_file_contents(held_file, image.data(), image.size(), why, kNoWaitInPlay,
                                  &held_open_by_another_program))
            return true;
        if (held_open_by_another_program) why = kHeldOpen + why;
    }
    return false;
}

void MemoryCard::warn(const std::string& text) {
    log::err("[WARN] %s\n", text.c_str());
    last_warning = text;
    ++warning_count;
}

}  // namespace velko3::runtime
