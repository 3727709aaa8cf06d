#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>

namespace bmoor::http {

// TLS straight on the socket's descriptor: OpenSSL reads ahead up to
// `readAhead` bytes per system call and decrypts record after record from that
// buffer, and the coroutine waits only when the socket has nothing left. This
// costs a fraction of the CPU of a stream that hands every record through
// memory buffers and an asynchronous operation of its own.
class TlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    static constexpr size_t readAhead = 256 * 1024;

    TlsStream(boost::asio::ip::tcp::socket socket, SSL_CTX* context) : socket_(std::move(socket)), ssl_(SSL_new(context)) {
        socket_.native_non_blocking(true);
        SSL_set_fd(ssl_.get(), socket_.native_handle());
        SSL_set_read_ahead(ssl_.get(), 1);
        SSL_set_default_read_buffer_len(ssl_.get(), readAhead);
        SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                      SSL_MODE_RELEASE_BUFFERS);
        SSL_set_accept_state(ssl_.get());
    }

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }

    template <class Token>
    auto async_handshake(Token&& token) {
        return async_ssl<void(boost::system::error_code)>(
            [](SSL* ssl, size_t& done) {
                done = 0;
                return SSL_do_handshake(ssl);
            },
            std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        boost::asio::mutable_buffer buffer = first(buffers);
        return async_ssl<void(boost::system::error_code, size_t)>(
            [buffer](SSL* ssl, size_t& done) { return readAvailable(ssl, buffer, done); },
            std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        boost::asio::const_buffer buffer = gather(buffers);
        return async_ssl<void(boost::system::error_code, size_t)>(
            [buffer](SSL* ssl, size_t& done) { return SSL_write_ex(ssl, buffer.data(), buffer.size(), &done); },
            std::forward<Token>(token));
    }

private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    static constexpr size_t gatherLimit = 64 * 1024;

    template <class Buffers>
    static boost::asio::mutable_buffer first(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer buffer(*it);
            if (buffer.size() > 0) return buffer;
        }
        return {};
    }

    // Decrypts record after record into `buffer` while OpenSSL has data without
    // a system call, so one operation returns up to the whole buffer.
    static int readAvailable(SSL* ssl, boost::asio::mutable_buffer buffer, size_t& done) {
        done = 0;
        auto* out = static_cast<char*>(buffer.data());
        for (;;) {
            size_t got = 0;
            int result = SSL_read_ex(ssl, out + done, buffer.size() - done, &got);
            if (result != 1) return done > 0 ? 1 : result;
            done += got;
            if (done == buffer.size() || (SSL_pending(ssl) == 0 && !SSL_has_pending(ssl))) return 1;
        }
    }

    // Small pieces (a header's fields) go out as one record, not one record each.
    template <class Buffers>
    boost::asio::const_buffer gather(const Buffers& buffers) {
        gathered_.clear();
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() == 0) continue;
            if (gathered_.empty() && buffer.size() >= gatherLimit / 4) return buffer;
            size_t room = gatherLimit - gathered_.size();
            gathered_.append(static_cast<const char*>(buffer.data()), std::min(room, buffer.size()));
            if (gathered_.size() == gatherLimit) break;
        }
        return boost::asio::buffer(gathered_);
    }

    // Runs `call` until it succeeds, waiting on the socket whenever OpenSSL wants more.
    template <class Signature, class Call, class Token>
    auto async_ssl(Call call, Token&& token) {
        return boost::asio::async_compose<Token, Signature>(
            [this, call](auto& self, boost::system::error_code waited = {}) {
                if (waited) return finish(self, waited, 0);
                ERR_clear_error();
                size_t done = 0;
                int result = call(ssl_.get(), done);
                if (result == 1) return finish(self, {}, done);
                switch (SSL_get_error(ssl_.get(), result)) {
                    case SSL_ERROR_WANT_READ:
                        return socket_.async_wait(boost::asio::socket_base::wait_read, std::move(self));
                    case SSL_ERROR_WANT_WRITE:
                        return socket_.async_wait(boost::asio::socket_base::wait_write, std::move(self));
                    case SSL_ERROR_ZERO_RETURN:
                        return finish(self, boost::asio::error::eof, 0);
                    case SSL_ERROR_SYSCALL:
                        return finish(self, boost::asio::ssl::error::stream_truncated, 0);
                    default:
                        return finish(self, boost::system::error_code(static_cast<int>(ERR_get_error()),
                                                                      boost::asio::error::get_ssl_category()),
                                      0);
                }
            },
            token, socket_);
    }

    // Handshakes complete with an error code only, reads and writes with a count too.
    template <class Self>
    static void finish(Self& self, boost::system::error_code error, size_t done) {
        if constexpr (requires { self.complete(error, done); })
            self.complete(error, done);
        else
            self.complete(error);
    }

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<SSL, SslFree> ssl_;
    std::string gathered_;
};

}  // namespace bmoor::http
