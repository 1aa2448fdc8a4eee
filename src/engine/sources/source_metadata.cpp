/*
 * Gathers the marks a source already carries for photos that have no stored culling state, and
 * checks and makes cached previews. For each such photo, its folder is listed once for .xmp/.XMP
 * side files and opened once as a descriptor. The side file's rating, pick and reject, and the
 * photo's write protection, become a DeferredSourceMetadataUpdate, which items() later applies by
 * photo id to a copy of the list. isReadablePreviewImage judges a cached preview by its sniffed
 * kind, and convertToJPEG decodes a photo and writes it into the cache as a JPEG.
 */
#include "engine/sources/source_metadata.h"

#include <turbojpeg.h>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <span>

#include "base/unique_fd.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/sources/source_keys.h"
#include "engine/sources/xmp_service.h"

namespace kelvora {

namespace {

constexpr int kThumbnailJPEGQuality = 92;

// A name of exactly ".xmp" is not a side file, and only all-lower or all-upper extensions match,
// so ".Xmp" is ignored.
bool endsWithSideFileExtension(std::string_view name) {
    return name.size() > 4 && (name.ends_with(".xmp") || name.ends_with(".XMP"));
}

}  // namespace

std::optional<CullingMarks> ImportCullingStateStoreLookup::load(std::string_view sourceCacheKey,
                                                                      const std::filesystem::path& sourcePath) const {
    // No stored state means no marks here, and deferredUpdates then reads the source's side file
    // instead.
    auto state = store_->load(std::string(sourceCacheKey), sourcePath.string());
    if (!state) return std::nullopt;
    return state->marks();
}

namespace CameraMetadataService {

bool isFileProtected(const std::filesystem::path& url) { return isFileProtected(AT_FDCWD, url.c_str()); }

bool isFileProtected(int dirfd, const char* name) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MODE, &sx) != 0) return false;
    // A file with no write bit for owner, group or others counts as protected; a failed status
    // call counts as unprotected.
    if ((sx.stx_mode & 0222) == 0) return true;
    // The immutable flag counts only where the file system reports, through stx_attributes_mask,
    // that it supports the attribute.
    return (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
}

}  // namespace CameraMetadataService

namespace ImportScannerStatics {

std::vector<std::string> sideFileNamesInFolder(const std::filesystem::path& folder, std::size_t maximumEntries) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    std::size_t seen = 0;
    while (dirent* e = ::readdir(dir)) {
        // A listing that long is not a shoot folder.
        if (++seen > maximumEntries) break;
        std::string_view name(e->d_name);
        if (endsWithSideFileExtension(name)) names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorted so that sideFileURL can binary-search the names.
    std::ranges::sort(names);
    return names;
}

std::optional<std::filesystem::path> sideFileURL(const std::filesystem::path& photoURL,
                                                 const std::vector<std::string>& folderNames) {
    const std::string stem = photoURL.stem().string();
    // The lower-case name is tried first and wins when both exist. stem() drops only the last
    // extension: "a.b.NEF" looks for "a.b.xmp".
    for (const char* extension : {".xmp", ".XMP"}) {
        const std::string name = stem + extension;
        if (std::ranges::binary_search(folderNames, name)) return photoURL.parent_path() / name;
    }
    return std::nullopt;
}

namespace {

// `itemAt(i)` is the i-th of `count` photos.
template <typename ItemAt>
std::vector<DeferredSourceMetadataUpdate> deferredUpdates(std::size_t count, ItemAt&& itemAt,
                                                          const ImportCullingStateLookup& store) {
    std::vector<DeferredSourceMetadataUpdate> updates;
    // Per folder: its side-file names from one listing, and a descriptor the
    // status calls start from instead of walking the whole path each time.
    struct Folder {
        std::vector<std::string> sideFiles;
        UniqueFd descriptor;
    };
    std::unordered_map<std::string, Folder> folders;
    for (std::size_t i = 0; i < count; ++i) {
        const ImportMediaItem& item = itemAt(i);
        // Photos with stored culling state are skipped, since their marks come from the store.
        if (store.load(item.cacheRevisionKey, item.url)) continue;

        const std::string& path = item.url.native();
        const std::size_t slash = path.rfind('/');
        // A bare name lies in ".", a file directly under the file-system root in "/"; the name is
        // the text after the last slash.
        const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto listed = folders.find(folderPath);
        if (listed == folders.end()) {
            Folder f{sideFileNamesInFolder(folderPath),
                     UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))};
            listed = folders.emplace(folderPath, std::move(f)).first;
        }
        XMPRatingMetadata side;
        // Without a matching side file, `side` keeps its defaults: no rating, pick or reject.
        if (!listed->second.sideFiles.empty())
            if (auto sideURL = sideFileURL(item.url, listed->second.sideFiles))
                side = XMPService::readMetadataFile(*sideURL);

