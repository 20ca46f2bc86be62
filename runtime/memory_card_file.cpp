// The card's file: binding the image to the file that holds it (the load, whose steps decide how
// the card plays), and writing it back after every change. Keeping the file safe on disk (the
// lock, links, the rewrite in one step) is common/file_keeping's.
#include <system_error>

#include "common/file_keeping.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "runtime/memory_card.hpp"

namespace velko3::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderInTheWay = "a folder is in the way";
constexpr const char* kNotRegular = "not a regular file";

// Makes the folder a file goes in, when missing; a failure shows when the file is written.
void make_folder_for(const fs::path& file) {
    std::error_code ignored;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
}

}  // namespace

bool MemoryCard::load(const fs::path& file, std::string* error) {
    start_over(file);
    std::string why;
    fs::path shown;
    EntryKind kind = EntryKind::missing;
    // Only what no card can be is refused before the lock, and by a look that opens nothing: a
    // FIFO's open would wait, and a refused game must not open a card that another game saves.
    if (!follow_shown_links(file, shown, why) || !look_at(shown, kind, why)) return refuse(error, why);
    if (kind == EntryKind::folder) return refuse(error, kFolderInTheWay);
    if (kind == EntryKind::other) return refuse(error, kNotRegular);
    make_folder_for(shown);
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
    save_failure_reported = false;
    load_said_saves_stay_in_memory = false;
    held_file_unread = false;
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
    case EntryKind::other: return refuse(error, kNotRegular);
    case EntryKind::regular: break;
    }
    std::vector<u8> bytes;
    if (!read_file_start(held_file, kCardImageSize, bytes, why)) return play_unreadable_card(why);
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
        unsaved_reason.clear();
        save_failure_reported = false;
        load_said_saves_stay_in_memory = false;
        return true;
    }
    unsaved_reason = why;
    if (!save_failure_reported && !load_said_saves_stay_in_memory)
        warn("Failed to save Memory Card: " + utf8_from_path(path) + " (" + why + ")");
    save_failure_reported = true;
    return false;
}

bool MemoryCard::write_to_file(std::string& why) {
    if (!lock.held()) {
        why = "the card is not locked";
    } else if (held_file_unread) {
        why = "the card file cannot be read";
    } else if (is_read_only(held_file)) {
        why = "the card file is read-only";
    } else {
        make_folder_for(held_file);
        return replace_file_contents(held_file, image.data(), image.size(), why);
    }
    return false;
}

void MemoryCard::warn(const std::string& text) {
    log::err("[WARN] %s\n", text.c_str());
    last_warning = text;
    ++warning_count;
}

}  // namespace velko3::runtime
