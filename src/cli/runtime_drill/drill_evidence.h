#pragma once
// The runtime drill's errors, its evidence builders and its report writer.
//
// `DrillError` is every failure the drill raises itself, with its fixed
// English text. `RunError` is what ends a run: a DrillError, or the error of a
// component the drill called, passed on with its own text and its type name.
// The builders turn an activation report, an analysis and the model receipts
// into the report's evidence records; the map functions give the per-model
// hash and location maps with which releases A and B are compared.
//
// Everything here is synchronous, keeps no state and runs on the drill's
// thread; only `write` touches the disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/runtime_drill/drill_report.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/shared_enumerations.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/model_execution_receipt.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

struct DrillError {
    enum class Case {
        // With a payload.
        requiresInstalledApplication,                     // the running bundle's path
        outputInsideInstalledApplication,                 // output path
        outputInsideProductStore,                         // output path
        outputAlreadyExists,                              // output path
        outputOverlapsPhotograph,                         // photograph path
        unreadablePhotograph,                             // photograph path
        rawPhotographWouldRequirePersistentPreviewCache,  // photograph path
        syntheticCopyHashMismatch,                        // model key
        syntheticArtifactCannotCarryGenerationMarker,     // model key
        inferenceProvenanceMismatch,                      // release id
        inferenceCacheIdentityMismatch,                   // release id
        inferenceStageEvidenceMissing,                    // release id
        inferenceStageVersionMismatch,                    // release id, stage
        inferenceStageReceiptMismatch,                    // release id, stage
        incompleteModelExecutionReceipts,                 // release id or stage name
        modelExecutionReceiptMismatch,                    // release id, stage
        cpuFallbackWasNotDegraded,                        // release id
        completeInferenceContainsFailureOrFallback,       // release id
        inferenceDidNotReachAcceptedTerminalStatus,       // release id, status
        photographChanged,                                // photograph path
        temporaryCleanupFailed,                           // the folder's path
        // Without a payload.
        missingInstalledExecutableEvidence,
        missingBundleResources,
        sourcePackIsNotVerifiedBundled,
        sourcePackEscapesBundle,
        incompleteSourcePack,
        immediateActivationMismatch,
        runtimeLocatorCouldNotResolvePack,
        corruptActivationUnexpectedlySucceeded,
        rollbackMismatch,
        bundledSourceChanged,
    };
    static constexpr std::string_view typeName = "kelvora::ZuzazadeZidevPhase1RuntimeDrill::DrillError";

    DrillError() = default;
    DrillError(Case k, std::string v = {}, std::string s = {}) : kind(k), value(std::move(v)), second(std::move(s)) {}
    // The refusal of a run outside the installed application at `expectedPath`.
    static DrillError requiresInstalledApplication(std::string actualPath, std::string expectedPath) {
        DrillError error(Case::requiresInstalledApplication, std::move(actualPath));
        error.applicationPath = std::move(expectedPath);
        return error;
    }

    Case kind = Case::rollbackMismatch;
    std::string value;   // the payload (the release id where there are two)
    std::string second;  // the stage or status of the two-value cases

    // The installed application's path, as the refusal names it.
    std::string applicationPath = "/opt/kelvora";

    std::string description() const;
    friend bool operator==(const DrillError&, const DrillError&) = default;
};

// The error that ends a run: its text, the qualified name of its type and,
// for the drill's own failures, the DrillError itself.
struct RunError {
    std::string errorType;
    std::string message;
    std::optional<DrillError> drillError;

    RunError() = default;
    RunError(DrillError error);  // NOLINT: a drill error is a run error
    RunError(std::string type, std::string text) : errorType(std::move(type)), message(std::move(text)) {}

    const std::string& description() const { return message; }
    bool is(DrillError::Case kind) const { return drillError && drillError->kind == kind; }
};

