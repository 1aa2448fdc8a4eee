// The owned resolution of one request: reuse of a revalidated cached
// identity (by revision key, or by the same bytes seen before), or the
// identity derived afresh from the file (hash through a native observation,
// canonical render, assembly, re-check, collision-guard registration, cache
// record, hand-off of the decoded image and binding proof). A cached record
// is never trusted on its own: every reuse re-verifies it against the file's
// current state.

#include <algorithm>
#include <future>
#include <span>
#include <system_error>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/photo_file_io.h"

namespace kelvora {

namespace {

// The prepared preview is exactly `bytes`: the bytes its extraction handed
// over, else its file's (read once, no larger than `bytes`).
bool previewHolds(const RawFullPreviewProvider::ExtractedPreview& preview, std::span<const std::uint8_t> bytes) {
    if (!preview.bytes.empty()) return std::ranges::equal(preview.bytes, bytes);
    auto file = imaging_io::openRegularFile(preview.url);
    if (!file) return false;
    auto stored = imaging_io::readWholeFile(file->fd.get(), bytes.size());
    return stored && std::ranges::equal(*stored, bytes);
}

// Whether a RAW photo's preview will be turned by nothing: the orientation
// its preparation registers comes from the RAW file's own TIFF orientation
// (most previews carry none of their own). Only decides whether the early
// decode renders as it goes: a wrong guess costs time, never a wrong render.
bool likelyUprightPreview(const NativeSourceObservation& observation) {
    auto value = NikonEmbeddedJPEGExtractor::tiffOrientationValue(observation.descriptor());
    if (!value || *value < 1) return true;
    return imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value)) == ImageDisplayOrientation::up;
}

}  // namespace

