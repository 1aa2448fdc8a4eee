// Source metadata feedback and stable culling-state recovery: the two
// background passes that follow scanned photos to their stable identities
// and connect them with the marks stored for those identities.

#include "scanner/import_scanner_recovery.h"

#include <chrono>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/runtime/source_witness.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"

namespace kelvora {

// ---------------------------------------------------------------- the recovery worker

void ImportScannerRecoveryRunner::schedule(Job job, bool fromThumbnailRequest) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        (fromThumbnailRequest ? thumbnailSlot_ : selectionSlot_) = std::move(job);
        if (!running_) {
            running_ = true;
            start = true;
        }
    }
    if (start) utilityPool().post([self = shared_from_this()] { self->drain(); });
}

void ImportScannerRecoveryRunner::cancelPending() {
    std::lock_guard lock(mutex_);
    selectionSlot_.reset();
    thumbnailSlot_.reset();
    current_.request_stop();
}

bool ImportScannerRecoveryRunner::isBusy() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ImportScannerRecoveryRunner::drain() {
    for (;;) {
        Job job;
        std::stop_token token;
        {
            std::lock_guard lock(mutex_);
            auto& slot = selectionSlot_ ? selectionSlot_ : thumbnailSlot_;
            if (!slot) {
                running_ = false;
                return;
            }
            job = std::move(*slot);
            slot.reset();
            current_ = std::stop_source{};
            token = current_.get_token();
        }
        job(token);
    }
}

// ---------------------------------------------------------------- shared identity steps

namespace {

using Path = std::filesystem::path;

// The resolution's status, re-read from the registry for a verified identity.
ImportPhotoIdentityStatus effectiveStatus(ImportPhotoIdentityRegistry& registry,
                                          const ImportPhotoIdentityResolution& resolution) {
    if (resolution.status == ImportPhotoIdentityStatus::verified && resolution.identity) {
        return registry.status(resolution.identity->stablePhotoID, resolution.identity->assetSHA256);
    }
    return resolution.status;
}

struct BindingOutcome {
    ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
    std::optional<ImportPhotoIdentityBindingProof> proof;
};

// A fresh proof validated once, or, when none is issued, a full re-check of
// the file. A resolution's own proof is never used here.
BindingOutcome bindingCheck(ImportPhotoIdentityRegistry& registry, const ImportPhotoIdentityRequest& request,
                            const std::string& stablePhotoID, const std::string& assetSHA256) {
    BindingOutcome outcome;
    outcome.status = registry.proveBinding(outcome.proof, request, stablePhotoID, assetSHA256);
    return outcome;
}

}  // namespace

// ---------------------------------------------------------------- metadata feedback pass

struct ImportScannerRecovery::ResolvedFeedback {
    DeferredSourceMetadataUpdate update;
    ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
    std::optional<ImportPhotoIdentity> identity;  // set only for a verified photo
    // The store's authoritative marks for it (marks only taken from the
    // source do not count).
    std::optional<CullingMarks> storedMarks;
};

void ImportScannerRecovery::cancel() {
    if (feedbackTask_) feedbackTask_->request_stop();
    feedbackRunning_ = false;
    runner_->cancelPending();
}

void ImportScannerRecovery::scheduleSourceMetadataFeedback(std::vector<DeferredSourceMetadataUpdate> updates,
                                                           const Uuid& scanID) {
    if (feedbackTask_) feedbackTask_->request_stop();
    std::stop_source stop;
    feedbackTask_ = stop;
    feedbackRunning_ = true;

    auto registry = scanner_.identityRegistry();
    auto store = scanner_.cullingStateStore();
    QPointer<ImportScanner> self(&scanner_);
    // The scanner owns this object: alive while `self` is.
    ImportScannerRecovery* recovery = this;
    // The list as the prior marks left it: the pass finds its photos there.
    // Its shared entries are taken, never its vector form (a copy of every
    // photo on this thread).
    ImportItemList list = scanner_.list();
    const Date now = scanner_.clock().now();
    // Low priority, and the main thread is reached once per batch of photos
    // (or when a batch has waited long enough), not once per photo: a shoot
    // of thousands of write-protected photos never floods its queue.
    backgroundPool().post([updates = std::move(updates), list = std::move(list), now, registry, store, self, recovery,
                           scanID, token = stop.get_token()]() mutable {
        store->beginBulkUpdates();
        // The prior marks are recorded even when a new scan came meanwhile,
        // in one group of journal records; the store's writer does the disk work.
        struct Pair {
            const DeferredSourceMetadataUpdate* update;
            Path url;
        };
        std::vector<Pair> pairs;
        pairs.reserve(updates.size());
        for (const auto& update : updates) {
            const auto found = list.position(update.itemID);
            if (!found) continue;
            const auto& item = list[*found];
            store->recordSourceMarks(ImportScanner::cullingStateRecord(item, now, false));
            if (item.cacheRevisionKey == update.sourceCacheKey) pairs.push_back({&update, item.url});
        }
        // Held no longer than needed: while a worker shares the list, the
        // next change of one photo copies it.
        list = ImportItemList{};
        constexpr std::size_t kBatch = 16;
        constexpr auto kLongestWait = std::chrono::milliseconds(250);
        std::vector<ResolvedFeedback> batch;
        auto batchStarted = std::chrono::steady_clock::now();
        // The last batch also ends the pass, once its last photo is applied.
        auto flush = [&](bool last) {
            if (batch.empty() && !last) return;
            applyFeedbackBatch(self, recovery, scanID,
                               std::make_shared<std::vector<ResolvedFeedback>>(std::move(batch)), 0, last);
            batch.clear();
        };
        for (const auto& pair : pairs) {
            if (token.stop_requested()) break;
            if (batch.empty()) batchStarted = std::chrono::steady_clock::now();
            batch.push_back(resolveFeedback(*registry, *store, *pair.update, pair.url));
            if (token.stop_requested()) break;
            if (batch.size() >= kBatch || std::chrono::steady_clock::now() - batchStarted >= kLongestWait)
                flush(false);
        }
        store->endBulkUpdates();
        if (!token.stop_requested()) flush(true);
    });
}

