/*
 * Fingerprints the source before and after the smoke to show it was left untouched, and
 * round-trips review states through a burst review state store in a throwaway folder. `sourceHash`
 * walks the tree through directory descriptors without following links, sorts the regular files'
 * paths and feeds each file's path, size, modification time and bytes into one SHA-256, failing
 * once the entry or depth limits are passed. `reviewStates` chooses a state per group;
 * `persistAndRestoreState` saves those states with one store, flushes it, reads them back with a
 * second store and compares.
 */
#include "cli/review_export_smoke/import_review_export_smoke_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/source_keys.h"

namespace kelvora::ImportReviewExportSmoke {

namespace fs = std::filesystem;

namespace {

// Every error from this file is a `service` case whose value is the full message.
ImportReviewExportSmokeError failure(std::string message) {
    return {.kind = ImportReviewExportSmokeError::Case::service, .value = std::move(message)};
}

// Takes the saved `errno` value, since later calls may overwrite `errno`.
ImportReviewExportSmokeError cannotRead(const std::string& path, int error) {
    return failure("Cannot read " + path + ": " + std::strerror(error) + ".");
}

// Collects the regular files below the folder open at `dirfd`, links and
// other kinds left out, within the limits.
std::expected<void, ImportReviewExportSmokeError> walk(int dirfd, const std::string& path, int depth,
                                                       const SourceHashLimits& limits, std::size_t& entries,
                                                       std::vector<std::string>& files) {
    // `fdopendir` takes ownership of the descriptor it is given and `closedir` closes it, so it
    // gets a copy; `dirfd` stays open for `fstatat` and `openat` below.
    const int copy = ::dup(dirfd);
    if (copy < 0) return std::unexpected(cannotRead(path, errno));
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // `fdopendir` failed, so the copy was not taken over and is closed here.
        const int error = errno;
        ::close(copy);
        return std::unexpected(cannotRead(path, error));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    ::rewinddir(dir);
    // Folders are set aside and entered only after the listing ends.
    std::vector<std::pair<std::string, bool>> children;  // name, is folder
    for (;;) {
        // `readdir` returns null both at the end and on error; clearing `errno` first is the only
        // way to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return std::unexpected(cannotRead(path, errno));
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // `entries` is shared across the whole recursion, so the limit covers the whole tree: with
        // a limit of 3, the fourth entry anywhere fails. Links and other kinds count too.
        if (++entries > limits.maximumEntries)
            return std::unexpected(failure("Source holds more than " + std::to_string(limits.maximumEntries) +
                                           " entries; it cannot be hashed: " + path));
        struct stat st {};
        // Links are examined as links, so they are neither folders nor regular files and are left
        // out.
        if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(cannotRead(path + "/" + std::string(name), errno));
        if (S_ISDIR(st.st_mode)) children.emplace_back(name, true);
        else if (S_ISREG(st.st_mode)) files.push_back(path + "/" + std::string(name));
    }
    for (const auto& [name, isFolder] : children) {
        if (!isFolder) continue;
        const std::string child = path + "/" + name;
        // The root is depth 0 and its subfolders depth 1, so a limit of 0 fails at the first
        // subfolder.
        if (depth + 1 > limits.maximumDepth)
            return std::unexpected(failure("Source is nested more than " + std::to_string(limits.maximumDepth) +
                                           " folders deep; it cannot be hashed: " + child));
        // `O_NOFOLLOW` makes the open fail rather than follow if the name is now a link.
        UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(cannotRead(child, errno));
        if (auto done = walk(fd.get(), child, depth + 1, limits, entries, files); !done) return done;
    }
    return {};
}

// One file's part of the fingerprint.
std::expected<void, ImportReviewExportSmokeError> hashFile(Sha256& hash, const std::string& path, bool followLink) {
    // Links are followed only for a source that is itself a single file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (!fd) return std::unexpected(cannotRead(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(cannotRead(path, errno));
    // A zero byte follows each field, so the size, time and content of one file cannot run into
    // those of the next.
    static constexpr char zero = '\0';
    hash.update(path);
    hash.update(std::string_view(&zero, 1));
    hash.update(std::to_string(static_cast<std::int64_t>(st.st_size)));
    hash.update(std::string_view(&zero, 1));
    // The modification time is included, so touching a file changes the hash even when its bytes
    // stay the same.
    const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    hash.update(ImportScannerStatics::hashedTimeText(modified));
    hash.update(std::string_view(&zero, 1));
    // Reads 1 MiB at a time; `pread` keeps the offset itself.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), offset);
        if (n < 0) {
            // An interrupted read is retried at the same offset.
            if (errno == EINTR) continue;
            return std::unexpected(cannotRead(path, errno));
        }
        if (n == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    // Marks the end of this file's record before the next path.
    hash.update(std::string_view(&zero, 1));
    return {};
}

// Tries the hook's folder first, then the manager's temporary folder, then its fallback.
std::optional<fs::path> temporaryRoot(const StateRoundTripHooks& hooks) {
    if (hooks.temporaryDirectory) return hooks.temporaryDirectory;
    const auto& manager = RuntimeFileManager::defaultManager();
    if (auto folder = manager.temporaryDirectory()) return folder;
    return manager.fallbackTemporaryDirectory();
}

}  // namespace

// Lower-case hex, two digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes) { return toLowerHex(bytes); }

// `stat` follows a link at the root, so a source that is a link to a folder or a photo is hashed
// as that target.
std::expected<std::string, ImportReviewExportSmokeError> sourceHash(const fs::path& source,
                                                                    const SourceHashLimits& limits) {
    const std::string root = source.string();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(cannotRead(root, errno));
    Sha256 hash;
    // A source that is neither a folder nor a regular file adds nothing and gets the digest of
    // empty input.
    if (!S_ISDIR(st.st_mode)) {
        // A single photo (the source itself may be a link to it).
        if (S_ISREG(st.st_mode))
            if (auto done = hashFile(hash, root, true); !done) return std::unexpected(done.error());
        return hash.finishHex();
    }
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return std::unexpected(cannotRead(root, errno));
    std::vector<std::string> files;
    std::size_t entries = 0;
    // A trailing slash is dropped so paths read "root/name", not "root//name"; "/" alone is kept:
    // "/photos/" becomes "/photos".
    const std::string base = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    if (auto done = walk(rootFd.get(), base, 0, limits, entries, files); !done) return std::unexpected(done.error());
    // Sorting makes the digest independent of `readdir`'s order; the order is that of the path
    // bytes.
    std::ranges::sort(files);
    for (const auto& file : files)
        if (auto done = hashFile(hash, file, false); !done) return std::unexpected(done.error());
    return hash.finishHex();
}

// Groups holding a keeper are reviewed, the first keeperless group is reviewed too, and later
// keeperless groups are not: bursts [keeper, none, none] give reviewed, reviewed, notReviewed.
// Where two groups share a key, the later one's state wins.
ImportReviewStatesByKey reviewStates(const std::vector<ImportBurstSummary>& bursts, const std::string& sourceRootPath) {
    ImportReviewStatesByKey states;
    bool keeperlessSeen = false;
    for (const auto& burst : bursts) {
        const bool holdsKeeper = std::ranges::any_of(burst.items, [](const auto& item) { return item.isKeeper(); });
        auto state = ImportBurstReviewState::reviewed;
        if (!holdsKeeper) {
            if (keeperlessSeen) state = ImportBurstReviewState::notReviewed;
            keeperlessSeen = true;
        }
        states[ImportBurstReviewStateStore::key(burst.items, sourceRootPath)] = state;
    }
    return states;
}

// `stateRecordsWritten` is the size of `states`, counted before any write, so it is set even when
// nothing can be written.
ImportReviewExportSmokeRestoreSummary persistAndRestoreState(const std::vector<ImportBurstSummary>& bursts,
                                                             const ImportReviewStatesByKey& states,
                                                             const std::string& sourceRootPath,
                                                             const StateRoundTripHooks& hooks) {
    ImportReviewExportSmokeRestoreSummary summary;
    summary.stateRecordsWritten = static_cast<std::int64_t>(states.size());
    summary.groupingAlgorithmVersion = std::string(ImportBurstReviewStateStore::groupingAlgorithmVersion);
    summary.schemaVersion = 2;

    const auto base = temporaryRoot(hooks);
    // Returned as it stands: `restored` false and nothing restored.
    if (!base) return summary;  // nowhere to write: nothing restored
    // A random name gives each run its own folder.
    const fs::path folder = *base / ("kelvora-review-export-smoke-" + Uuid::random().uppercased());
    // Readable by the owner only; if the folder cannot be made, nothing is written.
    if (::mkdir(folder.c_str(), 0700) != 0) return summary;
    const fs::path stateFile = folder / "burst-review-state.json";
    // Runs with the file's path before any store opens it.
    if (hooks.beforeWrite) hooks.beforeWrite(stateFile);

    const auto environment = KelvoraRuntimeStorage::currentEnvironment();
    const auto& manager = RuntimeFileManager::defaultManager();
    {
        // The writer lives in its own scope and is gone before the reader opens the same file.
        ImportBurstReviewStateStore writer(stateFile, environment, manager, std::nullopt, {});
        for (const auto& burst : bursts) {
            std::vector<std::string> keys;
            keys.reserve(burst.items.size());
            for (const auto& item : burst.items) keys.push_back(item.cacheRevisionKey);
            const auto found = states.find(ImportBurstReviewStateStore::key(keys, sourceRootPath));
            // A burst missing from `states` is saved as notReviewed.
            const auto state = found == states.end() ? ImportBurstReviewState::notReviewed : found->second;
            writer.save(state, burst.items.toVector(), sourceRootPath);
        }
        // On disk (snapshot rewritten) before the second store reads the file.
        (void)writer.flush();
    }

    {
        // A fresh store, so the states come only from what the writer flushed to the file.
        ImportBurstReviewStateStore reader(stateFile, environment, manager, std::nullopt, {});
        std::vector<std::vector<ImportMediaItem>> burstItems;
        burstItems.reserve(bursts.size());
        for (const auto& burst : bursts) burstItems.push_back(burst.items.toVector());
        const auto records = reader.records(burstItems, sourceRootPath);
        summary.stateRecordsRestored = static_cast<std::int64_t>(records.size());
        // Each state must come back with the same value; extra records do not matter. With empty
        // `states` this is vacuously true.
        summary.restored = std::ranges::all_of(states, [&](const auto& entry) {
            const auto found = records.find(entry.first);
            return found != records.end() && found->second.state == entry.second;
        });
    }

    // The folder is removed whatever the outcome, and removal errors are ignored.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return summary;
}

}  // namespace kelvora::ImportReviewExportSmoke
