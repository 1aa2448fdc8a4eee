#pragma once
// The culling-state store: the photographer's marks (rating, keeper pick,
// reject) for every photo ever marked, in one JSON file "culling-state.json".
// Marks are stored under the photo's source cache key and, once the identity
// service confirms the photo's stable id, copied under "photo-id:<id>" as
// well, so the same picture finds its marks again after a rename, a copy or a
// new cache key.
//
// Every operation is synchronous, may be called from any thread and takes the
// store's one lock; loading, encoding and the atomic file write happen under
// it. The identity checks of an association (which may hash the file) run
// before the lock is taken. Nothing throws: failures are silent in results,
// logged once, and visible through `hasPendingChanges()`.
//
// The file is decoded entry by entry: an entry this build cannot read (a
// missing field, a status text from a newer build) is kept as it was and
// written back unchanged; a file that is not a JSON object is kept aside as
// "culling-state.json.damaged-<UTC time>" (0600) before the first write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/import_photo_identity.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

class ImportPhotoIdentityRegistry;
namespace KelvoraRuntimeStorage {
class SecureDirectory;
}
struct ImportPhotoIdentityBindingProof;

struct ImportCullingState {
    std::string sourceCacheKey;
    std::string sourcePath;
    std::int64_t rating = 0;
    bool isPicked = false;
    bool isRejected = false;
    Date updatedAt;
    std::optional<bool> isAuthoritative;
    std::optional<ImportPhotoIdentityStatus> identityStatus;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;

    bool operator==(const ImportCullingState&) const = default;

    // Keys are the field names; absent optionals are left out; `updatedAt`
    // is ISO 8601 in UTC with whole seconds and a trailing "Z".
    nlohmann::json toJson() const;
    // The six first fields are required; an unknown identity status fails.
    static json::JsonResult<ImportCullingState> fromJson(const nlohmann::json& object);
};

class ImportCullingStateStore {
public:
    // The writable runtime root, "ImportCulling", "culling-state.json".
    static std::filesystem::path defaultURL();

    // Outside production a location that is not safe for this process (in a
    // product store, a link, a multiply linked file) is replaced by
    // <isolated root>/RejectedImportCullingInjection/<new uuid>/culling-state.json.
    // Reads nothing until first used.
    ImportCullingStateStore(std::filesystem::path url, std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                            const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                            std::optional<std::filesystem::path> homeDirectory = std::nullopt,
                            std::function<void()> ioPreparationHook = {});

    const std::filesystem::path& storageURL() const { return storageURL_; }
    const std::shared_ptr<ImportPhotoIdentityRegistry>& identityRegistry() const { return identityRegistry_; }

    // Unforced changes made while a bulk update is open are written once, when
    // the outermost update ends. An unmatched end keeps the depth at 0 and
    // still writes pending changes.
    void beginBulkUpdates();
    void endBulkUpdates();

    // The marks stored under the key, when they belong to the file at `sourcePath`.
    std::optional<ImportCullingState> load(const std::string& sourceCacheKey, const std::string& sourcePath);

    // Stores the state under its source cache key (its `updatedAt` rounded
    // down to whole seconds), and refreshes the marks of the photo entry
    // associated with the same key, keeping that entry's identity fields.
    // Written at once unless `deferPersistence` (or a bulk update is open).
    void recordMarks(ImportCullingState state, bool deferPersistence);

    // Re-keys a photo's marks to its confirmed stable id; returns the marks
    // now stored for it, or none when a check fails or no marks exist.
    std::optional<ImportCullingState> associateStablePhotoID(
        const std::string& stablePhotoID, const ImportPhotoIdentityRequest& request,
        const std::string& sourceCacheKey, const std::string& sourcePath,
        const std::optional<std::string>& assetSHA256,
        const std::optional<ImportPhotoIdentityBindingProof>& bindingProof,
        const std::optional<std::string>& legacySourceCacheKey, const std::optional<Date>& sourceStatusChangedAt);

    // The marks stored under confirmed stable ids ("photo-id:" entries) that
    // carry an asset SHA-256, with the stable id: what a photo whose own key
    // finds nothing may be matched against. A copy; reads nothing else.
    struct PhotoEntry {
        std::string stablePhotoID;
        ImportCullingState state;
    };
    std::vector<PhotoEntry> photoEntries();

    // True while the map holds changes that are not on disk (a failed write,
    // or an open bulk update). The quit path asks before it lets go.
    bool hasPendingChanges() const;

    static constexpr std::string_view photoKeyPrefix = "photo-id:";

private:
    void loadIfNeededLocked();
    void schedulePersistenceLocked(bool force);
    void writeLocked();
    void storeLocked(const std::string& key, const ImportCullingState& state);
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> openFolder(bool createIfNeeded) const;

    std::filesystem::path storageURL_;
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry_;
    const RuntimeFileManager* fileManager_;
    std::optional<std::filesystem::path> homeDirectory_;
    std::function<void()> ioPreparationHook_;

    mutable std::mutex mutex_;
    bool didLoad_ = false;
    std::map<std::string, ImportCullingState> states_;
    // Entries this build could not decode, written back as they were read.
    std::map<std::string, nlohmann::json> undecodedEntries_;
    // For each source cache key, the photo key whose entry was associated with it.
    std::map<std::string, std::string> photoKeyBySourceCacheKey_;
    // The bytes of a file that was not a JSON object, kept aside before the first write.
    std::optional<std::string> damagedFileBytes_;
    int bulkUpdateDepth_ = 0;
    bool hasPendingPersistence_ = false;
    bool loggedWriteFailure_ = false;
};

}  // namespace kelvora
