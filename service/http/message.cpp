/*
 * Implements the request accessors and response builders declared with these types. readBody
 * collects a BodySource into a string, up to a limit. The response helpers build HTTP/1.1 string
 * responses whose Content-Length comes from prepare_payload.
 */
#include "http/message.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace bmoor::http {

// Returns an empty view both for a missing field and for an empty one; hasField tells the two
// apart.
std::string_view Request::field(std::string_view name) const {
    auto found = header.find(name);
    if (found == header.end()) return {};
    // The view points into the header's storage and is valid only while the header is unchanged.
    return {found->value().data(), found->value().size()};
}

bool Request::hasField(std::string_view name) const { return header.find(name) != header.end(); }

boost::asio::awaitable<std::optional<std::string>> readBody(BodySource& body, size_t limit) {
    std::string content;
    char chunk[16384];
    for (;;) {
        size_t got = co_await body.read(chunk);
        if (got == 0) break;
        // The check runs before appending, so a body of exactly limit bytes passes, while one byte
        // more returns nullopt and leaves the rest unread.
        if (content.size() + got > limit) co_return std::nullopt;
        content.append(chunk, got);
    }
    co_return content;
}

unsigned statusOf(const Response& response) {
    return std::visit([](const auto& r) { return r.result_int(); }, response);
}

StringResponse textResponse(Status status, std::string_view message) {
    // 11 is the version number for HTTP/1.1.
    StringResponse response(status, 11);
    response.set(Field::content_type, "text/plain; charset=utf-8");
    // nosniff keeps browsers from guessing another content type from the text.
    response.set("X-Content-Type-Options", "nosniff");
    response.body().assign(message);
    response.body().push_back('\n');
    response.prepare_payload();
    return response;
}

StringResponse textResponse(unsigned status, std::string_view message) {
    return textResponse(static_cast<Status>(status), message);
}

StringResponse reasonResponse(unsigned status) {
    StringResponse response(static_cast<Status>(status), 11);
    response.set(Field::content_type, "text/plain; charset=utf-8");
    // obsolete_reason gives the standard phrase, so 201 yields "Created"; unlike textResponse, no
    // line feed is added.
    response.body() = std::string(beast_http::obsolete_reason(static_cast<Status>(status)));
    response.prepare_payload();
    return response;
}

StringResponse emptyResponse(unsigned status) {
    StringResponse response(static_cast<Status>(status), 11);
    // 204 and 304 carry no Content-Length at all (RFC 9110); others say 0.
    if (status != 204 && status != 304) response.prepare_payload();
    return response;
}

}  // namespace bmoor::http
