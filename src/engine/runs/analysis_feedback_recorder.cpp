/*
 * Builds one feedback event per culling decision in two stages. On the calling thread it reads the
 * one photo and its analysis, fills the event with marks, prediction, session stamps and a
 * sequence number, and hands a builder closure to the feedback write coordinator. Later, the
 * coordinator runs that closure: it settles the model pack, picks an identity, proves its binding,
 * re-keys the culling marks and returns the event with its proof. A verified identity is written
 * back to the photo on the main thread through a weak handle, so the write-back does nothing once
 * the recorder is gone. Any other outcome leaves the event under its placeholder photo id.
 */
#include "engine/runs/analysis_feedback_recorder.h"

#include "base/main_thread.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runtime/source_witness.h"
#include "engine/runtime/file_log.h"
#include "engine/sources/import_culling_state_store.h"

namespace kelvora {

namespace {

using Status = ImportPhotoIdentityStatus;

// Any status but unknown carries the canonical algorithm version: ambiguous gives the version,
// unknown gives none.
std::optional<std::string> canonicalUnlessUnknown(Status s) {
    return s == Status::unknown ? std::nullopt : std::optional<std::string>(kCanonicalVisualAlgorithmVersion);
}

}  // namespace

// `alive_` is the only strong owner of the host pointer that queued write-backs reach through weak
// copies.
AnalysisFeedbackRecorder::AnalysisFeedbackRecorder(AnalysisRunHost& host, AnalysisRunCollaborators collaborators,
                                                   const AnalysisRunServices& services)
    : host_(host), collaborators_(std::move(collaborators)), services_(services),
      alive_(std::make_shared<Alive>(Alive{&host})) {
    // With no injected clock, the system clock stamps `createdAt`.
    if (!collaborators_.clock) collaborators_.clock = &systemClock();
}

// Destroying `alive_` here is what makes queued write-backs find no owner and return.
AnalysisFeedbackRecorder::~AnalysisFeedbackRecorder() = default;

void AnalysisFeedbackRecorder::recordAIFeedback(std::int64_t index, ImportAIUserDecision decision,
                                                std::optional<ImportAIDecisionOrigin> origin,
                                                std::optional<ImportPhotoIdentity> preResolvedIdentity,
                                                std::optional<Status> preResolvedIdentityStatus,
                                                bool identityResolutionWasAttempted) {
    // One photo is read, never the whole list: the scanner's list makes its
    // vector form (a copy of every photo) for a reader of `items()`.
    if (index < 0 || index >= static_cast<std::int64_t>(host_.itemCount())) return;
    // A copy, captured by value into the deferred closure, so later edits to the list do not
    // change what the event reports.
    const ImportMediaItem item = host_.itemAt(static_cast<std::size_t>(index));
    // One random id serves as the event id and, behind the unresolved prefix, as the placeholder
    // photo id.
    const std::string eventID = Uuid::random().lowercased();
    auto registry = collaborators_.identityRegistry;

    // A pre-resolved identity is checked against the registry in the write
    // chain below: the registry reads its records from disk.
    if (preResolvedIdentity && !preResolvedIdentity->isInternallyValid()) preResolvedIdentity.reset();

    const auto& analyses = host_.aiAnalyses();
    const auto found = analyses.find(item.id);
    const std::shared_ptr<const ImportAIAnalysis> analysis = found != analyses.end() ? found->second : nullptr;
    // Both stay "none" when the analysis lacks either id and the provider later returns no pack.
    std::string releaseID = "none", generationID = "none";
    // Without an analysis naming its pack, the active pack is asked in the
    // write chain below: finding it reads the pack's files.
    std::function<std::optional<ActiveModelPack>()> packProvider;
    // Both ids must be present; an analysis naming only one still falls back to the provider.
    if (analysis && analysis->packReleaseID && analysis->packGenerationID) {
        releaseID = *analysis->packReleaseID;
        generationID = *analysis->packGenerationID;
    } else {
        packProvider = services_.activeModelPackProvider;
    }

    ImportAIFeedbackEvent event;
    event.sourceCacheKey = item.cacheRevisionKey;
    event.sourcePath = item.url.string();
    event.decision = decision;
    event.rating = item.rating;
    event.picked = item.isPicked;
    event.rejected = item.isRejected;
    if (analysis) {
        event.aiSuggestion = analysis->suggestion;
        event.aiScore = analysis->scores.technicalScore;
        event.aiRankInBurst = analysis->technicalRankInBurst;
        event.aiBurstID = analysis->burstID;
        event.aiModelVersion = analysis->modelVersion;
    }
    event.createdAt = collaborators_.clock->now();
    event.environment = host_.feedbackEnvironment();
    event.sessionID = host_.feedbackSessionID();
    event.eventID = eventID;
    event.photoID = std::string(unresolvedPhotoIDPrefix) + eventID;
    // Without an analysis burst, the burst id is the unassigned prefix plus the placeholder photo
    // id, e.g. prefix + prefix + eventID.
    event.burstID = analysis && analysis->burstID ? *analysis->burstID
                                                  : std::string(unassignedBurstIDPrefix) + *event.photoID;
    event.modelReleaseID = releaseID;
    event.modelGenerationID = generationID;
    // The analysis's own scorer version when it has a cache identity, else the analyzer's current
    // one.
    event.scorerVersion = analysis && analysis->cacheIdentity
                              ? analysis->cacheIdentity->scorerVersion
                              : std::string(ImportAIAnalyzer::scorerVersion);
    event.rankerVersion = std::string(rankerVersion);
    ImportAIPredictionSnapshot prediction;
    if (analysis) {
        prediction.suggestion = analysis->suggestion;
        prediction.score = analysis->scores.technicalScore;
        prediction.rankInBurst = analysis->technicalRankInBurst;
        prediction.burstID = analysis->burstID;
        prediction.modelVersion = analysis->modelVersion;
    }
    prediction.releaseID = releaseID;
    prediction.generationID = generationID;
    event.predictionBefore = prediction;
    event.positionBefore = index;
    // Only these three statuses count as an AI verdict the user could confirm; pending, processing
    // or failed analyses do not.
    const bool aiBacked = analysis && (analysis->status == ImportAIAnalysisStatus::complete ||
                                       analysis->status == ImportAIAnalysisStatus::degraded ||
                                       analysis->status == ImportAIAnalysisStatus::skippedByPolicy);
    // An explicit origin wins; otherwise a complete analysis gives aiConfirmed, and a missing or
    // failed one gives independentManual.
    event.decisionOrigin =
        origin ? *origin : (aiBacked ? ImportAIDecisionOrigin::aiConfirmed : ImportAIDecisionOrigin::independentManual);
    // Drawn now on the calling thread, so sequence numbers follow decision order even though
    // events settle later.
    event.eventSequence = host_.nextFeedbackEventSequence();

    host_.cancelStableCullingStateRecovery();

    // Without an injected coordinator, the process-wide shared one serialises the write.
    auto* coordinator = collaborators_.feedbackCoordinator ? collaborators_.feedbackCoordinator
                                                           : &ImportAIFeedbackWriteCoordinator::shared();
    // Without an injected log, quarantine lines go to the build log.
    auto log = collaborators_.fileLog ? collaborators_.fileLog
                                      : std::function<void(std::string)>([](std::string line) {
                                            BuildInfo::appendLog(std::move(line));
                                        });
    // The closure owns copies of everything it reads; only `alive` reaches back to the host, and
    // only weakly.
    coordinator->enqueueDeferred(
        collaborators_.aiAnalysisStore,
        [event = std::move(event), item, preResolvedIdentity = std::move(preResolvedIdentity), registry,
         packProvider = std::move(packProvider),
         attempted = identityResolutionWasAttempted, preResolvedIdentityStatus,
         cullingStore = collaborators_.cullingStateStore, analysisHadBurst = analysis && analysis->burstID,
         alive = std::weak_ptr<Alive>(alive_),
         log = std::move(log)]() mutable -> ImportAIFeedbackWriteCoordinator::BuiltEvent {
            const ImportPhotoIdentityRequest request{item.url, item.cacheRevisionKey, std::nullopt};
            // A pack found now replaces "none" in both the event and its prediction snapshot; no
            // pack leaves both as "none".
            if (const auto pack = packProvider ? packProvider() : std::nullopt) {
                event.modelReleaseID = pack->releaseID;
                event.modelGenerationID = pack->generationID;
                if (event.predictionBefore) {
                    event.predictionBefore->releaseID = pack->releaseID;
                    event.predictionBefore->generationID = pack->generationID;
                }
            }
            std::optional<std::string> stableID, sha;
            Status status = Status::unknown;
            // A pre-resolved identity the registry no longer reports as verified is dropped, and
            // the photo's own claim is tried next.
            if (preResolvedIdentity &&
                registry->status(preResolvedIdentity->stablePhotoID, preResolvedIdentity->assetSHA256) !=
                    Status::verified)
                preResolvedIdentity.reset();
            // Precedence: the checked pre-resolved identity, then the photo's current verified
            // claim, then a fresh registry resolution, then the caller's status.
            if (preResolvedIdentity) {
                stableID = preResolvedIdentity->stablePhotoID;
                sha = preResolvedIdentity->assetSHA256;
            } else if (item.claimsCurrentVerifiedIdentity()) {
                stableID = item.stablePhotoID;
                sha = item.assetSHA256;
            } else if (!attempted) {
                const auto resolution = registry->resolveResolution(request);
                if (resolution.status == Status::verified && resolution.identity) {
                    stableID = resolution.identity->stablePhotoID;
                    sha = resolution.identity->assetSHA256;
                } else {
                    status = resolution.status;
                }
            } else {
                status = preResolvedIdentityStatus.value_or(Status::unknown);
            }

            std::optional<ImportPhotoIdentityBindingProof> proof;
            // Rechecks the binding against whatever proof `proveBinding` left in `proof`.
            auto bindingStatus = [&] { return registry->checkBinding(proof, request, stableID, sha); };
            // Proving the binding replaces the status, so a verified registry answer can still end
            // as not verified here.
            if (stableID) status = registry->proveBinding(proof, request, stableID, sha);
            if (stableID && status == Status::verified) {
                // The marks are re-keyed to the stable id before the recheck; the returned marks
                // are not used here.
                if (cullingStore)
                    (void)cullingStore->associateStablePhotoID(*stableID, request, item.cacheRevisionKey,
                                                               item.url.string(), sha, proof,
                                                               item.legacyCacheRevisionKey,
                                                               sourceStatusChangeDate(item.url));
                // A second check after re-keying; only a second verified answer lets the event
                // carry the stable id.
                const Status again = bindingStatus();
                if (again == Status::verified) {
                    event.photoID = *stableID;
                    event.identityStatus = Status::verified;
                    event.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
                    event.assetSHA256 = sha;
                    // A burst id built from the placeholder is rebuilt from the stable id so both
                    // ids agree.
                    if (!analysisHadBurst) event.burstID = std::string(unassignedBurstIDPrefix) + *stableID;
                    // The write-back's binding check runs here, just before
                    // the hop, so the main thread never hashes a file.
                    const Status current = bindingStatus();
                    postToMainThread([alive, itemID = item.id, key = item.cacheRevisionKey, current,
                                      stableID = *stableID, sha = *sha] {
                        const auto owner = alive.lock();
                        // The recorder was destroyed: nothing is written back.
                        if (!owner) return;
                        AnalysisRunHost& host = *owner->host;
                        const auto index = host.index(itemID);
                        if (!index) return;
                        ImportMediaItem updated = host.itemAt(*index);
                        // The photo was re-keyed since the decision, so this identity no longer
                        // applies to it.
                        if (updated.cacheRevisionKey != key) return;
                        // A non-verified `current` clears the stable id and hash and records
                        // `current` as the status.
                        const bool ok = current == Status::verified;
                        // Each field goes out as its own `replaceItem` of the updated copy.
                        auto write = [&](auto change) {
                            change(updated);
                            host.replaceItem(*index, updated);
                        };
                        write([&](ImportMediaItem& i) {
                            i.stablePhotoID = ok ? std::optional(stableID) : std::nullopt;
                        });
                        write([&](ImportMediaItem& i) { i.identityStatus = current; });
                        write([&](ImportMediaItem& i) {
                            // The version is kept for verified and ambiguous, and cleared for
                            // every other status.
                            i.identityAlgorithmVersion = ok || current == Status::ambiguous
                                                             ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion)
                                                             : std::nullopt;
                        });
                        write([&](ImportMediaItem& i) { i.assetSHA256 = ok ? std::optional(sha) : std::nullopt; });
                    });
                    // Only this path hands the binding proof to the coordinator.
                    return {std::move(event), std::move(proof)};
                }
                // The recheck failed: the event keeps its placeholder photo id and records the
                // recheck's status, without a log line.
                event.identityStatus = again;
                event.identityAlgorithmVersion =
                    again == Status::ambiguous ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion)
                                               : std::nullopt;
                event.assetSHA256.reset();
                return {std::move(event), std::nullopt};
            }
            // Reached with no stable id, or with a proof that did not verify.
            event.identityStatus = status;
            event.identityAlgorithmVersion = canonicalUnlessUnknown(status);
            event.assetSHA256.reset();
            // Only this path logs the quarantine.
            log("Quarantined AI feedback for " + item.url.filename().string() +
                ": canonical photo identity could not be resolved.");
            return {std::move(event), std::nullopt};
        });
}

}  // namespace kelvora
