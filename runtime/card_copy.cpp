// The card's copies: where this run's goes, keeping it up to date, what is said of it, and the
// copies earlier runs kept. Writing a file safely is common/file_keeping's.
#include "runtime/card_copy.hpp"

#include <algorithm>
#include <system_error>

#include "common/file_keeping.hpp"
#include "common/local_time.hpp"
#include "common/path_text.hpp"

namespace velko3::runtime {
namespace {

namespace fs = std::filesystem;

// Added by text() so that nobody takes such a copy for a full replacement of the card.
constexpr const char* kBlankCardNote = ", a blank card with this run's saves only, not what the card file holds";

// Names the second place in a failure message. The folder is empty when there was no root or none
// was worked out, so the root stands in for it, and a general phrase when there is no root either.
std::string folder_text(const CopyPlace& place, const CardCopy& copy) {
    if (!place.folder.empty()) return shown_path(place.folder);
    return copy.root.empty() ? std::string("a folder of the user's own") : shown_path(copy.root);
}

}  // namespace

// The reset drops the path and state of any card bound before, so a later `keep` cannot overwrite
// or delete that card's copy. It runs before the arguments are read, so neither may refer to a
// field of this same object.
void CardCopy::bind(const fs::path& file, const fs::path& copies_root, bool blank) {
    *this = CardCopy{};
    card = file;
    real_card = real_path_of(file);
    blank_start = blank;
    if (!copies_root.empty()) {
        // With no root given and no user data folder found, `root` stays empty and `root_why`
        // holds the reason, which `place` hands on as `elsewhere_why`.
        root = copies_root;
    } else if (fs::path data; user_data_folder(data, root_why)) {
        root = data / kCardCopiesProgramFolder / kCardCopiesFolder;
    }
}

// `put` is the only difference between a trial and a real write: `place_for` passes one that
// tests, `keep` one that writes. On success beside the card `folder` stays empty, which is how the
// callers tell the two places apart. `beside_why` stays filled when the second place takes the
// copy, since the messages quote it.
CopyPlace CardCopy::place(const std::function<bool(const fs::path& named_like, std::string& why)>& put) const {
    CopyPlace result;
    if (put(card, result.beside_why)) {
        result.found = true;
        return result;
    }
    if (root.empty()) {
        result.elsewhere_why = root_why;
        return result;
    }
    // The folder is asked for with `true`, so it is made if missing, even for a trial. When that
    // fails, `put` is not called and `elsewhere_why` keeps the folder's own reason. Joining the
    // card's filename gives the copy the same name there as it would have beside the card.
    const bool made = copies_folder_of(root, real_card, true, result.folder, result.elsewhere_why);
    result.found = made && put(result.folder / card.filename(), result.elsewhere_why);
    return result;
}

CopyPlace CardCopy::place_for(const std::vector<u8>& image) const {
    return place([&](const fs::path& named_like, std::string& why) {
        return can_write_copy_beside(named_like, label(), image.data(), image.size(), why);
    });
}

// An empty folder means two things here: with `found` set the copy goes beside the card, without
// it no folder was reached.
std::string CardCopy::promise_text(const CopyPlace& place) {
    if (place.found && place.folder.empty()) return "go to a copy beside it";
    if (place.found) return "go to a copy in " + shown_path(place.folder) + ", since none can be made beside it (" +
                            place.beside_why + ")";
    return "cannot be kept: no copy can be made beside it (" + place.beside_why + ") nor in " +
           (place.folder.empty() ? std::string("a folder of the user's own") : shown_path(place.folder)) + " (" +
           place.elsewhere_why + ")";
}

// Images are not compared: `current` alone decides whether anything is written. Whoever changes
// the image has to clear it first, or the call returns true and the copy keeps the old saves.
bool CardCopy::keep(const std::vector<u8>& image) {
    if (current) return true;
    std::string rewrite_why;
    if (!path.empty()) {
        // The existing copy is rewritten first, so repeated saves do not each leave a new file. If
        // that fails its reason is set aside, because the attempt at a new copy below has reasons
        // of its own.
        const Replaced rewritten = replace_file_contents(path, image.data(), image.size(), kOneTry);
        if (rewritten.done()) {
            current = true;
            failure.clear();
            return true;
        }
        rewrite_why = rewritten.why;
    }
    fs::path made;
    const CopyPlace where = place([&](const fs::path& named_like, std::string& why) {
        return write_copy_beside(named_like, label(), image.data(), image.size(), card, made, why);
    });
    // With an old copy still on disk only the failed rewrite is reported. `path` and `current` are
    // left alone, so stale() holds and text() speaks of an earlier save.
    if (!where.found) {
        failure = path.empty() ? "a copy beside it failed too: " + where.beside_why + "; one in " +
                                     folder_text(where, *this) + " too: " + where.elsewhere_why
                               : rewrite_why;
        return false;
    }
    // The old copy goes only once the new one is written, so at no point is the run without a
    // copy. A failed removal just leaves an extra file. `path` must still name the old file here,
    // which is why it is reassigned afterwards.
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);  // ours, and behind the new one
    }
    path = made;
    not_beside = where.folder.empty() ? std::string() : where.beside_why;
    current = true;
    failure.clear();
    return true;
}

