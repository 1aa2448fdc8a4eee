#pragma once
// ImportAIAnalyzer: the per-photo analysis engine, a namespace of pure
// functions. This header holds the analysis version constants, the predicates
// on finished analyses, the choice of one detection per kind with the head
// geometry, the pixel detail measure of crops and the score record.
//
// Every function is pure and safe to call from any thread at once; none
// throws. makeScores blocks while it decodes and measures.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_focus_measure.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/shared_enumerations.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"

namespace kelvora::ImportAIAnalyzer {

// A change of any of these makes every stored analysis unreachable.
inline constexpr std::string_view scorerVersion = "import-ai-v25-frontal-eye-pair";
inline constexpr std::string_view previewVersion = "raw-full-v3-provenance+display-orientation-v1";

// ---------------------------------------------------------------- predicates
// A missing confidence counts as 0 in the two bird predicates.

// Label "bird" and the not-bird confidence not above the bird confidence.
bool isLikelyBird(const std::optional<ImportAIBirdClassification>& classification);
// Label "not_bird", not-bird confidence >= 0.6, at least 0.15 above the bird
// confidence.
bool isLikelyNonBird(const std::optional<ImportAIBirdClassification>& classification);
// Technical score >= 58 with head and eye visible, eye evidence present and
// no present eye/head confidence, scale or detail below its floor.
bool isReliableAIBest(const ImportAIScores& scores);

// ---------------------------------------------------------------- detection choice

// A raw sharpness reading on a 0...100 scale (piecewise linear, 100 from 320);
// none stays none, <= 0 gives 0.
std::optional<double> normalizedSharpness(std::optional<double> raw);

// 0.74 x normalised sharpness + 26 x confidence (clamped 0...1); a missing
// value counts 0.
double detectionQuality(const ImportAIDetection& detection);

// The confidence a detection of `kind` needs to count for the scores
// (inclusive): subject 0.4, head 0.45, eye 0.35.
double reliableConfidenceFloor(ZuzazadeZidevBoxKind kind);
// The detections whose confidence is present and reaches their kind's floor,
// in their order.
std::vector<ImportAIDetection> reliableDetections(const std::vector<ImportAIDetection>& detections);

// The detection of `kind` that sorts first: quality (when more than 0.5
// apart), then confidence, then the larger box; ties keep their order.
std::optional<ImportAIDetection> bestDetection(ZuzazadeZidevBoxKind kind,
                                               const std::vector<ImportAIDetection>& detections);

// The head (any confidence) whose widened box holds the eye's centre and
// which belongs to the subject (centre near it or 45 % inside it), nearest to
// the eye first, then quality, then the smaller box, then confidence.
std::optional<ImportAIDetection> bestContextualHead(const ImportAIDetection& eye,
                                                    const std::vector<ImportAIDetection>& detections,
                                                    const std::optional<ImportAIDetection>& subject);

// A head box guessed around an eye point: 0.08 square without a subject,
// sized from the subject otherwise and kept inside it.
ZuzazadeZidevBox inferredHeadBox(ZuzazadeZidevPoint around, const std::optional<ZuzazadeZidevBox>& subjectBox);

// `right` or `left` when the head's centre sits at least 0.035 to that side
// of the subject's centre; `unknown` otherwise or when a box is missing.
ImportAIFacingDirection inferredFacingDirection(const std::optional<ZuzazadeZidevBox>& subjectBox,
                                                const std::optional<ZuzazadeZidevBox>& headBox);

// ---------------------------------------------------------------- crop detail

// A pixel rectangle with integral edges; may be empty or lie outside the
// image for a box outside the unit square.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The pixels of `box` in an image of the given size: at least 3 x 3 where
// the image allows, never past its right or bottom edge.
PixelRect pixelRect(const ZuzazadeZidevBox& box, int imageWidth, int imageHeight);

// Edge, gradient and noise shares of the interior pixels of one grey crop,
// and the standard deviation of all its values (0...255 scale).
struct CropDetailQualityComponents {
    double laplacianEdgeRatio = 0;
    double gradientEdgeRatio = 0;
    double noiseRatio = 0;
    double contrastDeviation = 0;
};

// `pixels` holds width x height grey bytes, rows without padding. None unless
// both sides exceed 2 and the buffer is large enough.
std::optional<CropDetailQualityComponents> cropDetailQualityComponents(std::span<const std::uint8_t> pixels,
                                                                       int width, int height);

// The 0...100 detail score of one crop, rendered grey at most 512 pixels on
// its long side. None without a box or when the crop cannot be made.
std::optional<double> cropDetailQualityScore(const Image& image, const std::optional<ZuzazadeZidevBox>& box);

// Weighted mean of the head crop (widened by 20 % of its long side, weight
// 0.64) and the subject crop (0.36, or 1 without a head box); none when no
// crop scored.
std::optional<double> detailQualityScore(const Image& image, const std::optional<ZuzazadeZidevBox>& subjectBox,
                                         const std::optional<ZuzazadeZidevBox>& headBox);

// ---------------------------------------------------------------- scores

// 100 when the box keeps 8 % of the frame free on every side, falling to 0 at
// an edge; none without a box.
std::optional<double> cropSafetyScore(const std::optional<ZuzazadeZidevBox>& subjectBox);

// Size of subject and head in the frame on a 0...100 scale (weights 0.68 and
// 0.32 over the ratios present); none when neither is present.
std::optional<double> subjectScaleScore(std::optional<double> subjectAreaRatio, std::optional<double> headAreaRatio);

// Weighted mean of normalised subject sharpness, detail and confidence, x 0.9
// when cut off; none when no term is present.
std::optional<double> subjectQualityScore(std::optional<double> subjectSharpness,
                                          std::optional<double> subjectConfidence, bool subjectCutOff,
                                          std::optional<double> detailQualityScore);

// The arguments of the legacy weighting, by name.
struct LegacyTechnicalScoreInputs {
    std::optional<double> subjectSharpness;
    std::optional<double> headSharpness;
    std::optional<double> eyeSharpness;
    std::optional<double> subjectQualityScore;
    std::optional<double> subjectScaleScore;
    std::optional<double> detailQualityScore;
    std::optional<double> subjectConfidence;  // presence only
    std::optional<double> headConfidence;
    std::optional<double> eyeConfidence;
    std::optional<double> poseScore;
    std::optional<double> cropSafetyScore;
    bool subjectCutOff = false;
    bool eyeVisible = false;
};

// The legacy weighting kept beside the technical score; none without a term.
std::optional<double> legacyTechnicalScore(const LegacyTechnicalScoreInputs& inputs);

// The technical score of a record whose other measures are filled, with the
// record's usable-focus assessment; none when no term is present.
std::optional<double> technicalScore(const ImportAIScores& scores, const ImportAIUsableFocusAssessment& assessment);

// The complete score record of one photo. `image` is the decoded upright
// image when the caller has it; otherwise `imageURL` is decoded and turned
// upright here, and a decoding error leaves no working image. A focus reading
// that gives none on the working image (or finds none) is taken once more on
// a fresh decode. Non-finite confidences, readings and box coordinates count
// as absent, so every score is finite.
ImportAIScores makeScores(const std::filesystem::path& imageURL, const std::optional<Image>& image,
                          const std::vector<ImportAIDetection>& detections,
                          std::optional<double> fallbackSubjectSharpness, const ImportAIFocusMeasure& focusMeasure);

}  // namespace kelvora::ImportAIAnalyzer
