/*
 * Confines file work to one directory tree reached through descriptors, never by following
 * symbolic links, and refuses to act when the open directory lies inside a protected product
 * store. secureDirectory maps the requested path onto the account home's canonical form, walks it
 * from "/" one O_NOFOLLOW component at a time, checks the descriptor's kernel-reported path before
 * and after an optional hook, and wraps it in a SecureDirectory. Each member opens the parent of a
 * relative path below that descriptor, acts on the leaf with *at calls, and repeats check() before
 * and after the change under one ProductStoreOperationScope. In production the store check always
 * passes.
 */
#include "engine/runtime/secure_directory.h"

#include "base/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cmath>
#include <utility>

#include "base/uuid.h"
#include "base/write_all.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::KelvoraRuntimeStorage {
namespace {

namespace fs = std::filesystem;

// O_DIRECTORY refuses anything but a directory, and O_NOFOLLOW makes the open fail when the name
// is a symbolic link, so every component walked with these flags is a real directory.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: opening a named pipe or device standing at a file's name must
// not wait (the type check after the open refuses it); regular files ignore it.
constexpr int nonRegularSafeReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A file with more than one hard link shares its contents with a name elsewhere, so deletions,
// moves, appends and listings here refuse or skip it.
bool isSingleLinkRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Splits a relative path at '/' into names. It returns nullopt for an empty or absolute path, an
// empty piece (a doubled or trailing slash), ".", "..", or an embedded NUL. Example: "a/b/c" gives
// {"a","b","c"}, while "a//b", "a/" and "../x" give nullopt. Rejecting ".." keeps every walk below
// its starting descriptor.
std::optional<std::vector<std::string>> relativeComponents(std::string_view relativePath) {
    if (relativePath.empty() || relativePath.front() == '/') return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relativePath.find('/', start);
        const std::string_view piece =
            relativePath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
            return std::nullopt;
        components.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return components;
}

// Opens one directory component below `parent` without following a link,
// creating it (0700) when missing and asked to.
UniqueFd openDirectoryComponent(int parent, const std::string& name, bool createIfNeeded) {
    // The open is tried first, and only an ENOENT failure may lead to creating the directory. A
    // symbolic link at the name fails with a different error and is never created over.
    UniqueFd fd(::openat(parent, name.c_str(), directoryFlags));
    if (fd) return fd;
    if (errno != ENOENT || !createIfNeeded) return {};
    // EEXIST is tolerated because another process may create the same directory between the failed
    // open and mkdirat. The reopen below still refuses the entry unless it is a real directory.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return UniqueFd(::openat(parent, name.c_str(), directoryFlags));
}

// Walks `components` from a duplicate of `start`.
UniqueFd openDirectoryComponents(int start, const std::vector<std::string>& components, std::size_t count,
                                 bool createIfNeeded) {
    // The caller's descriptor is duplicated so it stays open and stays the caller's. Each step
    // below replaces `current`, which closes the previous level. With count 0 the duplicate itself
    // is returned.
    UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current) return {};
    for (std::size_t i = 0; i < count; ++i) {
        current = openDirectoryComponent(current.get(), components[i], createIfNeeded);
        if (!current) return {};
    }
    return current;
}

// Holds an open descriptor of the directory containing the last component, plus that component's
// name for the *at calls.
struct Parent {
    UniqueFd descriptor;
    std::string leaf;
};

std::optional<Parent> openParent(int directory, std::string_view relativePath, bool createIfNeeded) {
    auto components = relativeComponents(relativePath);
    if (!components) return std::nullopt;
    // Every component but the last is walked, and the leaf itself is left unopened so each caller
    // chooses how to reach it. `components` is never empty here because relativeComponents rejects
    // the empty path, so size() - 1 cannot wrap.
    UniqueFd parent = openDirectoryComponents(directory, *components, components->size() - 1, createIfNeeded);
    if (!parent) return std::nullopt;
    return Parent{std::move(parent), std::move(components->back())};
}

