// Construction of the identity resolver, the small operations its other
// files share (canonical paths, the revision-key rule, source matching, the
// guard refusal memo, resolution statuses, kept observations, the issue of
// binding proofs), and the public entry points of a resolution: prepared
// answers, the cheap checks, the negative cache and single flight, with the
// hand-over of the owner's result to every caller that waited for it.

#include <system_error>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/runtime/cache_revision_key.h"

namespace kelvora {

namespace {

// Mixes value into seed with shifts and xor. The result depends on order, so the same bytes in
// another order hash differently.
void combineHash(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Starts at zero and folds in every byte in sequence.
std::size_t hashUuid(const Uuid& uuid) {
    std::size_t seed = 0;
    for (auto byte : uuid.bytes) combineHash(seed, byte);
    return seed;
}

}  // namespace

// Only the nonce and issuer feed the hash; other proof fields do not change it.
std::size_t hashValue(const ImportPhotoIdentityBindingProof& proof) {
    std::size_t seed = hashUuid(proof.nonce);
    combineHash(seed, hashUuid(proof.issuerID));
    return seed;
}

// One static value-initialised resolution, returned by reference; callers copy it.
const ImportPhotoIdentityResolution& ImportPhotoIdentityResolution::unknown() {
    static const ImportPhotoIdentityResolution value{};
    return value;
}

const ImportPhotoIdentityResolution& ImportPhotoIdentityResolution::ambiguous() {
    // Status ambiguous with every other field empty.
    static const ImportPhotoIdentityResolution value{ImportPhotoIdentityStatus::ambiguous, {}, {}, {}};
    return value;
}

std::shared_ptr<ImportPhotoIdentityResolver> ImportPhotoIdentityResolver::create(Configuration configuration) {
    using KelvoraRuntimeStorage::StorageNodeKind;
    auto& config = configuration;
    const auto environment = config.runtimeEnvironment.value_or(KelvoraRuntimeStorage::currentEnvironment());
    // Must be set before the storage-URL calls below, which dereference it.
    if (!config.storage.fileManager) config.storage.fileManager = &RuntimeFileManager::defaultManager();
    std::filesystem::path cache = config.cacheDirectory.lexically_normal();
    std::filesystem::path guards;
    if (config.collisionGuardDirectory) {
        guards = config.collisionGuardDirectory->lexically_normal();
    } else {
        // Both sides are lexically normalised, so "a/./b" and "a/b" compare equal. A cache other
        // than the default gets its own "CollisionGuards" subfolder.
        guards = cache == defaultCacheDirectory().lexically_normal() ? defaultCollisionGuardDirectory()
                                                                     : cache / "CollisionGuards";
    }
    auto cacheDirectory = KelvoraRuntimeStorage::isolatedNonProductionStorageURL(
        cache, StorageNodeKind::directory, "ImportPhotoIdentityCache", environment, *config.storage.fileManager,
        config.storage.homeDirectory);
    auto collisionGuardDirectory = KelvoraRuntimeStorage::isolatedNonProductionStorageURL(
        guards, StorageNodeKind::directory, "ImportPhotoIdentityGuards", environment, *config.storage.fileManager,
        config.storage.homeDirectory);
    if (!config.sourceWitnessProvider)
        config.sourceWitnessProvider = [](const std::filesystem::path& url) { return sourceContentWitness(url); };
    if (!config.collisionProbeProvider)
        config.collisionProbeProvider = [](const std::filesystem::path& url) { return sourceCollisionProbe(url); };
    if (!config.collisionEscalationProvider)
        config.collisionEscalationProvider = [](const std::filesystem::path& url) { return sourceFileSHA256(url); };
    // Owned by a shared_ptr from the start; weakRouteCheck relies on weak_from_this.
    return std::shared_ptr<ImportPhotoIdentityResolver>(new ImportPhotoIdentityResolver(
        std::move(configuration), std::move(cacheDirectory), std::move(collisionGuardDirectory)));
}

// Members initialise in declaration order. records_ reads cacheDirectory before guards_ moves it
// only if records_ is declared first. folders_ uses *clock_, so clock_ must precede it.
ImportPhotoIdentityResolver::ImportPhotoIdentityResolver(Configuration configuration,
                                                         std::filesystem::path cacheDirectory,
                                                         std::filesystem::path collisionGuardDirectory)
    : config_(std::move(configuration)),
      clock_(config_.clock ? config_.clock : &systemClock()),
      bindingProofIssuerID_(Uuid::random()),
      folders_(config_.storage, *clock_),
      records_(cacheDirectory, folders_, stateLock_, counters_),
      guards_(std::move(collisionGuardDirectory), std::move(cacheDirectory), folders_) {}

// The algorithm version names the subfolder, so caches of different versions never share files.
std::filesystem::path ImportPhotoIdentityResolver::defaultCacheDirectory() {
    return KelvoraRuntimeStorage::identityCacheDirectory() / std::string(kCanonicalVisualAlgorithmVersion);
}

std::filesystem::path ImportPhotoIdentityResolver::defaultCollisionGuardDirectory() {
    return KelvoraRuntimeStorage::identityGuardDirectory() / std::string(kCanonicalVisualAlgorithmVersion);
}

// Returns a copy taken under the lock, so the fields are mutually consistent.
ImportPhotoIdentityResolver::Counters ImportPhotoIdentityResolver::counters() const {
    std::lock_guard lock(stateLock_);
    return counters_;
}

// The status last set for this revision key; none if it was never resolved.
std::optional<ImportPhotoIdentityStatus> ImportPhotoIdentityResolver::resolutionStatus(
    const std::string& cacheRevisionKey) const {
    std::lock_guard lock(stateLock_);
    auto it = resolutionStatuses_.find(cacheRevisionKey);
    if (it == resolutionStatuses_.end()) return std::nullopt;
    return it->second;
}

// The fallback covers paths canonicalFilePath cannot resolve. The absolute path is used, or the
// url itself when that fails, then normalised with trailing slashes stripped. Example:
// "/a/b/../c/" becomes "/a/c", while "/" stays "/".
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
    // The provider runs unlocked; only the counter update takes stateLock_, so a slow read does
    // not block other work.
    auto witness = config_.sourceWitnessProvider(url);
    std::lock_guard lock(stateLock_);
    ++counters_.sourceWitnessReads;
    return witness;
}

bool ImportPhotoIdentityResolver::sourceStillMatches(const ImportPhotoIdentityRequest& request,
                                                     const std::string& expectedSourceContentWitness) {
    // Cancellation is checked first, so a cancelled task reads no file.
    if (currentTaskIsCancelled()) return false;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != expectedSourceContentWitness) return false;
    return revisionKeyIsAcceptable(request.url, request.cacheRevisionKey);
}

