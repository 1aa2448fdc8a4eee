// What the resolver decides on the collision guards: the registration of a
// file under a stable photo id (it succeeds only when the guard agrees with
// the new evidence; a real disagreement marks the id ambiguous for good),
// status queries of stable photo ids, and the life of binding proofs:
// validation with its lifetime and use budget, and the full re-verification of
// a file against a claimed identity.

#include <algorithm>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace {

bool idIsCurrent(const std::optional<std::string>& id) {
    // assetStatus answers unknown for any other id before it takes a lock or touches storage.
    return id && !ImportPhotoIdentity::isLegacyStablePhotoID(id) && ImportPhotoIdentity::validFourComponentID(*id);
}

}  // namespace

ImportPhotoIdentityStatus ImportPhotoIdentityRegistry::checkBinding(
    const std::optional<ImportPhotoIdentityBindingProof>& proof, const ImportPhotoIdentityRequest& request,
    const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256) {
    // With a proof, its lease budget and lifetime decide; without one, the file is fully checked
    // again.
    if (proof) return validateBindingProof(*proof, request, stablePhotoID, assetSHA256);
    return verifyCurrentAssetBinding(request, stablePhotoID, assetSHA256);
}

ImportPhotoIdentityStatus ImportPhotoIdentityRegistry::proveBinding(
    std::optional<ImportPhotoIdentityBindingProof>& proof, const ImportPhotoIdentityRequest& request,
    const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256) {
    // The caller's proof is replaced even when no proof can be issued. It is then empty, and
    // checkBinding falls back to full re-verification. A fresh proof's first validation also runs
    // the full check, because its lease is not yet finalized.
    proof = bindingProof(request, stablePhotoID, assetSHA256);
    return checkBinding(proof, request, stablePhotoID, assetSHA256);
}

void ImportPhotoIdentityResolver::markAmbiguous(CollisionGuardRecord& record, const CollisionGuardEntry& entry) {
    // The entry is added only if it is not already present, so marking twice adds no duplicate.
    if (std::find(record.entries.begin(), record.entries.end(), entry) == record.entries.end())
        record.entries.push_back(entry);
    record.ambiguous = true;
    {
        // The in-memory mark, the counter and forgetting the id's cache records change together
        // under stateLock_.
        std::lock_guard lock(stateLock_);
        ambiguousStableIDs_.insert(record.stablePhotoID);
        ++counters_.ambiguousCollisions;
        records_.forgetStableIDLocked(record.stablePhotoID);
    }
    // If the record cannot be written, a failure tombstone is written instead; assetStatus reports
    // ambiguous while one is present.
    if (!guards_.persist(record)) guards_.persistFailure(record.stablePhotoID);
    std::set<std::string> hashes;
    for (const auto& e : record.entries) hashes.insert(e.cacheRevisionKeyHash);
    // Stored cache records for every revision key hash the record names are removed, so none of
    // them can answer for the id again.
    records_.removeStoredRecords(hashes);
}