// Reads until end of file and retries on EINTR. Any other read error discards what was read so
// far.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Seconds plus nanoseconds become a fractional Unix time; tv_sec 10 with tv_nsec 500000000 gives
// 10.5.
Date dateOf(const struct timespec& ts) {
    return Date::fromUnixTime(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1'000'000'000.0);
}

// A directory stream of its own over an open directory: "." reopened, so
// its read position is not shared with the descriptor (a duplicate would
// share it, and a second listing, or one on another thread, would see the
// directory from where the first stopped).
int privateListingDescriptor(int descriptor) { return ::openat(descriptor, ".", directoryFlags); }

// Empties an open directory; true only when everything went.
bool removeDirectoryContents(int descriptor) {
    // The listing runs on a fresh descriptor, while stat and unlink go through `descriptor` by
    // name. On success fdopendir owns `duplicate`, so it is closed by hand only when fdopendir
    // fails.
    const int duplicate = privateListingDescriptor(descriptor);
    if (duplicate < 0) return false;
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return false;
    }
    bool complete = true;
    // Each entry is judged by fstatat without following links. Single-link regular files are
    // unlinked, and directories are emptied recursively and then removed. Anything else (links,
    // multi-link files, pipes, devices) is left in place and marks the result incomplete.
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(descriptor, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
        } else if (isSingleLinkRegular(st)) {
            if (::unlinkat(descriptor, name.c_str(), 0) != 0) complete = false;
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes a directory that was swapped for a link after the stat fail to open
            // instead of being followed.
            UniqueFd child(::openat(descriptor, name.c_str(), directoryFlags));
            const bool emptied = child && removeDirectoryContents(child.get());
            // The child's descriptor is released before its directory is removed with
            // AT_REMOVEDIR.
            child.reset();
            if (!emptied || ::unlinkat(descriptor, name.c_str(), AT_REMOVEDIR) != 0) complete = false;
        } else {
            complete = false;
        }
    }
    ::closedir(stream);
    return complete;
}

// Appends each single-link regular file below `descriptor`, with its path relative to the listing
// root, its size, and the later of its access and modification times. Names starting with "." are
// skipped, which also drops "." and ".." and the temporaries made by writeDataAtomically. Entries
// whose stat fails, and directories that fail to open, are skipped silently. Example: prefix
// "logs" and entry "a.txt" give "logs/a.txt".
void collectRegularFiles(int descriptor, const std::string& prefix, std::vector<SecureRegularFile>& result) {
    const int duplicate = privateListingDescriptor(descriptor);
    if (duplicate < 0) return;
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return;
    }
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name.starts_with(".")) continue;
        struct stat st {};
        if (::fstatat(descriptor, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (isSingleLinkRegular(st)) {
            result.push_back(SecureRegularFile{path, static_cast<std::int64_t>(st.st_size),
                                               std::max(dateOf(st.st_atim), dateOf(st.st_mtim))});
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(descriptor, name.c_str(), directoryFlags));
            if (child) collectRegularFiles(child.get(), path, result);
        }
    }
    ::closedir(stream);
}

}  // namespace

// Rewrites a path below the account home into the same path below the home's canonical form, so
// that the descriptor walk, which never follows links, can pass a home reached through a symbolic
// link. The normalized path comes back unchanged when there is no home, the home is "/", the path
// is not below the home, or the home resolves to itself. Example: home "/home/u" resolving to
// "/data/u" maps "/home/u/x" to "/data/u/x".
std::optional<fs::path> descriptorTraversalFileURL(const fs::path& url,
                                                   const std::optional<fs::path>& accountHome,
                                                   const RuntimeFileManager& fileManager) {
    auto normal = lexicallyNormalizedFileURL(url);
    if (!normal) return std::nullopt;
    const auto home = accountHome ? lexicallyNormalizedFileURL(*accountHome) : std::nullopt;
    if (!home || home->native() == "/") return normal;
    const std::string& path = normal->native();
    const std::string& prefix = home->native();
    // The path must equal the prefix or continue with '/' right after it, so "/home/user2" is not
    // taken as lying below "/home/user". When the two are equal, short-circuiting keeps the index
    // from being read.
    const bool below = path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
    if (!below) return normal;
    const auto resolvedHome = ProductStoreOperationScope::canonicalHomeDirectory(*home, fileManager);
    if (!resolvedHome || *resolvedHome == *home) return normal;
    // The remaining suffix keeps its leading '/', such as "/x", so plain concatenation is enough.
    return lexicallyNormalizedFileURL(resolvedHome->native() + path.substr(prefix.size()));
}

