#pragma once
// Prior marks of a scanned source and the two file helpers of the RAW
// thumbnail cache.
//
// Photos without a stored culling state take marks found next to them: the
// rating, pick or reject of an XMP side file, and the camera's protect flag
// (a file nobody may write, or one marked immutable), which makes a keeper.
// Stored states always win. The updates are computed on the scan's background
// task: one stored-state lookup, at most one side-file read and at most one
// status call per photo, and one listing per folder to learn which side files
// exist.
//
// Every function may run on any thread and keeps no state between calls;
// `ImportCullingStateLookup` implementations must be safe to call from the
// calling thread. Nothing throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

// Reading stored marks by key and path; the culling-state store implements it.
class ImportCullingStateLookup {
public:
    virtual ~ImportCullingStateLookup() = default;
    // The state stored under `sourceCacheKey` when its stored path is `sourcePath`.
    virtual std::optional<CullingMarks> load(std::string_view sourceCacheKey,
                                                   const std::filesystem::path& sourcePath) const = 0;
};

class ImportCullingStateStore;

// The culling-state store behind the lookup; the store must outlive it.
class ImportCullingStateStoreLookup final : public ImportCullingStateLookup {
public:
    explicit ImportCullingStateStoreLookup(ImportCullingStateStore& store) : store_(&store) {}
    std::optional<CullingMarks> load(std::string_view sourceCacheKey,
                                           const std::filesystem::path& sourcePath) const override;

private:
    ImportCullingStateStore* store_;
};

// One photo that takes prior marks.
struct DeferredSourceMetadataUpdate {
    std::filesystem::path itemID;
    std::string sourceCacheKey;
    std::optional<std::string> legacySourceCacheKey;
    std::int64_t rating = 0;
    bool isPicked = false;
    bool isRejected = false;
    bool cameraProtected = false;

    CullingMarks marks() const { return {rating, isPicked, isRejected}; }

    bool operator==(const DeferredSourceMetadataUpdate&) const = default;
};

namespace CameraMetadataService {

// The camera protect flag: the file's status (the final link not followed)
// grants write access to nobody (no bit of 0222), or it carries the immutable
// attribute. False when the status cannot be read.
bool isFileProtected(const std::filesystem::path& url);
// The same for the entry `name` of the folder open at `dirfd`.
bool isFileProtected(int dirfd, const char* name);

}  // namespace CameraMetadataService

namespace ImportScannerStatics {

// The side file of a photo: the photo's name with its extension replaced by
// "xmp", else by "XMP", when such an entry exists in the listing of its folder.
// `folderNames` lists the folder's side-file names (see sideFileNamesInFolder).
std::optional<std::filesystem::path> sideFileURL(const std::filesystem::path& photoURL,
                                                 const std::vector<std::string>& folderNames);
// The names in `folder` that end in ".xmp" or ".XMP", sorted; one listing,
// bounded (a folder of a million entries is not a shoot).
std::vector<std::string> sideFileNamesInFolder(const std::filesystem::path& folder,
                                               std::size_t maximumEntries = 1'000'000);

std::vector<DeferredSourceMetadataUpdate> deferredSourceMetadataUpdates(const std::vector<ImportMediaItem>& items,
                                                                        const ImportCullingStateLookup& store);
// The same over shared photos (a scan's list entries, none null), without a
// copy of them. A name of its own, so a braced list still picks the vector form.
std::vector<DeferredSourceMetadataUpdate> deferredSourceMetadataUpdatesOfShared(
    std::span<const std::shared_ptr<const ImportMediaItem>> items, const ImportCullingStateLookup& store);

// The items with each update's rating, pick and reject applied by id; updates
// for unknown ids are ignored.
std::vector<ImportMediaItem> items(const std::vector<ImportMediaItem>& items,
                                   const std::vector<DeferredSourceMetadataUpdate>& applying);

// The cached thumbnail at `relativePath` reads (no link followed) and decodes.
bool isReadablePreviewImage(std::string_view relativePath, const KelvoraRuntimeStorage::SecureDirectory& cache);

// Decodes `source` and writes it as a 0600 JPEG (quality 0.92, full size) at
// `relativePath` through the cache's atomic write; true when written.
bool convertToJPEG(const std::filesystem::path& source, std::string_view relativePath,
                   const KelvoraRuntimeStorage::SecureDirectory& cache);

}  // namespace ImportScannerStatics

}  // namespace kelvora
