// The card's file: binding the image to the file that holds it (the load, whose steps decide how
// the card plays), writing it back after every change, and keeping the saves that cannot reach
// it in a copy beside it. Keeping a file safe on disk (the lock, links, the rewrite in one step,
// the copies) is common/file_keeping's.
#include <algorithm>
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
constexpr const char* kBlankCardNote = ", a blank card with this run's saves only, not what the card file holds";
constexpr std::size_t kMostUntold = 32;

// The files joined by commas: their names alone, or their whole paths.
std::string listed(const std::vector<fs::path>& files, bool names_only) {
    std::string text;
    for (const fs::path& file : files)
        text += (text.empty() ? "" : ", ") + utf8_from_path(names_only ? file.filename() : file);
    return text;
}

std::string notice_text(const CardNotice& notice, bool with_path) {
    std::string text = notice.headline;
    if (with_path && !notice.path.empty()) text += ": " + notice.path;
    if (!notice.reason.empty()) text += " (" + notice.reason + ")";
    return text + notice.rest;
}

}  // namespace

std::string notice_line(const CardNotice& notice) { return notice_text(notice, true); }
std::string notice_without_path(const CardNotice& notice) { return notice_text(notice, false); }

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
    bool bound = false;
    switch (hold_waiting(shown, why)) {
    case LockTry::held:
        remove_left_temporaries(held_file);
        bound = bind_to_held_file(error);
        break;
    case LockTry::in_use: return refuse(error, "in use by another game");
    case LockTry::held_open: bound = play_without_lock(kLockHeldOpen + why, error); break;
    case LockTry::failed: bound = play_without_lock(why, error); break;
    }
    if (!bound) return false;
    saved_image = image;
    fs::path elsewhere;
    std::string none;
    if (!copies_folder(false, elsewhere, none)) elsewhere.clear();
    remove_copies_temporaries(elsewhere);
    tell_of_kept_copies(elsewhere);
    return true;
}

void MemoryCard::start_over(const fs::path& file) {
    drop_staged(staged);
    path = file;
    held_file.clear();
    lock.release();
    file_state = CardFile::none;
    unsaved_reason.clear();
    kept_copy.clear();
    saved_image.clear();
    retry = SaveRetry{};
    copy_current = false;
    copy_failure.clear();
    copy_note.clear();
    barred_reason.clear();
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
    bar_writes(CardFile::unlocked, kUnlocked + lock_error);
    tell(true, "Memory Card cannot be locked, this run's saves go to a copy " + where_copies_go(), lock_error, "");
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
    tell(true, "Memory Card cannot be read, this run plays on a blank card and its saves go to a copy " + where_copies_go(),
         why, "");
    return true;
}

bool MemoryCard::play_read_only_card(bool valid) {
    if (!valid) format();  // the file stays as the player left it
    bar_writes(CardFile::read_only, kReadOnly);
    tell(true, "Memory Card is read-only, this run's saves go to a copy " + where_copies_go(), "", "");
    return true;
}

void MemoryCard::bar_writes(CardFile state, const std::string& reason) {
    file_state = state;
    barred_reason = reason;
}

// Where the copy of a card this run may not write will go: beside it, when its folder takes a new
// file (a read-only folder, a share or a mount does not), else the card's folder under the spare
// folder.
std::string MemoryCard::where_copies_go() {
    std::string why;
    if (can_make_file_beside(held_file, why)) return "beside it";
    fs::path folder;
    std::string elsewhere_why;
    copies_folder(false, folder, elsewhere_why);
    if (folder.empty()) return "elsewhere, since none can be made beside it (" + why + ")";
    return "in " + utf8_from_path(folder) + ", since none can be made beside it (" + why + ")";
}

bool MemoryCard::replace_what_is_no_card(std::string* error) {
    format();
    fs::path kept_as;
    if (!move_aside(held_file, kept_as)) return refuse(error, "no card image, and it cannot be moved aside");
    log::out("Memory Card: %s is no card image; kept it as %s and started a fresh card\n", utf8_from_path(path).c_str(),
             utf8_from_path(kept_as).c_str());
    std::string why;
    return write_to_card(why) == Tried::done || refuse(error, why);
}