// Asks the kernel, through the /proc/self/fd link, for the path it records for the open
// descriptor. An empty or non-absolute answer is refused. So is one ending in " (deleted)", which
// the kernel appends once the directory has been unlinked, because such a path no longer names it.
std::optional<fs::path> descriptorURL(int descriptor) {
    const auto target = RuntimeFileManager::defaultManager().destinationOfSymbolicLink(
        "/proc/self/fd/" + std::to_string(descriptor));
    if (!target || target->empty() || target->front() != '/' || target->ends_with(" (deleted)")) return std::nullopt;
    return fs::path(*target);
}

// False means either inside a protected store or undeterminable: a path that cannot be read or
// canonicalized fails the check, so callers treat it as a refusal.
bool descriptorIsOutsideProductStores(int descriptor, const RuntimeFileManager& fileManager,
                                      const std::optional<fs::path>& homeDirectory) {
    // In production this returns true without looking, so every check() passes there.
    if (isProductionEnvironment()) return true;
    const auto path = descriptorURL(descriptor);
    if (!path) return false;
    // The kernel names an open folder by its canonical path (no link, no "."
    // or ".."), so resolving it again would only read every component's link
    // status to find none. An injected file manager sees its own links, so
    // its view is asked.
    if (&fileManager == &RuntimeFileManager::defaultManager())
        return !protectedProductStores(fileManager, homeDirectory)->containsCanonical(*path);
    const auto canonical = canonicalFileURL(*path, fileManager);
    if (!canonical) return false;
    return !protectedProductStores(fileManager, homeDirectory)->containsCanonical(*canonical);
}

std::shared_ptr<SecureDirectory> secureDirectory(const fs::path& url, bool createIfNeeded,
                                                 const RuntimeFileManager& fileManager,
                                                 const std::optional<fs::path>& homeDirectory,
                                                 const std::function<void()>& afterValidationHook) {
    // Keeps one set of protected roots for the early check and for both descriptor checks.
    ProductStoreOperationScope operation;
    if (!isProductionEnvironment()) {
        // Outside production, a requested path that resolves (links followed) into a protected
        // store is refused before any directory is created.
        const auto canonical = canonicalFileURL(url, fileManager);
        if (!canonical) return nullptr;
        if (protectedProductStores(fileManager, homeDirectory)->containsCanonical(*canonical)) return nullptr;
    }
    const auto mapped = descriptorTraversalFileURL(url, currentAccountHomeDirectory(), fileManager);
    if (!mapped) return nullptr;

    std::vector<std::string> components;
    // relative_path drops the root, so "/var/app/data" gives {"var","app","data"}. These names are
    // then walked from an open "/".
    for (const auto& part : mapped->relative_path()) components.push_back(part.native());
    UniqueFd root(::open("/", directoryFlags));
    if (!root) return nullptr;
    UniqueFd descriptor = openDirectoryComponents(root.get(), components, components.size(), createIfNeeded);
    if (!descriptor) return nullptr;

    // The open descriptor is judged by the path the kernel reports for it, which is the directory
    // actually reached. The second check after the hook sees any move of that directory made while
    // the hook ran.
    if (!descriptorIsOutsideProductStores(descriptor.get(), fileManager, homeDirectory)) return nullptr;
    if (afterValidationHook) afterValidationHook();
    if (!descriptorIsOutsideProductStores(descriptor.get(), fileManager, homeDirectory)) return nullptr;
    return std::shared_ptr<SecureDirectory>(
        new SecureDirectory(std::move(descriptor), *mapped, fileManager, homeDirectory));
}

// Takes ownership of the descriptor but only keeps a pointer to fileManager. The manager must
// therefore outlive this object and every subdirectory made from it.
SecureDirectory::SecureDirectory(UniqueFd descriptor, fs::path url, const RuntimeFileManager& fileManager,
                                 std::optional<fs::path> homeDirectory)
    : descriptor_(std::move(descriptor)),
      url_(std::move(url)),
      fileManager_(&fileManager),
      homeDirectory_(std::move(homeDirectory)) {}

SecureDirectory::~SecureDirectory() = default;

// Re-checks where this directory is now, since it may be moved while open. Members call this
// before and after each change.
bool SecureDirectory::check() const { return check(descriptor_.get()); }

bool SecureDirectory::check(int descriptor) const {
    return descriptorIsOutsideProductStores(descriptor, *fileManager_, homeDirectory_);
}

