#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "common/error.hpp"
#include "http/message.hpp"

namespace bmoor::http {

// An HTTP/1.1 server: one coroutine per connection, the requests of a
// connection one after another, optionally inside TLS. No time-outs: a phone
// may take as long as it needs for a large video.
class Server : public std::enable_shared_from_this<Server> {
public:
    Server(boost::asio::io_context& io, Handler handler, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ~Server();

    // Binds and starts accepting. The error is the system's text.
    Result<> listen(const boost::asio::ip::tcp::endpoint& endpoint);
    unsigned short port() const;

    // Stops accepting at once, closes idle connections and waits up to `limit`
    // for busy ones. Requests still running afterwards are not cut off.
    Result<> shutdown(std::chrono::milliseconds limit);

private:
    struct Connection;
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
    template <class Stream>
    boost::asio::awaitable<void> session(Stream& stream, Connection& connection);
    void track(const std::shared_ptr<Connection>& connection);
    void untrack(const std::shared_ptr<Connection>& connection);

    boost::asio::io_context& io_;
    Handler handler_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;

    std::mutex mu_;
    std::condition_variable allClosed_;
    std::set<std::shared_ptr<Connection>> connections_;
    std::atomic<bool> stopping_{false};  // read by every connection, set by shutdown
    bool acceptLoopRunning_ = false;
};

}  // namespace bmoor::http
