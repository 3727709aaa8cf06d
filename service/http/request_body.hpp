/*
 * Presents a request body to handlers as a BodySource once the header has been parsed. With a
 * Content-Length and no chunking, reads first drain bytes already held in the shared flat_buffer,
 * then read straight from the stream, counting down remaining_. Otherwise each read points the
 * parser's buffer_body at the caller's span and lets async_read decode into it. When built with
 * expectContinue, the first read writes the interim 100 response before reading any body. A stream
 * error sets failed_, after which every read returns 0.
 */
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <optional>

#include "http/message.hpp"

namespace bmoor::http {

using RequestParser = beast_http::request_parser<beast_http::buffer_body>;

// The body of one request. A body of known length is read straight from the
// stream into the caller's buffer; a chunked one goes through the parser.
template <class Stream>
class RequestBody final : public BodySource {
public:
    RequestBody(Stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser, bool expectContinue)
        : stream_(stream), buffer_(buffer), parser_(parser), expectContinue_(expectContinue) {
        // A chunked body, or one with no Content-Length, leaves remaining_ empty, which selects
        // the parser path. A Content-Length of 0 makes finished true at once.
        if (!parser.chunked() && parser.content_length()) remaining_ = *parser.content_length();
    }

    boost::asio::awaitable<size_t> read(std::span<char> into) override {
        // An empty span also returns 0, which readBody takes as the end of the body.
        if (failed_ || finished() || into.empty()) co_return 0;
        if (continuePending()) {
            // Marked as sent before the write, so a failed write is not tried again; the failure
            // is recorded instead.
            continueSent_ = true;
            beast_http::response<beast_http::empty_body> interim(Status::continue_, 11);
            auto [ec, _] = co_await beast_http::async_write(stream_, interim, boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) {
                failed_ = true;
                co_return 0;
            }
        }
        // (GCC 12 miscompiles co_await inside a conditional expression.)
        if (remaining_) co_return co_await readKnownLength(into);
        co_return co_await readThroughParser(into);
    }

    bool finished() const override { return remaining_ ? *remaining_ == 0 : parser_.is_done(); }
    bool failed() const { return failed_; }
    bool continuePending() const { return expectContinue_ && !continueSent_; }

private:
    boost::asio::awaitable<size_t> readKnownLength(std::span<char> into) {
        // For example, with 10 bytes remaining and a 16 KiB span, at most 10 bytes are taken, so
        // bytes beyond this body are never consumed.
        into = into.first(static_cast<size_t>(std::min<std::uint64_t>(into.size(), *remaining_)));
        // Bytes the parser read ahead together with the header are served first; the stream is
        // read only when the buffer is empty.
        size_t got = boost::asio::buffer_copy(boost::asio::buffer(into.data(), into.size()), buffer_.data());
        buffer_.consume(got);
        if (got == 0) {
            auto [ec, read] = co_await stream_.async_read_some(boost::asio::buffer(into.data(), into.size()), boost::asio::as_tuple(boost::asio::use_awaitable));
            // On an error the bytes reported are still counted, and later reads return 0 because
            // failed_ is set.
            if (ec) failed_ = true;
            got = read;
        }
        *remaining_ -= got;
        co_return got;
    }

    boost::asio::awaitable<size_t> readThroughParser(std::span<char> into) {
        auto& body = parser_.get().body();
        body.data = into.data();
        body.size = into.size();
        body.more = true;
        auto [ec, _] = co_await beast_http::async_read(stream_, buffer_, parser_, boost::asio::as_tuple(boost::asio::use_awaitable));
        // need_buffer only means the caller's span is full; it is not a failure.
        if (ec && ec != beast_http::error::need_buffer) failed_ = true;
        // Beast lowers body.size by the bytes it wrote, so the difference is the count placed in
        // the caller's span.
        co_return into.size() - body.size;
    }

    Stream& stream_;
    boost::beast::flat_buffer& buffer_;
    RequestParser& parser_;
    // Set only for a fixed-length body; holds the bytes not yet delivered.
    std::optional<std::uint64_t> remaining_;
    bool expectContinue_;
    bool continueSent_ = false;
    bool failed_ = false;
};

}  // namespace bmoor::http
