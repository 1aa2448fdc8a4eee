// Collision guards: one persistent record per stable photo id listing every
// file bound to it with the evidence it was bound on. Registration succeeds
// only when the record agrees with the new evidence; a real disagreement
// marks the id ambiguous for good.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/cancellation.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text_split.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace {

constexpr std::int64_t kCurrentGuardSchemaVersion = 7;

nlohmann::json entryToJson(const CollisionGuardEntry& e) {
    nlohmann::json o = nlohmann::json::object();
    if (e.assetSHA256) o["assetSHA256"] = *e.assetSHA256;
    o["cacheRevisionKeyHash"] = e.cacheRevisionKeyHash;
    o["canonicalGuardDigest"] = e.canonicalGuardDigest;
    o["collisionProbe"] = e.collisionProbe;
    if (e.fullVisualDigest) o["fullVisualDigest"] = *e.fullVisualDigest;
    if (e.sourceContentWitness) o["sourceContentWitness"] = *e.sourceContentWitness;
    o["sourcePath"] = json::encodePath(e.sourcePath);
    return o;
}

std::optional<CollisionGuardEntry> entryFromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto probe = json::required<std::string>(o, "collisionProbe");
    auto keyHash = json::required<std::string>(o, "cacheRevisionKeyHash");
    auto path = json::requiredPath(o, "sourcePath");
    auto guard = json::required<std::string>(o, "canonicalGuardDigest");
    auto witness = json::optional<std::string>(o, "sourceContentWitness");
    auto asset = json::optional<std::string>(o, "assetSHA256");
    auto full = json::optional<std::string>(o, "fullVisualDigest");
    if (!probe || !keyHash || !path || !guard || !witness || !asset || !full) return std::nullopt;
    return CollisionGuardEntry{*probe, *keyHash, *path, *witness, *guard, *asset, *full};
}

// An entry the candidate supersedes: the same path showing the same bytes
// and picture, seen under another file version (only its mode, times or
// revision key changed). Replacing it keeps one entry per path instead of one
// per metadata change.
bool isSupersededBy(const CollisionGuardEntry& e, const CollisionGuardEntry& candidate) {
    return e.sourcePath == candidate.sourcePath && e.collisionProbe == candidate.collisionProbe &&
           e.canonicalGuardDigest == candidate.canonicalGuardDigest && e.fullVisualDigest == candidate.fullVisualDigest &&
           e.assetSHA256 && e.assetSHA256 == candidate.assetSHA256;
}

// Adds the candidate in place of the entries it supersedes.
void addEntry(CollisionGuardRecord& record, const CollisionGuardEntry& candidate) {
    std::erase_if(record.entries, [&](const CollisionGuardEntry& e) { return isSupersededBy(e, candidate); });
    record.entries.push_back(candidate);
}

// The same file version, the same evidence: nothing needs writing.
bool isExactMatch(const CollisionGuardEntry& e, const CollisionGuardEntry& candidate) {
    return e.collisionProbe == candidate.collisionProbe && e.cacheRevisionKeyHash == candidate.cacheRevisionKeyHash &&
           e.sourcePath == candidate.sourcePath && e.canonicalGuardDigest == candidate.canonicalGuardDigest &&
           e.sourceContentWitness && e.sourceContentWitness == candidate.sourceContentWitness && e.assetSHA256 &&
           e.assetSHA256 == candidate.assetSHA256;
}

}  // namespace

bool isReverifiableLegacyCollisionGuardSchemaVersion(std::int64_t version) {
    return version == 4 || version == 5 || version == 6;
}

std::optional<std::string> CollisionGuardRecord::encoded() const {
    nlohmann::json o = nlohmann::json::object();
    o["ambiguous"] = ambiguous;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : entries) list.push_back(entryToJson(e));
    o["entries"] = std::move(list);
    o["schemaVersion"] = schemaVersion;
    o["stablePhotoID"] = stablePhotoID;
    auto text = json::write(o, json::WriteOptions{.escapeSlashes = true});
    if (!text) return std::nullopt;
    return *text;
}

