#pragma once

#include <cstdint>
#include <string>

namespace bmoor::disk {

// Bytes available to an unprivileged user on the file system holding `path`;
// 0 when the path does not exist or cannot be queried.
std::int64_t FreeBytes(const std::string& path);

}  // namespace bmoor::disk
