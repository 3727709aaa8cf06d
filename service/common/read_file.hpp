#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace bmoor {

// The whole content of a file; no value when the file (or its folder) does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

}  // namespace bmoor
