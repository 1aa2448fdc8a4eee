// The cache folder, names, provenance records, remembered previews, lookup and
// validation; the folder redirection scope.

#include "engine/imaging/raw_full_preview_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/identity/source_witness.h"
#include "engine/imaging/checked_folder.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

namespace storage = KelvoraRuntimeStorage;
using namespace raw_full_preview_detail;

namespace {

constexpr std::string_view verifiedKeyPrefix = "cache-revision-v2:";

std::string stemOf(const std::filesystem::path& url) { return url.stem().string(); }

// The stem as it appears in a preview's file name. The longest name made from
// it, an atomic-write temporary of a side file under a verified key
// ("." stem "__" key(99) "__full-v3-provenance__src-exiftool-preview-image.jpg"
// ".provenance.json." uuid(36) ".tmp"), has 211 bytes besides the stem, and a
// file name has at most 255: a longer stem is replaced by its first bytes (cut
// at a character boundary), "~" and 16 hexadecimal digits of its SHA-256.
constexpr std::size_t kMaxNameStemBytes = 44;
constexpr std::size_t kStemDigestDigits = 16;

std::string nameStemOf(const std::filesystem::path& url) {
    std::string stem = stemOf(url);
    if (stem.size() <= kMaxNameStemBytes) return stem;
    std::size_t keep = kMaxNameStemBytes - 1 - kStemDigestDigits;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    return stem.substr(0, keep) + "~" + sha256Hex(std::string_view(stem)).substr(0, kStemDigestDigits);
}

std::string standardizedPath(const std::filesystem::path& url) {
    std::string s = url.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

struct Provenance {
    std::int64_t schemaVersion = 0;
    std::string cacheVersion;
    std::string cacheKey;
    RawFullPreviewSource extractionSource{};
    std::string sourceAssetSHA256;
    std::string previewSHA256;
};

std::optional<Provenance> decodeProvenance(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed || !json::expectObject(*parsed, "provenance")) return std::nullopt;
    auto schema = json::required<std::int64_t>(*parsed, "schemaVersion");
    auto version = json::required<std::string>(*parsed, "cacheVersion");
    auto key = json::required<std::string>(*parsed, "cacheKey");
    auto source = json::required<std::string>(*parsed, "extractionSource");
    auto asset = json::required<std::string>(*parsed, "sourceAssetSHA256");
    auto preview = json::required<std::string>(*parsed, "previewSHA256");
    if (!schema || !version || !key || !source || !asset || !preview) return std::nullopt;
    auto kind = rawFullPreviewSourceFromString(*source);
    if (!kind) return std::nullopt;
    return Provenance{*schema, *version, *key, *kind, *asset, *preview};
}

// SHA-256 of the preview's bytes, read through the secure root.
std::optional<std::string> previewDigest(CacheFolder& folder, const std::filesystem::path& url) {
    countDerivedPreviewDigest();
    return folder.digest(url);
}

bool sourceIsNewer(CacheFolder& folder, const std::filesystem::path& source, const PreparedRawFullPreview& preview) {
    auto relative = folder.relative(preview.url);
    auto* root = folder.root(false);
    if (!relative || !root) return false;
    auto previewTime = root->fileModificationDate(*relative);
    if (!previewTime) return false;
    std::optional<Date> sourceTime = sourceStatusChangeDate(source);
    if (!sourceTime) {
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) return false;
        sourceTime = Date::fromUnixTime(static_cast<double>(st.st_mtim.tv_sec) +
                                        static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
    }
    return !(*sourceTime < *previewTime);
}

}  // namespace

// ---------------------------------------------------------------- detail

