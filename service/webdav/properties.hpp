#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webdav/conflict_fs.hpp"
#include "webdav/lock_table.hpp"
#include "webdav/xml_tree.hpp"

namespace bmoor::webdav {

// Properties the client sets (PROPPATCH), kept with the file in an extended
// attribute so that they move and vanish with it. Values are whole elements.
using DeadProperties = std::map<XmlName, std::string>;

FsResult<DeadProperties> loadDeadProperties(const std::filesystem::path& local);
FsResult<> storeDeadProperties(const std::filesystem::path& local, const DeadProperties& properties);

// Listings read the properties of every entry; most files have none and keep
// them unchanged. Remembers what a file held at its inode change time, which
// every change of its extended attributes moves on.
class DeadPropertyCache {
public:
    DeadProperties load(const std::filesystem::path& local, const FileInfo& info);
    void forget(const FileInfo& info);

private:
    static constexpr size_t maxEntries = 16384;
    struct Entry {
        std::int64_t changedNs;
        DeadProperties properties;
    };
    std::mutex mu_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries_;
};

// The server's own properties of a resource.
std::vector<std::string> liveNames(const FileInfo& info);
bool isLiveProperty(const XmlName& name);
// The serialised element, or none when the resource does not have it.
std::optional<std::string> liveValue(const std::string& local, const std::string& resource, const FileInfo& info,
                                     const std::vector<Lock>& locks);
// <D:lockdiscovery> with the given active locks.
std::string lockDiscovery(const std::vector<Lock>& locks);

}  // namespace bmoor::webdav
