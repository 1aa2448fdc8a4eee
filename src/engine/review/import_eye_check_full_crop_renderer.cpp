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
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > source.width() || y + height > source.height())
        return std::nullopt;
    auto crop = Image::allocate(width, height, source.format());
    if (!crop) return std::nullopt;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * source.bytesPerPixel();
    const std::size_t offset = static_cast<std::size_t>(x) * source.bytesPerPixel();
    for (int row = 0; row < height; ++row)
        std::memcpy(crop->mutableRow(row), source.row(y + row) + offset, rowBytes);
    return crop;
}

struct Choice {
    const ImportAIDetection* detection = nullptr;
    ZuzazadeZidevBox box;
    FocusKind shownKind = FocusKind::subject;
    bool isEstimated = false;
};

}  // namespace

std::optional<ImportAIPixelSize> normalizedTargetSize(ImportAIPixelSize requested) {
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
    const auto source = RawFullPreviewCache::prepareFullPreview(item);
    if (!source) return result;
    const auto decoded = ImageMemoryCache::shared().loadImage(*source, maxDecodePixelSize);
    if (!decoded || decoded->isNull()) return result;
    return cropsOfPair(*decoded, *source, pairs[pairIndex], *target, preferredKinds);
}

ImportEyeCheckFullCropMap cropsOfPair(const Image& bitmap, const std::filesystem::path& sourceURL,
                                      const ImportAIPartPair& pair, ImportAIPixelSize target,
                                      const std::vector<ImportEyeCheckFocusKind>& preferredKinds) {
    ImportEyeCheckFullCropMap result;
    if (bitmap.isNull()) return result;
    const double W = bitmap.width();
    const double H = bitmap.height();
    const double Wt = target.width;
    const double Ht = target.height;
    const double aspect = (Wt / std::max(Ht, 1.0)) / std::max(W / std::max(H, 1.0), 0.001);

    for (const FocusKind kind : preferredKinds) {

        auto eyeChoice = [&]() -> std::optional<Choice> {
            if (!pair.eye) return std::nullopt;
            const auto point = pair.eye->point();
            if (!point) return std::nullopt;
            return Choice{&*pair.eye, ImportAICropGeometry::eyePreviewBox(*point, {W, H}, {Wt, Ht}), FocusKind::eye,
                          false};
        };
        std::optional<Choice> choice;
        switch (kind) {
        case FocusKind::subject:
            if (pair.subject)
                choice = Choice{&*pair.subject, ImportAICropGeometry::boxFitting(pair.subject->box, aspect, 0.08),
                                FocusKind::subject, false};
            break;
        case FocusKind::eye: choice = eyeChoice(); break;
        case FocusKind::head:
            if (pair.head) {
                choice = Choice{&*pair.head, ImportAICropGeometry::boxFitting(pair.head->box, aspect, 0.12),
                                FocusKind::head, pair.head->source == estimatedEyeContextSource};
            } else {
                choice = eyeChoice();
            }
            break;
        }
        if (!choice) continue;

        const ZuzazadeZidevBox& box = choice->box;
        const double x = std::max(0.0, std::floor(box.x * W));
        const double y = std::max(0.0, std::floor(box.y * H));
        const double width = std::min(W - x, std::ceil(std::max(box.width * W, 3.0)));
        const double height = std::min(H - y, std::ceil(std::max(box.height * H, 3.0)));
        if (!(width > 0) || !(height > 0) || !(x < W) || !(y < H)) continue;
        auto image = copiedRegion(bitmap, static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                  static_cast<int>(height));
        if (!image) continue;

        ImportEyeCheckSummary summary;
        summary.kind = choice->shownKind;
        summary.cropBox = box;
        summary.quality = ImportAIUsableFocusScorer::calibratedSharpness(choice->detection->sharpness);
        summary.confidence = choice->detection->confidence;
        summary.isEstimated = choice->isEstimated;
        result.insert_or_assign(kind, ImportEyeCheckFullCrop{std::move(*image), summary, sourceURL});
    }
    return result;
}

}  // namespace ImportEyeCheckFullCropRenderer
}  // namespace kelvora
