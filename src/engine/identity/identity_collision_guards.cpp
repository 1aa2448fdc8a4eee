// Collision guards: the guard records and their coding, tombstones, the
// per-id mutexes and the upgrade of legacy records and tombstones.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "base/text_split.h"
#include "engine/identity/identity_collision_guards.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

namespace {

// Builds one entry's JSON object. The three optional fields are written only when they hold a
// value, so a decoded entry gets them back empty. The source path goes through json::encodePath,
// and requiredPath in entryFromJson reads it back.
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
    // The four required fields must all be present with the right type. The optional ones are read
    // through json::optional. An empty result from any helper rejects the entry, and in decode one
    // rejected entry rejects the whole record.
    auto probe = json::required<std::string>(o, "collisionProbe");
    auto keyHash = json::required<std::string>(o, "cacheRevisionKeyHash");
    auto path = json::requiredPath(o, "sourcePath");
    auto guard = json::required<std::string>(o, "canonicalGuardDigest");
    auto witness = json::optional<std::string>(o, "sourceContentWitness");
    auto asset = json::optional<std::string>(o, "assetSHA256");
    auto full = json::optional<std::string>(o, "fullVisualDigest");
    if (!probe || !keyHash || !path || !guard || !witness || !asset || !full) return std::nullopt;
    // The braces follow the declaration order of CollisionGuardEntry (probe, key hash, path,
    // witness, guard, asset, full), not the JSON key order. Reordering the struct's fields would
    // silently swap these strings.
    return CollisionGuardEntry{*probe, *keyHash, *path, *witness, *guard, *asset, *full};
}

// An entry the candidate supersedes: the same path showing the same bytes
// and picture, seen under another file version (only its mode, times or
// revision key changed). Replacing it keeps one entry per path instead of one
// per metadata change.
bool isSupersededBy(const CollisionGuardEntry& e, const CollisionGuardEntry& candidate) {
    // The revision key hash and the witness are deliberately left out of the comparison.
    // fullVisualDigest is compared as an optional, so two absent values match. The existing entry
    // must carry an asset SHA-256, so an entry without one is never replaced.
    return e.sourcePath == candidate.sourcePath && e.collisionProbe == candidate.collisionProbe &&
           e.canonicalGuardDigest == candidate.canonicalGuardDigest && e.fullVisualDigest == candidate.fullVisualDigest &&
           e.assetSHA256 && e.assetSHA256 == candidate.assetSHA256;
}

// A location as seen from its root folder: "shard/name".
std::string belowRoot(const IdentityStorageLocation& location) {
    // Example: a guard in guardDirectory_/ab gives "ab/<hash>.json", and a tombstone gives
    // "CollisionGuardFailures/<hash>.tombstone". Both are resolved from the parent folder that
    // openRootOf opens.
    return location.folder.filename().string() + "/" + location.fileName;
}

}  // namespace

bool isReverifiableLegacyCollisionGuardSchemaVersion(std::int64_t version) {
    // Only versions 4, 5 and 6 qualify. The current version 7 and anything below 4 are never
    // upgraded by migrateLegacyRecord.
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
    // Slashes are escaped in the output. A failure of json::write yields nullopt, which persist
    // turns into false.
    auto text = json::write(o, json::WriteOptions{.escapeSlashes = true});
    if (!text) return std::nullopt;
    return *text;
}

// The schema version is taken as stored and not checked here. hasConsistentVisualEvidence and
// migrateLegacyRecord decide what a given version may be used for.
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

// Only a reference to `folders` is kept, so that object must outlive this one.
IdentityCollisionGuards::IdentityCollisionGuards(std::filesystem::path guardDirectory,
                                                 std::filesystem::path cacheDirectory, const IdentityFolders& folders)
    : guardDirectory_(std::move(guardDirectory)), cacheDirectory_(std::move(cacheDirectory)), folders_(folders) {}

IdentityStorageLocation IdentityCollisionGuards::location(const std::string& stablePhotoID) const {
    // The file name is the SHA-256 hex of the id, and its first two characters pick the shard
    // folder. Example: a hash beginning "ab" lands in guardDirectory_/ab/<hash>.json.
    std::string name = sha256Hex(stablePhotoID);
    return {guardDirectory_ / name.substr(0, 2), name + ".json"};
}

IdentityStorageLocation IdentityCollisionGuards::failureLocation(const std::string& stablePhotoID) const {
    // Tombstones sit unsharded in one folder directly under guardDirectory_. Their root is
    // therefore the same guardDirectory_ as the guards' root, and one openRoot() serves both.
    return {guardDirectory_ / "CollisionGuardFailures", sha256Hex(stablePhotoID) + ".tombstone"};
}

IdentityStorageLocation IdentityCollisionGuards::legacyFailureLocation(const std::string& stablePhotoID) const {
    // Here the parent is cacheDirectory_, so checking a legacy tombstone opens the cache folder
    // rather than the guard root.
    return {cacheDirectory_ / "CollisionGuardFailures", sha256Hex(stablePhotoID) + ".tombstone"};
}