std::optional<std::string> ImportPhotoIdentityResolver::currentFullVisualDigest(
    const ImportPhotoIdentityRequest& request, const std::string& assetSHA256) {
    // The preference order is an injected digest provider, then a renderer (its own digest, or one
    // made from its render), then decoding the visual source. A renderer that returns nothing
    // falls through to decoding.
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
    using Read = IdentityCollisionGuards::Read;
    const std::string& id = identity.stablePhotoID;
    // Without a validator, only the source witness check guards the steps below.
    auto validator = sourceBindingValidator ? std::move(sourceBindingValidator) : [] { return true; };
    // This is re-checked after each slow step, so a file that changes during registration is never
    // written into the guard.
    auto stillMatches = [&] { return sourceStillMatches(request, expectedSourceContentWitness); };

    std::optional<std::string> probe = knownProbe ? knownProbe : config_.collisionProbeProvider(request.url);
    if (!probe) return std::nullopt;
    if (probe->empty() || canonicalGuardDigest.empty() || assetSHA256.empty() || !stillMatches() || !validator())
        return std::nullopt;
    // The guard keeps a hash of the revision key, not the key itself.
    std::string cacheRevisionKeyHash = sha256Hex(request.cacheRevisionKey);

    // The per-id mutex serializes registrations and status reads of one id.
    auto mutex = guards_.mutexFor(id);
    std::lock_guard idLock(*mutex);

    // These are checked again after the mutex is acquired, because waiting for it may take long.
    if (currentTaskIsCancelled() || !stillMatches() || !validator()) return std::nullopt;
    {
        std::lock_guard lock(stateLock_);
        if (ambiguousStableIDs_.contains(id)) return std::nullopt;
    }
    // The checks and the write below are one short storage operation: the
    // protected roots are worked out once and the guard root opened once.
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;
    const auto guardRoot = guards_.openRoot();
    if (!guardRoot) return std::nullopt;
    // A tombstone, or one whose presence cannot be told, refuses the id.
    if (guards_.failureExistence(id, guardRoot) != IdentityStorageFolder::Existence::absent) return std::nullopt;

    // Only a guard known to be absent starts a new record: a guard that
    // cannot be examined or read is never overwritten.
    CollisionGuardRecord record;
    switch (guards_.read(id, record, guardRoot)) {
    // Only an absent guard starts a record: current schema, not ambiguous, no entries.
    case Read::absent: record = CollisionGuardRecord{IdentityCollisionGuards::currentSchemaVersion, id, false, {}}; break;
    case Read::decoded:
        if (record.ambiguous) return std::nullopt;
        break;
    case Read::unreadable:
    case Read::undecodable: return std::nullopt;
    }

    CollisionGuardEntry candidate{*probe,
                                  cacheRevisionKeyHash,
                                  knownSourcePath,
                                  expectedSourceContentWitness,
                                  canonicalGuardDigest,
                                  assetSHA256,
                                  fullVisualDigest ? std::optional(normalizedNativeDigest(*fullVisualDigest))
                                                   : std::nullopt};

    // An exact match is looked for before this is needed, so that path decodes nothing unless the
    // caller gave a digest.
    auto ensureCurrentFullVisualDigest = [&]() -> bool {
        if (candidate.fullVisualDigest) return true;
        auto digest = currentFullVisualDigest(request, assetSHA256);
        if (!digest || digest->empty() || !stillMatches() || !validator()) return false;
        candidate.fullVisualDigest = normalizedNativeDigest(*digest);
        return true;
    };

    if (record.entries.empty()) {
        // A first entry needs its full visual digest and a consistent record before it is written.
        if (!ensureCurrentFullVisualDigest() || !stillMatches() || !validator()) return std::nullopt;
        record.entries = {candidate};
        if (!IdentityCollisionGuards::hasConsistentVisualEvidence(record) || !stillMatches() || !validator()) return std::nullopt;
        return guards_.persist(record) ? probe : std::nullopt;
    }

    if (isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion)) {
        // A legacy record is migrated only when the caller allows it and a full digest is
        // available; otherwise registration is refused.
        if (!allowLegacyMigration || !ensureCurrentFullVisualDigest() || !stillMatches() || !validator() ||
            !guards_.migrateLegacyRecord(record, candidate))
            return std::nullopt;
    }

    // A record that is still not current, or that is inconsistent, marks the id ambiguous only
    // while the source and the validator still hold; registration is refused either way.
    if (record.schemaVersion != IdentityCollisionGuards::currentSchemaVersion || !IdentityCollisionGuards::hasConsistentVisualEvidence(record)) {
        if (stillMatches() && validator()) markAmbiguous(record, candidate);
        return std::nullopt;
    }

    for (const auto& entry : record.entries) {
        // An exact match writes nothing and returns the probe if the source still holds.
        if (IdentityCollisionGuards::isExactMatch(entry, candidate)) return stillMatches() && validator() ? probe : std::nullopt;
    }

    if (!ensureCurrentFullVisualDigest()) return std::nullopt;

    // These are entries for the same path with the same content witness, that is, the same bytes
    // seen before.
    std::vector<const CollisionGuardEntry*> samePath;
    for (const auto& entry : record.entries) {
        if (entry.sourcePath == candidate.sourcePath && entry.sourceContentWitness &&
            *entry.sourceContentWitness == expectedSourceContentWitness)
            samePath.push_back(&entry);
    }
    if (!samePath.empty()) {
        if (!stillMatches()) return std::nullopt;
        // The validator is asked before agreement is judged, and a failing validator refuses
        // without marking anything ambiguous.
        bool valid = validator();
        bool agree = std::all_of(samePath.begin(), samePath.end(), [&](const CollisionGuardEntry* e) {
            return e->collisionProbe == candidate.collisionProbe &&
                   e->canonicalGuardDigest == candidate.canonicalGuardDigest &&
                   e->fullVisualDigest == candidate.fullVisualDigest;
        });
        if (!valid) return std::nullopt;
        // The same bytes gave different evidence, so the id is marked ambiguous.
        if (!agree) {
            markAmbiguous(record, candidate);
            return std::nullopt;
        }
        IdentityCollisionGuards::addEntry(record, candidate);
        if (!IdentityCollisionGuards::hasConsistentVisualEvidence(record) || !stillMatches() || !validator()) return std::nullopt;
        return guards_.persist(record) ? probe : std::nullopt;
    }

    {
        std::lock_guard lock(stateLock_);
        ++counters_.collisionEscalations;
        ++counters_.nativeCollisionEscalations;
    }
    // The picture differs if any entry has another guard digest or, when all guard digests agree,
    // another full visual digest. For example, entries that agree on the guard digest but one of
    // which holds a different full digest make it ambiguous.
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
    // The same picture under another path or witness is added as a further entry.
    IdentityCollisionGuards::addEntry(record, candidate);
    if (stillMatches() && validator() && IdentityCollisionGuards::hasConsistentVisualEvidence(record))
        return guards_.persist(record) ? probe : std::nullopt;
    return std::nullopt;
}

