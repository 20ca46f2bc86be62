#include "common/file_keeping.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include "common/new_file.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velko3 {
namespace {

namespace fs = std::filesystem;

// Temporaries are "<file>.tmp-<process>-<n>"; earlier versions used "<file>.tmp" alone.
constexpr const char* kTemporarySuffix = ".tmp";
constexpr unsigned kTemporaryAttempts = 100;
constexpr unsigned kMaxBadCopies = 1000;
constexpr const char* kLinkLoop = "a loop of symbolic links";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kLinkToNoFolder = "a link into a folder that does not exist";
constexpr int kMaxLinkHops = 40;  // the system's own bound on links in one path

#if defined(_WIN32)
// The system's words for a Win32 error code, without the closing full stop.
std::string win32_error_text(unsigned long code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length != 0 && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.' ||
                               result.back() == ' '))
        result.pop_back();
    return result;
}
#endif


// `file` with `suffix` added to its name: "<file><suffix>".
fs::path with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}


unsigned long process_id() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// "<file>.tmp-<process>-<n>": no two rewrites of one process, nor two processes, share a name.
fs::path temporary_name(const fs::path& file) {
    static unsigned long long count = 0;
    return with_suffix(file, std::string(kTemporarySuffix) + "-" + std::to_string(process_id()) + "-" +
                                 std::to_string(++count));
}

#if !defined(_WIN32)
// Open for writing where that is allowed, since on NFS flock gives an exclusive lock only on a
// descriptor open for writing; for reading only where writing is refused, since a lock file that
// is read-only, or that another user made, locks as well everywhere else. O_NONBLOCK: whatever
// has the lock file's name, the open does not wait.
int open_lock_file(const fs::path& lock_file) {
    constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(lock_file.c_str(), O_RDWR | kFlags, 0644);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS)) return fd;
    return ::open(lock_file.c_str(), O_RDONLY | kFlags, 0644);
}
#endif

#if defined(_WIN32)
constexpr unsigned kReplacePauseMs = 25;

void pause_before_replacing_again() { Sleep(kReplacePauseMs); }

// Another program holds the file for itself (opened without sharing, or a range locked): it may
// let go in a moment.
bool held_for_itself(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// A replace refused because another program has the file open: it may close it in a moment. The
// same errors come for a folder or a read-only file in the way, which no wait mends.
bool refused_for_an_open_file(DWORD code, const fs::path& to) {
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return false;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// The path the system gives an open handle, "\\?\" taken off; empty when it cannot say.
fs::path final_path_of(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);  // a share
    if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

// The final path of a file or folder that exists; empty when it cannot be opened.
fs::path final_path(const fs::path& entry) {
    const HANDLE handle = CreateFileW(entry.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    fs::path result = final_path_of(handle);
    CloseHandle(handle);
    return result;
}

bool same_name(const fs::path& a, const fs::path& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// `resolved`, the system's final path for `file`, unless it is where `file` names it (the same
// name in the same folder), so paths are shown as the user gave them.
fs::path place_apart_from_name(const fs::path& file, const fs::path& resolved) {
    if (resolved.empty()) return file;
    const fs::path folder = final_path(file.has_parent_path() ? file.parent_path() : fs::path(L"."));
    if (!folder.empty() && same_name(resolved.parent_path(), folder) && same_name(resolved.filename(), file.filename()))
        return file;
    return resolved;
}

// The reparse data of a symbolic link, as the system's reparse-point record lays it out.
struct SymbolicLinkReparse {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    DWORD flags;
    WCHAR names[1];
};
constexpr DWORD kSymbolicLinkRelative = 1;
constexpr std::size_t kMaxReparseData = 16 * 1024;

// Where a symbolic-link reparse point leads, read from the link itself (its target is not
// opened); empty for another kind of reparse point, which is the file itself.
bool read_symbolic_link(const fs::path& link, fs::path& next, std::string& why) {
    next.clear();
    const HANDLE handle =
        CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = win32_error_text(GetLastError());
        return false;
    }
    std::vector<unsigned char> data(kMaxReparseData);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) {
        if (code == ERROR_NOT_A_REPARSE_POINT) return true;
        why = win32_error_text(code);
        return false;
    }
    const auto* reparse = reinterpret_cast<const SymbolicLinkReparse*>(data.data());
    if (got < offsetof(SymbolicLinkReparse, names) || reparse->tag != IO_REPARSE_TAG_SYMLINK) return true;
    const std::size_t end = offsetof(SymbolicLinkReparse, names) +
                            std::max<std::size_t>(reparse->substitute_offset + reparse->substitute_length,
                                                  reparse->print_offset + reparse->print_length);
    if (end > got) {
        why = "a symbolic link that cannot be read";
        return false;
    }
    std::wstring name(reparse->names + reparse->substitute_offset / sizeof(WCHAR),
                      reparse->substitute_length / sizeof(WCHAR));
    if (name.empty())
        name.assign(reparse->names + reparse->print_offset / sizeof(WCHAR), reparse->print_length / sizeof(WCHAR));
    if ((reparse->flags & kSymbolicLinkRelative) == 0) {
        if (name.rfind(L"\\??\\UNC\\", 0) == 0) name = L"\\\\" + name.substr(8);
        else if (name.rfind(L"\\??\\", 0) == 0) name = name.substr(4);
    }
    next = name;
    return true;
}

// A name with nothing visible behind it: nothing there, or a link to nothing that the system
// hides. Opening it makes the file a link leads to; its final path tells where that is. The file
// made is removed again (a file that is empty: what every rewrite puts in place is whole).
bool place_behind_nothing(const fs::path& file, fs::path& real, std::string& why) {
    const HANDLE handle =
        CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Nothing at the name, and nothing can be made there in a folder that exists: a hidden
        // link into a folder that does not.
        why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? kLinkToNoFolder : win32_error_text(code);
        return false;
    }
    const bool made_at_the_name = GetLastError() != ERROR_ALREADY_EXISTS;
    const fs::path resolved = final_path_of(handle);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && size.QuadPart == 0) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(handle);
    real = made_at_the_name ? file : place_apart_from_name(file, resolved);
    return true;
}
#endif

