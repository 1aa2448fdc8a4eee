// The owned resolution of one request: reuse of a revalidated cached
// identity, or the identity derived afresh from the file (hash through a
// native observation, canonical render, assembly, re-check, collision-guard
// registration, cache record and binding proof).

#include "base/cancellation.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora {

std::optional<Image> ImportPhotoIdentityResolver::decodeUpright(const std::filesystem::path& url) const {
    const auto& context = config_.renderContext;
    std::optional<ImageDisplayOrientation> orientation;
    if (context.registeredOrientation) orientation = context.registeredOrientation(url);
    if (!orientation) orientation = metadataOrientation(url);
    std::optional<Image> decoded;
    if (context.decoder) {
        decoded = context.decoder(url);
    } else if (auto image = ImportPhotoVisualDecoder::rawImage(url)) {
        decoded = std::move(*image);
    }
    if (!decoded) return std::nullopt;
    return applying(*orientation, *decoded);
}

// Renders the prepared full preview of a RAW photo and publishes the decoded
// image under the RAW photo's own path, where its analysis looks for it, and
// the RAW photo's revision witness as observed.
std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> ImportPhotoIdentityResolver::renderRawPreview(
    const std::filesystem::path& previewURL, const std::filesystem::path& photoURL,
    const std::string& photoRevisionWitness) const {
    auto before = sourceRevisionWitness(previewURL);
    if (!before) return std::unexpected(ImportPhotoIdentityError::unreadableImage(previewURL.string()));
    auto display = decodeUpright(previewURL);
    if (!display) return std::unexpected(ImportPhotoIdentityError::unreadableImage(previewURL.string()));
    auto render = canonicalRender(*display);
    if (!render) return render;
    auto after = sourceRevisionWitness(previewURL);
    if (!after || *after != *before) return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    auto& handoff = config_.renderContext.handoff ? *config_.renderContext.handoff
                                                  : ImportPhotoDecodedVisualHandoff::shared();
    render->decodedVisualHandoff = handoff.publish(std::move(*display), photoURL, photoRevisionWitness);
    return render;
}

