#pragma once
// The cache cleaner: the one action that empties every rebuildable cache of
// the current environment at the person's request: the cached analyses in
// the analysis database (its feedback history stays), the memory image cache,
// the full-preview cache's remembered previews and the whole cache root on
// disk (RAW thumbnails, full previews, identity cache records in production).
// Durable data (feedback, culling marks, review states, collision guards and
// their tombstones, settings) lives elsewhere and is never touched. Afterwards
// the two preview folders exist again and the disk preview cache is told.
//
// Every step runs on the utility pool (the analysis store blocks and refuses
// the main thread); the caller gets a future and must never wait on it on the
// main thread. Two clearings at once are not serialised against each other.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "engine/analysis/import_ai_analysis_database_error.h"

namespace kelvora {

class Executor;
class ImageMemoryCache;
class DiskPreviewCacheManager;
class ImportAIAnalysisStore;
class ImportPhotoIdentityResolver;

// What one clearing removed: the regular files (not hidden) that were under
// the cache root just before it was removed, counted by one walk.
struct KelvoraCacheClearResult {
    std::int64_t removedBytes = 0;
    std::int64_t removedFileCount = 0;
    std::string cacheRootPath;

    friend bool operator==(const KelvoraCacheClearResult&, const KelvoraCacheClearResult&) = default;
};

struct KelvoraCacheClearError {
    enum class Case {
        analysisDatabase,     // the analysis store's own error, passed on unchanged
        cacheRootUnreadable,  // something stands at the root that cannot be opened safely
        cacheRootNotRemoved,  // the removal left something behind (a link, a hard-linked file, ...)
        identityEvidenceNotMoved,  // older collision tombstones in the cache could not be moved out first
        abandoned,            // the process stopped its pools before the clearing ran
    };

    Case kind = Case::abandoned;
    ImportAIAnalysisDatabaseError databaseError;  // for `analysisDatabase`
    std::string cacheRootPath;                    // for the root cases and the tombstones' root

    static KelvoraCacheClearError analysisDatabase(ImportAIAnalysisDatabaseError error) {
        return {Case::analysisDatabase, std::move(error), {}};
    }
    static KelvoraCacheClearError cacheRootUnreadable(std::string path) {
        return {Case::cacheRootUnreadable, {}, std::move(path)};
    }
    static KelvoraCacheClearError cacheRootNotRemoved(std::string path) {
        return {Case::cacheRootNotRemoved, {}, std::move(path)};
    }
    static KelvoraCacheClearError identityEvidenceNotMoved(std::string path) {
        return {Case::identityEvidenceNotMoved, {}, std::move(path)};
    }
    static KelvoraCacheClearError abandoned() { return {Case::abandoned, {}, {}}; }

    // The whole English sentence; a database error gives its own description.
    std::string description() const;

    friend bool operator==(const KelvoraCacheClearError&, const KelvoraCacheClearError&) = default;
};

namespace KelvoraCacheCleaner {

using ClearOutcome = std::expected<KelvoraCacheClearResult, KelvoraCacheClearError>;

// The parent folder of the runtime cache folders of the current environment:
// ~/.cache/Kelvora in production, <isolated root>/Caches otherwise (a
// fail-closed path in a production process without an account home).
// Computed on each call; creates nothing.
std::filesystem::path cacheRootDirectory();

// What a clearing works on; every member left empty takes the process's own.
struct Dependencies {
    std::shared_ptr<ImportAIAnalysisStore> analysisStore;  // default: KelvoraImportRuntime::aiAnalysisStore()
    std::shared_ptr<ImportPhotoIdentityResolver> identityRegistry;  // default: KelvoraImportRuntime::identityRegistry()
    ImageMemoryCache* memoryCache = nullptr;                // default: ImageMemoryCache::shared()
    DiskPreviewCacheManager* diskPreviewCacheManager = nullptr;  // default: DiskPreviewCacheManager::shared()
    Executor* executor = nullptr;                           // default: utilityPool()
};

// In order, each step only after the earlier ones succeeded: open (and
// migrate) the analysis database, delete its cached analyses, empty the memory
// image cache, forget the remembered full previews, copy collision
// tombstones an older build kept in the identity cache folder (below the
// cache root in production) beside the guards, count the cache root's
// regular files (hidden ones not counted), remove the root through its
// descriptor-anchored parent (a link inside is never followed), recreate
// the "ImportPreviews" and full-preview folders, tell the disk preview cache.
// Fails with the first error: a database error (nothing cleared yet), a root
// that cannot be opened or that the removal could not empty (the analyses,
// memory cache and remembered previews are already empty; the folders are not
// recreated and the disk cache is not told), or `abandoned`. Returns at once.
std::future<ClearOutcome> clearAllCaches();
std::future<ClearOutcome> clearAllCaches(Dependencies dependencies);

}  // namespace KelvoraCacheCleaner
}  // namespace kelvora
