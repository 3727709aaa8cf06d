/*
 * Runs a Server on a loopback port with two io threads and drives it over raw sockets with
 * blocking client calls, covering keep-alive, HEAD, chunked bodies, 100 Continue, abandoned
 * bodies, malformed requests and shutdown. The handler echoes method, decoded path and body, with
 * paths that refuse, delay, or report whether the body was complete.
 */
#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <future>
#include <thread>

#include "http/server.hpp"

namespace bmoor::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Observed {
    std::promise<bool> finished;  // whether the body was complete when the handler saw its end
};

asio::awaitable<Response> testHandler(Request& request, Observed& observed) {
    // Answers before touching the body, so the server must not send 100 Continue and must close
    // rather than drain.
    if (request.path == "/refuse") co_return textResponse(Status::unauthorized, "Unauthorized");
    if (request.path == "/slow") {
        // 600 ms outlasts the 100 ms shutdown limit of the last test yet fits the 5 s one.
        asio::steady_timer timer(co_await asio::this_coro::executor, 600ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
    std::string body;
    char chunk[7];  // small on purpose: many reads per body
    while (size_t got = co_await request.body->read(chunk)) body.append(chunk, got);
    if (request.path == "/observe") observed.finished.set_value(request.body->finished());
    auto response = textResponse(Status::ok, std::string(request.method()) + " " + request.path + " " + body);
    co_return response;
}

class HttpServer : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<Server>(io, [this](Request& r) { return testHandler(r, observed); });
        // Port 0 lets the system choose; tests reach it through port().
        ASSERT_TRUE(server->listen({asio::ip::make_address("127.0.0.1"), 0}));
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        (void)server->shutdown(2s);
        // The work guard kept io.run from returning while idle; releasing it and stopping lets the
        // threads join.
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
    }
    tcp::socket connect() {
        // The client io_context is never run, since only blocking calls are made on it.
        tcp::socket socket(client);
        socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
        return socket;
    }
    static void send(tcp::socket& socket, std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
    beast_http::response<beast_http::string_body> receive(tcp::socket& socket, bool head = false) {
        beast_http::response_parser<beast_http::string_body> parser;
        // A HEAD response has a Content-Length but no body, so the parser must skip it.
        parser.skip(head);
        beast_http::read(socket, buffer, parser);
        return parser.release();
    }
    static bool closedByPeer(tcp::socket& socket) {
        char byte;
        boost::system::error_code ec;
        socket.read_some(asio::buffer(&byte, 1), ec);
        // A reset counts too, as a close with unread data may reset rather than end cleanly.
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::io_context client;
    std::vector<std::thread> threads;
    std::shared_ptr<Server> server;
    boost::beast::flat_buffer buffer;
    Observed observed;
};

TEST_F(HttpServer, KeepsTheConnectionForRequestAfterRequestAndHeadHasNoBody) {
    auto socket = connect();
    send(socket, "GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /h HTTP/1.1\r\nHost: x\r\n\r\n");
    auto first = receive(socket);
    // The query is dropped and %20 decoded; the body is empty, so the text ends with a space.
    EXPECT_EQ(first.body(), "GET /a b \n");
    auto head = receive(socket, true);
    // "HEAD /h \n" is 9 bytes, the body the handler would have sent.
    EXPECT_EQ(head[Field::content_length], "9");
    send(socket, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(receive(socket).body(), "POST /p hello\n");
}

TEST_F(HttpServer, ReadsChunkedBodies) {
    auto socket = connect();
    send(socket, "PUT /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "4\r\nabcd\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n");
    EXPECT_EQ(receive(socket).body(), "PUT /c abcd0123456789abcdef\n");
}

TEST_F(HttpServer, ContinuesOnlyWhenTheHandlerReadsTheBody) {
    auto refused = connect();
    send(refused, "PUT /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n");
    auto refusal = receive(refused);
    EXPECT_EQ(refusal.result_int(), 401u);  // a final answer, never "100 Continue" first
    // The 100000000-byte body was never asked for, so the server closes instead of reading it.
    EXPECT_FALSE(refusal.keep_alive());
    EXPECT_TRUE(closedByPeer(refused));

    auto accepted = connect();
    send(accepted, "PUT /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    std::string interim;
    asio::read_until(accepted, asio::dynamic_buffer(interim), "\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    send(accepted, "abc");
    EXPECT_EQ(receive(accepted).body(), "PUT /ok abc\n");
}

TEST_F(HttpServer, HandlerSeesAnUnfinishedBodyWhenTheClientVanishes) {
    auto socket = connect();
    // Only 7 of the 1000 declared bytes arrive before the client closes.
    send(socket, "PUT /observe HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\npartial");
    socket.close();
    auto finished = observed.finished.get_future();
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(finished.get());
}

TEST_F(HttpServer, MalformedRequestsGet400AndAClosedConnection) {
    // A broken request line, a target not starting with '/', and an invalid Content-Length.
    for (const char* bytes : {"GARBAGE\r\n\r\n", "GET relative HTTP/1.1\r\nHost: x\r\n\r\n",
                              "GET / HTTP/1.1\r\nContent-Length: nope\r\n\r\n"}) {
        auto socket = connect();
        send(socket, bytes);
        EXPECT_EQ(receive(socket).result_int(), 400u) << bytes;
        EXPECT_TRUE(closedByPeer(socket)) << bytes;
    }
}

TEST_F(HttpServer, ShutdownClosesIdleConnectionsAndWaitsForBusyOnes) {
    auto idle = connect();
    auto busy = connect();
    send(busy, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the slow request time to reach the handler, so its connection counts as busy.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server->shutdown(5s));
    EXPECT_TRUE(closedByPeer(idle));
    auto answer = receive(busy);
    EXPECT_EQ(answer.body(), "GET /slow \n");
    // Shutdown began during the request, so the answer says the connection closes.
    EXPECT_FALSE(answer.keep_alive());
    boost::system::error_code refused;
    tcp::socket late(client);
    late.connect({asio::ip::make_address("127.0.0.1"), server->port()}, refused);
    // Either outcome shows the closed acceptor takes no more requests.
    EXPECT_TRUE(refused || closedByPeer(late));
}

TEST_F(HttpServer, ShutdownReportsTheLimitButLetsTheRequestFinish) {
    auto busy = connect();
    send(busy, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    auto result = server->shutdown(100ms);
    // 100 ms is shorter than the 600 ms delay, so the wait times out.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "context deadline exceeded");
    EXPECT_EQ(receive(busy).body(), "GET /slow \n");
}

}  // namespace
}  // namespace bmoor::http
