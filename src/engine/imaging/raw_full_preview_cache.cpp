// The cache folder, names, provenance records, remembered previews, lookup and
// validation; the folder redirection scope.

#include "engine/imaging/raw_full_preview_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <cerrno>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "base/write_all.h"
#include "engine/core/import_media_item.h"
#include "engine/runtime/import_photo_digest_diagnostics.h"
#include "engine/runtime/cache_revision_key.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

namespace storage = KelvoraRuntimeStorage;
using namespace raw_full_preview_detail;

namespace {

// The file name without its last extension, not shortened: "/p/DSC_1.NEF" gives "DSC_1". It is
// used as is in previewIdentity, and is shortened only for file names.
std::string stemOf(const std::filesystem::path& url) { return url.stem().string(); }

// The stem as it appears in a preview's file name. The longest name made from
// it, an atomic-write temporary of a side file under a verified key
// ("." stem "__" key(99) "__full-v3-provenance__src-exiftool-preview-image.jpg"
// ".provenance.json." uuid(36) ".tmp"), has 211 bytes besides the stem, and a
// file name has at most 255: a longer stem is replaced by its first bytes (cut
// at a character boundary), "~" and 16 hexadecimal digits of its SHA-256.
constexpr std::size_t kMaxNameStemBytes = 44;
constexpr std::size_t kStemDigestDigits = 16;

// Shortens a long stem so that every name built from it fits in a file name. A stem of at most 44
// bytes is returned unchanged. For a 60-byte stem, keep is 44 - 1 - 16 = 27. If byte 27 is a UTF-8
// continuation byte (10xxxxxx), the cut moves back to that character's lead byte. The result is at
// most 27 + 1 + 16 = 44 bytes. The digest is taken over the whole stem, so two long stems that
// share their first bytes still get different names unless the first 16 digits of their digests
// agree.
std::string nameStemOf(const std::filesystem::path& url) {
    std::string stem = stemOf(url);
    if (stem.size() <= kMaxNameStemBytes) return stem;
    std::size_t keep = kMaxNameStemBytes - 1 - kStemDigestDigits;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    return stem.substr(0, keep) + "~" + sha256Hex(std::string_view(stem)).substr(0, kStemDigestDigits);
}

// A textual normalisation, with no access to the file system. "." and ".." are resolved, and
// trailing slashes are dropped, except for a lone "/". So "/cache/x/" and "/cache/./x" give the
// same identity string.
std::string standardizedPath(const std::filesystem::path& url) {
    std::string s = url.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// SHA-256 of the preview's bytes, read through the secure root.
std::optional<std::string> previewDigest(CacheFolder& folder, const std::filesystem::path& url) {
    // Each digest derived from a preview's bytes is counted for the import diagnostics before the
    // file is hashed.
    countDerivedPreviewDigest();
    return folder.digest(url);
}

// True when the source changed at or after the time the preview was last modified. Equal times
// count as newer: for a preview and a source both at 100.5 s, the result is true. A preview
// without a readable time, or a source that cannot be stat'ed, gives false.
bool sourceIsNewer(CacheFolder& folder, const std::filesystem::path& source, const PreparedRawFullPreview& preview) {
    auto previewTime = folder.modificationDate(preview.url);
    if (!previewTime) return false;
    // The recorded status change time is preferred. Only when there is none does the source's own
    // modification time from stat decide, and stat follows a symbolic link to its target.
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

// All six fields are required, and an extractionSource string that names no known source rejects
// the whole record. The values themselves are not checked here: hasExpectedProvenance compares
// them with what it expects.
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

// Allocated once and never deleted, so the state stays usable by code that runs during exit.
// Initialisation of the function-local static is thread-safe.
CacheState& state() {
    static CacheState* s = new CacheState();
    return *s;
}

// Returns a copy of the shared pointer taken under the lock. A caller keeps the record it saw
// alive even if a ScopeGuard replaces or restores the redirection meanwhile.
std::shared_ptr<const RuntimeStorageOverride> currentOverride() {
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    return s.overriddenFullPreviewCacheDirectory;
}

namespace {

// The cache folder as the last operation without a redirection opened and
// checked it, reused by the operations that follow shortly after (a batch of
// previews from the prefetcher or the thumbnail lanes), so each of them need
// not resolve the storage root and the protected roots again. It is reused
// only while the inputs that name the folder are unchanged, for at most
// `kHeldFolderNanoseconds` after it was checked, and while the opened folder
// still stands at the path it was opened at (one read of the descriptor's
// path: a folder moved, removed or replaced is opened and checked afresh).
constexpr std::uint64_t kHeldFolderNanoseconds = 1'000'000'000;

// inputs and url name the folder. root is the open secure directory, shared with every CacheFolder
// that takes it. openedPath is where its descriptor pointed when it was checked, and checkedAt is
// the steady-clock time of that check.
struct HeldFolder {
    std::string inputs;
    std::filesystem::path url;
    std::shared_ptr<storage::SecureDirectory> root;
    std::filesystem::path openedPath;
    std::uint64_t checkedAt = 0;
};

std::mutex heldFolderLock;
// Created on the first hold and reused afterwards. Only its contents are ever replaced.
HeldFolder* heldFolder = nullptr;  // never destroyed

// A monotonic clock, so a change of the wall clock neither stretches nor cuts the one-second hold.
std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// What names the unredirected cache folder besides the process's fixed
// facts: the storage root, temporary and home variables.
std::string heldFolderInputs() {
    std::string inputs;
    // Each variable adds its value followed by a NUL. An unset variable is written as a one-byte
    // marker, so unset and set-to-empty give different inputs.
    for (const char* name : {"KELVORA_RUNTIME_STORAGE_ROOT", "TMPDIR", "HOME"}) {
        const char* value = std::getenv(name);
        inputs.append(value ? value : "\x01").push_back('\0');
    }
    return inputs;
}

// The entry is copied under the lock. The descriptor's path is then read outside the lock, so that
// a system call never runs while holding it. checkedAt comes from the same monotonic clock, so the
// unsigned difference cannot wrap. An entry is given up once it is more than 1,000,000,000 ns old.
std::optional<HeldFolder> takeHeldFolder(const std::string& inputs) {
    std::shared_ptr<storage::SecureDirectory> root;
    HeldFolder copy;
    {
        std::lock_guard guard(heldFolderLock);
        if (!heldFolder || heldFolder->inputs != inputs ||
            steadyNanoseconds() - heldFolder->checkedAt > kHeldFolderNanoseconds)
            return std::nullopt;
        copy = *heldFolder;
    }
    const auto now = storage::descriptorURL(copy.root->descriptor());
    // A folder that was moved, removed or replaced no longer resolves to the path it was opened
    // at. The caller then opens and checks the folder afresh.
    if (!now || *now != copy.openedPath) return std::nullopt;
    return copy;
}

// Replaces any earlier entry, so only the most recently checked folder is held.
void holdFolder(HeldFolder folder) {
    std::lock_guard guard(heldFolderLock);
    if (!heldFolder) heldFolder = new HeldFolder();
    *heldFolder = std::move(folder);
}

}  // namespace

void forgetHeldCacheFolder() {
    std::lock_guard guard(heldFolderLock);
    // A reset entry has empty inputs. heldFolderInputs always yields at least three NUL bytes, so
    // the reset entry never matches and the next operation opens and checks the folder again.
    if (heldFolder) *heldFolder = HeldFolder();
}

// The redirection is captured once, for this object's whole life. Under a redirection the held
// folder is neither taken nor stored. On a hit, the root is already open. Otherwise only the URL
// is set here, and root() opens the folder on first need.
CacheFolder::CacheFolder() : override_(currentOverride()) {
    if (!override_) {
        heldInputs_ = heldFolderInputs();
        if (auto held = takeHeldFolder(heldInputs_)) {
            url_ = std::move(held->url);
            root_ = std::move(held->root);
            openedPath_ = std::move(held->openedPath);
            return;
        }
    }
    url_ = RawFullPreviewCache::fullPreviewCacheDirectory();
}

// The relative path of a file below the folder. With url_ "/c", "/c/a/b.jpg" gives "a/b.jpg". "/c"
// itself gives nothing, and so does "/cc/x", because of the "/" added to the prefix.
std::optional<std::string> CacheFolder::relative(const std::filesystem::path& url) const {
    const std::string folder = url_.string();
    const std::string path = url.string();
    if (path == folder || !path.starts_with(folder + "/")) return std::nullopt;
    return path.substr(folder.size() + 1);
}

storage::SecureDirectory* CacheFolder::root(bool createIfNeeded) {
    // Once open, the folder exists: creating it again is moot.
    if (root_) return root_.get();
    // missing_ remembers a failed open, so later read-only calls do not try again. A call that
    // asks for creation still retries.
    if (missing_ && !createIfNeeded) return nullptr;
    if (override_) {
        const auto& fm = override_->fileManager ? *override_->fileManager : RuntimeFileManager::defaultManager();
        root_ = storage::secureDirectory(url_, createIfNeeded, fm, override_->homeDirectory,
                                         override_->ioPreparationHook);
    } else {
        root_ = storage::secureDirectory(url_, createIfNeeded);
    }
    if (!root_) {
        missing_ = true;
        return nullptr;
    }
    // Only an unredirected root whose descriptor path could be read is held for reuse. Without
    // that path, stillCurrent reports the folder as not current.
    openedPath_ = storage::descriptorURL(root_->descriptor());
    if (!override_ && openedPath_)
        holdFolder(HeldFolder{heldInputs_, url_, root_, *openedPath_, steadyNanoseconds()});
    return root_.get();
}

// False once the redirection record differs from the one captured at construction. The records are
// compared by pointer, so a new guard counts as a change even when it names the same directory. A
// root not yet opened counts as current. An open one must still stand at the path it was opened
// at.
bool CacheFolder::stillCurrent() const {
    if (currentOverride() != override_) return false;
    if (!root_) return true;
    const auto now = storage::descriptorURL(root_->descriptor());
    return now && openedPath_ && *now == *openedPath_;
}

namespace {

// O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps an open of a FIFO
// from blocking, and the type check that follows then rejects the FIFO.
constexpr int kLeafReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A regular file with one link only. A hard link that shares its data with a file outside the
// cache is neither read nor changed through the cache.
bool isSingleLinkRegular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

std::optional<struct stat> leafStatus(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isSingleLinkRegular(st))
        return std::nullopt;
    return st;
}

// Opens a regular single-link file of the folder for reading.
UniqueFd openLeaf(int folder, const std::string& name) {
    // The checks are repeated on the opened descriptor, because the name may be replaced between
    // an earlier fstatat and this openat. What is read is always the file that was checked.
    UniqueFd file(::openat(folder, name.c_str(), kLeafReadFlags));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !isSingleLinkRegular(st)) return {};
    return file;
}

}  // namespace

// A direct child of the folder, addressed relative to the root's descriptor. Any deeper path
// yields nothing here, and callers then go through the secure directory's own methods. That split
// repeats in each accessor below.
std::optional<CacheFolder::Leaf> CacheFolder::leaf(const std::filesystem::path& url, bool createIfNeeded) {
    auto rel = relative(url);
    if (!rel || rel->find('/') != std::string::npos) return std::nullopt;
    auto* r = root(createIfNeeded);
    if (!r) return std::nullopt;
    return Leaf{r->descriptor(), std::move(*rel)};
}

// For a direct child, the size comes from an lstat-like check that also demands a single-link
// regular file. A deeper path asks the secure root.
std::optional<std::int64_t> CacheFolder::size(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        auto st = leafStatus(l->folder, l->name);
        if (!st) return std::nullopt;
        return static_cast<std::int64_t>(st->st_size);
    }
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    return r->fileSize(*rel);
}

