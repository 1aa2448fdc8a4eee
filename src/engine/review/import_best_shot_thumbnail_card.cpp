#include "engine/review/import_best_shot_thumbnail_card.h"

#include <algorithm>

#include "base/number_format.h"
#include "engine/analysis/import_scanner_statics.h"

namespace kelvora {

std::optional<double> ImportBestShotThumbnailCard::displayScore() const {
    if (!aiAnalysis) return std::nullopt;
    std::optional<double> score;
    const auto& pick = aiAnalysis->burstPickScore;
    if (pick && roundHalfAwayFromZero(*pick) > 0) score = pick;
    else if (aiAnalysis->scores.technicalScore) score = aiAnalysis->scores.technicalScore;
    else score = pick;
    if (score) score = std::clamp(*score, 0.0, 100.0);
    return score;
}

bool operator==(const ImportBestShotThumbnailCard& a, const ImportBestShotThumbnailCard& b) {
    auto isTop = [](const ImportBestShotThumbnailCard& card) {
        return card.aiAnalysis && ImportScannerStatics::isTopAISuggestion(*card.aiAnalysis);
    };
    return a.item.id == b.item.id && a.item.url.filename() == b.item.url.filename() &&
           a.item.previewURL == b.item.previewURL && a.item.rating == b.item.rating &&
           a.item.isPicked == b.item.isPicked && a.item.isRejected == b.item.isRejected &&
           a.compareSlot == b.compareSlot && a.displayScore() == b.displayScore() && isTop(a) == isTop(b) &&
           a.previewStatus == b.previewStatus;
}

}  // namespace kelvora
