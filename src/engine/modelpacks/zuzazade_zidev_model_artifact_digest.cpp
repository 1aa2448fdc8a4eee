// The artifact digest of the model registry: the fingerprint of one model file
// or model folder, taken without following any link.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/text_split.h"
#include "base/unique_fd.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

namespace kelvora {
namespace {

using Error = ZuzazadeZidevModelRegistryError;

// Files are read in chunks of 1 << 20 bytes, so memory stays bounded however large a model file
// is.
constexpr std::size_t chunkBytes = 1u << 20;

// Counts the files whose contents were hashed, across all threads, since the process started;
// artifactFileReadCount reads it.
std::atomic<std::uint64_t> artifactFilesRead{0};

// Builds a platformError whose text names the path, the failed action and the system message for
// errorNumber.
Error platformError(const std::string& path, std::string_view action, int errorNumber) {
    return Error{Error::Case::platformError, "The model artifact file " + path + " could not be " +
                                                 std::string(action) + ": " +
                                                 std::generic_category().message(errorNumber) + "."};
}

// One entry found by the walk: its path relative to the artifact root, and the kind that fstatat
// reported without following links.
struct WalkEntry {
    enum class Kind { folder, file, link, other };
    std::string relativePath;
    Kind kind = Kind::other;
};

// Maps a stat mode to a walk kind; sockets, FIFOs and devices become other, which the digest
// refuses.
WalkEntry::Kind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return WalkEntry::Kind::folder;
    if (S_ISREG(mode)) return WalkEntry::Kind::file;
    if (S_ISLNK(mode)) return WalkEntry::Kind::link;
    return WalkEntry::Kind::other;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Collects every entry below the folder behind `folderFd` (which it takes
// over), without following links. Holds at most one descriptor per level.
class FolderWalk {
public:
    FolderWalk(std::string rootPath, const ArtifactWalkLimits& limits) : rootPath_(std::move(rootPath)), limits_(limits) {}

    // Lists one folder and records each entry, then descends into its subfolders; depth is 0 for
    // the root. Entries from every level land in the shared entries_, so maximumEntries bounds the
    // whole tree, and the first error stops the walk.
    std::expected<void, Error> walk(UniqueFd folderFd, const std::string& prefix, std::size_t depth) {
        const std::string folderPath = prefix.empty() ? rootPath_ : rootPath_ + "/" + prefix;
        // With maximumDepth 2, the root (0) and two folder levels below it are read, and a folder
        // at depth 3 is refused.
        if (depth > limits_.maximumDepth) return std::unexpected(Error{Error::Case::unreadableArtifact, folderPath});
        // On success the DIR stream owns the descriptor and closedir closes it, so the UniqueFd
        // must let go of it; on failure the UniqueFd still closes it.
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folderFd.get()));
        if (!dir) return std::unexpected(Error{Error::Case::unreadableArtifact, folderPath});
        folderFd.release();
        std::vector<std::string> subfolders;
        for (;;) {
            // readdir returns null both at the end of the listing and on error; clearing errno
            // beforehand tells the two apart.
            errno = 0;
            const dirent* d = ::readdir(dir.get());
            if (!d) {
                // A listing that breaks off would leave files out of the digest.
                if (errno != 0) return std::unexpected(Error{Error::Case::unreadableArtifact, folderPath});
                break;
            }
            const std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            // Checked before each entry is added, so at most maximumEntries entries are ever
            // collected.
            if (entries_.size() >= limits_.maximumEntries)
                return std::unexpected(Error{Error::Case::unreadableArtifact, rootPath_});
            struct stat st {};
            std::string relative = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
            // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so it is kept
            // as a link entry for the digest to refuse.
            if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(platformError(rootPath_ + "/" + relative, "examined", errno));
            const auto kind = kindOf(st.st_mode);
            // Subfolders are only noted here and are opened one at a time after the listing ends.
            if (kind == WalkEntry::Kind::folder) subfolders.emplace_back(name);
            entries_.push_back({std::move(relative), kind});
        }
        for (const auto& name : subfolders) {
            const std::string relative = prefix.empty() ? name : prefix + "/" + name;
            UniqueFd child(::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                // O_NOFOLLOW on a link gives ELOOP, and O_DIRECTORY on a non-folder gives ENOTDIR:
                // the entry turned into a link or something else after it was examined.
                if (errno == ELOOP || errno == ENOTDIR)
                    return std::unexpected(Error{Error::Case::symbolicLinkInArtifact, rootPath_ + "/" + relative});
                // An unreadable subfolder would otherwise drop out of the digest unnoticed.
                return std::unexpected(Error{Error::Case::unreadableArtifact, rootPath_ + "/" + relative});
            }
            // A failing subtree ends the whole walk with its error.
            if (auto r = walk(std::move(child), relative, depth + 1); !r) return r;
        }
        return {};
    }

