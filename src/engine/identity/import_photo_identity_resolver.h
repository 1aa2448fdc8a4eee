#pragma once
// The identity resolver: the process-wide service that answers a photo file
// with a verified identity and a short-lived binding proof, or with the
// status unknown or ambiguous. It resolves each file once even under
// concurrent requests (single flight), keeps what it resolved in memory and
// on disk, guards every stable photo id against a second picture claiming it
// (collision guards), and lets writers keyed by identity check a binding
// proof before they persist anything. A file whose bytes (asset SHA-256)
// were resolved before, under another revision key, path or link, is
// registered again without a render; a refused registration is remembered for
// a short while so that neither waiters nor later requests render again.
//
// Threads: every public operation may be called from any thread, many at
// once, and blocks the caller (file reads, hashing, decoding). A caller that
// asks for a file another caller is already resolving waits for that
// resolution without a time limit: never call the resolver from a pool whose
// threads the resolution itself needs (the renderer's or the full-preview
// cache's own pools).
//
// Locks, in the only order they are ever nested: a proof's lease lock, then a
// stable photo id's mutex (of the collision guards), then `stateLock_`, which
// also guards the memory of the record cache. The guards' lock of their mutex
// map is held only to find an id's mutex; `flightLock_` is never held with
// another lock.
//
// Nothing throws: failures are the statuses unknown or ambiguous.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/date.h"
#include "base/uuid.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/identity/identity_collision_guards.h"
#include "engine/identity/identity_record_cache.h"
#include "engine/identity/identity_storage_folder.h"
#include "engine/core/import_photo_identity.h"
#include "engine/identity/native_source_capture.h"
#include "engine/runtime/source_witness.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

// The mutable validation state of one issued proof, shared by all its copies.
class ImportPhotoIdentityBindingProofLease {
public:
    struct State {
        std::optional<std::uint64_t> finalizedAtUptimeNanoseconds;
        std::int64_t remainingValidationBudget = 0;
        bool invalidated = false;
    };
    // A copy of the state, taken under the lease lock (for diagnostics and tests).
    State snapshot() const {
        std::lock_guard lock(mutex);
        return state;
    }

private:
    friend class ImportPhotoIdentityResolver;
    mutable std::mutex mutex;
    State state;
};

// Proof that an identity was bound to a file's current content. Copies share
// one lease; two proofs are equal when nonce and issuer are equal.
struct ImportPhotoIdentityBindingProof {
    std::string stablePhotoID;
    std::string assetSHA256;
    std::string cacheRevisionKey;
    std::string canonicalSourcePath;
    std::string sourceContentWitness;
    Uuid nonce;
    Uuid issuerID;
    std::uint64_t issuedAtUptimeNanoseconds = 0;
    std::shared_ptr<ImportPhotoIdentityBindingProofLease> lease;

    friend bool operator==(const ImportPhotoIdentityBindingProof& a, const ImportPhotoIdentityBindingProof& b) {
        return a.nonce == b.nonce && a.issuerID == b.issuerID;
    }
};

std::size_t hashValue(const ImportPhotoIdentityBindingProof& proof);

// The resolver's answer. Only `verified` carries an identity and a proof.
struct ImportPhotoIdentityResolution {
    ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
    std::optional<ImportPhotoIdentity> identity;
    std::optional<ImportPhotoIdentityBindingProof> bindingProof;
    ImportPhotoDecodedVisualHandoff::TokenRef decodedVisualHandoff;

    static const ImportPhotoIdentityResolution& unknown();
    static const ImportPhotoIdentityResolution& ambiguous();
};

