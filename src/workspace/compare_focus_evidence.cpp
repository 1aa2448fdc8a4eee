/*
 * Builds the focus report under a compare pane from pure inputs. metricPills reads only the
 * analysis's first review pair and yields calibrated eye and head sharpness plus a confidence
 * percentage; valueText and valueColor then format and tint each pill from that same value.
 * layout, cropBox and helpTitle choose the crop box's size, its content and the report's tooltip
 * from whether a crop, a load in progress or an analysis exists.
 */
#include "workspace/compare_focus_evidence.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"

namespace kelvora::compare_focus_evidence {

std::array<MetricPill, 3> metricPills(const std::optional<ImportAIAnalysis>& analysis) {
    std::optional<ImportAIPartPair> pair;
    if (analysis) {
        auto pairs = reviewPairs(*analysis);
        // Only the front pair counts. A missing analysis or an empty pair list leaves all three
        // pills empty, so each one reads "--".
        if (!pairs.empty()) pair = std::move(pairs.front());
    }
    std::optional<double> eye, head, confidence;
    if (pair) {
        if (pair->eye) eye = ImportAIUsableFocusScorer::calibratedSharpness(pair->eye->sharpness);
        if (pair->head) head = ImportAIUsableFocusScorer::calibratedSharpness(pair->head->sharpness);
        // The eye's confidence is preferred. The head's is used only when there is no eye or the
        // eye has no confidence; for example, an eye confidence of 0.92 becomes 92.
        if (pair->eye && pair->eye->confidence)
            confidence = *pair->eye->confidence * 100;
        else if (pair->head && pair->head->confidence)
            confidence = *pair->head->confidence * 100;
    }
    return {MetricPill{"Eye focus", eye}, MetricPill{"Head focus", head}, MetricPill{"Conf", confidence}};
}

std::string valueText(std::optional<double> value) {
    // A stored confidence may be any number: only a finite one is written,
    // capped so the conversion to an integer stays defined.
    if (!value || !std::isfinite(*value)) return "--";
    // For example, 81.5 rounds to 82 and is written "82", while valueColor still tints the
    // unrounded 81.5 yellow.
    const double rounded = std::clamp(roundHalfAwayFromZero(*value), -1e15, 1e15);
    return formatInteger(static_cast<std::int64_t>(rounded));
}

ImportReviewColor valueColor(std::optional<double> value) {
    using Kind = ImportReviewColor::Kind;
    // Only none and NaN read secondary. An infinity falls through, so +inf is green and -inf is
    // orange.
    if (!value || std::isnan(*value)) return ImportReviewColor::role(Kind::secondary);
    if (*value >= 82) return ImportReviewColor::role(Kind::standardGreen);
    if (*value >= 62) return ImportReviewColor::role(Kind::yellow);
    return ImportReviewColor::role(Kind::orange);
}

Layout layout(bool compact) {
    if (compact) return {58, {150, 84}};
    return {72, {184, 104}};
}

// Checks run in this order: a crop wins even while loading, and loading wins over a missing
// analysis.
CropBox cropBox(bool hasCrop, bool isLoading, bool hasAnalysis) {
    if (hasCrop) return CropBox::crop;
    if (isLoading) return CropBox::loading;
    return hasAnalysis ? CropBox::noFocusCrop : CropBox::noAnalysis;
}

std::string helpTitle(const std::optional<CropFacts>& crop, bool isLoading, bool hasAnalysis) {
    if (crop)
        return crop->kindName + " detail crop from the cached full preview, focus " + crop->scoreTitle +
               ", confidence " + crop->confidenceTitle + ".";
    if (isLoading) return "Building the cached head detail crop for this compare pane.";
    if (!hasAnalysis) return "AI scoring must finish before comparing focus evidence.";
    return "AI did not find a reliable head crop for this photo.";
}

}  // namespace kelvora::compare_focus_evidence