std::optional<std::string> SecureDirectory::readData(std::string_view relativePath) const {
    return readData(relativePath, ReadOptions{});
}

// The leaf is opened with O_NOFOLLOW and O_NONBLOCK, and type, link count and size are then read
// from the open descriptor. The tests therefore apply to the very file that is read, not to
// whatever the name points at later.
std::optional<std::string> SecureDirectory::readData(std::string_view relativePath, const ReadOptions& options) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return std::nullopt;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return std::nullopt;
    // A symbolic link at the leaf fails this open, and a pipe or device opens without blocking and
    // is refused by the fstat below.
    UniqueFd file(::openat(parent->descriptor.get(), parent->leaf.c_str(), nonRegularSafeReadFlags));
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Multi-link files are refused only when options ask for it; otherwise their shared contents
    // are read.
    if (st.st_nlink != 1 && options.linkedFiles == LinkedFiles::refused) return std::nullopt;
    // The cap is tested before reading: with maximumBytes 1024, a 2000-byte file returns nullopt
    // without a read.
    if (options.maximumBytes && static_cast<std::uint64_t>(st.st_size) > *options.maximumBytes) return std::nullopt;
    if (!check()) return std::nullopt;
    auto bytes = readAll(file.get());
    // A file that grew past the cap while it was read is refused too.
    if (bytes && options.maximumBytes && bytes->size() > *options.maximumBytes) return std::nullopt;
    file.reset();
    if (!bytes || !check()) return std::nullopt;
    return bytes;
}

// Serves fileExists, fileSize and fileModificationDate. It gives nullopt for a missing leaf or
// parent, a link, a directory, or a multi-link file, so all three report only single-link regular
// files. Unlike readData, it stats the name without following a link and opens nothing.
std::optional<struct stat> SecureDirectory::regularFileStatus(std::string_view relativePath) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return std::nullopt;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return std::nullopt;
    struct stat st {};
    if (::fstatat(parent->descriptor.get(), parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isSingleLinkRegular(st))
        return std::nullopt;
    return st;
}

bool SecureDirectory::fileExists(std::string_view relativePath) const {
    return regularFileStatus(relativePath).has_value();
}

std::optional<std::int64_t> SecureDirectory::fileSize(std::string_view relativePath) const {
    auto st = regularFileStatus(relativePath);
    if (!st) return std::nullopt;
    return static_cast<std::int64_t>(st->st_size);
}

std::optional<Date> SecureDirectory::fileModificationDate(std::string_view relativePath) const {
    auto st = regularFileStatus(relativePath);
    if (!st) return std::nullopt;
    return dateOf(st->st_mtim);
}

// File removal refuses links and multi-link files. Directory removal uses AT_REMOVEDIR, so only an
// empty directory goes. A missing parent directory fails.
bool SecureDirectory::remove(std::string_view relativePath, StorageNodeKind kind) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return false;
    const int dir = parent->descriptor.get();
    const char* leaf = parent->leaf.c_str();
    struct stat st {};
    // A leaf that is already gone counts as removed, so removing twice succeeds. Any other stat
    // error fails.
    if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    switch (kind) {
        case StorageNodeKind::file:
            if (!isSingleLinkRegular(st) || ::unlinkat(dir, leaf, 0) != 0) return false;
            break;
        case StorageNodeKind::directory:
            if (!S_ISDIR(st.st_mode) || ::unlinkat(dir, leaf, AT_REMOVEDIR) != 0) return false;
            break;
    }
    return check();
}

