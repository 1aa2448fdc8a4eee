/*
 * Decides whether an item may key a cached analysis and how a finished analysis is stored: its
 * attempt count and when it may be retried or stop being reused. identity runs the item's own
 * checks first and asks the registry only once they all pass. The stage-execution predicates
 * classify each execution as a problem and, among problems, as one that analysing again cannot
 * change; isDegradedOnlyByAbsentModels and isReproducibleOutcome demand that every problem be of
 * an allowed kind and that at least one exist. The analysis overload of persistence treats a
 * reproducible outcome as complete before the status rules apply.
 */
#include "engine/analysis/import_ai_analysis_cache_policy.h"

#include <algorithm>
#include <limits>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace kelvora::ImportAIAnalysisCachePolicy {

namespace {

// Exactly 64 characters of 0-9 and a-f; an upper-case digest is rejected, so it never yields an
// identity.
bool isLowerHexSHA256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A stage execution that makes a finished analysis degraded.
bool hasProblem(const ImportAIStageExecution& e) {
    // Any failure, any fallback, an expected model with no executed version, or a receipt that
    // does not match the expected artifact counts as a problem.
    return e.failureKind || e.fallbackKind || (e.expectedModelVersion && !e.executedModelVersion) ||
           !e.receiptMatchesExpectedArtifact();
}

bool isAbsentModel(const ImportAIStageExecution& e) {
    // The preview stage is excluded; a missingModel failure counts only when neither an expected
    // nor an executed version is recorded (the pack named no model) and the receipt matches.
    return e.stage != ImportAIAnalysisStage::preview && e.failureKind == ImportAIStageFailureKind::missingModel &&
           !e.fallbackKind && !e.expectedModelVersion && !e.executedModelVersion &&
           e.receiptMatchesExpectedArtifact();
}

constexpr std::string_view kCpuFallbackText = "inference used CPU fallback";

// A saliency subject after a subject model that ran cleanly and found
// nothing; one that ran on the CPU fallback might find something elsewhere.
bool isSaliencyFallback(const ImportAIStageExecution& e) {
    // Requires an executed model version, so the subject model did run; a detail mentioning the
    // CPU fallback keeps the execution a plain problem.
    return e.stage == ImportAIAnalysisStage::subject && e.fallbackKind == ImportAIStageFallbackKind::saliency &&
           !e.failureKind && e.executedModelVersion && e.receiptMatchesExpectedArtifact() &&
           !(e.detail && e.detail->find(kCpuFallbackText) != std::string::npos);
}

bool isUpstreamUnavailable(const ImportAIStageExecution& e) {
    // A non-preview stage that failed for lack of upstream input, with no fallback and a matching
    // receipt.
    return e.stage != ImportAIAnalysisStage::preview && e.failureKind == ImportAIStageFailureKind::upstreamUnavailable &&
           !e.fallbackKind && e.receiptMatchesExpectedArtifact();
}

bool isReproducibleProblem(const ImportAIStageExecution& e) {
    return isAbsentModel(e) || isSaliencyFallback(e) || isUpstreamUnavailable(e);
}

// The decoding-failed record of a photo read in full that does not decode.
bool isUndecodablePhoto(const ImportAIAnalysis& analysis) {
    // Exactly one execution record; an analysis whose later stages also left records is not this
    // case.
    if (!analysis.stageExecutions || analysis.stageExecutions->size() != 1) return false;
    const auto& e = analysis.stageExecutions->front();
    return e.stage == ImportAIAnalysisStage::preview && e.failureKind == ImportAIStageFailureKind::unreadableImage &&
           !e.fallbackKind;
}

}  // namespace

