/*
 * Works out what a Best Shots card shows from its item, analysis, compare slot and preview status.
 * The score and top-pick rules are shared with other review cells through ImportReviewCellScore
 * and ImportScannerStatics.
 */
#include "engine/review/import_best_shot_thumbnail_card.h"

#include "engine/analysis/import_scanner_statics.h"
#include "engine/review/import_review_badges.h"

namespace kelvora {

std::optional<double> ImportBestShotThumbnailCard::displayScore() const {
    if (!aiAnalysis) return std::nullopt;
    // Both scores are passed and the analysis' status is not checked, so an analysis that is not
    // complete can still show a score.
    return ImportReviewCellScore::shownScore(aiAnalysis->burstPickScore, aiAnalysis->scores.technicalScore);
}

bool ImportBestShotThumbnailCard::isTopPick() const {
    return aiAnalysis && ImportScannerStatics::isTopAISuggestion(*aiAnalysis);
}

std::optional<std::string_view> ImportBestShotThumbnailCard::compareLetter() const {
    if (!compareSlot) return std::nullopt;
    return *compareSlot == GalleryCompareSlot::left ? "A" : "B";
}

ImportBestShotPlaceholder ImportBestShotThumbnailCard::placeholder(bool decodeFailed) const {
    constexpr std::string_view photo = "photo.on.rectangle";
    constexpr ImportBestShotPlaceholder unavailable{"Preview unavailable", "exclamationmark.triangle"};
    // With a preview URL the preview status is ignored.
    if (item.previewURL) return decodeFailed ? unavailable : ImportBestShotPlaceholder{"Loading image", photo};
    switch (previewStatus) {
        case ImportRawPreviewStatus::notRequested: return {"Preview pending", photo};
        case ImportRawPreviewStatus::loading: return {"Loading preview", photo};
        case ImportRawPreviewStatus::ready: return {"Loading image", photo};
        case ImportRawPreviewStatus::failed: return unavailable;
    }
    // This is reached only for an enum value outside the listed cases.
    return {"Preview pending", photo};
}

bool operator==(const ImportBestShotThumbnailCard& a, const ImportBestShotThumbnailCard& b) {
    // Only the file name of the URL is compared, and the analysis only through its display score
    // and top-pick flag. An analysis change that moves neither leaves two cards equal.
    return a.item.id == b.item.id && a.item.url.filename() == b.item.url.filename() &&
           a.item.previewURL == b.item.previewURL && a.item.rating == b.item.rating &&
           a.item.isPicked == b.item.isPicked && a.item.isRejected == b.item.isRejected &&
           a.compareSlot == b.compareSlot && a.displayScore() == b.displayScore() && a.isTopPick() == b.isTopPick() &&
           a.previewStatus == b.previewStatus;
}

}  // namespace kelvora
