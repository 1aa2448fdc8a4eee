#pragma once
// The collision guards of the identity resolver: one persistent record per
// stable photo id listing every file bound to it with the evidence it was
// bound on, failure tombstones that mark an id ambiguous for good, and the
// per-id mutex that orders every check and change of one id's guard.
//
// Owned by the resolver, which decides registrations and statuses on what is
// read and written here. Any thread; the file operations block on the disk
// and never throw (failures are absent results or false).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/identity/identity_storage_folder.h"

namespace kelvora {

// One file seen for a stable photo id, with the evidence it was bound on.
struct CollisionGuardEntry {
    std::string collisionProbe;
    std::string cacheRevisionKeyHash;
    std::string sourcePath;
    std::optional<std::string> sourceContentWitness;
    std::string canonicalGuardDigest;
    std::optional<std::string> assetSHA256;
    std::optional<std::string> fullVisualDigest;

    bool operator==(const CollisionGuardEntry&) const = default;
};

// The persistent guard of one stable photo id.
struct CollisionGuardRecord {
    std::int64_t schemaVersion = 7;
    std::string stablePhotoID;
    bool ambiguous = false;
    std::vector<CollisionGuardEntry> entries;

    bool operator==(const CollisionGuardRecord&) const = default;

    // Compact JSON with sorted keys, absent optionals left out, "/" escaped.
    std::optional<std::string> encoded() const;
    // Strict: the four record keys and the four required entry keys must be
    // present with their types; unknown keys are ignored.
    static std::optional<CollisionGuardRecord> decode(std::string_view data);
};

// The guard versions that a fresh resolution may upgrade to the current one.
bool isReverifiableLegacyCollisionGuardSchemaVersion(std::int64_t version);

class IdentityCollisionGuards {
public:
    static constexpr std::int64_t currentSchemaVersion = 7;
    // Far more tombstones than any real library produces; bounds the walk.
    static constexpr std::size_t legacyTombstoneMigrationLimit = 100'000;

    // `cacheDirectory`: where older builds kept the tombstones.
    IdentityCollisionGuards(std::filesystem::path guardDirectory, std::filesystem::path cacheDirectory,
                            const IdentityFolders& folders);
    IdentityCollisionGuards(const IdentityCollisionGuards&) = delete;
    IdentityCollisionGuards& operator=(const IdentityCollisionGuards&) = delete;

    const std::filesystem::path& directory() const { return guardDirectory_; }

    // Guard files: shard folder (first two digits of the id's hash) and name.
    IdentityStorageLocation location(const std::string& stablePhotoID) const;
    // Tombstones: beside the guards (durable evidence, never in the cache
    // folder, which the cache-clearing action may remove); older builds kept
    // them in the cache folder.
    IdentityStorageLocation failureLocation(const std::string& stablePhotoID) const;
    IdentityStorageLocation legacyFailureLocation(const std::string& stablePhotoID) const;

    // The mutex of one id (made on first use, kept for the owner's life).
    std::shared_ptr<std::mutex> mutexFor(const std::string& stablePhotoID);

    // The root of the guards and their tombstones (made when missing), so one
    // check sequence opens it once and passes it to the reads below.
    std::shared_ptr<IdentityStorageFolder> openRoot() const;

    // Reading a guard: absent file, a read that failed now, or decoded.
    enum class Read { absent, unreadable, undecodable, decoded };
    // `guardRoot`: the root the caller has open; else opened here.
    Read read(const std::string& stablePhotoID, CollisionGuardRecord& record,
              const std::shared_ptr<IdentityStorageFolder>& guardRoot = nullptr) const;
    // Writes the record with its entries sorted; false when it was not written.
    bool persist(CollisionGuardRecord record) const;
    void persistFailure(const std::string& stablePhotoID) const;
    // Whether the id's tombstone is there; one found in the cache folder
    // counts too and is copied beside the guards.
    IdentityStorageFolder::Existence failureExistence(
        const std::string& stablePhotoID, const std::shared_ptr<IdentityStorageFolder>& guardRoot = nullptr) const;
    // Copies every tombstone still in the cache folder beside the guards. True
    // when none is left uncopied; false when one could not be read or written,
    // or more than `legacyTombstoneMigrationLimit` are there.
    bool migrateLegacyFailures() const;

    // Upgrades a legacy record of one entry that the fresh entry repeats
    // (with its full visual digest) to the current version and stores it.
    bool migrateLegacyRecord(CollisionGuardRecord& record, const CollisionGuardEntry& fresh) const;
    // A current, unambiguous record whose entries all carry complete evidence
    // of one picture, the one its id names.
    static bool hasConsistentVisualEvidence(const CollisionGuardRecord& record);
    // The same file version, the same evidence: nothing needs writing.
    static bool isExactMatch(const CollisionGuardEntry& entry, const CollisionGuardEntry& candidate);
    // Adds the candidate in place of the entries it supersedes (the same path
    // with the same bytes and picture under another file version).
    static void addEntry(CollisionGuardRecord& record, const CollisionGuardEntry& candidate);

private:
    // Whether a guard or tombstone file is there, examined from its root
    // folder (`root` when the caller has it open).
    IdentityStorageFolder::Existence storedFileExistence(
        const IdentityStorageLocation& location, const std::shared_ptr<IdentityStorageFolder>& root = nullptr) const;
    std::shared_ptr<IdentityStorageFolder> openRootOf(const IdentityStorageLocation& location) const;

    std::filesystem::path guardDirectory_;
    std::filesystem::path cacheDirectory_;
    const IdentityFolders& folders_;

    std::mutex mutexesLock_;  // held only to find an id's mutex
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> mutexesByStableID_;
};

}  // namespace kelvora
