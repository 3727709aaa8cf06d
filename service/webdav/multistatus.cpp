/*
 * Assembles a DAV:multistatus body by appending one response element per resource to a string and
 * wrapping them when the document is requested. Hrefs are inserted exactly as passed, so callers
 * build them with hrefFor.
 */
#include "webdav/multistatus.hpp"

#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <ostream>

#include "webdav/xml_tree.hpp"

namespace bmoor::webdav {

std::string statusLine(unsigned status) {
    // Reason phrases come from the table in Boost.Beast.
    return "HTTP/1.1 " + std::to_string(status) + " " +
           std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

std::string hrefFor(std::string_view resource, bool isCollection) {
    static constexpr std::string_view keep = "-._~/!$&'()*+,;=:@";
    std::string href;
    for (unsigned char c : resource) {
        // Each byte outside letters, digits and the listed path characters is percent-encoded with
        // upper-case hex. For example, "a b.jpg" becomes "a%20b.jpg", and the two UTF-8 bytes of
        // "é" become "%C3%A9".
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            href.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            href += escaped;
        }
    }
    if (isCollection && !href.ends_with('/')) href.push_back('/');
    // The kept characters include & and ', so the result still has to be escaped for XML text.
    return escapeXmlText(href);
}

std::string emptyPropertyElement(std::string_view space, std::string_view local) {
    // The D prefix is bound on the root element, so only other namespaces need their own xmlns.
    if (space == davNamespace) return "<D:" + std::string(local) + "/>";
    return "<" + std::string(local) + " xmlns=\"" + escapeXmlText(space) + "\"/>";
}

void Multistatus::addPropstats(std::string_view href, const std::vector<Propstat>& propstats) {
    responses_ += "<D:response><D:href>";
    responses_ += href;
    responses_ += "</D:href>";
    for (const auto& propstat : propstats) {
        responses_ += "<D:propstat><D:prop>" + propstat.properties + "</D:prop><D:status>" +
                      statusLine(propstat.status) + "</D:status></D:propstat>";
    }
    responses_ += "</D:response>";
}

void Multistatus::addStatus(std::string_view href, unsigned status) {
    responses_ += "<D:response><D:href>";
    responses_ += href;
    responses_ += "</D:href><D:status>" + statusLine(status) + "</D:status></D:response>";
}

std::string Multistatus::document() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses_ +
           "</D:multistatus>";
}

}  // namespace bmoor::webdav
