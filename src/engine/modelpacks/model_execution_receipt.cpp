/*
 * Checks that a stage ran the model artifact it was meant to run, and records the outcome on the
 * stage. validate compares the expected and observed URL, after standardizing, and SHA-256, after
 * lowercasing. The span overload stops at the first mismatching receipt, or else returns the first
 * receipt's comparison. apply copies both sides onto an ImportAIStageExecution and, on a mismatch,
 * marks it as an integrity failure. hashValue and fallbackKind read receipts for hashing and for
 * CPU fallback.
 */
#include "engine/modelpacks/model_execution_receipt.h"

#include <algorithm>
#include <cctype>

#include "engine/core/value_hash.h"
#include "engine/modelpacks/model_pack_files.h"

namespace kelvora {

using ModelPackFiles::standardized;
using ModelPackFiles::trimmingWhitespaceAndNewlines;

namespace {

std::string lowercased(std::string text) {
    // std::tolower needs values representable as unsigned char, hence the lambda's parameter type;
    // hex digests then compare equal regardless of case.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::size_t hashValue(const ModelExecutionReceipt& r) {
    // Combines five fields in a fixed order, so two receipts that differ only in compute units or
    // fallback hash differently.
    std::size_t seed = 0;
    hashCombine(seed, std::hash<std::string>{}(r.modelURL.native()));
    hashCombine(seed, std::hash<std::string>{}(r.artifactSHA256));
    hashCombine(seed, static_cast<std::size_t>(r.requestedComputeUnits));
    hashCombine(seed, static_cast<std::size_t>(r.executedComputeUnits));
    hashCombine(seed, r.usedCPUFallback ? 1 : 0);
    return seed;
}

ImportAIModelReceiptValidation ImportAIModelReceiptIntegrity::validate(ImportAIAnalysisStage stage,
                                                                       const ActiveModelArtifact& expected,
                                                                       const std::filesystem::path& observedModelURL,
                                                                       const std::string& observedArtifactSHA256) {
    ImportAIModelReceiptValidation v;
    // Both sides pass through the same standardizing and lowercasing, so only differences that
    // survive them count as a mismatch.
    v.expectedModelURL = standardized(expected.url).string();
    v.expectedArtifactSHA256 = lowercased(expected.sha256);
    v.receiptModelURL = standardized(observedModelURL).string();
    v.receiptArtifactSHA256 = lowercased(observedArtifactSHA256);
    // failureDetail is set only here; a validation without one means the two sides matched.
    if (v.expectedModelURL != v.receiptModelURL || v.expectedArtifactSHA256 != v.receiptArtifactSHA256) {
        v.failureDetail = "Model receipt integrity mismatch for " + std::string(toString(stage)) + ":" +
                          " expectedURL=" + v.expectedModelURL + " actualURL=" + v.receiptModelURL +
                          " expectedSHA256=" + v.expectedArtifactSHA256 + " actualSHA256=" + v.receiptArtifactSHA256 +
                          ".";
    }
    return v;
}

std::optional<ImportAIModelReceiptValidation> ImportAIModelReceiptIntegrity::validate(
    ImportAIAnalysisStage stage, const ActiveModelArtifact& expected, std::span<const ModelExecutionReceipt> receipts) {
    // The first matching result is kept so the caller gets the URLs even when every receipt
    // matches; an empty span gives none.
    std::optional<ImportAIModelReceiptValidation> first;
    for (const auto& receipt : receipts) {
        auto v = validate(stage, expected, receipt.modelURL, receipt.artifactSHA256);
        // The first mismatch is returned at once, and later receipts are not checked.
        if (v.failureDetail) return v;
        if (!first) first = std::move(v);
    }
    return first;
}

void ImportAIModelReceiptIntegrity::apply(const std::optional<ImportAIModelReceiptValidation>& validation,
                                          ImportAIStageExecution& stage) {
    // With no validation, the stage is left untouched.
    if (!validation) return;
    stage.expectedModelURL = validation->expectedModelURL;
    stage.expectedArtifactSHA256 = validation->expectedArtifactSHA256;
    stage.executedModelURL = validation->receiptModelURL;
    stage.executedArtifactSHA256 = validation->receiptArtifactSHA256;
    // On a mismatch, the executed version and fallback kind are cleared, and the failure kind and
    // detail are taken from the validation.
    if (validation->failureDetail) {
        stage.executedModelVersion.reset();
        stage.failureKind = ImportAIStageFailureKind::integrityMismatch;
        stage.fallbackKind.reset();
        stage.detail = validation->failureDetail;
    }
}

// Reports CPU fallback when any receipt used it; no receipts, or none that fell back, gives none.
std::optional<ImportAIStageFallbackKind> fallbackKind(std::span<const ModelExecutionReceipt> receipts) {
    for (const auto& r : receipts)
        if (r.usedCPUFallback) return ImportAIStageFallbackKind::cpuCompute;
    return std::nullopt;
}

}  // namespace kelvora
