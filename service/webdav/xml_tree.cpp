/*
 * Parses request bodies into an XmlNode tree with expat, resolving namespaces, and writes trees
 * back out as text. The expat callbacks share a TreeBuilder: each opened element is pushed on its
 * stack, text is merged into the current element, and each closed element is attached to its
 * parent or becomes the root. serialise walks a tree recursively, so each element declares its own
 * default namespace and each namespaced attribute gets a numbered prefix.
 */
#include "webdav/xml_tree.hpp"

#include <expat.h>

#include <memory>

namespace bmoor::webdav {

namespace {

// Expat joins the namespace URI and the local name with this byte.
constexpr char nameSeparator = '\x01';

// A name without the separator has no namespace: "id" gives {"", "id"}, while "DAV:\x01prop" gives
// {"DAV:", "prop"}.
XmlName splitName(const char* expatName) {
    std::string_view name(expatName);
    size_t separator = name.find(nameSeparator);
    if (separator == std::string_view::npos) return {"", std::string(name)};
    return {std::string(name.substr(0, separator)), std::string(name.substr(separator + 1))};
}

struct TreeBuilder {
    std::vector<XmlNode> stack;
    std::optional<XmlNode> root;
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* builder = static_cast<TreeBuilder*>(data);
    XmlNode node;
    node.name = splitName(name);
    // Expat passes attributes as a null-terminated flat array of name, value, name, value.
    for (int i = 0; attributes[i] != nullptr; i += 2) node.attributes.emplace_back(splitName(attributes[i]), attributes[i + 1]);
    builder->stack.push_back(std::move(node));
}

void onEnd(void* data, const XML_Char*) {
    auto* builder = static_cast<TreeBuilder*>(data);
    XmlNode node = std::move(builder->stack.back());
    builder->stack.pop_back();
    // An empty stack means the closed element was the outermost one.
    if (builder->stack.empty())
        builder->root = std::move(node);
    else
        builder->stack.back().children.push_back(std::move(node));
}

void onText(void* data, const XML_Char* text, int length) {
    auto* builder = static_cast<TreeBuilder*>(data);
    // Text outside every element is dropped.
    if (builder->stack.empty()) return;
    auto& children = builder->stack.back().children;
    // Expat may deliver one run of text in several calls; appending to the last text child keeps
    // it as a single node.
    if (children.empty() || !children.back().isText()) children.push_back(XmlNode{});
    children.back().text.append(text, static_cast<size_t>(length));
}

std::string escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Double quotes need escaping only inside attribute values; carriage returns become a
            // character reference so parsers don't normalise them into line feeds.
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\r': out += "&#13;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void serialise(const XmlNode& node, std::string& out) {
    if (node.isText()) {
        out += escape(node.text, false);
        return;
    }
    // An element with no namespace gets xmlns="", so it never inherits its parent's default.
    out += "<" + node.name.local + " xmlns=\"" + escape(node.name.space, true) + "\"";
    int prefixNumber = 0;
    for (const auto& [name, value] : node.attributes) {
        if (name.space.empty()) {
            out += " " + name.local + "=\"" + escape(value, true) + "\"";
        } else {
            // Prefixes restart at a0 for each element because each is declared on the element that
            // uses it.
            std::string prefix = "a" + std::to_string(prefixNumber++);
            out += " xmlns:" + prefix + "=\"" + escape(name.space, true) + "\" " + prefix + ":" + name.local + "=\"" +
                   escape(value, true) + "\"";
        }
    }
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += ">";
    for (const auto& child : node.children) serialise(child, out);
    out += "</" + node.name.local + ">";
}

}  // namespace

std::vector<const XmlNode*> XmlNode::elements() const {
    std::vector<const XmlNode*> found;
    for (const auto& child : children)
        if (!child.isText()) found.push_back(&child);
    return found;
}

const XmlNode* XmlNode::child(std::string_view space, std::string_view local) const {
    for (const auto& node : children)
        if (node.is(space, local)) return &node;
    return nullptr;
}

std::string XmlNode::textContent() const {
    if (isText()) return text;
    std::string all;
    for (const auto& node : children) all += node.textContent();
    return all;
}

// The unique_ptr frees the parser on every return path.
std::optional<XmlNode> parseXml(std::string_view body) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, nameSeparator), &XML_ParserFree);
    TreeBuilder builder;
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    // The whole body is parsed as one final chunk; any parse error yields no tree.
    if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) != XML_STATUS_OK) return std::nullopt;
    return std::move(builder.root);
}

std::string serialiseXml(const XmlNode& node) {
    std::string out;
    serialise(node, out);
    return out;
}

std::string escapeXmlText(std::string_view text) { return escape(text, false); }

}  // namespace bmoor::webdav
