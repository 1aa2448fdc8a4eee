#pragma once
// The secure directory: the one way the system touches the files it owns under
// its storage roots. A directory is opened once, from "/" one component at a
// time without following any symbolic link; every later operation works
// relative to its descriptor (openat, fstatat, renameat, unlinkat, mkdirat),
// again without following links. Files are read, replaced, moved, touched or
// removed only when they are regular files with exactly one link. Outside
// production the directory is checked against the protected product stores by
// the path the kernel reports for its descriptor, before and after each
// operation. Replacement is atomic (temporary file, fsync, rename, fsync of
// the folder); appends hold an exclusive open-file-description lock, which
// serialises threads and processes, and may rotate the file under that lock.
//
// Relative paths are split at "/"; a path that is empty, absolute, has an
// empty, ".", ".." or NUL-holding component is refused without touching the
// file system. Directories created anywhere here get mode 0700; new files get
// the `permissions` the caller passes (0600 for state files).
//
// Nothing here throws, logs or reports a reason: the result alone says
// whether an operation succeeded. Operations are synchronous and may block on
// disk flushes and on the append lock.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/unique_fd.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::KelvoraRuntimeStorage {

// What a storage location is meant to hold: a regular file with exactly one
// link, or a directory.
enum class StorageNodeKind { file, directory };

// One entry of a recursive listing.
struct SecureRegularFile {
    std::string relativePath;  // components joined by "/"
    std::int64_t sizeBytes = 0;
    Date lastUsedAt;  // the later of access and modification time

    friend bool operator==(const SecureRegularFile&, const SecureRegularFile&) = default;
};

// An open directory. Immutable; shared by reference; may be used from several
// threads at once (every operation works on descriptors of its own). The
// descriptor closes with the last reference. The file manager must outlive it.
class SecureDirectory {
public:
    ~SecureDirectory();
    SecureDirectory(const SecureDirectory&) = delete;
    SecureDirectory& operator=(const SecureDirectory&) = delete;

    // The path that was walked to open this directory.
    const std::filesystem::path& url() const { return url_; }
    // The open directory itself, for callers that checked it once (at open)
    // and then work relative to it for the rest of one short operation. Owned
    // by this object; valid while it lives.
    int descriptor() const { return descriptor_.get(); }

    // Whether an operation accepts a regular file with more than one link.
    // Refused by default. Accepted where a store's own folder may have been
    // backed up with hard links (`cp -al`, hard-link snapshots): such a file
    // is read as data, and an atomic replace renames over its name, so the
    // file behind the other names is never written.
    enum class LinkedFiles { refused, accepted };
    struct ReadOptions {
        LinkedFiles linkedFiles = LinkedFiles::refused;
        // A larger file is refused without being read.
        std::optional<std::uint64_t> maximumBytes;
    };

    // The whole file; an empty file gives an empty buffer.
    std::optional<std::string> readData(std::string_view relativePath) const;
    std::optional<std::string> readData(std::string_view relativePath, const ReadOptions& options) const;
    bool fileExists(std::string_view relativePath) const;
    std::optional<std::int64_t> fileSize(std::string_view relativePath) const;
    std::optional<Date> fileModificationDate(std::string_view relativePath) const;

