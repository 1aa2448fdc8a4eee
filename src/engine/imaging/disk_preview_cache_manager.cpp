#include "engine/imaging/disk_preview_cache_manager.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>

#include <ranges>
#include <set>

#include "base/name_order.h"
#include "base/serial_queue.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace {

std::int64_t limitBytesFor(const DiskPreviewCachePolicy& policy) {
    double bytes = policy.maxSizeGB * static_cast<double>(DiskPreviewCacheManager::bytesPerGB);
    if (!(bytes > 0)) return 0;
    if (bytes >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(bytes);
}

// Lexical standardisation: "." and ".." resolved, repeated "/" dropped.
std::string standardizedPath(const std::filesystem::path& url) {
    std::string s = url.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

namespace storage = KelvoraRuntimeStorage;

// One file found in a cache folder.
struct CacheFile {
    std::shared_ptr<storage::SecureDirectory> directory;
    std::string relativePath;
    std::filesystem::path url;
    std::int64_t sizeBytes = 0;
    Date lastUsedAt;
};

std::vector<CacheFile> collectCacheFiles(const std::vector<std::filesystem::path>& directories) {
    std::vector<CacheFile> files;
    for (const auto& folder : directories) {
        auto directory = storage::secureDirectory(folder, true);
        if (!directory) continue;
        for (auto& f : directory->regularFilesRecursively())
            files.push_back({directory, f.relativePath, folder / f.relativePath, f.sizeBytes, f.lastUsedAt});
    }
    return files;
}

// True when the file is gone (also when someone else removed it first). Only
// a regular file with one link goes, and nothing inside a protected product
// store (the secure directory checks before and after).
bool removeCacheFile(const CacheFile& file) {
    return file.directory->remove(file.relativePath, storage::StorageNodeKind::file);
}

}  // namespace

DiskPreviewCacheManager::DiskPreviewCacheManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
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
    struct statvfs info {};
    if (::statvfs(dirs.front().c_str(), &info) != 0) return std::nullopt;
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / static_cast<double>(bytesPerGB);
}

void DiskPreviewCacheManager::scheduleCleanup(bool force) {
    DiskPreviewCachePolicy policy;
    {
        std::lock_guard guard(lock_);
        if (cleaning_) return;
        const Date now = deps_.clock->now();
        if (!force && lastCleanup_ && now.secondsSince(*lastCleanup_) < minimumSecondsBetweenCleanups) return;
        cleaning_ = true;
        snapshotStorage_.isCleaning = true;
        policy = policy_;
    }
    std::weak_ptr<DiskPreviewCacheManager> weak = weak_from_this();
    deps_.queue->post([weak, policy] {
        auto self = weak.lock();
        if (!self) return;
        auto result = prune(self->deps_.directories(), policy, self->deps_.clock->now());
        std::lock_guard guard(self->lock_);
        self->cleaning_ = false;
        self->lastCleanup_ = self->deps_.clock->now();
        self->snapshotStorage_ = result;
    });
}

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
    const std::string path = standardizedPath(url);
    for (const auto& dir : deps_.directories()) {
        const std::string prefix = standardizedPath(dir) + "/";
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

void DiskPreviewCacheManager::touch(const std::filesystem::path& url) const {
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
    return {storage::cacheDirectory("ImportPreviews"), RawFullPreviewCache::fullPreviewCacheDirectory()};
}

DiskPreviewCacheSnapshot DiskPreviewCacheManager::prune(const std::vector<std::filesystem::path>& directories,
                                                        const DiskPreviewCachePolicy& policy, Date now) {
    std::vector<CacheFile> files = collectCacheFiles(directories);
    std::int64_t total = 0;
    for (const auto& f : files) total += f.sizeBytes;
    std::int64_t removedCount = 0;
    std::set<std::string> removedPaths;
    auto isRemoved = [&](std::size_t i) { return removedPaths.contains(files[i].url.string()); };

    auto removeOne = [&](std::size_t i) {
        if (!removeCacheFile(files[i])) return;
        total = std::max<std::int64_t>(0, total - files[i].sizeBytes);
        ++removedCount;
        removedPaths.insert(files[i].url.string());
    };

    const Date cutoff = now.addingSeconds(-static_cast<double>(policy.maxAgeDays) * secondsPerDay);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].lastUsedAt < cutoff) removeOne(i);

    std::vector<std::size_t> survivors;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!isRemoved(i)) survivors.push_back(i);
    std::stable_sort(survivors.begin(), survivors.end(), [&](std::size_t a, std::size_t b) {
        if (files[a].lastUsedAt != files[b].lastUsedAt) return files[a].lastUsedAt < files[b].lastUsedAt;
        return nameLess(files[a].url.string(), files[b].url.string());
    });

    const std::int64_t limit = limitBytesFor(policy);
    for (std::size_t i : survivors)
        if (limit < total) removeOne(i);

    DiskPreviewCacheSnapshot s;
    s.limitBytes = limit;
    s.currentBytes = total;
    s.fileCount = static_cast<std::int64_t>(std::ranges::count_if(
        std::views::iota(std::size_t{0}, files.size()), [&](std::size_t i) { return !isRemoved(i); }));
    s.removedFileCount = removedCount;
    s.maxAgeDays = policy.maxAgeDays;
    s.isCleaning = false;
    s.lastCleanedAt = now;
    return s;
}

}  // namespace kelvora