ImportScannerRecovery::ResolvedFeedback ImportScannerRecovery::resolveFeedback(
    ImportPhotoIdentityRegistry& registry, ImportCullingStateStore& store, const DeferredSourceMetadataUpdate& update,
    const Path& url) {
    ResolvedFeedback resolved{update, ImportPhotoIdentityStatus::unknown, std::nullopt, std::nullopt};
    const ImportPhotoIdentityRequest request{url, update.sourceCacheKey, std::nullopt};
    auto resolution = registry.resolveResolution(request);
    auto status = effectiveStatus(registry, resolution);
    std::optional<ImportPhotoIdentityBindingProof> proof;
    if (status == ImportPhotoIdentityStatus::verified && resolution.identity) {
        auto outcome = bindingCheck(registry, request, resolution.identity->stablePhotoID,
                                    resolution.identity->assetSHA256);
        status = outcome.status;
        proof = std::move(outcome.proof);
    }
    const auto& identity = resolution.identity;
    if (status == ImportPhotoIdentityStatus::verified && identity && proof) {
        status = registry.validateBindingProof(*proof, request, identity->stablePhotoID, identity->assetSHA256);
    }
    resolved.status = status;
    if (status == ImportPhotoIdentityStatus::verified && identity && identity->isInternallyValid()) {
        resolved.identity = identity;
        // The store keeps the newer of the photo's own marks and the marks
        // taken from the source, so marks the person set meanwhile stay.
        auto state = store.associateStablePhotoID(identity->stablePhotoID, request, update.sourceCacheKey,
                                                  url.string(), identity->assetSHA256, proof,
                                                  update.legacySourceCacheKey, sourceStatusChangeDate(url));
        if (state && state->isAuthoritative.value_or(true)) resolved.storedMarks = state->marks();
    }
    return resolved;
}

void ImportScannerRecovery::applyFeedbackBatch(QPointer<ImportScanner> self, ImportScannerRecovery* recovery,
                                               Uuid scanID, std::shared_ptr<std::vector<ResolvedFeedback>> batch,
                                               std::size_t from, bool last) {
    postToMainThread([self, recovery, scanID, batch = std::move(batch), from, last]() mutable {
        if (self.isNull() || self->activeScanID() != scanID) return;
        // Recording a decision still looks at the identity registry, so a
        // turn of the event loop applies photos for a few milliseconds and
        // leaves the rest to the next turn: timers and input run between.
        constexpr auto kTurn = std::chrono::milliseconds(4);
        const auto start = std::chrono::steady_clock::now();
        std::size_t next = from;
        while (next < batch->size()) {
            recovery->applyFeedbackStep((*batch)[next++]);
            if (std::chrono::steady_clock::now() - start >= kTurn) break;
        }
        if (next < batch->size()) {
            applyFeedbackBatch(self, recovery, scanID, std::move(batch), next, last);
        } else if (last) {
            recovery->feedbackRunning_ = false;
        }
    });
}

