/*
 * Names temporaries with a random upper-case UUID between a fixed marker and suffix, and
 * recognises such names by their shape alone. Creation takes the write lock right after an
 * exclusive open. The sweep unlinks only names it can lock itself and that still point at the
 * inode it locked. Unnamed temporaries are made with O_TMPFILE and given a name through their
 * /proc entry.
 */
#include "base/placed_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file_lock.h"
#include "base/uuid.h"

namespace kelvora {

namespace {

constexpr std::string_view kMarker = ".kelvora-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;

}  // namespace

std::string temporaryNameFor(std::string_view finalName) {
    std::string name = ".";
    name += finalName;
    name += kMarker;
    name += Uuid::random().uppercased();
    name += kSuffix;
    return name;
}

bool isTemporaryName(std::string_view name) {
    // This is the shortest accepted name: the leading dot, at least one character of final name,
    // the marker, the 36-character UUID and the suffix. For example, ".a.kelvora-" + UUID + ".tmp"
    // is 1 + 1 + 9 + 36 + 4 = 51 bytes.
    const std::size_t minimum = 1 + 1 + kMarker.size() + kUuidLength + kSuffix.size();
    if (name.size() < minimum || name.front() != '.' || !name.ends_with(kSuffix)) return false;
    const std::string_view uuid = name.substr(name.size() - kSuffix.size() - kUuidLength, kUuidLength);
    const std::string_view marker = name.substr(name.size() - kSuffix.size() - kUuidLength - kMarker.size(), kMarker.size());
    return marker == kMarker && Uuid::isText(uuid, Uuid::Letters::upper);
}

std::expected<NamedTemporary, int> createNamedTemporary(int dirFd, std::string_view finalName, mode_t mode) {
    // A sweep can only take a temporary between its creation and its lock;
    // a handful of retries covers any number of concurrent sweeps in practice.
    for (int attempt = 0; attempt < 16; ++attempt) {
        NamedTemporary temporary{UniqueFd(), temporaryNameFor(finalName)};
        temporary.fd = UniqueFd(
            ::openat(dirFd, temporary.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // O_EXCL with O_CREAT fails on any existing name, including a symbolic link, so no file is
        // created through a link.
        if (!temporary.fd) return std::unexpected(errno);
        if (!lockWholeFile(temporary.fd.get(), F_WRLCK, true)) {
            const int error = errno;
            ::unlinkat(dirFd, temporary.name.c_str(), 0);
            return std::unexpected(error);
        }
        struct stat st {};
        // A zero link count means a sweep unlinked the file between its open and its lock. That
        // file is dropped and a fresh name is tried.
        if (::fstat(temporary.fd.get(), &st) == 0 && st.st_nlink > 0) return temporary;
    }
    return std::unexpected(EAGAIN);
}

std::expected<UniqueFd, int> createUnnamedTemporary(int dirFd, mode_t mode) {
    UniqueFd fd(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(errno);
    return fd;
}

int linkUnnamedTemporary(int fd, int dirFd, const std::string& name) {
    // Linking a descriptor by its /proc entry needs no privilege, unlike
    // AT_EMPTY_PATH.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file itself rather than
    // link the link.
    return ::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

std::size_t removeAbandonedTemporaries(int dirFd, std::size_t maximumEntries) {
    const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    std::size_t removed = 0;
    std::size_t seen = 0;
    while (dirent* entry = ::readdir(dir)) {
        // Every entry counts toward the limit, including "." and ".." and names that are not
        // temporaries.
        if (++seen > maximumEntries) break;
        const std::string_view name(entry->d_name);
        if (!isTemporaryName(name)) continue;
        // O_NONBLOCK and O_NOFOLLOW keep the sweep from blocking on a FIFO and from opening the
        // target of a symbolic link that carries a temporary's name.
        UniqueFd fd(::openat(dirFd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd) continue;
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        // A live writer holds the lock until its temporary has its final name.
        if (!lockWholeFile(fd.get(), F_WRLCK, false)) continue;
        // Remove it only while the name still refers to the file locked.
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            continue;
        // Only successful unlinks are counted, so an entry another sweep removed first is not
        // counted twice.
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace kelvora