std::optional<ImportAIAnalysisCacheIdentity> identity(const ImportMediaItem& item, const std::string& releaseID,
                                                      const std::string& generationID,
                                                      const std::string& scorerVersion,
                                                      ImportPhotoIdentityRegistry& identityRegistry) {
    // Checks run cheapest first and each returns none on failure, so the possibly blocking
    // registry call is reached only for an item that passed all four.
    if (!item.stablePhotoID) return std::nullopt;
    if (item.identityStatus != ImportPhotoIdentityStatus::verified) return std::nullopt;
    if (item.identityAlgorithmVersion != kCanonicalVisualAlgorithmVersion) return std::nullopt;
    if (!item.assetSHA256 || !isLowerHexSHA256(*item.assetSHA256)) return std::nullopt;
    if (identityRegistry.status(item.stablePhotoID, item.assetSHA256) != ImportPhotoIdentityStatus::verified)
        return std::nullopt;

    ImportAIAnalysisCacheIdentity id;
    id.photoID = *item.stablePhotoID;
    id.cacheRevisionKey = item.cacheRevisionKey;
    id.releaseID = releaseID;
    id.generationID = generationID;
    id.scorerVersion = scorerVersion;
    // The identity also names the analyzer's preview version, so a different preview version never
    // matches a stored identity.
    id.previewVersion = std::string(ImportAIAnalyzer::previewVersion);
    id.identityStatus = item.identityStatus;
    id.identityAlgorithmVersion = item.identityAlgorithmVersion;
    id.assetSHA256 = item.assetSHA256;
    return id;
}

Persistence persistence(ImportAIAnalysisStatus status, std::int64_t previousAttemptCount, Date now) {
    Persistence p;
    // The stored count is outside input: never below 1, never overflowing.
    const std::int64_t previous = std::max<std::int64_t>(previousAttemptCount, 0);
    // Example: a previous count of -3 becomes 0 and then 1; a previous count at the int64 maximum
    // stays there instead of overflowing.
    p.attemptCount = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
    switch (status) {
        case ImportAIAnalysisStatus::pending:
        case ImportAIAnalysisStatus::processing:
            // Both times are now: the analysis is at once eligible to run again.
            p.retryAfter = now;
            p.expiresAt = now;
            break;
        case ImportAIAnalysisStatus::complete:
        case ImportAIAnalysisStatus::permanentFailure:
        // No retry or expiry time is set; both optionals stay empty.
        case ImportAIAnalysisStatus::skippedByPolicy: break;
        case ImportAIAnalysisStatus::degraded:
            p.retryAfter = now.addingSeconds(300);
            p.expiresAt = p.retryAfter;
            break;
        case ImportAIAnalysisStatus::retryableFailure: {
            // attemptCount is at least 1, so the exponent is 0 to 12. Example: attempt 1 waits 5
            // s, attempt 3 waits 20 s, attempt 8 waits 640 s, attempt 9 would be 1280 s and is
            // capped at 900 s.
            const std::int64_t exponent = std::min<std::int64_t>(p.attemptCount - 1, 12);
            const double delay = std::min(5.0 * static_cast<double>(std::int64_t{1} << exponent), 900.0);
            p.retryAfter = now.addingSeconds(delay);
            p.expiresAt = p.retryAfter;
            break;
        }
    }
    return p;
}

bool isDegradedOnlyByAbsentModels(const ImportAIAnalysis& analysis) {
    if (analysis.status != ImportAIAnalysisStatus::degraded || !analysis.stageExecutions) return false;
    // A degraded analysis with no problem execution at all gives false, since anyAbsent stays
    // unset.
    bool anyAbsent = false;
    for (const auto& e : *analysis.stageExecutions) {
        if (!hasProblem(e)) continue;
        if (!isAbsentModel(e)) return false;
        anyAbsent = true;
    }
    return anyAbsent;
}

bool isReproducibleOutcome(const ImportAIAnalysis& analysis) {
    // A retryable failure counts only as the single decoding-failed preview record; every other
    // retryable failure stays retryable.
    if (analysis.status == ImportAIAnalysisStatus::retryableFailure) return isUndecodablePhoto(analysis);
    if (analysis.status != ImportAIAnalysisStatus::degraded || !analysis.stageExecutions) return false;
    bool anyProblem = false;
    // One problem execution outside the three reproducible kinds makes the whole analysis
    // non-reproducible.
    for (const auto& e : *analysis.stageExecutions) {
        if (!hasProblem(e)) continue;
        if (!isReproducibleProblem(e)) return false;
        anyProblem = true;
    }
    return anyProblem;
}

Persistence persistence(const ImportAIAnalysis& analysis, std::int64_t previousAttemptCount, Date now) {
    // Example: a degraded analysis whose only problem is an absent head model persists as
    // complete, with no retry or expiry time, instead of retrying after 300 s.
    const ImportAIAnalysisStatus status =
        isReproducibleOutcome(analysis) ? ImportAIAnalysisStatus::complete : analysis.status;
    return persistence(status, previousAttemptCount, now);
}

}  // namespace kelvora::ImportAIAnalysisCachePolicy