std::optional<CollisionGuardRecord> CollisionGuardRecord::decode(std::string_view data) {
    auto parsed = json::parse(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto ambiguous = json::required<bool>(*parsed, "ambiguous");
    auto entries = json::required<nlohmann::json>(*parsed, "entries");
    auto schema = json::required<std::int64_t>(*parsed, "schemaVersion");
    auto id = json::required<std::string>(*parsed, "stablePhotoID");
    if (!ambiguous || !entries || !schema || !id || !entries->is_array()) return std::nullopt;
    CollisionGuardRecord record;
    record.schemaVersion = *schema;
    record.stablePhotoID = *id;
    record.ambiguous = *ambiguous;
    for (const auto& item : *entries) {
        auto entry = entryFromJson(item);
        if (!entry) return std::nullopt;
        record.entries.push_back(std::move(*entry));
    }
    return record;
}

bool ImportPhotoIdentityResolver::collisionGuardHasConsistentVisualEvidence(const CollisionGuardRecord& record) {
    if (!ImportPhotoIdentity::validFourComponentID(record.stablePhotoID)) return false;
    if (record.schemaVersion != kCurrentGuardSchemaVersion || record.ambiguous || record.entries.empty()) return false;
    auto pieces = splitKeepingEmpty(record.stablePhotoID, ':');
    std::string_view fullComponent = pieces[3];
    const std::string& guardDigest = record.entries.front().canonicalGuardDigest;
    for (const auto& e : record.entries) {
        if (!e.sourceContentWitness || !e.assetSHA256 || !e.fullVisualDigest) return false;
        if (e.collisionProbe.empty() || e.cacheRevisionKeyHash.empty() || e.sourcePath.empty() ||
            e.canonicalGuardDigest.empty() || e.sourceContentWitness->empty())
            return false;
        if (!isLowerHexSha256(*e.assetSHA256) || !isLowerHexSha256(*e.fullVisualDigest)) return false;
        if (e.canonicalGuardDigest != guardDigest) return false;
        if (*e.fullVisualDigest != fullComponent) return false;
    }
    return true;
}

std::shared_ptr<std::mutex> ImportPhotoIdentityResolver::collisionGuardMutex(const std::string& stablePhotoID) {
    std::lock_guard lock(collisionLockMapLock_);
    auto& slot = collisionLocksByStableID_[stablePhotoID];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

namespace {

// A location as seen from its root folder: "shard/name".
std::string belowRoot(const ImportPhotoIdentityResolver::StorageLocation& location) {
    return location.folder.filename().string() + "/" + location.fileName;
}

}  // namespace

std::shared_ptr<IdentityStorageFolder> ImportPhotoIdentityResolver::openRootOf(const StorageLocation& location) const {
    // The root is opened (made when missing) so that a missing shard folder
    // reads as absent while a folder that cannot be opened reads as an error.
    return openFolder(location.folder.parent_path(), true);
}

std::shared_ptr<IdentityStorageFolder> ImportPhotoIdentityResolver::openGuardRoot() const {
    return openFolder(collisionGuardDirectory_, true);
}

IdentityStorageFolder::Existence ImportPhotoIdentityResolver::storedFileExistence(
    const StorageLocation& location, const std::shared_ptr<IdentityStorageFolder>& openRoot) const {
    auto root = openRoot ? openRoot : openRootOf(location);
    if (!root) return IdentityStorageFolder::Existence::error;
    return root->existence(belowRoot(location));
}

ImportPhotoIdentityResolver::GuardRead ImportPhotoIdentityResolver::readCollisionGuard(
    const std::string& stablePhotoID, CollisionGuardRecord& record,
    const std::shared_ptr<IdentityStorageFolder>& guardRoot) const {
    auto location = collisionGuardLocation(stablePhotoID);
    auto root = guardRoot ? guardRoot : openRootOf(location);
    if (!root) return GuardRead::unreadable;
    switch (root->existence(belowRoot(location))) {
    case IdentityStorageFolder::Existence::absent: return GuardRead::absent;
    case IdentityStorageFolder::Existence::error: return GuardRead::unreadable;
    case IdentityStorageFolder::Existence::present: break;
    }
    auto data = root->readData(belowRoot(location));
    // A file that exists but cannot be read now (descriptor exhaustion, an
    // I/O error) says nothing about the id: it is not evidence of ambiguity.
    if (!data) return GuardRead::unreadable;
    auto decoded = CollisionGuardRecord::decode(*data);
    if (!decoded || decoded->stablePhotoID != stablePhotoID || decoded->entries.empty()) return GuardRead::undecodable;
    record = std::move(*decoded);
    return GuardRead::decoded;
}

std::optional<CollisionGuardRecord> ImportPhotoIdentityResolver::loadCollisionGuard(
    const std::string& stablePhotoID) const {
    CollisionGuardRecord record;
    if (readCollisionGuard(stablePhotoID, record) != GuardRead::decoded) return std::nullopt;
    return record;
}

bool ImportPhotoIdentityResolver::persistCollisionGuard(CollisionGuardRecord record) const {
    std::sort(record.entries.begin(), record.entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.collisionProbe, a.cacheRevisionKeyHash, a.sourcePath) <
               std::tie(b.collisionProbe, b.cacheRevisionKeyHash, b.sourcePath);
    });
    auto data = record.encoded();
    if (!data) return false;
    auto location = collisionGuardLocation(record.stablePhotoID);
    auto folder = openFolder(location.folder, true);
    if (!folder) return false;
    return folder->writeDataAtomically(*data, location.fileName, 0600);
}

