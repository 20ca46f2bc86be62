/*
 * Makes a file that did not exist before and hands it over as a C stream.
 */
#include "common/new_file.hpp"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velko3 {

std::FILE* create_new_file(const std::filesystem::path& path, int& error) {
    error = 0;
#if defined(_WIN32)
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL with O_CREAT makes an existing name fail instead of being opened and overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
#if defined(_WIN32)
    std::FILE* file = _fdopen(fd, "wb");
#else
    std::FILE* file = fdopen(fd, "wb");
#endif
    if (file) return file;
    // Kept before the close and the removal, which may change errno. A failed fdopen leaves the
    // descriptor open, so it is closed here.
    error = errno;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
    std::error_code ignored;
    std::filesystem::remove(path, ignored);  // ours: made just above
    return nullptr;
}

}  // namespace velko3
