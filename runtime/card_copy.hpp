#pragma once
// The copies that keep a run's saves while the card file lacks them: the one this run keeps, and
// those earlier runs kept, which every start names. A copy goes beside the card; where none can
// be written there (a full disk, a folder, share or mount that takes no file) it goes into the
// card's folder under the copies' root in the user's own data folder. One rule decides where,
// for what the start promises and for the write alike.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::runtime {

// The labels of the copies: "<card>.unsaved<N>.mcr" holds the card with a run's saves,
// "<card>.blankstart<N>.mcr" a blank card with one run's saves only (the card could not be read
// at its start).
inline constexpr const char* kCardCopyLabel = "unsaved";
inline constexpr const char* kCardBlankCopyLabel = "blankstart";
// The copies' root under the user's application-data folder, each card's copies in a folder of
// its own there.
inline constexpr const char* kCardCopiesProgramFolder = "velko3";
inline constexpr const char* kCardCopiesFolder = "Memory Card copies";

// Where a copy goes: beside the card (`folder` empty), in the card's folder under the root, or
// nowhere, with why each place that did not take it did not.
struct CopyPlace {
    bool found = false;
    std::filesystem::path folder;
    std::string beside_why;
    std::string elsewhere_why;
};

// The copy this run keeps: one owner of its path, its state and what is said of it.
class CardCopy {
public:
    std::filesystem::path card;       // the card file the copy is of (the file the lock is for)
    std::filesystem::path root;       // the copies' root; empty when the system names no folder
    std::string root_why;             // why there is no root
    std::filesystem::path real_card;  // the card's real path, whose folder under the root is its
    bool blank_start = false;         // a blank card with this run's saves only

    std::filesystem::path path;  // the copy; empty while there is none
    bool current = false;        // it holds the image as it is now
    std::string not_beside;      // why it is not beside the card; empty when it is
    // Why the last write of it failed: for a stale copy why its update failed, without one "a
    // copy beside it failed too: <why>; one in <folder> too: <why>".
    std::string failure;

    // Starts over for the card at `file`, with its copies under `copies_root` (empty: the user's
    // data folder's).
    void bind(const std::filesystem::path& file, const std::filesystem::path& copies_root, bool blank);
    const char* label() const { return blank_start ? kCardBlankCopyLabel : kCardCopyLabel; }

    // Where a copy of `image` would go now: the same places, tried the same way, as `keep`
    // writes it (a whole temporary of it written, flushed and removed).
    CopyPlace place_for(const std::vector<u8>& image) const;
    // What the start says of it: "go to a copy beside it", "go to a copy in <folder>, since none
    // can be made beside it (<why>)" or "cannot be kept: no copy can be made beside it (<why>)
    // nor in <folder> (<why>)".
    static std::string promise_text(const CopyPlace& place);

    // The copy holds `image`: brought up to date in one step, or a new one written where the
    // rule puts it, after which the old one goes. False, with the reason in `failure`, when
    // neither could be written; an existing copy then stays as it was (stale).
    bool keep(const std::vector<u8>& image);
    bool stale() const { return !path.empty() && !current; }
    // Removes this run's copy: the card file holds all it held.
    void remove();

    // "this run's card is kept as <copy>" with why it is not beside the card and, for a blank
    // start's, what it lacks; for a stale copy "this run's card as of an earlier save is kept as
    // <copy>, without the later saves"; empty without a copy.
    std::string text() const;

private:
    // The one rule: `put` beside the card, else in the card's folder under the root, made when
    // missing. `named_like` is the file a copy there is named after.
    CopyPlace place(const std::function<bool(const std::filesystem::path& named_like, std::string& why)>& put) const;
};

// One line a start says of the copies earlier runs kept: the copies are `items`, each with when
// it was written, newest first.
struct CopiesLine {
    std::string headline;
    std::vector<std::string> items;
    std::string rest;
};

// What a start says of the copies earlier runs kept: beside the card, in its folders under the
// root (found by its real path, or by a record that names it), and in folders whose record names
// a card no longer there or cannot be read (a card that moved, a drive under another letter).
// Each place gives a line for the copies newer than the card's last write (`card_written`, none
// for a card this start made), one for the older ones, whose advice loses no save, and one for
// blank starts' copies. `place` says whether the card's folder takes a copy, which decides how a
// copy can be put in the card's place; it is asked for only when there is a copy to name.
struct EarlierCopies {
    std::vector<CopiesLine> lines;
    std::vector<std::filesystem::path> own_folders;  // this card's folders under the root
};
EarlierCopies find_earlier_copies(const CardCopy& copy, std::optional<std::filesystem::file_time_type> card_written,
                                  const std::function<CopyPlace()>& place);

}  // namespace velko3::runtime
