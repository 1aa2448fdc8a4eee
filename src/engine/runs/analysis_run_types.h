#pragma once
// The values an analysis run passes between its start on the main thread,
// its workers and its commits: the replaceable services the run reaches the
// model pack, the preloader and the analyser through, the fixed context of
// one run, and the result of one photo.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_decoded_visual_handoff.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora {

class ImportAIAnalysisStore;
class ImportCullingStateStore;
class ImportAIFeedbackWriteCoordinator;

// The scanner's replaceable analysis services. Every member may be replaced
// (tests give fakes); the defaults are the real services.
struct AnalysisRunServices {
    // The active pack, or none when no verified pack is active. Main thread.
    using PackProvider = std::function<std::optional<ActiveModelPack>()>;
    // Loads the listed models ahead of analysis; blocking; run's thread.
    using Preloader = std::function<void(const std::vector<std::optional<std::filesystem::path>>&)>;
    // Analyses one photo; blocking; worker threads, several at once.
    using Analyzer = std::function<ImportAIAnalysis(const ImportMediaItem&, const ActiveModelPack&,
                                                    ImportPhotoIdentityRegistry&,
                                                    const ImportPhotoDecodedVisualHandoff::TokenRef&)>;
    // The model version text of a pack (none: the no-pack text). Pure.
    using ModelVersion = std::function<std::string(const ActiveModelPack*)>;
    // The record of a photo when no pack is active. Pure.
    using UnavailablePack = std::function<ImportAIAnalysis(const ImportMediaItem&, const std::optional<std::string>&)>;

    PackProvider activeModelPackProvider;
    Preloader aiModelPreloader;
    Analyzer aiAnalyzer;
    ModelVersion modelVersion;
    UnavailablePack unavailableModelPackAnalysis;

    // The real ones: the shared model locator, the predictor's preload, the
    // analysis pipeline.
    static AnalysisRunServices defaults();
};

// The collaborators a run and the feedback recorder hold: the registry and
// stores the scanner was built with, the clock and the file log.
struct AnalysisRunCollaborators {
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry;
    std::shared_ptr<ImportCullingStateStore> cullingStateStore;
    std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore;
    // Must outlive the controller.
    const Clock* clock = &systemClock();
    // Where feedback writes are chained; must outlive the recorder.
    ImportAIFeedbackWriteCoordinator* feedbackCoordinator = nullptr;
    // The file log; empty: the process's file log.
    std::function<void(std::string)> fileLog;
};

// What one run's workers share, fixed at the start; read-only afterwards.
struct AnalysisRunContext {
    // The list's own entries where the host keeps them shared: starting a
    // run over 20,000 photos copies pointers, not photos.
    std::vector<std::shared_ptr<const ImportMediaItem>> photos;
    bool force = false;
    bool placeholders = false;
    ActiveModelPack pack;
    std::string modelVersion;  // of `pack`, for the workers' failure records
    Uuid runID;
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry;
    // The analyses at the start: the host's own map where it lends one
    // (starting a run copies no entry), else `analysesSnapshot`, a copy.
    std::shared_ptr<const ImportAIAnalysesByID> sharedAnalyses;
    ImportAIAnalysesByID analysesSnapshot;
    const ImportAIAnalysesByID& analysesAtStart() const { return sharedAnalyses ? *sharedAnalyses : analysesSnapshot; }
    std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore;
    AnalysisRunServices::Analyzer aiAnalyzer;
    const Clock* clock = &systemClock();
    // Shows the processing placeholder of a photo while the run is current
    // (the run posts it to the main thread). Empty: no placeholders.
    std::function<void(const ImportMediaItem&)> writePlaceholder;
};

// The outcome of one photo, handed from its worker to the commit.
struct AIAnalysisTaskResult {
    std::filesystem::path itemID;
    std::optional<std::string> stablePhotoID;
    std::optional<std::string> assetSHA256;
    ImportPhotoIdentityStatus identityStatus = ImportPhotoIdentityStatus::unknown;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<ImportPhotoIdentityBindingProof> identityBindingProof;
    ImportAIAnalysis analysis;
    bool cached = false;
    double totalDuration = 0;     // seconds, worker start to result
    double analysisDuration = 0;  // seconds in the analyser; 0 when it did not run
    double saveDuration = 0;      // seconds saving; 0 when nothing was saved
};

}  // namespace kelvora
