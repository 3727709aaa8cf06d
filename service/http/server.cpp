/*
 * Serves HTTP/1.1 over TCP or TLS with Asio coroutines: acceptLoop gives each accepted socket its
 * own strand and spawns serve, which registers a Connection and runs session. session reads each
 * header, passes a Request with a streaming body to the handler, drains what it left and writes
 * the answer. shutdown closes idle connections through the tracked set and waits on allClosed_
 * until the set is empty and the accept loop has ended.
 */
#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include "http/request_body.hpp"
#include "http/target.hpp"
#include "http/tls_stream.hpp"

namespace bmoor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
// With this token a failed operation yields its error code in a tuple instead of throwing.
constexpr auto noThrow = asio::as_tuple(use_awaitable);

// Bodies a handler left unread are skipped up to this size to keep the
// connection; beyond it the connection is closed instead.
constexpr size_t maxDrain = 1 << 20;

// Reached by shutdown through connections_; its posted close runs on strand, the session's own
// executor, so idle and socket need no lock.
struct Server::Connection {
    asio::any_io_executor strand;
    tcp::socket* socket = nullptr;  // touched only on the strand
    bool idle = true;
};

namespace {

// Beast parse errors count as malformed, except end_of_stream and partial_message, which mean the
// client closed between or inside a header and get no 400.
bool isMalformedRequest(const beast::error_code& ec) {
    static const auto& parseErrors = beast_http::make_error_code(beast_http::error::bad_method).category();
    return ec.category() == parseErrors && ec != beast_http::error::end_of_stream &&
           ec != beast_http::error::partial_message;
}

std::string peerHost(const tcp::socket& socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "";
    auto address = endpoint.address();
    // An IPv4 client on a dual-stack socket arrives IPv4-mapped and is reported in plain IPv4
    // form; an unknown peer gives an empty string.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

template <class Stream, class Body>
asio::awaitable<beast::error_code> writeResponse(Stream& stream, beast_http::response<Body>& response, bool headOnly,
                                                 bool keepAlive) {
    response.keep_alive(keepAlive);
    beast_http::response_serializer<Body> serializer(response);
    // For HEAD only the header goes out, so its Content-Length still states the body's size.
    if (headOnly) {
        auto [ec, _] = co_await beast_http::async_write_header(stream, serializer, noThrow);
        co_return ec;
    }
    auto [ec, _] = co_await beast_http::async_write(stream, serializer, noThrow);
    co_return ec;
}

template <class Stream>
asio::awaitable<bool> drain(RequestBody<Stream>& body) {
    char scratch[16384];
    size_t drained = 0;
    while (!body.finished() && !body.failed() && drained <= maxDrain) drained += co_await body.read(scratch);
    co_return body.finished();
}

asio::awaitable<Response> callHandler(const Handler& handler, Request& request) {
    try {
        co_return co_await handler(request);
    } catch (const std::exception&) {
        // A throwing handler turns into a 500 for that request; the session then goes on as after
        // any answer.
        co_return textResponse(Status::internal_server_error, "Internal Server Error");
    }
}

}  // namespace

Server::Server(asio::io_context& io, Handler handler, std::shared_ptr<asio::ssl::context> tls)
    : io_(io), handler_(std::move(handler)), tls_(std::move(tls)) {}

Server::~Server() = default;

Result<> Server::listen(const tcp::endpoint& endpoint) {
    auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io_));
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    // Clearing v6_only lets an IPv6 wildcard endpoint take IPv4 clients too.
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    // Each step runs only after all earlier ones succeeded, so ec holds the first failure.
    if (ec) return fail("listen tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + ": " + ec.message());
    acceptor_ = std::move(acceptor);
    {
        std::lock_guard lock(mu_);
        // Set before the loop is spawned, so a shutdown right after listen still waits for the
        // loop to end.
        acceptLoopRunning_ = true;
    }
    // Needs the Server to be owned by a shared_ptr; the loop keeps it alive until it exits.
    asio::co_spawn(acceptor_->get_executor(), [self = shared_from_this()] { return self->acceptLoop(); }, asio::detached);
    return {};
}

unsigned short Server::port() const {
    beast::error_code ec;
    // Zero before a successful listen; after listening on port 0 this is the port the system
    // chose.
    return acceptor_ ? acceptor_->local_endpoint(ec).port() : 0;
}

