#pragma once
// Keeping a file that a player owns safely on disk: a lock that one program holds for a file, the
// file's real place behind symbolic links, the read-only test, and a rewrite that goes to a new
// temporary file beside it and replaces the file in one step, so that a crash, a full disk or a
// failed write leaves the old or the new content and never a mixture. The memory card, config.ini
// and the snapshots are written with these pieces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velko3 {

// The system's words for an errno code.
std::string errno_text(int code);
// Why a write on a stream failed: the system's words for errno when it set one (clear errno
// before the write), else a plain statement.
std::string write_failure_text();

// The words for something at a path that is no regular file (a FIFO, a device).
inline constexpr const char* kNotRegularFile = "not a regular file";

// Makes the folder that `file` goes in, with its parents, when missing; a failure is left to
// show when the file is written.
void make_parent_folder(const std::filesystem::path& file);

// An exclusive hold on a file for as long as the object lives: a lock on a lock file (the file
// itself cannot carry the lock when every rewrite puts a new file in its place). The system drops
// the lock when the process ends, however it ends.
class FileLock {
public:
    enum class Take { held, in_use, failed };

    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock() { release(); }

    // Creates the lock file when missing and locks it without waiting; `failed` leaves the
    // system's reason in `error`. The lock file is opened for writing where the system allows it
    // (NFS locks only a file open for writing) and for reading only where writing is refused, so
    // a lock file that is read-only, or that another user made, locks as well.
    Take take(const std::filesystem::path& lock_file, std::string* error);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // a descriptor, or a Windows handle
};

// What is at a path, looked at without opening anything there (a FIFO's open would wait for a
// writer, a device's open may act): links are followed. False, with the reason, when the system
// cannot tell.
enum class EntryKind { missing, regular, folder, other };
bool look_at(const std::filesystem::path& file, EntryKind& kind, std::string& why);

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
// replace again (`replace_file_contents` does, with its patience), as every writer of
// config.ini does; a card, whose saves must not fail for it, is held with `hold_file` instead.
bool follow_links(const std::filesystem::path& file, std::filesystem::path& target, std::string& why);

// Holds a file for this program alone, on "<file>.lock" beside the file that `file` (links already
// followed with `follow_shown_links`) really is; `held` is that file, the one to read and to
// replace for as long as the lock is held. The lock of the name is taken first, so a program
// that another holds out never opens the file, and the file's real place is found only then;
// when it is elsewhere (a link the system showed as a file) the lock beside it is taken, and the
// lock of the name, which only kept the door, is let go and its lock file removed.
FileLock::Take hold_file(const std::filesystem::path& file, FileLock& lock, std::filesystem::path& held,
                         std::string* error);

// Reads at most `limit` bytes from the start of a file; a shorter file is read whole. False, with
// the reason, when it cannot be read: no read permission bit at all (root could read it all the
// same, so the bits are looked at, as `is_read_only` does), a failed open or a failed read, or
// no regular file there after all (the file is opened without waiting, and a FIFO never read).
// `held_open` (when given) tells a failure because another program holds the file for itself
// (on Windows, a sharing or lock violation), which may pass once it lets go.
bool read_file_start(const std::filesystem::path& file, std::size_t limit, std::vector<unsigned char>& bytes,
                     std::string& why, bool* held_open = nullptr);

// A file the player marked read-only: no write permission bit (root could write it all the same,
// so the bits are looked at), no write access for this user, or the read-only attribute on Windows.
// False for a missing file.
bool is_read_only(const std::filesystem::path& file);

// Flushes a file just written to the disk and closes it; false with the reason (it is closed
// either way).
bool flush_and_close(std::FILE* file, std::string& why);

// How a rewrite meets another program that has the file open for a moment (a backup tool, a
// virus scanner, a sync client): on Windows an open file cannot be replaced, and a replace
// refused for a sharing or access error while a plain, writable file is in the way is tried
// again, `attempts` times in all, with `pause` between two tries (null: 25 ms), so by default it
// waits at most about a second. Elsewhere the first try decides.
struct ReplacePatience {
    unsigned attempts = 40;
    void (*pause)() = nullptr;
};

// Puts the new content of a rewrite into the open temporary (without closing it); false with the
// reason when it could not.
using ContentWriter = std::function<bool(std::FILE* temporary, std::string& why)>;
// The whole rewrite of `file` with what `write` puts in: a temporary beside it ("<file>.tmp-
// <process>-<n>") that keeps the file's permission bits, written, flushed to the disk and moved
// over the file in one step, so that a crash, a full disk or a failed write leaves the old or
// the new content and never a mixture. On failure the temporary is removed, `file` is as it
// was, `why` says what went wrong, and `held_open` (when given) tells whether another program
// having the file open refused the replace. Links are not looked at: give the file they lead to.
bool replace_file_with(const std::filesystem::path& file, const ContentWriter& write, std::string& why,
                       const ReplacePatience& patience = {}, bool* held_open = nullptr);
// The same with `size` bytes.
bool replace_file_contents(const std::filesystem::path& file, const void* bytes, std::size_t size, std::string& why,
                           const ReplacePatience& patience = {}, bool* held_open = nullptr);

// Removes the temporaries that writers killed while rewriting `file` left beside it ("<file>.tmp",
// as earlier versions named them, or "<file>.tmp-<process>-<n>"). Call it only while no live
// writer can be making one (the file's lock held).
void remove_left_temporaries(const std::filesystem::path& file);
// For files that no lock guards (config.ini, the snapshots), which a live writer may be
// rewriting right now: removes from `folder` the temporaries "<file>.tmp-<process>-<n>" of the
// files whose names `ours` accepts, when the process named is no longer running or is this one
// (call it before this process writes them). A plain "<file>.tmp" names no writer and stays.
void remove_abandoned_temporaries(const std::filesystem::path& folder,
                                  const std::function<bool(const std::filesystem::path& file_name)>& ours);

// Writes `size` bytes to a new file beside `file` under the first free name
// "<stem>.<label><N><extension>" (N from 1 to 1000), flushed to the disk; false with the reason.
bool write_copy_beside(const std::filesystem::path& file, const std::string& label, const void* bytes,
                       std::size_t size, std::filesystem::path& kept_as, std::string& why);

// Keeps what is at `file` under the first free name "<file>.bad<N>" (N from 1 to 1000).
bool move_aside(const std::filesystem::path& file, std::filesystem::path& kept_as);

}  // namespace velko3
