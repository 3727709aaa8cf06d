#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace bmoor {

// The byte form other programs read from us: <, > and & inside strings become
// \u003c, \u003e, \u0026, and U+2028/U+2029 become \u2028/\u2029. Objects keep
// the order they were built in (an ordered_json built from a sorted map is sorted).
std::string compactJson(const nlohmann::ordered_json& value);
std::string indentedJson(const nlohmann::ordered_json& value);

}  // namespace bmoor
