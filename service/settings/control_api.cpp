/*
 * Serves the tray app's JSON control API on the loopback settings port. Start creates an
 * http::Server that passes every request to dispatch. Dispatch applies the loopback check and only
 * then the router from buildMux. Each route is wrapped by sync, which reads the body on the io
 * thread and runs the handler on the blocking pool. That lets handlers call the callbacks and the
 * config store without stalling the io_context. Handlers only translate between HTTP and
 * Callbacks.
 */
#include "settings/control_api.hpp"

#include "common/json_input.hpp"
#include "common/log.hpp"
#include "config/config_json.hpp"
#include "config/store.hpp"
#include "http/offload.hpp"
#include "qr/pairing.hpp"
#include "settings/json_answers.hpp"

namespace bmoor::settings {

namespace asio = boost::asio;
using nlohmann::ordered_json;

namespace {

// 1 << 20 = 1048576 bytes; sync answers 413 to larger bodies.
constexpr size_t maxBody = 1 << 20;
constexpr auto stopLimit = std::chrono::seconds(3);
const std::string portText = std::to_string(config::DefaultSettingsPort);

http::Response errorResponse(unsigned status, const std::string& message) { return http::textResponse(status, message); }

// Only the tray app may call: any web page can send requests to 127.0.0.1,
// but a browser always names the page's origin, and a rebound DNS name
// arrives with a foreign Host.
bool fromLocalClient(const http::Request& request) {
    std::string_view host = request.field("Host");
    bool loopbackHost = host == "127.0.0.1:" + portText || host == "localhost:" + portText;
    // Any Origin header refuses the request, whatever its value.
    return loopbackHost && !request.hasField("Origin");
}

}  // namespace

Server::Server(asio::io_context& io, asio::thread_pool& blockingPool, auth::Store& tokens, std::string fingerprint,
               Callbacks callbacks)
    : io_(io),
      pool_(blockingPool),
      tokens_(tokens),
      fingerprint_(std::move(fingerprint)),
      callbacks_(std::move(callbacks)),
      router_(buildMux()) {}

std::string Server::URL() { return "http://127.0.0.1:" + portText; }

http::Handler Server::sync(std::function<http::Response(const http::Request&, const std::string&)> handler) {
    return [this, handler](http::Request& request) -> asio::awaitable<http::Response> {
        auto body = co_await http::readBody(*request.body, maxBody);
        if (!body) co_return errorResponse(413, "request body too large");
        // The handler runs on pool_. Capturing request and body by reference holds because this
        // coroutine stays suspended until offload completes.
        co_return co_await http::offload(pool_, [&] { return handler(request, *body); });
    };
}

http::Router Server::buildMux() {
    http::Router router;
    router.add("GET /api/config", sync([this](auto&, auto&) { return handleGetConfig(); }))
        .add("POST /api/config", sync([this](auto&, const std::string& body) { return handlePostConfig(body); }))
        .add("GET /api/status", sync([this](auto&, auto&) { return handleStatus(); }))
        .add("POST /api/server/start", sync([this](auto&, auto&) { return handleStart(); }))
        .add("POST /api/server/stop", sync([this](auto&, auto&) { return handleStop(); }))
        .add("POST /api/devices/pair", sync([this](auto&, const std::string& body) { return handlePair(body); }))
        .add("DELETE /api/devices/{id}", sync([this](const http::Request& r, auto&) { return handleRevoke(r); }))
        .add("GET /api/qr", sync([this](auto&, auto&) { return handleQR(); }))
        .add("POST /api/transfer-error/clear", sync([this](auto&, auto&) { return handleClearTransferError(); }));
    return router;
}

asio::awaitable<http::Response> Server::dispatch(http::Request& request) {
    // The check comes before routing, so a refused request gets 403 even for an unknown path or a
    // wrong method.
    if (!fromLocalClient(request)) co_return errorResponse(403, "Forbidden");
    co_return co_await router_.dispatch(request);
}

Result<> Server::Start(const config::Config&) {
    if (httpServer_) return {};
    auto server = std::make_shared<http::Server>(io_, [this](http::Request& request) { return dispatch(request); });
    auto listening = server->listen({asio::ip::make_address("127.0.0.1"), config::DefaultSettingsPort});
    if (!listening) return failWrapped("settings server port " + portText, listening.error());
    // Set only after listen succeeds, so after a failed Start, Stop does nothing and Start can be
    // tried again.
    httpServer_ = std::move(server);
    logLine("Settings API listening on port " + portText);
    return {};
}

Result<> Server::Stop() {
    if (!httpServer_) return {};
    auto stopped = httpServer_->shutdown(stopLimit);
    // Dropped even when shutdown fails, so the next Start builds a new server; the shutdown result
    // is still returned.
    httpServer_.reset();
    return stopped;
}

http::Response Server::handleGetConfig() { return jsonResponse(configObject(config::Get())); }

http::Response Server::handlePostConfig(const std::string& body) {
    config::Config posted;
    // Text after the JSON value is ignored. Fields absent from the body keep a default Config's
    // values, not the stored ones: posting only a port resets saveFolder to "" and broadcastOnLAN
    // to false.
    if (!config::decodeInto(body, posted, TrailingInput::Ignore)) return errorResponse(400, "invalid JSON");
    // So posting "devices": [] removes nothing, and stored device tokens survive the save.
    posted.Devices = config::Get().Devices;  // devices change only by pairing and revocation
    if (auto saved = callbacks_.onSave(posted); !saved) return errorResponse(500, saved.error().text);
    return jsonResponse(configObject(posted));
}

http::Response Server::handleStatus() {
    bool running = callbacks_.isRunning();
    bool transferring = callbacks_.isTransferring();
    int receiveCount = callbacks_.activeUploads();
    std::int64_t diskFreeBytes = callbacks_.diskFreeBytes();
    std::int64_t lastTransferAt = callbacks_.lastTransferAt();
    bool transferError = callbacks_.isTransferError();
    // Keys are inserted alphabetically, and ordered_json keeps that order in the output.
    return jsonResponse(ordered_json{{"diskFreeBytes", diskFreeBytes},
                                     {"lastTransferAt", lastTransferAt},
                                     {"receiveCount", receiveCount},
                                     {"running", running},
                                     {"transferError", transferError},
                                     {"transferring", transferring}});
}

http::Response Server::handleStart() {
    // When already running, nothing is called and the answer is still running true; handleStop
    // mirrors this for stopping.
    if (!callbacks_.isRunning()) {
        if (auto started = callbacks_.onStart(); !started) return errorResponse(500, started.error().text);
    }
    return jsonResponse(ordered_json{{"running", true}});
}

http::Response Server::handleStop() {
    if (callbacks_.isRunning()) {
        if (auto stopped = callbacks_.onStop(); !stopped) return errorResponse(500, stopped.error().text);
    }
    return jsonResponse(ordered_json{{"running", false}});
}

http::Response Server::handlePair(const std::string& body) {
    std::string deviceName;
    auto members = parseObjectMembers(body, TrailingInput::Ignore);
    if (!members || !JsonFields().text("deviceName", deviceName).apply(*members) || deviceName.empty())
        return errorResponse(400, "deviceName required");
    auto token = callbacks_.onPair(deviceName);
    if (!token) return errorResponse(500, token.error().text);
    // Without a local IP the URL gets an empty host instead of failing, unlike handleQR.
    std::string host = qr::LocalIP().value_or("");
    // The URL carries the configured service Port, not the settings port.
    std::string url = qr::PairingURL(host, config::Get().Port, *token, fingerprint_);
    // The id is the first 8 characters of the token, or all of it if shorter.
    return jsonResponse(ordered_json{{"fingerprint", fingerprint_},
                                     {"id", token->substr(0, 8)},
                                     {"pairingURL", url},
                                     {"token", *token}});
}

http::Response Server::handleRevoke(const http::Request& request) {
    auto id = request.pathValues.find("id");
    // The route can match /api/devices/ with an empty id. Any id that onRevoke accepts gets 204.
    if (id == request.pathValues.end() || id->second.empty()) return errorResponse(400, "device id required");
    if (auto revoked = callbacks_.onRevoke(id->second); !revoked) return errorResponse(500, revoked.error().text);
    return http::emptyResponse(204);
}

http::Response Server::handleQR() {
    std::int64_t port = config::Get().Port;
    auto host = qr::LocalIP();
    if (!host) return errorResponse(500, "could not detect local IP");
    auto token = auth::GenerateToken();
    if (!token) return errorResponse(500, "token generation failed");
    auto png = qr::PNG(*host, port, *token, fingerprint_, 256);
    if (!png) return errorResponse(500, "qr generation failed");
    // Built by hand because the body is binary PNG. 11 means HTTP/1.1, and prepare_payload sets
    // Content-Length.
    http::StringResponse response(http::Status::ok, 11);
    response.set(http::Field::content_type, "image/png");
    response.body().assign(png->begin(), png->end());
    response.prepare_payload();
    return response;
}

http::Response Server::handleClearTransferError() {
    callbacks_.clearTransferError();
    return http::emptyResponse(204);
}

}  // namespace bmoor::settings
