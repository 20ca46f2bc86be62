#pragma once
// The system's own primitives under the file keeping (common/file_keeping): one implementation
// per platform, file_system_posix.cpp and file_system_win32.cpp. The rules built on them (the
// names of temporaries, the rewrite in one step, kept copies, the lock's hand-over, the waits)
// are portable and live in file_keeping.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velko3 {

// What a try at a file came to: done, refused because another program has the file open (on
// Windows an open file cannot be replaced, nor read while another program holds it for
// itself; it may let go in a moment), or failed for a cause no wait mends.
enum class Tried { done, held_open, failed };

// The system's words for an errno code.
std::string errno_text(int code);

// The folder where the user's own programs keep their data, which the system neither cleans nor
// empties at a reboot: the local application-data folder on Windows, $XDG_DATA_HOME or
// ~/.local/share elsewhere, under the account's home folder from the password database when
// HOME is not set. False, with the reason, when the system names none.
bool user_data_folder(std::filesystem::path& folder, std::string& why);

// Where `file` really is, as an absolute path with every link on the way resolved (a folder
// reached through a link, a link at the end; on Windows also the letters' case as stored); the
// part that does not exist yet is kept as it stands. It opens what exists for a moment on
// Windows, so take it once, not at every save.
std::filesystem::path real_path_of(const std::filesystem::path& file);

// A path as the system compares names: the same on two paths that name one entry by letters
// that differ only in case on Windows, the path itself elsewhere.
std::filesystem::path::string_type name_as_compared(const std::filesystem::path& file);

// What is at a path, looked at without opening anything there (a FIFO's open would wait for a
// writer, a device's open may act): links are followed. False, with the reason, when the system
// cannot tell.
enum class EntryKind { missing, regular, folder, other };
bool look_at(const std::filesystem::path& file, EntryKind& kind, std::string& why);

// One hop of the links the system shows: where the symbolic link at `file` leads (relative to
// its folder when not absolute), or an empty `next` when `file` is no such link. False, with the
// reason, when the link cannot be read.
bool read_shown_link(const std::filesystem::path& file, std::filesystem::path& next, std::string& why);

// Where `file` really is when the system shows a link as the file itself or, for a link to
// nothing, shows nothing (a Wine prefix shows a Unix symbolic link so): on Windows the file is
// opened and the system asked for its final path, and a name with nothing visible behind it is
// opened for a moment to make what a link there leads to, then that new, empty file is removed.
// Elsewhere every link is shown, and `real` is `file`. While the file is open another program's
// replace of it is refused.
bool find_real_place(const std::filesystem::path& file, std::filesystem::path& real, std::string& why);

// An exclusive lock on a lock file, without waiting, made when missing. `handle` is a descriptor
// or a Windows handle on success. `held_open` when another program holds the lock file itself
// for itself (a backup tool on Windows): it may let go.
enum class LockTry { held, in_use, held_open, failed };
constexpr std::intptr_t kNoLock = -1;
LockTry lock_file_now(const std::filesystem::path& lock_file, std::intptr_t& handle, std::string& why);
void unlock_file(std::intptr_t handle);

// Reads at most `limit` bytes from the start of a file, opened without waiting and sharing
// everything with other programs; a shorter file is read whole. `held_open` when another program
// holds it for itself, `failed` (with the reason) when it cannot be read: no read permission bit
// at all (root could read it all the same, so the bits are looked at), a failed open or read, or
// no regular file there after all.
Tried read_start_of(const std::filesystem::path& file, std::size_t limit, std::vector<unsigned char>& bytes,
                    std::string& why);

// A file the player marked read-only: no write permission bit (root could write it all the same,
// so the bits are looked at), no write access for this user, or the read-only attribute on
// Windows. False for a missing file.
bool is_read_only(const std::filesystem::path& file);

// Flushes a written stream's data to the disk; false with the reason.
bool commit_to_disk(std::FILE* file, std::string& why);

// Gives the open new file `made` the permission bits of `like` (when that is a file), with read
// and write permission for its owner when `owner_may_use` is set.
void copy_permissions(const std::filesystem::path& like, std::FILE* made, bool owner_may_use = false);

// Moves `from` over `to` in one step, replacing what is there; `held_open` when another program
// has `to` open (on POSIX systems: a network share whose server has it open answers EBUSY).
Tried replace_in_one_step(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

// Gives the file `from` the name `to` in one step, only while nothing has that name.
enum class Named { done, name_taken, failed };
Named give_free_name(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

// This process's id, and whether the process with an id runs (true when the system cannot tell:
// another user's process, an id no process can have).
unsigned long process_id();
bool process_is_running(unsigned long long id);

}  // namespace velko3