void ImportScannerRecovery::applyFeedbackStep(ResolvedFeedback& resolved) {
    auto& scanner = scanner_;
    const auto& update = resolved.update;
    const auto& identity = resolved.identity;
    const auto finalStatus = resolved.status;
    auto position = scanner.index(update.itemID);
    if (!position) return;
    const auto& item = scanner.list()[*position];
    if (item.cacheRevisionKey != update.sourceCacheKey) return;
    // Marks the user changed since the scan win: nothing is written or recorded.
    if (item.rating != update.rating || item.isPicked != update.isPicked || item.isRejected != update.isRejected) {
        return;
    }
    if (identity) {
        scanner.writeIdentity(*position, identity->stablePhotoID, ImportPhotoIdentityStatus::verified,
                              identity->algorithmVersion, identity->assetSHA256);
        if (const auto& marks = resolved.storedMarks) {
            scanner.writeMarks(*position, marks->rating, marks->isPicked, marks->isRejected);
            scanner.dropPreparedReviewBurstSummaries();
            return;
        }
    } else {
        scanner.writeIdentity(*position, std::nullopt, finalStatus,
                              finalStatus == ImportPhotoIdentityStatus::ambiguous
                                  ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion)
                                  : std::nullopt,
                              std::nullopt);
    }
    position = scanner.index(update.itemID);
    if (!position) return;
    const auto& current = scanner.list()[*position];
    ImportAIUserDecision decision = ImportAIUserDecision::cleared;
    if (current.isRejected) {
        decision = ImportAIUserDecision::rejected;
    } else if (current.isPicked) {
        decision = ImportAIUserDecision::picked;
    } else if (current.rating >= 1) {
        decision = ImportAIUserDecision::rated;
    }
    const auto origin =
        update.cameraProtected ? ImportAIDecisionOrigin::cameraProtected : ImportAIDecisionOrigin::priorRating;
    scanner.aiRuns().recordAIFeedback(scanner, *position, decision, origin,
                                      finalStatus == ImportPhotoIdentityStatus::verified ? identity : std::nullopt,
                                      finalStatus, true);
}

// ---------------------------------------------------------------- recovery of one photo

void ImportScannerRecovery::scheduleStableCullingStateRecovery(const std::optional<Path>& id, const Uuid& scanID,
                                                               bool fromThumbnailRequest) {
    auto position = scanner_.index(id);
    if (!position) return;
    ImportMediaItem item = scanner_.list()[*position];
    auto registry = scanner_.identityRegistry();
    auto store = scanner_.cullingStateStore();
    QPointer<ImportScanner> self(&scanner_);
    runner_->schedule(
        [item = std::move(item), registry, store, self, scanID](std::stop_token stop) {
            if (stop.stop_requested()) return;
            const ImportPhotoIdentityRequest request{item.url, item.cacheRevisionKey, std::nullopt};
            ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
            std::optional<ImportPhotoIdentityBindingProof> proof;
            std::optional<std::string> candidateID, candidateSHA;
            const bool complete = item.claimsCurrentVerifiedIdentity();
            if (complete) {
                auto outcome = bindingCheck(*registry, request, *item.stablePhotoID, *item.assetSHA256);
                status = outcome.status;
                proof = std::move(outcome.proof);
                if (status == ImportPhotoIdentityStatus::verified) {
                    candidateID = item.stablePhotoID;
                    candidateSHA = item.assetSHA256;
                }
            } else {
                auto resolution = registry->resolveResolution(request);
                status = effectiveStatus(*registry, resolution);
                if (status == ImportPhotoIdentityStatus::verified && resolution.identity) {
                    auto outcome = bindingCheck(*registry, request, resolution.identity->stablePhotoID,
                                                resolution.identity->assetSHA256);
                    status = outcome.status;
                    proof = std::move(outcome.proof);
                }
                if (status == ImportPhotoIdentityStatus::verified && resolution.identity) {
                    candidateID = resolution.identity->stablePhotoID;
                    candidateSHA = resolution.identity->assetSHA256;
                }
            }
            // The proof's last check and the store's association read the
            // disk: both happen here, and the main thread only writes.
            if (status == ImportPhotoIdentityStatus::verified && proof)
                status = registry->validateBindingProof(*proof, request, candidateID, candidateSHA);
            std::optional<ImportCullingState> state;
            if (status == ImportPhotoIdentityStatus::verified && candidateID && candidateSHA)
                state = store->associateStablePhotoID(*candidateID, request, item.cacheRevisionKey, item.url.string(),
                                                      candidateSHA, proof, item.legacyCacheRevisionKey,
                                                      sourceStatusChangeDate(item.url));
            if (stop.stop_requested()) return;
            postToMainThread([item, self, scanID, status, candidateID, candidateSHA, state = std::move(state)] {
                if (self.isNull() || self->activeScanID() != scanID) return;
                auto& scanner = *self;
                auto position = scanner.index(item.id);
                if (!position || scanner.list()[*position].cacheRevisionKey != item.cacheRevisionKey) return;
                if (status == ImportPhotoIdentityStatus::verified && candidateID && candidateSHA) {
                    // Marks the person set since the photo was taken up stay.
                    const bool marksUnchanged = scanner.list()[*position].marks() == item.marks();
                    scanner.writeIdentity(*position, candidateID, ImportPhotoIdentityStatus::verified,
                                          std::string(kCanonicalVisualAlgorithmVersion), candidateSHA);
                    if (state && marksUnchanged) {
                        scanner.writeMarks(*position, state->rating, state->isPicked, state->isRejected);
                        scanner.dropPreparedReviewBurstSummaries();
                    }
                } else {
                    scanner.writeIdentity(*position, std::nullopt, status,
                                          status == ImportPhotoIdentityStatus::ambiguous
                                              ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion)
                                              : std::nullopt,
                                          std::nullopt);
                }
            });
        },
        fromThumbnailRequest);
}

}  // namespace kelvora
