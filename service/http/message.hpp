#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <optional>
#include <variant>

#include "http/file_range_body.hpp"

namespace bmoor::http {

namespace beast_http = boost::beast::http;

using Status = beast_http::status;
using Field = beast_http::field;
using StringResponse = beast_http::response<beast_http::string_body>;
using FileResponse = beast_http::response<FileRangeBody>;
using Response = std::variant<StringResponse, FileResponse>;

// The request body as it arrives. Reading may first send "100 Continue".
class BodySource {
public:
    virtual ~BodySource() = default;
    // Fills `into` as far as the body goes; 0 at the end of the body.
    virtual boost::asio::awaitable<size_t> read(std::span<char> into) = 0;
    virtual bool finished() const = 0;
};

struct Request {
    beast_http::request_header<> header;
    std::string path;         // the URL path, percent-decoded
    std::string rawPath;      // the URL path as sent
    std::string peerAddress;  // the remote host, IPv6 without brackets
    std::map<std::string, std::string> pathValues;
    BodySource* body = nullptr;

    std::string_view method() const { return header.method_string(); }
    std::string_view field(std::string_view name) const;
    bool hasField(std::string_view name) const;
};

// Reads a whole (small) body; fails with no value when it is larger than `limit`.
boost::asio::awaitable<std::optional<std::string>> readBody(BodySource& body, size_t limit);

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

unsigned statusOf(const Response& response);

// The plain-text form every error answer takes: the message and a line feed.
StringResponse textResponse(Status status, std::string_view message);
StringResponse textResponse(unsigned status, std::string_view message);
// A status with its reason phrase as the whole body ("Created", "Locked").
StringResponse reasonResponse(unsigned status);
// 204 and the like: no body and no content type.
StringResponse emptyResponse(unsigned status);

}  // namespace bmoor::http
