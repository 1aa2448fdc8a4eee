// The identity caches: the memory cache, one JSON file per cache revision
// key on disk, the negative cache, and the short-lived store of whole-file
// digests that a failed revalidation computed.

#include "engine/identity/identity_record_cache.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace {

// Upper bound on stored digest receipts; cachePrevalidatedAssetDigest evicts the keys stored
// longest ago beyond it.
constexpr std::size_t kPrevalidatedAssetDigestCapacity = 256;

// Optional fields absent from the record are left out of the object rather than written as null. A
// failed write yields no text, so persist returns without writing.
std::optional<std::string> encodeRecord(const IdentityCacheRecord& r) {
    nlohmann::json o = nlohmann::json::object();
    if (r.assetSHA256) o["assetSHA256"] = *r.assetSHA256;
    o["cacheRevisionKey"] = r.cacheRevisionKey;
    if (r.canonicalGuardDigest) o["canonicalGuardDigest"] = *r.canonicalGuardDigest;
    if (r.collisionProbe) o["collisionProbe"] = *r.collisionProbe;
    o["identity"] = r.identity.toJson();
    if (r.sourceContentWitness) o["sourceContentWitness"] = *r.sourceContentWitness;
    auto text = json::write(o, json::WriteOptions{.escapeSlashes = true});
    if (!text) return std::nullopt;
    return *text;
}

// cacheRevisionKey and identity must be present. A failed read of any optional field, unparsable
// text or an identity that fromJson rejects drops the whole record rather than returning part of
// it.
std::optional<IdentityCacheRecord> decodeRecord(std::string_view data) {
    auto parsed = json::parse(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto key = json::required<std::string>(*parsed, "cacheRevisionKey");
    auto identityJson = json::required<nlohmann::json>(*parsed, "identity");
    auto witness = json::optional<std::string>(*parsed, "sourceContentWitness");
    auto probe = json::optional<std::string>(*parsed, "collisionProbe");
    auto guard = json::optional<std::string>(*parsed, "canonicalGuardDigest");
    auto asset = json::optional<std::string>(*parsed, "assetSHA256");
    if (!key || !identityJson || !witness || !probe || !guard || !asset) return std::nullopt;
    auto identity = ImportPhotoIdentity::fromJson(*identityJson);
    if (!identity) return std::nullopt;
    return IdentityCacheRecord{*key, *witness, *probe, *guard, *asset, *identity};
}

// Index keys share the key space of cache revision keys, so asset records use memory_, location()
// and the disk shards like ordinary records; only the prefix tells them apart.
std::string assetIndexKey(const std::string& assetSHA256) { return "asset-sha256:" + assetSHA256; }

}  // namespace

// Holds references only: the folders, the resolver's state lock and its counters must outlive this
// cache.
IdentityRecordCache::IdentityRecordCache(std::filesystem::path directory, const IdentityFolders& folders,
                                         std::mutex& stateLock, ImportPhotoIdentityCounters& counters)
    : directory_(std::move(directory)), folders_(folders), stateLock_(stateLock), counters_(counters) {}

// The file is named by the SHA-256 hex of the key and sharded by its first two characters, so a
// hash starting "3f" is stored as directory_/3f/<hash>.json.
IdentityStorageLocation IdentityRecordCache::location(const std::string& cacheRevisionKey) const {
    std::string name = sha256Hex(cacheRevisionKey);
    return {directory_ / name.substr(0, 2), name + ".json"};
}

// A kept record whose witness differs, or whose identity is no longer internally valid, is erased
// here, so the next lookup for the key goes to disk.
std::optional<IdentityCacheRecord> IdentityRecordCache::memoryRecord(const std::string& key,
                                                                     const std::string& sourceContentWitness) {
    std::lock_guard lock(stateLock_);
    auto it = memory_.find(key);
    if (it == memory_.end()) return std::nullopt;
    if (it->second.sourceContentWitness == sourceContentWitness && it->second.identity.isInternallyValid()) {
        ++counters_.memoryHits;
        return it->second;
    }
    memory_.erase(it);
    return std::nullopt;
}

