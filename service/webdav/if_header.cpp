/*
 * Parses a WebDAV If header into lists of conditions, using a small cursor over the text.
 * parseIfHeader decides from the first non-blank character whether the header is tagged, then
 * repeatedly reads an optional <resource> tag followed by a parenthesised list. parseList reads
 * conditions until its closing parenthesis, and parseCondition reads an optional Not and then one
 * <token> or [etag]. A failure at any step rejects the whole header.
 */
#include "webdav/if_header.hpp"

namespace bmoor::webdav {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (!text_.empty() && (text_.front() == ' ' || text_.front() == '\t')) text_.remove_prefix(1);
    }
    bool atEnd() {
        skipBlanks();
        return text_.empty();
    }
    bool take(char c) {
        skipBlanks();
        if (text_.empty() || text_.front() != c) return false;
        text_.remove_prefix(1);
        return true;
    }
    bool takeWord(std::string_view word) {
        skipBlanks();
        if (!text_.starts_with(word)) return false;
        text_.remove_prefix(word.size());
        return true;
    }
    char peek() {
        skipBlanks();
        return text_.empty() ? '\0' : text_.front();
    }
    // The text up to `close`, which is consumed; none when it is missing.
    std::optional<std::string> until(char close) {
        // Unlike the other readers, this one skips no blanks, so spaces inside a token or entity
        // tag are kept.
        size_t end = text_.find(close);
        if (end == std::string_view::npos) return std::nullopt;
        std::string inside(text_.substr(0, end));
        text_.remove_prefix(end + 1);
        return inside;
    }

private:
    std::string_view text_;
};

std::optional<IfCondition> parseCondition(Scanner& scanner) {
    IfCondition condition;
    // takeWord only checks the prefix, so "Not" needs no blank after it.
    condition.negated = scanner.takeWord("Not");
    if (scanner.take('<')) {
        auto token = scanner.until('>');
        if (!token || token->empty()) return std::nullopt;
        condition.value = *token;
    } else if (scanner.take('[')) {
        auto tag = scanner.until(']');
        if (!tag || tag->empty()) return std::nullopt;
        condition.isEntityTag = true;
        condition.value = *tag;
    } else {
        return std::nullopt;
    }
    return condition;
}

std::optional<IfList> parseList(Scanner& scanner) {
    if (!scanner.take('(')) return std::nullopt;
    IfList list;
    while (!scanner.take(')')) {
        if (scanner.atEnd()) return std::nullopt;
        auto condition = parseCondition(scanner);
        if (!condition) return std::nullopt;
        list.conditions.push_back(std::move(*condition));
    }
    // An empty list such as "()" is malformed.
    if (list.conditions.empty()) return std::nullopt;
    return list;
}

}  // namespace

std::optional<IfHeader> parseIfHeader(std::string_view text) {
    Scanner scanner(text);
    IfHeader header;
    const bool tagged = scanner.peek() == '<';
    std::optional<std::string> currentTag;
    while (!scanner.atEnd()) {
        if (scanner.peek() == '<') {
            if (!tagged) return std::nullopt;  // tagged and untagged lists cannot be mixed
            scanner.take('<');
            currentTag = scanner.until('>');
            if (!currentTag) return std::nullopt;
            if (scanner.peek() != '(') return std::nullopt;
        }
        auto list = parseList(scanner);
        if (!list) return std::nullopt;
        // A list without its own tag keeps the previous one: in <a> (<t1>) (<t2>), both lists get
        // tag a.
        list->resourceTag = currentTag;
        header.lists.push_back(std::move(*list));
    }
    // Blank or empty text yields no lists, so it counts as malformed too.
    if (header.lists.empty()) return std::nullopt;
    return header;
}

}  // namespace bmoor::webdav
