#pragma once
// Keeping a file that a player owns safely on disk: a lock that one program holds for a file, the
// file's real place behind symbolic links, a rewrite that goes to a new temporary file beside it
// and replaces the file in one step, so that a crash, a full disk or a failed write leaves the old
// or the new content and never a mixture, copies kept beside a file, and the one rule for another
// program that has a file open for a moment. The memory card, config.ini and the snapshots are
// written with these pieces; the system's own primitives under them are in file_system.hpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file_system.hpp"
#include "common/monotonic_clock.hpp"
#include "common/types.hpp"

namespace velko3 {

// Why a write on a stream failed: the system's words for errno when it set one (clear errno
// before the write), else a plain statement.
std::string write_failure_text();

// The words for something at a path that is no regular file (a FIFO, a device).
inline constexpr const char* kNotRegularFile = "not a regular file";

// The folder that `file` is in: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file);

// Makes the folder that `file` goes in, with its parents, when missing; a failure is left to
// show when the file is written.
void make_parent_folder(const std::filesystem::path& file);

// An exclusive hold on a file for as long as the object lives: a lock on a lock file (the file
// itself cannot carry the lock when every rewrite puts a new file in its place). The system drops
// the lock when the process ends, however it ends.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock() { release(); }

    // Creates the lock file when missing and locks it without waiting (`lock_file_now`); `failed`
    // and `held_open` (another program holds the lock file itself for itself, a backup tool on
    // Windows, and may let go in a moment) leave the system's reason in `error`.
    LockTry take(const std::filesystem::path& lock_file, std::string* error);
    void release();
    bool held() const { return handle_ != kNoLock; }

private:
    std::intptr_t handle_ = kNoLock;  // a descriptor, or a Windows handle
};

// Where the links that the system shows lead, found without opening the file: a symbolic link at
// the end of the path (a link to a link too) is followed to the file it names, which need not
// exist yet (on Windows a symbolic-link reparse point, read from the link itself). False, with
// the reason, for a loop of links or a link that cannot be read.
bool follow_shown_links(const std::filesystem::path& file, std::filesystem::path& target, std::string& why);
// Where a file really is: `follow_shown_links`, then, on Windows, the file's real place when the
// system shows a link as the file itself or, for a link to nothing, shows nothing (a Wine prefix
// shows a Unix symbolic link so), which takes opening the file for a moment (and, for a name with
// nothing visible behind it, making and removing an empty file). Another program's replace of
// the file is refused while it is open, so call it only where that program tries a refused
// replace again (every writer of config.ini does, with `kMomentsPatience`); a card, whose saves
// must not fail for it, is held with `hold_file` instead.
bool follow_links(const std::filesystem::path& file, std::filesystem::path& target, std::string& why);

// Holds a file for this program alone, on "<file>.lock" beside the file that `file` (links already
// followed with `follow_shown_links`) really is; `held` is that file, the one to read and to
// replace for as long as the lock is held. The lock of the name is taken first, so a program
// that another holds out never opens the file, and the file's real place is found only then;
// when it is elsewhere (a link the system showed as a file) the lock beside it is taken, and the
// lock of the name, which only kept the door, is let go and its lock file removed.
LockTry hold_file(const std::filesystem::path& file, FileLock& lock, std::filesystem::path& held,
                  std::string* error);