// The file's real place when the system shows a link as the file itself or, for a link to
// nothing, shows nothing (a Wine prefix shows a Unix symbolic link so): on Windows the file is
// opened and the system asked for its final path, and a name with nothing visible behind it is
// opened for a moment to make what a link there leads to, then that new, empty file is removed.
// Elsewhere every link is shown, and `real` is `file`. While the file is open another program's
// replace of it is refused: see the callers' rule at follow_links in the header.
bool find_real_place(const fs::path& file, fs::path& real, std::string& why) {
    real = file;
#if defined(_WIN32)
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
        real = place_apart_from_name(file, final_path(file));
        return true;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return true;  // no folder there: no link in it either
    return place_behind_nothing(file, real, why);
#else
    (void)why;
    return true;
#endif
}

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code); }

std::string write_failure_text() { return errno != 0 ? errno_text(errno) : "the file could not be written"; }

void make_parent_folder(const fs::path& file) {
    if (!file.has_parent_path()) return;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
}

// ---- the lock ----

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::Take FileLock::take(const fs::path& lock_file, std::string* error) {
    release();
#if defined(_WIN32)
    // Reading is all that a lock asks: a read-only lock file, or one another user made, locks too.
    const HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = win32_error_text(GetLastError());
        return Take::failed;
    }
    OVERLAPPED first_byte{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION) return Take::in_use;
        if (error) *error = win32_error_text(code);
        return Take::failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
#else
    const int fd = open_lock_file(lock_file);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return Take::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return Take::in_use;
        if (error) *error = errno_text(code);
        return Take::failed;
    }
    handle_ = fd;
#endif
    return Take::held;
}

void FileLock::release() {
    if (!held()) return;
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(static_cast<int>(handle_));
#endif
    handle_ = kNone;
}

// ---- where the file is and what it allows ----

bool look_at(const fs::path& file, EntryKind& kind, std::string& why) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            why = win32_error_text(code);
            return false;
        }
        kind = EntryKind::missing;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = EntryKind::folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        kind = EntryKind::other;
    } else {
        kind = EntryKind::regular;
    }
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {  // a file where a folder should be: nothing there
            why = errno_text(errno);
            return false;
        }
        kind = EntryKind::missing;
    } else {
        kind = S_ISREG(st.st_mode) ? EntryKind::regular : S_ISDIR(st.st_mode) ? EntryKind::folder : EntryKind::other;
    }
#endif
    return true;
}

bool follow_shown_links(const fs::path& file, fs::path& target, std::string& why) {
    target = file;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        fs::path next;
#if defined(_WIN32)
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
        if (!read_symbolic_link(target, next, why)) return false;
        if (next.empty()) return true;
#else
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) return true;
        next = fs::read_symlink(target, ec);
        if (ec) {
            why = ec.message();
            return false;
        }
#endif
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    why = kLinkLoop;
    return false;
}

bool follow_links(const fs::path& file, fs::path& target, std::string& why) {
    fs::path shown;
    return follow_shown_links(file, shown, why) && find_real_place(shown, target, why);
}