        const int dirfd = listed->second.descriptor ? listed->second.descriptor.get() : AT_FDCWD;
        // A rejected photo is not checked for protection, so no update is both rejected and
        // picked.
        const bool cameraProtected =
            !side.isRejected && CameraMetadataService::isFileProtected(dirfd, dirfd == AT_FDCWD ? path.c_str()
                                                                                               : name.c_str());
        // Photos with nothing to report get no update.
        if (!side.hasRating && !side.isPicked && !side.isRejected && !cameraProtected) continue;

        DeferredSourceMetadataUpdate update;
        update.itemID = item.id;
        update.sourceCacheKey = item.cacheRevisionKey;
        update.legacySourceCacheKey = item.legacyCacheRevisionKey;
        update.rating = side.rating;
        // Write protection counts as a pick.
        update.isPicked = side.isPicked || cameraProtected;
        update.isRejected = side.isRejected;
        update.cameraProtected = cameraProtected;
        updates.push_back(std::move(update));
    }
    return updates;
}

}  // namespace

std::vector<DeferredSourceMetadataUpdate> deferredSourceMetadataUpdates(const std::vector<ImportMediaItem>& items,
                                                                        const ImportCullingStateLookup& store) {
    return deferredUpdates(items.size(), [&](std::size_t i) -> const ImportMediaItem& { return items[i]; }, store);
}

std::vector<DeferredSourceMetadataUpdate> deferredSourceMetadataUpdatesOfShared(
    std::span<const std::shared_ptr<const ImportMediaItem>> items, const ImportCullingStateLookup& store) {
    return deferredUpdates(items.size(), [&](std::size_t i) -> const ImportMediaItem& { return *items[i]; }, store);
}

std::vector<ImportMediaItem> items(const std::vector<ImportMediaItem>& list,
                                   const std::vector<DeferredSourceMetadataUpdate>& applying) {
    // Either way the caller gets a copy, and `list` itself is never changed.
    if (applying.empty()) return list;
    std::vector<ImportMediaItem> result = list;
    const auto index = indexMap(result);
    for (const auto& update : applying) {
        auto it = index.find(update.itemID);
        // An update whose photo id is not in the list is ignored.
        if (it == index.end()) continue;
        auto& item = result[it->second];
        item.setMarks(update.marks());
    }
    return result;
}

// A JPEG counts as readable when its header parses with sane dimensions and
// the data ends in the end-of-image marker (trailing zero padding allowed).
// This is no full decode: the lookup runs once per RAW photo per scan and on
// the main thread, and a truncated write still fails.
static bool jpegHeaderAndEndAreSound(std::span<const std::uint8_t> bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    if (end < 4 || bytes[end - 2] != 0xFF || bytes[end - 1] != 0xD9) return false;
    // tjDestroy releases the handle on every return path.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Only the header is parsed, with no pixels decoded.
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        return false;
    return width > 0 && height > 0 && width <= 65'535 && height <= 65'535;
}

bool isReadablePreviewImage(std::string_view relativePath, const KelvoraRuntimeStorage::SecureDirectory& cache) {
    auto data = cache.readData(relativePath);
    if (!data || data->empty()) return false;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
    switch (photo_decoder::sniff(bytes)) {
        case photo_decoder::FileKind::jpeg: return jpegHeaderAndEndAreSound(bytes);
        // TIFF and HEIF previews are decoded in full, so for them readable means decodable.
        case photo_decoder::FileKind::tiff: return photo_decoder::decodeTIFF(bytes).has_value();
        case photo_decoder::FileKind::heif: return photo_decoder::decodeHEIF(bytes).has_value();
        case photo_decoder::FileKind::unknown: return false;
    }
    return false;
}

bool convertToJPEG(const std::filesystem::path& source, std::string_view relativePath,
                   const KelvoraRuntimeStorage::SecureDirectory& cache) {
    auto image = photo_decoder::decodePhotoFile(source);
    if (!image) return false;
    auto jpeg = encodeJPEG(*image, kThumbnailJPEGQuality);
    if (!jpeg) return false;
    // A failed decode, encode or write each returns false; the written file gets mode 0600, read
    // and write for its owner only.
    return cache.writeDataAtomically(*jpeg, relativePath, 0600);
}

}  // namespace ImportScannerStatics

}  // namespace kelvora
