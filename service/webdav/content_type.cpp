#include "webdav/content_type.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace bmoor::webdav {

std::string contentTypeFor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
        {".heic", "image/heic"}, {".heif", "image/heif"}, {".webp", "image/webp"}, {".dng", "image/x-adobe-dng"},
        {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".mp4", "video/mp4"}, {".mov", "video/quicktime"},
        {".m4v", "video/x-m4v"}, {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"}, {".json", "application/json"}, {".pdf", "application/pdf"},
    }};
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(name.substr(dot));
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [known, type] : types)
            if (known == extension) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace bmoor::webdav
