/*
 * Implements PROPFIND and PROPPATCH. PROPFIND reads the body as all-properties, names-only or a
 * named lookup, then walks the resource and, for collections, its members to the requested depth.
 * Each resource gets one response in a multistatus, with a 200 propstat for values found and a 404
 * one for named properties that are absent. Dead properties come from deadProperties_ and are
 * loaded only when the request can need them. PROPPATCH applies set and remove operations in order
 * and stores them only when none failed, so the update is all or nothing.
 */
#include <cerrno>
#include <algorithm>
#include <functional>

#include "webdav/dav_handler.hpp"
#include "webdav/dav_responses.hpp"
#include "webdav/multistatus.hpp"
#include "webdav/properties.hpp"

namespace bmoor::webdav {

namespace {

enum class FindKind { AllProperties, PropertyNames, Named };

struct FindRequest {
    FindKind kind = FindKind::AllProperties;
    std::vector<XmlName> names;
};

// A blank body means allprop. Otherwise the first allprop, propname or prop child of the propfind
// root decides; other children before it are skipped, and a root with none of them is 400. A prop
// element may list zero names.
std::optional<FindRequest> parsePropfind(const std::string& body) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return FindRequest{};
    auto root = parseXml(body);
    if (!root || !root->is(davNamespace, "propfind")) return std::nullopt;
    for (const XmlNode* child : root->elements()) {
        if (child->is(davNamespace, "allprop")) return FindRequest{};
        if (child->is(davNamespace, "propname")) return FindRequest{FindKind::PropertyNames, {}};
        if (child->is(davNamespace, "prop")) {
            FindRequest request{FindKind::Named, {}};
            for (const XmlNode* property : child->elements()) request.names.push_back(property->name);
            return request;
        }
    }
    return std::nullopt;
}

// -1 stands for infinity; the caller supplies the value for a missing header, and anything besides
// 0, 1 or infinity gives nullopt, answered 400.
std::optional<int> parseDepth(const http::Request& request, int missing) {
    if (!request.hasField("Depth")) return missing;
    std::string_view depth = request.field("Depth");
    if (depth == "0") return 0;
    if (depth == "1") return 1;
    if (depth == "infinity") return -1;
    return std::nullopt;
}

// Avoids a double slash at the root: ("/", "a") gives "/a" and ("/d", "a") gives "/d/a".
std::string childPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

struct Update {
    bool remove = false;
    const XmlNode* property = nullptr;
};

// Each child must be set or remove and contain a prop; every property element inside becomes one
// update, kept in document order so a later update to the same name overrides an earlier one. Any
// other child, a missing prop, or no properties at all is rejected.
std::optional<std::vector<Update>> parsePropertyUpdate(const XmlNode& root) {
    if (!root.is(davNamespace, "propertyupdate")) return std::nullopt;
    std::vector<Update> updates;
    for (const XmlNode* operation : root.elements()) {
        bool remove = operation->is(davNamespace, "remove");
        if (!remove && !operation->is(davNamespace, "set")) return std::nullopt;
        const XmlNode* prop = operation->child(davNamespace, "prop");
        if (prop == nullptr) return std::nullopt;
        for (const XmlNode* property : prop->elements()) updates.push_back({remove, property});
    }
    if (updates.empty()) return std::nullopt;
    return updates;
}

// One propstat per status, in order of first appearance, each listing its names as empty elements:
// a 200, b 403, c 200 gives [200: a, c] then [403: b].
std::vector<Propstat> groupByStatus(const std::vector<std::pair<XmlName, unsigned>>& results) {
    std::vector<Propstat> groups;
    for (const auto& [name, status] : results) {
        auto group = std::ranges::find(groups, status, &Propstat::status);
        if (group == groups.end()) group = groups.insert(groups.end(), Propstat{status, ""});
        group->properties += emptyPropertyElement(name.space, name.local);
    }
    return groups;
}

// ENOTSUP is 403; lack of space, oversize values and exceeded quota are 507 Insufficient Storage;
// any other error is 500.
unsigned statusForStoreError(int error) {
    if (error == ENOTSUP) return 403;
    if (error == ENOSPC || error == E2BIG || error == ERANGE || error == EDQUOT) return 507;
    return 500;
}

}  // namespace

