// Construction of the identity resolver and the small operations its other
// files share: canonical paths, the revision-key rule, source matching, the
// negative cache, resolution statuses and the issue of binding proofs.

#include <system_error>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/runtime/cache_revision_key.h"

namespace kelvora {

namespace {

void combineHash(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashUuid(const Uuid& uuid) {
    std::size_t seed = 0;
    for (auto byte : uuid.bytes) combineHash(seed, byte);
    return seed;
}

}  // namespace

std::size_t hashValue(const ImportPhotoIdentityBindingProof& proof) {
    std::size_t seed = hashUuid(proof.nonce);
    combineHash(seed, hashUuid(proof.issuerID));
    return seed;
}

const ImportPhotoIdentityResolution& ImportPhotoIdentityResolution::unknown() {
    static const ImportPhotoIdentityResolution value{};
    return value;
}

const ImportPhotoIdentityResolution& ImportPhotoIdentityResolution::ambiguous() {
    static const ImportPhotoIdentityResolution value{ImportPhotoIdentityStatus::ambiguous, {}, {}, {}};
    return value;
}

std::shared_ptr<ImportPhotoIdentityResolver> ImportPhotoIdentityResolver::create(Configuration configuration) {
    return std::shared_ptr<ImportPhotoIdentityResolver>(new ImportPhotoIdentityResolver(std::move(configuration)));
}

ImportPhotoIdentityResolver::ImportPhotoIdentityResolver(Configuration configuration)
    : config_(std::move(configuration)), bindingProofIssuerID_(Uuid::random()) {
    using KelvoraRuntimeStorage::StorageNodeKind;
    const auto environment = config_.runtimeEnvironment.value_or(KelvoraRuntimeStorage::currentEnvironment());
    if (!config_.storage.fileManager) config_.storage.fileManager = &RuntimeFileManager::defaultManager();
    std::filesystem::path cache = config_.cacheDirectory.lexically_normal();
    std::filesystem::path guards;
    if (config_.collisionGuardDirectory) {
        guards = config_.collisionGuardDirectory->lexically_normal();
    } else {
        guards = cache == defaultCacheDirectory().lexically_normal() ? defaultCollisionGuardDirectory()
                                                                     : cache / "CollisionGuards";
    }
    cacheDirectory_ = KelvoraRuntimeStorage::isolatedNonProductionStorageURL(
        cache, StorageNodeKind::directory, "ImportPhotoIdentityCache", environment, *config_.storage.fileManager,
        config_.storage.homeDirectory);
    collisionGuardDirectory_ = KelvoraRuntimeStorage::isolatedNonProductionStorageURL(
        guards, StorageNodeKind::directory, "ImportPhotoIdentityGuards", environment, *config_.storage.fileManager,
        config_.storage.homeDirectory);
    clock_ = config_.clock ? config_.clock : &systemClock();
    auto sha = [](std::span<const std::uint8_t> bytes) { return sha256Hex(bytes); };
    if (!config_.primaryDigester) config_.primaryDigester = sha;
    if (!config_.verificationDigester) config_.verificationDigester = sha;
    if (!config_.sourceWitnessProvider)
        config_.sourceWitnessProvider = [](const std::filesystem::path& url) { return sourceContentWitness(url); };
    if (!config_.collisionProbeProvider)
        config_.collisionProbeProvider = [](const std::filesystem::path& url) { return sourceCollisionProbe(url); };
    if (!config_.collisionEscalationProvider)
        config_.collisionEscalationProvider = [](const std::filesystem::path& url) { return sourceFileSHA256(url); };
}

std::filesystem::path ImportPhotoIdentityResolver::defaultCacheDirectory() {
    return KelvoraRuntimeStorage::identityCacheDirectory() / std::string(kCanonicalVisualAlgorithmVersion);
}

std::filesystem::path ImportPhotoIdentityResolver::defaultCollisionGuardDirectory() {
    return KelvoraRuntimeStorage::identityGuardDirectory() / std::string(kCanonicalVisualAlgorithmVersion);
}

ImportPhotoIdentityResolver::Counters ImportPhotoIdentityResolver::counters() const {
    std::lock_guard lock(stateLock_);
    return counters_;
}

std::optional<ImportPhotoIdentityStatus> ImportPhotoIdentityResolver::resolutionStatus(
    const std::string& cacheRevisionKey) const {
    std::lock_guard lock(stateLock_);
    auto it = resolutionStatuses_.find(cacheRevisionKey);
    if (it == resolutionStatuses_.end()) return std::nullopt;
    return it->second;
}

std::string ImportPhotoIdentityResolver::canonicalPath(const std::filesystem::path& url) {
    if (auto canonical = canonicalFilePath(url)) return canonical->string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(url, error);
    if (error) absolute = url;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool ImportPhotoIdentityResolver::revisionKeyIsAcceptable(const std::filesystem::path& url,
                                                          const std::string& cacheRevisionKey) {
    return CacheRevisionKey(cacheRevisionKey).allows(url);
}

std::optional<std::string> ImportPhotoIdentityResolver::readSourceWitness(const std::filesystem::path& url) {
    auto witness = config_.sourceWitnessProvider(url);
    std::lock_guard lock(stateLock_);
    ++counters_.sourceWitnessReads;
    return witness;
}

bool ImportPhotoIdentityResolver::sourceStillMatches(const ImportPhotoIdentityRequest& request,
                                                     const std::string& expectedSourceContentWitness) {
    if (currentTaskIsCancelled()) return false;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != expectedSourceContentWitness) return false;
    return revisionKeyIsAcceptable(request.url, request.cacheRevisionKey);
}

bool ImportPhotoIdentityResolver::isNegativelyCached(const std::string& key, const std::string& sourceContentWitness,
                                                     Date now) {
    std::lock_guard lock(stateLock_);
    auto it = failedRevisionKeys_.find(key);
    if (it == failedRevisionKeys_.end()) return false;
    if (it->second.sourceContentWitness != sourceContentWitness ||
        now.secondsSinceReferenceDate - it->second.failedAt.secondsSinceReferenceDate >= kNegativeCacheSeconds) {
        failedRevisionKeys_.erase(it);
        return false;
    }
    ++counters_.negativeCacheHits;
    return true;
}

void ImportPhotoIdentityResolver::recordFailure(const std::string& key, const std::string& sourceContentWitness) {
    Date now = clock_->now();
    std::lock_guard lock(stateLock_);
    failedRevisionKeys_[key] = FailedRecord{sourceContentWitness, now};
    ++counters_.renderFailures;
}

std::optional<ImportPhotoIdentityResolution> ImportPhotoIdentityResolver::memoizedGuardRefusal(
    const std::string& key, const std::string& sourceContentWitness, Date now) {
    std::lock_guard lock(stateLock_);
    auto it = guardRefusals_.find(key);
    if (it == guardRefusals_.end()) return std::nullopt;
    const double age = now.secondsSinceReferenceDate - it->second.refusedAt.secondsSinceReferenceDate;
    if (it->second.sourceContentWitness != sourceContentWitness || age < 0 || age >= kGuardRefusalMemoSeconds) {
        guardRefusals_.erase(it);
        return std::nullopt;
    }
    ++counters_.guardRefusalMemoHits;
    resolutionStatuses_[key] = it->second.status;
    return it->second.status == ImportPhotoIdentityStatus::ambiguous ? ImportPhotoIdentityResolution::ambiguous()
                                                                     : ImportPhotoIdentityResolution::unknown();
}

void ImportPhotoIdentityResolver::rememberGuardRefusal(const std::string& key, const std::string& sourceContentWitness,
                                                       ImportPhotoIdentityStatus status) {
    Date now = clock_->now();
    std::lock_guard lock(stateLock_);
    if (guardRefusals_.size() >= kGuardRefusalMemoCapacity) {
        std::erase_if(guardRefusals_, [&](const auto& item) {
            return now.secondsSinceReferenceDate - item.second.refusedAt.secondsSinceReferenceDate >=
                   kGuardRefusalMemoSeconds;
        });
        // Still full of fresh answers: forget them all rather than grow.
        if (guardRefusals_.size() >= kGuardRefusalMemoCapacity) guardRefusals_.clear();
    }
    guardRefusals_[key] = GuardRefusal{sourceContentWitness, status, now};
}

void ImportPhotoIdentityResolver::setResolutionStatus(ImportPhotoIdentityStatus status, const std::string& key) {
    std::lock_guard lock(stateLock_);
    resolutionStatuses_[key] = status;
}

std::shared_ptr<const NativeSourceObservation> ImportPhotoIdentityResolver::observeSource(
    const ImportPhotoIdentityRequest& request, ObservedBytes observedBytes) {
    auto observation = captureNativeSourceObservation(request, config_.sourceObservationPreparationHook, observedBytes);
    const std::uint64_t now = clock_->uptimeNanoseconds();
    std::lock_guard lock(stateLock_);
    ++counters_.nativeIdentityDigestOperations;
    if (observation && observation->immutableBytes()) ++counters_.retainedSourceObservations;
    if (observation) {
        // The newest observation of a file replaces an older one of it.
        const std::string path = observation->canonicalURL().string();
        std::erase_if(keptObservations_, [&](const KeptObservation& k) { return k.canonicalPath == path; });
        keptObservations_.push_back({path, request.cacheRevisionKey, observation, now});
        while (keptObservations_.size() > kKeptObservationCapacity) keptObservations_.pop_front();
    }
    return observation;
}

std::shared_ptr<const NativeSourceObservation> ImportPhotoIdentityResolver::keptObservation(
    const ImportPhotoIdentityRequest& request, bool withBytes) {
    const std::string path = canonicalPath(request.url);
    const std::uint64_t now = clock_->uptimeNanoseconds();
    std::shared_ptr<const NativeSourceObservation> kept;
    {
        std::lock_guard lock(stateLock_);
        std::erase_if(keptObservations_, [&](const KeptObservation& k) {
            return now < k.observedAtUptimeNanoseconds || now - k.observedAtUptimeNanoseconds > kKeptObservationNanoseconds;
        });
        for (const auto& k : keptObservations_)
            if (k.canonicalPath == path && k.cacheRevisionKey == request.cacheRevisionKey) kept = k.observation;
    }
    if (!kept || (withBytes && !kept->immutableBytes())) return nullptr;
    // The file is still the one observed: the held descriptor and a fresh
    // open of the path show the observed status (no write leaves both
    // times alone).
    if (!nativeObservationStillMatchesCurrentRoute(*kept, request)) return nullptr;
    return kept;
}

std::shared_ptr<const NativeSourceObservation> ImportPhotoIdentityResolver::observedSource(
    const ImportPhotoIdentityRequest& request) {
    return keptObservation(request, true);
}

std::shared_ptr<IdentityStorageFolder> ImportPhotoIdentityResolver::openFolder(const std::filesystem::path& folder,
                                                                               bool create) const {
    return heldFolders_.open(folder, create, config_.storage, clock_->uptimeNanoseconds());
}

std::function<bool()> ImportPhotoIdentityResolver::weakRouteCheck(
    std::shared_ptr<const NativeSourceObservation> observation, const ImportPhotoIdentityRequest& request) {
    std::weak_ptr<ImportPhotoIdentityResolver> weak = weak_from_this();
    return [weak, observation = std::move(observation), request] {
        auto strong = weak.lock();
        return strong && nativeObservationStillMatchesCurrentRoute(*observation, request);
    };
}

ImportPhotoIdentityBindingProof ImportPhotoIdentityResolver::issueProof(const ImportPhotoIdentity& identity,
                                                                        const ImportPhotoIdentityRequest& request,
                                                                        const std::string& sourceContentWitness) {
    ImportPhotoIdentityBindingProof proof;
    proof.stablePhotoID = identity.stablePhotoID;
    proof.assetSHA256 = identity.assetSHA256;
    proof.cacheRevisionKey = request.cacheRevisionKey;
    proof.canonicalSourcePath = canonicalPath(request.url);
    proof.sourceContentWitness = sourceContentWitness;
    proof.nonce = Uuid::random();
    proof.issuerID = bindingProofIssuerID_;
    proof.issuedAtUptimeNanoseconds = clock_->uptimeNanoseconds();
    proof.lease = std::make_shared<ImportPhotoIdentityBindingProofLease>();
    return proof;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::verifiedResolution(
    const ImportPhotoIdentity& identity, const ImportPhotoIdentityRequest& request,
    const std::string& sourceContentWitness, ImportPhotoDecodedVisualHandoff::TokenRef token) {
    setResolutionStatus(ImportPhotoIdentityStatus::verified, request.cacheRevisionKey);
    ImportPhotoIdentityResolution resolution;
    resolution.status = ImportPhotoIdentityStatus::verified;
    resolution.identity = identity;
    resolution.bindingProof = issueProof(identity, request, sourceContentWitness);
    resolution.decodedVisualHandoff = std::move(token);
    return resolution;
}

std::optional<std::filesystem::path> ImportPhotoIdentityResolver::visualSource(
    const ImportPhotoIdentityRequest& request, const std::optional<std::string>& expectedAssetSHA256) const {
    if (!revisionKeyIsAcceptable(request.url, request.cacheRevisionKey)) return std::nullopt;
    if (!photo_decoder::isRawExtension(request.url)) return request.url;
    if (expectedAssetSHA256 && !isLowerHexSha256(*expectedAssetSHA256)) return std::nullopt;
    if (!config_.renderContext.rawFullPreview) return std::nullopt;
    return config_.renderContext.rawFullPreview->preparedFullPreview(request.url, request.cacheRevisionKey,
                                                                     expectedAssetSHA256);
}

ImportPhotoIdentityResolver::StorageLocation ImportPhotoIdentityResolver::cacheFileLocation(
    const std::string& cacheRevisionKey) const {
    std::string name = sha256Hex(cacheRevisionKey);
    return {cacheDirectory_ / name.substr(0, 2), name + ".json"};
}

ImportPhotoIdentityResolver::StorageLocation ImportPhotoIdentityResolver::collisionGuardLocation(
    const std::string& stablePhotoID) const {
    std::string name = sha256Hex(stablePhotoID);
    return {collisionGuardDirectory_ / name.substr(0, 2), name + ".json"};
}

// Tombstones are durable evidence of ambiguity, so they live beside the
// collision guards (in the writable root), never with the rebuildable cache
// records, which the cache-clearing action may remove.
ImportPhotoIdentityResolver::StorageLocation ImportPhotoIdentityResolver::collisionGuardFailureLocation(
    const std::string& stablePhotoID) const {
    return {collisionGuardDirectory_ / "CollisionGuardFailures", sha256Hex(stablePhotoID) + ".tombstone"};
}

ImportPhotoIdentityResolver::StorageLocation ImportPhotoIdentityResolver::legacyCollisionGuardFailureLocation(
    const std::string& stablePhotoID) const {
    return {cacheDirectory_ / "CollisionGuardFailures", sha256Hex(stablePhotoID) + ".tombstone"};
}

}  // namespace kelvora
