/*
 * Builds full-resolution focus crops and the keys that name them. `cacheKey` and `render` both
 * normalise the target size and need a complete analysis and a valid pair index. `render` prepares
 * the full-size source, decodes it once through the full-size image cache and hands the image to
 * `cropsOfPair`. For each requested kind, `cropsOfPair` asks `pairSummary` which detection and
 * normalised box answer it, rounds that box to pixels and copies the region out. Every failure
 * path returns an empty result instead of throwing.
 */
#include "engine/review/import_eye_check_full_crop_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace kelvora {

std::string ImportEyeCheckSummary::scoreTitle() const { return scoreCalloutTitle(quality); }

std::string ImportEyeCheckSummary::confidenceTitle() const {
    if (isEstimated) return "est.";
    if (!confidence) return "auto";
    const std::string percent = scoreCalloutTitle(*confidence * 100);
    // A confidence of 0.88 becomes "88" and then "88%". When the title function returns "--" the
    // text falls back to "auto".
    return percent == "--" ? "auto" : percent + "%";
}

namespace ImportEyeCheckFullCropRenderer {
namespace {

using FocusKind = ImportEyeCheckFocusKind;

bool isComplete(const std::optional<ImportAIAnalysis>& analysis) {
    return analysis && analysis->status == ImportAIAnalysisStatus::complete;
}

// A copy of the region that owns its pixels: a view would keep the whole
// decode alive while the crop cache counts only the crop's bytes.
std::optional<Image> copiedRegion(const Image& source, int x, int y, int width, int height) {
    // Any region not wholly inside the source, or of zero size, gives no crop.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > source.width() || y + height > source.height())
        return std::nullopt;
    auto crop = Image::allocate(width, height, source.format());
    if (!crop) return std::nullopt;
    // For a 300-pixel-wide region at x = 10 in a 4-byte format, each row copies 1200 bytes
    // starting 40 bytes into the source row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * source.bytesPerPixel();
    const std::size_t offset = static_cast<std::size_t>(x) * source.bytesPerPixel();
    for (int row = 0; row < height; ++row)
        std::memcpy(crop->mutableRow(row), source.row(y + row) + offset, rowBytes);
    return crop;
}

bool isFinite(const ZuzazadeZidevBox& box) {
    return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height);
}

}  // namespace

std::optional<ImportAIPixelSize> normalizedTargetSize(ImportAIPixelSize requested) {
    // A request of 1200 x 50.4 becomes 900 x 64.
    const double width = std::clamp(std::round(requested.width), 96.0, 900.0);
    const double height = std::clamp(std::round(requested.height), 64.0, 600.0);
    // std::clamp passes a NaN through; such a size has no crop.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    return ImportAIPixelSize{width, height};
}

std::optional<std::string> cacheKey(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                    ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind,
                                    int pairIndex) {
    if (!isComplete(analysis)) return std::nullopt;
    const auto pairs = reviewPairs(*analysis);
    if (pairIndex < 0 || static_cast<std::size_t>(pairIndex) >= pairs.size()) return std::nullopt;
    const auto size = normalizedTargetSize(targetPixelSize);
    if (!size) return std::nullopt;
    // The key uses the pair's id, not its index. A new revision, model version, kind or size gives
    // a new key.
    return fmt::format("{}#{}#{}#{}#{}x{}", item.cacheRevisionKey, analysis->modelVersion, pairs[pairIndex].id,
                       toString(preferredKind), static_cast<int>(size->width), static_cast<int>(size->height));
}

ImportEyeCheckFullCropMap render(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                 ImportAIPixelSize targetPixelSize,
                                 const std::vector<ImportEyeCheckFocusKind>& preferredKinds, int pairIndex) {
    ImportEyeCheckFullCropMap result;
    const auto target = normalizedTargetSize(targetPixelSize);
    if (!target || !isComplete(analysis)) return result;
    // Out-of-range pairs are known before anything is decoded.
    const auto pairs = reviewPairs(*analysis);
    if (pairIndex < 0 || static_cast<std::size_t>(pairIndex) >= pairs.size()) return result;
    // Pairs are checked before this step so that an invalid request never prepares a RAW preview.
    const auto source = RawFullPreviewCache::prepareFullPreview(item);
    if (!source) return result;
    const auto decoded = ImageMemoryCache::fullSizeImages().loadImage(*source, maxDecodePixelSize);
    if (!decoded || decoded->isNull()) return result;
    return cropsOfPair(*decoded, *source, pairs[pairIndex], *target, preferredKinds);
}