// Moves a single-link regular file and creates the destination's parent directories as needed. An
// existing destination is inspected first: a directory, link or multi-link file there makes the
// move fail, and a single-link regular file is unlinked before the rename.
bool SecureDirectory::moveFile(std::string_view from, std::string_view to) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto source = openParent(descriptor_.get(), from, false);
    if (!source) return false;
    auto destination = openParent(descriptor_.get(), to, true);
    if (!destination) return false;
    struct stat st {};
    if (::fstatat(source->descriptor.get(), source->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isSingleLinkRegular(st))
        return false;
    // `st` is reused here for the destination's status.
    if (::fstatat(destination->descriptor.get(), destination->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isSingleLinkRegular(st) || ::unlinkat(destination->descriptor.get(), destination->leaf.c_str(), 0) != 0)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    if (!check()) return false;
    if (::renameat(source->descriptor.get(), source->leaf.c_str(), destination->descriptor.get(),
                   destination->leaf.c_str()) != 0)
        return false;
    return check();
}

bool SecureDirectory::moveFileWithoutReplacing(std::string_view from, std::string_view to) const {
    return renameWithoutReplacing(from, to, StorageNodeKind::file);
}

// RENAME_NOREPLACE makes the kernel fail the rename when `to` exists, so no existing entry is
// replaced. `kind` chooses whether the source must be a single-link regular file or a directory.
bool SecureDirectory::renameWithoutReplacing(std::string_view from, std::string_view to, StorageNodeKind kind) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto source = openParent(descriptor_.get(), from, false);
    if (!source) return false;
    auto destination = openParent(descriptor_.get(), to, true);
    if (!destination) return false;
    struct stat st {};
    if (::fstatat(source->descriptor.get(), source->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(kind == StorageNodeKind::file ? isSingleLinkRegular(st) : S_ISDIR(st.st_mode)))
        return false;
    if (!check()) return false;
    if (::renameat2(source->descriptor.get(), source->leaf.c_str(), destination->descriptor.get(),
                    destination->leaf.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    return check();
}

// Missing parents are created with 0700, and so is the leaf. An existing leaf makes mkdirat fail,
// so the call returns false.
bool SecureDirectory::createDirectory(std::string_view relativePath) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, true);
    if (!parent) return false;
    if (::mkdirat(parent->descriptor.get(), parent->leaf.c_str(), 0700) != 0) return false;
    return check();
}

bool SecureDirectory::moveDirectoryWithoutReplacing(std::string_view from, std::string_view to) const {
    return renameWithoutReplacing(from, to, StorageNodeKind::directory);
}

bool SecureDirectory::appendData(std::string_view data, std::string_view relativePath,
                                 std::uint16_t permissions) const {
    return appendLocked(data, relativePath, permissions, std::nullopt);
}

bool SecureDirectory::appendDataRotating(std::string_view data, std::string_view relativePath,
                                         std::uint16_t permissions, std::uint64_t maximumBytes) const {
    return appendLocked(data, relativePath, permissions, maximumBytes);
}

// Appends under an exclusive whole-file lock. With rotateAtBytes, a file of at least that size is
// first renamed to "<leaf>.1", replacing an earlier single-link generation, and the data goes to a
// fresh file. Example: with a cap of 1000 and a 1200-byte "app.log", the first attempt renames it
// to "app.log.1" and continues, and the next attempt creates a new "app.log" and writes there.
bool SecureDirectory::appendLocked(std::string_view data, std::string_view relativePath, std::uint16_t permissions,
                                   std::optional<std::uint64_t> rotateAtBytes) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, true);
    if (!parent) return false;
    const int dir = parent->descriptor.get();
    const char* leaf = parent->leaf.c_str();
    // The rotated generation sits beside the leaf in the same parent, and a later rotation
    // replaces it, so one old generation is kept.
    const std::string rotated = parent->leaf + ".1";
    // Every attempt opens the file now at the name and locks it. Another writer
    // may have moved that file aside (or a rotated generation may have replaced
    // it) while this one waited for the lock; then the name no longer reaches
    // the locked file and the attempt starts over, so a line never lands in a
    // generation that was already moved aside. Each retry follows another
    // writer's progress; past a generous bound the file keeps changing under
    // us and the data is given up rather than spin.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // O_NONBLOCK: a named pipe at the name fails the type test at once
        // instead of waiting for a reader (regular files ignore the flag).
        UniqueFd file(::openat(dir, leaf, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               static_cast<mode_t>(permissions)));
        if (!file) return false;
        // A failed lock gives up the data rather than writing without the lock.
        if (!lockWholeFile(file.get(), F_WRLCK, true)) return false;
        // The lock belongs to this open file description: closing `file`
        // releases it on every path, but it is released explicitly first.
        struct Unlock {
            int fd;
            // Unlock is destroyed before `file` on every exit from the iteration, including
            // `continue`, so the lock is dropped before the descriptor closes.
            ~Unlock() { lockWholeFile(fd, F_UNLCK, false); }
        } unlock{file.get()};

        struct stat held {}, named {};
        if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
        if (held.st_nlink == 0) continue;  // moved aside and then replaced while we waited
        if (!isSingleLinkRegular(held)) return false;
        if (::fstatat(dir, leaf, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // moved aside and not yet recreated
            return false;
        }
        // The name must still reach the locked file, checked by matching device and inode. If
        // another writer has replaced what sits at the name, the loop reopens it.
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;

        // Rotation happens while the lock is held, so no writer appends between the size test and
        // the rename. Writers waiting on the old file then find the name missing or pointing at
        // another inode, and they retry.
        if (rotateAtBytes && static_cast<std::uint64_t>(held.st_size) >= *rotateAtBytes) {
            struct stat old {};
            // An existing rotated generation may be replaced by the rename only when it is a
            // single-link regular file. Anything else there stops the append.
            if (::fstatat(dir, rotated.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!isSingleLinkRegular(old)) return false;
            } else if (errno != ENOENT) {
                return false;
            }
            if (!check()) return false;
            if (::renameat(dir, leaf, dir, rotated.c_str()) != 0) return false;
            continue;  // the next attempt starts the new file
        }

        if (!check() || !writeAll(file.get(), data)) return false;
        // The file is statted again after writing, so a hard link added to it meanwhile fails the
        // call.
        if (::fstat(file.get(), &held) != 0 || !isSingleLinkRegular(held)) return false;
        return check();
    }
    return false;
}

