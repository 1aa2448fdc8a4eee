/*
 * Builds the per-photo step's context from the run's shared context and turns the step's outcome
 * into the result the commit receives. The scanner's guards and retry stamping are always on;
 * placeholders run only when the run asked for them.
 */
#include "engine/runs/analysis_worker.h"

#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/runs/photo_analysis_step.h"

namespace kelvora {

std::optional<AIAnalysisTaskResult> runAnalysisWorker(const AnalysisRunContext& context, const ImportMediaItem& photo,
                                                      std::stop_token stop) {
    // The load and save callables keep only this reference; the context's shared pointer keeps the
    // store alive through the step.
    ImportAIAnalysisStore& store = *context.aiAnalysisStore;
    // The early start comes from the analyser itself: only the pipeline gets one, and any other
    // analyser leaves it empty.
    const PhotoAnalysisStep::Context step{
        .pack = &context.pack,
        .identityRegistry = context.identityRegistry.get(),
        .analyze = context.aiAnalyzer,
        .early = PhotoAnalysisStep::earlyAnalyzerOf(context.aiAnalyzer),
        .load = PhotoAnalysisStep::loadFrom(store),
        .save = PhotoAnalysisStep::saveTo(store),
        .snapshot = &context.analysesAtStart(),
        .writePlaceholder = context.placeholders ? context.writePlaceholder : nullptr,
        .modelVersion = context.modelVersion,
        .clock = context.clock,
        .options = {.force = context.force, .guardSourceAndBinding = true, .stampRetryTimes = true},
    };
    auto outcome = PhotoAnalysisStep::run(step, photo, std::move(stop));
    // A stop requested before the analyser starts gives no result for this photo.
    if (!outcome) return std::nullopt;
    // Copies the identity the step settled on, so a demoted photo reaches the commit demoted;
    // decodedVisualReused and startedEarly are not carried over.
    AIAnalysisTaskResult r;
    r.itemID = outcome->item.id;
    r.stablePhotoID = outcome->item.stablePhotoID;
    r.assetSHA256 = outcome->item.assetSHA256;
    r.identityStatus = outcome->item.identityStatus;
    r.identityAlgorithmVersion = outcome->item.identityAlgorithmVersion;
    r.identityBindingProof = outcome->bindingProof;
    r.analysis = std::move(outcome->analysis);
    r.cached = outcome->cached;
    r.totalDuration = outcome->totalDuration;
    r.analysisDuration = outcome->analysisDuration;
    r.saveDuration = outcome->saveDuration;
    return r;
}

}  // namespace kelvora