namespace raw_full_preview_detail {

CacheState& state() {
    static CacheState* s = new CacheState();
    return *s;
}

std::shared_ptr<const RuntimeStorageOverride> currentOverride() {
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    return s.overriddenFullPreviewCacheDirectory;
}

CacheFolder::CacheFolder() : override_(currentOverride()) { url_ = RawFullPreviewCache::fullPreviewCacheDirectory(); }

std::optional<std::string> CacheFolder::relative(const std::filesystem::path& url) const {
    const std::string folder = url_.string();
    const std::string path = url.string();
    if (path == folder || !path.starts_with(folder + "/")) return std::nullopt;
    return path.substr(folder.size() + 1);
}

storage::SecureDirectory* CacheFolder::root(bool createIfNeeded) {
    // Once open, the folder exists: creating it again is moot.
    if (root_) return root_.get();
    if (override_) {
        const auto& fm = override_->fileManager ? *override_->fileManager : RuntimeFileManager::defaultManager();
        root_ = storage::secureDirectory(url_, createIfNeeded, fm, override_->homeDirectory,
                                         override_->ioPreparationHook);
    } else {
        root_ = storage::secureDirectory(url_, createIfNeeded);
    }
    return root_.get();
}

std::optional<std::int64_t> CacheFolder::size(const std::filesystem::path& url) {
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    return r->fileSize(*rel);
}

bool CacheFolder::exists(const std::filesystem::path& url) {
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    return r && r->fileExists(*rel);
}

void CacheFolder::remove(const std::filesystem::path& url) {
    auto rel = relative(url);
    if (auto* r = rel ? root(false) : nullptr) r->remove(*rel, storage::StorageNodeKind::file);
}

void CacheFolder::touch(const std::filesystem::path& url) {
    auto rel = relative(url);
    if (auto* r = rel ? root(false) : nullptr) r->touchAccessDate(*rel, Date::now());
}

std::optional<std::string> CacheFolder::digest(const std::filesystem::path& url) {
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    // Previews lie directly in the folder: read them through a descriptor of
    // exactly the folder the secure root opened (same path as the kernel
    // reports, outside the product stores), streaming instead of loading the
    // whole file. Anything else goes through the secure root's own read.
    if (!folderFd_ && rel->find('/') == std::string::npos)
        folderFd_ = imaging_io::openCheckedFolder(
            url_, override_ && override_->fileManager ? *override_->fileManager : RuntimeFileManager::defaultManager(),
            override_ ? override_->homeDirectory : std::nullopt);
    if (folderFd_ && rel->find('/') == std::string::npos) {
        UniqueFd file(::openat(folderFd_.get(), rel->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
        auto hash = sha256OfDescriptor(file.get());
        if (!hash) return std::nullopt;
        return hash->hex;
    }
    auto bytes = r->readData(*rel);
    if (!bytes) return std::nullopt;
    return sha256Hex(std::string_view(*bytes));
}

std::string CacheFolder::previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) const {
    return standardizedPath(url_) + "|" + stemOf(source) + "__" + std::string(cacheKey) + "__" +
           std::string(RawFullPreviewCache::cacheVersion);
}

// Every file of the cache folder lies in one of the budget's folders, so
// the budget's "is managed" test always passes here; the use mark goes
// through the root already open.
void noteServed(CacheFolder& folder, const std::filesystem::path& url) { folder.touch(url); }

void noteWritten(CacheFolder& folder, const std::filesystem::path& url) {
    folder.touch(url);
    DiskPreviewCacheManager::shared().scheduleCleanup(false);
}

void countDerivedPreviewDigest() { ImportPhotoDigestDiagnostics::noteDerivedPreviewSHA256(); }
void countSourceProvenanceRevalidation() { ImportPhotoDigestDiagnostics::noteRawSourceProvenanceRevalidation(); }

std::filesystem::path temporaryCacheURL(const std::filesystem::path& folder, std::string_view prefix) {
    return folder / (std::string(prefix) + Uuid::random().lowercased() + ".jpg");
}

bool isValid(CacheFolder& folder, const PreparedRawFullPreview& candidate, const std::filesystem::path& source,
             std::string_view key, const std::optional<std::string>& expected) {
    auto size = folder.size(candidate.url);
    if (!size || *size < RawFullPreviewCache::minimumPreviewBytes) return false;
    // A verified key already binds the source's revision (its witness was
    // checked against the file); demanding a source time earlier than the
    // preview's as well would keep a preview stale for ever when the source's
    // change time lies ahead of this machine's clock.
    if (!key.starts_with(verifiedKeyPrefix) && kelvora::sourceIsNewer(folder, source, candidate)) return false;
    return hasExpectedProvenance(folder, candidate, key, expected);
}

bool hasExpectedProvenance(CacheFolder& folder, const PreparedRawFullPreview& preview, std::string_view key,
                           const std::optional<std::string>& expected) {
    if (!expected) return true;
    if (!folder.exists(preview.url)) return false;
    auto relative = folder.relative(provenanceURL(preview.url));
    auto* root = folder.root(false);
    if (!relative || !root) return false;
    auto bytes = root->readData(*relative);
    if (!bytes) return false;
    auto record = decodeProvenance(*bytes);
    if (!record) return false;
    if (record->schemaVersion != RawFullPreviewCache::provenanceSchemaVersion ||
        record->cacheVersion != RawFullPreviewCache::cacheVersion || record->cacheKey != key ||
        record->extractionSource != preview.source || record->sourceAssetSHA256 != *expected ||
        !isLowerHexSha256(record->sourceAssetSHA256) || !isLowerHexSha256(record->previewSHA256))
        return false;
    auto digest = previewDigest(folder, preview.url);
    return digest && *digest == record->previewSHA256;
}

bool persistProvenance(CacheFolder& folder, const PreparedRawFullPreview& preview, std::string_view key,
                       std::string_view asset, const std::optional<std::string>& previewSHA256) {
    if (!isLowerHexSha256(asset)) return false;
    if (!folder.relative(preview.url) || !folder.exists(preview.url)) return false;
    std::optional<std::string> digest;
    if (previewSHA256) {
        countDerivedPreviewDigest();  // derived as the preview was written
        if (isLowerHexSha256(*previewSHA256)) digest = previewSHA256;
    } else {
        digest = previewDigest(folder, preview.url);
    }
    if (!digest) return false;
    std::string bytes = provenanceJSON(key, preview.source, asset, *digest);
    if (bytes.empty()) return false;
    auto relative = folder.relative(provenanceURL(preview.url));
    auto* root = folder.root(true);
    if (!relative || !root) return false;
    return root->writeDataAtomically(bytes, *relative, 0600);
}

void invalidate(CacheFolder& folder, const PreparedRawFullPreview& preview, const std::filesystem::path& source,
                std::string_view key) {
    folder.remove(preview.url);
    folder.remove(provenanceURL(preview.url));
    const std::string identity = folder.previewIdentity(source, key);
    auto& s = state();
    std::lock_guard guard(s.resolvedLock);
    auto it = s.resolvedPreviews.find(identity);
    if (it != s.resolvedPreviews.end() && it->second == preview) s.resolvedPreviews.erase(it);
}

void setRemembered(const std::string& identity, const PreparedRawFullPreview& preview) {
    auto& s = state();
    std::lock_guard guard(s.resolvedLock);
    s.resolvedPreviews.insert_or_assign(identity, preview);
}

void remember(CacheFolder& folder, const PreparedRawFullPreview& preview, const std::filesystem::path& source,
              std::string_view key) {
    if (!folder.exists(preview.url)) return;
    // The preview is shown with the RAW file's orientation.
    ImageOrientationRegistry::shared().registerSource(source, preview.url);
    noteServed(folder, preview.url);
    setRemembered(folder.previewIdentity(source, key), preview);
}

std::optional<PreparedRawFullPreview> lookup(CacheFolder& folder, const std::filesystem::path& source,
                                             std::string_view key, const std::optional<std::string>& expected) {
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    const std::string identity = folder.previewIdentity(source, key);
    std::optional<PreparedRawFullPreview> remembered;
    {
        auto& s = state();
        std::lock_guard guard(s.resolvedLock);
        if (auto it = s.resolvedPreviews.find(identity); it != s.resolvedPreviews.end()) remembered = it->second;
    }
    if (remembered) {
        if (isValid(folder, *remembered, source, key, expected)) {
            noteServed(folder, remembered->url);
            return remembered;
        }
        if (expected) invalidate(folder, *remembered, source, key);
    }
    for (auto kind : allSources) {
        PreparedRawFullPreview candidate{folder.url() / pathBoundPreviewName(source, key, kind),
                                         kind};
        if (isValid(folder, candidate, source, key, expected)) {
            remember(folder, candidate, source, key);
            return candidate;
        }
        if (expected && folder.exists(candidate.url)) invalidate(folder, candidate, source, key);
    }
    return std::nullopt;
}

}  // namespace raw_full_preview_detail

// ---------------------------------------------------------------- sources

std::string_view toString(RawFullPreviewSource source) {
    switch (source) {
        case RawFullPreviewSource::nikonEmbeddedJPEG: return "nikon-embedded-jpeg";
        case RawFullPreviewSource::exifToolJpgFromRaw: return "exiftool-jpg-from-raw";
        case RawFullPreviewSource::exifToolOtherImage: return "exiftool-other-image";
        case RawFullPreviewSource::exifToolPreviewImage: return "exiftool-preview-image";
    }
    return "";
}

std::optional<RawFullPreviewSource> rawFullPreviewSourceFromString(std::string_view text) {
    for (auto s : allSources)
        if (toString(s) == text) return s;
    return std::nullopt;
}

// ---------------------------------------------------------------- folder and names

std::filesystem::path RawFullPreviewCache::fullPreviewCacheDirectory() {
    auto override = currentOverride();
    if (!override) return storage::cacheDirectory(cacheFolderName);
    const auto& fm = override->fileManager ? *override->fileManager : RuntimeFileManager::defaultManager();
    if (storage::isSafeNonProductionStorageURL(override->selectedDirectory, storage::StorageNodeKind::directory, fm,
                                               override->homeDirectory))
        return override->selectedDirectory;
    return override->failClosedDirectory;
}

const std::set<std::string, std::less<>>& RawFullPreviewCache::rawExtensions() {
    static const std::set<std::string, std::less<>> extensions(photo_decoder::rawExtensions().begin(),
                                                               photo_decoder::rawExtensions().end());
    return extensions;
}

bool RawFullPreviewCache::isRawURL(const std::filesystem::path& url) { return photo_decoder::isRawExtension(url); }

namespace raw_full_preview_detail {

std::string previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) {
    return CacheFolder().previewIdentity(source, cacheKey);
}

std::string descriptorPreviewIdentity(const std::filesystem::path& source,
                                                           std::string_view cacheKey,
                                                           std::string_view sourceAssetSHA256) {
    Sha256 h;
    h.update(source.filename().string());
    h.update(std::string_view("\0", 1));
    h.update(cacheKey);
    h.update(std::string_view("\0", 1));
    h.update(RawFullPreviewCache::cacheVersion);
    return "rawfd-" + h.finishHex() + "__asset-" + std::string(sourceAssetSHA256) + "__" + std::string(RawFullPreviewCache::cacheVersion);
}

std::string pathBoundPreviewName(const std::filesystem::path& source, std::string_view cacheKey,
                                                      RawFullPreviewSource kind) {
    return nameStemOf(source) + "__" + std::string(cacheKey) + "__" + std::string(RawFullPreviewCache::cacheVersion) + "__src-" +
           std::string(toString(kind)) + ".jpg";
}

std::string descriptorBoundPreviewName(const std::filesystem::path& source,
                                                            std::string_view cacheKey,
                                                            std::string_view sourceAssetSHA256,
                                                            RawFullPreviewSource kind) {
    return descriptorPreviewIdentity(source, cacheKey, sourceAssetSHA256) + "__src-" + std::string(toString(kind)) +
           ".jpg";
}

std::filesystem::path provenanceURL(const std::filesystem::path& previewURL) {
    return std::filesystem::path(previewURL.string() + ".provenance.json");
}

std::optional<std::string> cacheRelativePath(const std::filesystem::path& url) {
    return CacheFolder().relative(url);
}

bool createCacheDirectory(const std::filesystem::path& url) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    auto* root = folder.root(true);
    if (!root) return false;
    if (url.string() == root->url().string()) return true;
    auto relative = folder.relative(url);
    if (!relative) return false;
    return root->subdirectory(*relative, true) != nullptr;
}