void ImportPhotoIdentityResolver::persistCollisionGuardFailure(const std::string& stablePhotoID) const {
    auto location = collisionGuardFailureLocation(stablePhotoID);
    if (auto folder = openFolder(location.folder, true))
        folder->writeDataAtomically(stablePhotoID, location.fileName, 0600);
}

IdentityStorageFolder::Existence ImportPhotoIdentityResolver::collisionGuardFailureExistence(
    const std::string& stablePhotoID, const std::shared_ptr<IdentityStorageFolder>& guardRoot) const {
    using Existence = IdentityStorageFolder::Existence;
    const auto current = storedFileExistence(collisionGuardFailureLocation(stablePhotoID), guardRoot);
    if (current != Existence::absent) return current;
    // A tombstone written by an older build in the cache folder: still
    // evidence, and copied beside the guards so that clearing the cache
    // cannot make the id read as verified again.
    const auto legacy = storedFileExistence(legacyCollisionGuardFailureLocation(stablePhotoID));
    if (legacy == Existence::present) persistCollisionGuardFailure(stablePhotoID);
    return legacy;
}

bool ImportPhotoIdentityResolver::migrateLegacyCollisionGuardFailures() const {
    const auto legacyFolder = legacyCollisionGuardFailureLocation(std::string()).folder;
    const auto currentFolder = collisionGuardFailureLocation(std::string()).folder;
    if (legacyFolder == currentFolder) return true;
    auto legacy = openFolder(legacyFolder, false);
    if (!legacy) {
        // Nothing to move when the folder is not there; anything else that
        // stands there cannot be read and must not be taken for "none".
        std::error_code error;
        const auto status = std::filesystem::symlink_status(legacyFolder, error);
        return status.type() == std::filesystem::file_type::not_found;
    }
    const auto names = legacy->entryNames(kLegacyTombstoneMigrationLimit);
    if (!names) return false;
    std::shared_ptr<IdentityStorageFolder> current;
    bool complete = true;
    for (const auto& name : *names) {
        // Tombstones are "<sha-256 of the id>.tombstone" directly in the
        // folder; other names (temporary dot-files, strays) are not evidence.
        constexpr std::string_view suffix = ".tombstone";
        if (!name.ends_with(suffix) || !isLowerHexSha256(std::string_view(name).substr(0, name.size() - suffix.size())))
            continue;
        if (!current) current = openFolder(currentFolder, true);
        if (!current) return false;
        if (current->existence(name) == IdentityStorageFolder::Existence::present) continue;
        // A tombstone that cannot be read (a link, a second hard link, an
        // I/O error) is not moved, and the migration is not complete.
        auto data = legacy->readData(name);
        if (!data || !current->writeDataAtomically(*data, name, 0600)) complete = false;
    }
    return complete;
}

void ImportPhotoIdentityResolver::markAmbiguous(CollisionGuardRecord& record, const CollisionGuardEntry& entry) {
    if (std::find(record.entries.begin(), record.entries.end(), entry) == record.entries.end())
        record.entries.push_back(entry);
    record.ambiguous = true;
    {
        std::lock_guard lock(stateLock_);
        ambiguousStableIDs_.insert(record.stablePhotoID);
        ++counters_.ambiguousCollisions;
        std::erase_if(memoryCache_,
                      [&](const auto& item) { return item.second.identity.stablePhotoID == record.stablePhotoID; });
    }
    if (!persistCollisionGuard(record)) persistCollisionGuardFailure(record.stablePhotoID);
    std::set<std::string> hashes;
    for (const auto& e : record.entries) hashes.insert(e.cacheRevisionKeyHash);
    for (const auto& hash : hashes) {
        if (hash.size() < 2) continue;
        if (auto folder = openFolder(cacheDirectory_ / hash.substr(0, 2), false)) folder->removeFile(hash + ".json");
    }
}