// How long a try at a file waits for another program that has it open for a moment (a backup
// tool, a virus scanner, a sync client): the try is made again, one pause apart, while it is
// refused for that and until `limit_ns` has passed on `clock`. The pause sleeps, or does what
// the caller must go on doing meanwhile (a window pumps its messages).
struct Patience {
    u64 limit_ns = 0;  // 0: one try
    u64 pause_ns = 25'000'000;
    MonotonicClock clock = monotonic_ns;
    std::function<void(u64 ns)> pause;  // null: the thread sleeps for pause_ns
};
inline const Patience kOneTry{};
// About a second: what a writer of settings or pictures waits for.
inline const Patience kMomentsPatience{1'000'000'000, 25'000'000, monotonic_ns, nullptr};

// The one rule for a file another program has open: `try_once` again while it answers
// `held_open` and the patience lasts; its last answer.
Tried retry_while_held_open(const Patience& patience, const std::function<Tried()>& try_once);

// Flushes a file just written to the disk and closes it; false with the reason (it is closed
// either way).
bool flush_and_close(std::FILE* file, std::string& why);

// What a rewrite came to, with the reason when it was not done.
struct Replaced {
    Tried how = Tried::failed;
    std::string why;
    bool done() const { return how == Tried::done; }
};

// Puts the new content of a rewrite into the open temporary (without closing it); false with the
// reason when it could not.
using ContentWriter = std::function<bool(std::FILE* temporary, std::string& why)>;
// The whole rewrite of `file` with what `write` puts in: a temporary beside it ("<file>.tmp-
// <process>-<n>") that keeps the file's permission bits, written, flushed to the disk and moved
// over the file in one step, so that a crash, a full disk or a failed write leaves the old or
// the new content and never a mixture; the move is tried again with `patience` while another
// program has the file open. On failure the temporary is removed and `file` is as it was. Links
// are not looked at: give the file they lead to.
Replaced replace_file_with(const std::filesystem::path& file, const ContentWriter& write,
                           const Patience& patience = kMomentsPatience);
// The same with `size` bytes.
Replaced replace_file_contents(const std::filesystem::path& file, const void* bytes, std::size_t size,
                               const Patience& patience = kMomentsPatience);

// The same rewrite in two steps, for a file whose replace another program may refuse again and
// again (the card, tried once a frame): the whole new content waits in its temporary, written
// and flushed once, and only the move is tried again, which writes nothing. A staged
// replacement's temporary is empty when none is staged.
struct StagedReplacement {
    std::filesystem::path file;
    std::filesystem::path temporary;
    bool staged() const { return !temporary.empty(); }
};
// Writes `size` bytes to a new temporary beside `file` for a later move; false with the reason
// (and nothing staged) when it could not. What was staged before is removed first.
bool stage_replacement(StagedReplacement& staged, const std::filesystem::path& file, const void* bytes,
                       std::size_t size, std::string& why);
// One try of the move. Done or failed, nothing is staged afterwards; `held_open` keeps the
// temporary staged for the next try.
Replaced move_staged(StagedReplacement& staged);
// Removes the staged temporary, if any.
void drop_staged(StagedReplacement& staged);

// The temporaries that writers killed while rewriting `file` left beside it ("<file>.tmp", as
// earlier versions named them, or "<file>.tmp-<process>-<n>"): regular files only. Look only
// while no live writer can be making one (the file's lock held).
std::vector<std::filesystem::path> left_temporaries(const std::filesystem::path& file);
// For files that no lock guards (config.ini, the snapshots, kept copies), which a live writer may
// be rewriting right now: removes from `folder` the temporaries "<file>.tmp-<process>-<n>" of the
// files whose names `ours` accepts, when the process named is no longer running or is this one
// (call it before this process writes them). A plain "<file>.tmp" names no writer and stays.
void remove_abandoned_temporaries(const std::filesystem::path& folder,
                                  const std::function<bool(const std::filesystem::path& file_name)>& ours);

// The name of copy N of `file`: "<stem>.<label><N><extension>" beside it.
std::filesystem::path copy_name(const std::filesystem::path& file, const std::string& label, unsigned n);
// Whether `name` (a file name) is a copy name of `file` with `label`, N from 1 to the last copy.
bool is_copy_name(const std::filesystem::path& name, const std::filesystem::path& file, const std::string& label);
// Whether `name` is a copy name with `label` of a file of any name: "<stem>.<label><N><extension>".
bool is_copy_name_with(const std::filesystem::path& name, const std::string& label);
// The copies of `file` with `label` that are in its folder, by ascending N.
std::vector<std::filesystem::path> copies_beside(const std::filesystem::path& file, const std::string& label);
// Writes `size` bytes to a new file under the first free copy name of `file` (N from 1 to
// 1000): through a temporary of the copy's own name ("<copy 1's name>.tmp-<process>-<n>"),
// flushed to the disk before it takes the name, so the name never holds part of it, and with the
// permission bits of `like` (when that is a file) and read and write permission for its owner,
// who must be able to use it. False with the reason.
bool write_copy_beside(const std::filesystem::path& file, const std::string& label, const void* bytes,
                       std::size_t size, const std::filesystem::path& like, std::filesystem::path& kept_as,
                       std::string& why);
// Whether such a copy of `size` bytes can be written beside `file` now: the same temporary is
// written whole, flushed and removed again (a full disk takes an empty file, not a copy; a
// read-only folder, share or mount takes none). False with the reason.
bool can_write_copy_beside(const std::filesystem::path& file, const std::string& label, const void* bytes,
                           std::size_t size, std::string& why);
// Gives the whole file `from`, in the folder of `file`, the first free copy name of `file`.
bool name_as_free_copy(const std::filesystem::path& from, const std::filesystem::path& file, const std::string& label,
                       std::filesystem::path& kept_as, std::string& why);

// Whether `file` names the file at `real` (a path as `real_path_of` gives it): the same as the
// system compares names, or once the links on `file`'s way are resolved.
bool names_real_path(const std::filesystem::path& file, const std::filesystem::path& real);

// Copies of a file kept away from it, where none can be written beside it: under `root`, a folder
// for each file, "<file name>-<16 hex digits of its real path>", whose record names the file, so
// that the copies of two files of one name never mix, a reader can tell whose they are, and the
// copies of a file that moved can be found by the place it was at (on a clash with another
// file's record, the next folder "...-2" and so on). The folder of `file` (as `real_path_of`
// gives it); false, with the reason, when it cannot be made, or when it is not there and `make`
// is not set (`folder` is then where it would be made). The record is written in one try, never
// waited for (a copy is made while the game plays); a folder whose record cannot be written or
// read is the file's all the same when its name is.
inline constexpr const char* kCopiesRecordName = "copies_of.txt";
bool copies_folder_of(const std::filesystem::path& root, const std::filesystem::path& file, bool make,
                      std::filesystem::path& folder, std::string& why);
// The file a copies folder's record names: one absolute path, white space around it ignored.
// False when the record is missing or cannot be read as a path.
bool read_copies_record(const std::filesystem::path& folder, std::filesystem::path& file);
// Every folder of copies under `root`, by name, with the file its record names (empty when the
// record cannot be read).
struct CopiesFolder {
    std::filesystem::path folder;
    std::filesystem::path file;
};
std::vector<CopiesFolder> copies_folders_in(const std::filesystem::path& root);

// Keeps what is at `file` under the first free name "<file>.bad<N>" (N from 1 to 1000).
bool move_aside(const std::filesystem::path& file, std::filesystem::path& kept_as);

}  // namespace velko3
