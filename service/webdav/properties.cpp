/*
 * Serves WebDAV properties of files. Dead properties set by clients are stored as a JSON array of
 * [namespace, local name, element] triples in one extended attribute. Live properties are computed
 * from the file's metadata and its locks. DeadPropertyCache sits in front of the attribute reads;
 * it is keyed by device and inode and trusted only while the inode change time is unchanged. The
 * helpers return ready XML fragments for callers to place inside a multistatus.
 */
#include "webdav/properties.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "webdav/content_type.hpp"
#include "webdav/dav_handler.hpp"
#include "webdav/http_date.hpp"
#include "webdav/multistatus.hpp"

namespace bmoor::webdav {

namespace {

constexpr const char* attributeName = "user.brightmooring.davprops";

std::string element(std::string_view local, std::string_view value) {
    // The value is inserted as it is, so callers must pass text that is already escaped or
    // serialised XML.
    return "<D:" + std::string(local) + ">" + std::string(value) + "</D:" + std::string(local) + ">";
}

std::string timeoutText(const Lock& lock) {
    // Example: a 600-second timeout gives "Second-600", and no timeout gives "Infinite".
    return lock.timeout ? "Second-" + std::to_string(lock.timeout->count()) : "Infinite";
}

}  // namespace

FsResult<DeadProperties> loadDeadProperties(const std::filesystem::path& local) {
    // The first call passes no buffer and returns the attribute's size; the second call reads the
    // attribute into a buffer of that size.
    ssize_t size = ::getxattr(local.c_str(), attributeName, nullptr, 0);
    if (size < 0) {
        // A file without the attribute, or a file system without extended attributes, simply has
        // no dead properties.
        if (errno == ENODATA || errno == ENOTSUP) return DeadProperties{};
        return std::unexpected(errno);
    }
    std::string stored(static_cast<size_t>(size), '\0');
    size = ::getxattr(local.c_str(), attributeName, stored.data(), stored.size());
    // This call also fails if the attribute grew between the two calls.
    if (size < 0) return std::unexpected(errno);
    stored.resize(static_cast<size_t>(size));
    DeadProperties properties;
    auto entries = nlohmann::json::parse(stored, nullptr, false);
    if (!entries.is_array()) return properties;  // unreadable: treat as none rather than fail the request
    for (const auto& entry : entries) {
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() || !entry[2].is_string())
            continue;
        properties[{entry[0].get<std::string>(), entry[1].get<std::string>()}] = entry[2].get<std::string>();
    }
    return properties;
}

FsResult<> storeDeadProperties(const std::filesystem::path& local, const DeadProperties& properties) {
    if (properties.empty()) {
        // Removing an attribute that is already absent counts as success.
        if (::removexattr(local.c_str(), attributeName) != 0 && errno != ENODATA) return std::unexpected(errno);
        return {};
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [name, value] : properties) entries.push_back({name.space, name.local, value});
    // Invalid UTF-8 in names or values is replaced instead of making dump throw.
    std::string stored = entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (::setxattr(local.c_str(), attributeName, stored.data(), stored.size(), 0) != 0) return std::unexpected(errno);
    return {};
}

DeadProperties DeadPropertyCache::load(const std::filesystem::path& local, const FileInfo& info) {
    const auto key = std::make_pair(info.device, info.inode);
    {
        std::lock_guard lock(mu_);
        if (auto found = entries_.find(key); found != entries_.end() && found->second.changedNs == info.changedNs)
            return found->second.properties;
    }
    // A read error is cached as an empty set, so it is not retried until the change time moves.
    DeadProperties properties = loadDeadProperties(local).value_or(DeadProperties{});
    std::lock_guard lock(mu_);
    // At the size cap the whole cache is emptied instead of evicting single entries.
    if (entries_.size() >= maxEntries) entries_.clear();
    entries_[key] = Entry{info.changedNs, properties};
    return properties;
}

void DeadPropertyCache::forget(const FileInfo& info) {
    std::lock_guard lock(mu_);
    entries_.erase({info.device, info.inode});
}

std::vector<std::string> liveNames(const FileInfo& info) {
    std::vector<std::string> names = {"resourcetype", "displayname", "getlastmodified", "supportedlock", "lockdiscovery"};
    // Collections have no length, content type or entity tag, so these names are listed for files
    // only.
    if (!info.isDir) names.insert(names.end(), {"getcontentlength", "getcontenttype", "getetag"});
    return names;
}

bool isLiveProperty(const XmlName& name) {
    static const std::vector<std::string> all = {"resourcetype",     "displayname",    "getlastmodified",
                                                 "supportedlock",    "lockdiscovery",  "getcontentlength",
                                                 "getcontenttype",   "getetag",        "creationdate",
                                                 "getcontentlanguage"};
    // The list includes creationdate and getcontentlanguage, for which liveValue returns nothing;
    // they still count as live names.
    return name.space == davNamespace && std::ranges::find(all, name.local) != all.end();
}

std::string lockDiscovery(const std::vector<Lock>& locks) {
    std::string active;
    for (const auto& lock : locks) {
        active += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
        active += lock.shared ? "<D:shared/>" : "<D:exclusive/>";
        active += "</D:lockscope>" + element("depth", lock.zeroDepth ? "0" : "infinity");
        if (!lock.ownerXml.empty()) active += element("owner", lock.ownerXml);
        active += element("timeout", timeoutText(lock));
        active += "<D:locktoken><D:href>" + escapeXmlText(lock.token) + "</D:href></D:locktoken>";
        active += "<D:lockroot><D:href>" + hrefFor(lock.root, false) + "</D:href></D:lockroot></D:activelock>";
    }
    return element("lockdiscovery", active);
}

std::optional<std::string> liveValue(const std::string& local, const std::string& resource, const FileInfo& info,
                                     const std::vector<Lock>& locks) {
    if (local == "resourcetype") return element(local, info.isDir ? "<D:collection/>" : "");
    if (local == "displayname") return element(local, resource == "/" ? "" : escapeXmlText(info.name));
    // Nanoseconds are cut to whole seconds: 1700000000999999999 ns gives 1700000000.
    if (local == "getlastmodified") return element(local, httpDate(info.modifiedNs / 1000000000));
    if (local == "supportedlock")
        return element(local,
                       "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
                       "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
                       "</D:locktype></D:lockentry>");
    if (local == "lockdiscovery") return lockDiscovery(locks);
    // Collections stop here, which matches the names liveNames leaves out for them.
    if (info.isDir) return std::nullopt;
    if (local == "getcontentlength") return element(local, std::to_string(info.size));
    if (local == "getcontenttype") return element(local, escapeXmlText(contentTypeFor(resource)));
    if (local == "getetag") return element(local, escapeXmlText(entityTagOf(info)));
    return std::nullopt;
}

}  // namespace bmoor::webdav