ImportPhotoIdentity ImportPhotoIdentityResolver::makeIdentity(const ImportPhotoCanonicalRender& render,
                                                              const std::string& fullVisualDigest,
                                                              const std::string& assetSHA256) const {
    ImportPhotoIdentity identity;
    auto inputs = visualIdentityDigests(render);
    identity.primaryDigest = config_.primaryDigester(inputs.primaryInput);
    identity.verificationDigest = config_.verificationDigester(inputs.verificationInput);
    identity.stablePhotoID = std::string(kStablePhotoIDPrefix) + ":" + identity.primaryDigest + ":" +
                             identity.verificationDigest + ":" + fullVisualDigest;
    identity.fullVisualDigest = fullVisualDigest;
    identity.assetSHA256 = normalizedNativeDigest(assetSHA256);
    identity.canonicalWidth = render.primaryWidth;
    identity.canonicalHeight = render.primaryHeight;
    identity.verificationWidth = render.verificationWidth;
    identity.verificationHeight = render.verificationHeight;
    identity.collisionWidth = render.collisionWidth;
    identity.collisionHeight = render.collisionHeight;
    identity.sourcePixelWidth = render.sourcePixelWidth;
    identity.sourcePixelHeight = render.sourcePixelHeight;
    identity.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return identity;
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::ownedResolution(const ImportPhotoIdentityRequest& request) {
    using enum ImportPhotoIdentityStatus;
    const std::string& key = request.cacheRevisionKey;

    auto witnessRead = readSourceWitness(request.url);
    if (!witnessRead) return ImportPhotoIdentityResolution::unknown();
    const std::string w = *witnessRead;

    auto failure = [&] {
        recordFailure(key, w);
        return ImportPhotoIdentityResolution::unknown();
    };
    auto statusCheck = [&](const ImportPhotoIdentity& identity) {
        if (status(identity.stablePhotoID) == ambiguous) {
            setResolutionStatus(ambiguous, key);
            return ImportPhotoIdentityResolution::ambiguous();
        }
        return ImportPhotoIdentityResolution::unknown();
    };

    if (auto cached = cachedIdentity(request, w)) return verifiedResolution(*cached, request, w, nullptr);
    if (isNegativelyCached(key, w, clock_->now())) return ImportPhotoIdentityResolution::unknown();

    auto receipt = takePrevalidatedAssetDigest(request, w);
    if (!receipt) receipt = nativeAssetEvidence(request);
    if (!receipt || receipt->digest.empty()) return failure();
    const std::string g = normalizedNativeDigest(receipt->digest);
    const std::string sourcePath = receipt->canonicalSourceURL.string();
    if (canonicalPath(request.url) != sourcePath) return ImportPhotoIdentityResolution::unknown();
    const auto observation = receipt->nativeObservation;

    const auto& context = config_.renderContext;
    std::optional<std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError>> rendered;
    const bool injected = static_cast<bool>(config_.renderer);
    if (injected) {
        rendered = config_.renderer(receipt->canonicalSourceURL);
    } else if (!observation) {
        return failure();
    } else {
        if (photo_decoder::isRawExtension(request.url) && context.rawFullPreview) {
            // The preview is made from the observed descriptor, bound to the
            // asset SHA-256 just hashed through it; the route check keeps
            // answering whether the file is still the one observed.
            const auto stillObserved = weakRouteCheck(observation, request);
            auto preview = context.rawFullPreview->preparedFullPreview(
                observation->descriptor(), request.url.filename().string(), key, g, stillObserved);
            if (preview && stillObserved()) {
                if (config_.rawVisualSourceReadyHook) config_.rawVisualSourceReadyHook(*preview);
                rendered = renderRawPreview(*preview, request.url, sourceRevisionWitness(*observation));
            }
        }
        if (!rendered && observation->immutableBytes()) {
            std::optional<ImageDisplayOrientation> orientation;
            if (context.registeredOrientation) {
                orientation = context.registeredOrientation(request.url);
                if (!orientation && receipt->canonicalSourceURL != request.url)
                    orientation = context.registeredOrientation(receipt->canonicalSourceURL);
            }
            // Published under the witness of the bytes read, not of the file
            // as it may be by the time decoding ends.
            rendered = canonicalRender(observation->immutableBytes()->bytes(), request.url, orientation, context,
                                       sourceRevisionWitness(*observation));
        }
        if (!rendered) return failure();
    }
    if (!rendered->has_value()) return failure();
    const ImportPhotoCanonicalRender& render = **rendered;

    const bool nonEmpty = render.primaryWidth >= 1 && render.primaryHeight >= 1 && render.verificationWidth >= 1 &&
                          render.verificationHeight >= 1 && render.collisionWidth >= 1 &&
                          render.collisionHeight >= 1 && render.guardWidth >= 1 && render.guardHeight >= 1 &&
                          render.sourcePixelWidth >= 1 && render.sourcePixelHeight >= 1 &&
                          !render.primaryPixels.empty() && !render.verificationPixels.empty() &&
                          !render.collisionPixels.empty() && !render.guardPixels.empty();
    if (!nonEmpty) return failure();

    const std::string guard = makeCanonicalGuardDigest(render);
    std::optional<std::string> full;
    if (config_.fullVisualDigestProvider) full = config_.fullVisualDigestProvider(receipt->canonicalSourceURL);
    if (!full) full = render.fullVisualDigest;
    if (!full && injected) full = makeInjectedFullVisualDigest(render);
    if (!full || full->empty()) return failure();
    const std::string normalizedFull = normalizedNativeDigest(*full);

    ImportPhotoIdentity identity = makeIdentity(render, normalizedFull, g);
    {
        std::lock_guard lock(stateLock_);
        ++counters_.canonicalRenders;
    }
    if (currentTaskIsCancelled()) return ImportPhotoIdentityResolution::unknown();

    auto routeHolds = [&] { return !observation || nativeObservationStillMatchesCurrentRoute(*observation, request); };
    auto again = readSourceWitness(request.url);
    if (!again || *again != w || !revisionKeyIsAcceptable(request.url, key) || canonicalPath(request.url) != sourcePath ||
        !routeHolds()) {
        std::lock_guard lock(stateLock_);
        ++counters_.renderFailures;
        return ImportPhotoIdentityResolution::unknown();
    }

    std::optional<std::string> knownProbe =
        observation ? std::optional<std::string>(g) : config_.collisionProbeProvider(receipt->canonicalSourceURL);
    auto probe = registerCollisionGuard(identity, request, guard, g, normalizedFull, w, knownProbe, true, sourcePath,
                                        observation ? weakRouteCheck(observation, request) : std::function<bool()>{});
    if (!probe) return statusCheck(identity);

    if (currentTaskIsCancelled() || !sourceStillMatches(request, w) || canonicalPath(request.url) != sourcePath ||
        !routeHolds())
        return statusCheck(identity);

    CacheRecord record{key, w, *probe, guard, g, identity};
    {
        std::lock_guard lock(stateLock_);
        memoryCache_[key] = record;
        failedRevisionKeys_.erase(key);
    }
    persist(record);
    return verifiedResolution(identity, request, w, render.decodedVisualHandoff);
}

}  // namespace kelvora