// Writes to a fresh hidden temporary in the same directory, flushes it, and renames it over the
// leaf, so readers see either the whole old or the whole new contents. An existing leaf must be a
// regular file, and a multi-link one is allowed only when linkedFiles permits it.
bool SecureDirectory::writeDataAtomically(std::string_view data, std::string_view relativePath,
                                          std::uint16_t permissions, LinkedFiles linkedFiles) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, true);
    if (!parent) return false;
    const int dir = parent->descriptor.get();
    struct stat st {};
    if (::fstatat(dir, parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The rename replaces only this name: a file with other links keeps
        // its contents under them.
        if (!S_ISREG(st.st_mode) || (st.st_nlink != 1 && linkedFiles == LinkedFiles::refused)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // Example: leaf "state.json" gives ".state.json.<lower-case uuid>.tmp", the shape
    // removeStaleTemporaries looks for. O_EXCL below fails rather than reuse a name that already
    // exists.
    const std::string temporary = "." + parent->leaf + "." + Uuid::random().lowercased() + ".tmp";
    UniqueFd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(permissions)));
    if (!file) return false;
    const bool written = writeAll(file.get(), data);
    const bool flushed = written && ::fsync(file.get()) == 0;
    // The descriptor is released before close, so UniqueFd does not close it a second time. The
    // result of close is kept because a write error can surface there.
    const bool closed = ::close(file.release()) == 0;
    if (!written || !flushed || !closed || !check() ||
        ::renameat(dir, temporary.c_str(), dir, parent->leaf.c_str()) != 0) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return false;
    }
    ::fsync(dir);
    // The parent directory was synced just above so that the rename itself is recorded too. A
    // failing directory fsync does not fail the write.
    return check();
}

