#pragma once

#include <string>
#include <string_view>

namespace bmoor::webdav {

// The media type of a file by its extension; photos and videos first.
std::string contentTypeFor(std::string_view name);

}  // namespace bmoor::webdav
