/*
 * Returns free space for unprivileged users as f_bavail times f_frsize, multiplied in 64-bit
 * unsigned, and 0 when statvfs fails.
 */
#include "disk/space.hpp"

#include <sys/statvfs.h>

namespace bmoor::disk {

std::int64_t FreeBytes(const std::string& path) {
    struct statvfs stats{};
    if (::statvfs(path.c_str(), &stats) != 0) return 0;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize);
}

}  // namespace bmoor::disk
