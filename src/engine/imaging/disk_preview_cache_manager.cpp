/*
 * Keeps the on-disk preview caches within a policy's size and age. prune, run on a serial queue,
 * first removes stale extraction leftovers, then pairs each preview with its provenance side file
 * into units, drops units unused past the age cutoff, then drops the least recently used until the
 * total fits the byte limit. The manager's mutex guards the policy, the cleaning flag, the time of
 * the last pass and the snapshot that prune returns. scheduleCleanup posts at most one pass at a
 * time, and configure and noteAllCachesCleared update the same state.
 */
#include "engine/imaging/disk_preview_cache_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <map>
#include <string_view>

#include <algorithm>
#include <cmath>

#include <ranges>
#include <set>

#include "base/name_order.h"
#include "base/serial_queue.h"
#include "engine/imaging/checked_folder.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace {

std::int64_t limitBytesFor(const DiskPreviewCachePolicy& policy) {
    // Zero, negative and NaN sizes give 0, since !(bytes > 0) also catches NaN, and values near
    // INT64_MAX saturate instead of overflowing the cast.
    double bytes = policy.maxSizeGB * static_cast<double>(DiskPreviewCacheManager::bytesPerGB);
    if (!(bytes > 0)) return 0;
    if (bytes >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(bytes);
}

// Lexical standardisation: "." and ".." resolved, repeated "/" dropped.
std::string standardizedPath(const std::filesystem::path& url) {
    // Only text changes, and no link is resolved; lexically_normal keeps a folder's trailing "/",
    // so it is stripped, and the size guard leaves "/" itself intact.
    std::string s = url.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

namespace storage = KelvoraRuntimeStorage;

// One file found in a cache folder.
struct CacheFile {
    std::shared_ptr<storage::SecureDirectory> directory;
    std::string relativePath;
    // The full path, used to pair side files with previews and to break ties by name.
    std::filesystem::path url;
    std::int64_t sizeBytes = 0;
    // As the folder listing reports it; both the age pass and the size pass use it.
    Date lastUsedAt;
};

// What the passes remove: a preview together with its provenance side file
// (a preview without its side file is re-extracted on its next identity
// use), or a file on its own. It was last used when its latest file was.
struct CacheUnit {
    std::vector<std::size_t> files;  // the preview first
    Date lastUsedAt;
};

// True when the file is gone (also when someone else removed it first). Only
// a regular file with one link goes, and nothing inside a protected product
// store (the secure directory checks before and after).
bool removeCacheFile(const CacheFile& file) {
    return file.directory->remove(file.relativePath, storage::StorageNodeKind::file);
}

// A side file's path is its preview's full path plus this suffix, which is how groupIntoUnits
// pairs them.
constexpr std::string_view kSideFileSuffix = ".provenance.json";
// Working folders of exiftool batches; their files are no previews.
constexpr std::string_view kBatchFolderPrefix = "_Batch-";

std::vector<CacheFile> collectCacheFiles(const std::vector<std::shared_ptr<storage::SecureDirectory>>& folders) {
    std::vector<CacheFile> files;
    for (const auto& directory : folders)
        for (auto& f : directory->regularFilesRecursively()) {
            // The test is on the relative path, so only batch folders at a cache folder's top
            // level match.
            if (f.relativePath.starts_with(kBatchFolderPrefix)) continue;
            files.push_back({directory, f.relativePath, directory->url() / f.relativePath, f.sizeBytes, f.lastUsedAt});
        }
    return files;
}

std::vector<CacheUnit> groupIntoUnits(const std::vector<CacheFile>& files) {
    std::map<std::string, std::size_t> unitOfPreview;
    std::vector<CacheUnit> units;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].url.string().ends_with(kSideFileSuffix)) continue;
        // For a duplicate path, emplace keeps the first index; the later file still gets a unit of
        // its own.
        unitOfPreview.emplace(files[i].url.string(), units.size());
        units.push_back({{i}, files[i].lastUsedAt});
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = files[i].url.string();
        if (!path.ends_with(kSideFileSuffix)) continue;
        auto preview = unitOfPreview.find(path.substr(0, path.size() - kSideFileSuffix.size()));
        if (preview == unitOfPreview.end()) {
            units.push_back({{i}, files[i].lastUsedAt});  // a side file whose preview is gone
            continue;
        }
        CacheUnit& unit = units[preview->second];
        unit.files.push_back(i);
        unit.lastUsedAt = std::max(unit.lastUsedAt, files[i].lastUsedAt);
    }
    return units;
}