// ---------------------------------------------------------------- rules

bool revisionKeyAllows(const std::filesystem::path& source, std::string_view cacheKey) {
    if (cacheKey.find('/') != std::string_view::npos || cacheKey.find('\0') != std::string_view::npos) return false;
    if (cacheKey.starts_with(verifiedKeyPrefix)) return revisionWitnessMatchesSource(source, cacheKey);
    if (cacheKey.starts_with("cache-revision-unverified:") || cacheKey.starts_with("raw-full-unverified:"))
        return false;
    return true;
}

bool sourceIsNewer(const std::filesystem::path& source, const PreparedRawFullPreview& preview) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    return kelvora::sourceIsNewer(folder, source, preview);
}

std::string provenanceJSON(std::string_view cacheKey, RawFullPreviewSource source,
                                                std::string_view sourceAssetSHA256, std::string_view previewSHA256) {
    nlohmann::json record = {
        {"schemaVersion", RawFullPreviewCache::provenanceSchemaVersion},
        {"cacheVersion", std::string(RawFullPreviewCache::cacheVersion)},
        {"cacheKey", std::string(cacheKey)},
        {"extractionSource", std::string(toString(source))},
        {"sourceAssetSHA256", std::string(sourceAssetSHA256)},
        {"previewSHA256", std::string(previewSHA256)},
    };
    auto bytes = json::write(record);
    return bytes ? *bytes : std::string();
}

