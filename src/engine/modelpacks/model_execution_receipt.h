#pragma once
// Execution receipts: which artifact a model run actually executed (path and
// fingerprint) on which compute units, and the comparison of a receipt with
// the artifact the active pack expects, written into a stage record. Plain
// values and stateless operations; any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/shared_enumerations.h"
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_compute_units.h"

namespace kelvora {

struct ModelExecutionReceipt {
    std::filesystem::path modelURL;  // the artifact, standardized (never a derived location)
    std::string artifactSHA256;      // taken after loading, lower case
    ZuzazadeZidevCoreMLComputeUnits requestedComputeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
    ZuzazadeZidevCoreMLComputeUnits executedComputeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
    bool usedCPUFallback = false;

    friend bool operator==(const ModelExecutionReceipt&, const ModelExecutionReceipt&) = default;
};

std::size_t hashValue(const ModelExecutionReceipt& receipt);

struct ImportAIModelReceiptIntegrity {
    // Compares one observed run with the expected artifact. Paths are compared
    // in standardized form, exactly (letter case and links count); digests
    // after lower-casing.
    static ImportAIModelReceiptValidation validate(ImportAIAnalysisStage stage, const ActiveModelArtifact& expected,
                                                   const std::filesystem::path& observedModelURL,
                                                   const std::string& observedArtifactSHA256);

    // The first validation with a failure detail, else the first receipt's;
    // absent for no receipts.
    static std::optional<ImportAIModelReceiptValidation> validate(ImportAIAnalysisStage stage,
                                                                  const ActiveModelArtifact& expected,
                                                                  std::span<const ModelExecutionReceipt> receipts);

    // Writes the four receipt fields; a mismatch also makes the stage an
    // integrity failure (no executed version, no fallback kind). Absent:
    // the record is left unchanged.
    static void apply(const std::optional<ImportAIModelReceiptValidation>& validation, ImportAIStageExecution& stage);
};

// `cpuCompute` when any receipt ran on the CPU fallback, else absent.
std::optional<ImportAIStageFallbackKind> fallbackKind(std::span<const ModelExecutionReceipt> receipts);

}  // namespace kelvora

template <> struct std::hash<kelvora::ModelExecutionReceipt> {
    std::size_t operator()(const kelvora::ModelExecutionReceipt& r) const { return kelvora::hashValue(r); }
};
