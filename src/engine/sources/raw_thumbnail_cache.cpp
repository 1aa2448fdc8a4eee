#include "engine/sources/raw_thumbnail_cache.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/sha256.h"
#include "base/utf8.h"
#include "engine/runtime/cache_revision_key.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/preview_flush_lane.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/secure_directory.h"
#include "engine/sources/source_metadata.h"

namespace kelvora::ImportScannerStatics {

namespace {

namespace storage = KelvoraRuntimeStorage;

// Files at or below this size are broken writes, never thumbnails.
constexpr std::int64_t maximumInvalidBytes = 1024;
// "-" plus 16 hex digits of the stem's SHA-256 on a shortened name.
constexpr std::size_t shortDigestHexDigits = 16;

bool isValidThumbnail(const storage::SecureDirectory& cache, std::string_view name) {
    auto size = cache.fileSize(name);
    return size && *size > maximumInvalidBytes && isReadablePreviewImage(name, cache);
}

// Orientation source, and a touch of the managed cache file.
void markUsed(const std::filesystem::path& source, const std::filesystem::path& url) {
    ImageOrientationRegistry::shared().registerSource(source, url);
    auto& budget = DiskPreviewCacheManager::shared();
    if (budget.isManagedCacheURL(url)) budget.touch(url);
}

// The key check after a new file was written: failure removes it.
std::optional<std::filesystem::path> finishNewFile(const storage::SecureDirectory& cache, std::string_view name,
                                                   const std::filesystem::path& source, std::string_view key,
                                                   bool converted) {
    const auto url = cache.url() / std::string(name);
    if (!thumbnailKeyAllows(source, key)) {
        cache.remove(name, storage::StorageNodeKind::file);
        return std::nullopt;
    }
    if (converted) ImageOrientationRegistry::shared().registerOrientation(ImageDisplayOrientation::up, url);
    else ImageOrientationRegistry::shared().registerSource(source, url);
    auto& budget = DiskPreviewCacheManager::shared();
    if (budget.isManagedCacheURL(url)) {
        budget.touch(url);
        budget.scheduleCleanup(false);
    }
    return url;
}

// One embedded-JPEG copy (the preview-size one, else the largest) of a NEF
// or NRW file into a fresh 0600 file under `name`, put on stable storage by
// the shared flush lane; true when the copy succeeded and the file decodes.
bool copyEmbeddedJPEG(const storage::SecureDirectory& cache, std::string_view name,
                      const std::filesystem::path& source, bool previewSize) {
    // The extractor serves only these; nothing is created for other kinds.
    if (!NikonEmbeddedJPEGExtractor::isNikonRawExtension(source)) return false;
    auto file = imaging_io::openRegularFile(source);
    if (!file) return false;
    const auto candidates = NikonEmbeddedJPEGExtractor::jpegLocations(file->fd.get());
    const auto chosen = previewSize ? NikonEmbeddedJPEGExtractor::choosePreview(candidates)
                                    : NikonEmbeddedJPEGExtractor::chooseBest(candidates);
    if (!chosen) return false;
    cache.remove(name, storage::StorageNodeKind::file);
    auto fd = cache.createExclusiveFile(name, true, 0600);
    if (!fd) return false;
    if (!NikonEmbeddedJPEGExtractor::extract(*chosen, file->fd.get(), fd.get(), false) ||
        !PreviewFlushLane::flush(fd.get())) {
        cache.remove(name, storage::StorageNodeKind::file);
        return false;
    }
    fd.reset();
    return isValidThumbnail(cache, name);
}

// The thumbnail folder as the last call opened and checked it, reused by the
// calls that follow shortly after (the thumbnail lanes prepare one photo
// after another), so each call need not resolve the folder and the
// protected roots again: only while it was asked for by the same path and
// home, for at most a second after its check, and while the opened folder
// still stands at the path it was opened at (one read of the descriptor's
// path; a folder moved, removed or replaced is opened and checked afresh).
constexpr auto kHeldFolderTime = std::chrono::seconds(1);

struct HeldFolder {
    std::string key;
    std::shared_ptr<storage::SecureDirectory> directory;
    std::filesystem::path openedPath;
    std::chrono::steady_clock::time_point checkedAt;
};

std::mutex heldFolderLock;
HeldFolder* heldFolder = nullptr;  // never destroyed

std::string heldFolderKey(const std::filesystem::path& cacheURL) {
    const char* home = std::getenv("HOME");
    return cacheURL.native() + '\0' + (home ? home : "\x01");
}

std::shared_ptr<storage::SecureDirectory> openCacheFolder(const std::filesystem::path& cacheURL, bool createIfNeeded) {
    const std::string key = heldFolderKey(cacheURL);
    std::optional<HeldFolder> held;
    {
        std::lock_guard guard(heldFolderLock);
        if (heldFolder && heldFolder->key == key &&
            std::chrono::steady_clock::now() - heldFolder->checkedAt <= kHeldFolderTime)
            held = *heldFolder;
    }
    if (held) {
        const auto now = storage::descriptorURL(held->directory->descriptor());
        if (now && *now == held->openedPath) return held->directory;
    }
    auto directory = storage::secureDirectory(cacheURL, createIfNeeded);
    if (!directory) return nullptr;
    if (auto opened = storage::descriptorURL(directory->descriptor())) {
        std::lock_guard guard(heldFolderLock);
        if (!heldFolder) heldFolder = new HeldFolder();
        *heldFolder = HeldFolder{key, directory, *opened, std::chrono::steady_clock::now()};
    }
    return directory;
}

}  // namespace

std::optional<std::string> thumbnailFileName(const std::filesystem::path& source, std::string_view sourceCacheKey) {
    if (sourceCacheKey.find('/') != std::string_view::npos || sourceCacheKey.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string stem = source.stem().string();
    std::string suffix = "__";
    suffix.append(sourceCacheKey).append(".jpg");
    if (stem.size() + suffix.size() <= maximumThumbnailNameBytes) return std::string(stem).append(suffix);
    std::string digest = "-";
    digest.append(sha256Hex(stem), 0, shortDigestHexDigits);
    if (suffix.size() + digest.size() >= maximumThumbnailNameBytes) return std::nullopt;
    std::size_t budget = maximumThumbnailNameBytes - suffix.size() - digest.size();
    // Back off to a scalar boundary; a malformed byte counts as its own unit.
    std::size_t cut = 0;
    while (cut < stem.size()) {
        char32_t scalar = 0;
        std::size_t length = utf8::decode(stem, cut, scalar);
        if (length == 0) length = 1;
        if (cut + length > budget) break;
        cut += length;
    }
    std::string name(stem, 0, cut);
    name.append(digest).append(suffix);
    return name;
}

bool thumbnailKeyAllows(const std::filesystem::path& source, std::string_view key) {
    return CacheRevisionKey(key).allows(source);
}

std::optional<std::filesystem::path> cachedPreviewURL(const std::filesystem::path& source,
                                                      const std::filesystem::path& cacheURL,
                                                      std::string_view sourceCacheKey) {
    if (!thumbnailKeyAllows(source, sourceCacheKey)) return std::nullopt;
    const auto name = thumbnailFileName(source, sourceCacheKey);
    if (!name) return std::nullopt;
    auto cache = openCacheFolder(cacheURL, false);
    if (!cache || !cache->fileExists(*name)) return std::nullopt;
    if (!isValidThumbnail(*cache, *name)) {
        cache->remove(*name, storage::StorageNodeKind::file);
        return std::nullopt;
    }
    if (!thumbnailKeyAllows(source, sourceCacheKey)) return std::nullopt;
    const auto url = cache->url() / *name;
    markUsed(source, url);
    return url;
}

std::optional<std::filesystem::path> prepareRawPreview(const std::filesystem::path& source,
                                                       const std::filesystem::path& cacheURL,
                                                       std::string_view sourceCacheKey) {
    if (!thumbnailKeyAllows(source, sourceCacheKey)) return std::nullopt;
    const auto name = thumbnailFileName(source, sourceCacheKey);
    if (!name) return std::nullopt;
    auto cache = openCacheFolder(cacheURL, true);
    if (!cache) return std::nullopt;

    // Reuse.
    if (cache->fileExists(*name) && isValidThumbnail(*cache, *name)) {
        if (!thumbnailKeyAllows(source, sourceCacheKey)) return std::nullopt;
        const auto url = cache->url() / *name;
        markUsed(source, url);
        return url;
    }

    // Preview-size embedded JPEG, then the largest one (NEF and NRW only;
    // the extractor refuses other formats at once).
    if (copyEmbeddedJPEG(*cache, *name, source, true))
        return finishNewFile(*cache, *name, source, sourceCacheKey, false);
    if (copyEmbeddedJPEG(*cache, *name, source, false))
        return finishNewFile(*cache, *name, source, sourceCacheKey, false);

    // Full-size preview: it serves as the thumbnail; nothing stays under the
    // thumbnail name.
    cache->remove(*name, storage::StorageNodeKind::file);
    if (auto full = RawFullPreviewCache::cachedFullPreviewURL(source, sourceCacheKey)) return full;
    if (thumbnailKeyAllows(source, sourceCacheKey)) {
        // The remembered-preview lookup, then one shared extraction per
        // preview path.
        if (auto prepared = RawFullPreviewCache::prepareFullPreview(source, sourceCacheKey, std::nullopt))
            return prepared->url;
    }

    // Conversion of the source itself, the costly last resort.
    if (!convertToJPEG(source, *name, *cache)) return std::nullopt;
    return finishNewFile(*cache, *name, source, sourceCacheKey, true);
}

}  // namespace kelvora::ImportScannerStatics