// Nothing here checks that the card file has the saves; the caller must know it. The path is
// forgotten even if the file could not be deleted, so text() then says nothing of it.
void CardCopy::remove() {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);  // ours: the card file holds all it held
    path.clear();
    current = false;
    not_beside.clear();
}

std::string CardCopy::text() const {
    if (path.empty()) return {};
    std::string what = shown_path(path);
    if (!not_beside.empty()) what += " (a copy beside the card failed: " + not_beside + ")";
    if (blank_start) what += kBlankCardNote;
    if (current) return "this run's card is kept as " + what;
    return "this run's card as of an earlier save is kept as " + what + ", without the later saves";
}

// ---- the copies earlier runs kept ----

namespace {

struct FoundCopy {
    fs::path path;
    fs::file_time_type written;
    bool blank = false;
};

// One place's copies and the words for it.
struct CopiesGroup {
    std::string where;       // "beside it", "kept elsewhere", ...
    bool beside = false;     // names alone; the copies are in the card's folder
    bool for_this = true;    // the place is this card's, not one a card that moved may have had
    std::vector<FoundCopy> copies;
};

void add_copy(CopiesGroup& group, const fs::path& file, bool blank) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(file, ec);
    // A time that cannot be read becomes the earliest possible one, so the copy sorts last and,
    // unless blank, counts as older than a card whose time is known.
    group.copies.push_back({file, ec ? fs::file_time_type::min() : written, blank});
}

// The label in the name is all that tells a blank start's copy from a full one; the contents are
// not opened.
void add_copies_beside(CopiesGroup& group, const fs::path& card) {
    for (const fs::path& file : copies_beside(card, kCardCopyLabel)) add_copy(group, file, false);
    for (const fs::path& file : copies_beside(card, kCardBlankCopyLabel)) add_copy(group, file, true);
}

// Every copy in a folder of copies: all its files are one card's.
void add_copies_in(CopiesGroup& group, const fs::path& folder) {
    std::error_code ec;
    // An error while opening or stepping through the folder ends the walk quietly, and the copies
    // found up to then are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // symlink_status does not follow links, so a link to a copy is passed over. It has its own
        // error code so that one unreadable entry is skipped without ending the walk.
        if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
        const fs::path name = it->path().filename();
        if (is_copy_name_with(name, kCardCopyLabel)) add_copy(group, it->path(), false);
        else if (is_copy_name_with(name, kCardBlankCopyLabel)) add_copy(group, it->path(), true);
    }
}

// A path that cannot be checked counts as absent, so a card on an unreachable drive is treated
// like one that moved.
bool is_there(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec) && !ec;
}

std::string item_text(const FoundCopy& copy, bool name_only) {
    return (name_only ? utf8_from_path(copy.path.filename()) : shown_path(copy.path)) + ", written " +
           file_time_text(copy.written);
}

// Takes the list by value, so sorting leaves the group as it was. The stable sort keeps copies
// with equal times in the order they were found.
std::vector<std::string> items_of(std::vector<FoundCopy> copies, bool names_only) {
    std::stable_sort(copies.begin(), copies.end(),
                     [](const FoundCopy& a, const FoundCopy& b) { return a.written > b.written; });
    std::vector<std::string> items;
    for (const FoundCopy& copy : copies) items.push_back(item_text(copy, names_only));
    return items;
}

