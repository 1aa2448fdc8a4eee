#pragma once
// The texts and choices of the Review & Export screen's keeper groups, keeper
// cards and the two side panels (warnings, no-keeper groups), as pure
// functions of the audit's groups and cards: the state pill, the kind word
// and symbol, the keeper count and the hidden-cards line, the keep status
// and its badge, the card's info lines and actions, the rating menu, and
// which groups each panel lists.
//
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/import_review_export_summary.h"

namespace kelvora {

inline constexpr std::string_view reviewExportKeeperGroupsTitle = "Selected keepers";
inline constexpr std::string_view reviewExportNoKeepersText = "No keepers selected yet.";
inline constexpr std::string_view reviewExportNoKeepersInGroupText = "No keepers in this group.";
inline constexpr std::string_view reviewExportMarkReviewedTitle = "Mark Reviewed";
inline constexpr std::string_view reviewExportMarkReviewedHelp = "Mark this group as reviewed.";
inline constexpr std::string_view reviewExportWarningsTitle = "Warnings";
inline constexpr std::string_view reviewExportNoKeeperGroupsTitle = "Unreviewed / no-keeper groups";
inline constexpr std::string_view reviewExportNoWarningsText = "No warnings.";
inline constexpr std::string_view reviewExportEveryGroupHasKeeperText = "Every group has at least one keeper.";
inline constexpr std::string_view reviewExportHiddenConflictText = "Hidden culling conflict";

// The state pill: title (also its help), symbol, and whether it is green.
struct ReviewExportStatePill {
    std::string_view title;
    std::string_view symbol;
    bool green = false;
    bool operator==(const ReviewExportStatePill&) const = default;
};
ReviewExportStatePill reviewExportStatePill(ImportBurstReviewState state);

// "single" for a burst of fewer than 2 photos, else "burst".
std::string_view reviewExportKindWord(const ImportReviewExportGroup& group);
// "1.square" for a burst of fewer than 2 photos, else "rectangle.stack".
std::string_view reviewExportGroupSymbol(const ImportReviewExportGroup& group);
// "Return to this exact single in Review."
std::string reviewExportOpenGroupHelp(const ImportReviewExportGroup& group);
// "0 keepers", "1 keeper", "3 keepers".
std::string reviewExportKeeperCountText(std::size_t count);
// "1 keeper card hidden.", "7 keeper cards hidden."
std::string reviewExportHiddenCardsText(std::int64_t count);
// The reasons joined with " · " (empty without reasons).
std::string reviewExportReasonsText(const ImportReviewExportGroup& group);

// The keep-status word and its badge symbol: "Picked + rated" / "star.fill",
// "Picked" / "checkmark.circle.fill", "Rated keeper" / "star.fill",
// "Keeper" / "checkmark.circle.fill".
std::string_view reviewExportKeepStatusWord(const ImportMediaItem& item);
std::string_view reviewExportKeepBadgeSymbol(const ImportMediaItem& item);
// The label on the thumbnail's bottom corner: "Picked inside" for a keeper
// that is not its Moment's cover in a Moment holding a pick, else the
// Moment's title.
std::string reviewExportMomentLabel(const ImportReviewExportMomentInfo& moment);
// The photo's file name (the last part of its URL).
std::string reviewExportFileName(const ImportMediaItem& item);

// One info line of a card; `red` for the culling-conflict line.
struct ReviewExportInfoLine {
    std::string text;
    bool red = false;
    bool operator==(const ReviewExportInfoLine&) const = default;
};
// "3 stars · Picked + rated", "AI 87 · Rank 1 · Burst: Burst 4", then
// "Moment: Moment 2" with Moment information and the conflict line.
std::vector<ReviewExportInfoLine> reviewExportInfoLines(const ImportReviewExportKeeperCard& card);

// The card's controls, in order (the Moment one only with Moment information).
enum class ReviewExportCardAction { openPhoto, openPhotoGroup, openMoment, ratingMenu, removeKeeper };
struct ReviewExportCardControl {
    ReviewExportCardAction action;
    std::string_view symbol;
    std::string_view help;
    std::string_view identifier;
    bool operator==(const ReviewExportCardControl&) const = default;
};
std::vector<ReviewExportCardControl> reviewExportCardControls(const ImportReviewExportKeeperCard& card);
// "Clear rating", "1 star", "2 stars" ... "5 stars" for the values 0 to 5.
std::vector<std::string> reviewExportRatingMenuTitles();

// The positions in the summary's groups of those each panel lists, in
// order: the groups with at least one warning reason, the groups without a
// keeper. Neither the filter nor the search applies.
std::vector<std::size_t> reviewExportWarningGroups(const ImportReviewExportSummary& summary);
std::vector<std::size_t> reviewExportNoKeeperGroups(const ImportReviewExportSummary& summary);

}  // namespace kelvora
