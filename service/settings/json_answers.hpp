#pragma once

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "http/message.hpp"

namespace bmoor::settings {

// 200, "application/json", compact JSON and a line feed.
http::StringResponse jsonResponse(const nlohmann::ordered_json& value);
// The configuration as the API shows it: field order kept, no device tokens.
nlohmann::ordered_json configObject(const config::Config& config);

}  // namespace bmoor::settings
