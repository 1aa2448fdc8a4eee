#pragma once
// The identity resolver's caches: its verified records in memory and as one
// JSON file per cache revision key on disk (with an index by asset SHA-256),
// the negative cache of failed resolutions, and the short-lived store of
// whole-file digests that a failed revalidation computed. A stored record is
// never trusted on its own: the resolver re-verifies every reuse against the
// file's current state.
//
// Owned by the resolver. Its memory is guarded by the resolver's state lock,
// which also guards the resolver's counters it bumps; each operation takes the
// lock itself (except where a name ends in `Locked`: the caller holds it) and
// never holds it over the disk. Any thread; the disk operations block.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "engine/core/import_photo_identity.h"
#include "engine/identity/identity_storage_folder.h"
#include "engine/identity/native_source_capture.h"

namespace kelvora {

// What the resolver counted (its diagnostics), guarded by its state lock.
struct ImportPhotoIdentityCounters {
    std::int64_t memoryHits = 0;
    std::int64_t diskHits = 0;
    std::int64_t canonicalRenders = 0;
    std::int64_t renderFailures = 0;
    std::int64_t negativeCacheHits = 0;
    std::int64_t sourceWitnessReads = 0;
    std::int64_t collisionEscalations = 0;
    std::int64_t nativeCollisionEscalations = 0;
    std::int64_t nativeIdentityDigestOperations = 0;
    std::int64_t ambiguousCollisions = 0;
    // Observations that kept the file's bytes to decode them.
    std::int64_t retainedSourceObservations = 0;
    // Identities taken over from earlier files with the same bytes.
    std::int64_t sameAssetReuses = 0;
    std::int64_t guardRefusalMemoHits = 0;
};

// One verified resolution as cached: the identity and the evidence it was
// bound on.
struct IdentityCacheRecord {
    std::string cacheRevisionKey;
    std::optional<std::string> sourceContentWitness;
    std::optional<std::string> collisionProbe;
    std::optional<std::string> canonicalGuardDigest;
    std::optional<std::string> assetSHA256;
    ImportPhotoIdentity identity;
    bool operator==(const IdentityCacheRecord&) const = default;
};

class IdentityRecordCache {
public:
    // How long a failed resolution answers unknown for the same file version.
    static constexpr double negativeCacheSeconds = 300.0;

    // A whole-file digest taken through a native observation.
    struct DigestReceipt {
        std::string digest;
        std::filesystem::path canonicalSourceURL;
        std::shared_ptr<const NativeSourceObservation> nativeObservation;
    };

    IdentityRecordCache(std::filesystem::path directory, const IdentityFolders& folders, std::mutex& stateLock,
                        ImportPhotoIdentityCounters& counters);
    IdentityRecordCache(const IdentityRecordCache&) = delete;
    IdentityRecordCache& operator=(const IdentityRecordCache&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    // Shard folder (first two digits of the key's hash) and file name.
    IdentityStorageLocation location(const std::string& cacheRevisionKey) const;

    // ---- records by cache revision key
    // The record kept in memory for the key and witness (a memory hit); a
    // kept record of another witness is dropped.
    std::optional<IdentityCacheRecord> memoryRecord(const std::string& key, const std::string& sourceContentWitness);
    // The record stored on disk for the key and witness.
    std::optional<IdentityCacheRecord> diskRecord(const std::string& key, const std::string& sourceContentWitness);
    // Keeps a revalidated record in memory under `key`; `fromDisk` counts a disk hit.
    void keepRevalidated(const std::string& key, const IdentityCacheRecord& record, bool fromDisk);
    // Keeps a newly verified record in memory and clears its key's failure;
    // `sameAssetReuse` counts an identity taken over from the same bytes.
    void keepVerified(const IdentityCacheRecord& record, bool sameAssetReuse);
    // Forgets the keys' records, in memory and on disk.
    void invalidate(const std::vector<std::string>& keys);
    void persist(const IdentityCacheRecord& record);
    // Forgets every record in memory of the stable photo id (state lock held).
    void forgetStableIDLocked(const std::string& stablePhotoID);
    // Removes the record files named by the hashes of their revision keys.
    void removeStoredRecords(const std::set<std::string>& keyHashes);

    // ---- the last verified record of each asset SHA-256 ("asset-sha256:" + digest)
    std::optional<IdentityCacheRecord> assetIndexedRecord(const std::string& assetSHA256);
    void rememberAsset(const IdentityCacheRecord& record);

    // ---- negative cache (a failure answers for `negativeCacheSeconds`)
    bool isNegativelyCached(const std::string& key, const std::string& sourceContentWitness, Date now);
    void recordFailure(const std::string& key, const std::string& sourceContentWitness, Date now);

    // ---- digests a failed revalidation computed, for the fresh resolution that follows
    std::optional<DigestReceipt> takePrevalidatedAssetDigest(const std::string& canonicalSourcePath,
                                                             const std::string& cacheRevisionKey,
                                                             const std::string& sourceContentWitness);
    void cachePrevalidatedAssetDigest(const std::string& digest, const std::string& cacheRevisionKey,
                                      const std::string& sourceContentWitness, const std::string& canonicalSourcePath,
                                      std::shared_ptr<const NativeSourceObservation> observation);

private:
    struct FailedRecord {
        std::string sourceContentWitness;
        Date failedAt;
    };
    struct PrevalidatedAssetDigestKey {
        std::string canonicalSourcePath;
        std::string cacheRevisionKey;
        std::string sourceContentWitness;
        auto operator<=>(const PrevalidatedAssetDigestKey&) const = default;
    };

    std::filesystem::path directory_;
    const IdentityFolders& folders_;
    std::mutex& stateLock_;

    // guarded by stateLock_
    ImportPhotoIdentityCounters& counters_;
    std::unordered_map<std::string, IdentityCacheRecord> memory_;
    std::unordered_map<std::string, FailedRecord> failedRevisionKeys_;
    std::map<PrevalidatedAssetDigestKey, DigestReceipt> prevalidatedAssetDigests_;
    std::deque<PrevalidatedAssetDigestKey> prevalidatedAssetDigestOrder_;
};

}  // namespace kelvora
