/*
 * Drives Server::dispatch directly, without a socket, and compares each answer's serialized bytes
 * with an expected string. Each case gets a fixture whose temporary HOME holds a config.json with
 * characters that need escaping and a device token. Its callbacks return fixed values, fail on
 * purpose or count calls. A second test runs every case again and checks that only the intended
 * callback had a side effect.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/write.hpp>
#include <filesystem>
#include <sstream>

#include "common/atomic_file.hpp"
#include "config/store.hpp"
#include "http/string_body_source.hpp"
#include "settings/control_api.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor::settings {
namespace {

namespace asio = boost::asio;

// Builds exact answer bytes: Content-Length always follows the given headers, and trailingHeaders
// such as Allow come after it.
std::string answer(const std::string& statusLine, const std::string& headers, const std::string& body,
                   const std::string& trailingHeaders = "") {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
           trailingHeaders + "\r\n" + body;
}
std::string json(const std::string& body) { return answer("200 OK", "Content-Type: application/json\r\n", body + "\n"); }
// Error answers are text/plain with nosniff, and the message ends in a line feed.
std::string text(const std::string& statusLine, const std::string& message, const std::string& extra = "") {
    return answer(statusLine, "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n",
                  message + "\n", extra);
}

struct ApiCase {
    const char* name;
    const char* method;
    const char* target;
    std::string body;
    std::string expected;
    // Applied after the default Host, so a Host entry here replaces it.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Lets GoogleTest print a case by its name.
void PrintTo(const ApiCase& c, std::ostream* out) { *out << c.name; }

// The server with callbacks that record what they were given.
class ControlApi : public ::testing::TestWithParam<ApiCase> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.configDir());
        // The saveFolder and device name hold &, < and > to check escaping. The token checks that
        // it is hidden from answers but kept on save.
        ASSERT_TRUE(writeFileAtomically(home.configDir() / "config.json", R"({"saveFolder": "/photos/A&B <1>",
            "devices": [{"id": "abcd1234", "name": "Anna's <phone>", "token": "secret-token", "confirmed": true}]})",
                                        0600));
        // Must succeed before any case runs, since GET /api/config shows the loaded values.
        ASSERT_TRUE(config::Load());
        callbacks.onSave = [this](const config::Config& c) {
            saved = c;
            return Result<>{};
        };
        callbacks.onRevoke = [](const std::string& id) -> Result<> {
            if (id == "failing") return fail("write config.json: no space left on device");
            return {};
        };
        // Pairing always fails, so no case reaches the pairing URL.
        callbacks.onPair = [](const std::string&) -> Result<std::string> { return fail("random source: broken"); };
        // Counts calls and fails; isRunning is false, so start_failure reaches it.
        callbacks.onStart = [this]() -> Result<> {
            ++starts;
            return fail("binding port 47652: listen tcp :47652: bind: address already in use");
        };
        callbacks.onStop = [] { return Result<>{}; };
        callbacks.isRunning = [] { return false; };
        callbacks.isTransferring = [] { return true; };
        callbacks.activeUploads = [] { return 2; };
        callbacks.diskFreeBytes = [] { return std::int64_t(1) << 40; };
        callbacks.lastTransferAt = [] { return std::int64_t(1797300000); };
        callbacks.isTransferError = [] { return true; };
        callbacks.clearTransferError = [this] { ++clears; };
    }

    std::string call(const ApiCase& c) {
        // A fresh Server for each call, with a 64-character fingerprint.
        Server server(io, pool, tokens, std::string(64, 'f'), callbacks);
        http::StringBodySource body(c.body);
        http::Request request;
        request.header.method_string(c.method);
        request.header.target(c.target);
        // The exact loopback Host, so requests pass the check unless a case overrides it.
        request.header.set(http::Field::host, "127.0.0.1:47653");
        for (const auto& [name, value] : c.headers) request.header.set(name, value);
        request.rawPath = request.path = std::string(c.target);
        request.body = &body;
        auto future = asio::co_spawn(io, server.dispatch(request), asio::use_future);
        // restart lets run work again after an earlier run returned; run returns once the
        // io_context has no work left, after the dispatch coroutine has finished.
        io.restart();
        io.run();
        std::ostringstream bytes;
        // get rethrows any exception from dispatch, and the answer must be a StringResponse.
        bytes << std::get<http::StringResponse>(future.get());
        return bytes.str();
    }

    bmoor::testing::TempHome home;
    asio::io_context io;
    // One thread runs every offloaded handler.
    asio::thread_pool pool{1};
    auth::Store tokens;
    Callbacks callbacks;
    std::optional<config::Config> saved;
    int starts = 0;
    int clears = 0;
};

TEST_P(ControlApi, AnswersWithTheExactBytes) { EXPECT_EQ(call(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlApi,
    ::testing::Values(
        ApiCase{"status", "GET", "/api/status", "",
                json(R"({"diskFreeBytes":1099511627776,"lastTransferAt":1797300000,"receiveCount":2,"running":false,)"
                     R"("transferError":true,"transferring":true})")},
        ApiCase{"config_without_tokens", "GET", "/api/config", "",
                json(R"({"saveFolder":"/photos/A\u0026B \u003c1\u003e","port":47652,"launchOnLogin":false,)"
                     R"("broadcastOnLAN":true,"devices":[{"id":"abcd1234","name":"Anna's \u003cphone\u003e",)"
                     R"("confirmed":true}]})")},
        ApiCase{"post_config_replaces_settings_keeps_devices", "POST", "/api/config",
                R"({"PORT": 50000, "devices": []} trailing text is not read)",
                json(R"({"saveFolder":"","port":50000,"launchOnLogin":false,"broadcastOnLAN":false,)"
                     R"("devices":[{"id":"abcd1234","name":"Anna's \u003cphone\u003e","confirmed":true}]})")},
        ApiCase{"post_config_wrong_type", "POST", "/api/config", R"({"port": "50000"})",
                text("400 Bad Request", "invalid JSON")},
        ApiCase{"post_config_empty", "POST", "/api/config", "", text("400 Bad Request", "invalid JSON")},
        ApiCase{"start_failure", "POST", "/api/server/start", "",
                text("500 Internal Server Error", "binding port 47652: listen tcp :47652: bind: address already in use")},
        ApiCase{"stop_when_stopped", "POST", "/api/server/stop", "", json(R"({"running":false})")},
        ApiCase{"pair_without_name", "POST", "/api/devices/pair", "{}", text("400 Bad Request", "deviceName required")},
        ApiCase{"pair_with_empty_name", "POST", "/api/devices/pair", R"({"deviceName": ""})",
                text("400 Bad Request", "deviceName required")},
        ApiCase{"pair_failure", "POST", "/api/devices/pair", R"({"DeviceName": "x"})",
                text("500 Internal Server Error", "random source: broken")},
        ApiCase{"revoke", "DELETE", "/api/devices/never-paired", "", "HTTP/1.1 204 No Content\r\n\r\n"},
        ApiCase{"revoke_without_id", "DELETE", "/api/devices/", "", text("400 Bad Request", "device id required")},
        ApiCase{"revoke_failure", "DELETE", "/api/devices/failing", "",
                text("500 Internal Server Error", "write config.json: no space left on device")},
        ApiCase{"clear", "POST", "/api/transfer-error/clear", "", "HTTP/1.1 204 No Content\r\n\r\n"},
        ApiCase{"wrong_method", "PUT", "/api/config", "",
                text("405 Method Not Allowed", "Method Not Allowed", "Allow: GET, HEAD, POST\r\n")},
        ApiCase{"no_route", "GET", "/api/nothing", "", text("404 Not Found", "404 page not found")},
        ApiCase{"web_page_origin", "POST", "/api/devices/pair", R"({"deviceName": "x"})",
                text("403 Forbidden", "Forbidden"), {{"Origin", "http://example.com"}}},
        ApiCase{"foreign_host", "GET", "/api/config", "", text("403 Forbidden", "Forbidden"),
                {{"Host", "rebound.example:47653"}}},
        ApiCase{"localhost_host", "POST", "/api/server/stop", "", json(R"({"running":false})"),
                {{"Host", "localhost:47653"}}}));

TEST_P(ControlApi, CallsOnlyWhatTheRouteNeeds) {
    call(GetParam());
    std::string name = GetParam().name;
    // Only start_failure calls onStart, since isRunning is false.
    EXPECT_EQ(starts, name == "start_failure" ? 1 : 0);
    EXPECT_EQ(clears, name == "clear" ? 1 : 0);
    EXPECT_EQ(saved.has_value(), name == "post_config_replaces_settings_keeps_devices");
    if (saved) {
        // The token left out of every answer is still in the saved configuration.
        EXPECT_EQ(saved->Devices.at(0).Token, "secret-token");
    }
}

}  // namespace
}  // namespace bmoor::settings
