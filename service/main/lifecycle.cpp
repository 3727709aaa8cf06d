/*
 * Two coroutines that turn outside events into requests on a shared ShutdownQueue: one polls the
 * parent process ID on a fixed two-second tick, the other relays each delivered signal.
 */
#include "main/lifecycle.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "common/log.hpp"

namespace bmoor {

namespace asio = boost::asio;

asio::awaitable<void> watchParent(pid_t parent, ShutdownQueue& queue) {
    using namespace std::chrono_literals;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto wake = std::chrono::steady_clock::now();
    for (;;) {
        wake += 2s;  // a periodic tick, not a sleep after each check
        timer.expires_at(wake);
        co_await timer.async_wait(asio::use_awaitable);
        // Once the parent dies the process is reparented, so getppid returns a different ID.
        if (::getppid() != parent) break;
    }
    logLine("parent process exited \u2014 shutting down");
    // Unlike offer, request waits for the slot, so this request is not dropped when a signal got
    // there first.
    co_await queue.request(SIGTERM);
}

asio::awaitable<void> forwardSignals(asio::signal_set& signals, ShutdownQueue& queue) {
    for (;;) {
        int signal = co_await signals.async_wait(asio::use_awaitable);
        queue.offer(signal);
    }
}

}  // namespace bmoor
