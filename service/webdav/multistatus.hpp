#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bmoor::webdav {

// Property elements (already serialised) that share one status.
struct Propstat {
    unsigned status = 200;
    std::string properties;
};

// Builds a DAV:multistatus document; "D" is bound to "DAV:" on the root.
class Multistatus {
public:
    void addPropstats(std::string_view href, const std::vector<Propstat>& propstats);
    void addStatus(std::string_view href, unsigned status);
    std::string document() const;

private:
    std::string responses_;
};

// "HTTP/1.1 404 Not Found"
std::string statusLine(unsigned status);
// The escaped URL path of a resource, with a trailing slash for collections.
std::string hrefFor(std::string_view resource, bool isCollection);
// An empty element for a property name: <D:x/> in DAV:, <x xmlns="ns"/> elsewhere.
std::string emptyPropertyElement(std::string_view space, std::string_view local);

}  // namespace bmoor::webdav