// Renames a leaf of any type to asideName in the same parent, never replacing an existing entry. A
// moved regular file is then made owner-only through a descriptor opened on the new name and
// matched by inode, so a different file swapped in there is left unchanged. A failed chmod is
// ignored.
bool SecureDirectory::moveAside(std::string_view relativePath, std::string_view asideName) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto source = openParent(descriptor_.get(), relativePath, false);
    const auto aside = relativeComponents(asideName);
    // asideName must be one name with no '/', which keeps the moved entry in the source's own
    // parent directory.
    if (!source || !aside || aside->size() != 1) return false;
    const int dir = source->descriptor.get();
    struct stat st {};
    if (::fstatat(dir, source->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!check()) return false;
    if (::renameat2(dir, source->leaf.c_str(), dir, aside->front().c_str(), RENAME_NOREPLACE) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        // Owner-only, through a descriptor of the moved file itself.
        UniqueFd moved(::openat(dir, aside->front().c_str(), nonRegularSafeReadFlags));
        struct stat now {};
        if (moved && ::fstat(moved.get(), &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino)
            (void)::fchmod(moved.get(), 0600);
    }
    ::fsync(dir);
    return check();
}

// Returns absent when the leaf or any parent is missing, and regularFile for a regular file of any
// link count. Directories, links and everything else give other. A bad path, a failed check or any
// other stat error gives error.
SecureDirectory::NodeKind SecureDirectory::nodeKind(std::string_view relativePath) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    // The path is parsed first, so an invalid path reports error instead of depending on errno
    // left by openParent.
    auto components = relativeComponents(relativePath);
    if (!components || !check()) return NodeKind::error;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return errno == ENOENT ? NodeKind::absent : NodeKind::error;
    struct stat st {};
    NodeKind kind = NodeKind::other;
    if (::fstatat(parent->descriptor.get(), parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        kind = errno == ENOENT ? NodeKind::absent : NodeKind::error;
    else if (S_ISREG(st.st_mode))
        kind = NodeKind::regularFile;
    return check() ? kind : NodeKind::error;
}

// Returns a new file for writing that did not exist before the call: O_EXCL fails if anything,
// even a dangling link, is at the name. With replacingExisting, a single-link regular file there
// is unlinked first, and anything else fails the call. An empty UniqueFd means failure.
UniqueFd SecureDirectory::createExclusiveFile(std::string_view relativePath, bool replacingExisting,
                                              std::uint16_t permissions) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return {};
    auto parent = openParent(descriptor_.get(), relativePath, true);
    if (!parent) return {};
    const int dir = parent->descriptor.get();
    const char* leaf = parent->leaf.c_str();
    if (replacingExisting) {
        struct stat st {};
        if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!isSingleLinkRegular(st) || ::unlinkat(dir, leaf, 0) != 0) return {};
        } else if (errno != ENOENT) {
            return {};
        }
    }
    UniqueFd file(
        ::openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(permissions)));
    if (!file || !check()) return {};
    return file;
}

// Opens a directory below this one without following links, creating it if asked, and returns it
// as its own SecureDirectory with the same file manager and home. Both this directory and the
// child must pass the store check. The url is built by appending components, so url_ "/data/app"
// and "cache/img" give "/data/app/cache/img".
std::shared_ptr<SecureDirectory> SecureDirectory::subdirectory(std::string_view relativePath,
                                                               bool createIfNeeded) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return nullptr;
    auto components = relativeComponents(relativePath);
    if (!components) return nullptr;
    UniqueFd child = openDirectoryComponents(descriptor_.get(), *components, components->size(), createIfNeeded);
    if (!child || !check() || !check(child.get())) return nullptr;
    fs::path url = url_;
    for (const auto& component : *components) url /= component;
    return std::shared_ptr<SecureDirectory>(new SecureDirectory(std::move(child), std::move(url), *fileManager_,
                                                                homeDirectory_));
}

// The target is opened with O_NOFOLLOW, so a link at that name fails instead of leading outside
// the tree. If any entry cannot be removed, the directory stays and the call returns false, while
// entries already removed stay removed.
bool SecureDirectory::removeDirectoryRecursively(std::string_view relativePath) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return false;
    UniqueFd target(::openat(parent->descriptor.get(), parent->leaf.c_str(), directoryFlags));
    if (!target) return false;
    const bool emptied = removeDirectoryContents(target.get());
    target.reset();
    if (!emptied || !check()) return false;
    if (::unlinkat(parent->descriptor.get(), parent->leaf.c_str(), AT_REMOVEDIR) != 0) return false;
    return check();
}

// Sets only the access time; the modification time is passed back exactly as read from the same
// descriptor. floor keeps the nanoseconds in [0, 1e9) even for times before 1970: -1.25 gives
// tv_sec -2 and tv_nsec 750000000.
bool SecureDirectory::touchAccessDate(std::string_view relativePath, Date date) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return false;
    auto parent = openParent(descriptor_.get(), relativePath, false);
    if (!parent) return false;
    UniqueFd file(::openat(parent->descriptor.get(), parent->leaf.c_str(), nonRegularSafeReadFlags));
    if (!file) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !isSingleLinkRegular(st)) return false;
    const double seconds = date.unixTime();
    const double whole = std::floor(seconds);
    struct timespec times[2] {};
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((seconds - whole) * 1'000'000'000.0);
    times[1] = st.st_mtim;
    if (::futimens(file.get(), times) != 0) return false;
    return check();
}