bool IdentityCollisionGuards::isExactMatch(const CollisionGuardEntry& e, const CollisionGuardEntry& candidate) {
    // Unlike isSupersededBy, this compares the revision key hash and the witness but not
    // fullVisualDigest. The existing entry must hold both a witness and an asset SHA-256, or
    // nothing matches it exactly.
    return e.collisionProbe == candidate.collisionProbe && e.cacheRevisionKeyHash == candidate.cacheRevisionKeyHash &&
           e.sourcePath == candidate.sourcePath && e.canonicalGuardDigest == candidate.canonicalGuardDigest &&
           e.sourceContentWitness && e.sourceContentWitness == candidate.sourceContentWitness && e.assetSHA256 &&
           e.assetSHA256 == candidate.assetSHA256;
}

void IdentityCollisionGuards::addEntry(CollisionGuardRecord& record, const CollisionGuardEntry& candidate) {
    // An identical earlier entry that has an asset SHA-256 is removed here and then appended
    // again, so a repeated add leaves no duplicate. Entry order is not kept; persist sorts the
    // entries.
    std::erase_if(record.entries, [&](const CollisionGuardEntry& e) { return isSupersededBy(e, candidate); });
    record.entries.push_back(candidate);
}

bool IdentityCollisionGuards::hasConsistentVisualEvidence(const CollisionGuardRecord& record) {
    if (!ImportPhotoIdentity::validFourComponentID(record.stablePhotoID)) return false;
    if (record.schemaVersion != currentSchemaVersion || record.ambiguous || record.entries.empty()) return false;
    // The indexing below relies on validFourComponentID having accepted the id, which ensures at
    // least four colon-separated pieces. Example: for id "p:a:b:c" the full component is "c", and
    // every entry's fullVisualDigest must equal "c".
    auto pieces = splitKeepingEmpty(record.stablePhotoID, ':');
    std::string_view fullComponent = pieces[3];
    // Every entry must share the first entry's canonical guard digest, meaning one picture across
    // all bound files.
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

std::shared_ptr<std::mutex> IdentityCollisionGuards::mutexFor(const std::string& stablePhotoID) {
    // mutexesLock_ is released on return, before the caller locks the returned mutex. Map entries
    // are never erased, so an id always gets the same mutex.
    std::lock_guard lock(mutexesLock_);
    auto& slot = mutexesByStableID_[stablePhotoID];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::shared_ptr<IdentityStorageFolder> IdentityCollisionGuards::openRootOf(const IdentityStorageLocation& location) const {
    // The root is opened (made when missing) so that a missing shard folder
    // reads as absent while a folder that cannot be opened reads as an error.
    return folders_.open(location.folder.parent_path(), true);
}

std::shared_ptr<IdentityStorageFolder> IdentityCollisionGuards::openRoot() const {
    return folders_.open(guardDirectory_, true);
}

IdentityStorageFolder::Existence IdentityCollisionGuards::storedFileExistence(
    const IdentityStorageLocation& location, const std::shared_ptr<IdentityStorageFolder>& openRoot) const {
    // Without a caller root, the location's parent is opened here. If it cannot be opened the
    // answer is error, never absent.
    auto root = openRoot ? openRoot : openRootOf(location);
    if (!root) return IdentityStorageFolder::Existence::error;
    return root->existence(belowRoot(location));
}

IdentityCollisionGuards::Read IdentityCollisionGuards::read(
    const std::string& stablePhotoID, CollisionGuardRecord& record,
    const std::shared_ptr<IdentityStorageFolder>& guardRoot) const {
    auto location = this->location(stablePhotoID);
    auto root = guardRoot ? guardRoot : openRootOf(location);
    if (!root) return Read::unreadable;
    // A missing file means no guard, while an existence check that fails is reported as unreadable
    // rather than absent.
    switch (root->existence(belowRoot(location))) {
    case IdentityStorageFolder::Existence::absent: return Read::absent;
    case IdentityStorageFolder::Existence::error: return Read::unreadable;
    case IdentityStorageFolder::Existence::present: break;
    }
    auto data = root->readData(belowRoot(location));
    // A file that exists but cannot be read now (descriptor exhaustion, an
    // I/O error) says nothing about the id: it is not evidence of ambiguity.
    if (!data) return Read::unreadable;
    auto decoded = CollisionGuardRecord::decode(*data);
    // A record filed under this id's hash but naming another id, or one with no entries, is
    // reported as undecodable, not absent.
    if (!decoded || decoded->stablePhotoID != stablePhotoID || decoded->entries.empty()) return Read::undecodable;
    record = std::move(*decoded);
    return Read::decoded;
}

bool IdentityCollisionGuards::persist(CollisionGuardRecord record) const {
    // The entries are sorted by probe, revision key hash and path, so the same set of entries
    // always encodes to the same bytes whatever order they were added in. Because the record is
    // taken by value, the caller's order is untouched.
    std::sort(record.entries.begin(), record.entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.collisionProbe, a.cacheRevisionKeyHash, a.sourcePath) <
               std::tie(b.collisionProbe, b.cacheRevisionKeyHash, b.sourcePath);
    });
    auto data = record.encoded();
    if (!data) return false;
    auto location = this->location(record.stablePhotoID);
    // The shard folder is created when missing. The write is atomic and the file gets mode 0600.
    auto folder = folders_.open(location.folder, true);
    if (!folder) return false;
    return folder->writeDataAtomically(*data, location.fileName, 0600);
}

