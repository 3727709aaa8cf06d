/*
 * Reduces a request target to its path, as sent and percent-decoded; the query is cut at '?',
 * while '#' stays.
 */
#include "http/target.hpp"

#include "http/router.hpp"

namespace bmoor::http {

std::optional<Target> parseTarget(std::string_view target) {
    if (target == "*") return Target{"*", "*"};
    if (size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
        size_t pathStart = target.find('/', scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    }
    if (!target.starts_with('/')) return std::nullopt;
    std::string_view raw = target.substr(0, target.find('?'));
    auto decoded = percentDecode(raw);
    if (!decoded) return std::nullopt;
    return Target{std::string(raw), std::move(*decoded)};
}

}  // namespace bmoor::http
