// The file keeping's primitives on POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_keeping.hpp"
#include "common/file_system.hpp"

namespace velko3 {

namespace fs = std::filesystem;

namespace {

// The home folder that the password database gives this process's account, as a login does.
bool account_home(fs::path& home) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || !fs::path(found->pw_dir).is_absolute())
        return false;
    home = found->pw_dir;
    return true;
}

}  // namespace

bool user_data_folder(fs::path& folder, std::string& why) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && fs::path(data_home).is_absolute()) {
        folder = data_home;
        return true;
    }
    fs::path home;
    if (const char* named = std::getenv("HOME"); named != nullptr && fs::path(named).is_absolute()) {
        home = named;
    } else if (!account_home(home)) {
        why = "no home folder (HOME is not set, and the account has none)";
        return false;
    }
    folder = home / ".local" / "share";
    return true;
}

fs::path real_path_of(const fs::path& file) {
    std::error_code ec;
    const fs::path whole = fs::absolute(file, ec);
    if (ec) return file.lexically_normal();
    const fs::path real = fs::weakly_canonical(whole, ec);
    return ec ? whole.lexically_normal() : real;
}

fs::path::string_type name_as_compared(const fs::path& file) { return file.native(); }

bool look_at(const fs::path& file, EntryKind& kind, std::string& why) {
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
    return true;
}

bool read_shown_link(const fs::path& file, fs::path& next, std::string& why) {
    next.clear();
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::symlink) return true;
    next = fs::read_symlink(file, ec);
    if (!ec) return true;
    why = ec.message();
    return false;
}

bool find_real_place(const fs::path& file, fs::path& real, std::string&) {
    real = file;  // every link is shown here
    return true;
}

namespace {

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

}  // namespace

LockTry lock_file_now(const fs::path& lock_file, std::intptr_t& handle, std::string& why) {
    const int fd = open_lock_file(lock_file);
    if (fd < 0) {
        why = errno_text(errno);
        return LockTry::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return LockTry::in_use;
        why = errno_text(code);
        return LockTry::failed;
    }
    handle = fd;
    return LockTry::held;
}

void unlock_file(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Tried read_start_of(const fs::path& file, std::size_t limit, std::vector<unsigned char>& bytes, std::string& why) {
    bytes.assign(limit, 0);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        why = errno_text(errno);
        bytes.clear();
        return Tried::failed;
    }
    if ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
        why = errno_text(EACCES);
        bytes.clear();
        return Tried::failed;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = errno_text(errno);
        bytes.clear();
        return Tried::failed;
    }
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) why = kNotRegularFile;
    std::size_t got = 0;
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
    bytes.resize(got);
    return ok ? Tried::done : Tried::failed;
}

bool is_read_only(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0;
}

bool commit_to_disk(std::FILE* file, std::string& why) {
    if (fsync(fileno(file)) == 0) return true;
    why = errno_text(errno);
    return false;
}

void copy_permissions(const fs::path& like, std::FILE* made, bool owner_may_use) {
    struct stat st {};
    if (::stat(like.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    mode_t mode = st.st_mode & 07777;
    if (owner_may_use) mode |= S_IRUSR | S_IWUSR;
    (void)fchmod(fileno(made), mode);
}

Tried replace_in_one_step(const fs::path& from, const fs::path& to, std::string& why) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return Tried::done;
    const int code = errno;
    why = errno_text(code);
    // A local file is replaced while open like any other; a share's server that has it open (a
    // Windows machine, a sync client there) refuses for as long as it keeps it.
    return code == EBUSY ? Tried::held_open : Tried::failed;
}

Named give_free_name(const fs::path& from, const fs::path& to, std::string& why) {
    // A hard link is made only while nothing has the name, in one step.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return Named::done;
    }
    const int code = errno;
    if (code == EEXIST) return Named::name_taken;
    if (code != EPERM && code != ENOTSUP && code != ENOSYS && code != EMLINK) {
        why = errno_text(code);
        return Named::failed;
    }
    // A file system without hard links: the look and the rename are two steps, which is as close
    // as it allows.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return Named::name_taken;
    if (std::rename(from.c_str(), to.c_str()) == 0) return Named::done;
    why = errno_text(errno);
    return Named::failed;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool process_is_running(unsigned long long id) {
    if (id == 0 || id > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) return true;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace velko3
