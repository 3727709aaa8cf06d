#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "main/shutdown_queue.hpp"

namespace bmoor {

// Wakes every 2 seconds; when the parent process ID is no longer `parent`,
// asks for a shutdown, so a crashed tray app leaves no service behind.
boost::asio::awaitable<void> watchParent(pid_t parent, ShutdownQueue& queue);

// Hands every SIGINT and SIGTERM to the queue.
boost::asio::awaitable<void> forwardSignals(boost::asio::signal_set& signals, ShutdownQueue& queue);

}  // namespace bmoor
