/*
 * Reads a whole file in 16 KiB chunks into a string; a missing file or folder gives no value, and
 * other open or read failures give an error naming the path.
 */
#include "common/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bmoor {

Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // ENOTDIR covers a path that passes through a regular file, as well as a missing folder.
        if (error == ENOENT || error == ENOTDIR) return std::optional<std::string>{};
        return fail("open " + path.string() + ": " + systemError(error).text);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return fail("read " + path.string() + ": " + systemError(error).text);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

}  // namespace bmoor
