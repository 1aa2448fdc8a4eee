#pragma once
// After each activation the drill proves that the process executes exactly
// the pack it just activated: it runs the photograph through the pack's four
// models directly (one receipt each) and checks every receipt against the
// pack, then checks the analysis engine's record of the same photograph:
// provenance, a verified cache identity, clean preview and birdness stages,
// the expected model versions and receipts per stage, no integrity failure,
// a CPU fallback left degraded, and an accepted terminal status. Each
// violated rule is its own DrillError.
//
// Synchronous, on the drill's thread. The model runs go through the model
// runtime's process-wide cache, which the drill empties between packs.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/runtime_drill/drill_evidence.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

// What every analysis of the drill must carry.
inline constexpr std::string_view identityAlgorithmVersion = "canonical-visual-rgba8-v3";
inline constexpr std::string_view releaseMarker = "release:";
inline constexpr std::string_view generationMarker = "generation:";
// The scorer and preview versions of the analysis engine this build runs.
std::string_view expectedScorerVersion();
std::string_view expectedPreviewVersion();

// The pack's artifact of a model stage; null for preview or a missing model.
const ActiveModelArtifact* artifactOfStage(const ActiveModelPack& pack, ImportAIAnalysisStage stage);

// The version that labels results of the artifact's model ("current" without a
// metadata version reads "dovi-focus-v0").
std::string expectedModelVersionName(const ActiveModelArtifact& artifact);

// Decodes the photograph upright and runs birdness, subject, head and eye of
// the pack on it, in this order. The first failure ends the call.
std::expected<std::vector<InstalledModelExecution>, RunError> executeAllModelStages(
    const std::filesystem::path& imageURL, const ActiveModelPack& expectedPack);

// Exactly the four stages, each receipt naming the pack's artifact (same
// standardized path, same hash ignoring case) with consistent compute units.
std::expected<void, DrillError> validateModelExecutionReceipts(std::span<const InstalledModelExecution> executions,
                                                              const ActiveModelPack& expectedPack);
bool allModelExecutionReceiptsMatchExpectedPack(std::span<const InstalledModelExecution> executions,
                                                const ActiveModelPack& expectedPack);

// With a fallback the requested units are not cpuOnly and the executed ones
// are; without, executed equals requested.
bool predictorReceiptComputeUnitsAreConsistent(const ModelExecutionReceipt& receipt);
bool predictorReceiptMatchesExpectedPack(const ModelExecutionReceipt& receipt, const ActiveModelArtifact& expectedArtifact);
// The execution's receipt against the pack's subject artifact.
std::expected<void, DrillError> validatePredictorReceipt(const InstalledModelExecution& execution,
                                                         const ActiveModelPack& expectedPack);

// None for preview or a stage without an executed model version; otherwise
// whether both recorded URLs are the artifact's standardized path and both
// recorded hashes its hash (lower-cased).
std::optional<bool> analysisStageReceiptMatchesExpectedPack(const ImportAIStageExecution& execution,
                                                            const ActiveModelPack& expectedPack);

std::expected<void, DrillError> validateInference(const ImportAIAnalysis& analysis, const ActiveModelPack& expectedPack,
                                                  const ImportMediaItem& item);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
