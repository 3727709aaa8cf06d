#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace bmoor {

// Replaces the file at `path` with `content` so that a crash, power cut or
// full disk leaves either the old or the new content, never a mix. An existing
// file's mode is kept; a new file gets `newFileMode`. The folder must exist.
Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t newFileMode);

// Creates `dir` and any missing parents with `mode`; an existing folder is left as it is.
Result<> createDirectories(const std::filesystem::path& dir, mode_t mode);

// Flushes a folder's entries (a rename or a new name in it) to disk.
Result<> syncDirectory(const std::filesystem::path& dir);

}  // namespace bmoor
