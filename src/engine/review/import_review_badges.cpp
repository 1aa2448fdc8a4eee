/*
 * Derives small display rules that several views must apply alike. The badge score checks a
 * complete analysis in a fixed order: a preferred score, then the burst-rank score, then the pick
 * score, then the technical score. The badge colour maps that score onto a hue, or falls back to
 * the recommendation tone when there is no score. reviewBadgeColor calls displayScore only when no
 * score is given. shouldPrepareFullPreviewForNewItem negates shouldResetTransformForNewItem, so
 * exactly one of the two holds for any input.
 */
#include "engine/review/import_review_badges.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"

namespace kelvora {

namespace {

// Zero and negatives give 0 and values above 100 give 100, so -5 becomes 0 and 130 becomes 100.
double clamped100(double value) { return value <= 0 ? 0 : std::min(value, 100.0); }

}  // namespace

namespace ImportReviewScoreColor {

std::optional<double> scoreForBurstRank(std::optional<std::int64_t> rank, std::optional<std::int64_t> burstSize) {
    if (!rank || !burstSize || *burstSize < 2) return std::nullopt;
    // The rank is held to 1…burstSize: a rank of 0 or less counts as the best and a rank past the
    // size counts as the last. With size 5, rank 2 gives (5-2)*100/4 = 75, rank 1 gives 100 and
    // rank 5 gives 0. Sizes below 2 return earlier, so the divisor is never 0.
    const std::int64_t r = *rank <= 1 ? 1 : std::min(*rank, *burstSize);
    return static_cast<double>(*burstSize - r) * 100.0 / static_cast<double>(*burstSize - 1);
}

std::optional<double> displayScore(const std::optional<ImportAIAnalysis>& analysis,
                                   std::optional<double> preferredScore) {
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    // The preferred score outranks the rank score too, not just the pick and technical scores.
    if (preferredScore) return clamped100(*preferredScore);
    if (auto rankScore = scoreForBurstRank(analysis->technicalRankInBurst, analysis->burstSize)) return rankScore;
    if (analysis->burstPickScore) return clamped100(*analysis->burstPickScore);
    if (analysis->scores.technicalScore) return clamped100(*analysis->scores.technicalScore);
    return std::nullopt;
}

ImportReviewColor reviewBadgeColor(const ImportAIAnalysis& analysis, ImportAIRecommendationTone tone,
                                   std::optional<double> givenScore) {
    // A given score is only clamped; without one, the score comes from the analysis with no
    // preferred score.
    const std::optional<double> score =
        givenScore ? std::optional<double>(clamped100(*givenScore)) : displayScore(analysis, std::nullopt);
    using K = ImportReviewColor::Kind;
    if (!score) {
        switch (tone) {
            case ImportAIRecommendationTone::reliable: return ImportReviewColor::role(K::standardGreen);
            case ImportAIRecommendationTone::candidate: return ImportReviewColor::rgb(0.34, 0.84, 0.28);
            case ImportAIRecommendationTone::compare: return ImportReviewColor::rgb(1.0, 0.70, 0.16);
            case ImportAIRecommendationTone::problem:
            case ImportAIRecommendationTone::notRecommended: return ImportReviewColor::role(K::standardRed);
            case ImportAIRecommendationTone::manual:
            case ImportAIRecommendationTone::pending: return ImportReviewColor::role(K::secondary);
        }
        // Reached only for a tone value outside the listed enumerators.
        return ImportReviewColor::role(K::secondary);
    }
    // The hue runs linearly from 0 to 0.34 with saturation and brightness fixed. Score 50 gives
    // hue 0.17 and score 100 gives 0.34.
    const double hue = *score <= 0 ? 0 : std::min(*score, 100.0) / 100.0 * 0.34;
    return ImportReviewColor::hsb(hue, 0.86, 0.90);
}

}  // namespace ImportReviewScoreColor

namespace ImportReviewCellScore {

std::optional<double> clampedScore(std::optional<double> score) {
    // NaN and infinities count as absent; only finite values get clamped.
    if (!score || !std::isfinite(*score)) return std::nullopt;
    return std::clamp(*score, 0.0, 100.0);
}

std::optional<double> shownScore(std::optional<double> burstPickScore, std::optional<double> technicalScore) {
    const auto pick = clampedScore(burstPickScore);
    // A pick of 0.4 rounds to 0, so a technical 62 is shown instead, while a pick of 0.5 rounds to
    // 1 and is shown. With no technical score, the zero-rounding pick is still returned.
    if (pick && roundHalfAwayFromZero(*pick) > 0) return pick;
    if (const auto technical = clampedScore(technicalScore)) return technical;
    return pick;
}

}  // namespace ImportReviewCellScore

namespace ImportPrimaryPhotoFocusPolicy {

double requiredScale(const ZuzazadeZidevBox& box, PixelSize imageSize, PixelSize usableViewportSize) {
    // Image sides below 1 pixel count as 1. For example, a box 0.25 wide on a 4000-pixel image
    // covers 1000 pixels.
    const double w = box.width * std::max(1.0, imageSize.width);
    const double h = box.height * std::max(1.0, imageSize.height);
    // The smaller axis ratio is taken so both sides fit. For example, an 800-wide pane over 1000
    // box pixels gives 0.8.
    return std::min(usableViewportSize.width / std::max(1.0, w), usableViewportSize.height / std::max(1.0, h));
}

}  // namespace ImportPrimaryPhotoFocusPolicy

namespace ImportPrimaryPhotoViewportPolicy {

bool shouldResetTransformForNewItem(const PhotoViewportTransform& currentTransform, bool focusKindIsActive) {
    // The view resets only from the fit preset with no focus kind active; any zoom preset or
    // active focus keeps the transform.
    return currentTransform.preset == PhotoZoomPreset::fit && !focusKindIsActive;
}

bool shouldPrepareFullPreviewForNewItem(const PhotoViewportTransform& currentTransform, bool focusKindIsActive) {
    return !shouldResetTransformForNewItem(currentTransform, focusKindIsActive);
}

}  // namespace ImportPrimaryPhotoViewportPolicy

namespace ImportGridNavigation {

std::int64_t columnCount(double viewportWidth, double thumbnailSize) {
    // Non-finite input, or a thumbnail size of 0 or less, gives one column.
    if (!std::isfinite(viewportWidth) || !std::isfinite(thumbnailSize) || thumbnailSize <= 0) return 1;
    const double usable = std::max(thumbnailSize, viewportWidth - 32);
    // For example, a 500-wide viewport with 100-point thumbnails gives usable 468, then
    // floor(480/112) = 4 columns.
    const double columns = std::floor((usable + 12) / (thumbnailSize + 12));
    if (!std::isfinite(columns) || columns < 1) return 1;
    return static_cast<std::int64_t>(columns);
}

}  // namespace ImportGridNavigation

}  // namespace kelvora