// How a copy newer than the card can be played on from. Where the card's folder takes no copy,
// none can be put in the card's place there: the game needs a data folder that takes one first.
std::string advice_for_newer(const CopiesGroup& group, const CopyPlace& place) {
    // Either condition means the attempt beside the card failed, so `beside_why` is filled. This
    // is tested before the group's own kind because it changes the advice for copies in every
    // place.
    if (!place.found || !place.folder.empty())
        return "; the card's folder cannot take one now (" + place.beside_why +
               "), so to play on from one, give the game a data folder that can (or make room in this one), then put "
               "the copy in the card's place under the card's name";
    if (group.beside) return "; to play on from one, give it the card's name in place of the card";
    if (!group.for_this)
        return "; if they are this card's, to play on from one, put it in the card's place under the card's name";
    return "; to play on from one, put it in the card's place under the card's name";
}

// Sorts one group's copies into up to three lines; an empty group adds none. `asked` is shared by
// the caller across all groups, so `place` is called at most once, and only if some group has a
// newer copy.
void add_lines_of(std::vector<CopiesLine>& lines, const CopiesGroup& group,
                  const std::optional<fs::file_time_type>& card_written, const std::function<CopyPlace()>& place,
                  std::optional<CopyPlace>& asked) {
    std::vector<FoundCopy> newer, older, blank;
    for (const FoundCopy& copy : group.copies) {
        // Blank copies are set apart first, whatever their time. The comparison is strict: with
        // the card written at 12:00, a copy from 11:59 is older and one from 12:00 counts as
        // newer. Without a card time all the rest count as newer.
        if (copy.blank) blank.push_back(copy);
        else if (card_written && copy.written < *card_written) older.push_back(copy);
        else newer.push_back(copy);
    }
    if (!newer.empty()) {
        if (!asked) asked = place();
        lines.push_back({"Memory Card has copies of earlier runs' saves " + group.where, items_of(newer, group.beside),
                         advice_for_newer(group, *asked)});
    }
    if (!older.empty())
        lines.push_back({"Memory Card has copies of earlier runs' saves " + group.where + " that are older than the card",
                         items_of(older, group.beside),
                         "; the card has saves made after each, which putting one in its place would lose"});
    if (!blank.empty())
        lines.push_back({"Memory Card has copies " + group.where + " that hold one earlier run's saves on a blank card",
                         items_of(blank, group.beside),
                         "; each lacks the card's other saves, which putting one in the card's place would lose"});
}

}  // namespace

// Nothing here leaves out `copy.path`, so this belongs before the run's first `keep`; later, this
// run's copy could be listed as an earlier run's.
EarlierCopies find_earlier_copies(const CardCopy& copy, std::optional<fs::file_time_type> card_written,
                                  const std::function<CopyPlace()>& place) {
    EarlierCopies found;
    std::vector<CopiesGroup> groups;
    CopiesGroup beside{"beside it", true, true, {}};
    add_copies_beside(beside, copy.card);
    groups.push_back(std::move(beside));

    if (!copy.root.empty()) {
        fs::path own;
        std::string why;
        // Passing `false` looks the folder up without making it. On failure `own` is cleared so
        // that a partly filled path cannot match below.
        if (!copies_folder_of(copy.root, copy.real_card, false, own, why)) own.clear();
        CopiesGroup elsewhere{"kept elsewhere", false, true, {}};
        for (const CopiesFolder& folder : copies_folders_in(copy.root)) {
            // Tested first so that this card's own folder is accepted by its path even when its
            // record cannot be read. A folder whose record names another file that still exists
            // matches no branch and goes unmentioned, as its copies are another card's.
            if (folder.folder == own || (!folder.file.empty() && names_real_path(folder.file, copy.real_card))) {
                found.own_folders.push_back(folder.folder);
                add_copies_in(elsewhere, folder.folder);
            } else if (folder.file.empty()) {
                CopiesGroup unknown{"kept elsewhere in " + shown_path(folder.folder) + ", whose record of its card cannot be read",
                                    false, false, {}};
                add_copies_in(unknown, folder.folder);
                groups.push_back(std::move(unknown));
            } else if (!is_there(folder.file)) {
                CopiesGroup moved{"kept elsewhere for a card once at " + shown_path(folder.file), false, false, {}};
                add_copies_in(moved, folder.folder);
                groups.push_back(std::move(moved));
            }
        }
        // Index 0 is the group beside the card, so this puts the card's own folders second, ahead
        // of the uncertain ones the loop has already added.
        groups.insert(groups.begin() + 1, std::move(elsewhere));
    }

    std::optional<CopyPlace> asked;
    for (const CopiesGroup& group : groups) add_lines_of(found.lines, group, card_written, place, asked);
    return found;
}

}  // namespace velko3::runtime
