// The card's file: binding the image to the file that holds it (the load, whose steps decide how
// the card plays), writing it back after every change, and keeping the saves that cannot reach
// it in a copy (runtime/card_copy: beside the card, else in its folder under the copies' root in
// the user's data folder). Keeping a file safe on disk (the lock, links, the rewrite in one step)
// is common/file_keeping's.
#include <algorithm>
#include <optional>
#include <system_error>

#include "common/file_keeping.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "runtime/memory_card.hpp"

namespace velko3::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderInTheWay = "a folder is in the way";
constexpr const char* kHeldOpen = "another program has the card open: ";
constexpr const char* kLockHeldOpen = "another program has the card's lock file open: ";
constexpr const char* kReadOnly = "the card file is read-only";
constexpr const char* kUnreadable = "the card file cannot be read: ";
constexpr const char* kUnlocked = "the card cannot be locked: ";
constexpr std::size_t kMostUntold = 32;

std::optional<fs::file_time_type> last_written(const fs::path& file) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return written;
}

// The brackets' text: the reason, or the items one after another, the first `most` of them and
// how many more.
std::string bracketed(const CardNotice& notice, std::size_t most) {
    if (notice.items.empty()) return notice.reason;
    std::string text;
    const std::size_t shown = std::min(most, notice.items.size());
    for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : "; ") + notice.items[i];
    if (shown < notice.items.size()) text += "; and " + std::to_string(notice.items.size() - shown) + " more";
    return text;
}

std::string notice_text(const CardNotice& notice, bool with_path, std::size_t most_items) {
    std::string text = notice.headline;
    if (with_path && !notice.path.empty()) text += ": " + notice.path;
    const std::string inside = bracketed(notice, most_items);
    if (!inside.empty()) text += " (" + inside + ")";
    return text + notice.rest;
}

constexpr std::size_t kEveryItem = static_cast<std::size_t>(-1);

}  // namespace

std::string notice_line(const CardNotice& notice) { return notice_text(notice, true, kEveryItem); }
std::string notice_without_path(const CardNotice& notice) { return notice_text(notice, false, kEveryItem); }
std::string notice_for_title(const CardNotice& notice) { return notice_text(notice, false, kCardTitleItems); }

MemoryCard::~MemoryCard() { drop_staged(staged); }

// ---- the load ----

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
    const LockTry taken = hold_waiting(shown, why);
    if (taken == LockTry::in_use) return refuse(error, "in use by another game");
    copy.bind(held_file, spare_folder, false);
    bool bound = false;
    switch (taken) {
    case LockTry::held:
        keep_or_remove_left_temporaries();
        bound = bind_to_held_file(error);
        break;
    case LockTry::in_use: break;
    case LockTry::held_open: bound = play_without_lock(kLockHeldOpen + why, error); break;
    case LockTry::failed: bound = play_without_lock(why, error); break;
    }
    if (!bound) return false;
    saved_image = image;
    tell_of_earlier_copies();
    return true;
}

void MemoryCard::start_over(const fs::path& file) {
    drop_staged(staged);
    path = file;
    held_file.clear();
    lock.release();
    file_state = CardFile::none;
    unsaved_reason.clear();
    copy = CardCopy{};
    saved_image.clear();
    retry = SaveRetry{};
    barred_reason.clear();
    card_written.reset();
    start_place.reset();
}

bool MemoryCard::refuse(std::string* error, const std::string& why) {
    lock.release();
    file_state = CardFile::none;
    if (error) *error = why;
    return false;
}

// Another program that holds the lock file for itself (a backup tool that opens every file of
// the folder) may let go in a moment: it is waited for as one that holds the card.
LockTry MemoryCard::hold_waiting(const fs::path& shown, std::string& why) {
    LockTry taken = LockTry::failed;
    wait_for_the_other_program([&] {
        taken = hold_file(shown, lock, held_file, &why);
        return taken == LockTry::held_open ? Tried::held_open : Tried::done;
    });
    return taken;
}

