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
#if defined(_WIN32)
// The system's words for a Win32 error code, without the closing full stop.
std::string win32_error_text(unsigned long code);
#endif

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
    // system's reason in `error`. The lock file is opened for reading only: a lock file that is
    // read-only, or that another user made, locks as well.
    Take take(const std::filesystem::path& lock_file, std::string* error);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // a descriptor, or a Windows handle
};

// `file` with `suffix` added to its name: "<file><suffix>".
std::filesystem::path with_suffix(const std::filesystem::path& file, const std::string& suffix);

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
// The file's real place when the system shows a link as the file itself or, for a link to
// nothing, shows nothing (a Wine prefix shows a Unix symbolic link so): on Windows the file is
// opened and the system asked for its final path, and a name with nothing visible behind it is
// opened for a moment to make what a link there leads to, then that new, empty file is removed.
// Elsewhere every link is shown, and `real` is `file`. Call it only while holding the file's lock
// (the lock of the name given), since on Windows an open file cannot be replaced.
bool find_real_place(const std::filesystem::path& file, std::filesystem::path& real, std::string& why);
// Where a file really is: `follow_shown_links`, then `find_real_place`.
bool follow_links(const std::filesystem::path& file, std::filesystem::path& target, std::string& why);

// Holds a file for this program alone, on "<file>.lock" beside the file that `file` (links already
// followed with `follow_shown_links`) really is; `held` is that file, the one to read and to
// replace for as long as the lock is held. The lock of the name is taken first, so a program
// that another holds out never opens the file; when the real place is elsewhere (a link the
// system showed as a file) the lock beside it is taken, and the lock of the name, which only kept
// the door, is let go and its file removed.
FileLock::Take hold_file(const std::filesystem::path& file, FileLock& lock, std::filesystem::path& held,
                         std::string* error);

// Reads at most `limit` bytes from the start of a file; a shorter file is read whole. False, with
// the reason, when it cannot be read: no read permission bit at all (root could read it all the
// same, so the bits are looked at, as `is_read_only` does), a failed open or a failed read, or
// no regular file there after all (the file is opened without waiting, and a FIFO never read).
bool read_file_start(const std::filesystem::path& file, std::size_t limit, std::vector<unsigned char>& bytes,
                     std::string& why);

// A file the player marked read-only: no write permission bit (root could write it all the same,
// so the bits are looked at), no write access for this user, or the read-only attribute on Windows.
// False for a missing file.
bool is_read_only(const std::filesystem::path& file);

// A temporary file beside `file` for one rewrite of it, "<file>.tmp-<process>-<n>", created
// exclusively; null with the reason when it cannot be made.
std::FILE* create_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary,
                                   std::string& why);
// Gives the temporary the permission bits `file` has, so a rewrite keeps what the player set.
void keep_permissions_of(const std::filesystem::path& file, std::FILE* temporary);
// Flushes the temporary to the disk and closes it; false with the reason (it is closed either way).
bool flush_and_close(std::FILE* temporary, std::string& why);
// How long a replace waits for another program that has the file open for a moment (a backup
// tool, a virus scanner, a game starting on the same file): on Windows an open file cannot be
// replaced, and a replace refused for a sharing or access error while a plain, writable file is
// in the way is tried again, `attempts` times in all, with `pause` between two tries (null:
// 25 ms), so a save waits at most about a second. Elsewhere the first try decides.
struct ReplacePatience {
    unsigned attempts = 40;
    void (*pause)() = nullptr;
};
// Moves `from` over `to` in one step; an existing `to` is replaced.
bool replace_in_one_step(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why,
                         const ReplacePatience& patience = {});

// Puts the new content of a rewrite into the open temporary (without closing it); false with the
// reason when it could not.
using ContentWriter = std::function<bool(std::FILE* temporary, std::string& why)>;
// The whole rewrite of `file` with what `write` puts in: a temporary beside it that keeps its
// permission bits, written, flushed and moved over it. On failure the temporary is removed,
// `file` is as it was, and `why` says what went wrong. Links are not looked at: give the file
// they lead to.
bool replace_file_with(const std::filesystem::path& file, const ContentWriter& write, std::string& why);
// The same with `size` bytes.
bool replace_file_contents(const std::filesystem::path& file, const void* bytes, std::size_t size, std::string& why);

// Whether `name` is one of the temporaries of the file named `file_name` ("<file>.tmp", as
// earlier versions named it, or "<file>.tmp-<process>-<n>").
bool is_temporary_of(const std::filesystem::path& name, const std::filesystem::path& file_name);
// Removes the temporaries that writers killed while rewriting `file` left beside it. Call it only
// while no live writer can be making one (the file's lock held).
void remove_left_temporaries(const std::filesystem::path& file);
// For files that no lock guards (config.ini, the snapshots), which a live writer may be
// rewriting right now: removes from `folder` the temporaries "<file>.tmp-<process>-<n>" of the
// files whose names `ours` accepts, when the process named is no longer running or is this one
// (call it before this process writes them). A plain "<file>.tmp" names no writer and stays.
void remove_abandoned_temporaries(const std::filesystem::path& folder,
                                  const std::function<bool(const std::filesystem::path& file_name)>& ours);

// Keeps what is at `file` under the first free name "<file>.bad<N>" (N from 1 to 1000).
bool move_aside(const std::filesystem::path& file, std::filesystem::path& kept_as);

}  // namespace velko3
