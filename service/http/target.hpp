#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bmoor::http {

struct Target {
    std::string rawPath;  // as sent, without query
    std::string path;     // percent-decoded
};

// The path of a request target in origin form ("/a%20b?x") or absolute form
// ("https://host/a"); "*" stays "*". No value for a malformed target.
std::optional<Target> parseTarget(std::string_view target);

}  // namespace bmoor::http
