/*
 * Maps Config to and from the config.json text. Writing builds an ordered_json with keys in member
 * order and hands it to indentedJson. Reading parses the top-level object, then applies a
 * JsonFields table whose "devices" entry calls decodeDevices. decodeDevices in turn applies a
 * per-device table to each array element. Only keys that are present are written, so the Config
 * passed in supplies the defaults.
 */
#include "config/config_json.hpp"

#include "common/json_input.hpp"
#include "common/json_output.hpp"

namespace bmoor::config {

namespace {

using nlohmann::ordered_json;

// ordered_json keeps insertion order, so keys come out in the order listed here, not sorted.
ordered_json fileObject(const Config& config) {
    ordered_json devices = ordered_json::array();
    for (const auto& device : config.Devices) {
        devices.push_back(ordered_json{{"id", device.ID},
                                       {"name", device.Name},
                                       {"token", device.Token},
                                       {"confirmed", device.Confirmed}});
    }
    return ordered_json{{"saveFolder", config.SaveFolder},
                        {"port", config.Port},
                        {"launchOnLogin", config.LaunchOnLogin},
                        {"broadcastOnLAN", config.BroadcastOnLAN},
                        {"devices", std::move(devices)}};
}

JsonFields deviceFields(Device& device) {
    JsonFields fields;
    fields.text("id", device.ID).text("name", device.Name).text("token", device.Token).boolean("confirmed", device.Confirmed);
    return fields;
}

}  // namespace

std::string encodeFile(const Config& config) { return indentedJson(fileObject(config)); }

Result<std::vector<Device>> decodeDevices(const ordered_json& value) {
    // The message names the JSON type found; for {} it reads json: cannot read object into field
    // "devices".
    if (!value.is_array()) return fail("json: cannot read " + std::string(value.type_name()) + " into field \"devices\"");
    std::vector<Device> devices;
    for (const auto& element : value) {
        Device device;
        // A null element becomes a default Device with empty strings and not confirmed. Any other
        // non-object element fails inside apply, as the [1] test case shows.
        if (!element.is_null()) {
            if (auto ok = deviceFields(device).apply(element); !ok) return std::unexpected(ok.error());
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

Result<> decodeInto(std::string_view json, Config& config, TrailingInput trailing) {
    auto members = parseObjectMembers(json, trailing);
    if (!members) return std::unexpected(members.error());
    JsonFields fields;
    fields.text("saveFolder", config.SaveFolder)
        .integer("port", config.Port)
        .boolean("launchOnLogin", config.LaunchOnLogin)
        .boolean("broadcastOnLAN", config.BroadcastOnLAN)
        .custom("devices", [&config](const ordered_json& value) -> Result<> {
            auto devices = decodeDevices(value);
            if (!devices) return std::unexpected(devices.error());
            config.Devices = std::move(*devices);
            return {};
        });
    return fields.apply(*members);
}

}  // namespace bmoor::config