    // True when the target is gone afterwards (also when it was absent and its
    // folder exists). A directory goes only when empty.
    bool remove(std::string_view relativePath, StorageNodeKind kind) const;
    // Replaces an existing destination file; creates missing destination folders.
    bool moveFile(std::string_view from, std::string_view to) const;
    // Like moveFile, but fails (keeping both files) when anything already
    // stands at the destination (renameat2 with RENAME_NOREPLACE).
    bool moveFileWithoutReplacing(std::string_view from, std::string_view to) const;
    // Appends under an exclusive lock on the file (threads and processes
    // wait for it), creating folders and the file as needed. Blocks on the lock.
    bool appendData(std::string_view data, std::string_view relativePath, std::uint16_t permissions) const;
    // The same, except that a file already at or above `maximumBytes` is first
    // moved to "<name>.1" (replacing an older regular single-link file there;
    // anything else there fails the call) and the data starts a new file. Size
    // test, move and append form one step under the file's lock, so writers
    // racing at the limit rotate a generation once and never append to one
    // that was already moved aside.
    bool appendDataRotating(std::string_view data, std::string_view relativePath, std::uint16_t permissions,
                            std::uint64_t maximumBytes) const;
    // Atomic replace through a ".<leaf>.<uuid>.tmp" file in the same folder;
    // no temporary file stays behind after a success or a failed write.
    bool writeDataAtomically(std::string_view data, std::string_view relativePath, std::uint16_t permissions,
                             LinkedFiles linkedFiles = LinkedFiles::refused) const;
    // Moves whatever stands at `relativePath` (a regular file with any number
    // of links, a folder, a named pipe, a device, a symbolic link itself) to
    // `asideName` in the same folder, never replacing anything there; a
    // regular file is made owner-only (0600). For keeping a damaged or
    // foreign node instead of overwriting or deleting it.
    bool moveAside(std::string_view relativePath, std::string_view asideName) const;
    // What stands at a name, without following a link: nothing, a regular
    // file (any number of links), something else, or an error (the name or
    // its folders cannot be examined).
    enum class NodeKind { absent, regularFile, other, error };
    NodeKind nodeKind(std::string_view relativePath) const;
    // Creates a new folder (0700), with missing parent folders; fails when
    // anything already stands at the name.
    bool createDirectory(std::string_view relativePath) const;
    // Renames a folder; fails (keeping both) when anything already stands at
    // the destination (renameat2 with RENAME_NOREPLACE).
    bool moveDirectoryWithoutReplacing(std::string_view from, std::string_view to) const;
    // A new file open for writing, owned by the caller; invalid on failure.
    // With `replacingExisting` an existing regular single-link file is
    // unlinked first. A failed check after creation leaves the file in place.
    UniqueFd createExclusiveFile(std::string_view relativePath, bool replacingExisting,
                                 std::uint16_t permissions) const;
    std::shared_ptr<SecureDirectory> subdirectory(std::string_view relativePath, bool createIfNeeded) const;
    // Removes what it can; false (leaving links, multiply linked files and
    // their folders) when anything stayed.
    bool removeDirectoryRecursively(std::string_view relativePath) const;
    // Sets the access time; keeps the modification time.
    bool touchAccessDate(std::string_view relativePath, Date date) const;
    // The names directly in this folder (any kind, hidden ones included), in
    // directory order; none when it cannot be read or holds more than
    // `limit` names.
    std::optional<std::vector<std::string>> entryNames(std::size_t limit) const;
    // Removes the ".<leaf>.<lower-case UUID>.tmp" files directly in this
    // folder (the temporaries of `writeDataAtomically` for `leaf`) last modified before
    // `modifiedBefore`, so a writer killed mid-write leaves no whole copy for
    // good. Only regular single-link files go. Returns how many went.
    std::size_t removeStaleTemporaries(std::string_view leaf, Date modifiedBefore) const;
    // Every regular single-link file below, in directory order; names that
    // begin with "." are skipped, links are never followed.
    std::vector<SecureRegularFile> regularFilesRecursively() const;

    // What stands at a name below this folder: a regular single-link file
    // (present), nothing (absent: the name or one of its folders is missing),
    // or an error: the folders or the name cannot be examined, or something
    // else stands there (a link, a folder, a multiply linked file). Callers
    // that must not overwrite what they cannot see treat an error as neither.
    enum class Existence { present, absent, error };
    Existence existence(std::string_view relativePath) const;

private:
    friend std::shared_ptr<SecureDirectory> secureDirectory(const std::filesystem::path&, bool,
                                                            const RuntimeFileManager&,
                                                            const std::optional<std::filesystem::path>&,
                                                            const std::function<void()>&);
    SecureDirectory(UniqueFd descriptor, std::filesystem::path url, const RuntimeFileManager& fileManager,
                    std::optional<std::filesystem::path> homeDirectory);

    bool check() const;
    // Renames a single-link regular file or a directory; never replaces the destination.
    bool renameWithoutReplacing(std::string_view from, std::string_view to, StorageNodeKind kind) const;
    // Status of a single-link regular file below this folder, after the checks.
    std::optional<struct stat> regularFileStatus(std::string_view relativePath) const;
    bool check(int descriptor) const;
    bool appendLocked(std::string_view data, std::string_view relativePath, std::uint16_t permissions,
                      std::optional<std::uint64_t> rotateAtBytes) const;

    UniqueFd descriptor_;
    std::filesystem::path url_;
    const RuntimeFileManager* fileManager_;
    std::optional<std::filesystem::path> homeDirectory_;
};

// Opens `url` (absolute) as a secure directory, creating missing components
// with mode 0700 when `createIfNeeded`. Null when the path holds a symbolic
// link, a component is not a directory or is missing, or (outside production)
// the directory lies in a protected product store. When the account home is
// itself reached through a link, that prefix is walked in its resolved form.
// `afterValidationHook` runs at most once, after the first check passed; the
// check runs again after it.
std::shared_ptr<SecureDirectory> secureDirectory(
    const std::filesystem::path& url, bool createIfNeeded,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const std::optional<std::filesystem::path>& homeDirectory = std::nullopt,
    const std::function<void()>& afterValidationHook = {});

// The path a directory is walked by: the lexical form, with the account home
// prefix replaced by its resolved form when the home itself is reached through
// a link (the one trusted prefix; links below it still stop the walk). None
// for a path that is not absolute.
std::optional<std::filesystem::path> descriptorTraversalFileURL(
    const std::filesystem::path& url, const std::optional<std::filesystem::path>& accountHome,
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager());

// The path the kernel reports for an open descriptor; none when it cannot be
// read, is not absolute or names a deleted file.
std::optional<std::filesystem::path> descriptorURL(int descriptor);

// True in production; otherwise true only when the descriptor's path,
// canonicalised, lies outside every protected product store.
bool descriptorIsOutsideProductStores(int descriptor, const RuntimeFileManager& fileManager,
                                      const std::optional<std::filesystem::path>& homeDirectory);

}  // namespace kelvora::KelvoraRuntimeStorage
