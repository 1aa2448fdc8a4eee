#pragma once
// RawFullPreviewCache: one full-size JPEG preview per RAW photo revision, in
// the flat cache folder "ImportFullPreviews" of the runtime storage, each
// optionally bound by a provenance side file to the SHA-256 of its whole
// source file and to its own bytes.
//
// All members are static and synchronous; any thread may call them at once.
// Nothing throws or reports an error: every failure is an absent result or
// false, and no temporary file survives a call. Preparation blocks for the
// extraction (up to three exiftool runs of 45 s each), so callers run it off
// the main thread.
//
// Files are touched only through the secure directory of the cache folder
// (owner-only modes, no symbolic links followed). A file named by the naming
// rules is served only after it passes the validity test again; remembered
// entries are hints, never trusted alone. The naming rules, provenance
// records and the steps of lookup and preparation are private to the cache's
// implementation files (raw_full_preview_cache_internal.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/core/shared_enumerations.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

struct KnownEmbeddedJPEG;  // nikon_embedded_jpeg_extractor.h

struct ImportMediaItem;

// Where a preview's bytes came from; the declaration order is the order of
// every search over sources.
enum class RawFullPreviewSource {
    nikonEmbeddedJPEG,     // "nikon-embedded-jpeg"
    exifToolJpgFromRaw,    // "exiftool-jpg-from-raw"
    exifToolOtherImage,    // "exiftool-other-image"
    exifToolPreviewImage,  // "exiftool-preview-image"
};

std::string_view toString(RawFullPreviewSource source);
std::optional<RawFullPreviewSource> rawFullPreviewSourceFromString(std::string_view text);

struct PreparedRawFullPreview {
    std::filesystem::path url;  // the preview JPEG inside the cache folder
    RawFullPreviewSource source = RawFullPreviewSource::nikonEmbeddedJPEG;

    friend bool operator==(const PreparedRawFullPreview&, const PreparedRawFullPreview&) = default;
};

class RawFullPreviewCache {
public:
    RawFullPreviewCache() = delete;

    static constexpr std::int64_t minimumPreviewBytes = 1025;
    static constexpr int provenanceSchemaVersion = 1;
    static constexpr std::string_view cacheVersion = "full-v3-provenance";
    static constexpr std::string_view cacheFolderName = "ImportFullPreviews";

    // ---- Folder, names, remembered previews, lookup ----

    // The current cache folder: the runtime cache folder "ImportFullPreviews",
    // or, while a scope redirects it, the scope's folder as long as it is a
    // safe storage location (else the scope's fail-closed folder).
    static std::filesystem::path fullPreviewCacheDirectory();

    // "nef", "nrw", "cr2", "cr3", "arw", "dng", "raf", "orf", "rw2", "pef", "sr2".
    static const std::set<std::string, std::less<>>& rawExtensions();
    // Whether the URL's path extension, lower-cased, is a RAW extension.
    static bool isRawURL(const std::filesystem::path& url);

    // The item's own URL for a non-RAW item; for a RAW item the URL of its
    // remembered (or found) preview under its revision key; never extracts.
    static std::optional<std::filesystem::path> rememberedFullPreviewURL(const ImportMediaItem& item);
    // The same for a bare source URL and key (the scanner's RAW thumbnail path).
    static std::optional<std::filesystem::path> cachedFullPreviewURL(const std::filesystem::path& source,
                                                                     std::string_view cacheKey);

    // The lookup: may remember, touch or (with an expected SHA-256) delete
    // files that fail validation.
    static std::optional<PreparedRawFullPreview> rememberedFullPreview(
        const std::filesystem::path& source, std::string_view cacheKey,
        const std::optional<std::string>& expectedAssetSHA256);

    // Empties the remembered previews (the cache-clearing action, before it
    // deletes the folder).
    static void clearRememberedPreviews();

    // ---- Preparation ----

    // The item's own URL for a non-RAW item; for a RAW item the URL of
    // `prepareFullPreviewArtifact`.
    static std::optional<std::filesystem::path> prepareFullPreview(const ImportMediaItem& item);
    // None for a non-RAW item; otherwise the preview of its URL and revision
    // key, without an expected digest.
    static std::optional<PreparedRawFullPreview> prepareFullPreviewArtifact(const ImportMediaItem& item);