std::optional<ImportPhotoIdentity> ImportPhotoIdentityResolver::cachedIdentity(
    const ImportPhotoIdentityRequest& request, const std::string& sourceContentWitness) {
    const std::string& key = request.cacheRevisionKey;
    bool diskHit = false;
    auto stored = records_.memoryRecord(key, sourceContentWitness);
    if (!stored) {
        stored = records_.diskRecord(key, sourceContentWitness);
        if (!stored) return std::nullopt;
        diskHit = true;
    }
    auto valid = validatedCacheRecord(*stored, request);
    if (!valid) {
        records_.invalidate({key});
        return std::nullopt;
    }
    records_.keepRevalidated(key, *valid, diskHit);
    if (!(*valid == *stored)) records_.persist(*valid);
    return valid->identity;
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
        records_.cachePrevalidatedAssetDigest(g, request.cacheRevisionKey, witness, observedPath, observation);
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

std::optional<IdentityRecordCache::DigestReceipt> ImportPhotoIdentityResolver::nativeAssetEvidence(
    const ImportPhotoIdentityRequest& request) {
    auto observation = observeSource(request);
    if (!observation) return std::nullopt;
    return IdentityRecordCache::DigestReceipt{observation->assetSHA256(), observation->canonicalURL(), observation};
}

ImportPhotoIdentity ImportPhotoIdentityResolver::makeIdentity(const ImportPhotoCanonicalRender& render,
                                                              const std::string& fullVisualDigest,
                                                              const std::string& assetSHA256) const {
    ImportPhotoIdentity identity;
    // Configured digesters hash the inputs built whole; by default SHA-256
    // runs over each text and the render's pixels where they are.
    if (config_.primaryDigester || config_.verificationDigester) {
        auto inputs = visualIdentityDigestInputs(render);
        identity.primaryDigest = config_.primaryDigester ? config_.primaryDigester(inputs.primaryInput)
                                                         : sha256Hex(std::span<const std::uint8_t>(inputs.primaryInput));
        identity.verificationDigest = config_.verificationDigester
                                          ? config_.verificationDigester(inputs.verificationInput)
                                          : sha256Hex(std::span<const std::uint8_t>(inputs.verificationInput));
    } else {
        identity.primaryDigest = primaryVisualDigest(render);
        identity.verificationDigest = verificationVisualDigest(render);
    }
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

std::optional<ImportPhotoIdentityResolution> ImportPhotoIdentityResolver::reuseIdentityOfSameAsset(
    const ImportPhotoIdentityRequest& request, const std::string& w, const std::string& g,
    const std::string& sourcePath, const std::shared_ptr<const NativeSourceObservation>& observation) {
    auto known = records_.assetIndexedRecord(g);
    if (!known || !known->canonicalGuardDigest) return std::nullopt;
    const ImportPhotoIdentity& identity = known->identity;
    if (readOnlyStatus(identity.stablePhotoID, g) != ImportPhotoIdentityStatus::verified) return std::nullopt;
    auto probe = registerCollisionGuard(identity, request, *known->canonicalGuardDigest, g, identity.fullVisualDigest, w,
                                        g, false, sourcePath, weakRouteCheck(observation, request));
    if (!probe) return std::nullopt;
    if (currentTaskIsCancelled() || !sourceStillMatches(request, w) || canonicalPath(request.url) != sourcePath ||
        !nativeObservationStillMatchesCurrentRoute(*observation, request))
        return std::nullopt;
    CacheRecord record{request.cacheRevisionKey, w, *probe, known->canonicalGuardDigest, g, identity};
    records_.keepVerified(record, true);
    records_.persist(record);
    return verifiedResolution(identity, request, w, nullptr);
}

ImportPhotoIdentityResolution ImportPhotoIdentityResolver::ownedResolution(const ImportPhotoIdentityRequest& request,
                                                                           const DecodedImageHook& onDecoded) {
    using enum ImportPhotoIdentityStatus;
    const std::string& key = request.cacheRevisionKey;

    auto witnessRead = readSourceWitness(request.url);
    if (!witnessRead) return ImportPhotoIdentityResolution::unknown();
    const std::string w = *witnessRead;

    auto failure = [&] {
        records_.recordFailure(key, w, clock_->now());
        return ImportPhotoIdentityResolution::unknown();
    };
    auto statusCheck = [&](const ImportPhotoIdentity& identity) {
        if (status(identity.stablePhotoID) == ambiguous) {
            setResolutionStatus(ambiguous, key);
            return ImportPhotoIdentityResolution::ambiguous();
        }
        return ImportPhotoIdentityResolution::unknown();
    };

    {
        // A cached lookup opens several storage folders (record, guards,
        // tombstones): they share one set of protected roots. Not held over
        // the fresh resolution below, which may run tools.
        KelvoraRuntimeStorage::ProductStoreOperationScope storageOperation;
        if (auto cached = cachedIdentity(request, w)) return verifiedResolution(*cached, request, w, nullptr);
    }
    if (records_.isNegativelyCached(key, w, clock_->now())) return ImportPhotoIdentityResolution::unknown();
    if (auto refused = memoizedGuardRefusal(key, w, clock_->now())) return *refused;

    auto receipt = records_.takePrevalidatedAssetDigest(canonicalPath(request.url), key, w);
    if (!receipt) receipt = nativeAssetEvidence(request);
    if (!receipt || receipt->digest.empty()) return failure();
    const std::string g = normalizedNativeDigest(receipt->digest);
    const std::string sourcePath = receipt->canonicalSourceURL.string();
    if (canonicalPath(request.url) != sourcePath) return ImportPhotoIdentityResolution::unknown();
    const auto observation = receipt->nativeObservation;

    // Only the file's metadata changed (mode, times, name, a new link): the
    // bytes hashed are those of a photo already resolved, so its identity is
    // registered again without a render.
    const bool injected = static_cast<bool>(config_.renderer);
    if (!injected && observation)
        if (auto reused = reuseIdentityOfSameAsset(request, w, g, sourcePath, observation)) return *reused;

    // What the render hands over once the identity is accepted: the upright
    // image, published under the photo's path and the witness of the version
    // decoded.
    struct PendingHandoff {
        Image display;
        std::optional<std::string> revisionWitness;
    };
    std::optional<PendingHandoff> pending;

    const auto& context = config_.renderContext;
    std::optional<std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError>> rendered;
    auto take = [&](std::expected<UprightCanonicalRender, ImportPhotoIdentityError> result,
                    std::optional<std::string> witness) {
        if (!result) {
            rendered = std::unexpected(result.error());
            return;
        }
        pending = PendingHandoff{std::move(result->display), std::move(witness)};
        rendered = std::move(result->render);
    };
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
            // The embedded JPEG kept from the hash's read is decoded (and
            // rendered, when it is likely upright) while the preview's cache
            // file is written, flushed and recorded. That decode counts only
            // when the prepared preview holds exactly those bytes.
            const KeptBytes& kept = observation->embeddedPreview();
            std::future<std::optional<EarlyDecode>> early;
            if (!kept.empty() && !context.decoder) {
                const bool likelyUpright = likelyUprightPreview(*observation);
                try {
                    early = std::async(std::launch::async,
                                       [&kept, likelyUpright] { return decodeEarly(kept, likelyUpright); });
                } catch (const std::system_error&) {
                }
            }
            // A preview extracted by this call comes with its bytes, decoded
            // from memory instead of being read back from the cache. The kept
            // JPEG is offered to the extraction, which writes it to the cache
            // instead of reading it from the file a second time.
            std::optional<KnownEmbeddedJPEG> known;
            if (!kept.empty())
                known = KnownEmbeddedJPEG{{observation->embeddedPreviewOffset(), static_cast<std::int64_t>(kept.size())},
                                          kept};
            auto preview = context.rawFullPreview->extractedFullPreview(
                observation->descriptor(), request.url.filename().string(), key, g, stillObserved,
                known ? &*known : nullptr);
            std::optional<EarlyDecode> decoded;
            if (early.valid()) decoded = early.get();
            if (preview && stillObserved()) {
                if (config_.rawVisualSourceReadyHook) config_.rawVisualSourceReadyHook(preview->url);
                // The preview's image is handed over under the RAW photo's
                // own path, where its analysis looks for it.
                if (decoded && previewHolds(*preview, kept))
                    take(renderEarlyDecode(std::move(*decoded), previewOrientation(*preview, context)),
                         sourceRevisionWitness(*observation));
                else
                    take(renderPreview(*preview, context), sourceRevisionWitness(*observation));
            }
        }
        if (!rendered && !photo_decoder::isRawExtension(request.url)) {
            // An observation that re-verified a cached record kept no bytes:
            // read them again through its descriptor, still unchanged.
            std::optional<FileBytes> reread;
            const FileBytes* bytes = observation->immutableBytes() ? &*observation->immutableBytes() : nullptr;
            if (!bytes && (reread = observation->readBytes())) bytes = &*reread;
            if (bytes) {
                std::optional<ImageDisplayOrientation> orientation;
                if (context.registeredOrientation) {
                    orientation = context.registeredOrientation(request.url);
                    if (!orientation && receipt->canonicalSourceURL != request.url)
                        orientation = context.registeredOrientation(receipt->canonicalSourceURL);
                }
                // Handed over under the witness of the bytes read, not of the
                // file as it may be by the time decoding ends.
                take(renderBytes(bytes->bytes(), request.url, orientation, onDecoded),
                     sourceRevisionWitness(*observation));
            }
        }
        if (!rendered) return failure();
    }
    if (!rendered->has_value()) return failure();
    const ImportPhotoCanonicalRender& render = **rendered;

    const bool nonEmpty = render.primaryWidth >= 1 && render.primaryHeight >= 1 && render.verificationWidth >= 1 &&
                          render.verificationHeight >= 1 && render.collisionWidth >= 1 &&
                          render.collisionHeight >= 1 && render.guardWidth >= 1 && render.guardHeight >= 1 &&
                          render.sourcePixelWidth >= 1 && render.sourcePixelHeight >= 1 &&
                          !render.primaryPixels.empty() && !render.evidencePixels.empty();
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
    if (!probe) {
        // Remembered for this file version, so the waiters of this flight and
        // later requests do not render again only to be refused again.
        auto answer = statusCheck(identity);
        rememberGuardRefusal(key, w, answer.status);
        return answer;
    }

    if (currentTaskIsCancelled() || !sourceStillMatches(request, w) || canonicalPath(request.url) != sourcePath ||
        !routeHolds())
        return statusCheck(identity);

    CacheRecord record{key, w, *probe, guard, g, identity};
    records_.keepVerified(record, false);
    {
        // The record and its asset index are one store: they share the protected roots.
        KelvoraRuntimeStorage::ProductStoreOperationScope storageOperation;
        records_.persist(record);
        if (observation) records_.rememberAsset(record);
    }
    // Only an accepted identity hands its image over: a refused one must not
    // evict images that analysis is about to take.
    auto token = render.decodedVisualHandoff;
    if (pending)
        token = handoffStore(context).publish(std::move(pending->display), request.url, pending->revisionWitness);
    return verifiedResolution(identity, request, w, std::move(token));
}

}  // namespace kelvora