std::optional<ImportEyeCheckSummary> pairSummary(const ImportAIPartPair& pair, ImportEyeCheckFocusKind kind,
                                                 ImportAIPixelSize imageSize, double aspectRatio,
                                                 ImportAIPixelSize eyeWindow) {
    const ImportAIDetection* detection = nullptr;
    ImportEyeCheckSummary summary;
    // Shared by the eye case and the head fallback. With no eye, or an eye without a point,
    // `detection` stays null and the result is none.
    auto eye = [&] {
        if (!pair.eye) return;
        const auto point = pair.eye->point();
        if (!point) return;
        detection = &*pair.eye;
        summary.kind = FocusKind::eye;
        summary.cropBox = ImportAICropGeometry::eyePreviewBox(*point, imageSize, eyeWindow);
    };
    switch (kind) {
    case FocusKind::subject:
        if (pair.subject) {
            detection = &*pair.subject;
            summary.kind = FocusKind::subject;
            summary.cropBox = ImportAICropGeometry::boxFitting(pair.subject->box, aspectRatio, 0.08);
        }
        break;
    case FocusKind::eye: eye(); break;
    case FocusKind::head:
        if (pair.head) {
            detection = &*pair.head;
            summary.kind = FocusKind::head;
            summary.cropBox = ImportAICropGeometry::boxFitting(pair.head->box, aspectRatio, 0.12);
            // Only a head crop is ever marked as estimated; an eye fallback keeps the default
            // `false`.
            summary.isEstimated = pair.head->source == estimatedEyeContextSource;
        } else {
            eye();
        }
        break;
    }
    // A stored box with a field that is not a number would be placed at the
    // image's corner by the geometry; it has no crop.
    if (!detection || !isFinite(detection->box) || !isFinite(summary.cropBox)) return std::nullopt;
    summary.quality = ImportAIUsableFocusScorer::calibratedSharpness(detection->sharpness);
    summary.confidence = detection->confidence;
    return summary;
}

ImportEyeCheckFullCropMap cropsOfPair(const Image& bitmap, const std::filesystem::path& sourceURL,
                                      const ImportAIPartPair& pair, ImportAIPixelSize target,
                                      const std::vector<ImportEyeCheckFocusKind>& preferredKinds) {
    ImportEyeCheckFullCropMap result;
    if (bitmap.isNull()) return result;
    const double W = bitmap.width();
    const double H = bitmap.height();
    // The target's aspect ratio divided by the image's gives the aspect in normalised coordinates.
    // A 900 x 600 target on a 6000 x 4000 image gives 1.0, and on a 4000 x 6000 image gives 2.25.
    const double aspect = (target.width / std::max(target.height, 1.0)) / std::max(W / std::max(H, 1.0), 0.001);

    for (const FocusKind kind : preferredKinds) {
        auto summary = pairSummary(pair, kind, {W, H}, aspect, target);
        if (!summary) continue;
        // The normalised box is rounded to pixels here, and a box that collapses to nothing is
        // skipped.
        const ImportPixelRect rect = summary->cropBox.importPixelRect(bitmap.width(), bitmap.height());
        if (rect.isEmpty()) continue;
        auto image = copiedRegion(bitmap, rect.x, rect.y, rect.width, rect.height);
        if (!image) continue;
        // A kind listed twice is cut again and its earlier crop replaced.
        result.insert_or_assign(kind, ImportEyeCheckFullCrop{std::move(*image), *summary, sourceURL});
    }
    return result;
}

}  // namespace ImportEyeCheckFullCropRenderer
}  // namespace kelvora
