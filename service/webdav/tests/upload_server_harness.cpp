// Runs the upload server alone over HTTPS for protocol tests (litmus, curl,
// rclone): config and TLS identity from $HOME, one device with the token given
// as the first argument, port from the second argument (0: any free port).
// Prints "port N" once listening; stops on SIGTERM or SIGINT.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include "config/store.hpp"
#include "tlscert/tlscert.hpp"
#include "webdav/upload_server.hpp"

using namespace bmoor;

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TOKEN PORT\n", argv[0]);
        return 2;
    }
    auto cfg = config::Load();
    auto dir = config::Dir();
    auto bundle = dir ? tlscert::Load(*dir) : std::unexpected(dir.error());
    if (!cfg || !bundle) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    auth::Store tokens;
    tokens.AddDevice(std::string(argv[1]).substr(0, 8), argv[1]);

    boost::asio::io_context io;
    boost::asio::thread_pool pool(4);
    webdav::UploadServer server(io, pool, tokens, bundle->TLSConfig, nullptr, nullptr);
    cfg->Port = std::stoi(argv[2]);
    if (auto started = server.Start(*cfg); !started) {
        std::fprintf(stderr, "%s\n", started.error().text.c_str());
        return 1;
    }
    std::printf("port %u\n", server.Port());
    std::fflush(stdout);

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](auto, int) {
        std::thread([&] {
            (void)server.Stop();
            io.stop();
        }).detach();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();
    pool.join();
    return 0;
}
