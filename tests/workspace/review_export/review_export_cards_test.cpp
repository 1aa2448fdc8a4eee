// The keeper groups' and keeper cards' texts: the section lines, a single's
// title, symbol and help, the state pills, the info lines, the Moment label,
// the controls with and without a Moment, the rating menu, and which groups
// each side panel lists (the whole audit, whatever the filter shows).
#include <gtest/gtest.h>

#include "workspace/review_export/keeper_group_texts.h"
#include "workspace/review_export/review_export_rows_model.h"
#include "workspace/review_export/review_export_texts.h"
#include "workspace/workspace_lists_fixtures.h"

namespace kelvora::testing {
namespace review_export_cards_test {
namespace {

using kelvora::test::photo;
using kelvora::test::utc;

// Builds one photo at a fixed capture time with the given rating and pick flag. The keep-word
// checks below vary only these two fields: for example, rating 3 with a pick reads "Picked +
// rated", and rating 1 without one reads "Rated keeper".
ImportMediaItem marked(const std::string& name, std::int64_t rating, bool picked) {
    auto item = photo(name, utc(2026, 3, 10, 9));
    item.rating = rating;
    item.isPicked = picked;
    return item;
}

// Wraps the items in a burst whose index drives both ids and the shown title, and the title is
// one-based: index 6 gives "Single 7". Keepers, warnings and review state are left for each test
// to set on the returned group.
ImportReviewExportGroup groupOf(std::vector<ImportMediaItem> items, std::int64_t index) {
    ImportReviewExportGroup group;
    group.burst.id = "burst-" + std::to_string(index);
    group.burst.index = index;
    group.burst.items = ImportSharedItems(items);
    group.id = "review-" + std::to_string(index);
    return group;
}

TEST(ReviewExportCards, SectionLinesSingleTitleAndPills) {
    const std::vector<std::pair<std::string, std::string>> texts{
        {std::string(reviewExportNoKeepersText), "No keepers selected yet."},
        {reviewExportHiddenCardsText(1), "1 keeper card hidden."},
        {reviewExportHiddenCardsText(7), "7 keeper cards hidden."},
        {reviewExportKeeperCountText(0), "0 keepers"},
        {reviewExportKeeperCountText(1), "1 keeper"},
        {reviewExportKeeperCountText(3), "3 keepers"},
    };
    // Each text is checked against its expected copy. The count texts switch between singular and
    // plural, so 1 against 7 and 0 and 1 against 3 pin both forms.
    for (const auto& [got, want] : texts) EXPECT_EQ(got, want);

    const auto single = groupOf({marked("s", 1, false)}, 6);
    EXPECT_EQ(single.title(), "Single 7");
    EXPECT_EQ(reviewExportGroupSymbol(single), "1.square");
    EXPECT_EQ(reviewExportOpenGroupHelp(single), "Return to this exact single in Review.");
    // Two items make the group a burst, so its symbol and help text switch from the single's
    // wording to the burst's.
    const auto burst = groupOf({marked("a", 0, true), marked("b", 0, false)}, 3);
    EXPECT_EQ(reviewExportGroupSymbol(burst), "rectangle.stack");
    EXPECT_EQ(reviewExportOpenGroupHelp(burst), "Return to this exact burst in Review.");

    // Only the reviewed pill carries the true flag; the two unfinished states differ just in their
    // word and symbol.
    EXPECT_EQ(reviewExportStatePill(ImportBurstReviewState::notReviewed),
              (ReviewExportStatePill{"Not reviewed", "circle", false}));
    EXPECT_EQ(reviewExportStatePill(ImportBurstReviewState::inReview),
              (ReviewExportStatePill{"In review", "circle.dotted", false}));
    EXPECT_EQ(reviewExportStatePill(ImportBurstReviewState::reviewed),
              (ReviewExportStatePill{"Reviewed", "checkmark.circle.fill", true}));
}

TEST(ReviewExportCards, InfoLinesBadgesMomentLabelAndControls) {
    ImportReviewExportKeeperCard picked;
    picked.item = marked("IMG_0004", 3, true);
    picked.groupTitle = "Burst 4";
    picked.groupKindTitle = "Burst";
    // A fractional AI score is shown rounded, so 86.6 appears as "AI 87" in the second info line.
    picked.aiScore = 86.6;
    picked.aiRank = 1;
    // The first info line joins the star count and the keep word. The second joins the AI score,
    // the rank and the group's kind and title, with a middle dot between the parts.
    EXPECT_EQ(reviewExportInfoLines(picked),
              (std::vector<ReviewExportInfoLine>{{"3 stars \u00b7 Picked + rated", false},
                                                 {"AI 87 \u00b7 Rank 1 \u00b7 Burst: Burst 4", false}}));
    EXPECT_EQ(reviewExportKeepBadgeSymbol(picked.item), "star.fill");

    ImportReviewExportKeeperCard rated;
    rated.item = marked("s", 1, false);
    rated.groupTitle = "Single 7";
    rated.groupKindTitle = "Single";
    // With no AI score and no rank set, the second line shows "AI --" and leaves the rank part out
    // entirely.
    EXPECT_EQ(reviewExportInfoLines(rated),
              (std::vector<ReviewExportInfoLine>{{"1 star \u00b7 Rated keeper", false},
                                                 {"AI -- \u00b7 Single: Single 7", false}}));
    // The four keep words and their badges.
    EXPECT_EQ(reviewExportKeepStatusWord(marked("x", 0, true)), "Picked");
    // A pick without a rating gets the checkmark badge, while the picked and rated keeper above
    // gets the filled star.
    EXPECT_EQ(reviewExportKeepBadgeSymbol(marked("x", 0, true)), "checkmark.circle.fill");
    EXPECT_EQ(reviewExportKeepStatusWord(marked("x", 0, false)), "Keeper");
    EXPECT_EQ(reviewExportKeepStatusWord(rated.item), "Rated keeper");

    // Without a Moment: four controls, no Moment one.
    using A = ReviewExportCardAction;
    std::vector<A> actions;
    for (const auto& control : reviewExportCardControls(rated)) actions.push_back(control.action);
    // The controls are compared as an ordered sequence, so any reordering fails here; the Moment
    // case below adds a fifth control in the middle.
    EXPECT_EQ(actions, (std::vector<A>{A::openPhoto, A::openPhotoGroup, A::ratingMenu, A::removeKeeper}));

    // A member (not the cover) of a Moment holding a pick, with a conflict.
    picked.momentInfo = ImportReviewExportMomentInfo{"Moment 2", false, true};
    picked.hasRejectConflict = true;
    EXPECT_EQ(reviewExportMomentLabel(*picked.momentInfo), "Picked inside");
    const auto lines = reviewExportInfoLines(picked);
    // The Moment line and the conflict line follow the two base lines, and only the conflict line
    // has its flag set.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], (ReviewExportInfoLine{"Moment: Moment 2", false}));
    EXPECT_EQ(lines[3], (ReviewExportInfoLine{"Hidden culling conflict", true}));
    const auto controls = reviewExportCardControls(picked);
    // With a Moment there are five controls, and the open-Moment control lands at index 2, after
    // the photo and group openers.
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[2].identifier, "dovi.import.review-export-open-moment");
    EXPECT_EQ(controls[2].help, "Open the exact Compact Moment for this keeper.");
    // The cover, or a Moment without a pick, shows the Moment's title.
    EXPECT_EQ(reviewExportMomentLabel({"Moment 2", true, true}), "Moment 2");
    EXPECT_EQ(reviewExportMomentLabel({"Moment 3", false, false}), "Moment 3");

