/*
 * Serialises ordered_json in one line (indent -1) or with two-space indents, leaving non-ASCII as
 * UTF-8 and replacing invalid UTF-8 instead of throwing, then escapes characters that matter when
 * the text is embedded in HTML or scripts.
 */
#include "common/json_output.hpp"

#include <string_view>

namespace bmoor {

namespace {

// These characters can only occur inside strings, so escaping the serialised
// text is the same as escaping every string.
std::string escapeForHtmlAndScripts(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (std::string_view(json).substr(i, 3) == "\xE2\x80\xA8") {
            out += "\\u2028";
            // Skips the other two bytes of the three-byte sequence; the loop's increment passes
            // the first.
            i += 2;
        } else if (std::string_view(json).substr(i, 3) == "\xE2\x80\xA9") {
            out += "\\u2029";
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string serialise(const nlohmann::ordered_json& value, int indent) {
    // ensure_ascii is false so other characters stay raw UTF-8, and error_handler replace
    // substitutes invalid sequences instead of throwing.
    return escapeForHtmlAndScripts(value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

std::string compactJson(const nlohmann::ordered_json& value) { return serialise(value, -1); }

std::string indentedJson(const nlohmann::ordered_json& value) { return serialise(value, 2); }

}  // namespace bmoor