// What the culling-state store, the analysis store and the scanner hold the
// resolver through.
class ImportPhotoIdentityRegistry {
public:
    virtual ~ImportPhotoIdentityRegistry() = default;
    virtual ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest& request) = 0;
    // resolveResolution; when this very call renders the identity afresh from
    // an upright JPEG, `onDecoded` sees the image the resolution hands over
    // as soon as it is decoded, on the calling thread, while the digests and
    // the registration go on (see renderBytes). The identity may still be
    // refused or the file change after: only the resolution's token says
    // what was handed over. By default the hook is never called.
    virtual ImportPhotoIdentityResolution resolveResolutionSeeingDecode(const ImportPhotoIdentityRequest& request,
                                                                        const DecodedImageHook& onDecoded) {
        (void)onDecoded;
        return resolveResolution(request);
    }
    virtual std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest& request) = 0;
    virtual ImportPhotoIdentityStatus status(const std::optional<std::string>& stablePhotoID) = 0;
    virtual ImportPhotoIdentityStatus status(const std::optional<std::string>& stablePhotoID,
                                             const std::optional<std::string>& assetSHA256) = 0;
    virtual ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>& stablePhotoID,
                                                     const std::optional<std::string>& assetSHA256) = 0;
    virtual std::optional<ImportPhotoIdentityBindingProof> bindingProof(
        const ImportPhotoIdentityRequest& request, const std::optional<std::string>& stablePhotoID,
        const std::optional<std::string>& assetSHA256) = 0;
    virtual ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof& proof,
                                                           const ImportPhotoIdentityRequest& request,
                                                           const std::optional<std::string>& stablePhotoID,
                                                           const std::optional<std::string>& assetSHA256) = 0;
    virtual ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest& request,
                                                                const std::optional<std::string>& stablePhotoID,
                                                                const std::optional<std::string>& assetSHA256) = 0;
    // The registry's latest observation of the request's file, while the
    // file is still the one observed (its held descriptor and its path show
    // the observed status), with the file's bytes when it kept them: the
    // analysis decodes those instead of reading the file again. None by
    // default and whenever it no longer holds. Any thread; blocks on a few
    // file status calls.
    virtual std::shared_ptr<const NativeSourceObservation> observedSource(const ImportPhotoIdentityRequest&) {
        return nullptr;
    }

    // The one binding check: the held proof validated, or a full verification
    // of the file when no proof is held.
    ImportPhotoIdentityStatus checkBinding(const std::optional<ImportPhotoIdentityBindingProof>& proof,
                                           const ImportPhotoIdentityRequest& request,
                                           const std::optional<std::string>& stablePhotoID,
                                           const std::optional<std::string>& assetSHA256);
    // A fresh proof for the ids (kept in `proof`; none when none is issued),
    // then the check above.
    ImportPhotoIdentityStatus proveBinding(std::optional<ImportPhotoIdentityBindingProof>& proof,
                                           const ImportPhotoIdentityRequest& request,
                                           const std::optional<std::string>& stablePhotoID,
                                           const std::optional<std::string>& assetSHA256);
};

