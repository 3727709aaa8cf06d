#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bmoor::webdav {

// One condition of an "If" header list: a state token (a lock token) or an entity tag.
struct IfCondition {
    bool negated = false;
    bool isEntityTag = false;
    std::string value;  // the token without <>, or the entity tag with its quotes
};

struct IfList {
    std::optional<std::string> resourceTag;  // the tagged resource's URL, if any
    std::vector<IfCondition> conditions;
};

struct IfHeader {
    std::vector<IfList> lists;
};

// Parses the header; none when it is malformed (the request then gets 400).
std::optional<IfHeader> parseIfHeader(std::string_view text);

}  // namespace bmoor::webdav