std::optional<ImportPhotoIdentityResolution> ImportPhotoIdentityResolver::memoizedGuardRefusal(
    const std::string& key, const std::string& sourceContentWitness, Date now) {
    std::lock_guard lock(stateLock_);
    auto it = guardRefusals_.find(key);
    if (it == guardRefusals_.end()) return std::nullopt;
    const double age = now.secondsSinceReferenceDate - it->second.refusedAt.secondsSinceReferenceDate;
    // A memo holds only for the same witness and an age in [0, kGuardRefusalMemoSeconds). A
    // negative age from a clock moving back also discards it, and the stale memo is erased.
    if (it->second.sourceContentWitness != sourceContentWitness || age < 0 || age >= kGuardRefusalMemoSeconds) {
        guardRefusals_.erase(it);
        return std::nullopt;
    }
    ++counters_.guardRefusalMemoHits;
    // A hit also updates resolutionStatuses_, so resolutionStatus reports the memoised answer.
    resolutionStatuses_[key] = it->second.status;
    // Any stored status other than ambiguous is answered as unknown.
    return it->second.status == ImportPhotoIdentityStatus::ambiguous ? ImportPhotoIdentityResolution::ambiguous()
                                                                     : ImportPhotoIdentityResolution::unknown();
}

void ImportPhotoIdentityResolver::rememberGuardRefusal(const std::string& key, const std::string& sourceContentWitness,
                                                       ImportPhotoIdentityStatus status) {
    // Time is read before the lock is taken.
    Date now = clock_->now();
    std::lock_guard lock(stateLock_);
    // The check runs even when `key` is already present, so overwriting a key in a full memo can
    // still purge others.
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
    // Capture runs outside the lock. The digest counter counts every call, even one that returns
    // no observation.
    auto observation = captureNativeSourceObservation(request, config_.sourceObservationPreparationHook, observedBytes);
    const std::uint64_t now = clock_->uptimeNanoseconds();
    std::lock_guard lock(stateLock_);
    ++counters_.nativeIdentityDigestOperations;
    if (observation && observation->immutableBytes()) ++counters_.retainedSourceObservations;
    if (observation) {
        // The newest observation of a file replaces an older one of it.
        const std::string path = observation->canonicalURL().string();
        // At most one observation is kept per file, whatever its revision key.
        std::erase_if(keptObservations_, [&](const KeptObservation& k) { return k.canonicalPath == path; });
        // The newest goes to the back, and the oldest is dropped from the front past
        // kKeptObservationCapacity.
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
            // Testing `now < observedAt` first keeps the unsigned subtraction from wrapping.
            // Entries stamped in the future are dropped too.
            return now < k.observedAtUptimeNanoseconds || now - k.observedAtUptimeNanoseconds > kKeptObservationNanoseconds;
        });
        for (const auto& k : keptObservations_)
            if (k.canonicalPath == path && k.cacheRevisionKey == request.cacheRevisionKey) kept = k.observation;
    }
    // With withBytes set, an observation without immutable bytes is rejected even if it matched.
    if (!kept || (withBytes && !kept->immutableBytes())) return nullptr;
    // The file is still the one observed: the held descriptor and a fresh
    // open of the path show the observed status (no write leaves both
    // times alone).
    if (!nativeObservationStillMatchesCurrentRoute(*kept, request)) return nullptr;
    // The route check runs without stateLock_, so file access never happens under that lock.
    return kept;
}