class ImportPhotoIdentityResolver final : public ImportPhotoIdentityRegistry,
                                          public std::enable_shared_from_this<ImportPhotoIdentityResolver> {
public:
    using UrlFunction = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    struct Configuration {
        // Root of the identity cache files and the failure tombstones. Required.
        std::filesystem::path cacheDirectory;
        // Root of the collision guards; none: "CollisionGuards" inside the cache directory.
        std::optional<std::filesystem::path> collisionGuardDirectory;
        // Replaces the native render when set.
        std::function<std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError>(const std::filesystem::path&)>
            renderer;
        // Digests of the primary and verification render inputs (default: SHA-256 hex).
        std::function<std::string(std::span<const std::uint8_t>)> primaryDigester;
        std::function<std::string(std::span<const std::uint8_t>)> verificationDigester;
        // Defaults: sourceContentWitness, sourceCollisionProbe, sourceFileSHA256.
        UrlFunction sourceWitnessProvider;
        UrlFunction collisionProbeProvider;
        UrlFunction collisionEscalationProvider;
        // Replaces the render's full visual digest when set and answering.
        UrlFunction fullVisualDigestProvider;
        // The environment whose storage gate both folders pass; none: the current one.
        std::optional<ImportAIFeedbackEnvironment> runtimeEnvironment;
        // Clock of proofs (uptime) and of the negative cache (wall time);
        // default: the system clock. Must outlive the resolver.
        const Clock* clock = nullptr;
        IdentityStorageContext storage;
        std::function<void(const std::filesystem::path&)> sourceObservationPreparationHook;
        std::function<void(const std::filesystem::path&)> rawVisualSourceReadyHook;
        // Decoder, registered orientations, hand-off store and the RAW
        // full-preview provider of the native render (no provider: RAW files
        // cannot be rendered).
        CanonicalRenderContext renderContext;
    };

    using Counters = ImportPhotoIdentityCounters;

    // Observations kept for the files just observed (a re-verification of
    // the same unchanged file within this time takes the kept digest instead
    // of reading and hashing the file again), and how many.
    static constexpr std::uint64_t kKeptObservationNanoseconds = 60'000'000'000ULL;
    static constexpr std::size_t kKeptObservationCapacity = 8;

    // The negative cache's lifetime and the proofs' lifetime and budget.
    static constexpr double kNegativeCacheSeconds = IdentityRecordCache::negativeCacheSeconds;
    // How long a refused guard registration answers again for the same file
    // version without a render; and how many such answers are kept.
    static constexpr double kGuardRefusalMemoSeconds = 30.0;
    static constexpr std::size_t kGuardRefusalMemoCapacity = 4096;
    static constexpr std::uint64_t kBindingProofLifetimeNanoseconds = 60'000'000'000ULL;
    static constexpr std::int64_t kBindingProofFurtherValidations = 7;

    // The default folders: "canonical-visual-rgba8-v3" below the identity
    // cache and identity guard roots of the current environment.
    static std::filesystem::path defaultCacheDirectory();
    static std::filesystem::path defaultCollisionGuardDirectory();

    // Both folders pass the storage gate (outside production an unsafe
    // location becomes a quarantine folder). Creates nothing on disk. The resolver must be held by a shared_ptr:
    // closures handed to the full-preview cache and the guards hold it weakly.
    static std::shared_ptr<ImportPhotoIdentityResolver> create(Configuration configuration);

    ImportPhotoIdentityResolver(const ImportPhotoIdentityResolver&) = delete;
    ImportPhotoIdentityResolver& operator=(const ImportPhotoIdentityResolver&) = delete;

    // ---- resolution requests
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest& request) override;
    ImportPhotoIdentityResolution resolveResolutionSeeingDecode(const ImportPhotoIdentityRequest& request,
                                                                const DecodedImageHook& onDecoded) override;
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest& request) override;

    // ---- status queries and binding proofs
    // Status of an id on its own; records an undecodable guard as ambiguous
    // (a guard that cannot be read just now answers unknown).
    ImportPhotoIdentityStatus status(const std::optional<std::string>& stablePhotoID) override;
    // Status of an id for an asset; records an undecodable guard as ambiguous.
    ImportPhotoIdentityStatus status(const std::optional<std::string>& stablePhotoID,
                                     const std::optional<std::string>& assetSHA256) override;
    // The same decision without any side effect.
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>& stablePhotoID,
                                             const std::optional<std::string>& assetSHA256) override;
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest& request,
                                                                const std::optional<std::string>& stablePhotoID,
                                                                const std::optional<std::string>& assetSHA256) override;
    // Validates and consumes one use of the proof.
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof& proof,
                                                   const ImportPhotoIdentityRequest& request,
                                                   const std::optional<std::string>& stablePhotoID,
                                                   const std::optional<std::string>& assetSHA256) override;
    // Full re-verification of the current file without a proof; hashes the
    // file, unless the file was observed within the last minute and its held
    // descriptor and its path still show the observed status (its bytes
    // cannot have changed then): that observation's digest is compared.
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest& request,
                                                        const std::optional<std::string>& stablePhotoID,
                                                        const std::optional<std::string>& assetSHA256) override;
    std::shared_ptr<const NativeSourceObservation> observedSource(const ImportPhotoIdentityRequest& request) override;

    // ---- state
    const std::filesystem::path& cacheDirectory() const { return records_.directory(); }
    const std::filesystem::path& collisionGuardDirectory() const { return guards_.directory(); }
    const Uuid& bindingProofIssuerID() const { return bindingProofIssuerID_; }
    Counters counters() const;
    // The latest resolution status of a cache revision key (diagnostics).
    std::optional<ImportPhotoIdentityStatus> resolutionStatus(const std::string& cacheRevisionKey) const;

    // The file whose pixels represent the request: the photo itself, or for a
    // RAW photo its prepared full preview; none when the key is refused.
    std::optional<std::filesystem::path> visualSource(const ImportPhotoIdentityRequest& request,
                                                      const std::optional<std::string>& expectedAssetSHA256) const;

    // Canonical path of a URL: links resolved, "." and ".." removed; for a
    // path that cannot be resolved, its lexically normal absolute form.
    static std::string canonicalPath(const std::filesystem::path& url);
    // "cache-revision-v2:" keys must match the file's revision witness;
    // "cache-revision-unverified:" and "raw-full-unverified:" keys are refused;
    // any other key passes.
    static bool revisionKeyIsAcceptable(const std::filesystem::path& url, const std::string& cacheRevisionKey);

    // File locations: shard folder (first two digits of the name's hash) and file name.
    using StorageLocation = IdentityStorageLocation;
    StorageLocation cacheFileLocation(const std::string& cacheRevisionKey) const {
        return records_.location(cacheRevisionKey);
    }
    StorageLocation collisionGuardLocation(const std::string& stablePhotoID) const {
        return guards_.location(stablePhotoID);
    }
    // Tombstones: beside the collision guards. Older builds kept them in the
    // cache folder; a tombstone found there still counts and is copied over.
    StorageLocation collisionGuardFailureLocation(const std::string& stablePhotoID) const {
        return guards_.failureLocation(stablePhotoID);
    }
    StorageLocation legacyCollisionGuardFailureLocation(const std::string& stablePhotoID) const {
        return guards_.legacyFailureLocation(stablePhotoID);
    }
    // Copies every tombstone still in the cache folder beside the guards
    // (the cache-clearing action runs it before the cache folder goes). True
    // when none is left uncopied; false when one could not be read or
    // written, or more than `kLegacyTombstoneMigrationLimit` are there.
    // Blocks on the disk; any thread.
    bool migrateLegacyCollisionGuardFailures() const { return guards_.migrateLegacyFailures(); }
    static constexpr std::size_t kLegacyTombstoneMigrationLimit = IdentityCollisionGuards::legacyTombstoneMigrationLimit;

