#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json_input.hpp"
#include "config/config.hpp"

namespace bmoor::config {

// The written form of config.json: two-space indentation, fields in record order.
std::string encodeFile(const Config& config);

// Decodes a JSON object over `config`: keys present override, others stay.
Result<> decodeInto(std::string_view json, Config& config, TrailingInput trailing = TrailingInput::Refuse);

// Reads a device list value (an array of device objects).
Result<std::vector<Device>> decodeDevices(const nlohmann::ordered_json& value);

}  // namespace bmoor::config
