#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bmoor::webdav {

// An XML name with its namespace resolved (the prefix is gone).
struct XmlName {
    std::string space;
    std::string local;
    bool operator==(const XmlName&) const = default;
    auto operator<=>(const XmlName&) const = default;
};

inline constexpr std::string_view davNamespace = "DAV:";

struct XmlNode {
    XmlName name;  // empty local for a text node
    std::string text;
    std::vector<std::pair<XmlName, std::string>> attributes;
    std::vector<XmlNode> children;

    bool isText() const { return name.local.empty(); }
    bool is(std::string_view space, std::string_view local) const { return name.space == space && name.local == local; }
    // Child elements only, in document order.
    std::vector<const XmlNode*> elements() const;
    const XmlNode* child(std::string_view space, std::string_view local) const;
    std::string textContent() const;
};

// Parses a request body with namespaces resolved; none for malformed XML.
std::optional<XmlNode> parseXml(std::string_view body);

// Writes a node so that it stays namespace-correct wherever it is embedded:
// every element declares its own namespace as the default one.
std::string serialiseXml(const XmlNode& node);
std::string escapeXmlText(std::string_view text);

}  // namespace bmoor::webdav
