/*
 * Turns raw focus readings into calibrated 0..100 qualities through a piecewise-linear table, then
 * picks the best evidence present (eye, then head, then subject) to give a usable-focus score,
 * band and detail text. technicalScoreCap turns that evidence and band into the ceiling that
 * technicalScore applies after its penalties. The assessment is written to ordered JSON with fixed
 * keys and read back from it, and hashValue covers the same seven fields that toJson writes.
 */
#include "engine/analysis/import_ai_usable_focus_scorer.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// (raw reading, calibrated score), increasing raw order.
constexpr std::array<std::pair<double, double>, 8> kCalibration{{
    {0, 0},
    {40, 20},
    {120, 38},
    {220, 54},
    {500, 72},
    {700, 82},
    {1200, 92},
    {2500, 100},
}};

// Raw readings that separate the bands (38 and 82 calibrated).
constexpr double kLowBelow = 120;
// assess compares raw readings with these two values, so moving the 120 or 700 rows of the table
// would part the bands from the calibrated 38 and 82.
constexpr double kStrongFrom = 700;

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

namespace ImportAIUsableFocusScorer {

// Finds the first row whose raw value is at least r and interpolates from the row before; e.g. r =
// 360 lies between 220 to 54 and 500 to 72, giving 54 + 18 * 140 / 280 = 63. Zero or below gives
// 0, and above 2500 gives 100.
std::optional<double> calibratedSharpness(std::optional<double> raw) {
    if (!raw) return std::nullopt;
    const double r = *raw;
    if (r <= 0) return 0.0;
    if (r > kCalibration.back().first) return kCalibration.back().second;
    for (std::size_t i = 1; i < kCalibration.size(); ++i) {
        const auto [r1, s1] = kCalibration[i];
        if (r1 < r) continue;
        const auto [r0, s0] = kCalibration[i - 1];
        return s0 + (s1 - s0) * (r - r0) / std::max(r1 - r0, 1.0);
    }
    return *raw;  // not reached: every r in (0, 2500] meets a point
}

// Evidence is tried in order: eye (eyeVisible and an eye reading both needed), then head reading,
// then subject reading, then none; the first that applies decides.
ImportAIUsableFocusAssessment assess(const ImportAIScores& scores) {
    ImportAIUsableFocusAssessment a;
    a.eyeQuality = calibratedSharpness(scores.eyeSharpness);
    a.headQuality = calibratedSharpness(scores.headSharpness);
    a.subjectQuality = calibratedSharpness(scores.subjectSharpness);

    if (scores.eyeVisible && scores.eyeSharpness) {
        const double eyeRaw = *scores.eyeSharpness;
        const double eye = *a.eyeQuality;
        // Head quality softens the eye score at 22%; e.g. eye 72 and head 54 give 56.16 + 11.88 =
        // 68.04.
        const double score = a.headQuality ? 0.78 * eye + 0.22 * clamp(*a.headQuality, 0, 100) : eye;
        a.score = clamp(score, 0, 100);
        a.evidence = ImportAIUsableFocusEvidence::eye;
        if (eyeRaw < kLowBelow) {
            a.band = ImportAIUsableFocusBand::low;
            a.detail = "No reliable eye focus";
        } else if (eyeRaw >= kStrongFrom) {
            a.band = ImportAIUsableFocusBand::strong;
            a.detail = "Strong eye focus";
        } else {
            a.band = ImportAIUsableFocusBand::mixed;
            // Weak detection means confidence below 0.35, and it changes only the text.
            const bool weakEye = scores.eyeConfidence && *scores.eyeConfidence < 0.35;
            a.detail = weakEye ? "Focus mixed, weak eye detection" : "Focus mixed";
        }
        return a;
    }
    if (scores.headSharpness) {
        const double headRaw = *scores.headSharpness;
        // Head-only focus is capped at 74 and never reaches the strong band; a raw reading of 700
        // or more changes only the detail text.
        a.score = clamp(*a.headQuality, 0, 74);
        a.band = headRaw < kLowBelow ? ImportAIUsableFocusBand::low : ImportAIUsableFocusBand::mixed;
        a.detail = headRaw >= kStrongFrom ? "Head backup only" : "No reliable eye focus";
        a.evidence = ImportAIUsableFocusEvidence::headBackup;
        return a;
    }
    if (scores.subjectSharpness) {
        // Subject-only focus is capped at 42 and is always in the low band.
        a.score = clamp(*a.subjectQuality, 0, 42);
        a.band = ImportAIUsableFocusBand::low;
        a.evidence = ImportAIUsableFocusEvidence::subjectOnly;
        a.detail = scores.subjectConfidence ? "Subject detail only" : "No reliable eye/head focus";
        return a;
    }
    // The score stays none here.
    a.band = ImportAIUsableFocusBand::unknown;
    a.evidence = ImportAIUsableFocusEvidence::none;
    a.detail = "No focus reading";
    return a;
}

// Strong eye focus has no cap; mixed eye focus is capped at 58, 68 or 82 as the calibrated eye
// quality is below 45, below 58, or higher.
std::optional<double> technicalScoreCap(const ImportAIUsableFocusAssessment& a) {
    switch (a.evidence) {
        case ImportAIUsableFocusEvidence::eye:
            switch (a.band) {
                case ImportAIUsableFocusBand::unknown: return 44.0;
                case ImportAIUsableFocusBand::low: return 48.0;
                case ImportAIUsableFocusBand::mixed:
                    if (a.eyeQuality && *a.eyeQuality < 45) return 58.0;
                    if (a.eyeQuality && *a.eyeQuality < 58) return 68.0;
                    return 82.0;
                case ImportAIUsableFocusBand::strong: return std::nullopt;
            }
            return std::nullopt;
        case ImportAIUsableFocusEvidence::headBackup:
            return a.band == ImportAIUsableFocusBand::low ? 48.0 : 74.0;
        case ImportAIUsableFocusEvidence::subjectOnly: return 42.0;
        case ImportAIUsableFocusEvidence::none: return 36.0;
    }
    return 36.0;
}

}  // namespace ImportAIUsableFocusScorer

