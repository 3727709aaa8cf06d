/*
 * Replaces files by writing a hidden temporary sibling, fixing its mode, writing and syncing it,
 * then renaming it over the target and syncing the folder, so readers see old or new content only.
 * Any failure before the rename unlinks the temporary file. createDirectories builds a path one
 * element at a time, and syncDirectory flushes a folder's entries.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/file_descriptor.hpp"

namespace bmoor {

namespace {

// Loops because write may accept only part of the buffer; EINTR retries the same chunk.
Result<> writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(systemError(errno));
        content.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

mode_t modeToKeep(const std::filesystem::path& path, mode_t newFileMode) {
    struct stat existing{};
    // stat follows symlinks; masking with 07777 keeps permission, setuid, setgid and sticky bits
    // and drops the file-type bits.
    if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    return newFileMode;
}

}  // namespace

Result<> syncDirectory(const std::filesystem::path& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(systemError(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(systemError(errno));
    return {};
}

Result<> createDirectories(const std::filesystem::path& dir, mode_t mode) {
    // An empty path fails before anything touches the disk.
    if (dir.empty()) return fail("mkdir : no such file or directory");
    std::filesystem::path partial;
    for (const auto& element : dir) {
        partial /= element;
        // EEXIST is accepted for every element, even a non-folder, so the final stat decides; an
        // existing folder keeps its mode, and a new one's mode is reduced by the umask.
        if (::mkdir(partial.c_str(), mode) == 0 || errno == EEXIST) continue;
        return fail("mkdir " + partial.string() + ": " + systemError(errno).text);
    }
    struct stat info{};
    if (::stat(dir.c_str(), &info) != 0) return fail("mkdir " + dir.string() + ": " + systemError(errno).text);
    if (!S_ISDIR(info.st_mode)) return fail("mkdir " + dir.string() + ": not a directory");
    return {};
}

Result<> writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t newFileMode) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const mode_t mode = modeToKeep(path, newFileMode);
    // The temporary file sits in the target's folder, e.g. "/d/.a.json.XXXXXX", so the rename
    // stays within one filesystem; mkostemp replaces the six X's and creates the file exclusively.
    std::string tempName = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail("open " + path.string() + ": " + systemError(errno).text);

    auto written = [&]() -> Result<> {
        // fchmod is not reduced by the umask, so the file gets exactly the kept or requested mode.
        if (::fchmod(fd.get(), mode) != 0) return std::unexpected(systemError(errno));
        if (auto ok = writeAll(fd.get(), content); !ok) return ok;
        if (::fsync(fd.get()) != 0) return std::unexpected(systemError(errno));
        // release hands the descriptor to close so it is not closed twice, and a close error is
        // still reported.
        if (::close(fd.release()) != 0) return std::unexpected(systemError(errno));
        if (::rename(tempName.c_str(), path.c_str()) != 0) return std::unexpected(systemError(errno));
        return {};
    }();
    if (!written) {
        ::unlink(tempName.c_str());
        return fail("write " + path.string() + ": " + written.error().text);
    }
    // The new content is in place; a failed folder sync only weakens durability.
    (void)syncDirectory(dir);
    return {};
}

}  // namespace bmoor
