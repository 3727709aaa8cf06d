/*
 * Builds the API's JSON answers. ordered_json keeps insertion order, so the keys appear in the
 * order written here.
 */
#include "settings/json_answers.hpp"

#include "common/json_output.hpp"

namespace bmoor::settings {

http::StringResponse jsonResponse(const nlohmann::ordered_json& value) {
    http::StringResponse response(http::Status::ok, 11);
    response.set(http::Field::content_type, "application/json");
    // compactJson's output plus a line feed; prepare_payload then sets Content-Length.
    response.body() = compactJson(value) + "\n";
    response.prepare_payload();
    return response;
}

nlohmann::ordered_json configObject(const config::Config& config) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    // Only id, name and confirmed are copied, so a device's token never appears in an answer.
    for (const auto& device : config.Devices)
        devices.push_back({{"id", device.ID}, {"name", device.Name}, {"confirmed", device.Confirmed}});
    return {{"saveFolder", config.SaveFolder},
            {"port", config.Port},
            {"launchOnLogin", config.LaunchOnLogin},
            {"broadcastOnLAN", config.BroadcastOnLAN},
            {"devices", std::move(devices)}};
}

}  // namespace bmoor::settings