http::Response DavHandler::propfind(const http::Request& request, const std::string& body) {
    std::string path = resourcePath(request);
    auto info = fs_.Stat(path);
    if (!info) return statusResponse(info.error() == ENOENT || info.error() == ENOTDIR ? 404 : 500);
    // PROPFIND treats a missing Depth as infinity, so it walks the whole tree.
    auto depth = parseDepth(request, -1);
    auto find = parsePropfind(body);
    if (!depth || !find) return statusResponse(400);

    Multistatus multistatus;
    std::function<void(const std::string&, const FileInfo&, int)> visit = [&](const std::string& resource,
                                                                             const FileInfo& resourceInfo, int levels) {
        auto locks = locks_.covering(resource);
        // Dead properties are read only for allprop, propname, or a named request with at least
        // one non-live name; asking only for live names skips the load.
        bool needsDead = find->kind != FindKind::Named ||
                         std::ranges::any_of(find->names, [](const XmlName& name) { return !isLiveProperty(name); });
        DeadProperties dead = needsDead ? deadProperties_.load(*fs_.localPath(resource), resourceInfo) : DeadProperties{};
        Propstat found{200, ""}, missing{404, ""};
        if (find->kind == FindKind::PropertyNames) {
            // propname reports names only, as empty elements; live names are always in the DAV:
            // namespace.
            for (const auto& name : liveNames(resourceInfo)) found.properties += emptyPropertyElement(davNamespace, name);
            for (const auto& [name, value] : dead) found.properties += emptyPropertyElement(name.space, name.local);
        } else if (find->kind == FindKind::AllProperties) {
            for (const auto& name : liveNames(resourceInfo))
                found.properties += liveValue(name, resource, resourceInfo, locks).value_or("");
            for (const auto& [name, value] : dead) found.properties += value;
        } else {
            // A named property found live or dead goes into the 200 propstat with its value; one
            // not found goes into the 404 propstat as an empty element.
            for (const auto& name : find->names) {
                std::optional<std::string> value;
                if (isLiveProperty(name))
                    value = liveValue(name.local, resource, resourceInfo, locks);
                else if (auto stored = dead.find(name); stored != dead.end())
                    value = stored->second;
                (value ? found : missing).properties += value.value_or(emptyPropertyElement(name.space, name.local));
            }
        }
        std::vector<Propstat> propstats;
        // The 200 propstat is kept when it has content or when nothing is missing, so every
        // response has at least one propstat, even an empty 200 for a prop request with no names.
        if (!found.properties.empty() || missing.properties.empty()) propstats.push_back(found);
        if (!missing.properties.empty()) propstats.push_back(missing);
        multistatus.addPropstats(hrefFor(resource, resourceInfo.isDir), propstats);

        // Recursion stops at files and at level 0: depth 1 visits members with level 0, while
        // infinity stays -1 all the way down. A collection that cannot be listed is still
        // reported, without its members.
        if (!resourceInfo.isDir || levels == 0) return;
        auto children = fs_.ReadDir(resource);
        if (!children) return;
        for (const auto& child : *children) visit(childPath(resource, child.name), child, levels < 0 ? -1 : levels - 1);
    };
    visit(path, *info, *depth);
    return xmlResponse(207, multistatus.document());
}

http::Response DavHandler::proppatch(const http::Request& request, const std::string& body) {
    std::string path = resourcePath(request);
    // Changing properties neither adds or removes a member nor reaches descendants.
    if (auto refused = checkLocks(request, {{path, false, false}})) return statusResponse(*refused);
    auto info = fs_.Stat(path);
    if (!info) return statusResponse(info.error() == ENOENT || info.error() == ENOTDIR ? 404 : 500);
    auto root = parseXml(body);
    if (!root) return statusResponse(400);
    auto updates = parsePropertyUpdate(*root);
    if (!updates) return statusResponse(400);

    // Updates start from properties read from storage directly, not through deadProperties_; if
    // that read fails the answer is 500.
    auto local = *fs_.localPath(path);
    auto dead = loadDeadProperties(local);
    if (!dead) return statusResponse(500);
    std::vector<std::pair<XmlName, unsigned>> results;
    bool failed = false;
    for (const auto& update : *updates) {
        // Live properties cannot be set or removed: they get 403 and the whole update fails.
        if (isLiveProperty(update.property->name)) {
            results.emplace_back(update.property->name, 403);
            failed = true;
            continue;
        }
        // Removing a property that is not stored still reports 200.
        if (update.remove)
            dead->erase(update.property->name);
        else
            (*dead)[update.property->name] = serialiseXml(*update.property);
        results.emplace_back(update.property->name, 200);
    }
    // Storage is written only if every operation succeeded; the cached copy for this resource is
    // forgotten first.
    if (!failed) {
        deadProperties_.forget(*info);
        if (auto stored = storeDeadProperties(local, *dead); !stored) {
            // A failed store gives every property the storage status, e.g. 507 for all of them
            // when the disk is full.
            for (auto& result : results) result.second = statusForStoreError(stored.error());
            failed = true;
        }
    }
    // After any failure nothing was stored, so operations that would have succeeded report 424
    // Failed Dependency.
    if (failed)
        for (auto& result : results)
            if (result.second == 200) result.second = 424;

    Multistatus multistatus;
    multistatus.addPropstats(hrefFor(path, info->isDir), groupByStatus(results));
    return xmlResponse(207, multistatus.document());
}

}  // namespace bmoor::webdav
