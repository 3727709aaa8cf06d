#include <fcntl.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <cerrno>

#include "http/target.hpp"
#include "webdav/dav_handler.hpp"
#include "webdav/dav_responses.hpp"
#include "webdav/properties.hpp"

namespace bmoor::webdav {

namespace {

// The destination's resource path; 400 when missing or malformed, 502 for another host.
std::expected<std::string, unsigned> destinationPath(const http::Request& request) {
    std::string_view destination = request.field("Destination");
    if (destination.empty()) return std::unexpected(400u);
    if (size_t scheme = destination.find("://"); scheme != std::string_view::npos && !destination.starts_with('/')) {
        std::string_view authority = destination.substr(scheme + 3);
        authority = authority.substr(0, authority.find('/'));
        if (!boost::beast::iequals(authority, request.field("Host"))) return std::unexpected(502u);
    }
    auto target = http::parseTarget(destination);
    if (!target) return std::unexpected(400u);
    return cleanPath(target->path);
}

std::optional<bool> overwriteAllowed(const http::Request& request) {
    std::string_view overwrite = request.field("Overwrite");
    if (overwrite.empty() || overwrite == "T") return true;
    if (overwrite == "F") return false;
    return std::nullopt;
}

unsigned statusForParentError(int error) { return error == ENOENT || error == ENOTDIR ? 409 : 403; }

// Copies one file into a hidden file beside the destination, then publishes it.
unsigned copyFile(const ConflictFS& fs, const std::string& source, const std::string& destination) {
    auto input = fs.OpenRead(source);
    if (!input) return 404;
    auto pending = fs.CreatePending(destination);
    if (!pending) return statusForParentError(pending.error());
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read((*input)->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 500;
        if (got == 0) break;
        if (!(*pending)->write({buffer, static_cast<size_t>(got)})) return 507;
    }
    auto published = fs.Publish(**pending, destination);
    if (!published) return published.error() == ENOSPC ? 507 : statusForParentError(published.error());
    if (auto dead = loadDeadProperties(*fs.localPath(source)); dead && !dead->empty())
        (void)storeDeadProperties(*fs.localPath(*published), *dead);
    return 0;
}

unsigned copyTree(const ConflictFS& fs, const std::string& source, const FileInfo& info,
                         const std::string& destination, bool recursive) {
    if (!info.isDir) return copyFile(fs, source, destination);
    if (auto made = fs.Mkdir(destination, 0777); !made) return statusForParentError(made.error());
    if (auto dead = loadDeadProperties(*fs.localPath(source)); dead && !dead->empty())
        (void)storeDeadProperties(*fs.localPath(destination), *dead);
    if (!recursive) return 0;
    auto children = fs.ReadDir(source);
    if (!children) return 500;
    for (const auto& child : *children) {
        auto join = [&](const std::string& parent) { return (parent == "/" ? "" : parent) + "/" + child.name; };
        if (unsigned failed = copyTree(fs, join(source), child, join(destination), true)) return failed;
    }
    return 0;
}

}  // namespace

http::Response DavHandler::copyOrMove(const http::Request& request, bool move) {
    std::string source = resourcePath(request);
    auto destination = destinationPath(request);
    if (!destination) return statusResponse(destination.error());
    if (*destination == source) return statusResponse(403);
    auto overwrite = overwriteAllowed(request);
    if (!overwrite) return statusResponse(400);
    std::string_view depth = request.field("Depth");
    bool recursive = depth.empty() || depth == "infinity";
    if (!recursive && (move || depth != "0")) return statusResponse(400);

    auto refused = move ? checkLocks(request, {{source, true, true}, {*destination, true, true}})
                        : checkLocks(request, {{*destination, true, true}});
    if (refused) return statusResponse(*refused);
    auto info = fs_.Stat(source);
    if (!info) return statusResponse(info.error() == ENOENT || info.error() == ENOTDIR ? 404 : 500);
    if (info->isDir && isWithin(*destination, source)) return statusResponse(403);

    bool created = false;
    if (auto existing = fs_.Stat(*destination); !existing) {
        if (existing.error() != ENOENT && existing.error() != ENOTDIR) return statusResponse(403);
        created = true;
    } else if (!*overwrite) {
        return statusResponse(412);
    } else if (!fs_.RemoveAll(*destination)) {
        return statusResponse(403);
    }

    if (move) {
        if (auto renamed = fs_.Rename(source, *destination); !renamed)
            return statusResponse(statusForParentError(renamed.error()));
        for (const auto& lock : locks_.within(source)) locks_.unlock(lock.token);
    } else if (unsigned failed = copyTree(fs_, source, *info, *destination, recursive)) {
        return statusResponse(failed);
    }
    return statusResponse(created ? 201 : 204);
}

}  // namespace bmoor::webdav