// Names of what a crashed or killed extraction leaves in a cache folder:
// extraction temporaries, atomic-write temporaries (both hidden) and batch
// working folders.
bool isLeftoverFileName(std::string_view name) {
    return name.starts_with(".raw-extract-") || name.starts_with(".raw-descriptor-extract-") ||
           name.starts_with(".nikon-extract-") || (name.starts_with(".") && name.ends_with(".tmp"));
}

// Removes the leftovers directly inside `directory` that were last modified
// before `cutoff`; the number of files removed.
std::int64_t removeLeftovers(const storage::SecureDirectory& directory, Date cutoff) {
    // Listing and fstatat then act on the checked folder's descriptor; if the check fails, nothing
    // is removed.
    UniqueFd folder = imaging_io::openCheckedFolder(directory.url());
    if (!folder) return 0;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed while `folder` stays open for fstatat.
    UniqueFd forListing(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = forListing ? ::fdopendir(forListing.get()) : nullptr;
    if (!listing) return 0;
    forListing.release();  // the listing owns it now
    std::vector<std::pair<std::string, bool>> stale;  // name, is a folder
    // Names are only collected here; nothing is removed until the listing is closed.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const bool batch = name.starts_with(kBatchFolderPrefix);
        if (!batch && !isLeftoverFileName(name)) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes a link itself, so a link named like a leftover is neither
        // a folder nor a regular file and is skipped below.
        if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Example: 100 s and 500000000 ns give 100.5 s.
        const Date modified = Date::fromUnixTime(static_cast<double>(st.st_mtim.tv_sec) +
                                                 static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
        if (!(modified < cutoff)) continue;
        // A batch name qualifies only as a folder and any other leftover name only as a regular
        // file; a mismatch in kind is left alone.
        if (batch && S_ISDIR(st.st_mode)) stale.emplace_back(name, true);
        else if (!batch && S_ISREG(st.st_mode)) stale.emplace_back(name, false);
    }
    ::closedir(listing);
    std::int64_t removed = 0;
    for (const auto& [name, isFolder] : stale) {
        if (!isFolder) {
            if (directory.remove(name, storage::StorageNodeKind::file)) ++removed;
            continue;
        }
        const auto inside = directory.subdirectory(name, false);
        // Files are counted before removal and added only when the recursive removal succeeds; a
        // subfolder that cannot be opened counts as zero.
        const std::int64_t files = inside ? static_cast<std::int64_t>(inside->regularFilesRecursively().size()) : 0;
        if (directory.removeDirectoryRecursively(name)) removed += files;
    }
    return removed;
}

}  // namespace

DiskPreviewCacheManager::DiskPreviewCacheManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // The snapshot reports the default policy's limit and age before any pass has run.
    snapshotStorage_.limitBytes = limitBytesFor(policy_);
    snapshotStorage_.maxAgeDays = policy_.maxAgeDays;
}

DiskPreviewCacheManager& DiskPreviewCacheManager::shared() {
    // Both live until the process ends (never destroyed, so no exit-time join).
    static SerialQueue* queue = new SerialQueue("disk-preview-cache");
    static auto* instance = new std::shared_ptr<DiskPreviewCacheManager>(
        create({&systemClock(), queue, &DiskPreviewCacheManager::cacheDirectories}));
    return **instance;
}

std::shared_ptr<DiskPreviewCacheManager> DiskPreviewCacheManager::create(Dependencies dependencies) {
    return std::make_shared<DiskPreviewCacheManager>(std::move(dependencies));
}

// The limit and age in the snapshot change at once, but the cleanup is unforced, so it is skipped
// while a pass runs or within the throttle interval.
void DiskPreviewCacheManager::configure(const DiskPreviewCachePolicy& policy) {
    {
        std::lock_guard guard(lock_);
        policy_ = policy;
        snapshotStorage_.limitBytes = limitBytesFor(policy);
        snapshotStorage_.maxAgeDays = policy.maxAgeDays;
    }
    scheduleCleanup(false);
}

