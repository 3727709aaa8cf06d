#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <future>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "config/store.hpp"
#include "main/lifecycle.hpp"
#include "main/service.hpp"
#include "main/shutdown_queue.hpp"

namespace asio = boost::asio;
using namespace bmoor;

namespace {

constexpr int networkThreads = 2;
constexpr int uploadThreads = 4;
constexpr int controlThreads = 2;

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

    asio::io_context io;
    asio::thread_pool uploadWork(uploadThreads);
    asio::thread_pool controlWork(controlThreads);
    auto service = Service::assemble(io, uploadWork, controlWork, *cfg);
    if (!service) {
        logLine(service.error().text);
        return 1;
    }

    ShutdownQueue queue(io.get_executor());
    if (pid_t parent = ::getppid(); parent != 1) asio::co_spawn(io, watchParent(parent, queue), logFailure);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::co_spawn(io, forwardSignals(signals, queue), asio::detached);

    std::promise<void> shutdownRequested;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await queue.next();
            shutdownRequested.set_value();
        },
        logFailure);
    std::vector<std::thread> threads;
    for (int i = 0; i < networkThreads; ++i) threads.emplace_back([&] { io.run(); });

    // The shutdown blocks (up to 5 s for uploads, 3 s for the API), so it runs
    // here while the network threads finish the requests in progress.
    shutdownRequested.get_future().wait();
    logLine("shutting down...");
    (*service)->shutdown();
    io.stop();
    for (auto& thread : threads) thread.join();
    for (auto* pool : {&uploadWork, &controlWork}) {
        pool->stop();
        pool->join();
    }
    return 0;
}