void IdentityCollisionGuards::persistFailure(const std::string& stablePhotoID) const {
    auto location = failureLocation(stablePhotoID);
    // The tombstone's content is the id itself. Nothing is returned, so callers are not told about
    // a failed open or write.
    if (auto folder = folders_.open(location.folder, true))
        folder->writeDataAtomically(stablePhotoID, location.fileName, 0600);
}

IdentityStorageFolder::Existence IdentityCollisionGuards::failureExistence(
    const std::string& stablePhotoID, const std::shared_ptr<IdentityStorageFolder>& guardRoot) const {
    using Existence = IdentityStorageFolder::Existence;
    const auto current = storedFileExistence(failureLocation(stablePhotoID), guardRoot);
    // An error at the current location is returned as it stands. The legacy folder is consulted
    // only when the current tombstone is absent.
    if (current != Existence::absent) return current;
    // A tombstone written by an older build in the cache folder: still
    // evidence, and copied beside the guards so that clearing the cache
    // cannot make the id read as verified again.
    const auto legacy = storedFileExistence(legacyFailureLocation(stablePhotoID));
    if (legacy == Existence::present) persistFailure(stablePhotoID);
    return legacy;
}

bool IdentityCollisionGuards::migrateLegacyFailures() const {
    const auto legacyFolder = legacyFailureLocation(std::string()).folder;
    const auto currentFolder = failureLocation(std::string()).folder;
    // When both folders are the same, there is nothing to move.
    if (legacyFolder == currentFolder) return true;
    // The folder is opened without being created, so a missing cache folder is not made here.
    auto legacy = folders_.open(legacyFolder, false);
    if (!legacy) {
        // Nothing to move when the folder is not there; anything else that
        // stands there cannot be read and must not be taken for "none".
        std::error_code error;
        const auto status = std::filesystem::symlink_status(legacyFolder, error);
        // An error reading the status does not yield not_found, so it reports false rather than
        // "nothing to move".
        return status.type() == std::filesystem::file_type::not_found;
    }
    const auto names = legacy->entryNames(legacyTombstoneMigrationLimit);
    // When no list of names comes back, the migration reports false.
    if (!names) return false;
    std::shared_ptr<IdentityStorageFolder> current;
    bool complete = true;
    for (const auto& name : *names) {
        // Tombstones are "<sha-256 of the id>.tombstone" directly in the
        // folder; other names (temporary dot-files, strays) are not evidence.
        constexpr std::string_view suffix = ".tombstone";
        if (!name.ends_with(suffix) || !isLowerHexSha256(std::string_view(name).substr(0, name.size() - suffix.size())))
            continue;
        // The current folder is opened only once a tombstone name is found, so a legacy folder
        // with no tombstones creates nothing.
        if (!current) current = folders_.open(currentFolder, true);
        if (!current) return false;
        // A tombstone already present beside the guards is left as it is. Legacy files are never
        // deleted here.
        if (current->existence(name) == IdentityStorageFolder::Existence::present) continue;
        // A tombstone that cannot be read (a link, a second hard link, an
        // I/O error) is not moved, and the migration is not complete.
        auto data = legacy->readData(name);
        // The loop keeps going after a failure so that every other tombstone is still copied, and
        // the overall result is false.
        if (!data || !current->writeDataAtomically(*data, name, 0600)) complete = false;
    }
    return complete;
}

bool IdentityCollisionGuards::migrateLegacyRecord(CollisionGuardRecord& record,
                                                  const CollisionGuardEntry& fresh) const {
    // Only an unambiguous record of a reverifiable version with exactly one entry qualifies, and
    // only when the fresh entry brings a full visual digest.
    if (!isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion) || record.ambiguous ||
        record.entries.size() != 1 || !fresh.fullVisualDigest)
        return false;
    auto& old = record.entries.front();
    // Every piece of evidence except fullVisualDigest must match the fresh entry, including the
    // optional witness and the asset SHA-256.
    if (old.collisionProbe != fresh.collisionProbe || old.cacheRevisionKeyHash != fresh.cacheRevisionKeyHash ||
        old.sourcePath != fresh.sourcePath || old.sourceContentWitness != fresh.sourceContentWitness ||
        old.canonicalGuardDigest != fresh.canonicalGuardDigest || old.assetSHA256 != fresh.assetSHA256)
        return false;
    // The upgrade is built on a copy, so `record` stays unchanged whenever this returns false.
    CollisionGuardRecord migrated = record;
    migrated.schemaVersion = currentSchemaVersion;
    migrated.entries.front().fullVisualDigest = fresh.fullVisualDigest;
    // Storing happens only if the upgraded record passes the current check. Example: a fresh full
    // digest that differs from the id's fourth component fails it, and nothing is written.
    if (!hasConsistentVisualEvidence(migrated) || !persist(migrated)) return false;
    record = std::move(migrated);
    return true;
}

}  // namespace kelvora