DiskPreviewCachePolicy DiskPreviewCacheManager::automaticPolicy() {
    return automaticPolicy(availableCacheVolumeCapacityGB());
}

// One tenth of the free space, floored and clamped to 4–10 GB; unknown or non-finite space gives
// 10. Example: 73.4 GB free gives 7, and 25 GB gives floor(2.5) = 2, which is raised to 4.
DiskPreviewCachePolicy DiskPreviewCacheManager::automaticPolicy(std::optional<double> availableCapacityGB) {
    double size = 10;
    if (availableCapacityGB && std::isfinite(*availableCapacityGB)) {
        double c = std::floor(*availableCapacityGB * 0.1);
        size = c < 4 ? 4 : (c >= 10 ? 10 : c);
    }
    return {size, 15};
}

std::optional<double> DiskPreviewCacheManager::availableCacheVolumeCapacityGB() {
    auto dirs = cacheDirectories();
    if (dirs.empty()) return std::nullopt;
    // On a first start the cache folder does not exist yet: its volume is the
    // one of its nearest existing ancestor.
    std::filesystem::path folder = dirs.front().lexically_normal();
    struct statvfs info {};
    // Walks up while the path does not exist; any other error, or reaching a path with no relative
    // part such as the root, gives no capacity.
    while (::statvfs(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || !folder.has_relative_path()) return std::nullopt;
        folder = folder.parent_path();
    }
    // Blocks available to unprivileged users times the fragment size, divided by bytesPerGB.
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / static_cast<double>(bytesPerGB);
}

void DiskPreviewCacheManager::scheduleCleanup(bool force) {
    DiskPreviewCachePolicy policy;
    {
        std::lock_guard guard(lock_);
        if (cleaning_) return;
        const Date now = deps_.clock->now();
        // force skips only this throttle, never the check for a pass already running.
        if (!force && lastCleanup_ && now.secondsSince(*lastCleanup_) < minimumSecondsBetweenCleanups) return;
        cleaning_ = true;
        snapshotStorage_.isCleaning = true;
        // The policy is copied under the lock, so the pass uses the one in force at scheduling,
        // even if configure runs meanwhile.
        policy = policy_;
    }
    std::weak_ptr<DiskPreviewCacheManager> weak = weak_from_this();
    // The task holds only a weak reference, so a manager destroyed before the task runs is not
    // kept alive and the task does nothing.
    deps_.queue->post([weak, policy] {
        auto self = weak.lock();
        if (!self) return;
        // prune runs without the lock, so snapshot() keeps returning the previous result with
        // isCleaning true until it ends.
        auto result = prune(self->deps_.directories(), policy, self->deps_.clock->now());
        std::lock_guard guard(self->lock_);
        self->cleaning_ = false;
        self->lastCleanup_ = self->deps_.clock->now();
        self->snapshotStorage_ = result;
    });
}

// Records a clearing done elsewhere as a finished pass: empty totals, the given count, and now as
// the last cleanup, which restarts the throttle; limit and age stay.
void DiskPreviewCacheManager::noteAllCachesCleared(std::int64_t removedFileCount) {
    std::lock_guard guard(lock_);
    const Date now = deps_.clock->now();
    cleaning_ = false;
    lastCleanup_ = now;
    snapshotStorage_.currentBytes = 0;
    snapshotStorage_.fileCount = 0;
    snapshotStorage_.removedFileCount = removedFileCount;
    snapshotStorage_.isCleaning = false;
    snapshotStorage_.lastCleanedAt = now;
}

DiskPreviewCacheSnapshot DiskPreviewCacheManager::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshotStorage_;
}

