/*
 * Runs UploadServer in-process over plain HTTP on a free port and talks to it with blocking Beast
 * clients. The fixture writes a config with one device into a temporary home, loads it and
 * registers the same token. It records the batch and failure callbacks under a mutex so tests can
 * wait for batches. Two threads run the server's io_context, kept alive by a work guard, and
 * teardown stops the server before releasing them. The tests cover start and stop, error text,
 * batching, failure reporting, in-flight counting, the ping route and survival across a restart.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "common/atomic_file.hpp"
#include "config/store.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"
#include "webdav/upload_server.hpp"

namespace bmoor::webdav {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string token = "0123456789abcdef";
const std::string basicAuth = "Basic eDowMTIzNDU2Nzg5YWJjZGVm";  // x:0123456789abcdef

// Records what the server reports through its callbacks.
struct Reports {
    // Guards batches and failures: the callbacks run on the blocking pool while the tests read
    // from the main thread.
    std::mutex mu;
    std::condition_variable changed;
    std::vector<TransferEvent> batches;
    int failures = 0;

    // Returns false if limit passes first, so tests can also assert that no batch arrived.
    bool waitForBatches(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, limit, [&] { return batches.size() >= count; });
    }
};

class UploadServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.configDir());
        // config::Load needs the file to exist. Port 0 below lets the server bind any free port.
        ASSERT_TRUE(writeFileAtomically(home.configDir() / "config.json",
                                        R"({"devices": [{"id": "01234567", "token": ")" + token + R"("}]})", 0600));
        cfg = *config::Load();
        cfg.Port = 0;
        tokens.AddDevice("01234567", token);
        // A null TLS context, so the clients below speak plain HTTP.
        server = std::make_unique<UploadServer>(
            io, pool, tokens, nullptr,
            [this](const TransferEvent& event) {
                std::lock_guard lock(reports.mu);
                reports.batches.push_back(event);
                reports.changed.notify_all();
            },
            [this] {
                std::lock_guard lock(reports.mu);
                ++reports.failures;
            });
        // The server's io_context runs on two threads from here until TearDown.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    // Stops the server first while the io threads still run. Then it releases the work guard and
    // stops io so each run call returns and the threads join. The pool is joined last, so
    // callbacks posted to it finish before the fixture's members are destroyed.
    void TearDown() override {
        (void)server->Stop();
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
        pool.join();
    }
    // Opens a new connection for each request and sends one HTTP/1.1 request with Host. Unless
    // authorised is false it also sends the Basic header. It then reads one response
    // synchronously.
    beast_http::response<beast_http::string_body> send(beast_http::verb method, const std::string& target,
                                                       std::string body = "", bool authorised = true) {
        asio::io_context client;
        tcp::socket socket(client);
        socket.connect({asio::ip::make_address("127.0.0.1"), server->Port()});
        beast_http::request<beast_http::string_body> request(method, target, 11);
        request.set(beast_http::field::host, "localhost");
        if (authorised) request.set(beast_http::field::authorization, basicAuth);
        request.body() = std::move(body);
        request.prepare_payload();
        beast_http::write(socket, request);
        boost::beast::flat_buffer buffer;
        beast_http::response<beast_http::string_body> response;
        beast_http::read(socket, buffer, response);
        return response;
    }
    unsigned put(const std::string& target, std::string body = "photo") {
        return send(beast_http::verb::put, target, std::move(body)).result_int();
    }

    bmoor::testing::TempHome home;
    config::Config cfg;
    asio::io_context io;
    // Keeps io.run from returning while there is no work queued yet.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::thread_pool pool{2};
    std::vector<std::thread> threads;
    auth::Store tokens;
    Reports reports;
    std::unique_ptr<UploadServer> server;
};

TEST_F(UploadServerTest, StartAndStopAreIdempotentAndCreateTheSaveFolder) {
    EXPECT_TRUE(server->Stop());
    EXPECT_FALSE(server->IsRunning());
    ASSERT_TRUE(server->Start(cfg));
    // The save folder is created with mode 0755.
    EXPECT_EQ(fs::status(cfg.SaveFolder).permissions(), fs::perms(0755) & ~fs::perms(0));
    unsigned short port = server->Port();
    config::Config other = cfg;
    other.Port = 1;
    // A second Start while running succeeds without rebinding, so the port stays the one first
    // picked even though other asks for port 1.
    EXPECT_TRUE(server->Start(other));
    EXPECT_EQ(server->Port(), port);
    EXPECT_TRUE(server->Stop());
    EXPECT_FALSE(server->IsRunning());
}

TEST_F(UploadServerTest, StartErrorsNameTheStep) {
    // Holds a port on the IPv6 any address so the server cannot bind it. The error must begin with
    // the port it tried.
    tcp::acceptor taken(io, {asio::ip::make_address("::"), 0});
    config::Config busy = cfg;
    busy.Port = taken.local_endpoint().port();
    auto bound = server->Start(busy);
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().text.starts_with("binding port " + std::to_string(busy.Port) + ": ")) << bound.error().text;
    EXPECT_FALSE(server->IsRunning());

    config::Config noFolder = cfg;
    // An empty save folder path fails directory creation before any bind is tried.
    noFolder.SaveFolder = "";
    auto created = server->Start(noFolder);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().text.starts_with("creating save folder: ")) << created.error().text;
}

// The PUT at 0s arms the 2s timer, and the second PUT at 1.5s re-arms it. One batch of two
// therefore closes about 2s after that, and the third PUT starts a new batch. The repeated name is
// stored with an _1 suffix but reported under the requested path.
TEST_F(UploadServerTest, UploadsCloseABatchAfterTwoQuietSeconds) {
    ASSERT_TRUE(server->Start(cfg));
    EXPECT_EQ(server->LastTransferAt(), 0);
    ASSERT_EQ(put("/IMG_0042.HEIC"), 201u);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(put("/IMG_0042.HEIC"), 201u);  // stored as _1, reported as requested
    ASSERT_TRUE(reports.waitForBatches(1, 5s));
    ASSERT_EQ(put("/IMG_0043.HEIC"), 201u);
    ASSERT_TRUE(reports.waitForBatches(2, 5s));

    EXPECT_EQ(reports.batches[0].FileCount, 2);
    EXPECT_EQ(reports.batches[0].Files, (std::vector<std::string>{"/IMG_0042.HEIC", "/IMG_0042.HEIC"}));
    EXPECT_EQ(reports.batches[1].Files, (std::vector<std::string>{"/IMG_0043.HEIC"}));
    EXPECT_TRUE(fs::exists(fs::path(cfg.SaveFolder) / "IMG_0042_1.HEIC"));
    EXPECT_GT(server->LastTransferAt(), 0);
    EXPECT_EQ(reports.failures, 0);
}

TEST_F(UploadServerTest, FailedUploadsReportAnErrorAndNeverJoinABatch) {
    ASSERT_TRUE(server->Start(cfg));
    // A PUT into a missing folder gets 409 and counts as one failure. MKCOL succeeds but is not a
    // PUT, so it joins no batch. The unauthenticated PUT is refused by the gate before tracking,
    // so it neither fails nor counts.
    EXPECT_EQ(put("/no/such/folder/x.jpg"), 409u);
    EXPECT_EQ(send(beast_http::verb::mkcol, "/album").result_int(), 201u);
    EXPECT_EQ(send(beast_http::verb::put, "/y.jpg", "x", false).result_int(), 401u);
    // Waits past the 2s quiet time to show that no batch ever closes.
    EXPECT_FALSE(reports.waitForBatches(1, 2500ms));
    EXPECT_EQ(reports.failures, 1);
    EXPECT_EQ(server->LastTransferAt(), 0);
    EXPECT_EQ(server->ActiveUploads(), 0);
}

// Sends the headers and 5 of the 10 declared body bytes. It then polls for up to two seconds until
// the upload shows as in progress, sends the rest, and expects a 201 with an ETag and no transfer
// left running.
TEST_F(UploadServerTest, CountsAnUploadWhileItsBodyArrives) {
    ASSERT_TRUE(server->Start(cfg));
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->Port()});
    std::string head = "PUT /slow.mov HTTP/1.1\r\nHost: x\r\nAuthorization: " + basicAuth + "\r\nContent-Length: 10\r\n\r\n";
    asio::write(socket, asio::buffer(head + "12345"));
    for (int i = 0; i < 100 && !server->IsTransferring(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(server->IsTransferring());
    EXPECT_EQ(server->ActiveUploads(), 1);
    asio::write(socket, asio::buffer(std::string("67890")));
    boost::beast::flat_buffer buffer;
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), 201u);
    EXPECT_EQ(response.body(), "Created");
    EXPECT_FALSE(response[beast_http::field::etag].empty());
    EXPECT_FALSE(server->IsTransferring());
}

// An authenticated GET /ping returns an empty 200 and marks the device confirmed in the stored
// config. PUT /ping is handled as an upload, because the ping route matches only GET. An
// unauthenticated ping is refused.
TEST_F(UploadServerTest, PingConfirmsTheDeviceAndPutOfPingIsAnUpload) {
    ASSERT_TRUE(server->Start(cfg));
    auto ping = send(beast_http::verb::get, "/ping");
    EXPECT_EQ(ping.result_int(), 200u);
    EXPECT_EQ(ping.body(), "");
    EXPECT_TRUE(config::Get().Devices.at(0).Confirmed);
    EXPECT_EQ(put("/ping"), 201u);
    EXPECT_TRUE(fs::exists(fs::path(cfg.SaveFolder) / "ping"));
    EXPECT_EQ(send(beast_http::verb::get, "/ping", "", false).result_int(), 401u);
}

// The last-transfer time, the pending list and the debounce timer belong to UploadServer, not to
// the HTTP server, so the timer armed before Stop still delivers the batch after Start.
TEST_F(UploadServerTest, TrackingSurvivesAStopAndStart) {
    ASSERT_TRUE(server->Start(cfg));
    ASSERT_EQ(put("/a.jpg"), 201u);
    auto last = server->LastTransferAt();
    ASSERT_TRUE(server->Stop());
    ASSERT_TRUE(server->Start(cfg));
    EXPECT_EQ(server->LastTransferAt(), last);
    ASSERT_TRUE(reports.waitForBatches(1, 5s));
}

}  // namespace
}  // namespace bmoor::webdav
