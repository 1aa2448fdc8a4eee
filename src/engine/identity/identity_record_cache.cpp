// The identity caches: the memory cache, one JSON file per cache revision
// key on disk, and the short-lived store of whole-file digests that a failed
// revalidation computed. A stored record is never trusted on its own: every
// reuse re-verifies it against the file's current state.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace {

constexpr std::size_t kPrevalidatedAssetDigestCapacity = 256;

}  // namespace

struct CacheRecordCoding {
    using CacheRecord = ImportPhotoIdentityResolver::CacheRecord;

    static std::optional<std::string> encode(const CacheRecord& r) {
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

    static std::optional<CacheRecord> decode(std::string_view data) {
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
        return CacheRecord{*key, *witness, *probe, *guard, *asset, *identity};
    }
};

std::optional<ImportPhotoIdentity> ImportPhotoIdentityResolver::cachedIdentity(
    const ImportPhotoIdentityRequest& request, const std::string& sourceContentWitness) {
    const std::string& key = request.cacheRevisionKey;
    bool diskHit = false;
    auto stored = memoryRecord(key, sourceContentWitness);
    if (!stored) {
        stored = diskIdentity(key, sourceContentWitness);
        if (!stored) return std::nullopt;
        diskHit = true;
    }
    auto valid = validatedCacheRecord(*stored, request);
    if (!valid) {
        invalidateCacheRecords({key});
        return std::nullopt;
    }
    {
        std::lock_guard lock(stateLock_);
        memoryCache_[key] = *valid;
        if (diskHit) ++counters_.diskHits;
    }
    if (!(*valid == *stored)) persist(*valid);
    return valid->identity;
}

std::optional<ImportPhotoIdentityResolver::CacheRecord> ImportPhotoIdentityResolver::memoryRecord(
    const std::string& key, const std::string& sourceContentWitness) {
    std::lock_guard lock(stateLock_);
    auto it = memoryCache_.find(key);
    if (it == memoryCache_.end()) return std::nullopt;
    if (it->second.sourceContentWitness == sourceContentWitness && it->second.identity.isInternallyValid()) {
        ++counters_.memoryHits;
        return it->second;
    }
    memoryCache_.erase(it);
    return std::nullopt;
}

std::optional<ImportPhotoIdentityResolver::CacheRecord> ImportPhotoIdentityResolver::diskIdentity(
    const std::string& key, const std::string& sourceContentWitness) {
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;  // folder open and read share the roots
    auto location = cacheFileLocation(key);
    auto folder = openFolder(location.folder, false);
    if (!folder) return std::nullopt;
    auto data = folder->readData(location.fileName);
    if (!data) return std::nullopt;
    auto record = CacheRecordCoding::decode(*data);
    if (!record || record->cacheRevisionKey != key || record->sourceContentWitness != sourceContentWitness ||
        !record->identity.isInternallyValid())
        return std::nullopt;
    return record;
}

std::optional<ImportPhotoIdentityResolver::CacheRecord> ImportPhotoIdentityResolver::validatedCacheRecord(
    const CacheRecord& record, const ImportPhotoIdentityRequest& request) {
    if (!record.sourceContentWitness || !record.canonicalGuardDigest || !record.assetSHA256) return std::nullopt;
    const std::string& witness = *record.sourceContentWitness;
    if (readOnlyStatus(record.identity.stablePhotoID, record.assetSHA256) != ImportPhotoIdentityStatus::verified)
        return std::nullopt;
    // The bytes are kept (non-RAW files) for an analysis that follows: it
    // decodes them instead of reading the file again (observedSource).
    auto observation = observeSource(request);
    if (!observation || observation->assetSHA256().empty()) return std::nullopt;
    const std::string observedPath = observation->canonicalURL().string();
    if (canonicalPath(request.url) != observedPath) return std::nullopt;
    if (!sourceStillMatches(request, witness)) return std::nullopt;
    if (!nativeObservationStillMatchesCurrentRoute(*observation, request)) return std::nullopt;
    std::string g = normalizedNativeDigest(observation->assetSHA256());
    // A record of a natively observed file holds its asset SHA-256 as its
    // probe, so a changed file fails the probe test first; in both cases the
    // bytes changed since the record was written: leave this hash for the
    // fresh resolution that follows, so the file is hashed once.
    if ((record.collisionProbe && *record.collisionProbe != g) || g != *record.assetSHA256 ||
        g != record.identity.assetSHA256) {
        cachePrevalidatedAssetDigest(g, request, witness, observedPath, observation);
        return std::nullopt;
    }
    auto probe = registerCollisionGuard(record.identity, request, *record.canonicalGuardDigest, g,
                                        record.identity.fullVisualDigest, witness, g, false, observedPath,
                                        weakRouteCheck(observation, request));
    if (!probe) return std::nullopt;
    if (!sourceStillMatches(request, witness) || canonicalPath(request.url) != observedPath ||
        !nativeObservationStillMatchesCurrentRoute(*observation, request))
        return std::nullopt;
    CacheRecord valid = record;
    valid.collisionProbe = g;
    valid.assetSHA256 = g;
    return valid;
}

void ImportPhotoIdentityResolver::invalidateCacheRecords(const std::vector<std::string>& keys) {
    {
        std::lock_guard lock(stateLock_);
        for (const auto& key : keys) memoryCache_.erase(key);
    }
    for (const auto& key : keys) {
        auto location = cacheFileLocation(key);
        if (auto folder = openFolder(location.folder, false)) folder->removeFile(location.fileName);
    }
}

void ImportPhotoIdentityResolver::persist(const CacheRecord& record) {
    auto location = cacheFileLocation(record.cacheRevisionKey);
    auto data = CacheRecordCoding::encode(record);
    if (!data) return;
    auto folder = openFolder(location.folder, true);
    if (!folder) return;
    folder->writeDataAtomically(*data, location.fileName, 0600);
}

namespace {

std::string assetIndexKey(const std::string& assetSHA256) { return "asset-sha256:" + assetSHA256; }

}  // namespace

std::optional<ImportPhotoIdentityResolver::CacheRecord> ImportPhotoIdentityResolver::assetIndexedRecord(
    const std::string& assetSHA256) {
    const std::string key = assetIndexKey(assetSHA256);
    std::optional<CacheRecord> record;
    {
        std::lock_guard lock(stateLock_);
        if (auto it = memoryCache_.find(key); it != memoryCache_.end()) record = it->second;
    }
    if (!record) {
        auto location = cacheFileLocation(key);
        auto folder = openFolder(location.folder, false);
        if (!folder) return std::nullopt;
        auto data = folder->readData(location.fileName);
        if (!data) return std::nullopt;
        record = CacheRecordCoding::decode(*data);
    }
    if (!record || record->cacheRevisionKey != key || record->assetSHA256 != assetSHA256 ||
        record->identity.assetSHA256 != assetSHA256 || !record->identity.isInternallyValid())
        return std::nullopt;
    return record;
}

void ImportPhotoIdentityResolver::rememberAsset(const CacheRecord& record) {
    if (!record.assetSHA256) return;
    CacheRecord indexed = record;
    indexed.cacheRevisionKey = assetIndexKey(*record.assetSHA256);
    {
        std::lock_guard lock(stateLock_);
        memoryCache_[indexed.cacheRevisionKey] = indexed;
    }
    persist(indexed);
}

std::optional<ImportPhotoIdentityResolver::PrevalidatedAssetDigestReceipt>
ImportPhotoIdentityResolver::nativeAssetEvidence(const ImportPhotoIdentityRequest& request) {
    auto observation = observeSource(request);
    if (!observation) return std::nullopt;
    return PrevalidatedAssetDigestReceipt{observation->assetSHA256(), observation->canonicalURL(), observation};
}

std::optional<ImportPhotoIdentityResolver::PrevalidatedAssetDigestReceipt>
ImportPhotoIdentityResolver::takePrevalidatedAssetDigest(const ImportPhotoIdentityRequest& request,
                                                         const std::string& sourceContentWitness) {
    PrevalidatedAssetDigestKey key{canonicalPath(request.url), request.cacheRevisionKey, sourceContentWitness};
    std::lock_guard lock(stateLock_);
    std::erase(prevalidatedAssetDigestOrder_, key);
    auto it = prevalidatedAssetDigests_.find(key);
    if (it == prevalidatedAssetDigests_.end()) return std::nullopt;
    auto receipt = std::move(it->second);
    prevalidatedAssetDigests_.erase(it);
    return receipt;
}

void ImportPhotoIdentityResolver::cachePrevalidatedAssetDigest(
    const std::string& digest, const ImportPhotoIdentityRequest& request, const std::string& sourceContentWitness,
    const std::string& canonicalSourcePath, std::shared_ptr<const NativeSourceObservation> observation) {
    PrevalidatedAssetDigestKey key{canonicalSourcePath, request.cacheRevisionKey, sourceContentWitness};
    std::lock_guard lock(stateLock_);
    prevalidatedAssetDigests_[key] =
        PrevalidatedAssetDigestReceipt{digest, std::filesystem::path(canonicalSourcePath), std::move(observation)};
    std::erase(prevalidatedAssetDigestOrder_, key);
    prevalidatedAssetDigestOrder_.push_back(key);
    while (prevalidatedAssetDigestOrder_.size() > kPrevalidatedAssetDigestCapacity) {
        prevalidatedAssetDigests_.erase(prevalidatedAssetDigestOrder_.front());
        prevalidatedAssetDigestOrder_.pop_front();
    }
}

}  // namespace kelvora
