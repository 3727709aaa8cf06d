#include "webdav/conflict_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/atomic_file.hpp"

namespace bmoor::webdav {

namespace fs = std::filesystem;

namespace {

FileInfo infoFrom(const struct stat& st, std::string name) {
    return FileInfo{.name = std::move(name),
                    .isDir = S_ISDIR(st.st_mode),
                    .size = static_cast<std::uint64_t>(st.st_size),
                    .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                    .changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec,
                    .device = static_cast<std::uint64_t>(st.st_dev),
                    .inode = static_cast<std::uint64_t>(st.st_ino)};
}

mode_t currentUmask() {
    static const mode_t mask = [] {
        mode_t previous = ::umask(0);
        ::umask(previous);
        return previous;
    }();
    return mask;
}

std::string baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentOf(std::string_view cleaned) {
    size_t slash = cleaned.rfind('/');
    return slash == 0 ? "/" : std::string(cleaned.substr(0, slash));
}

}  // namespace

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> elements;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        if (element == "..") {
            if (!elements.empty()) elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        start = end + 1;
    }
    std::string cleaned;
    for (auto element : elements) {
        cleaned += '/';
        cleaned += element;
    }
    return cleaned.empty() ? "/" : cleaned;
}

std::string ConflictName(std::string_view path, int counter) {
    size_t extensionStart = path.size();
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') {
            extensionStart = i;
            break;
        }
    }
    return std::string(path.substr(0, extensionStart)) + "_" + std::to_string(counter) +
           std::string(path.substr(extensionStart));
}

PendingFile::PendingFile(int fd, std::optional<fs::path> hiddenName) : fd_(fd), hiddenName_(std::move(hiddenName)) {}

PendingFile::~PendingFile() {
    ::close(fd_);
    if (hiddenName_) ::unlink(hiddenName_->c_str());
}

FsResult<> PendingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(errno);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

FsResult<> PendingFile::syncData() {
    if (::fsync(fd_) != 0) return std::unexpected(errno);
    return {};
}

int PendingFile::linkAs(const fs::path& localPath) {
    int linked = hiddenName_ ? ::link(hiddenName_->c_str(), localPath.c_str())
                             : ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), AT_FDCWD,
                                        localPath.c_str(), AT_SYMLINK_FOLLOW);
    return linked == 0 ? 0 : errno;
}

ConflictFS::ConflictFS(fs::path base) : base_(std::move(base)) {}

std::optional<fs::path> ConflictFS::localPath(std::string_view resource) const {
    if (resource.find('\0') != std::string_view::npos) return std::nullopt;
    std::string cleaned = cleanPath(resource);
    return cleaned == "/" ? base_ : base_ / cleaned.substr(1);
}

FsResult<FileInfo> ConflictFS::Stat(std::string_view resource) const {
    auto local = localPath(resource);
    if (!local) return std::unexpected(ENOENT);
    struct stat st{};
    if (::stat(local->c_str(), &st) != 0) return std::unexpected(errno);
    return infoFrom(st, baseName(cleanPath(resource)));
}

FsResult<> ConflictFS::Mkdir(std::string_view resource, mode_t mode) const {
    auto local = localPath(resource);
    if (!local) return std::unexpected(ENOENT);
    if (::mkdir(local->c_str(), mode) != 0) return std::unexpected(errno);
    return {};
}

FsResult<> ConflictFS::RemoveAll(std::string_view resource) const {
    auto local = localPath(resource);
    if (!local) return std::unexpected(ENOENT);
    if (*local == base_) return std::unexpected(EINVAL);
    std::error_code ec;
    fs::remove_all(*local, ec);
    if (ec) return std::unexpected(ec.value());
    return {};
}

FsResult<> ConflictFS::Rename(std::string_view from, std::string_view to) const {
    auto source = localPath(from), target = localPath(to);
    if (!source || !target) return std::unexpected(ENOENT);
    if (*source == base_ || *target == base_) return std::unexpected(EINVAL);
    if (::rename(source->c_str(), target->c_str()) != 0) return std::unexpected(errno);
    return {};
}

FsResult<std::shared_ptr<http::FileHandle>> ConflictFS::OpenRead(std::string_view resource) const {
    auto local = localPath(resource);
    if (!local) return std::unexpected(ENOENT);
    int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return std::make_shared<http::FileHandle>(fd);
}

FsResult<std::vector<FileInfo>> ConflictFS::ReadDir(std::string_view resource) const {
    auto local = localPath(resource);
    if (!local) return std::unexpected(ENOENT);
    DIR* dir = ::opendir(local->c_str());
    if (dir == nullptr) return std::unexpected(errno);
    std::vector<FileInfo> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name.starts_with(hiddenUploadPrefix)) continue;
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;  // vanished meanwhile
        entries.push_back(infoFrom(st, std::string(name)));
    }
    ::closedir(dir);
    std::ranges::sort(entries, {}, &FileInfo::name);
    return entries;
}

FsResult<std::string> ConflictFS::claimFreeName(std::string_view resource,
                                                const std::function<int(const fs::path&)>& claim) const {
    std::string cleaned = cleanPath(resource);
    for (int counter = 0; counter <= maxConflictCounter; ++counter) {
        std::string candidate = counter == 0 ? cleaned : ConflictName(cleaned, counter);
        auto local = localPath(candidate);
        if (!local) return std::unexpected(ENOENT);
        int error = claim(*local);
        if (error == 0) return candidate;
        if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
}

FsResult<std::string> ConflictFS::CreateEmpty(std::string_view resource) const {
    return claimFreeName(resource, [](const fs::path& local) {
        int fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

FsResult<std::unique_ptr<PendingFile>> ConflictFS::CreatePending(std::string_view resource) const {
    auto folder = localPath(parentOf(cleanPath(resource)));
    if (!folder) return std::unexpected(ENOENT);
    int fd = ::open(folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<PendingFile>(fd, std::nullopt);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);

    std::string hidden = (*folder / (std::string(hiddenUploadPrefix) + "XXXXXX")).string();
    fd = ::mkostemp(hidden.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    ::fchmod(fd, 0666 & ~currentUmask());
    return std::make_unique<PendingFile>(fd, fs::path(hidden));
}

FsResult<std::string> ConflictFS::Publish(PendingFile& file, std::string_view resource) const {
    if (auto synced = file.syncData(); !synced) return std::unexpected(synced.error());
    auto name = claimFreeName(resource, [&file](const fs::path& local) { return file.linkAs(local); });
    if (!name) return name;
    (void)syncDirectory(localPath(parentOf(*name))->string());
    return name;
}

}  // namespace bmoor::webdav
