#pragma once
// Shared state and helpers of the RawFullPreviewCache implementation files.
// Not for use outside them.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora::raw_full_preview_detail {

// The temporary redirection of the cache folder.
struct RuntimeStorageOverride {
    std::filesystem::path selectedDirectory;
    std::filesystem::path failClosedDirectory;
    ImportAIFeedbackEnvironment environment{};
    const RuntimeFileManager* fileManager = nullptr;
    std::optional<std::filesystem::path> homeDirectory;
    std::function<void()> ioPreparationHook;
};

// One preparation in flight; waiters block until `done`.
struct Flight {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool succeeded = false;
    std::string attempt;  // the preparer's key and expected digest
};

struct CacheState {
    std::mutex resolvedLock;
    std::map<std::string, PreparedRawFullPreview, std::less<>> resolvedPreviews;

    std::mutex cacheDirectoryLock;
    std::shared_ptr<const RuntimeStorageOverride> overriddenFullPreviewCacheDirectory;

    std::mutex preparationLock;
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> preparationGroups;
    // Failed preparations by key and expected digest: when they failed (clock uptime).
    std::map<std::string, std::uint64_t, std::less<>> recentFailures;
    const Clock* clock = nullptr;
};

// Created on first use, never released.
CacheState& state();

std::shared_ptr<const RuntimeStorageOverride> currentOverride();

// Removes a regular single-link file inside the cache folder (root opened
// without creating it); a URL outside the folder is left alone.
void removeCacheFile(const std::filesystem::path& url);
// Size of a regular file inside the cache folder.
std::optional<std::int64_t> cacheFileSize(const std::filesystem::path& url);
bool cacheFileExists(const std::filesystem::path& url);

// The disk budget's two sequences for a cached preview.
void noteServed(const std::filesystem::path& url);
void noteWritten(const std::filesystem::path& url);

// The cache folder with a new temporary name: prefix, lower-case UUID, ".jpg".
std::filesystem::path temporaryCacheURL(std::string_view prefix);

// The identity subsystem's digest diagnostics.
void countDerivedPreviewDigest();
void countSourceProvenanceRevalidation();

}  // namespace kelvora::raw_full_preview_detail
