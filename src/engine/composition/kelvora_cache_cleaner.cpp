#include "engine/composition/kelvora_cache_cleaner.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace storage = KelvoraRuntimeStorage;

std::string KelvoraCacheClearError::description() const {
    switch (kind) {
        case Case::analysisDatabase: return databaseError.description();
        case Case::cacheRootUnreadable: return "The cache folder could not be opened safely: " + cacheRootPath;
        case Case::cacheRootNotRemoved: return "Some items in the cache folder could not be removed: " + cacheRootPath;
        case Case::identityEvidenceNotMoved:
            return "Photo identity records could not be moved out of the cache folder: " + cacheRootPath;
        case Case::abandoned: return "Clearing the caches was stopped before it could finish.";
    }
    return "Clearing the caches failed.";
}

namespace KelvoraCacheCleaner {

namespace {

struct Snapshot {
    std::int64_t bytes = 0;
    std::int64_t fileCount = 0;
};

// The promise of one clearing. A task the pool drops unrun (the process is
// stopping) still answers its future, with `abandoned`, instead of leaving
// the caller a broken promise.
class Reply {
public:
    Reply() = default;
    Reply(Reply&& other) noexcept : promise_(std::move(other.promise_)), answered_(std::exchange(other.answered_, true)) {}
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
        if (!answered_) promise_.set_value(std::unexpected(KelvoraCacheClearError::abandoned()));
    }
    std::future<ClearOutcome> future() { return promise_.get_future(); }
    void answer(ClearOutcome outcome) {
        answered_ = true;
        promise_.set_value(std::move(outcome));
    }

private:
    std::promise<ClearOutcome> promise_;
    bool answered_ = false;
};

// The two folders the scanner and the full-preview cache expect to exist.
// Created through the secure directory (0700, no link followed); a failure
// for one does not stop the other.
void recreateKnownCacheDirectories() {
    for (const auto& folder : {storage::thumbnailCacheDirectory(), RawFullPreviewCache::fullPreviewCacheDirectory()})
        (void)storage::secureDirectory(folder, true);
}

// Counts the root's regular single-link files (hidden names and everything
// below hidden folders skipped, links never followed) and removes the root
// from its parent's descriptor. A root that is simply not there counts as
// empty; anything else that stands there but cannot be opened fails.
std::expected<Snapshot, KelvoraCacheClearError> removeCacheRoot(const std::filesystem::path& root) {
    Snapshot snapshot;
    auto directory = storage::secureDirectory(root, false);
    if (!directory) {
        struct stat status {};
        if (::lstat(root.c_str(), &status) != 0 && errno == ENOENT) return snapshot;
        return std::unexpected(KelvoraCacheClearError::cacheRootUnreadable(root.string()));
    }
    for (const auto& file : directory->regularFilesRecursively()) {
        snapshot.bytes += file.sizeBytes;
        ++snapshot.fileCount;
    }
    directory.reset();
    auto parent = storage::secureDirectory(root.parent_path(), false);
    if (!parent || !parent->removeDirectoryRecursively(root.filename().string()))
        return std::unexpected(KelvoraCacheClearError::cacheRootNotRemoved(root.string()));
    return snapshot;
}

ClearOutcome clearNow(const Dependencies& dependencies) {
    const auto& store = dependencies.analysisStore ? dependencies.analysisStore : KelvoraImportRuntime::aiAnalysisStore();
    // Opening first also imports the older feedback databases, some of which
    // lie below the cache root, before that root goes.
    if (auto prepared = store->prepareDurableFeedbackStorage(); !prepared)
        return std::unexpected(KelvoraCacheClearError::analysisDatabase(std::move(prepared.error())));
    if (auto cleared = store->clearAnalysisCache(); !cleared)
        return std::unexpected(KelvoraCacheClearError::analysisDatabase(std::move(cleared.error())));

    (dependencies.memoryCache ? *dependencies.memoryCache : ImageMemoryCache::shared()).removeAll();
    // The process's full-size decodes go with its thumbnails (a test's own
    // cache leaves the process's caches alone).
    if (!dependencies.memoryCache) ImageMemoryCache::fullSizeImages().removeAll();
    RawFullPreviewCache::clearRememberedPreviews();

    // Tombstones are durable evidence; older builds kept them in the identity
    // cache folder, which lies below the cache root in production.
    const auto& registry =
        dependencies.identityRegistry ? dependencies.identityRegistry : KelvoraImportRuntime::identityRegistry();
    if (!registry->migrateLegacyCollisionGuardFailures())
        return std::unexpected(KelvoraCacheClearError::identityEvidenceNotMoved(registry->cacheDirectory().string()));

    const auto root = cacheRootDirectory();
    auto removed = removeCacheRoot(root);
    if (!removed) return std::unexpected(std::move(removed.error()));
    recreateKnownCacheDirectories();
    auto& diskCache =
        dependencies.diskPreviewCacheManager ? *dependencies.diskPreviewCacheManager : DiskPreviewCacheManager::shared();
    diskCache.noteAllCachesCleared(removed->fileCount);
    return KelvoraCacheClearResult{removed->bytes, removed->fileCount, root.string()};
}

}  // namespace

std::filesystem::path cacheRootDirectory() {
    // Every runtime cache folder is "<root>/<name>"; the name here only
    // selects the folder whose parent is wanted.
    return storage::thumbnailCacheDirectory().parent_path();
}

std::future<ClearOutcome> clearAllCaches() { return clearAllCaches(Dependencies{}); }

std::future<ClearOutcome> clearAllCaches(Dependencies dependencies) {
    Reply reply;
    auto future = reply.future();
    Executor& executor = dependencies.executor ? *dependencies.executor : utilityPool();
    executor.post([reply = std::move(reply), dependencies = std::move(dependencies)]() mutable {
        reply.answer(clearNow(dependencies));
    });
    return future;
}

}  // namespace KelvoraCacheCleaner
}  // namespace kelvora
