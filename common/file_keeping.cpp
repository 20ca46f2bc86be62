#include "common/file_keeping.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/new_file.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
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

#if defined(_WIN32)
// The path the system gives an open file or folder, "\\?\" taken off; empty when it cannot be
// opened.
fs::path final_path(const fs::path& entry) {
    const HANDLE handle = CreateFileW(entry.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);  // a share
    if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

bool same_name(const fs::path& a, const fs::path& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }
#else
constexpr int kMaxLinkHops = 40;  // the system's own bound on links in one path
#endif

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code); }

#if defined(_WIN32)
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
    const HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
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
    // O_NONBLOCK: whatever has the lock file's name, the open does not wait.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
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

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

#if defined(_WIN32)
// The system resolves the links of a file that exists. Its final path is taken only when the
// file is not where the path names it (a link), so other paths are shown as the user gave them;
// a missing file is taken as named.
bool follow_links(const fs::path& file, fs::path& target, std::string&) {
    target = file;
    const fs::path resolved = final_path(file);
    if (resolved.empty()) return true;
    const fs::path folder = final_path(file.has_parent_path() ? file.parent_path() : fs::path(L"."));
    if (!folder.empty() && same_name(resolved.parent_path(), folder) && same_name(resolved.filename(), file.filename()))
        return true;
    target = resolved;
    return true;
}
#else
bool follow_links(const fs::path& file, fs::path& target, std::string& why) {
    target = file;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) return true;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            why = ec.message();
            return false;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    why = kLinkLoop;
    return false;
}
#endif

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

void keep_permissions_of(const fs::path& file, std::FILE* temporary) {
#if defined(_WIN32)
    (void)file;
    (void)temporary;
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) (void)fchmod(fileno(temporary), st.st_mode & 07777);
#endif
}

bool flush_and_close(std::FILE* temporary, std::string& why) {
    errno = 0;
    bool ok = std::fflush(temporary) == 0;
#if defined(_WIN32)
    ok = ok && _commit(_fileno(temporary)) == 0;
#else
    ok = ok && fsync(fileno(temporary)) == 0;
#endif
    if (!ok) why = errno != 0 ? errno_text(errno) : "the file could not be written";
    if (std::fclose(temporary) != 0 && ok) {
        ok = false;
        why = errno_text(errno);
    }
    return ok;
}

bool replace_in_one_step(const fs::path& from, const fs::path& to, std::string& why) {
#if defined(_WIN32)
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    why = win32_error_text(GetLastError());
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = errno_text(errno);
#endif
    return false;
}

bool replace_file_contents(const fs::path& file, const void* bytes, std::size_t size, std::string& why) {
    fs::path temporary;
    std::FILE* f = create_temporary_beside(file, temporary, why);
    if (!f) return false;
    keep_permissions_of(file, f);
    errno = 0;
    if (std::fwrite(bytes, 1, size, f) != size) {
        why = errno != 0 ? errno_text(errno) : "the file could not be written";
        std::fclose(f);
    } else if (flush_and_close(f, why) && replace_in_one_step(temporary, file, why)) {
        return true;
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);  // ours: made above
    return false;
}

// ---- what killed writers and unreadable files leave ----

bool is_temporary_of(const fs::path& name, const fs::path& file_name) {
    const fs::path::string_type stem = with_suffix(file_name, kTemporarySuffix).native();
    const fs::path::string_type& text = name.native();
    if (text.compare(0, stem.size(), stem) != 0) return false;
    if (text.size() == stem.size()) return true;
    if (text[stem.size()] != '-' || text.size() == stem.size() + 1) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, text.end(),
                       [](auto c) { return c == '-' || (c >= '0' && c <= '9'); });
}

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
