#pragma once
// The one analysis step of one photo, shared by the scanner's analysis runs
// and the AI probe's pool: identity (the short way through a proof of the
// record's own verified identity, else a full resolution), reuse of a stored
// analysis that may still stand, a fresh analysis, the binding check after
// it and the save. What the two callers do differently is an option.
//
// Blocking (identity resolution, the store, the analyser); runs on a worker
// thread, never the main one. Never fails: problems become results.
// Cancellation is checked before the work, after the identity and before the
// analyser; a cancelled step gives none. Once the analyser has started the
// step runs to its end.
//
// Early start: when the identity is rendered afresh from an upright JPEG, the
// analysis will run anyway (a forced step, or no analysis of the photo's
// revision in the run's snapshot: a fresh render means the identity cache
// did not know these bytes, so no stored analysis of them can be reached)
// and at most one other step is running in the process (more keep the cores
// busy without it), the analysis begins on the decoded image on the
// early-analysis lane while the identity's digest and registration finish.
// The step then makes every check it makes otherwise, in the same order; the
// early record is used only where the analyser would have been called and
// `EarlyAnalyzer::adopt` finds it equal to what the analyser would give.
// Otherwise it is dropped: never run when it has not started, else waited
// for (it reads the context).

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_decoded_visual_handoff.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora {

struct PhotoAnalysisStep {
    // Where the callers differ.
    struct Options {
        bool force = false;
        // The scanner's guard: the file must still be the one its revision
        // key names, before the identity, before a reuse and after the
        // analysis; a binding that no longer holds before a reuse or after
        // the analysis ends the photo in a failure record that is neither
        // reused nor saved. Without it (the probe) a binding lost after the
        // analysis demotes the record and the fresh analysis is kept unsaved.
        bool guardSourceAndBinding = false;
        // The scanner stamps a fresh analysis with the cache identity, the
        // pack's ids and the attempt count and retry times that follow the
        // stored attempt before it; the probe saves the analyser's record.
        bool stampRetryTimes = false;
    };

    using Analyzer = std::function<ImportAIAnalysis(const ImportMediaItem&, const ActiveModelPack&,
                                                    ImportPhotoIdentityRegistry&,
                                                    const ImportPhotoDecodedVisualHandoff::TokenRef&)>;
    using Load = std::function<std::optional<ImportAIAnalysis>(const ImportAIAnalysisCacheIdentity&,
                                                               const ImportPhotoIdentityRequest&,
                                                               const std::optional<ImportPhotoIdentityBindingProof>&)>;
    using Save = std::function<void(const ImportAIAnalysis&, const ImportPhotoIdentityRequest&,
                                    const std::optional<ImportPhotoIdentityBindingProof>&)>;
    using CacheIdentityOf = std::function<std::optional<ImportAIAnalysisCacheIdentity>(
        const ImportMediaItem&, const ActiveModelPack&, ImportPhotoIdentityRegistry&)>;
    using CanReuse = std::function<bool(const ImportAIAnalysis&, const ImportAIAnalysisCacheIdentity&, Date now)>;

    // The analysis begun on the image the identity render decoded, and its
    // adoption once the identity settled (see ImportAIAnalyzer::Pipeline).
    struct EarlyAnalyzer {
        // The analysis of the decoded image for the photo as given to the
        // step; runs on the early-analysis lane or, when the lane has not
        // started it by the time it is needed, on the step's thread.
        std::function<ImportAIAnalysis(const ImportMediaItem&, const ActiveModelPack&, const Image&)> start;
        // The started record as the analyser would give it for the settled
        // photo and token, or none (the analyser runs then).
        std::function<std::optional<ImportAIAnalysis>(ImportAIAnalysis, const Image&, const ImportMediaItem&,
                                                      const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                                      const ImportPhotoDecodedVisualHandoff::TokenRef&)>
            adopt;
        explicit operator bool() const { return start && adopt; }
    };
    // The early start of an analyser that is the pipeline itself
    // (ImportAIAnalyzer::Pipeline); none for any other.
    static EarlyAnalyzer earlyAnalyzerOf(const Analyzer& analyze);

    // The load and save of a store with the analysis store's two calls; the
    // store must outlive the step.
    template <class Store>
    static Load loadFrom(Store& store) {
        return [&store](const ImportAIAnalysisCacheIdentity& cacheIdentity, const ImportPhotoIdentityRequest& request,
                        const std::optional<ImportPhotoIdentityBindingProof>& proof) {
            return store.load(cacheIdentity, request, proof);
        };
    }
    template <class Store>
    static Save saveTo(Store& store) {
        return [&store](const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
                        const std::optional<ImportPhotoIdentityBindingProof>& proof) { store.save(analysis, request, proof); };
    }

    // What one step reaches; shared by every step of a run and read-only.
    struct Context {
        const ActiveModelPack* pack = nullptr;
        ImportPhotoIdentityRegistry* identityRegistry = nullptr;
        Analyzer analyze{};
        // Empty: the analysis never starts early.
        EarlyAnalyzer early{};
        Load load{};
        Save save{};
        // Empty: the runs' rules (the scanner statics).
        CacheIdentityOf cacheIdentity{};
        CanReuse canReuse{};
        // Analyses the run already holds, looked at before the store.
        const ImportAIAnalysesByID* snapshot = nullptr;
        // Shows the processing placeholder before a fresh analysis; may be empty.
        std::function<void(const ImportMediaItem&)> writePlaceholder{};
        // The model version text of the failure records.
        std::string modelVersion{};
        const Clock* clock = &systemClock();
        Options options{};
    };

    struct Result {
        // The record with the identity the step settled on.
        ImportMediaItem item;
        std::optional<ImportPhotoIdentityBindingProof> bindingProof;
        ImportAIAnalysis analysis;
        bool cached = false;
        // The analysis's preview stage used the image decoded for the identity.
        bool decodedVisualReused = false;
        // The analysis was the one begun on the identity's decoded image.
        bool startedEarly = false;
        double totalDuration = 0;     // seconds, step start to result
        double analysisDuration = 0;  // seconds in the analyser; 0 when it did not run
        double saveDuration = 0;      // seconds saving; 0 when nothing was saved
    };

    static std::optional<Result> run(const Context& context, const ImportMediaItem& photo,
                                     std::stop_token stop = {});
};

// The texts of the step's identity failure records.
inline constexpr std::string_view kWorkerSourceChangedMessage =
    "Source changed during AI analysis; rescan before retrying.";
inline constexpr std::string_view kWorkerAmbiguousMessage =
    "Photo identity became ambiguous during AI analysis; quarantine before retrying.";

}  // namespace kelvora