    std::vector<WalkEntry>& entries() { return entries_; }

private:
    std::string rootPath_;
    ArtifactWalkLimits limits_;
    std::vector<WalkEntry> entries_;
};

// Opens a file below `rootFd` by its relative path, refusing a link in any
// component (one swapped in after the walk included).
std::expected<UniqueFd, int> openBeneath(int rootFd, std::string_view relativePath) {
    // For "a/b/c.bin" this opens a, then b inside a, each with O_NOFOLLOW, and then c.bin inside
    // b.
    const auto pieces = splitKeepingEmpty(relativePath, '/');
    UniqueFd held;
    int current = rootFd;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const std::string name(pieces[i]);
        UniqueFd next(::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        // Moving the next folder into held closes the previous one, so only the current folder's
        // descriptor stays open.
        held = std::move(next);
        current = held.get();
    }
    const std::string last(pieces.back());
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file type is checked
    // after opening.
    UniqueFd fd(::openat(current, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// Feeds the size field and the contents of an opened file, after checking
// that it is a regular file (so a FIFO swapped in is never read).
std::expected<void, Error> hashOpenedFile(Sha256& hash, int fd, const std::string& path) {
    struct stat st {};
    // fstat on the opened descriptor examines the very object that will be read, not whatever the
    // path names now.
    if (::fstat(fd, &st) != 0) return std::unexpected(platformError(path, "examined", errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{Error::Case::unreadableArtifact, path});
    // The size goes in as a length-prefixed field before the raw bytes. For example, a file of
    // 1024 bytes adds "4:1024", which fixes where the file's bytes end within the digest stream.
    ZuzazadeZidevModelRegistry::updateHash(hash, std::to_string(static_cast<long long>(st.st_size)));
    // Counted only once the object is known to be a regular file, before any byte is read.
    artifactFilesRead.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::uint8_t> buffer(chunkBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried instead of failing the digest.
            if (errno == EINTR) continue;
            return std::unexpected(platformError(path, "read", errno));
        }
        if (n == 0) return {};
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace

// Each field is fed as its decimal length, a colon and its bytes, so fields cannot run together:
// "ab","c" gives "2:ab1:c", while "a","bc" gives "1:a2:bc".
void ZuzazadeZidevModelRegistry::updateHash(Sha256& hash, std::string_view field) {
    hash.update(std::to_string(field.size()));
    hash.update(std::string_view(":"));
    hash.update(field);
}

std::uint64_t ZuzazadeZidevModelRegistry::artifactFileReadCount() {
    return artifactFilesRead.load(std::memory_order_relaxed);
}

// Hashes the path as given. A link at the top is refused. A folder digests every entry below it in
// sorted relative-path order, and a single regular file digests its size and contents. A tag keeps
// the two forms apart.
std::expected<std::string, ZuzazadeZidevModelRegistryError> ZuzazadeZidevModelRegistry::artifactSHA256(
    const std::filesystem::path& url, const ArtifactWalkLimits& limits) {
    const std::string path = ModelPackFiles::standardized(url).string();
    struct stat followed {};
    // stat follows links, so a missing path and a link with no target both end here as missing.
    if (::stat(path.c_str(), &followed) != 0) return std::unexpected(Error{Error::Case::mixedOrMissingArtifacts, {}});
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return std::unexpected(platformError(path, "examined", errno));
    // Once own shows no link, followed and own describe the same object, so either mode decides
    // between folder and file.
    if (S_ISLNK(own.st_mode)) return std::unexpected(Error{Error::Case::symbolicLinkInArtifact, path});

    Sha256 hash;
    if (S_ISDIR(followed.st_mode)) {
        UniqueFd rootFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!rootFd) return std::unexpected(Error{Error::Case::unreadableArtifact, path});
        // The walk takes over one descriptor and closes it, so it gets a duplicate; rootFd stays
        // open for opening each file beneath it.
        UniqueFd walkFd(::dup(rootFd.get()));
        if (!walkFd) return std::unexpected(Error{Error::Case::unreadableArtifact, path});
        FolderWalk walk(path, limits);
        if (auto r = walk.walk(std::move(walkFd), "", 0); !r) return std::unexpected(r.error());
        auto& entries = walk.entries();
        // Byte order of the UTF-8 relative paths.
        std::ranges::sort(entries, {}, &WalkEntry::relativePath);
        updateHash(hash, "artifact-directory-v1");
        // Folders are hashed by tag and path too, so adding an empty folder or renaming one
        // changes the digest; a link or other kind ends the digest with an error.
        for (const auto& entry : entries) {
            const std::string entryPath = path + "/" + entry.relativePath;
            switch (entry.kind) {
            case WalkEntry::Kind::link:
                return std::unexpected(Error{Error::Case::symbolicLinkInArtifact, entryPath});
            case WalkEntry::Kind::other: return std::unexpected(Error{Error::Case::unreadableArtifact, entryPath});
            case WalkEntry::Kind::folder:
                updateHash(hash, "D");
                updateHash(hash, entry.relativePath);
                break;
            case WalkEntry::Kind::file: {
                updateHash(hash, "F");
                updateHash(hash, entry.relativePath);
                // Each file is reopened component by component beneath rootFd, so a link swapped
                // in since the walk is refused rather than followed.
                auto fd = openBeneath(rootFd.get(), entry.relativePath);
                if (!fd) {
                    if (fd.error() == ELOOP) return std::unexpected(Error{Error::Case::symbolicLinkInArtifact, entryPath});
                    return std::unexpected(platformError(entryPath, "opened", fd.error()));
                }
                if (auto r = hashOpenedFile(hash, fd->get(), entryPath); !r) return std::unexpected(r.error());
                break;
            }
            }
        }
    } else {
        // Only a regular file is digested; a socket, FIFO or device at the path is refused before
        // it is opened.
        if (!S_ISREG(own.st_mode)) return std::unexpected(Error{Error::Case::unreadableArtifact, path});
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == ELOOP) return std::unexpected(Error{Error::Case::symbolicLinkInArtifact, path});
            return std::unexpected(platformError(path, "opened", errno));
        }
        // This tag differs from the folder form, so a single file never digests the same as a
        // folder holding it.
        updateHash(hash, "artifact-file-v1");
        if (auto r = hashOpenedFile(hash, fd.get(), path); !r) return std::unexpected(r.error());
    }
    return hash.finishHex();
}

}  // namespace kelvora