// Keys are written in a fixed order; enums go in as their string names and optional values through
// putOptional.
nlohmann::ordered_json ImportAIUsableFocusAssessment::toJson() const {
    using record_coding::putOptional;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    putOptional(o, "score", score);
    o["band"] = std::string(toString(band));
    o["evidence"] = std::string(toString(evidence));
    putOptional(o, "eyeQuality", eyeQuality);
    putOptional(o, "headQuality", headQuality);
    putOptional(o, "subjectQuality", subjectQuality);
    o["detail"] = detail;
    return o;
}

json::JsonResult<std::string> ImportAIUsableFocusAssessment::encoded() const { return json::write(toJson()); }

// band, evidence and detail are read with the required readers, the four scores and qualities with
// the optional one.
json::JsonResult<ImportAIUsableFocusAssessment> ImportAIUsableFocusAssessment::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::unexpected(record_coding::notAnObject("usable-focus assessment"));
    ImportAIUsableFocusAssessment a;
    KELVORA_TRY_ASSIGN(a.score, json::optional<double>(object, "score"));
    KELVORA_TRY_ASSIGN(a.band, requiredEnum<ImportAIUsableFocusBand>(object, "band"));
    KELVORA_TRY_ASSIGN(a.evidence, requiredEnum<ImportAIUsableFocusEvidence>(object, "evidence"));
    KELVORA_TRY_ASSIGN(a.eyeQuality, json::optional<double>(object, "eyeQuality"));
    KELVORA_TRY_ASSIGN(a.headQuality, json::optional<double>(object, "headQuality"));
    KELVORA_TRY_ASSIGN(a.subjectQuality, json::optional<double>(object, "subjectQuality"));
    KELVORA_TRY_ASSIGN(a.detail, json::required<std::string>(object, "detail"));
    return a;
}

std::size_t hashValue(const ImportAIUsableFocusAssessment& a) {
    return record_coding::hashFields(a.score, a.band, a.evidence, a.eyeQuality, a.headQuality, a.subjectQuality,
                                     a.detail);
}

}  // namespace kelvora
