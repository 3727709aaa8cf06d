/*
 * Runs the WebDAV upload endpoint. Start creates the save folder, builds a router whose two routes
 * each pass the authentication gate first, and binds an HTTP server on all interfaces; Stop shuts
 * it down within five seconds. Successful PUTs set the last-transfer time and join a pending list.
 * A two-second debounce timer then posts closeBatch to the blocking pool, which hands the list to
 * onTransfer, while failed PUTs post onTransferError to the same pool. mu_ guards the server
 * pointer, the pending list and the timer; the PUT count and last-transfer time are updated
 * without it.
 */
#include "webdav/upload_server.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "config/store.hpp"
#include "http/offload.hpp"
#include "http/router.hpp"
#include "webdav/dav_handler.hpp"

namespace bmoor::webdav {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto batchQuietTime = 2s;
constexpr auto stopLimit = 5s;

// Tries the IPv6 any address first, then falls back to a separate IPv4-only server. If both fail,
// the IPv6 error is returned. Ports outside 0 to 65535 are refused before any bind is tried.
Result<std::shared_ptr<http::Server>> listenOnAllInterfaces(asio::io_context& io, http::Handler handler,
                                                            std::shared_ptr<asio::ssl::context> tls, std::int64_t port) {
    if (port < 0 || port > 65535) return fail("listen tcp: address " + std::to_string(port) + ": invalid port");
    auto dualStack = std::make_shared<http::Server>(io, handler, tls);
    auto listening = dualStack->listen({asio::ip::address_v6::any(), static_cast<unsigned short>(port)});
    if (listening) return dualStack;
    // Without IPv6 (a kernel or namespace that lacks it) IPv4 alone must still work.
    auto v4Only = std::make_shared<http::Server>(io, handler, tls);
    if (v4Only->listen({asio::ip::address_v4::any(), static_cast<unsigned short>(port)})) return v4Only;
    return std::unexpected(listening.error());
}

// Wall-clock seconds since the Unix epoch, stored as the last-transfer time.
std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

UploadServer::UploadServer(asio::io_context& io, asio::thread_pool& blockingPool, auth::Store& tokens,
                           std::shared_ptr<asio::ssl::context> tlsConfig, OnTransfer onTransfer,
                           OnTransferError onTransferError)
    : io_(io),
      pool_(blockingPool),
      tokens_(tokens),
      tlsConfig_(std::move(tlsConfig)),
      onTransfer_(std::move(onTransfer)),
      onTransferError_(std::move(onTransferError)) {}

UploadServer::~UploadServer() = default;

Result<> UploadServer::Start(const config::Config& cfg) {
    std::lock_guard lock(mu_);
    // Start while running returns success and keeps the existing server, ignoring cfg.
    if (httpServer_) return {};
    if (auto made = createDirectories(cfg.SaveFolder, 0755); !made) return failWrapped("creating save folder", made.error());

    // The DAV handler and routes are rebuilt on each Start, so a changed save folder takes effect
    // after Stop and Start.
    auto dav = std::make_shared<DavHandler>(ConflictFS(cfg.SaveFolder), pool_);
    auto router = std::make_shared<http::Router>();
    // Only GET /ping reaches the ping handler. Other methods on /ping fall through to the
    // catch-all route below, which treats them as WebDAV requests.
    router->add("GET /ping", [this](http::Request& request) -> asio::awaitable<http::Response> {
        if (auto refusal = authenticate(request, limiter_, tokens_)) co_return std::move(*refusal);
        co_return co_await handlePing(request);
    });
    router->add("/", [this, dav](http::Request& request) -> asio::awaitable<http::Response> {
        if (auto refusal = authenticate(request, limiter_, tokens_)) co_return std::move(*refusal);
        co_return co_await trackTransfer(request, *dav);
    });
    // The handler holds its own copy of the router pointer, so the routes live as long as the HTTP
    // server keeps the handler.
    http::Handler handler = [router](http::Request& request) { return router->dispatch(request); };

    auto server = listenOnAllInterfaces(io_, handler, tlsConfig_, cfg.Port);
    if (!server) return failWrapped("binding port " + std::to_string(cfg.Port), server.error());
    httpServer_ = std::move(*server);
    logLine("WebDAV server starting on port " + std::to_string(cfg.Port) + " (" + (tlsConfig_ ? "TLS" : "plain HTTP") +
            ", save folder: " + cfg.SaveFolder + ")");
    return {};
}

Result<> UploadServer::Stop() {
    std::lock_guard lock(mu_);
    if (!httpServer_) return {};
    // The server is released even when shutdown reports an error, so a later Start can bind again;
    // the shutdown result is passed back.
    auto stopped = httpServer_->shutdown(stopLimit);
    httpServer_.reset();
    return stopped;
}

bool UploadServer::IsRunning() {
    std::lock_guard lock(mu_);
    return httpServer_ != nullptr;
}

unsigned short UploadServer::Port() {
    std::lock_guard lock(mu_);
    return httpServer_ ? httpServer_->port() : 0;
}

asio::awaitable<http::Response> UploadServer::handlePing(http::Request& request) {
    // Confirming a device writes config, so that runs on the blocking pool. A missing token or
    // unknown device still gets the empty 200.
    if (auto token = extractToken(request)) {
        if (auto device = tokens_.DeviceID(*token))
            co_await http::offload(pool_, [&device] { return config::ConfirmDevice(*device); });
    }
    co_return http::emptyResponse(200);
}

asio::awaitable<http::Response> UploadServer::trackTransfer(http::Request& request, DavHandler& dav) {
    // Only PUT counts as a transfer; every other method is served untracked.
    if (request.method() != "PUT") co_return co_await dav.serve(request);
    ++activePuts_;
    unsigned code = 500;  // a handler that throws has failed the upload
    http::Response response = http::emptyResponse(500);
    // Any exception is swallowed, so the count is always decremented and the failure reported, and
    // the client gets the empty 500.
    try {
        response = co_await dav.serve(request);
        code = http::statusOf(response);
    } catch (...) {
    }
    --activePuts_;
    // Any status of 400 or above is a failure: a 409 for a missing folder calls onTransferError,
    // while a 201 records the path for the next batch.
    if (code >= 400) {
        if (onTransferError_) asio::post(pool_, onTransferError_);  // it may post a notification: blocking
    } else {
        lastTransferAt_.store(unixSeconds());
        recordUpload(request.path);
    }
    co_return response;
}

// Each successful upload pushes its path and re-arms the one shared timer, so a batch closes only
// after two seconds with no further successful upload.
void UploadServer::recordUpload(const std::string& path) {
    std::lock_guard lock(mu_);
    pendingFiles_.push_back(path);
    if (!debounceTimer_) debounceTimer_ = std::make_unique<asio::steady_timer>(io_);
    debounceTimer_->expires_after(batchQuietTime);  // re-arming cancels the earlier wait
    debounceTimer_->async_wait([this](const boost::system::error_code& error) {
        // A wait cancelled by re-arming stops here, so only the latest wait posts closeBatch.
        if (error == asio::error::operation_aborted) return;
        asio::post(pool_, [this] { closeBatch(); });
    });
}

// Takes the pending paths under the lock but calls onTransfer outside it, so a slow callback never
// blocks recordUpload.
void UploadServer::closeBatch() {
    std::vector<std::string> files;
    {
        std::lock_guard lock(mu_);
        files.swap(pendingFiles_);
    }
    if (files.empty()) return;  // a re-armed timer that had already fired
    // FileCount is the number of paths, repeated names included.
    if (onTransfer_) onTransfer_(TransferEvent{static_cast<int>(files.size()), std::move(files)});
}

}  // namespace bmoor::webdav