bool CacheFolder::exists(const std::filesystem::path& url) {
    // An existing file of another type, or one with more than one link, counts as absent.
    if (auto l = leaf(url, false)) return leafStatus(l->folder, l->name).has_value();
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    return r && r->fileExists(*rel);
}

std::optional<Date> CacheFolder::modificationDate(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        auto st = leafStatus(l->folder, l->name);
        if (!st) return std::nullopt;
        return Date::fromUnixTime(static_cast<double>(st->st_mtim.tv_sec) +
                                  static_cast<double>(st->st_mtim.tv_nsec) / 1'000'000'000.0);
    }
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    return r->fileModificationDate(*rel);
}

void CacheFolder::remove(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        // Only a regular single-link file goes; an absent one counts as removed.
        if (leafStatus(l->folder, l->name)) ::unlinkat(l->folder, l->name.c_str(), 0);
        return;
    }
    auto rel = relative(url);
    if (auto* r = rel ? root(false) : nullptr) r->remove(*rel, storage::StorageNodeKind::file);
}

// Reads to end of file in 16 KiB pieces, retrying a read interrupted by a signal. Any other read
// error fails the whole read, and no partial bytes are returned.
std::optional<std::string> CacheFolder::read(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        UniqueFd file = openLeaf(l->folder, l->name);
        if (!file) return std::nullopt;
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    return r->readData(*rel);
}

