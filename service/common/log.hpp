#pragma once

#include <string_view>

namespace bmoor {

// Writes one line to standard error, prefixed with the local date and time
// ("2026/12/15 05:32:09 "). Each line goes out in a single write, so lines of
// concurrent tasks never interleave.
void logLine(std::string_view message);

}  // namespace bmoor
