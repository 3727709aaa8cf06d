#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/token_store.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "http/server.hpp"
#include "webdav/gate.hpp"

namespace bmoor::webdav {

class DavHandler;

// One finished batch: the request paths of its uploads in order of completion.
struct TransferEvent {
    int FileCount = 0;
    std::vector<std::string> Files;
};

// The WebDAV-over-HTTPS endpoint the phones upload into. Tracks uploads in
// progress and groups finished ones into batches ended by 2 quiet seconds.
class UploadServer {
public:
    using OnTransfer = std::function<void(const TransferEvent&)>;
    using OnTransferError = std::function<void()>;

    UploadServer(boost::asio::io_context& io, boost::asio::thread_pool& blockingPool, auth::Store& tokens,
                 std::shared_ptr<boost::asio::ssl::context> tlsConfig, OnTransfer onTransfer,
                 OnTransferError onTransferError);
    ~UploadServer();

    Result<> Start(const config::Config& cfg);
    Result<> Stop();
    bool IsRunning();
    bool IsTransferring() const { return activePuts_.load() > 0; }
    int ActiveUploads() const { return activePuts_.load(); }
    std::int64_t LastTransferAt() const { return lastTransferAt_.load(); }
    // The bound port while running (useful when started on port 0).
    unsigned short Port();

private:
    boost::asio::awaitable<http::Response> handlePing(http::Request& request);
    boost::asio::awaitable<http::Response> trackTransfer(http::Request& request, DavHandler& dav);
    void recordUpload(const std::string& path);
    void closeBatch();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& pool_;
    auth::Store& tokens_;
    std::shared_ptr<boost::asio::ssl::context> tlsConfig_;
    rateLimiter limiter_;
    OnTransfer onTransfer_;
    OnTransferError onTransferError_;

    std::mutex mu_;
    std::shared_ptr<http::Server> httpServer_;
    std::unique_ptr<boost::asio::steady_timer> debounceTimer_;
    std::vector<std::string> pendingFiles_;

    std::atomic<int> activePuts_{0};
    std::atomic<std::int64_t> lastTransferAt_{0};
};

}  // namespace bmoor::webdav