// Lists the names other than "." and "..", in readdir order. It returns nullopt when there are
// more than `limit`: with limit 2, a directory of 3 entries fails and one of 2 returns both. A
// limit of 0 accepts only an empty directory.
std::optional<std::vector<std::string>> SecureDirectory::entryNames(std::size_t limit) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return std::nullopt;
    const int duplicate = privateListingDescriptor(descriptor_.get());
    if (duplicate < 0) return std::nullopt;
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool withinLimit = true;
    // readdir returns null both at the end and on error, and only a changed errno tells the two
    // apart. So errno is cleared first and read before closedir can change it.
    errno = 0;
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == limit) {
            withinLimit = false;
            break;
        }
        names.emplace_back(name);
    }
    // When the loop stopped at the limit, errno does not matter, because the call fails anyway.
    const bool readFailed = withinLimit && errno != 0;
    ::closedir(stream);
    if (!withinLimit || readFailed || !check()) return std::nullopt;
    return names;
}

// Deletes single-link regular files named ".<leaf>.<lower-case uuid>.tmp" directly in this
// directory (not below) whose modification time is before modifiedBefore, and returns how many
// went. Names are gathered first and unlinked after the listing closes. Each unlink is preceded by
// its own check, and a failed check or unlink just skips that name.
std::size_t SecureDirectory::removeStaleTemporaries(std::string_view leaf, Date modifiedBefore) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (leaf.empty() || leaf.find('/') != std::string_view::npos || !check()) return 0;
    const int duplicate = privateListingDescriptor(descriptor_.get());
    if (duplicate < 0) return 0;
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return 0;
    }
    const std::string prefix = "." + std::string(leaf) + ".";
    constexpr std::string_view suffix = ".tmp";
    std::vector<std::string> stale;
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // With leaf "a", the prefix ".a." and ".tmp" together take 7 characters, so a name must be
        // longer than that. This stops ".a.tmp" from matching through the prefix and suffix
        // overlapping.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        // Only the names `writeDataAtomically` gives: a lower-case UUID in the middle.
        if (!Uuid::isText(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), Uuid::Letters::lower))
            continue;
        struct stat st {};
        if (::fstatat(descriptor_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !isSingleLinkRegular(st))
            continue;
        const Date modified = Date::fromUnixTime(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
        if (modified < modifiedBefore) stale.emplace_back(name);
    }
    ::closedir(stream);
    std::size_t removed = 0;
    for (const auto& name : stale)
        if (check() && ::unlinkat(descriptor_.get(), name.c_str(), 0) == 0) ++removed;
    return removed;
}

// Lists every single-link regular file below this directory, depth first in readdir order, with
// paths relative to it, skipping hidden names at every level. An empty vector means either that
// there are no files or that a check failed.
std::vector<SecureRegularFile> SecureDirectory::regularFilesRecursively() const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    if (!check()) return {};
    std::vector<SecureRegularFile> result;
    collectRegularFiles(descriptor_.get(), "", result);
    if (!check()) return {};
    return result;
}

// Like nodeKind, but it walks by hand instead of through openParent and never creates anything. It
// gives absent when a parent or the leaf is missing, present only for a single-link regular file,
// and error for anything else at the leaf, a bad path or a failed check. A link on the way fails
// its O_NOFOLLOW open with an error other than ENOENT, so it gives error.
SecureDirectory::Existence SecureDirectory::existence(std::string_view relativePath) const {
    ProductStoreOperationScope operation;  // one set of protected roots for all checks below
    auto components = relativeComponents(relativePath);
    if (!components || !check()) return Existence::error;
    // A duplicate lets the loop replace `current` without closing descriptor_.
    UniqueFd current(::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return Existence::error;
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        UniqueFd next(::openat(current.get(), (*components)[i].c_str(), directoryFlags));
        if (!next) return errno == ENOENT ? Existence::absent : Existence::error;
        current = std::move(next);
    }
    struct stat st {};
    Existence result = Existence::present;
    if (::fstatat(current.get(), components->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        result = errno == ENOENT ? Existence::absent : Existence::error;
    else if (!isSingleLinkRegular(st))
        result = Existence::error;
    return check() ? result : Existence::error;
}

}  // namespace kelvora::KelvoraRuntimeStorage