std::shared_ptr<const NativeSourceObservation> ImportPhotoIdentityResolver::observedSource(
    const ImportPhotoIdentityRequest& request) {
    // Returns only observations that carry immutable bytes.
    return keptObservation(request, true);
}

std::function<bool()> ImportPhotoIdentityResolver::weakRouteCheck(
    std::shared_ptr<const NativeSourceObservation> observation, const ImportPhotoIdentityRequest& request) {
    std::weak_ptr<ImportPhotoIdentityResolver> weak = weak_from_this();
    // The closure keeps the observation and a request copy alive but holds the resolver weakly, so
    // it returns false once the resolver is gone.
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
    // Each proof gets a fresh nonce and lease, while issuerID is fixed per resolver, so proofs
    // from different resolver instances differ by issuer.
    proof.nonce = Uuid::random();
    proof.issuerID = bindingProofIssuerID_;
    proof.issuedAtUptimeNanoseconds = clock_->uptimeNanoseconds();
    proof.lease = std::make_shared<ImportPhotoIdentityBindingProofLease>();
    return proof;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::verifiedResolution(
    const ImportPhotoIdentity& identity, const ImportPhotoIdentityRequest& request,
    const std::string& sourceContentWitness, ImportPhotoDecodedVisualHandoff::TokenRef token) {
    // Status is recorded before the proof is built, so resolutionStatus already reports verified.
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
    // Non-RAW files are their own visual source. RAW files need a well-formed lowercase hex
    // SHA-256, when one is given, and a configured full-preview provider.
    if (!photo_decoder::isRawExtension(request.url)) return request.url;
    if (expectedAssetSHA256 && !isLowerHexSha256(*expectedAssetSHA256)) return std::nullopt;
    if (!config_.renderContext.rawFullPreview) return std::nullopt;
    return config_.renderContext.rawFullPreview->preparedFullPreview(request.url, request.cacheRevisionKey,
                                                                     expectedAssetSHA256);
}

std::string ImportPhotoIdentityResolver::requestFlightKey(const ImportPhotoIdentityRequest& request,
                                                          const std::string& sourceContentWitness) {
    std::string key = canonicalPath(request.url);
    // NUL separators keep fields from running together, so path "/a" with key "bc" differs from
    // "/ab" with key "c".
    key.push_back('\0');
    key += request.cacheRevisionKey;
    key.push_back('\0');
    key += sourceContentWitness;
    return key;
}

bool ImportPhotoIdentityResolver::resolutionProofMatchesCurrentRequest(const ImportPhotoIdentityResolution& resolution,
                                                                       const ImportPhotoIdentityRequest& request) {
    if (resolution.status != ImportPhotoIdentityStatus::verified || !resolution.identity || !resolution.bindingProof)
        return false;
    const auto& proof = *resolution.bindingProof;
    const auto& identity = *resolution.identity;
    if (proof.stablePhotoID != identity.stablePhotoID || proof.assetSHA256 != identity.assetSHA256) return false;
    if (proof.cacheRevisionKey != request.cacheRevisionKey) return false;
    if (proof.canonicalSourcePath != canonicalPath(request.url)) return false;
    // Fields are compared first, and only then is the file read. A waiter runs this because the
    // owner's answer may predate a change to the file.
    if (!revisionKeyIsAcceptable(request.url, request.cacheRevisionKey)) return false;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != proof.sourceContentWitness) return false;
    // Also requires the identity's stored status to be verified.
    return readOnlyStatus(identity.stablePhotoID, identity.assetSHA256) == ImportPhotoIdentityStatus::verified;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::resolveResolution(const ImportPhotoIdentityRequest& request) {
    return resolveResolutionSeeingDecode(request, {});
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::resolveResolutionSeeingDecode(
    const ImportPhotoIdentityRequest& request, const DecodedImageHook& onDecoded) {
    // One lookup checks the photo's path many times; its folders are resolved once.
    ScopedResolvedFolders resolvedFolders;
    // The ScopedResolvedFolders above lives for the whole resolution, including any retry passes.
    return resolveFreshResolution(request, onDecoded);
}

std::optional<ImportPhotoIdentity> ImportPhotoIdentityResolver::resolve(const ImportPhotoIdentityRequest& request) {
    // Drops the status and binding proof; only the identity is returned.
    return resolveResolution(request).identity;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::resolveFreshResolution(
    const ImportPhotoIdentityRequest& request, const DecodedImageHook& onDecoded) {
    const std::string& key = request.cacheRevisionKey;
    while (true) {
        // Reset at every pass before any early return, so an earlier verified status is never left
        // standing.
        setResolutionStatus(ImportPhotoIdentityStatus::unknown, key);
        if (!revisionKeyIsAcceptable(request.url, key)) return ImportPhotoIdentityResolution::unknown();
        // A witness supplied by the caller saves a file read.
        std::optional<std::string> w0 = request.sourceContentWitness;
        if (!w0) w0 = readSourceWitness(request.url);
        if (!w0) return ImportPhotoIdentityResolution::unknown();
        // The negative cache and guard memo are checked before any flight is joined, so known
        // refusals never wait.
        if (records_.isNegativelyCached(key, *w0, clock_->now())) return ImportPhotoIdentityResolution::unknown();
        if (auto refused = memoizedGuardRefusal(key, *w0, clock_->now())) return *refused;

        const std::string flightKey = requestFlightKey(request, *w0);
        std::shared_ptr<ResolutionFlight> flight;
        bool owner = false;
        {
            std::lock_guard lock(flightLock_);
            auto it = inFlightRevisionKeys_.find(flightKey);
            if (it != inFlightRevisionKeys_.end()) {
                flight = it->second;
            } else {
                flight = std::make_shared<ResolutionFlight>();
                inFlightRevisionKeys_.emplace(flightKey, flight);
                owner = true;
            }
        }

        if (!owner) {
            // Waits even when cancelled, because the owner always counts down; cancellation is
            // checked afterwards.
            flight->done.wait();
            if (currentTaskIsCancelled()) return ImportPhotoIdentityResolution::unknown();
            ImportPhotoIdentityResolution copy;
            {
                std::lock_guard lock(flightLock_);
                copy = flight->resolution;
            }
            if (resolutionProofMatchesCurrentRequest(copy, request)) return copy;
            // An ambiguous answer is passed on even though it carries no proof.
            if (copy.status == ImportPhotoIdentityStatus::ambiguous) return ImportPhotoIdentityResolution::ambiguous();
            auto witness = readSourceWitness(request.url);
            if (!witness) return ImportPhotoIdentityResolution::unknown();
            if (records_.isNegativelyCached(key, *witness, clock_->now())) return ImportPhotoIdentityResolution::unknown();
            if (auto refused = memoizedGuardRefusal(key, *witness, clock_->now())) return *refused;
            // The owner erased its flight before counting down, so the next pass may start a new
            // flight and become its owner.
            continue;
        }

        // Waiters block until the hand-over below, so nothing may skip it.
        ImportPhotoIdentityResolution result = ImportPhotoIdentityResolution::unknown();
        try {
            // Any exception becomes unknown, so the hand-over below always runs.
            if (!currentTaskIsCancelled()) result = ownedResolution(request, onDecoded);
        } catch (...) {
            result = ImportPhotoIdentityResolution::unknown();
        }
        {
            std::lock_guard lock(flightLock_);
            // The result is written under flightLock_ before count_down, so every waiter reads it
            // after waking.
            flight->resolution = result;
            auto it = inFlightRevisionKeys_.find(flightKey);
            // Erased only if the map still holds this flight, so a newer flight for the same key
            // is left alone.
            if (it != inFlightRevisionKeys_.end() && it->second == flight) inFlightRevisionKeys_.erase(it);
        }
        // Called after flightLock_ is released; it releases every waiter at once.
        flight->done.count_down();
        return result;
    }
}

}  // namespace kelvora
