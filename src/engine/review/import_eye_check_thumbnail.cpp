/*
 * Computes what an eye-check rail thumbnail needs without reading any file: the mode's focus kind,
 * a quick crop cut from the in-memory thumbnail, the full crop's request id and its target pixel
 * size. quickSummary sizes a window from the thumbnail and the cell's aspect, then hands the
 * analysis's first review pair to the full-crop renderer's pairSummary. quickCropRect rounds that
 * summary to whole thumbnail pixels.
 */
#include "engine/review/import_eye_check_thumbnail.h"

#include <algorithm>
#include <cmath>

#include "engine/analysis/import_ai_part_pair.h"

namespace kelvora::ImportEyeCheckThumbnail {

namespace {

// The isfinite checks turn away infinite sizes, which would pass a plain > 0 test.
bool isUsableSize(ImportAIPixelSize size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

}  // namespace

std::optional<ImportEyeCheckFocusKind> focusKind(ImportEyeCheckMode mode) {
    switch (mode) {
        case ImportEyeCheckMode::off: return std::nullopt;
        case ImportEyeCheckMode::subject: return ImportEyeCheckFocusKind::subject;
        case ImportEyeCheckMode::quick: return ImportEyeCheckFocusKind::head;
        case ImportEyeCheckMode::full: return ImportEyeCheckFocusKind::eye;
    }
    // Reached only for a value outside the four enumerators.
    return std::nullopt;
}

std::optional<ImportEyeCheckSummary> quickSummary(ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                                  ImportAIPixelSize thumbnailPixelSize,
                                                  ImportAIPixelSize targetPixelSize) {
    const auto kind = focusKind(mode);
    if (!kind || !isUsableSize(thumbnailPixelSize)) return std::nullopt;
    const double W = thumbnailPixelSize.width;
    const double H = thumbnailPixelSize.height;

    // The eye window in thumbnail pixels.
    const double cropW = std::min(std::max(0.34 * W, 170.0), std::min(W, 360.0));
    const double targetAspect = targetPixelSize.width / std::max(targetPixelSize.height, 1.0);
    // Example: a 1000x800 thumbnail in a 300x200 cell gives cropW = 340 and cropH = 340 / 1.5 ≈
    // 226.7. A 150-pixel-wide thumbnail gets cropW 150, because the width cap wins over the 170
    // floor.
    const double cropH = std::min(std::max(cropW / std::max(targetAspect, 0.1), 110.0), H);

    // Checked after the window is sized; an absent analysis, or any status but complete, yields
    // none.
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    const auto pairs = reviewPairs(*analysis);
    if (pairs.empty()) return std::nullopt;

    const double imageAspect = H > 1 ? W / H : W;
    // The cell's aspect relative to the thumbnail's: a 1.5 cell over a 1000x800 (1.25) thumbnail
    // gives 1.2. Heights of 1 or less use the width alone as the image aspect.
    const double aspect = targetAspect / std::max(imageAspect, 0.001);
    return ImportEyeCheckFullCropRenderer::pairSummary(pairs.front(), *kind, {W, H}, aspect, {cropW, cropH});
}

std::optional<ImportPixelRect> quickCropRect(ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                             ImportAIPixelSize thumbnailPixelSize, ImportAIPixelSize targetPixelSize) {
    const auto summary = quickSummary(mode, analysis, thumbnailPixelSize, targetPixelSize);
    if (!summary) return std::nullopt;
    // A usable size; whole pixels in practice, anything larger than an int
    // can hold is no thumbnail.
    if (thumbnailPixelSize.width > 1e9 || thumbnailPixelSize.height > 1e9) return std::nullopt;
    // Rounded to the nearest whole pixel; the 1e9 guard above keeps both values within int range.
    const ImportPixelRect rect = summary->cropBox.importPixelRect(static_cast<int>(std::lround(thumbnailPixelSize.width)),
                                                                 static_cast<int>(std::lround(thumbnailPixelSize.height)));
    if (rect.isEmpty()) return std::nullopt;
    return rect;
}

std::string fullCropRequestID(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                              ImportEyeCheckMode mode, ImportAIPixelSize targetPixelSize) {
    if (const auto kind = focusKind(mode)) {
        if (auto key = ImportEyeCheckFullCropRenderer::cacheKey(item, analysis, targetPixelSize, *kind, 0))
            return std::move(*key);
    }
    // The item id keeps the request id distinct per photo when no cache key exists.
    return "off-" + item.id.string();
}

ImportAIPixelSize fullTargetPixelSize(ImportAIPixelSize cellSize, double devicePixelRatio) {
    // Example: a 120x80 cell at ratio 2 asks for 240x160. At ratio 0.5 it gives 60x40, which is
    // raised to 96x64.
    const double scale = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 2.0;
    // fmax takes the floor when the product is not a number.
    return {std::fmax(scale * cellSize.width, 96.0), std::fmax(scale * cellSize.height, 64.0)};
}

}  // namespace kelvora::ImportEyeCheckThumbnail