std::optional<IdentityCacheRecord> IdentityRecordCache::diskRecord(const std::string& key,
                                                                   const std::string& sourceContentWitness) {
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;  // folder open and read share the roots
    auto where = location(key);
    auto folder = folders_.open(where.folder, false);
    if (!folder) return std::nullopt;
    auto data = folder->readData(where.fileName);
    if (!data) return std::nullopt;
    auto record = decodeRecord(*data);
    // A record whose stored key or witness differs, or that has no witness, is rejected even
    // though its file name matched. Memory and counters are left to keepRevalidated.
    if (!record || record->cacheRevisionKey != key || record->sourceContentWitness != sourceContentWitness ||
        !record->identity.isInternallyValid())
        return std::nullopt;
    return record;
}

// Files the record under the caller's key, which need not equal record.cacheRevisionKey. A disk
// hit is counted here, after revalidation, not in diskRecord.
void IdentityRecordCache::keepRevalidated(const std::string& key, const IdentityCacheRecord& record, bool fromDisk) {
    std::lock_guard lock(stateLock_);
    memory_[key] = record;
    if (fromDisk) ++counters_.diskHits;
}

void IdentityRecordCache::keepVerified(const IdentityCacheRecord& record, bool sameAssetReuse) {
    std::lock_guard lock(stateLock_);
    memory_[record.cacheRevisionKey] = record;
    // Clearing the failure makes the next isNegativelyCached for this key answer false at once
    // instead of waiting out negativeCacheSeconds.
    failedRevisionKeys_.erase(record.cacheRevisionKey);
    if (sameAssetReuse) ++counters_.sameAssetReuses;
}

// Memory entries are erased under the lock; the files are removed after it is released, so the
// lock is never held over disk work.
void IdentityRecordCache::invalidate(const std::vector<std::string>& keys) {
    {
        std::lock_guard lock(stateLock_);
        for (const auto& key : keys) memory_.erase(key);
    }
    for (const auto& key : keys) {
        auto where = location(key);
        if (auto folder = folders_.open(where.folder, false)) folder->removeFile(where.fileName);
    }
}

// Writes to disk only, without the lock and without touching memory_. Encoding happens before the
// storage scope opens, and an encode or folder failure returns without writing.
void IdentityRecordCache::persist(const IdentityCacheRecord& record) {
    auto where = location(record.cacheRevisionKey);
    auto data = encodeRecord(record);
    if (!data) return;
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;  // folder open and write share the roots
    auto folder = folders_.open(where.folder, true);
    if (!folder) return;
    folder->writeDataAtomically(*data, where.fileName, 0600);
}

// Scans every entry, asset-index entries included, and removes each one carrying this id; files on
// disk are left as they are.
void IdentityRecordCache::forgetStableIDLocked(const std::string& stablePhotoID) {
    std::erase_if(memory_, [&](const auto& item) { return item.second.identity.stablePhotoID == stablePhotoID; });
}

void IdentityRecordCache::removeStoredRecords(const std::set<std::string>& keyHashes) {
    for (const auto& hash : keyHashes) {
        // A hash shorter than two characters cannot name a two-character shard folder, so it is
        // skipped.
        if (hash.size() < 2) continue;
        if (auto folder = folders_.open(directory_ / hash.substr(0, 2), false)) folder->removeFile(hash + ".json");
    }
}

// Checks memory first and falls back to disk; a disk hit is not copied into memory_.
std::optional<IdentityCacheRecord> IdentityRecordCache::assetIndexedRecord(const std::string& assetSHA256) {
    const std::string key = assetIndexKey(assetSHA256);
    std::optional<IdentityCacheRecord> record;
    {
        std::lock_guard lock(stateLock_);
        if (auto it = memory_.find(key); it != memory_.end()) record = it->second;
    }
    if (!record) {
        KelvoraRuntimeStorage::ProductStoreOperationScope operation;  // folder open and read share the roots
        auto where = location(key);
        auto folder = folders_.open(where.folder, false);
        if (!folder) return std::nullopt;
        auto data = folder->readData(where.fileName);
        if (!data) return std::nullopt;
        record = decodeRecord(*data);
    }
    // Both the record's digest and the identity's digest must equal the requested one, and a
    // record with no assetSHA256 never matches. The same checks apply to memory and disk hits.
    if (!record || record->cacheRevisionKey != key || record->assetSHA256 != assetSHA256 ||
        record->identity.assetSHA256 != assetSHA256 || !record->identity.isInternallyValid())
        return std::nullopt;
    return record;
}