// Writes a hidden temporary file, flushes it with fdatasync and closes it, then renames it over
// the target. The name therefore never points at bytes that have not reached the disk. A target
// that exists but is not a single-link regular file is refused. Any failure unlinks the temporary
// file and returns false.
bool CacheFolder::writeAtomically(std::string_view bytes, const std::filesystem::path& url) {
    auto l = leaf(url, true);
    if (!l) {
        auto rel = relative(url);
        auto* r = rel ? root(true) : nullptr;
        return r && r->writeDataAtomically(bytes, *rel, 0600);
    }
    struct stat st {};
    if (::fstatat(l->folder, l->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isSingleLinkRegular(st)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // For example ".x.jpg.provenance.json.<uuid>.tmp": the longest form counted in the stem length
    // rule above. The random UUID and O_EXCL keep concurrent writers from sharing a temporary
    // file.
    const std::string temporary = "." + l->name + "." + Uuid::random().lowercased() + ".tmp";
    UniqueFd file(::openat(l->folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return false;
    const bool written = writeAll(file.get(), bytes);
    const bool flushed = written && ::fdatasync(file.get()) == 0;
    // A failed close also fails the write, and the target is left untouched.
    const bool closed = ::close(file.release()) == 0;
    if (!written || !flushed || !closed ||
        ::renameat(l->folder, temporary.c_str(), l->folder, l->name.c_str()) != 0) {
        ::unlinkat(l->folder, temporary.c_str(), 0);
        return false;
    }
    ::fsync(l->folder);
    return true;
}

// Any existing single-link regular file at the name is unlinked first. A file is then created
// exclusively, with mode 0600. Anything else at the name, or anything that appears between the
// unlink and the open, makes create return an empty descriptor.
UniqueFd CacheFolder::create(const std::filesystem::path& url) {
    auto l = leaf(url, true);
    if (!l) {
        auto rel = relative(url);
        auto* r = rel ? root(true) : nullptr;
        return r ? r->createExclusiveFile(*rel, true, 0600) : UniqueFd();
    }
    struct stat st {};
    if (::fstatat(l->folder, l->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isSingleLinkRegular(st) || ::unlinkat(l->folder, l->name.c_str(), 0) != 0) return {};
    } else if (errno != ENOENT) {
        return {};
    }
    return UniqueFd(::openat(l->folder, l->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Both names must be direct children for the descriptor route. Otherwise both are passed as
// relative paths to the secure root's moveFile. The source must be a single-link regular file. The
// destination must be absent or a single-link regular file, which the rename then replaces.
bool CacheFolder::move(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto a = leaf(from, true);
    auto b = leaf(to, true);
    if (!a || !b) {
        auto relFrom = relative(from);
        auto relTo = relative(to);
        auto* r = relFrom && relTo ? root(true) : nullptr;
        return r && r->moveFile(*relFrom, *relTo);
    }
    if (!leafStatus(a->folder, a->name)) return false;
    struct stat st {};
    if (::fstatat(b->folder, b->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isSingleLinkRegular(st)) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // Atomic: a reader sees the old file or the new one, never neither.
    return ::renameat(a->folder, a->name.c_str(), b->folder, b->name.c_str()) == 0;
}

// Marks a use by setting only the access time to now. The modification time is kept because
// sourceIsNewer compares against it, so a use never makes a stale preview look current.
void CacheFolder::touch(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        if (!leafStatus(l->folder, l->name)) return;
        struct timespec times[2] {};
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_nsec = UTIME_OMIT;  // the modification time stays
        ::utimensat(l->folder, l->name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return;
    }
    auto rel = relative(url);
    if (auto* r = rel ? root(false) : nullptr) r->touchAccessDate(*rel, Date::now());
}

// A direct child is hashed from its descriptor. A deeper path is first read whole into memory,
// then hashed.
std::optional<std::string> CacheFolder::digest(const std::filesystem::path& url) {
    if (auto l = leaf(url, false)) {
        UniqueFd file = openLeaf(l->folder, l->name);
        if (!file) return std::nullopt;
        auto hash = sha256OfDescriptor(file.get());
        if (!hash) return std::nullopt;
        return hash->hex;
    }
    auto rel = relative(url);
    auto* r = rel ? root(false) : nullptr;
    if (!r) return std::nullopt;
    auto bytes = r->readData(*rel);
    if (!bytes) return std::nullopt;
    return sha256Hex(std::string_view(*bytes));
}

// The key of the remembered-preview map: folder path, "|", full stem, key and cache version.
// Because the folder is part of the key, the same source under a redirected folder gets an entry
// of its own.
std::string CacheFolder::previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) const {
    return standardizedPath(url_) + "|" + stemOf(source) + "__" + std::string(cacheKey) + "__" +
           std::string(RawFullPreviewCache::cacheVersion);
}

// Every file of the cache folder lies in one of the budget's folders, so
// the budget's "is managed" test always passes here; the use mark goes
// through the root already open.
void noteServed(CacheFolder& folder, const std::filesystem::path& url) { folder.touch(url); }

// Besides the use mark, every write asks the shared disk budget to schedule a cleanup.
void noteWritten(CacheFolder& folder, const std::filesystem::path& url) {
    folder.touch(url);
    DiskPreviewCacheManager::shared().scheduleCleanup(false);
}

void countDerivedPreviewDigest() { ImportPhotoDigestDiagnostics::noteDerivedPreviewSHA256(); }
void countSourceProvenanceRevalidation() { ImportPhotoDigestDiagnostics::noteRawSourceProvenanceRevalidation(); }

// A name in the given folder made of the prefix, a random lowercase UUID and ".jpg", so concurrent
// preparations never share a temporary file.
std::filesystem::path temporaryCacheURL(const std::filesystem::path& folder, std::string_view prefix) {
    return folder / (std::string(prefix) + Uuid::random().lowercased() + ".jpg");
}

// The checks run in order, cheapest first. A file below minimumPreviewBytes is refused before any
// time is read or any provenance is hashed.
bool isValid(CacheFolder& folder, const PreparedRawFullPreview& candidate, const std::filesystem::path& source,
             std::string_view key, const std::optional<std::string>& expected) {
    auto size = folder.size(candidate.url);
    if (!size || *size < RawFullPreviewCache::minimumPreviewBytes) return false;
    // A verified key already binds the source's revision (its witness was
    // checked against the file); demanding a source time earlier than the
    // preview's as well would keep a preview stale for ever when the source's
    // change time lies ahead of this machine's clock.
    if (CacheRevisionKey(key).kind() != CacheRevisionKey::Kind::verified && kelvora::sourceIsNewer(folder, source, candidate)) return false;
    return hasExpectedProvenance(folder, candidate, key, expected);
}

bool hasExpectedProvenance(CacheFolder& folder, const PreparedRawFullPreview& preview, std::string_view key,
                           const std::optional<std::string>& expected) {
    // Without an expected source digest, provenance is not consulted at all, and only size and
    // time decide validity.
    if (!expected) return true;
    if (!folder.exists(preview.url)) return false;
    auto bytes = folder.read(provenanceURL(preview.url));
    if (!bytes) return false;
    auto record = decodeProvenance(*bytes);
    if (!record) return false;
    // Every field must match. The source digest must equal the expected one, and both digests must
    // be lowercase SHA-256 hex.
    if (record->schemaVersion != RawFullPreviewCache::provenanceSchemaVersion ||
        record->cacheVersion != RawFullPreviewCache::cacheVersion || record->cacheKey != key ||
        record->extractionSource != preview.source || record->sourceAssetSHA256 != *expected ||
        !isLowerHexSha256(record->sourceAssetSHA256) || !isLowerHexSha256(record->previewSHA256))
        return false;
    // The preview is hashed again on each such check, so bytes changed after the record was
    // written fail validation.
    auto digest = previewDigest(folder, preview.url);
    return digest && *digest == record->previewSHA256;
}

// Refuses a source digest that is not lowercase hex, and a preview outside the folder or missing.
// A preview digest supplied by the caller is used only when it is lowercase hex. Any other value
// fails the call; it does not fall back to hashing the file.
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
    // An empty string means the JSON could not be written, and no record is stored.
    if (bytes.empty()) return false;
    return folder.writeAtomically(bytes, provenanceURL(preview.url));
}

// Removes the preview and its provenance record, then drops the remembered entry. The entry goes
// only when it still names this very preview, so an entry another thread replaced meanwhile stays.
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
    // Only a preview that exists is remembered. Otherwise the map would send later lookups to a
    // missing file.
    if (!folder.exists(preview.url)) return;
    // The preview is shown with the RAW file's orientation.
    ImageOrientationRegistry::shared().registerSource(source, preview.url);
    noteServed(folder, preview.url);
    // insert_or_assign replaces an earlier preview remembered under the same identity.
    setRemembered(folder.previewIdentity(source, key), preview);
}

// Tries the remembered preview first, then one candidate name per kind, in the order of
// allSources. The first valid one is remembered and returned.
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
        // An invalid remembered preview is deleted only when a source digest was expected. Without
        // one, the failure came from size or time alone, and the files stay where they are.
        if (expected) invalidate(folder, *remembered, source, key);
    }
    for (auto kind : allSources) {
        PreparedRawFullPreview candidate{folder.url() / pathBoundPreviewName(source, key, kind),
                                         kind};
        if (isValid(folder, candidate, source, key, expected)) {
            remember(folder, candidate, source, key);
            return candidate;
        }
        // With an expected digest, each existing candidate that fails is deleted along with its
        // record, so that a stale preview cannot be picked up later without the check.
        if (expected && folder.exists(candidate.url)) invalidate(folder, candidate, source, key);
    }
    return std::nullopt;
}

}  // namespace raw_full_preview_detail

// ---------------------------------------------------------------- sources

std::string_view toString(RawFullPreviewSource source) {
    // These strings go into preview file names and provenance records. Changing one leaves the
    // existing files and records under the old string, where lookup and decodeProvenance no longer
    // find them.
    switch (source) {
        case RawFullPreviewSource::nikonEmbeddedJPEG: return "nikon-embedded-jpeg";
        case RawFullPreviewSource::exifToolJpgFromRaw: return "exiftool-jpg-from-raw";
        case RawFullPreviewSource::exifToolOtherImage: return "exiftool-other-image";
        case RawFullPreviewSource::exifToolPreviewImage: return "exiftool-preview-image";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// A linear search over allSources. Text that names no known source gives nothing.
std::optional<RawFullPreviewSource> rawFullPreviewSourceFromString(std::string_view text) {
    for (auto s : allSources)
        if (toString(s) == text) return s;
    return std::nullopt;
}

// ---------------------------------------------------------------- folder and names

std::filesystem::path RawFullPreviewCache::fullPreviewCacheDirectory() {
    // Without a redirection, the product cache folder is used. With one, the selected directory is
    // used only while it still passes the non-production check. Otherwise the call falls back to
    // the guard's fail-closed directory, a fresh path made when the guard was built.
    auto override = currentOverride();
    if (!override) return storage::cacheDirectory(cacheFolderName);
    const auto& fm = override->fileManager ? *override->fileManager : RuntimeFileManager::defaultManager();
    if (storage::isSafeNonProductionStorageURL(override->selectedDirectory, storage::StorageNodeKind::directory, fm,
                                               override->homeDirectory))
        return override->selectedDirectory;
    return override->failClosedDirectory;
}

// Built once from the decoder's extensions. std::less<> lets callers look up a string_view without
// building a string.
const std::set<std::string, std::less<>>& RawFullPreviewCache::rawExtensions() {
    static const std::set<std::string, std::less<>> extensions(photo_decoder::rawExtensions().begin(),
                                                               photo_decoder::rawExtensions().end());
    return extensions;
}

bool RawFullPreviewCache::isRawURL(const std::filesystem::path& url) { return photo_decoder::isRawExtension(url); }

namespace raw_full_preview_detail {

// Builds a CacheFolder for its URL alone. This may take the held folder, but it opens nothing new.
std::string previewIdentity(const std::filesystem::path& source, std::string_view cacheKey) {
    return CacheFolder().previewIdentity(source, cacheKey);
}

std::string descriptorPreviewIdentity(const std::filesystem::path& source,
                                                           std::string_view cacheKey,
                                                           std::string_view sourceAssetSHA256) {
    // Hashes the file name only, not the full path, with NUL separators. ("ab", "c") and ("a",
    // "bc") therefore hash differently.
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
    // For "/p/DSC_1.NEF" and key K with the Nikon kind, this gives "DSC_1__K__" + cacheVersion +
    // "__src-nikon-embedded-jpeg.jpg". Long stems are shortened by nameStemOf.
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
    // Appended to the whole file name: "x.jpg" gives "x.jpg.provenance.json".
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
    // The cache folder itself counts as created once its root is open. Any other path must lie
    // below it and may be nested.
    if (url.string() == root->url().string()) return true;
    auto relative = folder.relative(url);
    if (!relative) return false;
    return root->subdirectory(*relative, true) != nullptr;
}

// ---------------------------------------------------------------- rules

bool revisionKeyAllows(const std::filesystem::path& source, std::string_view cacheKey) {
    // A key containing "/" or NUL is refused before anything else looks at it, because it becomes
    // part of a single file name.
    if (cacheKey.find('/') != std::string_view::npos || cacheKey.find('\0') != std::string_view::npos) return false;
    return CacheRevisionKey(cacheKey).allows(source);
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
    // A failed write gives an empty string, and persistProvenance treats that as failure.
    auto bytes = json::write(record);
    return bytes ? *bytes : std::string();
}

bool previewHasExpectedProvenance(const PreparedRawFullPreview& preview,
                                                       std::string_view cacheKey,
                                                       const std::optional<std::string>& expectedAssetSHA256) {
    // Each of these wrappers runs inside an operation scope, with a CacheFolder of its own built
    // for that one call.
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
    // The held folder is forgotten too, so the next operation opens the cache folder and checks it
    // afresh.
    forgetHeldCacheFolder();
    auto& s = state();
    std::lock_guard guard(s.resolvedLock);
    s.resolvedPreviews.clear();
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::rememberedFullPreview(
    const std::filesystem::path& source, std::string_view cacheKey,
    const std::optional<std::string>& expectedAssetSHA256) {
    // The key is checked before the operation scope opens. lookup checks it again.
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
    // A file that is not RAW is its own full preview. For a RAW file, no source digest is
    // expected, so only size and time are checked.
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
    // Builds the redirection record and installs it, keeping the one it replaces. The destructor
    // puts that one back. Guards must therefore end in the reverse order of their creation, or an
    // older record is restored over a newer one.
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
    // A missing hook becomes a no-op, so the secure directory can always call it.
    record->ioPreparationHook = hook ? std::move(hook) : [] {};
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    previous = s.overriddenFullPreviewCacheDirectory;
    s.overriddenFullPreviewCacheDirectory = std::move(record);
}

RawFullPreviewCache::ScopeGuard::~ScopeGuard() {
    auto& s = state();
    std::lock_guard guard(s.cacheDirectoryLock);
    // Restores the record that was in place when this guard was built, which is empty when there
    // was none.
    s.overriddenFullPreviewCacheDirectory = std::static_pointer_cast<const RuntimeStorageOverride>(previous);
}

}  // namespace kelvora
