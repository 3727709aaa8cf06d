/*
 * A Beast body type that sends a slice of an open file. value_type holds a shared file handle with
 * an offset and a length, and size reports that length for Content-Length. writer serializes the
 * slice with pread calls of up to 64 KiB at offset plus bytes sent, so the descriptor's own file
 * position is neither used nor moved.
 */
#pragma once

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>

#include "common/file_descriptor.hpp"

namespace bmoor::http {

using FileHandle = FileDescriptor;

// A response body that streams `length` bytes of a file from `offset`.
struct FileRangeBody {
    struct value_type {
        // Shared, so copies of the body refer to the same open descriptor.
        std::shared_ptr<FileHandle> file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            // Returning none ends the body, so a zero length sends nothing.
            if (sent_ == body_.length) return boost::none;
            // For example, a length of 100000 gives reads of 65536, then 34464.
            size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer_, body_.length - sent_));
            ssize_t got = ::pread(body_.file->get(), buffer_, want, static_cast<off_t>(body_.offset + sent_));
            if (got <= 0) {
                // A read of 0 bytes before length is reached means the file ends before offset
                // plus length; it is reported as short_read.
                ec = got < 0 ? boost::beast::error_code(errno, boost::system::system_category())
                             : boost::beast::error_code(boost::beast::http::error::short_read);
                return boost::none;
            }
            sent_ += static_cast<std::uint64_t>(got);
            // The second value tells Beast whether more buffers follow.
            return {{const_buffers_type(buffer_, static_cast<size_t>(got)), sent_ < body_.length}};
        }

    private:
        // Refers to the response's stored body, which must outlive the writer.
        const value_type& body_;
        std::uint64_t sent_ = 0;
        // The buffer is a member, so each writer object carries the full 64 KiB.
        char buffer_[65536];
    };
};

}  // namespace bmoor::http
