/*
 * Turns a photo item and its optional AI analysis into the strings, symbol names and colours the
 * review views display, with no widget code, so every surface formats the same way. Score strings
 * all go through secondaryScoreText, which the metric builders share. The marked state feeds both
 * the outline colour and the Clear button through secondaryItemIsMarked. Each function only reads
 * its arguments and returns a new value.
 */
#include "workspace/secondary/secondary_review_texts.h"

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

using Role = ImportReviewColor::Kind;

}  // namespace

// Both an empty input and a value that roundedInteger turns into no integer read "--". For
// example, 86.6 reads "87".
std::string secondaryScoreText(std::optional<double> value) {
    if (!value) return "--";
    const auto rounded = record_coding::roundedInteger(*value);
    return rounded ? std::to_string(*rounded) : "--";
}

// filename() and parent_path() come straight from std::filesystem, so a path that ends in a
// separator gives an empty file name.
std::string secondaryFileName(const ImportMediaItem& item) { return item.url.filename().string(); }

std::string secondaryFolderText(const ImportMediaItem& item) { return item.url.parent_path().string(); }

std::vector<SecondaryBadgeLabel> secondaryPhotoBadgeLabels(const ImportMediaItem& item,
                                                           const std::optional<ImportAIAnalysis>& analysis) {
    using Kind = SecondaryBadgeLabel::Kind;
    std::vector<SecondaryBadgeLabel> labels;
    if (item.isPicked)
        labels.push_back({Kind::keeper, "checkmark.circle.fill", "Keeper", ImportReviewColor::role(Role::standardGreen)});
    if (item.rating >= 1)
        labels.push_back({Kind::rating, "star.fill", std::to_string(item.rating), ImportReviewColor::role(Role::yellow)});
    // With an analysis the quality label always appears. The pick-score label appears only when
    // burstPickScoreTitle returns a title, which then gets the prefix "Score ".
    if (analysis) {
        labels.push_back({Kind::quality, "brain.head.profile", analysis->technicalScoreTitle(),
                          ImportReviewColor::role(Role::cyan)});
        if (const auto pick = analysis->burstPickScoreTitle())
            labels.push_back({Kind::pickScore, "sparkles", "Score " + *pick, ImportReviewColor::role(Role::mint)});
    }
    return labels;
}

bool secondaryItemIsMarked(const ImportMediaItem& item) {
    // Rejected overrides the marks: a picked 3-star photo that is also rejected counts as
    // unmarked.
    return (item.isPicked || item.rating >= 1) && !item.isRejected;
}

ImportReviewColor secondaryCardOutlineColor(const ImportMediaItem& item) {
    return secondaryItemIsMarked(item) ? ImportReviewColor::role(Role::standardGreen, 0.8)
                                       : ImportReviewColor::role(Role::secondary, 0.18);
}

bool secondaryClearEnabled(const ImportMediaItem& item) {
    // A rejected photo enables Clear even though it is not marked, so the reject mark can be
    // removed.
    return secondaryItemIsMarked(item) || item.rating >= 1 || item.isRejected;
}

SecondaryButtonLook secondaryKeepButton(const ImportMediaItem& item) {
    // The keep button changes both its title and its symbol, while the card's pick button below
    // changes only its symbol.
    if (item.isPicked) return {"Kept", "checkmark.circle.fill"};
    return {"Pick", "checkmark.circle"};
}

SecondaryButtonLook secondaryCardPickButton(const ImportMediaItem& item) {
    return {"Pick", item.isPicked ? "checkmark.circle.fill" : "checkmark.circle"};
}

std::string secondaryStarHelp(int value) {
    // The text is plural except for exactly 1: 1 gives "Set 1 star" and 4 gives "Set 4 stars".
    return "Set " + std::to_string(value) + " star" + (value == 1 ? "" : "s");
}

std::array<SecondaryRatingStar, 5> secondaryRatingStars(std::int64_t rating) {
    std::array<SecondaryRatingStar, 5> stars;
    for (int value = 1; value <= 5; ++value) {
        // Star n is filled when the rating is at least n. A rating of 3 fills stars 1 to 3, a
        // rating of 0 or below fills none, and a rating above 5 fills all five.
        const bool filled = rating >= value;
        stars[static_cast<std::size_t>(value - 1)] = {
            value, filled, filled ? "star.fill" : "star",
            ImportReviewColor::role(filled ? Role::yellow : Role::secondary), secondaryStarHelp(value)};
    }
    return stars;
}

std::optional<std::string> secondaryRankText(const std::optional<ImportAIAnalysis>& analysis) {
    // A missing rank, a missing size or a one-photo burst shows no rank. Rank 2 of 5 reads "2/5".
    if (!analysis || !analysis->technicalRankInBurst || !analysis->burstSize || *analysis->burstSize < 2)
        return std::nullopt;
    return std::to_string(*analysis->technicalRankInBurst) + "/" + std::to_string(*analysis->burstSize);
}

std::vector<SecondaryMetric> secondaryInspectorMetrics(const ImportAIAnalysis& analysis) {
    return {{"Quality", secondaryScoreText(analysis.scores.technicalScore)},
            {"Kelvora", secondaryScoreText(analysis.burstPickScore)},
            {"Eye focus", secondaryScoreText(analysis.scores.eyeFocusQuality)},
            {"Head focus", secondaryScoreText(analysis.scores.headFocusQuality)}};
}

std::vector<SecondaryMetric> secondaryCardMetrics(const std::optional<ImportAIAnalysis>& analysis) {
    // Without an analysis both scores are empty and read "--".
    const auto eye = analysis ? analysis->scores.eyeFocusQuality : std::nullopt;
    const auto head = analysis ? analysis->scores.headFocusQuality : std::nullopt;
    return {{"Eye", secondaryScoreText(eye)}, {"Head", secondaryScoreText(head)}};
}

std::string secondaryFocusCropPlaceholder(bool hasAnalysis) { return hasAnalysis ? "No crop" : "AI pending"; }

std::string secondaryCropTag(const std::string& kindName, const std::string& scoreTitle) {
    return kindName + " " + scoreTitle;
}

std::filesystem::path secondaryCardThumbnailSource(const ImportMediaItem& item,
                                                   const std::optional<std::filesystem::path>& remembered) {
    // The preview wins, then the remembered file, then the original photo.
    if (item.previewURL) return *item.previewURL;
    if (remembered) return *remembered;
    return item.url;
}

std::optional<ImportEyeCheckMode> secondaryBurstGridCropMode(ImportSecondaryBurstFocusMode mode) {
    switch (mode) {
        case ImportSecondaryBurstFocusMode::normal: return ImportEyeCheckMode::off;
        case ImportSecondaryBurstFocusMode::head: return ImportEyeCheckMode::quick;
        case ImportSecondaryBurstFocusMode::eye: return ImportEyeCheckMode::full;
        case ImportSecondaryBurstFocusMode::sheet: return std::nullopt;
    }
    // Only a value outside the four named modes reaches this line, and it gets no crop.
    return std::nullopt;
}

}  // namespace kelvora
