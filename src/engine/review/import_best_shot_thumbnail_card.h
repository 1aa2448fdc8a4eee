#pragma once
// The card of one photo in the Best Shots grid, as a plain value, and its
// change test: the grid redraws a card only when something it shows changed
// (photo, name, preview, marks, compare slot, display score, AI top pick,
// preview status). No other field of the analysis is compared.

#include <optional>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

// The A (left) or B (right) slot of the compare view.
enum class GalleryCompareSlot { left, right };

struct ImportBestShotThumbnailCard {
    ImportMediaItem item;
    std::optional<GalleryCompareSlot> compareSlot;
    std::optional<ImportAIAnalysis> aiAnalysis;
    ImportRawPreviewStatus previewStatus = ImportRawPreviewStatus::notRequested;

    // The pick score when it rounds above 0, else the technical score, else
    // the pick score; clamped to 0…100; none without an analysis.
    std::optional<double> displayScore() const;

    friend bool operator==(const ImportBestShotThumbnailCard& a, const ImportBestShotThumbnailCard& b);
};

}  // namespace kelvora