// A card image is all 131,072 bytes, beginning "MC"; anything else leaves the image as it was.
bool MemoryCard::take_image(const std::vector<u8>& bytes) {
    if (bytes.size() != kCardImageSize || bytes[0] != 'M' || bytes[1] != 'C') return false;
    image = bytes;
    return true;
}

// A kept copy's update and a copy made in the card's folder under the spare folder (`elsewhere`,
// empty when it has none) go through temporaries of their own, which a game killed meanwhile
// leaves; a game that plays without the card's lock may write them too, so only those whose
// writer has ended go.
void MemoryCard::remove_copies_temporaries(const fs::path& elsewhere) {
    const fs::path card_name = held_file.filename();
    const auto copy_of_the_card = [&](const fs::path& name) {
        return is_copy_name(name, card_name, kCardCopyLabel) || is_copy_name(name, card_name, kCardBlankCopyLabel);
    };
    remove_abandoned_temporaries(folder_of(held_file), copy_of_the_card);
    if (elsewhere.empty()) return;
    remove_abandoned_temporaries(elsewhere, [&](const fs::path& name) {
        return name == card_name || copy_of_the_card(name) || name == kCopiesRecordName;
    });
}

// A copy that an earlier run kept is the only place its saves are: the player is told of each
// one at every start, until it is put in the card's place or removed.
void MemoryCard::tell_of_kept_copies(const fs::path& elsewhere) {
    tell_of_copies_in(folder_of(held_file), true);
    if (!elsewhere.empty()) tell_of_copies_in(elsewhere, false);
}

// A blank start's copy lacks what the card holds: the player is warned off putting it in the
// card's place, which would lose the card's other saves.
void MemoryCard::tell_of_copies_in(const fs::path& folder, bool beside) {
    const fs::path like = folder / held_file.filename();
    const std::string where = beside ? "beside it" : "kept elsewhere";
    const std::string whole = listed(copies_beside(like, kCardCopyLabel), beside);
    if (!whole.empty())
        tell(false, "Memory Card has copies of earlier runs' saves " + where, whole,
             beside ? "; to play on from one, give it the card's name in place of the card"
                    : "; to play on from one, put it in the card's place under the card's name");
    const std::string blank = listed(copies_beside(like, kCardBlankCopyLabel), beside);
    if (!blank.empty())
        tell(false, "Memory Card has copies " + where + " that hold one earlier run's saves on a blank card", blank,
             "; each lacks the card's other saves, which putting one in the card's place would lose");
}

bool MemoryCard::copies_folder(bool make, fs::path& folder, std::string& why) const {
    fs::path root = spare_folder;
    if (root.empty()) {
        if (!user_data_folder(root, why)) {
            folder.clear();
            return false;
        }
        root /= path_from_utf8(kCardCopiesElsewhere);
    }
    return copies_folder_of(root, held_file, make, folder, why);
}

const char* MemoryCard::copy_label() const {
    return file_state == CardFile::unreadable ? kCardBlankCopyLabel : kCardCopyLabel;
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
    copy_current = false;  // the image may have changed
    drop_staged(staged);
    // A file this run may not write: its saves go to the copy, once there are any (a file
    // closed after reading changes nothing).
    const bool not_written = file_state == CardFile::unreadable || file_state == CardFile::unlocked ||
                             (file_state == CardFile::read_only && is_read_only(held_file));
    if (!not_written) return try_to_write();
    if (!kept_copy.empty() || image != saved_image) keep_saves_of_a_card_not_written();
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
                                                       bring_copy_up_to_date();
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
    const bool told = retry.failure_told || retry.wait_told || !kept_copy.empty();
    remove_kept_copy();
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
        bring_copy_up_to_date();  // a later save of the game
    } else if (!quiet) {
        say_behind();
    }
}

