#pragma once
// Review pairs: an analysis's subject, head and eye detections grouped into
// pairs (a head with its eye and subject, or an eye with a context head and
// its subject), deduplicated and ordered best-focused first, together with
// the detection orderings the pairing and the overlays use.
//
// The orderings compare with tolerance bands, so they are not strict weak
// orders; every sort here is the stable merge sort of base, which stays a
// permutation of its input and ends whatever the comparisons answer.
// Pure functions over value records; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

struct ImportAIPartPair {
    std::string id;
    std::optional<ImportAIDetection> subject;
    std::optional<ImportAIDetection> head;
    std::optional<ImportAIDetection> eye;

    bool operator==(const ImportAIPartPair&) const = default;

    // Head 100 + 50 x confidence, eye 160 + 70 x confidence, plus calibrated
    // head sharpness x 0.8 and eye sharpness x 1.2 (absent parts count 0).
    double reviewQualityScore() const;
    // Strictly ahead of `other` in the focus order: focus sharpness, head
    // sharpness, blended confidence, quality, position, then id.
    bool isBetterFocusedThan(const ImportAIPartPair& other) const;
};

std::size_t hashValue(const ImportAIPartPair& pair);

// Source text of a head box estimated around an eye.
inline constexpr std::string_view estimatedEyeContextSource = "estimated-eye-context";

// Detections beyond this many in one analysis are not paired: the pairing is
// quadratic and an analysis holds a handful of boxes; a stored record with
// thousands would otherwise stall every view that asks for its pairs.
inline constexpr std::size_t maxPairedDetections = 256;

// The analysis's review pairs, best-focused first; a function of its
// detections alone, except that the eye its burst agrees on (burstEye), when
// set, makes the first pair.
std::vector<ImportAIPartPair> reviewPairs(const ImportAIAnalysis& analysis);
// The pairs of the detections alone (what the photo's own analysis shows).
std::vector<ImportAIPartPair> reviewPairs(const std::vector<ImportAIDetection>& detections);

// Confidence at least the floor of its kind (subject 0.40, head 0.45, eye
// 0.35); a detection without confidence is never reliable.
bool isReliableDetection(const ImportAIDetection& detection);

// Strict test: normalised sharpness, confidence, area, x, then y.
bool isBetterFocusDetection(const ImportAIDetection& a, const ImportAIDetection& b);

// The tightest detection whose box grown by 0.025 contains `point`.
std::optional<ImportAIDetection> bestContaining(const std::vector<ImportAIDetection>& detections,
                                                ZuzazadeZidevPoint point);
// The best-focused eye whose centre lies within reach of `head`.
std::optional<ImportAIDetection> bestEye(const std::vector<ImportAIDetection>& eyes, const ImportAIDetection& head);
// The nearest head that reaches `eye` and belongs to `subject` when given.
std::optional<ImportAIDetection> bestContextualHead(const std::vector<ImportAIDetection>& heads,
                                                    const ImportAIDetection& eye,
                                                    const std::optional<ImportAIDetection>& subject);

std::vector<ImportAIDetection> sortedByImagePosition(std::vector<ImportAIDetection> detections);
std::vector<ImportAIDetection> sortedByDetectionFocusQuality(std::vector<ImportAIDetection> detections);
// Subjects, heads, eyes; larger boxes first within a kind, then smaller id.
std::vector<ImportAIDetection> sortedForOverlay(std::vector<ImportAIDetection> detections);

// Highest quality first, dropping pairs whose eyes or heads duplicate a kept one.
std::vector<ImportAIPartPair> deduplicatedReviewPairs(std::vector<ImportAIPartPair> pairs);
std::vector<ImportAIPartPair> sortedByFocusQuality(std::vector<ImportAIPartPair> pairs);

// The focus callouts' sharpness: `value`, else `fallback`, on the 0...100
// normalised-sharpness curve; none when both are absent.
std::optional<double> normalizedSharpness(std::optional<double> value, std::optional<double> fallback);
// "--" for none, a value that is not finite or one outside the 64-bit range;
// otherwise the nearest whole number, halves away from zero ("73" for 72.5).
std::string scoreCalloutTitle(std::optional<double> value);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIPartPair> {
    std::size_t operator()(const kelvora::ImportAIPartPair& v) const { return kelvora::hashValue(v); }
};