FileLock::Take hold_file(const fs::path& file, FileLock& lock, fs::path& held, std::string* error) {
    lock.release();
    held = file;
    FileLock by_name;
    const FileLock::Take by_name_taken = by_name.take(with_suffix(file, kLockSuffix), error);
    if (by_name_taken != FileLock::Take::held) return by_name_taken;
    fs::path real;
    std::string why;
    if (!find_real_place(file, real, why)) {
        if (error) *error = why;
        return FileLock::Take::failed;
    }
    if (real == file) {
        lock = std::move(by_name);
        return FileLock::Take::held;
    }
    held = real;
    const FileLock::Take taken = lock.take(with_suffix(real, kLockSuffix), error);
    by_name.release();
    std::error_code ignored;
    fs::remove(with_suffix(file, kLockSuffix), ignored);
    return taken;
}

bool read_file_start(const fs::path& file, std::size_t limit, std::vector<unsigned char>& bytes, std::string& why,
                     bool* held_open) {
    if (held_open) *held_open = false;
    bytes.assign(limit, 0);
    std::size_t got = 0;
#if defined(_WIN32)
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (held_open) *held_open = held_for_itself(code);
        why = win32_error_text(code);
        return false;
    }
    bool ok = GetFileType(handle) == FILE_TYPE_DISK;
    if (!ok) why = kNotRegularFile;
    while (ok && got < limit) {
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(limit - got, 1u << 20));
        if (!ReadFile(handle, bytes.data() + got, piece, &n, nullptr)) {
            const DWORD code = GetLastError();
            if (held_open) *held_open = held_for_itself(code);
            why = win32_error_text(code);
            ok = false;
        } else if (n == 0) {
            break;
        }
        got += n;
    }
    CloseHandle(handle);
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        why = errno_text(errno);
        return false;
    }
    if ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
        why = errno_text(EACCES);
        return false;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = errno_text(errno);
        return false;
    }
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) why = kNotRegularFile;
    while (ok && got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = errno_text(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
#endif
    bytes.resize(got);
    return ok;
}

bool is_read_only(const fs::path& file) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0;
#endif
}

// ---- the rewrite in one step ----

bool flush_and_close(std::FILE* temporary, std::string& why) {
    errno = 0;
    bool ok = std::fflush(temporary) == 0;
#if defined(_WIN32)
    ok = ok && _commit(_fileno(temporary)) == 0;
#else
    ok = ok && fsync(fileno(temporary)) == 0;
#endif
    if (!ok) why = write_failure_text();
    if (std::fclose(temporary) != 0 && ok) {
        ok = false;
        why = errno_text(errno);
    }
    return ok;
}

namespace {

// A temporary file beside `file` for one rewrite of it, "<file>.tmp-<process>-<n>", created
// exclusively; null with the reason when it cannot be made.
std::FILE* create_temporary_beside(const fs::path& file, fs::path& temporary, std::string& why) {
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = temporary_name(file);
        int code = 0;
        if (std::FILE* f = create_new_file(temporary, code)) return f;
        why = errno_text(code);
        if (code != EEXIST) return nullptr;
    }
    return nullptr;
}

// Gives the temporary the permission bits `file` has, so a rewrite keeps what the player set.
void keep_permissions_of(const fs::path& file, std::FILE* temporary) {
#if defined(_WIN32)
    (void)file;
    (void)temporary;
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) (void)fchmod(fileno(temporary), st.st_mode & 07777);
#endif
}


bool write_bytes(std::FILE* f, const void* bytes, std::size_t size, std::string& why) {
    errno = 0;
    if (std::fwrite(bytes, 1, size, f) == size) return true;
    why = write_failure_text();
    return false;
}

// Moves `from` over `to` in one step; an existing `to` is replaced.
bool replace_in_one_step(const fs::path& from, const fs::path& to, std::string& why, const ReplacePatience& patience,
                         bool* held_open) {
#if defined(_WIN32)
    for (unsigned attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD code = GetLastError();
        const bool open_elsewhere = refused_for_an_open_file(code, to);
        if (!open_elsewhere || attempt >= patience.attempts) {
            if (held_open) *held_open = open_elsewhere;
            why = win32_error_text(code);
            break;
        }
        (patience.pause ? patience.pause : pause_before_replacing_again)();
    }
#else
    (void)patience;
    (void)held_open;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = errno_text(errno);
#endif
    return false;
}

}  // namespace

bool replace_file_with(const fs::path& file, const ContentWriter& write, std::string& why,
                       const ReplacePatience& patience, bool* held_open) {
    if (held_open) *held_open = false;
    fs::path temporary;
    std::FILE* f = create_temporary_beside(file, temporary, why);
    if (!f) return false;
    keep_permissions_of(file, f);
    if (!write(f, why)) {
        std::fclose(f);
    } else if (flush_and_close(f, why) && replace_in_one_step(temporary, file, why, patience, held_open)) {
        return true;
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);  // ours: made above
    return false;
}