void MemoryCard::say_behind() {
    retry.failure_told = true;
    const std::string kept = bring_copy_up_to_date()
                                 ? ", and this run's card is kept as " + kept_copy_text() + " until then"
                                 : " (and " + copy_failure + ")";
    tell(true, "Failed to save Memory Card", unsaved_reason, "; trying again while the game runs" + kept);
}

// A card whose file this run may not write (unreadable, unlocked, read-only): every save goes
// to the copy, and the first one says where it is.
void MemoryCard::keep_saves_of_a_card_not_written() {
    unsaved_reason = barred_reason;
    const bool first = kept_copy.empty();
    if (bring_copy_up_to_date()) {
        if (first) {
            retry.failure_told = true;
            tell(false, "Memory Card not written in this run", unsaved_reason, "; its saves are kept as " + kept_copy_text());
        }
    } else if (!retry.no_copy_told) {
        retry.no_copy_told = true;
        tell(true, "Memory Card not written in this run, and its saves cannot be kept", unsaved_reason + "; " + copy_failure,
             "");
    }
}

// The copy holds the image as it is now: the copy brought up to date in one step, or, for a
// first copy or one that cannot be written, a new one beside the card, else in the card's folder
// under the spare folder.
bool MemoryCard::bring_copy_up_to_date() {
    if (copy_current) return true;
    if (!kept_copy.empty() && replace_file_contents(kept_copy, image.data(), image.size(), kOneTry).done()) {
        copy_current = true;
        return true;
    }
    fs::path made;
    std::string beside_why;
    std::string note;
    if (!write_copy_beside(held_file, copy_label(), image.data(), image.size(), held_file, made, beside_why)) {
        fs::path folder;
        std::string elsewhere_why;
        if (!copies_folder(true, folder, elsewhere_why) ||
            !write_copy_beside(folder / held_file.filename(), copy_label(), image.data(), image.size(), held_file, made,
                               elsewhere_why)) {
            copy_failure = "a copy beside it failed too: " + beside_why + "; one in " +
                           (folder.empty() ? std::string("a folder of the user's own") : utf8_from_path(folder)) +
                           " too: " + elsewhere_why;
            return false;
        }
        note = " (a copy beside the card failed: " + beside_why + ")";
    }
    if (!kept_copy.empty()) {
        std::error_code ignored;
        fs::remove(kept_copy, ignored);  // ours, and behind the new one
    }
    kept_copy = made;
    copy_note = note;
    copy_current = true;
    return true;
}

void MemoryCard::remove_kept_copy() {
    if (kept_copy.empty()) return;
    std::error_code ignored;
    fs::remove(kept_copy, ignored);  // ours: the card file holds all it held
    kept_copy.clear();
    copy_current = false;
    copy_note.clear();
}

// The last word of a run whose saves did not reach the card file: where they are, or that they
// are lost.
bool MemoryCard::keep_at_the_end() {
    if (bring_copy_up_to_date()) {
        tell(true, "Memory Card could not be saved", unsaved_reason, "; this run's card is kept as " + kept_copy_text());
        return true;
    }
    tell(true, "Memory Card could not be saved, this run's saves are lost", unsaved_reason + "; " + copy_failure, "");
    return false;
}

std::string MemoryCard::kept_copy_text() const {
    if (kept_copy.empty()) return {};
    return utf8_from_path(kept_copy) + copy_note + (file_state == CardFile::unreadable ? kBlankCardNote : "");
}

std::string MemoryCard::unsaved_text() const {
    if (!saves_pending()) return {};
    const std::string state = file_state == CardFile::behind ? "not current, the last save failed" : "not written in this run";
    const std::string kept = kept_copy.empty() ? std::string() : "; this run's card is kept as " + kept_copy_text();
    return state + " (" + unsaved_reason + ")" + kept;
}

void MemoryCard::tell(bool warning, const std::string& headline, const std::string& reason, const std::string& rest) {
    CardNotice notice{warning, headline, utf8_from_path(path), reason, rest};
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