// Without the lock another game may save on the card, so nothing of this run goes to it; a card
// that is there is still played.
bool MemoryCard::play_without_lock(const std::string& lock_error, std::string* error) {
    std::vector<u8> bytes;
    std::string why;
    if (read_start_of(held_file, kCardImageSize, bytes, why) != Tried::done || !take_image(bytes))
        return refuse(error, "cannot lock it: " + lock_error);
    card_written = last_written(held_file);
    bar_writes(CardFile::unlocked, kUnlocked + lock_error);
    tell(true, "Memory Card cannot be locked, this run's saves " + saves_go(), lock_error, "");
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
    card_written = last_written(held_file);
    // Another program that holds the card for itself (a backup tool, a sync client) may let go
    // in a moment: the card is read again for a while before it counts as unreadable.
    std::vector<u8> bytes;
    const Tried read =
        wait_for_the_other_program([&] { return read_start_of(held_file, kCardImageSize, bytes, why); });
    if (read != Tried::done) return play_unreadable_card(read == Tried::held_open ? kHeldOpen + why : why);
    const bool valid = take_image(bytes);
    if (is_read_only(held_file)) return play_read_only_card(valid);
    if (!valid && !replace_what_is_no_card(error)) return false;
    file_state = CardFile::current;
    return true;
}

bool MemoryCard::start_fresh_card(std::string* error) {
    format();
    card_written.reset();  // no save on it
    std::string why;
    if (write_to_card(why) != Tried::done) return refuse(error, why);
    file_state = CardFile::current;
    return true;
}

// What the file holds is not known, so nothing may replace it: not a fresh card, not this run's
// saves, even when it can be read again later.
bool MemoryCard::play_unreadable_card(const std::string& why) {
    format();
    bar_writes(CardFile::unreadable, kUnreadable + why);
    copy.blank_start = true;
    tell(true, "Memory Card cannot be read, this run plays on a blank card and its saves " + saves_go(), why, "");
    return true;
}

bool MemoryCard::play_read_only_card(bool valid) {
    if (!valid) format();  // the file stays as the player left it
    bar_writes(CardFile::read_only, kReadOnly);
    tell(true, "Memory Card is read-only, this run's saves " + saves_go(), "", "");
    return true;
}

void MemoryCard::bar_writes(CardFile state, const std::string& reason) {
    file_state = state;
    barred_reason = reason;
}

// Where the copies of a card this run may not write will go, by the rule the writes follow, said
// at the start: "go to a copy beside it", "... in <folder>, since ..." or "cannot be kept: ...".
std::string MemoryCard::saves_go() { return CardCopy::promise_text(place_at_start()); }

const CopyPlace& MemoryCard::place_at_start() {
    if (!start_place) start_place = copy.place_for(image);
    return *start_place;
}

bool MemoryCard::replace_what_is_no_card(std::string* error) {
    format();
    card_written.reset();  // a fresh card: no save on it
    fs::path kept_as;
    if (!move_aside(held_file, kept_as)) return refuse(error, "no card image, and it cannot be moved aside");
    log::out("Memory Card: %s is no card image; kept it as %s and started a fresh card\n", utf8_from_path(path).c_str(),
             shown_path(kept_as).c_str());
    std::string why;
    return write_to_card(why) == Tried::done || refuse(error, why);
}

// Anything but a card image leaves the image as it was.
bool MemoryCard::take_image(const std::vector<u8>& bytes) {
    if (!is_card_image(bytes)) return false;
    image = bytes;
    return true;
}

