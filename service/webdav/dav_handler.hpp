#pragma once

#include <boost/asio/thread_pool.hpp>
#include <initializer_list>
#include <optional>
#include <string>

#include "http/message.hpp"
#include "webdav/conflict_fs.hpp"
#include "webdav/if_header.hpp"
#include "webdav/lock_table.hpp"
#include "webdav/properties.hpp"

namespace bmoor::webdav {

// A resource a request changes, for the lock check.
struct WriteTarget {
    std::string path;
    bool changesMembership = false;  // creates or removes it: its collection changes too
    bool includesDescendants = false;
};

// The WebDAV protocol (RFC 4918 classes 1 and 2) over the save folder. Each
// method is a plain function from a request and its body to a response; only
// PUT streams, and every disk access runs on the blocking pool.
class DavHandler {
public:
    DavHandler(ConflictFS fs, boost::asio::thread_pool& blockingPool);

    boost::asio::awaitable<http::Response> serve(http::Request& request);

    // The synchronous methods, one per file; `body` is the whole request body.
    http::Response handle(const http::Request& request, const std::string& body);

private:
    http::Response options(const http::Request& request);
    http::Response get(const http::Request& request);
    http::Response remove(const http::Request& request);
    http::Response mkcol(const http::Request& request, const std::string& body);
    http::Response copyOrMove(const http::Request& request, bool move);
    http::Response lock(const http::Request& request, const std::string& body);
    http::Response unlock(const http::Request& request);
    http::Response propfind(const http::Request& request, const std::string& body);
    http::Response proppatch(const http::Request& request, const std::string& body);
    boost::asio::awaitable<http::Response> put(http::Request& request);

    // 400 for a malformed "If", 412 when it is false, 423 when a lock is not submitted.
    std::optional<unsigned> checkLocks(const http::Request& request, std::initializer_list<WriteTarget> targets);
    bool conditionHolds(const IfCondition& condition, const std::string& resource);
    std::optional<std::string> entityTag(const std::string& resource);

    ConflictFS fs_;
    LockTable locks_;
    DeadPropertyCache deadProperties_;
    boost::asio::thread_pool& pool_;
};

// The resource path of a request: decoded and cleaned.
std::string resourcePath(const http::Request& request);
// "\"<mtime ns hex><size hex>\"", as the PUT answer and GET carry it.
std::string entityTagOf(const FileInfo& info);

}  // namespace bmoor::webdav