// Copies the record under its index key and stores it in memory under the lock, then persists it
// after the lock is released. A record with no asset digest is not indexed.
void IdentityRecordCache::rememberAsset(const IdentityCacheRecord& record) {
    if (!record.assetSHA256) return;
    IdentityCacheRecord indexed = record;
    indexed.cacheRevisionKey = assetIndexKey(*record.assetSHA256);
    {
        std::lock_guard lock(stateLock_);
        memory_[indexed.cacheRevisionKey] = indexed;
    }
    persist(indexed);
}

bool IdentityRecordCache::isNegativelyCached(const std::string& key, const std::string& sourceContentWitness,
                                             Date now) {
    std::lock_guard lock(stateLock_);
    auto it = failedRevisionKeys_.find(key);
    if (it == failedRevisionKeys_.end()) return false;
    // An entry for another witness, or one at least negativeCacheSeconds old, is erased and
    // misses. With a failure at 1000 s, a check at 1299 s hits and one at 1300 s misses.
    if (it->second.sourceContentWitness != sourceContentWitness ||
        now.secondsSinceReferenceDate - it->second.failedAt.secondsSinceReferenceDate >= negativeCacheSeconds) {
        failedRevisionKeys_.erase(it);
        return false;
    }
    ++counters_.negativeCacheHits;
    return true;
}

// Overwrites any earlier failure for the key, which restarts its window with the new witness.
void IdentityRecordCache::recordFailure(const std::string& key, const std::string& sourceContentWitness, Date now) {
    std::lock_guard lock(stateLock_);
    failedRevisionKeys_[key] = FailedRecord{sourceContentWitness, now};
    ++counters_.renderFailures;
}

std::optional<IdentityRecordCache::DigestReceipt> IdentityRecordCache::takePrevalidatedAssetDigest(
    const std::string& canonicalSourcePath, const std::string& cacheRevisionKey,
    const std::string& sourceContentWitness) {
    PrevalidatedAssetDigestKey key{canonicalSourcePath, cacheRevisionKey, sourceContentWitness};
    std::lock_guard lock(stateLock_);
    // The key leaves the order queue before the lookup, whether or not a receipt exists. The
    // receipt is then removed, so each digest is handed out at most once.
    std::erase(prevalidatedAssetDigestOrder_, key);
    auto it = prevalidatedAssetDigests_.find(key);
    if (it == prevalidatedAssetDigests_.end()) return std::nullopt;
    auto receipt = std::move(it->second);
    prevalidatedAssetDigests_.erase(it);
    return receipt;
}

void IdentityRecordCache::cachePrevalidatedAssetDigest(const std::string& digest, const std::string& cacheRevisionKey,
                                                       const std::string& sourceContentWitness,
                                                       const std::string& canonicalSourcePath,
                                                       std::shared_ptr<const NativeSourceObservation> observation) {
    PrevalidatedAssetDigestKey key{canonicalSourcePath, cacheRevisionKey, sourceContentWitness};
    std::lock_guard lock(stateLock_);
    // Storing an existing key replaces its receipt and moves the key to the back of the queue, so
    // eviction follows the order of the last store.
    prevalidatedAssetDigests_[key] =
        DigestReceipt{digest, std::filesystem::path(canonicalSourcePath), std::move(observation)};
    std::erase(prevalidatedAssetDigestOrder_, key);
    prevalidatedAssetDigestOrder_.push_back(key);
    // With a capacity of 256, storing a 257th distinct key evicts the front key from both the map
    // and the queue.
    while (prevalidatedAssetDigestOrder_.size() > kPrevalidatedAssetDigestCapacity) {
        prevalidatedAssetDigests_.erase(prevalidatedAssetDigestOrder_.front());
        prevalidatedAssetDigestOrder_.pop_front();
    }
}

}  // namespace kelvora