// What killed saves left beside the card, with the lock held, so no live game is making one: a
// part of an image goes, and so does one the card holds already; a whole image other than the
// card's is a save that another program's hold kept from the card when its game ended, and the
// only place that save is, so it is kept as a copy.
void MemoryCard::keep_or_remove_left_temporaries() {
    const std::vector<fs::path> left = left_temporaries(held_file);
    if (left.empty()) return;  // most starts: the card need not be read for them
    std::vector<u8> card_bytes;
    std::string why;
    const bool card_read = read_start_of(held_file, kCardImageSize + 1, card_bytes, why) == Tried::done;
    for (const fs::path& temporary : left) {
        std::vector<u8> bytes;
        const bool whole = read_start_of(temporary, kCardImageSize + 1, bytes, why) == Tried::done && is_card_image(bytes);
        fs::path kept_as;
        if (whole && !(card_read && bytes == card_bytes) &&
            name_as_free_copy(temporary, held_file, kCardCopyLabel, kept_as, why))
            continue;
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

// A copy that an earlier run kept may be the only place its saves are: the player is told of each
// one at every start, until it is put in the card's place or removed. The temporaries that a
// killed writer of a copy left beside the card and in the card's folders under the root go, once
// that writer has ended (a game that plays without the card's lock may be writing one).
void MemoryCard::tell_of_earlier_copies() {
    const EarlierCopies found = find_earlier_copies(copy, card_written, [this] { return place_at_start(); });
    const fs::path card_name = held_file.filename();
    remove_abandoned_temporaries(folder_of(held_file), [&](const fs::path& name) {
        return is_copy_name(name, card_name, kCardCopyLabel) || is_copy_name(name, card_name, kCardBlankCopyLabel);
    });
    for (const fs::path& folder : found.own_folders) {
        remove_abandoned_temporaries(folder, [](const fs::path& name) {
            return is_copy_name_with(name, kCardCopyLabel) || is_copy_name_with(name, kCardBlankCopyLabel) ||
                   name == kCopiesRecordName;
        });
    }
    for (const CopiesLine& line : found.lines) tell(false, line.headline, "", line.rest, line.items);
}

// Tries again, one pause apart, for as long as another program holds the card and up to the
// card's wait; one line says that the game waits, and `before_waiting` runs then. The last try's
// answer.
Tried MemoryCard::wait_for_the_other_program(const std::function<Tried()>& try_once,
                                             const std::function<void()>& before_waiting) {
    bool waiting = false;
    return retry_while_held_open(Patience{kCardWaitNs, kCardRetryNs, clock, pause}, [&] {
        const Tried tried = try_once();
        if (tried == Tried::held_open && !waiting) {
            waiting = true;
            log::out_flushed("Memory Card: waiting up to %llu s for another program to let go of the card: %s\n",
                             log::ull(kCardWaitNs / 1'000'000'000ull), utf8_from_path(path).c_str());
            if (before_waiting) before_waiting();
        }
        return tried;
    });
}

// ---- the saves ----

bool MemoryCard::save() {
    if (file_state == CardFile::none) return false;
    copy.current = false;  // the image may have changed
    drop_staged(staged);
    // A file this run may not write: its saves go to the copy, once there are any (a file
    // closed after reading changes nothing).
    const bool not_written = file_state == CardFile::unreadable || file_state == CardFile::unlocked ||
                             (file_state == CardFile::read_only && is_read_only(held_file));
    if (!not_written) return try_to_write();
    if (!copy.path.empty() || image != saved_image) keep_saves_of_a_card_not_written();
    return false;
}

void MemoryCard::keep_trying_to_save() {
    if (file_state == CardFile::behind && clock() >= retry.next_ns) try_to_write();
}

bool MemoryCard::finish_saving() {
    if (!saves_pending()) return true;
    if (file_state == CardFile::read_only && !is_read_only(held_file) && try_to_write()) return true;
    if (file_state != CardFile::behind) return keep_at_the_end();
    std::string why;
    // The copy is brought up to date before the wait, so a game killed in it keeps the saves.
    const Tried tried = wait_for_the_other_program([&] { return write_to_card(why); },
                                                   [&] {
                                                       retry.wait_told = true;  // the wait was said: so is its end
                                                       unsaved_reason = why;
                                                       copy.keep(image);
                                                   });
    if (tried == Tried::done) {
        landed();
        return true;
    }
    drop_staged(staged);
    unsaved_reason = why;
    return keep_at_the_end();
}

// One try, never a wait. A try that another program refuses leaves the image staged, so the
// next only moves it: a frame's retry writes nothing.
Tried MemoryCard::write_to_card(std::string& why) {
    // A rename would replace a read-only file all the same; the player's choice stands.
    if (is_read_only(held_file)) {
        drop_staged(staged);
        why = kReadOnly;
        return Tried::failed;
    }
    make_parent_folder(held_file);
    if (!staged.staged() && !stage_replacement(staged, held_file, image.data(), image.size(), why)) return Tried::failed;
    const Replaced moved = move_staged(staged);
    why = moved.how == Tried::held_open ? kHeldOpen + moved.why : moved.why;
    return moved.how;
}

bool MemoryCard::try_to_write() {
    std::string why;
    const Tried tried = write_to_card(why);
    if (tried == Tried::done) {
        landed();
        return true;
    }
    fell_behind(tried, why);
    return false;
}

// The card file holds every save again: the copy that kept them goes, and a player who was told
// that they did not reach it is told that they did.
void MemoryCard::landed() {
    const bool told = retry.failure_told || retry.no_copy_told || retry.wait_told || !copy.path.empty();
    copy.remove();
    saved_image = image;
    file_state = CardFile::current;
    unsaved_reason.clear();
    retry = SaveRetry{};
    if (told) tell(false, "Memory Card saved after all", "", "");
}

// A try did not reach the file. The player is told at once, or, when another program has the
// card open, only once it has been behind for a while: a scanner or a sync client that looks at
// the card after every save lets go in a moment, and makes no copy. Within that while the try
// is made again at the next frame (a refused move costs next to nothing), so that a moment
// between two of the program's looks is not missed; once told, the tries back off, twice as far
// apart while the same cause repeats.
void MemoryCard::fell_behind(Tried tried, const std::string& why) {
    const u64 now = clock();
    if (file_state != CardFile::behind) {
        file_state = CardFile::behind;
        retry = SaveRetry{};
        retry.since_ns = now;
    }
    const bool quiet = !retry.failure_told && tried == Tried::held_open && now - retry.since_ns < kCardQuietNs;
    if (quiet) {
        retry.next_ns = now;
    } else {
        if (retry.failure_told && tried == retry.last && why == unsaved_reason)
            retry.interval_ns = std::min(retry.interval_ns * 2, kCardLongestRetryNs);
        else
            retry.interval_ns = kCardRetryNs;
        retry.next_ns = now + retry.interval_ns;
    }
    retry.last = tried;
    unsaved_reason = why;
    if (retry.failure_told) {
        follow_in_copy();  // a later save of the game
    } else if (!quiet) {
        say_behind();
    }
}

void MemoryCard::say_behind() {
    retry.failure_told = true;
    std::string kept;
    if (copy.keep(image)) kept = ", and " + copy.text() + " until then";
    else if (copy.stale()) kept = ", and " + copy.text() + " (the copy could not be written: " + copy.failure + ")";
    else kept = " (and " + copy.failure + ")";
    tell(true, "Failed to save Memory Card", unsaved_reason, "; trying again while the game runs" + kept);
}

// A card whose file this run may not write (unreadable, unlocked, read-only): every save goes
// to the copy, and the first one says where it is.
void MemoryCard::keep_saves_of_a_card_not_written() {
    unsaved_reason = barred_reason;
    const bool first = copy.path.empty();
    if (follow_in_copy()) {
        if (first) {
            retry.failure_told = true;
            tell(false, "Memory Card not written in this run", unsaved_reason, "; " + copy.text());
        }
    } else if (!copy.stale() && !retry.no_copy_told) {
        retry.no_copy_told = true;
        tell(true, "Memory Card not written in this run, and its saves cannot be kept", unsaved_reason + "; " + copy.failure,
             "");
    }
}

// The copy brought up to date while the game plays; one that no longer can be (its place filled
// up, say) keeps only the saves before, which the player is told once, until it follows again.
bool MemoryCard::follow_in_copy() {
    if (copy.keep(image)) {
        retry.stale_told = false;
        return true;
    }
    if (copy.stale() && !retry.stale_told) {
        retry.stale_told = true;
        tell(true, "Memory Card's copy stopped following the saves", copy.failure, "; " + copy.text());
    }
    return false;
}

// The last word of a run whose saves did not reach the card file: where they are, what the copy
// holds, or that they are lost.
bool MemoryCard::keep_at_the_end() {
    if (copy.keep(image)) {
        tell(true, "Memory Card could not be saved", unsaved_reason, "; " + copy.text());
        return true;
    }
    if (copy.stale()) {
        tell(true, "Memory Card could not be saved, and its copy lacks this run's later saves",
             unsaved_reason + "; the copy could not be written: " + copy.failure, "; " + copy.text());
        return false;
    }
    tell(true, "Memory Card could not be saved, this run's saves are lost", unsaved_reason + "; " + copy.failure, "");
    return false;
}

std::string MemoryCard::unsaved_text() const {
    if (!saves_pending()) return {};
    const std::string state = file_state == CardFile::behind ? "not current, the last save failed" : "not written in this run";
    const std::string kept = copy.path.empty() ? std::string() : "; " + copy.text();
    return state + " (" + unsaved_reason + ")" + kept;
}

void MemoryCard::tell(bool warning, const std::string& headline, const std::string& reason, const std::string& rest,
                      std::vector<std::string> items) {
    CardNotice notice{warning, headline, utf8_from_path(path), reason, rest, std::move(items)};
    const std::string line = notice_line(notice);
    if (warning) {
        log::err("[WARN] %s\n", line.c_str());
        ++warning_count;
    } else {
        log::out_flushed("%s\n", line.c_str());
    }
    if (untold.size() >= kMostUntold) untold.erase(untold.begin());
    untold.push_back(std::move(notice));
}

}  // namespace velko3::runtime