bool previewHasExpectedProvenance(const PreparedRawFullPreview& preview,
                                                       std::string_view cacheKey,
                                                       const std::optional<std::string>& expectedAssetSHA256) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    return hasExpectedProvenance(folder, preview, cacheKey, expectedAssetSHA256);
}

bool persistProvenance(const PreparedRawFullPreview& preview, std::string_view cacheKey,
                                            std::string_view sourceAssetSHA256) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    return persistProvenance(folder, preview, cacheKey, sourceAssetSHA256);
}

void invalidate(const PreparedRawFullPreview& preview, const std::filesystem::path& source,
                                     std::string_view cacheKey) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    invalidate(folder, preview, source, cacheKey);
}

void remember(const PreparedRawFullPreview& preview, const std::filesystem::path& source,
                                   std::string_view cacheKey) {
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    remember(folder, preview, source, cacheKey);
}

}  // namespace raw_full_preview_detail

void RawFullPreviewCache::clearRememberedPreviews() {
    auto& s = state();
    std::lock_guard guard(s.resolvedLock);
    s.resolvedPreviews.clear();
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::rememberedFullPreview(
    const std::filesystem::path& source, std::string_view cacheKey,
    const std::optional<std::string>& expectedAssetSHA256) {
    if (!revisionKeyAllows(source, cacheKey)) return std::nullopt;
    storage::ProductStoreOperationScope operation;
    CacheFolder folder;
    return lookup(folder, source, cacheKey, expectedAssetSHA256);
}

std::optional<std::filesystem::path> RawFullPreviewCache::rememberedFullPreviewURL(const ImportMediaItem& item) {
    return cachedFullPreviewURL(item.url, item.cacheRevisionKey);
}

std::optional<std::filesystem::path> RawFullPreviewCache::cachedFullPreviewURL(const std::filesystem::path& source,
                                                                               std::string_view cacheKey) {
    if (!isRawURL(source)) return source;
    auto found = rememberedFullPreview(source, cacheKey, std::nullopt);
    if (!found) return std::nullopt;
    return found->url;
}

// ---------------------------------------------------------------- scoping

RawFullPreviewCache::ScopeGuard::ScopeGuard(const std::filesystem::path& directory,
                                            std::optional<ImportAIFeedbackEnvironment> environment,
                                            const RuntimeFileManager* fileManager,
                                            const std::optional<std::filesystem::path>& homeDirectory,
                                            std::function<void()> hook) {
    const auto env = environment.value_or(storage::currentEnvironment());
    const auto& fm = fileManager ? *fileManager : RuntimeFileManager::defaultManager();
    auto record = std::make_shared<RuntimeStorageOverride>();
    record->selectedDirectory = storage::isolatedNonProductionStorageURL(
        directory, storage::StorageNodeKind::directory, "RawFullPreviewCache", env, fm, homeDirectory);
    record->failClosedDirectory = storage::isolatedRuntimeRoot(env, fm, storage::RuntimeProcessInfo::current(),
                                                               homeDirectory) /
                                  "RawFullPreviewCacheRevalidation" / Uuid::random().lowercased();
    record->environment = env;
    record->fileManager = &fm;
    record->homeDirectory = homeDirectory;
    record->ioPreparationHook = hook ? std::move(hook) : [] {};
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    previous = s.overriddenFullPreviewCacheDirectory;
    s.overriddenFullPreviewCacheDirectory = std::move(record);
}

RawFullPreviewCache::ScopeGuard::~ScopeGuard() {
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    s.overriddenFullPreviewCacheDirectory = std::static_pointer_cast<const RuntimeStorageOverride>(previous);
}

}  // namespace kelvora