bool replace_file_contents(const fs::path& file, const void* bytes, std::size_t size, std::string& why,
                           const ReplacePatience& patience, bool* held_open) {
    return replace_file_with(
        file, [&](std::FILE* f, std::string& write_why) { return write_bytes(f, bytes, size, write_why); }, why,
        patience, held_open);
}

// ---- what killed writers and unreadable files leave ----

namespace {

// Whether `name` is one of the temporaries of the file named `file_name`.
bool is_temporary_of(const fs::path& name, const fs::path& file_name) {
    const fs::path::string_type stem = with_suffix(file_name, kTemporarySuffix).native();
    const fs::path::string_type& text = name.native();
    if (text.compare(0, stem.size(), stem) != 0) return false;
    if (text.size() == stem.size()) return true;
    if (text[stem.size()] != '-' || text.size() == stem.size() + 1) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, text.end(),
                       [](auto c) { return c == '-' || (c >= '0' && c <= '9'); });
}

}  // namespace

void remove_left_temporaries(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const fs::path file_name = file.filename();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_of(it->path().filename(), file_name)) continue;
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() == fs::file_type::regular) fs::remove(it->path(), entry_ec);
    }
}

namespace {

// Whether the process with this id runs; true when the system cannot tell (another user's
// process, an id no process can have), so nothing a live writer may be making is taken for left.
bool process_is_running(unsigned long long id) {
#if defined(_WIN32)
    if (id == 0 || id > 0xFFFFFFFFull) return true;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no process has the id
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    if (id == 0 || id > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) return true;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

// A number a name's digits stop at: past any process id, so it names no process.
constexpr unsigned long long kPastAnyProcessId = 1ull << 40;

// Takes "-<digits>" off the end of `text`, into `number` (at most kPastAnyProcessId); false when
// it is not there.
bool take_trailing_number(fs::path::string_type& text, unsigned long long& number) {
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == text.size() || start == 0 || text[start - 1] != '-') return false;
    number = 0;
    for (std::size_t i = start; i < text.size(); ++i)
        number = std::min(number * 10 + static_cast<unsigned>(text[i] - '0'), kPastAnyProcessId);
    text.resize(start - 1);
    return true;
}

// The file and the writer of a temporary named "<file>.tmp-<process>-<n>"; false for any other name.
bool temporary_of_process(const fs::path& name, fs::path& file_name, unsigned long long& process) {
    fs::path::string_type text = name.native();
    unsigned long long count = 0;
    const fs::path::string_type suffix = fs::path(kTemporarySuffix).native();
    if (!take_trailing_number(text, count) || !take_trailing_number(text, process)) return false;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    text.resize(text.size() - suffix.size());
    file_name = text;
    return true;
}

}  // namespace

void remove_abandoned_temporaries(const fs::path& folder, const std::function<bool(const fs::path&)>& ours) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path file_name;
        unsigned long long process = 0;
        if (!temporary_of_process(it->path().filename(), file_name, process) || !ours(file_name)) continue;
        if (process != process_id() && process_is_running(process)) continue;
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() == fs::file_type::regular) fs::remove(it->path(), entry_ec);
    }
}

bool write_copy_beside(const fs::path& file, const std::string& label, const void* bytes, std::size_t size,
                       fs::path& kept_as, std::string& why) {
    why = "no free name for it";
    for (unsigned n = 1; n <= kMaxBadCopies; ++n) {
        fs::path name = file.stem();
        name += "." + label + std::to_string(n);
        name += file.extension();
        const fs::path candidate = file.parent_path() / name;
        int code = 0;
        std::FILE* f = create_new_file(candidate, code);
        if (!f) {
            if (code == EEXIST) continue;
            why = errno_text(code);
            return false;
        }
        const bool written = write_bytes(f, bytes, size, why);
        if (!written) std::fclose(f);
        if (written && flush_and_close(f, why)) {
            kept_as = candidate;
            return true;
        }
        std::error_code ignored;
        fs::remove(candidate, ignored);  // ours: made above
        return false;
    }
    return false;
}

bool move_aside(const fs::path& file, fs::path& kept_as) {
    for (unsigned n = 1; n <= kMaxBadCopies; ++n) {
        const fs::path candidate = with_suffix(file, ".bad" + std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) continue;
        fs::rename(file, candidate, ec);
        if (ec) return false;
        kept_as = candidate;
        return true;
    }
    return false;
}

}  // namespace velko3