bool ImportPhotoIdentityResolver::migrateLegacyCollisionGuard(CollisionGuardRecord& record,
                                                              const CollisionGuardEntry& fresh) const {
    if (!isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion) || record.ambiguous ||
        record.entries.size() != 1 || !fresh.fullVisualDigest)
        return false;
    auto& old = record.entries.front();
    if (old.collisionProbe != fresh.collisionProbe || old.cacheRevisionKeyHash != fresh.cacheRevisionKeyHash ||
        old.sourcePath != fresh.sourcePath || old.sourceContentWitness != fresh.sourceContentWitness ||
        old.canonicalGuardDigest != fresh.canonicalGuardDigest || old.assetSHA256 != fresh.assetSHA256)
        return false;
    CollisionGuardRecord migrated = record;
    migrated.schemaVersion = kCurrentGuardSchemaVersion;
    migrated.entries.front().fullVisualDigest = fresh.fullVisualDigest;
    if (!collisionGuardHasConsistentVisualEvidence(migrated) || !persistCollisionGuard(migrated)) return false;
    record = std::move(migrated);
    return true;
}

std::optional<std::string> ImportPhotoIdentityResolver::currentFullVisualDigest(
    const ImportPhotoIdentityRequest& request, const std::string& assetSHA256) {
    if (config_.fullVisualDigestProvider) return config_.fullVisualDigestProvider(request.url);
    if (config_.renderer) {
        auto render = config_.renderer(request.url);
        if (render) {
            return render->fullVisualDigest ? render->fullVisualDigest : makeInjectedFullVisualDigest(*render);
        }
    }
    auto source = visualSource(request, assetSHA256);
    if (!source) return std::nullopt;
    auto display = decodeUprightForIdentity(*source, config_.renderContext);
    if (!display) return std::nullopt;
    return canonicalFullVisualEvidenceDigest(*display);
}