// Static type names of the component errors the drill passes on.
RunError runError(const ZuzazadeZidevModelPackInstallerError& error);
RunError runError(const ZuzazadeZidevModelRegistryError& error);
RunError runError(const ZuzazadeZidevCoreMLError& error);
RunError runError(const ZuzazadeZidevModelRunError& error);
RunError runError(const json::JsonError& error);
// A system call's failure: "std::system_error" and "<what>: <strerror>".
RunError systemError(int code, const std::string& what);

// One direct model run (birdness, subject, head or eye) with its receipt and
// the number of its outputs (classifications, or suggested boxes).
struct InstalledModelExecution {
    ImportAIAnalysisStage stage = ImportAIAnalysisStage::subject;
    ModelExecutionReceipt receipt;
    std::int64_t outputCount = 0;
};

// The first execution of `stage`; incompleteModelExecutionReceipts with the
// stage's name when there is none.
std::expected<InstalledModelExecution, DrillError> requireModelExecution(
    ImportAIAnalysisStage stage, std::span<const InstalledModelExecution> executions);

inline constexpr std::string_view modelLocationIdentityScheme = "sha256-standardized-file-url-path-v1";

// Lower-case hex SHA-256 of the UTF-8 bytes of the standardized path.
std::string locationIdentity(const std::filesystem::path& url);
// The path of a URL as a standardized file URL (absolute, "." and ".." removed).
std::string standardizedPath(const std::filesystem::path& url);

// Per-model maps.
StringMap artifactHashes(const ActiveModelPack& pack);
StringMap artifactLocationIdentities(const ActiveModelPack& pack);
StringMap modelExecutionReceiptHashes(std::span<const InstalledModelExecution> executions);
StringMap modelExecutionReceiptLocations(std::span<const InstalledModelExecution> executions);
// Both maps hold exactly the four model keys and differ at every one.
bool everyModelReceiptValueIsDistinct(const StringMap& left, const StringMap& right);
// Every execution that used the CPU fallback belongs to an inference whose
// status is "degraded": `inferences[inferenceIndex]`.
bool cpuFallbacksClassifiedAsDegraded(std::span<const InstalledModelExecution> executions,
                                      std::span<const InferenceEvidence> inferences, std::size_t inferenceIndex);

// The six activation stages, in report order.
std::vector<StageEvidence> activationStages();

ActivationEvidence makeActivationEvidence(const std::string& label, const ZuzazadeZidevModelPackActivationReport& activation,
                                          const ActiveModelPack& executedPack, double durationMilliseconds);
std::expected<InferenceEvidence, DrillError> makeInferenceEvidence(
    const std::string& label, const ImportAIAnalysis& analysis, const ActiveModelPack& expectedPack,
    std::span<const InstalledModelExecution> modelExecutions, double durationMilliseconds);
PredictorReceiptEvidence makePredictorReceiptEvidence(const InstalledModelExecution& execution,
                                                      const ActiveModelPack& expectedPack,
                                                      const std::string& reportedStatus);
ModelExecutionReceiptEvidence makeModelExecutionReceiptEvidence(const InstalledModelExecution& execution,
                                                                const ActiveModelPack& expectedPack);
CacheIdentityEvidence makeCacheIdentityEvidence(const ImportAIAnalysisCacheIdentity& identity);
// `sameStage` is the first model execution of the stage execution's stage.
InferenceStageEvidence makeInferenceStageEvidence(const ImportAIStageExecution& execution,
                                                  const ActiveModelPack& expectedPack,
                                                  const InstalledModelExecution* sameStage);

// Writes the report: the output's parent folders are created, the bytes go to
// a temporary file in the same folder, are synced and then linked in under
// the output's name with a rename that never replaces anything, so an output
// made by anyone while the drill ran is kept and the run fails with
// outputAlreadyExists. On any failure no temporary file stays behind.
std::expected<void, RunError> write(const Report& report, const std::filesystem::path& outputURL,
                                    const RuntimeFileManager& fileManager);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