// Checks run in this order: id form, per-id mutex, in-memory ambiguity, guard root, tombstone,
// guard read, legacy schema, consistency, then the asset hash. Only with recordFailures does an
// undecodable guard become a lasting ambiguity.
ImportPhotoIdentityStatus ImportPhotoIdentityResolver::assetStatus(const std::optional<std::string>& stablePhotoID,
                                                                   const std::optional<std::string>& assetSHA256,
                                                                   bool recordFailures) {
    using enum ImportPhotoIdentityStatus;
    using Read = IdentityCollisionGuards::Read;
    if (!idIsCurrent(stablePhotoID)) return unknown;
    // Without a hash, any consistent current record is verified.
    const bool forAsset = assetSHA256.has_value();
    const std::string& id = *stablePhotoID;

    auto mutex = guards_.mutexFor(id);
    std::lock_guard idLock(*mutex);
    {
        std::lock_guard lock(stateLock_);
        if (ambiguousStableIDs_.contains(id)) return ambiguous;
    }
    // The tombstone checks and the guard read below are one short storage
    // operation: the protected roots are worked out and the guard root is
    // opened once for all of them.
    KelvoraRuntimeStorage::ProductStoreOperationScope operation;
    const auto guardRoot = guards_.openRoot();
    if (!guardRoot) return unknown;  // nothing can be told about the id now
    switch (guards_.failureExistence(id, guardRoot)) {
    case IdentityStorageFolder::Existence::present: return ambiguous;
    case IdentityStorageFolder::Existence::error: return unknown;  // a tombstone may stand there
    case IdentityStorageFolder::Existence::absent: break;
    }
    CollisionGuardRecord record;
    switch (guards_.read(id, record, guardRoot)) {
    case Read::absent:
    case Read::unreadable: return unknown;
    case Read::undecodable:
        if (recordFailures) {
            {
                std::lock_guard lock(stateLock_);
                ambiguousStableIDs_.insert(id);
            }
            // A tombstone is written so that later reads report ambiguous even after memory is
            // lost.
            guards_.persistFailure(id);
        }
        return ambiguous;
    case Read::decoded: break;
    }
    // A legacy record stays unknown until a registration migrates it.
    if (isReverifiableLegacyCollisionGuardSchemaVersion(record.schemaVersion)) return unknown;
    if (!IdentityCollisionGuards::hasConsistentVisualEvidence(record)) return ambiguous;
    if (!forAsset) return verified;
    for (const auto& entry : record.entries) {
        // The asset hash must be among the record's entries.
        if (entry.assetSHA256 == assetSHA256) return verified;
    }
    return unknown;
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::status(const std::optional<std::string>& stablePhotoID) {
    return assetStatus(stablePhotoID, std::nullopt, true);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::status(const std::optional<std::string>& stablePhotoID,
                                                              const std::optional<std::string>& assetSHA256) {
    // A hash that is not lowercase hex SHA-256 is unknown without any storage access.
    if (!assetSHA256 || !isLowerHexSha256(*assetSHA256)) return ImportPhotoIdentityStatus::unknown;
    return assetStatus(stablePhotoID, assetSHA256, true);
}

ImportPhotoIdentityStatus ImportPhotoIdentityResolver::readOnlyStatus(const std::optional<std::string>& stablePhotoID,
                                                                      const std::optional<std::string>& assetSHA256) {
    if (!assetSHA256 || !isLowerHexSha256(*assetSHA256)) return ImportPhotoIdentityStatus::unknown;
    // Same as status, but an undecodable guard is reported without writing a tombstone or marking
    // memory.
    return assetStatus(stablePhotoID, assetSHA256, false);
}

std::optional<ImportPhotoIdentityBindingProof> ImportPhotoIdentityResolver::bindingProof(
    const ImportPhotoIdentityRequest& request, const std::optional<std::string>& stablePhotoID,
    const std::optional<std::string>& assetSHA256) {
    if (!stablePhotoID || !assetSHA256) return std::nullopt;
    // A proof is issued only while the guards verify the pair, the witness is readable and the
    // revision key is acceptable. It records the witness current at issue.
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
    // These mismatches return unknown without invalidating the lease.
    if (proof.issuerID != bindingProofIssuerID_ || proof.stablePhotoID != *stablePhotoID ||
        proof.assetSHA256 != *assetSHA256 || request.cacheRevisionKey != proof.cacheRevisionKey ||
        canonicalPath(request.url) != proof.canonicalSourcePath ||
        !revisionKeyIsAcceptable(request.url, request.cacheRevisionKey))
        return unknown;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != proof.sourceContentWitness) return unknown;
    if (!proof.lease) return unknown;

    auto& lease = *proof.lease;
    // The lease mutex serializes validations of the same lease, so finalization happens once and
    // the budget cannot be overspent.
    std::lock_guard leaseLock(lease.mutex);
    auto& state = lease.state;
    auto fail = [&] {
        state.invalidated = true;
        return unknown;
    };
    auto outside = [](std::uint64_t reading, std::uint64_t start) {
        // A reading earlier than the start, or more than the lifetime after it, is outside. With
        // lifetime L, issue at t0 and finalization at t1, first use must fall by t0+L and later
        // uses by t1+L.
        return reading < start || reading - start > kBindingProofLifetimeNanoseconds;
    };
    if (state.invalidated) return unknown;
    std::uint64_t now = clock_->uptimeNanoseconds();
    if (outside(now, proof.issuedAtUptimeNanoseconds)) return fail();
    if (!state.finalizedAtUptimeNanoseconds) {
        ImportPhotoIdentityStatus full = verifyCurrentAssetBinding(request, stablePhotoID, assetSHA256);
        // A full check that does not verify invalidates the lease and passes its status on, which
        // may be ambiguous.
        if (full != verified) {
            state.invalidated = true;
            return full;
        }
        std::uint64_t after = clock_->uptimeNanoseconds();
        // The time is checked again because full verification may be slow.
        if (outside(after, proof.issuedAtUptimeNanoseconds)) return fail();
        state.finalizedAtUptimeNanoseconds = after;
        // After finalization, at most kBindingProofFurtherValidations further validations are
        // accepted; any failure in this block invalidates the lease for good.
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
    // Ambiguous passes through; any other non-verified answer, or a missing hash, is unknown.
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
    // The file's current digest, normalized, must equal the claimed asset hash.
    if (normalizedNativeDigest(observation->assetSHA256()) != *assetSHA256) return unknown;
    // The guards are read again, since they may have changed while the file was hashed.
    return readOnlyStatus(stablePhotoID, assetSHA256);
}

}  // namespace kelvora
