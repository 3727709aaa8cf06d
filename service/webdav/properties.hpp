#pragma once

#include <map>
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

// The server's own properties of a resource.
std::vector<std::string> liveNames(const FileInfo& info);
bool isLiveProperty(const XmlName& name);
// The serialised element, or none when the resource does not have it.
std::optional<std::string> liveValue(const std::string& local, const std::string& resource, const FileInfo& info,
                                     const std::vector<Lock>& locks);
// <D:lockdiscovery> with the given active locks.
std::string lockDiscovery(const std::vector<Lock>& locks);

}  // namespace bmoor::webdav
