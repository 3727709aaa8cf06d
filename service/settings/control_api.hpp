/*
 * Declares the control API's Server and the Callbacks it is built with. The server keeps
 * references to the io_context, the blocking pool and the token store, so those must outlive it.
 */
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "auth/token_store.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace bmoor::settings {

using OnSave = std::function<Result<>(const config::Config&)>;
using OnRevoke = std::function<Result<>(const std::string&)>;
using OnPair = std::function<Result<std::string>(const std::string&)>;
using OnStart = std::function<Result<>()>;
using OnStop = std::function<Result<>()>;
using IsRunning = std::function<bool()>;
using IsTransferring = std::function<bool()>;
using ActiveUploads = std::function<int()>;
using DiskFreeBytes = std::function<std::int64_t()>;
using LastTransferAt = std::function<std::int64_t()>;
using IsTransferError = std::function<bool()>;
using ClearTransferError = std::function<void()>;

// What the control API does is all in these callbacks; the server only
// translates between HTTP and them.
struct Callbacks {
    // Gets the posted configuration with Devices already replaced by the stored ones; an error's
    // text becomes the 500 body.
    OnSave onSave;
    OnRevoke onRevoke;
    // Returns the new token; its first 8 characters become the device id in the answer.
    OnPair onPair;
    // onStart and onStop are called only when isRunning reports the opposite state.
    OnStart onStart;
    OnStop onStop;
    IsRunning isRunning;
    IsTransferring isTransferring;
    ActiveUploads activeUploads;
    DiskFreeBytes diskFreeBytes;
    LastTransferAt lastTransferAt;
    IsTransferError isTransferError;
    ClearTransferError clearTransferError;
};

// The JSON control API on 127.0.0.1:47653 for the tray app.
class Server {
public:
    Server(boost::asio::io_context& io, boost::asio::thread_pool& blockingPool, auth::Store& tokens,
           std::string fingerprint, Callbacks callbacks);

    static std::string URL();
    Result<> Start(const config::Config& cfg);
    Result<> Stop();

    // One request, without a socket: the loopback checks, then the routes.
    boost::asio::awaitable<http::Response> dispatch(http::Request& request);

private:
    http::Router buildMux();
    // Wraps a blocking handler so it gets the full body as one string and runs on the blocking
    // pool.
    http::Handler sync(std::function<http::Response(const http::Request&, const std::string&)> handler);

    http::Response handleGetConfig();
    http::Response handlePostConfig(const std::string& body);
    http::Response handleStatus();
    http::Response handleStart();
    http::Response handleStop();
    http::Response handlePair(const std::string& body);
    http::Response handleRevoke(const http::Request& request);
    http::Response handleQR();
    http::Response handleClearTransferError();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& pool_;
    auth::Store& tokens_;
    std::string fingerprint_;
    Callbacks callbacks_;
    // Built once in the constructor; its handlers capture this.
    http::Router router_;
    // Null whenever the API is not listening.
    std::shared_ptr<http::Server> httpServer_;
};

}  // namespace bmoor::settings
