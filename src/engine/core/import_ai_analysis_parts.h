#pragma once
// The parts of a photo's analysis record: one detected region, the photo's
// measures, the birdness verdict and the record of one pipeline stage's run.
// JSON: keys are the field names; optional fields are written only when
// present and read as absent when missing or null; required keys must hold
// the right JSON type; unknown keys are ignored; nothing is defaulted. Encoding
// fails (at the writer) on a non-finite number. Equality compares doubles as
// numbers (-0.0 == 0.0, NaN equals nothing); hashing agrees. Plain values; any
// thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/core/import_ai_usable_focus_band.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

struct ImportAIDetection {
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::subject;
    ZuzazadeZidevBox box;
    std::optional<double> confidence;  // fraction 0...1; absent when the stage gives none
    std::optional<double> sharpness;
    std::string modelVersion;
    std::string source;
    std::int64_t rank = 0;

    bool operator==(const ImportAIDetection&) const = default;

    // "<kind>-<rank>-<source>-<x>-<y>-<width>-<height>", coordinates in fixed
    // point with five decimals (locale-free). Does not cover confidence,
    // sharpness or model version.
    std::string id() const;
    // For an eye: the box's centre clipped into the unit square; else none.
    std::optional<ZuzazadeZidevPoint> point() const;
    // "auto" without a confidence, else the rounded percentage ("88%").
    std::string confidenceTitle() const;

    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIDetection> fromJson(const nlohmann::json& object);
};

struct ImportAIScores {
    std::optional<double> subjectSharpness;
    std::optional<double> headSharpness;
    std::optional<double> eyeSharpness;
    std::optional<double> subjectQualityScore;
    std::optional<double> subjectAreaRatio;
    std::optional<double> headAreaRatio;
    std::optional<double> subjectScaleScore;
    std::optional<double> detailQualityScore;
    std::optional<double> subjectConfidence;
    std::optional<double> headConfidence;
    std::optional<double> eyeConfidence;
    std::optional<double> technicalScore;  // 0...100
    std::optional<double> legacyTechnicalScore;
    std::optional<double> usableFocusScore;
    std::optional<ImportAIUsableFocusBand> usableFocusBand;
    std::optional<std::string> usableFocusDetail;
    std::optional<double> eyeFocusQuality;
    std::optional<double> headFocusQuality;
    std::optional<double> poseScore;
    std::optional<double> cropSafetyScore;
    bool subjectCutOff = false;
    bool headVisible = false;
    bool eyeVisible = false;
    ImportAIFacingDirection facingDirection = ImportAIFacingDirection::unknown;
    std::optional<double> spaceInFrontRatio;

    bool operator==(const ImportAIScores&) const = default;

    // A default-constructed value is the empty scores value: every measure
    // absent, the three flags false, facing direction unknown.
    static ImportAIScores empty() { return {}; }

    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIScores> fromJson(const nlohmann::json& object);
};

struct ImportAIBirdClassification {
    std::string label;
    std::optional<double> birdConfidence;
    std::optional<double> notBirdConfidence;
    std::string modelVersion;
    std::string source;

    bool operator==(const ImportAIBirdClassification&) const = default;

    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIBirdClassification> fromJson(const nlohmann::json& object);
};

struct ImportAIStageExecution {
    ImportAIAnalysisStage stage = ImportAIAnalysisStage::preview;
    std::optional<std::string> expectedModelVersion;
    std::optional<std::string> executedModelVersion;
    Date startedAt;
    Date finishedAt;
    std::optional<ImportAIStageFailureKind> failureKind;
    std::optional<ImportAIStageFallbackKind> fallbackKind;
    std::optional<std::string> detail;
    // The execution receipt: the artifact the captured pack prescribed and the
    // one that actually ran.
    std::optional<std::string> expectedModelURL;
    std::optional<std::string> expectedArtifactSHA256;
    std::optional<std::string> executedModelURL;
    std::optional<std::string> executedArtifactSHA256;

    bool operator==(const ImportAIStageExecution&) const = default;

    // No receipt at all (no model loaded) matches; otherwise all four fields
    // must be present, the locations equal exactly and the digests equal
    // without regard to letter case.
    bool receiptMatchesExpectedArtifact() const;

    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIStageExecution> fromJson(const nlohmann::json& object);
};

std::size_t hashValue(const ImportAIDetection& v);
std::size_t hashValue(const ImportAIScores& v);
std::size_t hashValue(const ImportAIBirdClassification& v);
std::size_t hashValue(const ImportAIStageExecution& v);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIDetection> {
    std::size_t operator()(const kelvora::ImportAIDetection& v) const { return kelvora::hashValue(v); }
};
template <> struct std::hash<kelvora::ImportAIScores> {
    std::size_t operator()(const kelvora::ImportAIScores& v) const { return kelvora::hashValue(v); }
};
template <> struct std::hash<kelvora::ImportAIBirdClassification> {
    std::size_t operator()(const kelvora::ImportAIBirdClassification& v) const { return kelvora::hashValue(v); }
};
template <> struct std::hash<kelvora::ImportAIStageExecution> {
    std::size_t operator()(const kelvora::ImportAIStageExecution& v) const { return kelvora::hashValue(v); }
};