    EXPECT_EQ(reviewExportRatingMenuTitles(),
              (std::vector<std::string>{"Clear rating", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"}));
}

TEST(ReviewExportCards, PanelsListTheWholeAuditAndRowsFollowTheFlags) {
    ImportReviewExportSummary summary;
    // Group 0 has a rated keeper and one warning reason. Group 1 is reviewed with no keeper. Group
    // 2 is reviewed with a keeper and no warnings, so it belongs to neither panel.
    auto withKeeper = groupOf({marked("a", 2, false), marked("b", 0, false)}, 0);
    withKeeper.keepers.push_back({.item = withKeeper.burst.items.toVector()[0]});
    withKeeper.warningReasons = {"Not reviewed"};
    auto empty = groupOf({marked("c", 0, false)}, 1);
    empty.reviewState = ImportBurstReviewState::reviewed;
    auto quiet = groupOf({marked("d", 1, false)}, 2);
    quiet.keepers.push_back({.item = quiet.burst.items.toVector()[0]});
    quiet.reviewState = ImportBurstReviewState::reviewed;
    summary.groups = {withKeeper, empty, quiet};

    // Panel membership is returned as indices into the summary's groups: only group 0 has warning
    // reasons, and only group 1 lacks keepers.
    EXPECT_EQ(reviewExportWarningGroups(summary), (std::vector<std::size_t>{0}));
    EXPECT_EQ(reviewExportNoKeeperGroups(summary), (std::vector<std::size_t>{1}));
    EXPECT_EQ(reviewExportReasonsText(withKeeper), "Not reviewed");

    using K = ReviewExportPaintedRow::Kind;
    const auto kinds = [](const std::vector<ReviewExportPaintedRow>& rows) {
        std::vector<K> out;
        for (const auto& row : rows) out.push_back(row.kind);
        return out;
    };
    // A search that shows only the quiet group leaves both panels whole.
    const auto rows = reviewExportPaintedRows(summary, {2}, true, true, true, 3);
    EXPECT_EQ(kinds(rows), (std::vector<K>{K::keeperGroupsTitle, K::groupHeader, K::cardRow, K::panelHeader,
                                           K::panelLine, K::panelHeader, K::panelLine}));
    EXPECT_EQ(rows[4].group, 0u);
    EXPECT_EQ(rows[6].group, 1u);
    // Collapsed groups count every shown keeper; panels closed show their headers only.
    const auto collapsed = reviewExportPaintedRows(summary, {0, 1, 2}, false, false, false, 3);
    EXPECT_EQ(kinds(collapsed), (std::vector<K>{K::keeperGroupsTitle, K::hiddenCards, K::panelHeader, K::panelHeader}));
    EXPECT_EQ(collapsed[1].hiddenCount, 2);
    // Nothing shown with a keeper: only the title and "No keepers selected yet.".
    EXPECT_EQ(kinds(reviewExportPaintedRows(summary, {1}, true, false, false, 3)),
              (std::vector<K>{K::keeperGroupsTitle, K::noKeepers, K::panelHeader, K::panelHeader}));
    // Empty panels: their empty line.
    ImportReviewExportSummary calm;
    calm.groups = {quiet};
    // The quiet group has a keeper but no warnings, so both open panels show their empty line.
    EXPECT_EQ(kinds(reviewExportPaintedRows(calm, {0}, true, true, true, 3)),
              (std::vector<K>{K::keeperGroupsTitle, K::groupHeader, K::cardRow, K::panelHeader, K::panelEmpty,
                              K::panelHeader, K::panelEmpty}));
    // Seven keepers three to a row: three card rows, the last ending the group.
    auto seven = groupOf({marked("e", 1, false)}, 3);
    // The burst holds one photo, but the group carries seven keeper cards; the card rows follow
    // the keeper list, not the burst's items.
    for (int i = 0; i < 7; ++i) seven.keepers.push_back({.item = marked("k" + std::to_string(i), 1, false)});
    calm.groups = {seven};
    const auto grid = reviewExportPaintedRows(calm, {0}, true, false, false, 3);
    // The grid has seven rows: the title, the group header, card rows of 3, 3 and 1, then the two
    // closed panel headers. So grid[4] is the third card row, starting at card 6.
    ASSERT_EQ(grid.size(), 7u);
    EXPECT_EQ(grid[4].firstCard, 6u);
    EXPECT_EQ(grid[4].cardCount, 1u);
    EXPECT_TRUE(grid[4].endsGroup);
    EXPECT_FALSE(grid[3].endsGroup);
}

}  // namespace
}  // namespace review_export_cards_test
}  // namespace kelvora::testing
