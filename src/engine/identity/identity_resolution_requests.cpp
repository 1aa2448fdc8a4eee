// The public entry points of a resolution: prepared answers, the cheap
// checks, the negative cache and single flight, with the hand-over of the
// owner's result to every caller that waited for it.

#include "base/cancellation.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace kelvora {

// Joins the canonical path, the cache revision key and the source witness with NUL separators. Two
// requests share a flight only when all three agree. The separators keep, for example, path "a"
// with key "bc" apart from path "ab" with key "c".
std::string ImportPhotoIdentityResolver::requestFlightKey(const ImportPhotoIdentityRequest& request,
                                                          const std::string& sourceContentWitness) {
    std::string key = canonicalPath(request.url);
    key.push_back('\0');
    key += request.cacheRevisionKey;
    key.push_back('\0');
    key += sourceContentWitness;
    return key;
}

std::optional<ImportPhotoIdentityResolution> ImportPhotoIdentityResolver::takePrefetchedResolution(
    const ImportPhotoIdentityRequest& request) {
    // The prefetch key leaves out the witness, so a prefetched answer can be found after the file
    // changed; resolutionProofMatchesCurrentRequest rejects it then.
    std::string key = canonicalPath(request.url);
    key.push_back('\0');
    key += request.cacheRevisionKey;
    // A prefetched answer is taken at most once: it is erased here under stateLock_, even if the
    // caller later rejects it.
    std::lock_guard lock(stateLock_);
    auto it = prefetchedResolutions_.find(key);
    if (it == prefetchedResolutions_.end()) return std::nullopt;
    auto resolution = std::move(it->second);
    prefetchedResolutions_.erase(it);
    return resolution;
}

// Accepts only a verified resolution that carries both an identity and a proof. The proof must
// name the identity's id and hash and the request's revision key and canonical path. The revision
// key must still be acceptable, the current witness must equal the proof's, and the guards must
// still report the id and hash verified, read without recording failures.
bool ImportPhotoIdentityResolver::resolutionProofMatchesCurrentRequest(const ImportPhotoIdentityResolution& resolution,
                                                                       const ImportPhotoIdentityRequest& request) {
    if (resolution.status != ImportPhotoIdentityStatus::verified || !resolution.identity || !resolution.bindingProof)
        return false;
    const auto& proof = *resolution.bindingProof;
    const auto& identity = *resolution.identity;
    if (proof.stablePhotoID != identity.stablePhotoID || proof.assetSHA256 != identity.assetSHA256) return false;
    if (proof.cacheRevisionKey != request.cacheRevisionKey) return false;
    if (proof.canonicalSourcePath != canonicalPath(request.url)) return false;
    if (!revisionKeyIsAcceptable(request.url, request.cacheRevisionKey)) return false;
    auto witness = readSourceWitness(request.url);
    if (!witness || *witness != proof.sourceContentWitness) return false;
    return readOnlyStatus(identity.stablePhotoID, identity.assetSHA256) == ImportPhotoIdentityStatus::verified;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::resolveResolution(const ImportPhotoIdentityRequest& request) {
    // One lookup checks the photo's path many times; its folders are resolved once.
    ScopedResolvedFolders resolvedFolders;
    // A prefetched answer whose proof no longer holds is dropped, and the lookup is done afresh.
    if (auto prefetched = takePrefetchedResolution(request);
        prefetched && resolutionProofMatchesCurrentRequest(*prefetched, request))
        return *prefetched;
    return resolveFreshResolution(request);
}

std::optional<ImportPhotoIdentity> ImportPhotoIdentityResolver::resolve(const ImportPhotoIdentityRequest& request) {
    // Only the identity is passed on; a caller that needs the status or the binding proof uses
    // resolveResolution.
    return resolveResolution(request).identity;
}

// Each pass resets the key's status, runs the cheap refusals, then joins or starts the single
// flight for its flight key. A waiter whose owner's result does not fit it loops again. By then
// the owner has removed its flight, so the waiter may become the owner of a new one.
ImportPhotoIdentityResolution ImportPhotoIdentityResolver::resolveFreshResolution(
    const ImportPhotoIdentityRequest& request) {
    const std::string& key = request.cacheRevisionKey;
    while (true) {
        setResolutionStatus(ImportPhotoIdentityStatus::unknown, key);
        if (!revisionKeyIsAcceptable(request.url, key)) return ImportPhotoIdentityResolution::unknown();
        // A witness given with the request is used as is; the file is read only when none was
        // given.
        std::optional<std::string> w0 = request.sourceContentWitness;
        if (!w0) w0 = readSourceWitness(request.url);
        if (!w0) return ImportPhotoIdentityResolution::unknown();
        if (isNegativelyCached(key, *w0, clock_->now())) return ImportPhotoIdentityResolution::unknown();
        if (auto refused = memoizedGuardRefusal(key, *w0, clock_->now())) return *refused;

        // The witness is part of the key, so requests made before and after a change of the file
        // never share a flight.
        const std::string flightKey = requestFlightKey(request, *w0);
        std::shared_ptr<ResolutionFlight> flight;
        bool owner = false;
        {
            // Under flightLock_ the first caller for a key creates and registers the flight and
            // becomes its owner. Later callers get the same shared flight.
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
            // Blocks until the owner counts down; the owner does so on every path, including
            // cancellation and exceptions.
            flight->done.wait();
            if (currentTaskIsCancelled()) return ImportPhotoIdentityResolution::unknown();
            ImportPhotoIdentityResolution copy;
            {
                // The owner writes the result under the same lock, so the copy is read under it
                // too.
                std::lock_guard lock(flightLock_);
                copy = flight->resolution;
            }
            if (resolutionProofMatchesCurrentRequest(copy, request)) return copy;
            // An ambiguous result is handed on without its proof; any other result that does not
            // fit this request is retried after the cheap checks, run again on a fresh witness.
            if (copy.status == ImportPhotoIdentityStatus::ambiguous) return ImportPhotoIdentityResolution::ambiguous();
            auto witness = readSourceWitness(request.url);
            if (!witness) return ImportPhotoIdentityResolution::unknown();
            if (isNegativelyCached(key, *witness, clock_->now())) return ImportPhotoIdentityResolution::unknown();
            if (auto refused = memoizedGuardRefusal(key, *witness, clock_->now())) return *refused;
            continue;
        }

        // Waiters block until the hand-over below, so nothing may skip it.
        ImportPhotoIdentityResolution result = ImportPhotoIdentityResolution::unknown();
        try {
            // A cancelled owner, or an exception from ownedResolution, leaves the result unknown,
            // so waiters still receive an answer.
            if (!currentTaskIsCancelled()) result = ownedResolution(request);
        } catch (...) {
            result = ImportPhotoIdentityResolution::unknown();
        }
        {
            std::lock_guard lock(flightLock_);
            flight->resolution = result;
            auto it = inFlightRevisionKeys_.find(flightKey);
            // The entry is erased only while it still holds this flight, so another flight
            // registered under the key would be left in place.
            if (it != inFlightRevisionKeys_.end() && it->second == flight) inFlightRevisionKeys_.erase(it);
        }
        // Counting down after the store and the erase lets waiters read the final result, and a
        // waiter that retries starts a new flight.
        flight->done.count_down();
        return result;
    }
}

}  // namespace kelvora