    // The preview of a RAW source for a revision key, extracted when the
    // lookup finds none. With an expected asset SHA-256 (64 lower-case hex
    // digits, else none) only a preview whose provenance binds it to that
    // digest is served, and a fresh one is made only from a source whose whole
    // file still has that digest. Concurrent calls for one revision share one
    // extraction; a failed preparation is remembered for a short while
    // (`failureMemorySeconds`), so its waiters and repeated requests do not
    // run the extraction chain again and again.
    static std::optional<PreparedRawFullPreview> prepareFullPreview(
        const std::filesystem::path& source, std::string_view cacheKey,
        const std::optional<std::string>& sourceAssetSHA256);

    // The preview made from exactly the bytes behind an open read-only
    // descriptor of a verified source. `sourceBindingIsValid` (any thread) is
    // asked before every costly step and before the result is published; the
    // result carries a provenance record for `sourceAssetSHA256`. The
    // descriptor stays the caller's; its offset is moved. With
    // `extractedPreviewBytes`, a call that extracted the preview itself with
    // our own extractor also hands over the preview's bytes, exactly as in
    // the file served, so the caller need not read the file back; it is left
    // empty otherwise (found in the cache, made by exiftool, too large).
    // `knownPreview`: an embedded JPEG the caller read through this very
    // descriptor while hashing the source; when it is the one our extractor
    // chooses, its bytes are written to the cache instead of being read again.
    static std::optional<PreparedRawFullPreview> prepareFullPreview(
        int readOnlySourceDescriptor, std::string_view sourceFilename, std::string_view cacheKey,
        std::string_view sourceAssetSHA256, const std::function<bool()>& sourceBindingIsValid,
        std::vector<std::uint8_t>* extractedPreviewBytes = nullptr, const KnownEmbeddedJPEG* knownPreview = nullptr);

    static constexpr double failureMemorySeconds = 15;
    // The clock of the failure memory (tests install a manual one; null
    // restores the system clock). The clock must outlive its use.
    static void setClockForTesting(const Clock* clock);

    // ---- exiftool batch extraction ----

    // Prepares the previews of many RAW items at once (their URLs and revision
    // keys): the embedded JPEG of each first, then one exiftool run per tag
    // for the rest. Their stems must be unique in the batch. True when at
    // least one preview was prepared (an empty list: true).
    static bool extractJpegFromRawBatch(const std::vector<ImportMediaItem>& items);
    // The stems (last component without extension, case kept) that occur
    // more than once, each once.
    static std::set<std::string> duplicateNameStems(const std::vector<std::filesystem::path>& urls);

    // ---- Scoping ----

    // Runs `operation` with the whole cache redirected to `directory` (absent:
    // no redirection), then restores the previous state, also when it throws.
    // Outside production an unsafe folder is replaced by a quarantine folder,
    // and a folder that becomes unsafe while in use by a fail-closed folder.
    template <class Operation>
    static auto withFullPreviewCacheDirectory(
        const std::optional<std::filesystem::path>& directory, Operation&& operation,
        std::optional<ImportAIFeedbackEnvironment> runtimeEnvironment = std::nullopt,
        const RuntimeFileManager* fileManager = nullptr,
        const std::optional<std::filesystem::path>& homeDirectory = std::nullopt,
        std::function<void()> storageIOPreparationHook = {}) {
        if (!directory) return operation();
        ScopeGuard guard(*directory, runtimeEnvironment, fileManager, homeDirectory,
                         std::move(storageIOPreparationHook));
        return operation();
    }

private:
    struct ScopeGuard {
        ScopeGuard(const std::filesystem::path& directory, std::optional<ImportAIFeedbackEnvironment> environment,
                   const RuntimeFileManager* fileManager, const std::optional<std::filesystem::path>& homeDirectory,
                   std::function<void()> hook);
        ~ScopeGuard();
        ScopeGuard(const ScopeGuard&) = delete;
        ScopeGuard& operator=(const ScopeGuard&) = delete;
        std::shared_ptr<const void> previous;
    };
};

}  // namespace kelvora
