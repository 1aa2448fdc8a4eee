// The Review & Export screen's selection of groups (search, then filter),
// its "Showing" caption and its status line, over hand-made groups.
#include <gtest/gtest.h>

#include "workspace/review_export/review_export_texts.h"

namespace kelvora::testing {
namespace review_export_groups_filter_test {
namespace {

// A one-photo group; `keeper` names the photo's file when it is a keeper.
ImportReviewExportGroup group(std::int64_t index, ImportBurstReviewState state, const char* keeper,
                              std::int64_t missingAI = 0) {
    ImportReviewExportGroup g;
    ImportMediaItem item;
    // The photo's id and url are the same path, named after the keeper file, or "other.jpg" when
    // the group has no keeper, so searches can match a file name that is not a keeper's.
    item.id = std::filesystem::path("/card/DCIM") / (keeper ? keeper : "other.jpg");
    item.url = item.id;
    g.burst.index = index;
    g.burst.items = {item};
    g.id = "group-" + std::to_string(index);
    g.reviewState = state;
    g.missingAIPhotoCount = missingAI;
    if (keeper) {
        ImportReviewExportKeeperCard card;
        card.item = item;
        g.keepers.push_back(card);
    }
    // The warning reasons follow the state and the missing-AI count, so a reviewed group with no
    // missing AI has no warnings at all.
    if (state == ImportBurstReviewState::notReviewed) g.warningReasons.emplace_back("Not reviewed");
    if (state == ImportBurstReviewState::inReview) g.warningReasons.emplace_back("Review started, not finished");
    if (missingAI > 0) g.warningReasons.emplace_back("missing AI");
    return g;
}

std::vector<ImportReviewExportGroup> groups() {
    using S = ImportBurstReviewState;
    return {
        group(0, S::notReviewed, "IMG_0001.CR3"),  // "Single 1"
        group(1, S::inReview, nullptr),            // "Single 2", no keeper
        group(2, S::reviewed, "DSC_4410.NEF", 2),  // reviewed, missing AI
        group(3, S::reviewed, nullptr),            // reviewed, no keeper, no warning
        group(4, S::reviewed, "a+b (1).jpg"),      // regex-like characters
    };
}

TEST(ReviewExportGroupsFilter, SearchThenFilterKeepTheInputOrder) {
    using F = ImportReviewExportFilter;
    struct Case {
        const char* what;
        F filter;
        std::string search;
        std::vector<std::size_t> shown;
    };
    // A search made only of whitespace filters nothing. Otherwise the search is trimmed,
    // case-insensitive and matched as a literal substring of keeper file names or group titles.
    // "other" finds nothing because it names only non-keeper photos.
    const std::vector<Case> cases{
        {"all keepers", F::allKeepers, "", {0, 2, 4}},
        {"a blank search filters nothing", F::allKeepers, "  \n\t\r\n ", {0, 2, 4}},
        {"a keeper's file name, any case", F::allKeepers, " dsc_44 ", {2}},
        {"a file name's extension", F::allKeepers, "cr3", {0}},
        {"regex-like text is matched literally", F::allKeepers, "+b (", {4}},
        {"a pattern is no pattern", F::allKeepers, "IMG_.*", {}},
        {"a group title", F::noKeeperGroups, "single 2", {1}},
        {"no-keeper groups match by title only", F::noKeeperGroups, "other", {}},
        {"in review is unreviewed", F::unreviewed, "", {0, 1}},
        {"needs review: not reviewed or missing AI", F::needsReview, "", {0, 1, 2}},
        {"warnings", F::warnings, "", {0, 1, 2}},
        {"no-keeper groups", F::noKeeperGroups, "", {1, 3}},
        {"nothing matches", F::warnings, "zzz", {}},
    };
    const auto all = groups();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reviewExportDisplayGroups(all, c.filter, c.search), c.shown);
    }
    // Every group is listed under exactly one of "All keepers" and "No-keeper groups".
    for (const auto& g : all)
        EXPECT_NE(reviewExportFilterKeeps(F::allKeepers, g), reviewExportFilterKeeps(F::noKeeperGroups, g)) << g.id;
    // Nothing shown of twelve groups.
    std::vector<ImportReviewExportGroup> twelve;
    // These are twelve reviewed groups with keepers, none matching the search, so the caption
    // reports 0 shown of 12.
    for (int i = 0; i < 12; ++i) twelve.push_back(group(i, ImportBurstReviewState::reviewed, "x.jpg"));
    const auto shown = reviewExportDisplayGroups(twelve, F::allKeepers, "nothing like it");
    EXPECT_EQ(reviewExportShowingCaption(shown.size(), twelve.size()), "Showing 0 of 12 source review groups.");
}

TEST(ReviewExportGroupsFilter, StatusLineTakesTheCopyStatusThenTheBlockerThenTheHint) {
    using Tone = ReviewExportStatusLine::Tone;
    // A summary with no groups yields an export blocker. The other two each name a destination and
    // hold one group, and only the warned one has a not-reviewed warning.
    ImportReviewExportSummary blocked;  // no groups: a blocker
    ImportReviewExportSummary warned;
    warned.groups = {group(0, ImportBurstReviewState::notReviewed, "a.jpg")};
    warned.destinationPath = "/backup";
    ImportReviewExportSummary clean;
    clean.groups = {group(0, ImportBurstReviewState::reviewed, "a.jpg")};
    clean.destinationPath = "/backup";
    ASSERT_TRUE(blocked.exportBlocker());
    ASSERT_FALSE(warned.exportBlocker());
    ASSERT_FALSE(warned.warnings().empty());

    struct Case {
        const char* what;
        std::string status;
        const ImportReviewExportSummary* summary;
        std::optional<ReviewExportStatusLine> line;
    };
    // Precedence: any non-empty copy status wins with the secondary tone, even over a blocker;
    // then the blocker in red; then the warnings hint in orange. With none of these, there is no
    // line.
    const std::vector<Case> cases{
        {"copy status over the blocker", "Copied 3 keepers.", &blocked, ReviewExportStatusLine{"Copied 3 keepers.", Tone::secondary}},
        {"blocker over the hint", "", &blocked, ReviewExportStatusLine{*blocked.exportBlocker(), Tone::red}},
        {"warnings hint", "", &warned, ReviewExportStatusLine{std::string(reviewExportWarningsHint), Tone::orange}},
        {"nothing to say", "", &clean, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reviewExportStatusLine(c.status, *c.summary), c.line);
    }
}

}  // namespace
}  // namespace review_export_groups_filter_test
}  // namespace kelvora::testing
