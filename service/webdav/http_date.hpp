/*
 * Converts between Unix seconds and the fixed GMT date format of HTTP headers, in both directions
 * and always in UTC.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bmoor::webdav {

// "Mon, 02 Jan 2006 15:04:05 GMT"
inline std::string httpDate(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    // Example: 0 seconds gives "Thu, 01 Jan 1970 00:00:00 GMT"; day and month names come from the
    // fixed English tables above, not the locale.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

inline std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    std::tm utc{};
    std::string copy(text);
    const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    // Any text left after the seconds and " GMT" rejects the whole value, as does any other date
    // layout.
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<std::int64_t>(timegm(&utc));
}

}  // namespace bmoor::webdav
