#pragma once
// Small rules several views share and that must agree wherever they apply:
// the 0–100 score of a photo's review badge and its colour, the score a photo
// cell shows, the zoom at which a focus box fills the main photo pane, what
// the pane does when it moves to another photo, and the column count of the
// thumbnail grids. All pure.

#include <cstdint>
#include <optional>

#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_review_color.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

namespace ImportReviewScoreColor {

// 100 for the best photo of a burst down to 0 for the last; none for a burst
// of fewer than 2 photos or without rank or size.
std::optional<double> scoreForBurstRank(std::optional<std::int64_t> rank, std::optional<std::int64_t> burstSize);
// The badge score of a complete analysis: the preferred score clamped to
// 0…100, else the rank score, else the pick or technical score clamped.
std::optional<double> displayScore(const std::optional<ImportAIAnalysis>& analysis,
                                   std::optional<double> preferredScore);
// Red at 0 through yellow to green at 100; without a score, by the tone.
ImportReviewColor reviewBadgeColor(const ImportAIAnalysis& analysis, ImportAIRecommendationTone tone,
                                   std::optional<double> displayScore);

}  // namespace ImportReviewScoreColor

namespace ImportReviewCellScore {

// The score clamped to 0…100; none when absent or not a finite number.
std::optional<double> clampedScore(std::optional<double> score);
// The score a photo cell shows from an analysis' pick and technical scores:
// the pick score when it rounds (halves away from zero) above 0, else the
// technical score, else the pick score; clamped to 0…100, and a score that
// is not finite counts as absent.
std::optional<double> shownScore(std::optional<double> burstPickScore, std::optional<double> technicalScore);

}  // namespace ImportReviewCellScore

namespace ImportPrimaryPhotoFocusPolicy {

struct PixelSize {
    double width = 0;
    double height = 0;
};

// The largest zoom (image pixels per point) at which the box still fits the pane.
double requiredScale(const ZuzazadeZidevBox& box, PixelSize imageSize, PixelSize usableViewportSize);

}  // namespace ImportPrimaryPhotoFocusPolicy

namespace ImportPrimaryPhotoViewportPolicy {

// Reset to fit exactly when the pane shows the whole photo and no focus kind is active.
bool shouldResetTransformForNewItem(const PhotoViewportTransform& currentTransform, bool focusKindIsActive);
// The negation: a zoomed or focused view of the next photo needs its full preview.
bool shouldPrepareFullPreviewForNewItem(const PhotoViewportTransform& currentTransform, bool focusKindIsActive);

}  // namespace ImportPrimaryPhotoViewportPolicy

namespace ImportGridNavigation {

// Cells of `thumbnailSize` points 12 apart within 32 points of inset; at least 1.
std::int64_t columnCount(double viewportWidth, double thumbnailSize);

}  // namespace ImportGridNavigation

}  // namespace kelvora
