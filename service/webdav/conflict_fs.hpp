#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/file_range_body.hpp"

namespace bmoor::webdav {

// File-system results carry the errno value, which the handler maps to a status.
template <class T = void>
using FsResult = std::expected<T, int>;

struct FileInfo {
    std::string name;
    bool isDir = false;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
    std::int64_t changedNs = 0;   // inode change time: moves with every property change
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// An upload being written: invisible in the folder until it is published.
class PendingFile {
public:
    PendingFile(int fd, std::optional<std::filesystem::path> hiddenName);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();  // discards the data unless published

    int fd() const { return fd_; }
    FsResult<> write(std::string_view bytes);
    // Makes the data durable and links it under `localPath`; EEXIST when taken.
    int linkAs(const std::filesystem::path& localPath);
    FsResult<> syncData();

private:
    int fd_;
    std::optional<std::filesystem::path> hiddenName_;  // when O_TMPFILE is not supported
};

inline constexpr int maxConflictCounter = 999;
// Name of the hidden temporaries on file systems without unnamed files.
inline constexpr std::string_view hiddenUploadPrefix = ".bmoor-upload-";

// stem_N.ext for a resource path: only the last dot of the last element counts.
std::string ConflictName(std::string_view path, int counter);

// The save folder as a file system for the WebDAV handler. Paths are cleaned
// so that none can leave the folder, and a new file never replaces an old one:
// it takes the first free name of name, name_1 ... name_999.
class ConflictFS {
public:
    explicit ConflictFS(std::filesystem::path base);

    // The local path of a resource path; none for a path with a NUL byte.
    std::optional<std::filesystem::path> localPath(std::string_view resource) const;

    FsResult<FileInfo> Stat(std::string_view resource) const;
    FsResult<> Mkdir(std::string_view resource, mode_t mode) const;
    FsResult<> RemoveAll(std::string_view resource) const;
    FsResult<> Rename(std::string_view from, std::string_view to) const;
    FsResult<std::shared_ptr<http::FileHandle>> OpenRead(std::string_view resource) const;
    FsResult<std::vector<FileInfo>> ReadDir(std::string_view resource) const;

    // A new, empty file at the first free name; returns the resource path used.
    FsResult<std::string> CreateEmpty(std::string_view resource) const;
    // A hidden file in the folder of `resource`, to be published later.
    FsResult<std::unique_ptr<PendingFile>> CreatePending(std::string_view resource) const;
    // Syncs the data and gives it the first free name; returns the resource path used.
    FsResult<std::string> Publish(PendingFile& file, std::string_view resource) const;

private:
    // Tries `claim` on name, name_1 ... name_999 until one is not EEXIST.
    FsResult<std::string> claimFreeName(std::string_view resource,
                                        const std::function<int(const std::filesystem::path&)>& claim) const;

    std::filesystem::path base_;
};

// "/a/../b//c" → "/b/c": the lexical cleaning every resource path gets.
std::string cleanPath(std::string_view path);

}  // namespace bmoor::webdav
