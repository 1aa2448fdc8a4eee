// Status queries of stable photo ids and the life of binding proofs: issue,
// validation with its lifetime and use budget, and the full re-verification
// of a file against a claimed identity.

#include "base/sha256.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace {

bool idIsCurrent(const std::optional<std::string>& id) {
    return id && !ImportPhotoIdentity::isLegacyStablePhotoID(id) && ImportPhotoIdentity::validFourComponentID(*id);
}

}  // namespace

ImportPhotoIdentityStatus ImportPhotoIdentityRegistry::checkBinding(
    const std::optional<ImportPhotoIdentityBindingProof>& proof, const ImportPhotoIdentityRequest& request,
    const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256) {
    if (proof) return validateBindingProof(*proof, request, stablePhotoID, assetSHA256);
    return verifyCurrentAssetBinding(request, stablePhotoID, assetSHA256);
}

ImportPhotoIdentityStatus ImportPhotoIdentityRegistry::proveBinding(
    std::optional<ImportPhotoIdentityBindingProof>& proof, const ImportPhotoIdentityRequest& request,
    const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256) {
    proof = bindingProof(request, stablePhotoID, assetSHA256);
    return checkBinding(proof, request, stablePhotoID, assetSHA256);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::assetStatus(const std::optional<std::string>& stablePhotoID,
                                                                   const std::optional<std::string>& assetSHA256,
                                                                   bool recordFailures) {
    using enum ImportPhotoIdentityStatus;
    if (!idIsCurrent(stablePhotoID)) return unknown;
    const bool forAsset = assetSHA256.has_value();
    const std::string& id = *stablePhotoID;

    auto mutex = collisionGuardMutex(id);
    std::lock_guard idLock(*mutex);
    {
        std::lock_guard lock(stateLock_);
        if (ambiguousStableIDs_.contains(id)) return ambiguous;
    }
    // The tombstone checks and the guard read below are one short storage
    // operation: the protected roots are worked out and the guard root is
    // opened once for all of them.
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;
    const auto guardRoot = openGuardRoot();
    if (!guardRoot) return unknown;  // nothing can be told about the id now
    switch (collisionGuardFailureExistence(id, guardRoot)) {
    case IdentityStorageFolder::Existence::present: return ambiguous;
    case IdentityStorageFolder::Existence::error: return unknown;  // a tombstone may stand there
    case IdentityStorageFolder::Existence::absent: break;
    }
    CollisionGuardRecord record;
    switch (readCollisionGuard(id, record, guardRoot)) {
    case GuardRead::absent:
    case GuardRead::unreadable: return unknown;
    case GuardRead::undecodable:
        if (recordFailures) {
            {
                std::lock_guard lock(stateLock_);
                ambiguousStableIDs_.insert(id);
            }
            persistCollisionGuardFailure(id);
        }
        return ambiguous;
    case GuardRead::decoded: break;
    }
    if (isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion)) return unknown;
    if (!collisionGuardHasConsistentVisualEvidence(record)) return ambiguous;
    if (!forAsset) return verified;
    for (const auto& entry : record.entries) {
        if (entry.assetSHA256 == assetSHA256) return verified;
    }
    return unknown;
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::status(const std::optional<std::string>& stablePhotoID) {
    return assetStatus(stablePhotoID, std::nullopt, true);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::status(const std::optional<std::string>& stablePhotoID,
                                                              const std::optional<std::string>& assetSHA256) {
    if (!assetSHA256 || !isLowerHexSha256(*assetSHA256)) return ImportPhotoIdentityStatus::unknown;
    return assetStatus(stablePhotoID, assetSHA256, true);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::readOnlyStatus(const std::optional<std::string>& stablePhotoID,
                                                                      const std::optional<std::string>& assetSHA256) {
    if (!assetSHA256 || !isLowerHexSha256(*assetSHA256)) return ImportPhotoIdentityStatus::unknown;
    return assetStatus(stablePhotoID, assetSHA256, false);
}

std::optional<ImportPhotoIdentityBindingProof> ImportPhotoIdentityResolver::bindingProof(
    const ImportPhotoIdentityRequest& request, const std::optional<std::string>& stablePhotoID,
    const std::optional<std::string>& assetSHA256) {
    if (!stablePhotoID || !assetSHA256) return std::nullopt;
    if (readOnlyStatus(stablePhotoID, assetSHA256) != ImportPhotoIdentityStatus::verified) return std::nullopt;
    auto witness = readSourceWitness(request.url);
    if (!witness) return std::nullopt;
    if (!revisionKeyIsAcceptable(request.url, request.cacheRevisionKey)) return std::nullopt;
    ImportPhotoIdentity bound;
    bound.stablePhotoID = *stablePhotoID;
    bound.assetSHA256 = *assetSHA256;
    return issueProof(bound, request, *witness);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::validateBindingProof(
    const ImportPhotoIdentityBindingProof& proof, const ImportPhotoIdentityRequest& request,
    const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256) {
    using enum ImportPhotoIdentityStatus;
    ImportPhotoIdentityStatus first = readOnlyStatus(stablePhotoID, assetSHA256);
    if (first != verified) return first;
    if (proof.issuerID != bindingProofIssuerID_ || proof.stablePhotoID != *stablePhotoID ||
        proof.assetSHA256 != *assetSHA256 || request.cacheRevisionKey != proof.cacheRevisionKey ||
        canonicalPath(request.url) != proof.canonicalSourcePath ||
        !revisionKeyIsAcceptable(request.url, request.cacheRevisionKey))
        return unknown;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != proof.sourceContentWitness) return unknown;
    if (!proof.lease) return unknown;

    auto& lease = *proof.lease;
    std::lock_guard leaseLock(lease.mutex);
    auto& state = lease.state;
    auto fail = [&] {
        state.invalidated = true;
        return unknown;
    };
    auto outside = [](std::uint64_t reading, std::uint64_t start) {
        return reading < start || reading - start > kBindingProofLifetimeNanoseconds;
    };
    if (state.invalidated) return unknown;
    std::uint64_t now = clock_->uptimeNanoseconds();
    if (outside(now, proof.issuedAtUptimeNanoseconds)) return fail();
    if (!state.finalizedAtUptimeNanoseconds) {
        ImportPhotoIdentityStatus full = verifyCurrentAssetBinding(request, stablePhotoID, assetSHA256);
        if (full != verified) {
            state.invalidated = true;
            return full;
        }
        std::uint64_t after = clock_->uptimeNanoseconds();
        if (outside(after, proof.issuedAtUptimeNanoseconds)) return fail();
        state.finalizedAtUptimeNanoseconds = after;
        state.remainingValidationBudget = kBindingProofFurtherValidations;
        return readOnlyStatus(stablePhotoID, assetSHA256);
    }
    if (outside(now, *state.finalizedAtUptimeNanoseconds)) return fail();
    if (state.remainingValidationBudget < 1) return fail();
    --state.remainingValidationBudget;
    return readOnlyStatus(stablePhotoID, assetSHA256);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::verifyCurrentAssetBinding(
    const ImportPhotoIdentityRequest& request, const std::optional<std::string>& stablePhotoID,
    const std::optional<std::string>& assetSHA256) {
    using enum ImportPhotoIdentityStatus;
    ImportPhotoIdentityStatus s = readOnlyStatus(stablePhotoID, assetSHA256);
    if (s != verified || !assetSHA256) return s == ambiguous ? ambiguous : unknown;
    if (!revisionKeyIsAcceptable(request.url, request.cacheRevisionKey)) return unknown;
    auto witness = readSourceWitness(request.url);
    if (!witness) return unknown;
    // A file observed within the last minute and unchanged since is not
    // read and hashed again: the kept observation's digest is its digest.
    auto observation = keptObservation(request);
    // The bytes are kept (non-RAW files): an analysis that follows decodes
    // them instead of reading the file again (observedSource).
    if (!observation) observation = observeSource(request);
    if (!observation || observation->assetSHA256().empty()) return unknown;
    if (canonicalPath(request.url) != observation->canonicalURL().string()) return unknown;
    if (!sourceStillMatches(request, *witness)) return unknown;
    if (!nativeObservationStillMatchesCurrentRoute(*observation, request)) return unknown;
    if (normalizedNativeDigest(observation->assetSHA256()) != *assetSHA256) return unknown;
    return readOnlyStatus(stablePhotoID, assetSHA256);
}

}  // namespace kelvora