bool DiskPreviewCacheManager::isManagedCacheURL(const std::filesystem::path& url) const {
    // The trailing "/" on the prefix means only paths strictly inside a folder match, so neither
    // the folder itself nor a sibling like ".../thumbs2" for ".../thumbs" matches.
    const std::string path = standardizedPath(url);
    for (const auto& dir : deps_.directories()) {
        const std::string prefix = standardizedPath(dir) + "/";
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

void DiskPreviewCacheManager::touch(const std::filesystem::path& url) const {
    // Unlike isManagedCacheURL, this compares raw path text; it stops at the first folder that is
    // a prefix, and a folder that cannot be opened securely is skipped silently.
    const std::string path = url.string();
    for (const auto& dir : deps_.directories()) {
        const std::string prefix = dir.string() + "/";
        if (!path.starts_with(prefix)) continue;
        if (auto directory = storage::secureDirectory(dir, false))
            directory->touchAccessDate(path.substr(prefix.size()), deps_.clock->now());
        return;
    }
}

std::vector<std::filesystem::path> DiskPreviewCacheManager::cacheDirectories() {
    return {storage::thumbnailCacheDirectory(), RawFullPreviewCache::fullPreviewCacheDirectory()};
}

DiskPreviewCacheSnapshot DiskPreviewCacheManager::prune(const std::vector<std::filesystem::path>& directories,
                                                        const DiskPreviewCachePolicy& policy, Date now) {
    std::vector<std::shared_ptr<storage::SecureDirectory>> folders;
    for (const auto& folder : directories)
        if (auto directory = storage::secureDirectory(folder, true)) folders.push_back(std::move(directory));

    std::int64_t removedCount = 0;
    const Date leftoverCutoff = now.addingSeconds(-leftoverAgeSeconds);
    // Leftovers count in removedCount but never in total, since the files are listed only after
    // they are gone.
    for (const auto& folder : folders) removedCount += removeLeftovers(*folder, leftoverCutoff);

    const std::vector<CacheFile> files = collectCacheFiles(folders);
    std::int64_t total = 0;
    for (const auto& f : files) total += f.sizeBytes;
    // Indexed like `files`; fileCount at the end is the number of entries still false.
    std::vector<bool> removed(files.size(), false);

    // A unit goes file by file, the preview first: when the preview stays,
    // so does its side file.
    auto removeUnit = [&](const CacheUnit& unit) {
        for (std::size_t i : unit.files) {
            // A failed removal stops the unit and leaves its bytes in total; a file that is
            // already gone counts as removed.
            if (!removeCacheFile(files[i])) return;
            total = std::max<std::int64_t>(0, total - files[i].sizeBytes);
            ++removedCount;
            removed[i] = true;
        }
    };
    // Since removal stops at the first failure, this is true once at least the preview is gone.
    auto isRemoved = [&](const CacheUnit& unit) { return removed[unit.files.front()]; };

    const std::vector<CacheUnit> units = groupIntoUnits(files);
    // Example: with maxAgeDays 15 the cutoff lies 15 × secondsPerDay seconds before now, and every
    // older unit goes regardless of size.
    const Date cutoff = now.addingSeconds(-static_cast<double>(policy.maxAgeDays) * secondsPerDay);
    for (const auto& unit : units)
        if (unit.lastUsedAt < cutoff) removeUnit(unit);

    std::vector<std::size_t> survivors;
    for (std::size_t u = 0; u < units.size(); ++u)
        if (!isRemoved(units[u])) survivors.push_back(u);
    // Oldest use first; equal times are ordered by the preview's path with nameLess, and
    // stable_sort keeps listing order where even those tie.
    std::stable_sort(survivors.begin(), survivors.end(), [&](std::size_t a, std::size_t b) {
        if (units[a].lastUsedAt != units[b].lastUsedAt) return units[a].lastUsedAt < units[b].lastUsedAt;
        return nameLess(files[units[a].files.front()].url.string(), files[units[b].files.front()].url.string());
    });

    const std::int64_t limit = limitBytesFor(policy);
    // Once total is at or below the limit, every later check fails and nothing more goes. Example:
    // with a 10 GB limit and 12 GB total, the oldest units go until total ≤ 10 GB.
    for (std::size_t u : survivors)
        if (limit < total) removeUnit(units[u]);

    DiskPreviewCacheSnapshot s;
    s.limitBytes = limit;
    s.currentBytes = total;
    s.fileCount = static_cast<std::int64_t>(std::ranges::count(removed, false));
    s.removedFileCount = removedCount;
    s.maxAgeDays = policy.maxAgeDays;
    s.isCleaning = false;
    // The `now` passed in, which for a scheduled pass is read when the pass starts.
    s.lastCleanedAt = now;
    return s;
}

}  // namespace kelvora