std::optional<std::string> ImportPhotoIdentityResolver::registerCollisionGuard(
    const ImportPhotoIdentity& identity, const ImportPhotoIdentityRequest& request,
    const std::string& canonicalGuardDigest, const std::string& assetSHA256,
    const std::optional<std::string>& fullVisualDigest, const std::string& expectedSourceContentWitness,
    const std::optional<std::string>& knownProbe, bool allowLegacyMigration, const std::string& knownSourcePath,
    std::function<bool()> sourceBindingValidator) {
    const std::string& id = identity.stablePhotoID;
    auto validator = sourceBindingValidator ? std::move(sourceBindingValidator) : [] { return true; };
    auto stillMatches = [&] { return sourceStillMatches(request, expectedSourceContentWitness); };

    std::optional<std::string> probe = knownProbe ? knownProbe : config_.collisionProbeProvider(request.url);
    if (!probe) return std::nullopt;
    if (probe->empty() || canonicalGuardDigest.empty() || assetSHA256.empty() || !stillMatches() || !validator())
        return std::nullopt;
    std::string cacheRevisionKeyHash = sha256Hex(request.cacheRevisionKey);

    auto mutex = collisionGuardMutex(id);
    std::lock_guard idLock(*mutex);

    if (currentTaskIsCancelled() || !stillMatches() || !validator()) return std::nullopt;
    {
        std::lock_guard lock(stateLock_);
        if (ambiguousStableIDs_.contains(id)) return std::nullopt;
    }
    // The checks and the write below are one short storage operation: the
    // protected roots are worked out once and the guard root opened once.
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;
    const auto guardRoot = openGuardRoot();
    if (!guardRoot) return std::nullopt;
    // A tombstone, or one whose presence cannot be told, refuses the id.
    if (collisionGuardFailureExistence(id, guardRoot) != IdentityStorageFolder::Existence::absent) return std::nullopt;

    // Only a guard known to be absent starts a new record: a guard that
    // cannot be examined or read is never overwritten.
    CollisionGuardRecord record;
    switch (readCollisionGuard(id, record, guardRoot)) {
    case GuardRead::absent: record = CollisionGuardRecord{kCurrentGuardSchemaVersion, id, false, {}}; break;
    case GuardRead::decoded:
        if (record.ambiguous) return std::nullopt;
        break;
    case GuardRead::unreadable:
    case GuardRead::undecodable: return std::nullopt;
    }

    CollisionGuardEntry candidate{*probe,
                                  cacheRevisionKeyHash,
                                  knownSourcePath,
                                  expectedSourceContentWitness,
                                  canonicalGuardDigest,
                                  assetSHA256,
                                  fullVisualDigest ? std::optional(normalizedNativeDigest(*fullVisualDigest))
                                                   : std::nullopt};

    auto ensureCurrentFullVisualDigest = [&]() -> bool {
        if (candidate.fullVisualDigest) return true;
        auto digest = currentFullVisualDigest(request, assetSHA256);
        if (!digest || digest->empty() || !stillMatches() || !validator()) return false;
        candidate.fullVisualDigest = normalizedNativeDigest(*digest);
        return true;
    };

    if (record.entries.empty()) {
        if (!ensureCurrentFullVisualDigest() || !stillMatches() || !validator()) return std::nullopt;
        record.entries = {candidate};
        if (!collisionGuardHasConsistentVisualEvidence(record) || !stillMatches() || !validator()) return std::nullopt;
        return persistCollisionGuard(record) ? probe : std::nullopt;
    }

    if (isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion)) {
        if (!allowLegacyMigration || !ensureCurrentFullVisualDigest() || !stillMatches() || !validator() ||
            !migrateLegacyCollisionGuard(record, candidate))
            return std::nullopt;
    }

    if (record.schemaVersion != kCurrentGuardSchemaVersion || !collisionGuardHasConsistentVisualEvidence(record)) {
        if (stillMatches() && validator()) markAmbiguous(record, candidate);
        return std::nullopt;
    }

    for (const auto& entry : record.entries) {
        if (isExactMatch(entry, candidate)) return stillMatches() && validator() ? probe : std::nullopt;
    }

    if (!ensureCurrentFullVisualDigest()) return std::nullopt;

    std::vector<const CollisionGuardEntry*> samePath;
    for (const auto& entry : record.entries) {
        if (entry.sourcePath == candidate.sourcePath && entry.sourceContentWitness &&
            *entry.sourceContentWitness == expectedSourceContentWitness)
            samePath.push_back(&entry);
    }
    if (!samePath.empty()) {
        if (!stillMatches()) return std::nullopt;
        bool valid = validator();
        bool agree = std::all_of(samePath.begin(), samePath.end(), [&](const CollisionGuardEntry* e) {
            return e->collisionProbe == candidate.collisionProbe &&
                   e->canonicalGuardDigest == candidate.canonicalGuardDigest &&
                   e->fullVisualDigest == candidate.fullVisualDigest;
        });
        if (!valid) return std::nullopt;
        if (!agree) {
            markAmbiguous(record, candidate);
            return std::nullopt;
        }
        addEntry(record, candidate);
        if (!collisionGuardHasConsistentVisualEvidence(record) || !stillMatches() || !validator()) return std::nullopt;
        return persistCollisionGuard(record) ? probe : std::nullopt;
    }

    {
        std::lock_guard lock(stateLock_);
        ++counters_.collisionEscalations;
        ++counters_.nativeCollisionEscalations;
    }
    bool differentPicture = std::any_of(record.entries.begin(), record.entries.end(), [&](const auto& e) {
        return e.canonicalGuardDigest != candidate.canonicalGuardDigest;
    });
    if (!differentPicture) {
        differentPicture = std::any_of(record.entries.begin(), record.entries.end(), [&](const auto& e) {
            return e.fullVisualDigest != candidate.fullVisualDigest;
        });
    }
    if (differentPicture) {
        if (stillMatches() && validator()) markAmbiguous(record, candidate);
        return std::nullopt;
    }
    addEntry(record, candidate);
    if (stillMatches() && validator() && collisionGuardHasConsistentVisualEvidence(record))
        return persistCollisionGuard(record) ? probe : std::nullopt;
    return std::nullopt;
}

}  // namespace kelvora