asio::awaitable<void> Server::acceptLoop() {
    asio::steady_timer backoff(acceptor_->get_executor());
    for (;;) {
        auto [ec, socket] = co_await acceptor_->async_accept(asio::make_strand(io_), noThrow);
        // Closing the acceptor in shutdown aborts the pending accept and ends the loop.
        if (ec == asio::error::operation_aborted || !acceptor_->is_open()) break;
        if (ec) {  // out of descriptors and the like: try again shortly
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(noThrow);
            continue;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // answers go out whole, not after a delayed ACK
        auto executor = socket.get_executor();
        // One strand per connection keeps its requests in order while connections run in parallel
        // across io threads.
        asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
    }
    std::lock_guard lock(mu_);
    acceptLoopRunning_ = false;
    allClosed_.notify_all();
}

void Server::track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mu_);
    connections_.insert(connection);
}

void Server::untrack(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mu_);
    connections_.erase(connection);
    allClosed_.notify_all();
}

asio::awaitable<void> Server::serve(tcp::socket socket) {
    auto self = shared_from_this();
    auto connection = std::make_shared<Connection>();
    connection->strand = socket.get_executor();
    track(connection);
    try {
        if (tls_) {
            TlsStream stream(std::move(socket), tls_->native_handle());
            connection->socket = &stream.next_layer();
            auto [ec] = co_await stream.async_handshake(noThrow);
            if (!ec) co_await session(stream, *connection);
        } else {
            connection->socket = &socket;
            co_await session(socket, *connection);
        }
    } catch (const std::exception&) {
        // A failed connection ends here; the server goes on.
    }
    // Cleared before untrack so a close posted by shutdown finds no socket once the session is
    // over.
    connection->socket = nullptr;
    untrack(connection);
}

template <class Stream>
asio::awaitable<void> Server::session(Stream& stream, Connection& connection) {
    beast::flat_buffer buffer;
    const std::string peer = peerHost(*connection.socket);
    for (;;) {
        RequestParser parser;
        parser.body_limit(boost::none);  // a video may be many gigabytes
        parser.header_limit(64 * 1024);
        // idle is set before stopping_ is checked, so a connection whose posted close found it
        // busy stops here after its answer.
        connection.idle = true;
        if (stopping_) break;
        auto [readError, _] = co_await beast_http::async_read_header(stream, buffer, parser, noThrow);
        connection.idle = false;
        if (readError) {
            // Malformed headers get a 400 with Connection: close; clean closes and other read
            // errors end the session silently.
            if (isMalformedRequest(readError)) {
                auto refusal = textResponse(Status::bad_request, "Bad Request");
                co_await writeResponse(stream, refusal, false, false);
            }
            break;
        }

        Request request;
        request.header = parser.get().base();
        request.peerAddress = peer;
        auto target = parseTarget(parser.get().target());
        bool expectContinue = parser.get().version() >= 11 &&
                              beast::iequals(parser.get()[Field::expect], "100-continue");
        RequestBody<Stream> body(stream, buffer, parser, expectContinue);
        request.body = &body;

        // An unparsable target, e.g. "relative", skips the handler and answers this 400.
        Response response = textResponse(Status::bad_request, "Bad Request");
        if (target) {
            request.rawPath = target->rawPath;
            request.path = target->path;
            response = co_await callHandler(handler_, request);
        }

        // During shutdown every answer carries Connection: close.
        bool keepAlive = target && parser.get().keep_alive() && !stopping_;
        // A body still awaiting 100 Continue is not drained but ends the connection, as does a
        // body beyond the drain limit.
        if (!body.finished()) keepAlive = keepAlive && !body.continuePending() && co_await drain(body);
        if (body.failed()) break;
        bool headOnly = request.header.method() == beast_http::verb::head;
        auto writeError = co_await std::visit(
            [&](auto& message) { return writeResponse(stream, message, headOnly, keepAlive); }, response);
        if (writeError || !keepAlive) break;
    }
    beast::error_code ignored;
    // Sending FIN lets a client reading the answer see end of stream; the socket closes when
    // serve's stream or socket is destroyed.
    connection.socket->shutdown(tcp::socket::shutdown_send, ignored);
}

Result<> Server::shutdown(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    stopping_ = true;
    if (acceptor_) {
        asio::post(acceptor_->get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_->close(ignored);
        });
    }
    for (const auto& connection : connections_) {
        asio::post(connection->strand, [connection] {
            // A busy connection is left alone and ends after its current answer, since stopping_
            // turns off keep-alive.
            if (!connection->idle || connection->socket == nullptr) return;
            beast::error_code ignored;
            connection->socket->close(ignored);
        });
    }
    // Re-checked on each notify from untrack and the accept loop; on time-out busy sessions still
    // go on to answer.
    if (!allClosed_.wait_for(lock, limit, [this] { return connections_.empty() && !acceptLoopRunning_; }))
        return fail("context deadline exceeded");
    return {};
}

}  // namespace bmoor::http
