#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bmoor {

// The one-slot queue the main task waits on. Operating-system signals are
// dropped when it is full; other shutdown requests wait for room.
class ShutdownQueue {
public:
    explicit ShutdownQueue(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

    bool offer(int signal) { return channel_.try_send(boost::system::error_code{}, signal); }

    boost::asio::awaitable<void> request(int signal) {
        co_await channel_.async_send(boost::system::error_code{}, signal, boost::asio::use_awaitable);
    }

    boost::asio::awaitable<int> next() { co_return co_await channel_.async_receive(boost::asio::use_awaitable); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int)> channel_;
};

}  // namespace bmoor
