/*
 * Answers read requests for one file. DavHandler::get stats and opens the path, derives an entity
 * tag and a whole-second modification time, and lets the conditional headers end the request early
 * with 304 or 412 before any range is looked at. A Range header is used only while If-Range still
 * matches. Only a single bytes= range becomes a 206. Malformed or multi-range headers fall back to
 * the whole file, and a range starting past the end gives 416. The helpers keep no state; they
 * read only the request and the values get passes them.
 */
#include <cerrno>
#include <charconv>

#include "webdav/content_type.hpp"
#include "webdav/dav_handler.hpp"
#include "webdav/dav_responses.hpp"
#include "webdav/http_date.hpp"

namespace bmoor::webdav {

namespace {

// A span of the file as a start offset and a byte count; get starts it as the whole file, {0,
// size}, so a Whole result leaves it untouched.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// Accepts only when all of text is unsigned decimal digits that fit in 64 bits; "12a", "", "-3"
// and overflowing values all give nullopt rather than a partial value.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

enum class RangeResult { Whole, Partial, Unsatisfiable };

// One "bytes=" range; several ranges, or ones we cannot read, mean the whole file.
RangeResult parseRange(std::string_view header, std::uint64_t size, ByteRange& range) {
    // Only one bytes= range is served; a comma means a list, which is answered with the whole file
    // instead of a multipart body.
    if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos) return RangeResult::Whole;
    header.remove_prefix(6);
    size_t dash = header.find('-');
    if (dash == std::string_view::npos) return RangeResult::Whole;
    auto start = header.substr(0, dash), end = header.substr(dash + 1);
    // Suffix form: bytes=-500 on a 1200-byte file gives length 500, first 700; bytes=-5000 clamps
    // to length 1200, first 0. A zero suffix or an empty file cannot overlap anything, so 416.
    if (start.empty()) {
        auto suffix = parseNumber(end);
        if (!suffix) return RangeResult::Whole;
        if (*suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
        range.length = std::min(*suffix, size);
        range.first = size - range.length;
        return RangeResult::Partial;
    }
    auto first = parseNumber(start);
    if (!first) return RangeResult::Whole;
    // A start at or past the end cannot overlap, e.g. bytes=1200- on a 1200-byte file is
    // Unsatisfiable; an open end runs to the last byte.
    if (*first >= size) return RangeResult::Unsatisfiable;
    std::uint64_t last = size - 1;
    if (!end.empty()) {
        auto given = parseNumber(end);
        // An end before the start makes the header unreadable and the whole file is sent; an end
        // past the file is clamped, so bytes=100-5000 on 1200 bytes serves 100-1199.
        if (!given || *given < *first) return RangeResult::Whole;
        last = std::min(*given, size - 1);
    }
    // The end is inclusive: bytes=100-199 gives first 100, length 100.
    range = {*first, last - *first + 1};
    return RangeResult::Partial;
}

// Searches a comma-separated entity-tag list for tag, trimming spaces around each item; a list
// that is exactly "*" matches any tag. Items and tag are compared with their quotes.
bool tagListMatches(std::string_view list, const std::string& tag, bool weak) {
    if (list == "*") return true;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Weak comparison, used for If-None-Match, lets W/"x" match "x"; If-Match passes false, so
        // a weak tag there never matches.
        if (weak && item.starts_with("W/")) item.remove_prefix(2);
        if (item == tag) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The status a precondition forces (304 or 412), if any.
std::optional<unsigned> failedPrecondition(const http::Request& request, const std::string& tag, std::int64_t modified) {
    // Only GET and HEAD turn a matching If-None-Match into 304; for other methods it gives 412,
    // and If-Modified-Since is not consulted at all.
    bool readOnly = request.method() == "GET" || request.method() == "HEAD";
    if (request.hasField("If-Match")) {
        if (!tagListMatches(request.field("If-Match"), tag, false)) return 412;
    } else if (auto since = parseHttpDate(request.field("If-Unmodified-Since")); since && modified > *since) {
        return 412;
    }
    if (request.hasField("If-None-Match")) {
        if (tagListMatches(request.field("If-None-Match"), tag, true)) return readOnly ? 304 : 412;
    } else if (auto since = parseHttpDate(request.field("If-Modified-Since")); readOnly && since && modified <= *since) {
        return 304;
    }
    return std::nullopt;
}

// Without If-Range the Range always applies. A value starting with a quote is an entity tag and
// must equal the current tag exactly; otherwise it must parse as a date equal to the whole-second
// modification time, and anything unparsable drops the range.
bool rangeStillApplies(const http::Request& request, const std::string& tag, std::int64_t modified) {
    if (!request.hasField("If-Range")) return true;
    std::string_view condition = request.field("If-Range");
    if (condition.starts_with('"')) return condition == tag;
    auto date = parseHttpDate(condition);
    return date && *date == modified;
}

}  // namespace

http::Response DavHandler::get(const http::Request& request) {
    std::string path = resourcePath(request);
    auto info = fs_.Stat(path);
    // A missing path or a non-directory path component is 404, any other stat error is 403; a
    // collection has no content to send, hence 405.
    if (!info) return statusResponse(info.error() == ENOENT || info.error() == ENOTDIR ? 404 : 403);
    if (info->isDir) return statusResponse(405);
    auto file = fs_.OpenRead(path);
    if (!file) return statusResponse(file.error() == EACCES ? 403 : 404);

    const std::string tag = entityTagOf(*info);
    // Nanoseconds truncated to whole seconds, the precision of HTTP dates, so Last-Modified and
    // the date comparisons above agree.
    const std::int64_t modified = info->modifiedNs / 1000000000;
    // The 304, 412, 200 and 206 answers all carry the same ETag, Last-Modified and Accept-Ranges;
    // the 416 answer below does not.
    auto withValidators = [&](auto& response) {
        response.set(http::Field::etag, tag);
        response.set(http::Field::last_modified, httpDate(modified));
        response.set(http::Field::accept_ranges, "bytes");
    };
    if (auto status = failedPrecondition(request, tag, modified)) {
        // A 304 has an empty body; a 412 uses the standard status body.
        auto response = *status == 304 ? http::emptyResponse(304) : statusResponse(*status);
        withValidators(response);
        return response;
    }

    ByteRange range{0, info->size};
    RangeResult kind = RangeResult::Whole;
    // When If-Range no longer matches, Range is ignored and the whole file is sent with 200.
    if (request.hasField("Range") && rangeStillApplies(request, tag, modified))
        kind = parseRange(request.field("Range"), info->size, range);
    if (kind == RangeResult::Unsatisfiable) {
        auto response = http::textResponse(416, "invalid range: failed to overlap");
        response.set(http::Field::content_range, "bytes */" + std::to_string(info->size));
        return response;
    }

    http::FileResponse response(kind == RangeResult::Partial ? http::Status::partial_content : http::Status::ok, 11);
    withValidators(response);
    response.set(http::Field::content_type, contentTypeFor(path));
    if (kind == RangeResult::Partial)
        response.set(http::Field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.first + range.length - 1) + "/" +
                                                     std::to_string(info->size));
    // The opened file moves into the body with the range offset and count, so file is empty after
    // this; Content-Length is the count, e.g. 100 for bytes 100-199.
    response.body() = {std::move(*file), range.first, range.length};
    response.content_length(range.length);
    return response;
}

}  // namespace bmoor::webdav
