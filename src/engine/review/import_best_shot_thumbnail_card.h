#pragma once
// The card of one photo in the Best Shots grid, as a plain value, and its
// change test: the grid redraws a card only when something it shows changed
// (photo, name, preview, marks, compare slot, display score, AI top pick,
// preview status). No other field of the analysis is compared. Also what the
// card shows besides its score: the top-pick badge flag, the compare slot's
// letter and the placeholder's label and symbol. Pure; any thread.

#include <optional>
#include <string_view>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

// The A (left) or B (right) slot of the compare view.
enum class GalleryCompareSlot { left, right };

// What the thumbnail shows until its image is decoded.
struct ImportBestShotPlaceholder {
    std::string_view label;   // "Loading image", "Preview pending", ...
    std::string_view symbol;  // "photo.on.rectangle" or "exclamationmark.triangle"
    friend bool operator==(const ImportBestShotPlaceholder&, const ImportBestShotPlaceholder&) = default;
};

struct ImportBestShotThumbnailCard {
    ImportMediaItem item;
    std::optional<GalleryCompareSlot> compareSlot;
    std::optional<ImportAIAnalysis> aiAnalysis;
    ImportRawPreviewStatus previewStatus = ImportRawPreviewStatus::notRequested;

    // The pick score when it rounds above 0, else the technical score, else
    // the pick score; clamped to 0…100; none without an analysis. The
    // analysis' status is not looked at; a score that is not finite counts
    // as absent, so a card always equals its copy.
    std::optional<double> displayScore() const;
    // The analysis is the AI's top suggestion: the "Best focus" badge and
    // the highlighted card.
    bool isTopPick() const;
    // "A" for the left compare slot, "B" for the right one; none outside both.
    std::optional<std::string_view> compareLetter() const;
    // With a preview URL "Loading image"; without one by the preview status:
    // "Preview pending", "Loading preview", "Loading image" or "Preview
    // unavailable" (the last with the warning symbol). `decodeFailed`: the
    // preview's image could not be decoded, which ends the wait in "Preview
    // unavailable" too, instead of "Loading image" for ever.
    ImportBestShotPlaceholder placeholder(bool decodeFailed = false) const;

    friend bool operator==(const ImportBestShotThumbnailCard& a, const ImportBestShotThumbnailCard& b);
};

}  // namespace kelvora
