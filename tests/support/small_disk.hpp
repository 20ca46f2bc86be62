#pragma once
// A disk that fills up, for the tests of what the programs do when there is no room: a folder of
// a test's own on which a file system of a few kilobytes is mounted (a tmpfs in a mount namespace
// of a child process of its own, so nothing else sees it and nothing stays mounted), with the rest
// of the machine's folders as they are. POSIX systems with Linux's namespaces only.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace velko3::test {

namespace small_disk_detail {

inline bool write_text(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// This process in a mount namespace of its own (and, for a user other than root, a user
// namespace in which it is root), so that it may mount.
inline bool enter_own_mount_namespace() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) return unshare(CLONE_NEWNS) == 0;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    return write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace small_disk_detail

// What became of a body run on a small disk.
enum class SmallDisk { passed, failed, not_here };

// Runs `body` in a child process in which `folder` (made when missing) is a file system of
// `bytes` bytes; `passed` when it returned true, `not_here` when the system gives no mount
// namespace (the caller skips its test then).
inline SmallDisk run_on_a_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                                     const std::function<bool()>& body) {
    std::filesystem::create_directories(folder);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return SmallDisk::failed;
    if (child == 0) {
        using namespace small_disk_detail;
        if (!enter_own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            _exit(2);
        const bool passed = body();
        std::fflush(nullptr);
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return SmallDisk::failed;
    return WEXITSTATUS(status) == 0 ? SmallDisk::passed : WEXITSTATUS(status) == 2 ? SmallDisk::not_here : SmallDisk::failed;
}

}  // namespace velko3::test
#endif
