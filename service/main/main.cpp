#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <exception>
#include <string>

#include "common/log.hpp"
#include "config/store.hpp"
#include "main/lifecycle.hpp"
#include "main/service.hpp"
#include "main/shutdown_queue.hpp"

namespace asio = boost::asio;
using namespace bmoor;

namespace {

// Coroutines end here; an escaped exception is logged instead of vanishing.
void logFailure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        logLine(std::string("internal error: ") + e.what());
    }
}

}  // namespace

int main() {
    // A write to a peer that has gone must fail that connection, not end the process.
    ::signal(SIGPIPE, SIG_IGN);

    auto cfg = config::Load();
    if (!cfg) {
        logLine("load config: " + cfg.error().text);
        return 1;
    }
    logLine("Config loaded \u2014 WebDAV port: " + std::to_string(cfg->Port) + ", save folder: " + cfg->SaveFolder);

    auto service = Service::assemble(*cfg);
    if (!service) {
        logLine(service.error().text);
        return 1;
    }

    asio::io_context io;
    ShutdownQueue queue(io.get_executor());
    if (pid_t parent = ::getppid(); parent != 1) asio::co_spawn(io, watchParent(parent, queue), logFailure);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::co_spawn(io, forwardSignals(signals, queue), asio::detached);

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await queue.next();
            logLine("shutting down...");
            (*service)->shutdown();
            io.stop();
        },
        logFailure);
    io.run();
    return 0;
}
