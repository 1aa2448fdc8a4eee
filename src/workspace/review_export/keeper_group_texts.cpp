/*
 * Produces the display strings, symbol names and control lists that the Review & Export screen
 * shows for groups and keeper cards. A group counts as a single when its burst holds fewer than
 * two items, and that choice sets both its kind word and its symbol. Counts take the singular
 * wording only for exactly 1. A card's info lines and controls are ordered lists whose optional
 * entries depend on the card's moment and reject-conflict fields. The two position helpers return
 * indexes into the summary's groups in ascending order.
 */
#include "workspace/review_export/keeper_group_texts.h"

#include "base/number_format.h"

namespace kelvora {

namespace {

// A burst with zero items also counts as a single.
bool isSingle(const ImportReviewExportGroup& group) { return group.burst.items.size() < 2; }

// Only exactly 1 takes the singular, so 0 gives "0 keepers", 1 gives "1 keeper" and 2 gives "2
// keepers".
std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return formatInteger(count) + std::string(count == 1 ? one : many);
}

}  // namespace

// Only reviewed sets the third field to true; a value outside the enum reads as not reviewed.
ReviewExportStatePill reviewExportStatePill(ImportBurstReviewState state) {
    switch (state) {
    case ImportBurstReviewState::notReviewed: return {"Not reviewed", "circle", false};
    case ImportBurstReviewState::inReview: return {"In review", "circle.dotted", false};
    case ImportBurstReviewState::reviewed: return {"Reviewed", "checkmark.circle.fill", true};
    }
    return {"Not reviewed", "circle", false};
}

std::string_view reviewExportKindWord(const ImportReviewExportGroup& group) {
    return isSingle(group) ? "single" : "burst";
}

std::string_view reviewExportGroupSymbol(const ImportReviewExportGroup& group) {
    return isSingle(group) ? "1.square" : "rectangle.stack";
}

std::string reviewExportOpenGroupHelp(const ImportReviewExportGroup& group) {
    return "Return to this exact " + std::string(reviewExportKindWord(group)) + " in Review.";
}

std::string reviewExportKeeperCountText(std::size_t count) {
    return counted(static_cast<std::int64_t>(count), " keeper", " keepers");
}

std::string reviewExportHiddenCardsText(std::int64_t count) {
    return counted(count, " keeper card hidden.", " keeper cards hidden.");
}

// Joins the reasons with a middle dot between them; a group with no reasons gives an empty string.
std::string reviewExportReasonsText(const ImportReviewExportGroup& group) {
    std::string text;
    for (const auto& reason : group.warningReasons) {
        if (!text.empty()) text += " \u00b7 ";
        text += reason;
    }
    return text;
}

// A rating of 1 or more counts as rated. Picked photos get the Picked words and others the keeper
// words, so an unpicked photo rated 3 gives "Rated keeper".
std::string_view reviewExportKeepStatusWord(const ImportMediaItem& item) {
    const bool rated = item.rating >= 1;
    if (item.isPicked) return rated ? "Picked + rated" : "Picked";
    return rated ? "Rated keeper" : "Keeper";
}

std::string_view reviewExportKeepBadgeSymbol(const ImportMediaItem& item) {
    return item.rating >= 1 ? "star.fill" : "checkmark.circle.fill";
}

// A moment that is not the representative but has a pick inside is labelled "Picked inside"
// instead of its title.
std::string reviewExportMomentLabel(const ImportReviewExportMomentInfo& moment) {
    return !moment.isRepresentative && moment.hasPickedInside ? "Picked inside" : moment.title;
}

std::string reviewExportFileName(const ImportMediaItem& item) { return item.url.filename().string(); }

// Always starts with two lines, rating with keep status and then analysis with group. An optional
// moment line follows, then an optional conflict line, which is the only one flagged true.
std::vector<ReviewExportInfoLine> reviewExportInfoLines(const ImportReviewExportKeeperCard& card) {
    std::vector<ReviewExportInfoLine> lines;
    lines.push_back({card.ratingTitle() + " \u00b7 " + std::string(reviewExportKeepStatusWord(card.item)), false});
    lines.push_back({card.aiTitle() + " \u00b7 " + card.groupKindTitle + ": " + card.groupTitle, false});
    if (card.momentInfo) lines.push_back({"Moment: " + card.momentInfo->title, false});
    if (card.hasRejectConflict) lines.push_back({std::string(reviewExportHiddenConflictText), true});
    return lines;
}

// The moment control sits between the open controls and the rating menu only when the card has
// moment info, giving four or five controls.
std::vector<ReviewExportCardControl> reviewExportCardControls(const ImportReviewExportKeeperCard& card) {
    using A = ReviewExportCardAction;
    std::vector<ReviewExportCardControl> controls{
        {A::openPhoto, "eye", "Open this photo in the viewer.", "dovi.import.review-export-open-photo"},
        {A::openPhotoGroup, "arrow.uturn.left", "Return to this exact source group and photo.",
         "dovi.import.review-export-open-photo-group"},
    };
    if (card.momentInfo) {
        controls.push_back({A::openMoment, "rectangle.stack", "Open the exact Compact Moment for this keeper.",
                            "dovi.import.review-export-open-moment"});
    }
    controls.push_back(
        {A::ratingMenu, "star", "Change or clear the rating.", "dovi.import.review-export-rating-menu"});
    controls.push_back({A::removeKeeper, "minus.circle", "Remove this photo from keepers.",
                        "dovi.import.review-export-remove-keeper"});
    return controls;
}

// Gives six titles, "Clear rating" and then "1 star" through "5 stars", so each title's index
// equals its rating value.
std::vector<std::string> reviewExportRatingMenuTitles() {
    std::vector<std::string> titles{"Clear rating"};
    for (std::int64_t value = 1; value <= 5; ++value) titles.push_back(counted(value, " star", " stars"));
    return titles;
}

// Lists the positions of groups that have at least one warning reason.
std::vector<std::size_t> reviewExportWarningGroups(const ImportReviewExportSummary& summary) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
        if (!summary.groups[i].warningReasons.empty()) positions.push_back(i);
    }
    return positions;
}

// Lists the positions of groups that have no keepers.
std::vector<std::size_t> reviewExportNoKeeperGroups(const ImportReviewExportSummary& summary) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
        if (summary.groups[i].keepers.empty()) positions.push_back(i);
    }
    return positions;
}

}  // namespace kelvora
