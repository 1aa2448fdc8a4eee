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

#include "base/unique_fd.h"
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

// The cache folder as resolved once for one short operation (a lookup, the
// steps after an extraction), with its secure root opened at most once:
// resolving the folder and opening it cost far more than the file queries.
// Not shared between threads; not held across an extraction.
class CacheFolder {
public:
    CacheFolder();
    const std::filesystem::path& url() const { return url_; }
    // `url`'s path relative to the folder; none unless strictly inside it.
    std::optional<std::string> relative(const std::filesystem::path& url) const;
    // The secure root; opened with creation when asked, else only if it exists.
    KelvoraRuntimeStorage::SecureDirectory* root(bool createIfNeeded);

    std::optional<std::int64_t> size(const std::filesystem::path& url);
    bool exists(const std::filesystem::path& url);
    void remove(const std::filesystem::path& url);
    // Sets the access time to now (the disk budget's use mark).
    void touch(const std::filesystem::path& url);
    // SHA-256 of a regular single-link file directly inside the folder,
    // streamed from a descriptor; none when it cannot be read.
    std::optional<std::string> digest(const std::filesystem::path& url);
    std::string previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) const;

private:
    std::filesystem::path url_;
    std::shared_ptr<const RuntimeStorageOverride> override_;
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> root_;
    UniqueFd folderFd_;
};

// The lookup and provenance steps over a resolved folder.
bool isValid(CacheFolder& folder, const PreparedRawFullPreview& candidate, const std::filesystem::path& source,
             std::string_view key, const std::optional<std::string>& expected);
bool hasExpectedProvenance(CacheFolder& folder, const PreparedRawFullPreview& preview, std::string_view key,
                           const std::optional<std::string>& expected);
// `previewSHA256`: the preview's digest when it was taken while the preview
// was written (the file is then not read again); else it is read and hashed.
bool persistProvenance(CacheFolder& folder, const PreparedRawFullPreview& preview, std::string_view key,
                       std::string_view asset, const std::optional<std::string>& previewSHA256 = std::nullopt);
void invalidate(CacheFolder& folder, const PreparedRawFullPreview& preview, const std::filesystem::path& source,
                std::string_view key);
void remember(CacheFolder& folder, const PreparedRawFullPreview& preview, const std::filesystem::path& source,
              std::string_view key);
std::optional<PreparedRawFullPreview> lookup(CacheFolder& folder, const std::filesystem::path& source,
                                             std::string_view key, const std::optional<std::string>& expected);
void setRemembered(const std::string& identity, const PreparedRawFullPreview& preview);

// The disk budget's sequences for a file of the cache folder (always one of
// the budget's folders): mark it used; after a write, also ask for a cleanup.
void noteServed(CacheFolder& folder, const std::filesystem::path& url);
void noteWritten(CacheFolder& folder, const std::filesystem::path& url);

// The cache folder with a new temporary name: prefix, lower-case UUID, ".jpg".
std::filesystem::path temporaryCacheURL(const std::filesystem::path& folder, std::string_view prefix);

// The identity subsystem's digest diagnostics.
void countDerivedPreviewDigest();
void countSourceProvenanceRevalidation();

}  // namespace kelvora::raw_full_preview_detail
