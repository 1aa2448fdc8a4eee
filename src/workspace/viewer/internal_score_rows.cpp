/*
 * Builds the internal-scores panel as plain data. `sheet` always opens with a "Photo" section and
 * stops there when there is no analysis; otherwise it appends Scores, Focus Inputs, Detection
 * Inputs, Burst and Detections in that order. Each number passes through one of the formatting
 * helpers, which share the `usable` test, so a missing value and a non-finite value both read
 * "n/a". Where the stored scores lack a useful-focus or calibrated figure, the value the
 * usable-focus scorer computes from those same scores fills the gap.
 */
#include "workspace/viewer/internal_score_rows.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/core/enum_strings.h"

namespace kelvora::internal_score_rows {

namespace {

// Shared by every formatter and by the optional text rows, such as the analyzed path and the burst
// ID.
constexpr std::string_view missing = "n/a";

// An empty optional and a NaN or infinite value both count as unusable, so an infinite reading
// shows "n/a" rather than "inf/100".
bool usable(std::optional<double> value) { return value && std::isfinite(*value); }

std::string statusTitle(ImportAIAnalysisStatus status) {
    using S = ImportAIAnalysisStatus;
    switch (status) {
        case S::pending: return "Not analyzed";
        case S::processing: return "Processing";
        case S::complete: return "Analyzed";
        case S::degraded: return "Partial analysis";
        // Both failure kinds share one title, so the panel does not tell a retryable failure from
        // a permanent one.
        case S::retryableFailure:
        case S::permanentFailure: return "Could not analyze";
        case S::skippedByPolicy: return "Not analyzed by policy";
    }
    // Covers a value outside the listed enumerators, which the switch alone would fall off.
    return "Not analyzed";
}

std::string suggestionTitle(ImportAISuggestionStatus suggestion) {
    using S = ImportAISuggestionStatus;
    switch (suggestion) {
        case S::notSuggested: return "No suggestion";
        case S::lowConfidence: return "Uncertain";
        case S::keeperCandidate: return "Candidate";
        case S::strongCandidate: return "Strong";
    }
    return "No suggestion";
}

std::string facingTitle(ImportAIFacingDirection facing) {
    switch (facing) {
        case ImportAIFacingDirection::left: return "Left";
        case ImportAIFacingDirection::right: return "Right";
        case ImportAIFacingDirection::unknown: return "?";
    }
    return "?";
}

std::string kindTitle(ZuzazadeZidevBoxKind kind) {
    switch (kind) {
        case ZuzazadeZidevBoxKind::subject: return "Subject";
        case ZuzazadeZidevBoxKind::head: return "Head";
        case ZuzazadeZidevBoxKind::eye: return "Eye";
    }
    return "Subject";
}

// Takes a plain double, so it carries its own finiteness check; 0.5 gives "0.5000".
std::string fixed4(double value) { return std::isfinite(value) ? fmt::format("{:.4f}", value) : std::string(missing); }

}  // namespace

// For example, 87.6 gives "87.6/100"; the value is printed as given, with no clamping to the 0 to
// 100 range.
std::string score(std::optional<double> value) {
    return usable(value) ? fmt::format("{:.1f}/100", *value) : std::string(missing);
}

std::string raw(std::optional<double> value) { return usable(value) ? fixed4(*value) : std::string(missing); }

// The fraction is multiplied by 100 and printed with one decimal: 0.876 gives "87.6%".
std::string percent(std::optional<double> fraction) {
    return usable(fraction) ? fmt::format("{:.1f}%", *fraction * 100) : std::string(missing);
}

// Three decimals keep small ratios apart: 0.00012 gives "0.012%", which at one decimal would read
// "0.0%".
std::string areaPercent(std::optional<double> fraction) {
    return usable(fraction) ? fmt::format("{:.3f}%", *fraction * 100) : std::string(missing);
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string rankTitle(std::optional<std::int64_t> rank, std::optional<std::int64_t> size) {
    // Both parts must be present and the size must be at least 1; rank 2 with size 7 gives "2/7".
    if (!rank || !size || *size < 1) return std::string(missing);
    return fmt::format("{}/{}", *rank, *size);
}

InternalScoreSheet sheet(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    InternalScoreSheet out;
    // The file name and source key appear in every case; the analysis rows are appended to this
    // section below, before it is moved into the sheet.
    InternalScoreSection photo{"Photo", {{"File", item.url.filename().string()}, {"Source key", item.cacheRevisionKey}}, {}};
    if (!analysis) {
        out.sections.push_back(std::move(photo));
        // Copies the shared sentence into the sheet so the panel shows it after the only section.
        out.noAnalysisText = std::string(noAnalysisText);
        return out;
    }
    const ImportAIAnalysis& a = *analysis;
    const ImportAIScores& s = a.scores;
    photo.rows.push_back({"Status", statusTitle(a.status)});
    photo.rows.push_back({"Suggestion", suggestionTitle(a.suggestion)});
    photo.rows.push_back({"Model", a.modelVersion});
    photo.rows.push_back({"Analyzed path", a.analyzedImagePath ? *a.analyzedImagePath : std::string(missing)});
    out.sections.push_back(std::move(photo));

    // Recomputed from the stored scores on every call. The band, the useful-focus score and
    // detail, and head and eye focus use it only when the stored value is absent, while "Subject
    // focus calibrated" always comes from it.
    const ImportAIUsableFocusAssessment assessment = ImportAIUsableFocusScorer::assess(s);
    const auto band = s.usableFocusBand ? *s.usableFocusBand : assessment.band;
    out.sections.push_back({"Scores",
                            {
                                {"Technical", score(s.technicalScore)},
                                {"Useful focus", score(s.usableFocusScore ? s.usableFocusScore : assessment.score)},
                                {"Useful focus band", std::string(toString(band))},
                                {"Useful focus detail", s.usableFocusDetail ? *s.usableFocusDetail : assessment.detail},
                                {"Legacy technical", score(s.legacyTechnicalScore)},
                                {"Burst pick", score(a.burstPickScore)},
                                {"Burst relative", score(a.burstRelativeScore)},
                                {"Winner confidence", score(a.burstWinnerConfidence)},
                                {"Winner margin", score(a.burstWinnerMargin)},
                                {"Subject quality", score(s.subjectQualityScore)},
                                {"Subject scale", score(s.subjectScaleScore)},
                                {"Crop detail", score(s.detailQualityScore)},
                                {"Pose", score(s.poseScore)},
                                {"Crop safety", score(s.cropSafetyScore)},
                            },
                            {}});
    // A NaN or infinite reading is handed to normalizedSharpness as empty, the same as a missing
    // one, and the result is formatted by score like any other value.
    const auto norm = [](std::optional<double> reading) {
        return score(ImportAIAnalyzer::normalizedSharpness(usable(reading) ? reading : std::nullopt));
    };
    out.sections.push_back(
        {"Focus Inputs",
         {
             {"Subject sharpness raw", raw(s.subjectSharpness)},
             {"Subject sharpness norm", norm(s.subjectSharpness)},
             {"Subject focus calibrated", score(assessment.subjectQuality)},
             {"Head sharpness raw", raw(s.headSharpness)},
             {"Head sharpness norm", norm(s.headSharpness)},
             {"Head focus calibrated", score(s.headFocusQuality ? s.headFocusQuality : assessment.headQuality)},
             {"Eye sharpness raw", raw(s.eyeSharpness)},
             {"Eye sharpness norm", norm(s.eyeSharpness)},
             {"Eye focus calibrated", score(s.eyeFocusQuality ? s.eyeFocusQuality : assessment.eyeQuality)},
         },
         {}});
    out.sections.push_back({"Detection Inputs",
                            {
                                {"Subject confidence", percent(s.subjectConfidence)},
                                {"Head confidence", percent(s.headConfidence)},
                                {"Eye confidence", percent(s.eyeConfidence)},
                                {"Subject area", areaPercent(s.subjectAreaRatio)},
                                {"Head area", areaPercent(s.headAreaRatio)},
                                {"Head visible", yesNo(s.headVisible)},
                                {"Eye visible", yesNo(s.eyeVisible)},
                                {"Cut off", yesNo(s.subjectCutOff)},
                                {"Facing", facingTitle(s.facingDirection)},
                                {"Front space", percent(s.spaceInFrontRatio)},
                            },
                            {}});
    out.sections.push_back({"Burst",
                            {
                                {"Burst ID", a.burstID ? *a.burstID : std::string(missing)},
                                {"Rank", rankTitle(a.technicalRankInBurst, a.burstSize)},
                                {"Top candidate", yesNo(a.isTopCandidate)},
                            },
                            {}});
    InternalScoreSection detections{"Detections", {}, {}};
    // With no boxes, the section holds one "Boxes"/"none" row and no detection blocks; otherwise
    // it has no rows and one block per detection.
    if (a.detections.empty()) detections.rows.push_back({"Boxes", "none"});
    for (std::size_t i = 0; i < a.detections.size(); ++i) {
        const ImportAIDetection& d = a.detections[i];
        // Blocks are numbered from 1 in the analysis's order, so the third detection is "#3"; each
        // box coordinate is printed to four decimals through fixed4.
        detections.detections.push_back(
            {fmt::format("#{}", i + 1),
             kindTitle(d.kind),
             percent(d.confidence),
             {
                 {"Box", fmt::format("x {} y {} w {} h {}", fixed4(d.box.x), fixed4(d.box.y), fixed4(d.box.width),
                                     fixed4(d.box.height))},
                 {"Sharpness", raw(d.sharpness)},
                 {"Source", d.source},
                 {"Model", d.modelVersion},
             }});
    }
    out.sections.push_back(std::move(detections));
    return out;
}

}  // namespace kelvora::internal_score_rows
