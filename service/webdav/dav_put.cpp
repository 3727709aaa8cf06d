#include <cerrno>
#include <vector>

#include "http/offload.hpp"
#include "webdav/dav_handler.hpp"
#include "webdav/dav_responses.hpp"

namespace bmoor::webdav {

namespace {

constexpr size_t uploadChunk = 512 * 1024;

unsigned statusForPublishError(int error) {
    if (error == ENOENT || error == ENOTDIR) return 409;  // the folder went away
    if (error == EEXIST) return 409;                      // the name and all its alternatives are taken
    return 405;                                           // syncing failed: a full disk ends here
}

}  // namespace

// The body goes into a hidden file that only becomes visible, under a name no
// other file has, once it is complete and on disk: a cut-off upload leaves
// nothing behind, and a 201 means the photo survives a crash.
boost::asio::awaitable<http::Response> DavHandler::put(http::Request& request) {
    const std::string path = resourcePath(request);
    auto refused = co_await http::offload(pool_, [&] { return checkLocks(request, {{path, true, false}}); });
    if (refused) co_return statusResponse(*refused);
    auto hold = locks_.hold(path);
    if (!hold) co_return statusResponse(423);

    auto pending = co_await http::offload(pool_, [&] { return fs_.CreatePending(path); });
    if (!pending) co_return statusResponse(pending.error() == ENOENT || pending.error() == ENOTDIR ? 409 : 404);
    PendingFile& file = **pending;

    std::vector<char> chunk(uploadChunk);
    for (;;) {
        size_t got = co_await request.body->read(chunk);
        if (got == 0) break;
        auto written = co_await http::offload(pool_, [&] { return file.write({chunk.data(), got}); });
        if (!written) co_return statusResponse(405);
    }
    if (!request.body->finished()) co_return statusResponse(405);  // the client went away mid-body

    auto stored = co_await http::offload(pool_, [&]() -> FsResult<FileInfo> {
        auto name = fs_.Publish(file, path);
        if (!name) return std::unexpected(name.error());
        auto info = fs_.Stat(*name);
        if (!info) return std::unexpected(-1);
        return info;
    });
    if (!stored) co_return statusResponse(stored.error() == -1 ? 500 : statusForPublishError(stored.error()));
    auto response = statusResponse(201);
    response.set(http::Field::etag, entityTagOf(*stored));
    co_return response;
}

}  // namespace bmoor::webdav
