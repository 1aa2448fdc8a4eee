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

#include "base/date.h"
#include "base/unique_fd.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora::raw_full_preview_detail {

// Every source, in the order of every search over sources.
inline constexpr RawFullPreviewSource allSources[] = {
    RawFullPreviewSource::nikonEmbeddedJPEG,
    RawFullPreviewSource::exifToolJpgFromRaw,
    RawFullPreviewSource::exifToolOtherImage,
    RawFullPreviewSource::exifToolPreviewImage,
};

// exiftool's tag for each source it extracts, in the order they are tried.
struct ExifToolStep {
    const char* tag;
    RawFullPreviewSource source;
};
inline constexpr ExifToolStep exifToolSteps[] = {
    {"-JpgFromRaw", RawFullPreviewSource::exifToolJpgFromRaw},
    {"-OtherImage", RawFullPreviewSource::exifToolOtherImage},
    {"-PreviewImage", RawFullPreviewSource::exifToolPreviewImage},
};

// ---- Naming rules ----

// Folder path, "|", stem, "__", key, "__full-v3-provenance".
std::string previewIdentity(const std::filesystem::path& source, std::string_view cacheKey);
// "rawfd-", SHA-256(name NUL key NUL "full-v3-provenance"), "__asset-", the
// asset SHA-256, "__full-v3-provenance".
std::string descriptorPreviewIdentity(const std::filesystem::path& source, std::string_view cacheKey,
                                      std::string_view sourceAssetSHA256);
// File names of the two kinds of preview. A path-bound name starts with the
// source's stem; a stem longer than 44 bytes (which would make some name of
// the cache pass the file system's 255 bytes) is replaced by its first 27
// bytes or fewer (whole characters), "~" and the first 16 hexadecimal digits
// of its SHA-256.
std::string pathBoundPreviewName(const std::filesystem::path& source, std::string_view cacheKey,
                                 RawFullPreviewSource kind);
std::string descriptorBoundPreviewName(const std::filesystem::path& source, std::string_view cacheKey,
                                       std::string_view sourceAssetSHA256, RawFullPreviewSource kind);
// The preview's name with ".provenance.json" appended.
std::filesystem::path provenanceURL(const std::filesystem::path& previewURL);
// The synthetic source URL of descriptor-bound work: "/kelvora-descriptor-source/<name>".
std::filesystem::path descriptorSourceURL(std::string_view sourceFilename);

// A key allows full-preview work for a source: a "cache-revision-v2:" key
// only while its witness matches the file; "cache-revision-unverified:" and
// "raw-full-unverified:" keys never; keys holding "/" or NUL never (they
// would change the path of the preview); other keys always.
bool revisionKeyAllows(const std::filesystem::path& source, std::string_view cacheKey);

// A provenance side file as read: every key required with its JSON type, an
// extraction source that names a source; none for anything else.
struct Provenance {
    std::int64_t schemaVersion = 0;
    std::string cacheVersion;
    std::string cacheKey;
    RawFullPreviewSource extractionSource{};
    std::string sourceAssetSHA256;
    std::string previewSHA256;
};
std::optional<Provenance> decodeProvenance(std::string_view bytes);

// The compact, sorted-key JSON of a provenance record.
std::string provenanceJSON(std::string_view cacheKey, RawFullPreviewSource source,
                           std::string_view sourceAssetSHA256, std::string_view previewSHA256);

// ---- The cache's operations on the current folder (each resolves it once) ----

bool previewHasExpectedProvenance(const PreparedRawFullPreview& preview, std::string_view cacheKey,
                                  const std::optional<std::string>& expectedAssetSHA256);
bool persistProvenance(const PreparedRawFullPreview& preview, std::string_view cacheKey,
                       std::string_view sourceAssetSHA256);
bool sourceIsNewer(const std::filesystem::path& source, const PreparedRawFullPreview& preview);
void invalidate(const PreparedRawFullPreview& preview, const std::filesystem::path& source,
                std::string_view cacheKey);
void remember(const PreparedRawFullPreview& preview, const std::filesystem::path& source, std::string_view cacheKey);
std::optional<std::string> cacheRelativePath(const std::filesystem::path& url);
// Makes sure `url` (the folder or a folder inside it) exists.
bool createCacheDirectory(const std::filesystem::path& url);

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

// The cache folder as resolved once for one operation (a lookup, a
// preparation, a batch): the folder and the protected roots are resolved and
// checked once, when the folder is first opened, and every later file query
// or change works relative to that descriptor (openat, fstatat, renameat,
// unlinkat; no link followed, only regular single-link files touched).
// `stillCurrent()` says cheaply, after long work, whether it is still the
// cache folder. Without a redirection, a folder opened by an operation a
// moment ago is reused (see raw_full_preview_cache.cpp). Not shared between
// threads.
class CacheFolder {
public:
    CacheFolder();
    const std::filesystem::path& url() const { return url_; }
    // `url`'s path relative to the folder; none unless strictly inside it.
    std::optional<std::string> relative(const std::filesystem::path& url) const;
    // The secure root; opened (and checked) with creation when asked, else
    // only if it exists. A failed open without creation is not retried
    // without creation.
    KelvoraRuntimeStorage::SecureDirectory* root(bool createIfNeeded);
    // True while no redirection was installed or removed since this folder
    // was resolved and, once opened, the opened folder still stands at the
    // path it was opened at (not moved, not removed).
    bool stillCurrent() const;

    std::optional<std::int64_t> size(const std::filesystem::path& url);
    bool exists(const std::filesystem::path& url);
    void remove(const std::filesystem::path& url);
    std::optional<Date> modificationDate(const std::filesystem::path& url);
    std::optional<std::string> read(const std::filesystem::path& url);
    // Atomic replace (temporary file, fsync, rename, fsync of the folder), 0600.
    bool writeAtomically(std::string_view bytes, const std::filesystem::path& url);
    // A new 0600 file, replacing a regular single-link file at the name.
    UniqueFd create(const std::filesystem::path& url);
    // Renames a regular single-link file, replacing one at the destination.
    bool move(const std::filesystem::path& from, const std::filesystem::path& to);
    // Sets the access time to now (the disk budget's use mark).
    void touch(const std::filesystem::path& url);
    // SHA-256 of a regular single-link file inside the folder, streamed from
    // a descriptor; none when it cannot be read.
    std::optional<std::string> digest(const std::filesystem::path& url);
    std::string previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) const;

private:
    // The folder's descriptor and the leaf name for a file directly inside
    // it; none for anything else (deeper paths go through the secure root).
    struct Leaf {
        int folder;
        std::string name;
    };
    std::optional<Leaf> leaf(const std::filesystem::path& url, bool createIfNeeded);

    std::filesystem::path url_;
    std::shared_ptr<const RuntimeStorageOverride> override_;
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> root_;
    std::optional<std::filesystem::path> openedPath_;  // as the kernel reported it at open
    bool missing_ = false;                              // opening without creation failed
    std::string heldInputs_;                            // what named the folder (unredirected only)
};

// Drops the cache folder held for the operations that follow one another
// (the cache-clearing action, before it deletes the folder).
void forgetHeldCacheFolder();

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
