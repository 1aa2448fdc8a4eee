// The AI probe's report records as JSON, the stack statistics and the
// per-photo rows. Each record lists its fields once; encoding and decoding
// both walk that list.

#include <algorithm>
#include <chrono>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli/import_ai_probe.h"
#include "base/probe_record_coding.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/review/import_burst_stacker.h"

namespace kelvora::ImportAIProbe {

// ---------------------------------------------------------------- field lists
// Outside the unnamed namespace: the shared record coding finds them by
// argument-dependent lookup, which does not look into it.

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, IdentitySummary> {
    // Each list below fixes a record's JSON keys and their order. Encoding and decoding both walk
    // the same list, so adding a field here makes it appear in both directions.
    f("algorithmVersion", r.algorithmVersion);
    f("verifiedCount", r.verifiedCount);
    f("unknownCount", r.unknownCount);
    f("ambiguousCount", r.ambiguousCount);
    f("currentAlgorithmCount", r.currentAlgorithmCount);
    f("validAssetSHA256Count", r.validAssetSHA256Count);
    f("decodedVisualReuseCount", r.decodedVisualReuseCount);
    f("identityResolverNativeSHA256OperationCount", r.identityResolverNativeSHA256OperationCount);
    f("totalExactSourceAssetSHA256OperationCount", r.totalExactSourceAssetSHA256OperationCount);
    f("derivedPreviewSHA256OperationCount", r.derivedPreviewSHA256OperationCount);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Timings> {
    f("scanSeconds", r.scanSeconds);
    f("analysisSeconds", r.analysisSeconds);
    f("stackSeconds", r.stackSeconds);
    f("totalSeconds", r.totalSeconds);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Rates> {
    f("photosPerSecond", r.photosPerSecond);
    f("analyzedPerSecond", r.analyzedPerSecond);
    f("stackPhotosPerSecond", r.stackPhotosPerSecond);
    f("analysisCPUSecondsPerPhoto", r.analysisCPUSecondsPerPhoto);
    f("analysisCoresBusy", r.analysisCoresBusy);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, StackBurstSummary> {
    f("burstID", r.burstID);
    f("photoCount", r.photoCount);
    f("stackCount", r.stackCount);
    f("largestStackSize", r.largestStackSize);
    f("seconds", r.seconds);
}

template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, StackSummary> {
    f("burstGroupCount", r.burstGroupCount);
    f("inputPhotoCount", r.inputPhotoCount);
    f("stackCount", r.stackCount);
    f("largestInputBurstSize", r.largestInputBurstSize);
    f("largestStackSize", r.largestStackSize);
    f("highConfidenceStackCount", r.highConfidenceStackCount);
    f("mediumConfidenceStackCount", r.mediumConfidenceStackCount);
    f("lowConfidenceStackCount", r.lowConfidenceStackCount);
    f("stackSeconds", r.stackSeconds);
    f("photosPerSecond", r.photosPerSecond);
    f("slowestBursts", r.slowestBursts);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, StageExecutionSummary> {
    f("stage", r.stage);
    f("expectedModelVersion", r.expectedModelVersion);
    f("executedModelVersion", r.executedModelVersion);
    f("failureKind", r.failureKind);
    f("fallbackKind", r.fallbackKind);
    f("expectedModelURL", r.expectedModelURL);
    f("executedModelURL", r.executedModelURL);
    f("expectedArtifactSHA256", r.expectedArtifactSHA256);
    f("executedArtifactSHA256", r.executedArtifactSHA256);
    f("receiptMatchesExpectedArtifact", r.receiptMatchesExpectedArtifact);
}

// `identityStatus` is an enum; it is decoded through `ReportConventions::decodeEnum`, so an
// unknown name fails the whole row.
template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ItemSummary> {
    f("filename", r.filename);
    f("path", r.path);
    f("sourceCacheKey", r.sourceCacheKey);
    f("stablePhotoID", r.stablePhotoID);
    f("identityStatus", r.identityStatus);
    f("identityAlgorithmVersion", r.identityAlgorithmVersion);
    f("assetSHA256", r.assetSHA256);
    f("analyzedImagePath", r.analyzedImagePath);
    f("status", r.status);
    f("cached", r.cached);
    f("durationSeconds", r.durationSeconds);
    f("modelVersion", r.modelVersion);
    f("burstID", r.burstID);
    f("technicalScore", r.technicalScore);
    f("burstRelativeScore", r.burstRelativeScore);
    f("burstPickScore", r.burstPickScore);
    f("burstWinnerMargin", r.burstWinnerMargin);
    f("burstWinnerConfidence", r.burstWinnerConfidence);
    f("technicalRankInBurst", r.technicalRankInBurst);
    f("burstSize", r.burstSize);
    f("legacyTechnicalScore", r.legacyTechnicalScore);
    f("usableFocusScore", r.usableFocusScore);
    f("usableFocusBand", r.usableFocusBand);
    f("usableFocusDetail", r.usableFocusDetail);
    f("suggestion", r.suggestion);
    f("isTopCandidate", r.isTopCandidate);
    f("subjectSharpness", r.subjectSharpness);
    f("headSharpness", r.headSharpness);
    f("eyeSharpness", r.eyeSharpness);
    f("subjectQualityScore", r.subjectQualityScore);
    f("subjectAreaRatio", r.subjectAreaRatio);
    f("headAreaRatio", r.headAreaRatio);
    f("subjectScaleScore", r.subjectScaleScore);
    f("detailQualityScore", r.detailQualityScore);
    f("subjectSharpnessQuality", r.subjectSharpnessQuality);
    f("headSharpnessQuality", r.headSharpnessQuality);
    f("eyeSharpnessQuality", r.eyeSharpnessQuality);
    f("calibratedSubjectFocusQuality", r.calibratedSubjectFocusQuality);
    f("calibratedHeadFocusQuality", r.calibratedHeadFocusQuality);
    f("calibratedEyeFocusQuality", r.calibratedEyeFocusQuality);
    f("subjectConfidence", r.subjectConfidence);
    f("headConfidence", r.headConfidence);
    f("eyeConfidence", r.eyeConfidence);
    f("errorMessage", r.errorMessage);
    f("modelExecutionCount", r.modelExecutionCount);
    f("verifiedRuntimeReceiptCount", r.verifiedRuntimeReceiptCount);
    // This key is left out when the analysis carried no stage executions. It differs from an empty
    // list, which `itemSummary` writes when the analysis held an empty set.
    f("stageExecutions", r.stageExecutions);
    f("burstEvidenceBasis", r.burstEvidenceBasis);
    f("burstEvidenceFocus", r.burstEvidenceFocus);
    f("focusMapNoiseLevel", r.focusMapNoiseLevel);
}

// `unreadableFolderCount` is written right after `scannedPhotoCount`, not in the order of the
// struct. `notes` is not listed, so it is never written or read, and a decoded summary always has
// no notes.
template <class R, class F> void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, Summary> {
    f("sourcePath", r.sourcePath);
    f("scannedPhotoCount", r.scannedPhotoCount);
    f("unreadableFolderCount", r.unreadableFolderCount);
    f("selectedPhotoCount", r.selectedPhotoCount);
    f("offset", r.offset);
    f("rawPhotoCount", r.rawPhotoCount);
    f("nonRawPhotoCount", r.nonRawPhotoCount);
    f("analyzedCount", r.analyzedCount);
    f("cachedCount", r.cachedCount);
    f("failedCount", r.failedCount);
    f("skippedCount", r.skippedCount);
    f("topCandidateCount", r.topCandidateCount);
    f("modelVersion", r.modelVersion);
    f("identitySummary", r.identitySummary);
    f("timings", r.timings);
    f("rates", r.rates);
    f("stackSummary", r.stackSummary);
    // `computeUnits` is an enum, coded through the same convention as `identityStatus`.
    f("computeUnits", r.computeUnits);
    f("safety", r.safety);
    f("slowestItems", r.slowestItems);
    f("items", r.items);
    f("forceRequested", r.forceRequested);
    f("warmupPasses", r.warmupPasses);
}

namespace {

// The report's conventions for the shared record coding.
struct ReportConventions {
    // Fields that hold a path or a file name: written through the path
    // encoding, so a name that is not UTF-8 never stops the report.
    static bool isPathKey(std::string_view key) {
        // The match is by key name alone, so any record's field with one of these names gets the
        // path encoding. That includes the two model locations of a stage row.
        return key == "path" || key == "filename" || key == "sourcePath" || key == "analyzedImagePath" ||
               key == "expectedModelURL" || key == "executedModelURL";
    }
    // The key name passed as the second argument is not used. A failure carries only the enum
    // decoder's own description.
    template <class E> static json::JsonResult<E> decodeEnum(const nlohmann::json& v, std::string_view) {
        auto decoded = kelvora::decodeEnum<E>(v);
        if (!decoded) return std::unexpected(json::JsonError{decoded.error().description()});
        return *decoded;
    }
};

// The shared record coding is used with this file's conventions. `what` names the record in decode
// errors, which is "summary" or "item" below.
template <class T> nlohmann::json encode(const T& value) { return ProbeRecordCoding::encode<ReportConventions>(value); }
template <class T> json::JsonResult<T> decodeRecord(const nlohmann::json& v, std::string_view what) {
    return ProbeRecordCoding::decodeRecord<T, ReportConventions>(v, what);
}

// ---------------------------------------------------------------- rows

constexpr double burstMaxGapSeconds = 2.0;
// Only the ten slowest bursts are kept in `slowestBursts`.
constexpr std::size_t slowestLimit = 10;

using SteadyClock = std::chrono::steady_clock;
double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    // The steady clock is used so that a wall-clock change during the run cannot make a duration
    // negative.
    return std::chrono::duration<double>(to - from).count();
}

template <class E> std::optional<std::string> optionalName(const std::optional<E>& value) {
    if (!value) return std::nullopt;
    return std::string(toString(*value));
}

// All four receipt strings present, equal locations, digests equal in any case.
bool isVerifiedReceipt(const ImportAIStageExecution& e) {
    // A stage with a failure kind is never a verified receipt, even when its strings match.
    if (e.failureKind) return false;
    if (!e.expectedModelURL || !e.executedModelURL || !e.expectedArtifactSHA256 || !e.executedArtifactSHA256)
        return false;
    return e.receiptMatchesExpectedArtifact();
}

// The row records the raw `receiptMatchesExpectedArtifact`, not the stricter `isVerifiedReceipt`.
// For example, a stage with a failure kind can show true here yet not be counted as verified.
StageExecutionSummary stageRow(const ImportAIStageExecution& e) {
    return {.stage = std::string(toString(e.stage)),
            .expectedModelVersion = e.expectedModelVersion,
            .executedModelVersion = e.executedModelVersion,
            .failureKind = optionalName(e.failureKind),
            .fallbackKind = optionalName(e.fallbackKind),
            .expectedModelURL = e.expectedModelURL,
            .executedModelURL = e.executedModelURL,
            .expectedArtifactSHA256 = e.expectedArtifactSHA256,
            .executedArtifactSHA256 = e.executedArtifactSHA256,
            .receiptMatchesExpectedArtifact = e.receiptMatchesExpectedArtifact()};
}

}  // namespace

nlohmann::json toJson(const Summary& summary) { return encode(summary); }
json::JsonResult<Summary> summaryFromJson(const nlohmann::json& object) { return decodeRecord<Summary>(object, "summary"); }
nlohmann::json toJson(const ItemSummary& row) { return encode(row); }
json::JsonResult<ItemSummary> itemSummaryFromJson(const nlohmann::json& object) {
    return decodeRecord<ItemSummary>(object, "item");
}

// Only groups of two or more photos count, and `number` advances only for those. For example,
// groups of sizes 1, 3 and 2 give burst 1 (three photos) and burst 2 (two photos), with
// `burstGroupCount` 2, `inputPhotoCount` 5 and `largestInputBurstSize` 3.
StackSummary stackSummary(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
    // `stackSeconds` spans the whole loop, including grouping and the ID lookups. Each burst's
    // `seconds` covers only its own `ImportBurstStacker::stacks` call.
    const auto start = SteadyClock::now();
    StackSummary s;
    std::vector<StackBurstSummary> rows;
    std::int64_t number = 0;
    for (const auto& burst : ImportAIRanker::burstGroups(items, burstMaxGapSeconds)) {
        if (burst.size() < 2) continue;
        ++number;
        const auto before = SteadyClock::now();
        const auto moments = ImportBurstStacker::stacks(burst, analysesByID);
        const double seconds = secondsBetween(before, SteadyClock::now());

        std::int64_t largest = 0;
        for (const auto& moment : moments) {
            // The largest moment is tracked per burst for its own row, and also folded into the
            // overall largest below.
            largest = std::max(largest, static_cast<std::int64_t>(moment.items.size()));
            switch (moment.confidence) {
                case ImportBurstStackConfidence::high: ++s.highConfidenceStackCount; break;
                case ImportBurstStackConfidence::medium: ++s.mediumConfidenceStackCount; break;
                case ImportBurstStackConfidence::low: ++s.lowConfidenceStackCount; break;
            }
        }
        s.stackCount += static_cast<std::int64_t>(moments.size());
        s.largestStackSize = std::max(s.largestStackSize, largest);

        // The ID comes from the first photo in the burst, in burst order, whose analysis is
        // present, not null and has a burst ID. If no photo qualifies, the ID is built from the
        // burst's number and its first photo's `cacheRevisionKey`.
        std::optional<std::string> id;
        for (const auto& photo : burst) {
            auto found = analysesByID.find(photo.id);
            if (found != analysesByID.end() && found->second && found->second->burstID) {
                id = found->second->burstID;
                break;
            }
        }
        const auto size = static_cast<std::int64_t>(burst.size());
        rows.push_back({.burstID = id.value_or("burst-" + std::to_string(number) + "-" + burst.front().cacheRevisionKey),
                        .photoCount = size,
                        .stackCount = static_cast<std::int64_t>(moments.size()),
                        .largestStackSize = largest,
                        .seconds = seconds});
        s.inputPhotoCount += size;
        s.largestInputBurstSize = std::max(s.largestInputBurstSize, size);
    }
    s.stackSeconds = secondsBetween(start, SteadyClock::now());
    s.burstGroupCount = number;
    // Sorts slowest first. Bursts with equal times keep their burst order, so the cut to ten is
    // repeatable.
    std::ranges::stable_sort(rows, std::greater<>{}, &StackBurstSummary::seconds);
    if (rows.size() > slowestLimit) rows.resize(slowestLimit);
    s.slowestBursts = std::move(rows);
    // The rate is left absent when no burst qualified or no time was measured, which avoids
    // dividing by zero.
    if (s.stackSeconds > 0 && s.inputPhotoCount > 0)
        s.photosPerSecond = static_cast<double>(s.inputPhotoCount) / s.stackSeconds;
    return s;
}

ItemSummary itemSummary(const ItemResult& result) {
    const auto& item = result.item;
    const auto& analysis = result.analysis;
    const auto& scores = analysis.scores;
    // The usable-focus assessment is computed fresh from the stored scores. Its band, detail and
    // calibrated qualities fill the row below.
    const auto assessment = ImportAIUsableFocusScorer::assess(scores);

    std::int64_t modelExecutions = 0;
    std::int64_t verifiedReceipts = 0;
    std::optional<std::vector<StageExecutionSummary>> stageRows;
    // The stage rows list every stage, preview included. The counters skip the preview stage and
    // any stage with no executed model version. For example, stages preview, subject (executed,
    // verified) and eye (executed, with a failure kind) give three rows, two model executions and
    // one verified receipt.
    if (analysis.stageExecutions) {
        stageRows.emplace();
        for (const auto& e : *analysis.stageExecutions) {
            stageRows->push_back(stageRow(e));
            if (e.stage == ImportAIAnalysisStage::preview || !e.executedModelVersion) continue;
            ++modelExecutions;
            if (isVerifiedReceipt(e)) ++verifiedReceipts;
        }
    }

    // A stored legacy score is used as is. When it is absent, one is computed from the current
    // scores, so an analysis saved without it still reports a value.
    auto legacy = scores.legacyTechnicalScore;
    if (!legacy)
        legacy = ImportAIAnalyzer::legacyTechnicalScore({.subjectSharpness = scores.subjectSharpness,
                                                         .headSharpness = scores.headSharpness,
                                                         .eyeSharpness = scores.eyeSharpness,
                                                         .subjectQualityScore = scores.subjectQualityScore,
                                                         .subjectScaleScore = scores.subjectScaleScore,
                                                         .detailQualityScore = scores.detailQualityScore,
                                                         .subjectConfidence = scores.subjectConfidence,
                                                         .headConfidence = scores.headConfidence,
                                                         .eyeConfidence = scores.eyeConfidence,
                                                         .poseScore = scores.poseScore,
                                                         .cropSafetyScore = scores.cropSafetyScore,
                                                         .subjectCutOff = scores.subjectCutOff,
                                                         .eyeVisible = scores.eyeVisible});

    ItemSummary row;
    row.filename = item.url.filename().string();
    row.path = item.url.string();
    row.sourceCacheKey = analysis.sourceCacheKey;
    row.stablePhotoID = item.stablePhotoID;
    row.identityStatus = item.identityStatus;
    row.identityAlgorithmVersion = item.identityAlgorithmVersion;
    row.assetSHA256 = item.assetSHA256;
    row.analyzedImagePath = analysis.analyzedImagePath;
    row.status = std::string(toString(analysis.status));
    row.cached = result.cached;
    row.durationSeconds = result.durationSeconds;
    row.modelVersion = analysis.modelVersion;
    row.burstID = analysis.burstID;
    row.technicalScore = scores.technicalScore;
    row.burstRelativeScore = analysis.burstRelativeScore;
    row.burstPickScore = analysis.burstPickScore;
    row.burstWinnerMargin = analysis.burstWinnerMargin;
    row.burstWinnerConfidence = analysis.burstWinnerConfidence;
    row.technicalRankInBurst = analysis.technicalRankInBurst;
    row.burstSize = analysis.burstSize;
    row.legacyTechnicalScore = legacy;
    row.usableFocusScore = assessment.score;
    row.usableFocusBand = std::string(toString(assessment.band));
    row.usableFocusDetail = assessment.detail;
    row.suggestion = std::string(toString(analysis.suggestion));
    row.isTopCandidate = analysis.isTopCandidate;
    row.subjectSharpness = scores.subjectSharpness;
    row.headSharpness = scores.headSharpness;
    row.eyeSharpness = scores.eyeSharpness;
    row.subjectQualityScore = scores.subjectQualityScore;
    row.subjectAreaRatio = scores.subjectAreaRatio;
    row.headAreaRatio = scores.headAreaRatio;
    row.subjectScaleScore = scores.subjectScaleScore;
    row.detailQualityScore = scores.detailQualityScore;
    // The three sharpness qualities are normalized from the raw readings each time the row is
    // built; they are not read from the analysis.
    row.subjectSharpnessQuality = ImportAIAnalyzer::normalizedSharpness(scores.subjectSharpness);
    row.headSharpnessQuality = ImportAIAnalyzer::normalizedSharpness(scores.headSharpness);
    row.eyeSharpnessQuality = ImportAIAnalyzer::normalizedSharpness(scores.eyeSharpness);
    row.calibratedSubjectFocusQuality = assessment.subjectQuality;
    row.calibratedHeadFocusQuality = assessment.headQuality;
    row.calibratedEyeFocusQuality = assessment.eyeQuality;
    row.subjectConfidence = scores.subjectConfidence;
    row.headConfidence = scores.headConfidence;
    row.eyeConfidence = scores.eyeConfidence;
    row.errorMessage = analysis.errorMessage;
    // Both counters are always set, 0 when there were no stage executions, so their keys always
    // appear even though the fields are optional.
    row.modelExecutionCount = modelExecutions;
    row.verifiedRuntimeReceiptCount = verifiedReceipts;
    row.stageExecutions = std::move(stageRows);
    row.burstEvidenceBasis = result.burstEvidenceBasis;
    row.burstEvidenceFocus = result.burstEvidenceFocus;
    // The noise level is written only when the analysis has a focus map; otherwise the key is left
    // out.
    if (analysis.focusMap) row.focusMapNoiseLevel = analysis.focusMap->noiseLevel;
    return row;
}

}  // namespace kelvora::ImportAIProbe