private:
    // `cacheDirectory` and `collisionGuardDirectory`: as they passed the storage gate.
    ImportPhotoIdentityResolver(Configuration configuration, std::filesystem::path cacheDirectory,
                                std::filesystem::path collisionGuardDirectory);

    using CacheRecord = IdentityCacheRecord;

    struct GuardRefusal {
        std::string sourceContentWitness;
        ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
        Date refusedAt;
    };

    struct ResolutionFlight {
        std::latch done{1};
        ImportPhotoIdentityResolution resolution;  // guarded by flightLock_
    };

    // ---- shared (import_photo_identity_resolver.cpp)
    std::optional<std::string> readSourceWitness(const std::filesystem::path& url);
    bool sourceStillMatches(const ImportPhotoIdentityRequest& request, const std::string& expectedSourceContentWitness);
    std::optional<ImportPhotoIdentityResolution> memoizedGuardRefusal(const std::string& key,
                                                                      const std::string& sourceContentWitness, Date now);
    void rememberGuardRefusal(const std::string& key, const std::string& sourceContentWitness,
                              ImportPhotoIdentityStatus status);
    void setResolutionStatus(ImportPhotoIdentityStatus status, const std::string& key);
    std::shared_ptr<const NativeSourceObservation> observeSource(const ImportPhotoIdentityRequest& request,
                                                                 ObservedBytes observedBytes = ObservedBytes::retained);
    // The kept observation of the request's file when it is recent (within
    // kKeptObservationNanoseconds), of the same revision key, and the file is
    // still the one observed; none otherwise. `withBytes`: only one that kept
    // the file's bytes.
    std::shared_ptr<const NativeSourceObservation> keptObservation(const ImportPhotoIdentityRequest& request,
                                                                   bool withBytes = false);
    std::function<bool()> weakRouteCheck(std::shared_ptr<const NativeSourceObservation> observation,
                                         const ImportPhotoIdentityRequest& request);
    ImportPhotoIdentityBindingProof issueProof(const ImportPhotoIdentity& identity,
                                               const ImportPhotoIdentityRequest& request,
                                               const std::string& sourceContentWitness);
    ImportPhotoIdentityResolution verifiedResolution(const ImportPhotoIdentity& identity,
                                                     const ImportPhotoIdentityRequest& request,
                                                     const std::string& sourceContentWitness,
                                                     ImportPhotoDecodedVisualHandoff::TokenRef token);

    // ---- requests and single flight (import_photo_identity_resolver.cpp)
    bool resolutionProofMatchesCurrentRequest(const ImportPhotoIdentityResolution& resolution,
                                              const ImportPhotoIdentityRequest& request);
    ImportPhotoIdentityResolution resolveFreshResolution(const ImportPhotoIdentityRequest& request,
                                                         const DecodedImageHook& onDecoded);
    static std::string requestFlightKey(const ImportPhotoIdentityRequest& request,
                                        const std::string& sourceContentWitness);

    // ---- owned resolution: cached or fresh (identity_fresh_resolution.cpp)
    ImportPhotoIdentityResolution ownedResolution(const ImportPhotoIdentityRequest& request,
                                                  const DecodedImageHook& onDecoded);
    std::optional<ImportPhotoIdentity> cachedIdentity(const ImportPhotoIdentityRequest& request,
                                                      const std::string& sourceContentWitness);
    std::optional<CacheRecord> validatedCacheRecord(const CacheRecord& record,
                                                    const ImportPhotoIdentityRequest& request);
    std::optional<ImportPhotoIdentityResolution> reuseIdentityOfSameAsset(
        const ImportPhotoIdentityRequest& request, const std::string& sourceContentWitness,
        const std::string& assetSHA256, const std::string& sourcePath,
        const std::shared_ptr<const NativeSourceObservation>& observation);
    std::optional<IdentityRecordCache::DigestReceipt> nativeAssetEvidence(const ImportPhotoIdentityRequest& request);
    ImportPhotoIdentity makeIdentity(const ImportPhotoCanonicalRender& render, const std::string& fullVisualDigest,
                                     const std::string& assetSHA256) const;

    // ---- registration, status and proofs (identity_verification.cpp)
    std::optional<std::string> registerCollisionGuard(const ImportPhotoIdentity& identity,
                                                      const ImportPhotoIdentityRequest& request,
                                                      const std::string& canonicalGuardDigest,
                                                      const std::string& assetSHA256,
                                                      const std::optional<std::string>& fullVisualDigest,
                                                      const std::string& expectedSourceContentWitness,
                                                      const std::optional<std::string>& knownProbe,
                                                      bool allowLegacyMigration, const std::string& knownSourcePath,
                                                      std::function<bool()> sourceBindingValidator);
    void markAmbiguous(CollisionGuardRecord& record, const CollisionGuardEntry& entry);
    std::optional<std::string> currentFullVisualDigest(const ImportPhotoIdentityRequest& request,
                                                       const std::string& assetSHA256);
    ImportPhotoIdentityStatus assetStatus(const std::optional<std::string>& stablePhotoID,
                                          const std::optional<std::string>& assetSHA256, bool recordFailures);

    // fixed
    Configuration config_;
    const Clock* clock_;
    Uuid bindingProofIssuerID_;

    // locks
    mutable std::mutex stateLock_;
    std::mutex flightLock_;

    // guarded by stateLock_
    Counters counters_;
    std::unordered_map<std::string, GuardRefusal> guardRefusals_;
    std::set<std::string> ambiguousStableIDs_;
    std::unordered_map<std::string, ImportPhotoIdentityStatus> resolutionStatuses_;
    struct KeptObservation {
        std::string canonicalPath;
        std::string cacheRevisionKey;
        std::shared_ptr<const NativeSourceObservation> observation;
        std::uint64_t observedAtUptimeNanoseconds = 0;
    };
    std::deque<KeptObservation> keptObservations_;  // newest last

    // guarded by flightLock_
    std::unordered_map<std::string, std::shared_ptr<ResolutionFlight>> inFlightRevisionKeys_;

    // The cache and guard folders, held briefly between lookups.
    IdentityFolders folders_;
    // The record caches (their memory guarded by stateLock_) and the collision guards.
    IdentityRecordCache records_;
    IdentityCollisionGuards guards_;
};

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportPhotoIdentityBindingProof> {
    std::size_t operator()(const kelvora::ImportPhotoIdentityBindingProof& v) const { return kelvora::hashValue(v); }
};
