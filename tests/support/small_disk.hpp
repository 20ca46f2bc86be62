#pragma once
// A disk that fills up, for the tests of what the programs do when there is no room: a folder of
// a test's own on which a file system of a few kilobytes is mounted (a tmpfs in a mount namespace
// of a child process of its own, so nothing else sees it and nothing stays mounted), with the rest
// of the machine's folders as they are; and, the same way, a folder of a test's own made
// read-only. POSIX systems with Linux's namespaces only.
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

// Runs `body` in a child process of its own mount namespace, once `mount_it` has mounted what the
// test needs there; `passed` when it returned true, `not_here` when the system gives no mount
// namespace or refuses the mount (the caller skips its test then).
inline int run_with_own_mounts(const std::function<bool()>& mount_it, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (!enter_own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mount_it())
            _exit(2);
        const bool passed = body();
        std::fflush(nullptr);
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

}  // namespace small_disk_detail

// What became of a body run on a small disk or a read-only folder.
enum class SmallDisk { passed, failed, not_here };

inline SmallDisk small_disk_result(int exit_code) {
    return exit_code == 0 ? SmallDisk::passed : exit_code == 2 ? SmallDisk::not_here : SmallDisk::failed;
}

// Runs `body` in a child process in which `folder` (made when missing) is a file system of
// `bytes` bytes.
inline SmallDisk run_on_a_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                                     const std::function<bool()>& body) {
    std::filesystem::create_directories(folder);
    return small_disk_result(small_disk_detail::run_with_own_mounts(
        [&] { return mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0; },
        body));
}

// Runs `body` in a child process in which `folder` is mounted read-only, as a read-only share or
// a write-protected disk is: nothing in it can be made, changed or removed, by root neither.
inline SmallDisk run_with_a_read_only_folder(const std::filesystem::path& folder, const std::function<bool()>& body) {
    return small_disk_result(small_disk_detail::run_with_own_mounts(
        [&] {
            return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        },
        body));
}

}  // namespace velko3::test
#endif
