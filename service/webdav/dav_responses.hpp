#pragma once

#include "http/message.hpp"

namespace bmoor::webdav {

// A method's end status: the reason phrase as the body, none for 204.
inline http::StringResponse statusResponse(unsigned status) {
    return status == 204 ? http::emptyResponse(status) : http::reasonResponse(status);
}

// An XML answer (multistatus, lock discovery).
inline http::StringResponse xmlResponse(unsigned status, std::string body) {
    http::StringResponse response(static_cast<http::Status>(status), 11);
    response.set(http::Field::content_type, "application/xml; charset=utf-8");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

}  // namespace bmoor::webdav
