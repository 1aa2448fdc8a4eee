// The opened burst: the score-tool gate, keeper rules, the shortlist and the
// Not prioritized photos, the first review photo, the filmstrip with its
// moments and windows, and the viewer's title.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "workspace/bursts/burst_navigation.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_opened_burst_test {
namespace {

// Each test here runs twice, once for each value of the Bool parameter given to the suite at the
// end of the file. The helpers come from WorkspaceBurstFixture.
class WorkspaceOpenedBurst : public WorkspaceBurstFixture {
protected:
    // Compares lists without regard to order. Duplicate names collapse into one entry, so a check
    // through nameSet cannot tell a repeated photo from a single one.
    static std::set<std::string> nameSet(const std::vector<ImportMediaItem>& items) {
        const auto list = names(items);
        return {list.begin(), list.end()};
    }
};

TEST_P(WorkspaceOpenedBurst, ShortlistAndScoreToolCases) {
    // Burst "s": 6 photos scored 95, 90, 85, 60, 50, 40 (the default rules
    // keep the three at 80 or more). Burst "m": 6 photos, 5 analysed.
    // Burst "n": 3 photos analysed without any score. Burst "f": 3 photos
    // scored 40, 50, 95.
    const auto s = burst("s", 6, 0), m = burst("m", 6, 1), n = burst("n", 3, 2), f = burst("f", 3, 3);
    ImportAIAnalysesByID analyses;
    const double scores[] = {95, 90, 85, 60, 50, 40};
    for (int i = 0; i < 6; ++i) analyses[s[i].id] = scored(scores[i]);
    // Only the first five photos of "m" get scores, from 90 down to 86. The sixth has no analysis
    // at all, and that is what keeps the burst's score tools off in the first case.
    for (int i = 0; i < 5; ++i) analyses[m[i].id] = scored(90 - i);
    // Every photo of "n" has an analysis but none carries a score, so the burst counts as analysed
    // without anything to rank by.
    for (const auto& item : n) analyses[item.id] = scored(std::nullopt);
    analyses[f[0].id] = scored(40);
    analyses[f[1].id] = scored(50);
    analyses[f[2].id] = scored(95);
    // Loads the four bursts together so that each case below can find its burst by a photo id in
    // the same model.
    load({s, m, n, f}, analyses);
    auto c = controller();
    const auto& model = c->model();
    // Manual rules for "s" and "f": every photo scored 80 or more, 1 to 5 of them.
    ImportAutoKeepRules manual;
    manual.mode = ImportAutoKeepMode::manual;
    // Per-burst rules are stored under the summary's id, so the ids are read from the loaded model
    // rather than built from photo ids.
    const auto sID = burstHolding(model, s[0].id).id, fID = burstHolding(model, f[0].id).id;
    store.update([&](SelvaneSettings& settings) {
        settings.importBurstPreviewRulesByBurstID[sID] = manual;
        settings.importBurstPreviewRulesByBurstID[fID] = manual;
    });

    {
        SCOPED_TRACE("6 photos with 5 analyses: tools off, both lists empty");
        const auto b = burstHolding(model, m[0].id);
        // One unanalysed photo out of six is enough to turn the tools off. The keeper preview is
        // then empty rather than a partial pick.
        EXPECT_FALSE(model.scoreTools().burstScoreToolsEnabled(b));
        EXPECT_TRUE(model.scoreTools().keeperPreviewItems(b).empty());
        // Opening the burst with its tools off gives an empty shortlist, an empty Not prioritized
        // list and an empty id set; nothing falls back to a split.
        open(*c, b);
        EXPECT_TRUE(model.openedBurstValues().openedBurstShortlistItems().empty());
        EXPECT_TRUE(model.openedBurstValues().openedBurstLeftOutItems().empty());
        EXPECT_TRUE(model.openedBurstValues().openedBurstLeftOutIDSet().empty());
    }
    {
        SCOPED_TRACE("fully analysed without any score: tools off");
        EXPECT_FALSE(model.scoreTools().burstScoreToolsEnabled(burstHolding(model, n[0].id)));
        // A default-constructed summary, with no photos, also has its tools off.
        EXPECT_FALSE(model.scoreTools().burstScoreToolsEnabled(ImportBurstSummary{}));
    }
    {
        SCOPED_TRACE("the shortlist and the Not prioritized photos partition the burst");
        const auto b = burstHolding(model, s[0].id);
        EXPECT_TRUE(model.scoreTools().burstScoreToolsEnabled(b));
        open(*c, b);
        // With a minimum of 80, the scores 95, 90 and 85 make the shortlist and 60, 50 and 40 do
        // not. Together the two sets hold all six photos.
        EXPECT_EQ(nameSet(model.openedBurstValues().openedBurstShortlistItems()), (std::set<std::string>{"s-0", "s-1", "s-2"}));
        EXPECT_EQ(nameSet(model.openedBurstValues().openedBurstLeftOutItems()), (std::set<std::string>{"s-3", "s-4", "s-5"}));
        // The id set holds the same photos as the Not prioritized list, keyed by path.
        EXPECT_EQ(model.openedBurstValues().openedBurstLeftOutIDSet(), (std::set<std::filesystem::path>{s[3].id, s[4].id, s[5].id}));
        // The opened shortlist follows the same order as the score tools' keeper preview for the
        // same burst.
        EXPECT_EQ(names(model.openedBurstValues().openedBurstShortlistItems()), names(model.scoreTools().keeperPreviewItems(b)));
        // The default burst order is the score order, best first.
        EXPECT_EQ(names(model.openedBurstValues().openedBurstShortlistItems()), (std::vector<std::string>{"s-0", "s-1", "s-2"}));
    }
    {
        SCOPED_TRACE("a 2-star photo the plan does not pick is in the shortlist");
        // s-5 has the lowest score, 40, so the plan leaves it out, but a 2-star rating alone puts
        // it in the shortlist. The size check below shows it moved rather than being counted
        // twice.
        scanner.setRating(2, s[5].id);
        const auto b = burstHolding(model, s[0].id);
        open(*c, b);
        EXPECT_TRUE(nameSet(model.openedBurstValues().openedBurstShortlistItems()).contains("s-5"));
        EXPECT_FALSE(nameSet(model.openedBurstValues().openedBurstLeftOutItems()).contains("s-5"));
        EXPECT_EQ(model.openedBurstValues().openedBurstShortlistItems().size() + model.openedBurstValues().openedBurstLeftOutItems().size(), 6u);
    }
    {
        SCOPED_TRACE("stored rules are clamped and never reject");
        const auto b = burstHolding(model, s[0].id);
        // Stored values beyond every limit, to check each bound separately.
        store.update([&](SelvaneSettings& settings) {
            ImportAutoKeepRules stored;
            stored.mode = ImportAutoKeepMode::manual;
            stored.minimumAIScore = 140;
            stored.manualKeeperPercent = 0;
            stored.minimumKeepersPerBurst = 25;
            stored.maximumKeepersPerBurst = 900;
            stored.notKeptAction = ImportAutoKeepNotKeptAction::reject;
            settings.importBurstPreviewRulesByBurstID[b.id] = stored;
        });
        // Read back: 140 becomes 100, 0 percent becomes 1, 25 minimum keepers becomes 20, 900
        // becomes 500, and reject becomes leaveUndecided. The manual mode itself is kept.
        const auto rules = model.scoreTools().autoKeepRules(b);
        EXPECT_EQ(rules.mode, ImportAutoKeepMode::manual);
        EXPECT_EQ(rules.minimumAIScore, 100);
        EXPECT_EQ(rules.manualKeeperPercent, 1);
        EXPECT_EQ(rules.minimumKeepersPerBurst, 20);
        EXPECT_EQ(rules.maximumKeepersPerBurst, 500);
        EXPECT_EQ(rules.notKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
        // A burst without stored rules keeps the defaults.
        EXPECT_EQ(model.scoreTools().autoKeepRules(burstHolding(model, n[0].id)), model.scoreTools().defaultAutoKeepRules());
    }
    {
        SCOPED_TRACE("a maximum of 0 in the settings gives 1");
        store.update([](SelvaneSettings& settings) {
            settings.importAutoKeepMaximumKeepersPerBurst = 0;
            settings.importAutoKeepMinimumAIScore = -5;
        });
        // Default rules are clamped too: a maximum of 0 reads as 1 and a minimum score of -5 reads
        // as 0.
        EXPECT_EQ(model.scoreTools().defaultAutoKeepRules().maximumKeepersPerBurst, 1);
        EXPECT_EQ(model.scoreTools().defaultAutoKeepRules().minimumAIScore, 0);
        // Sets a maximum of 5 and a minimum of 80 again before the remaining cases.
        store.update([](SelvaneSettings& settings) {
            settings.importAutoKeepMaximumKeepersPerBurst = 5;
            settings.importAutoKeepMinimumAIScore = 80;
        });
    }
    {
        SCOPED_TRACE("pending suggested keeps: not picked, or picked and rejected");
        auto picked = s[0], pickedRejected = s[1], rated = s[2];
        picked.isPicked = true;
        pickedRejected.isPicked = true;
        pickedRejected.isRejected = true;
        rated.rating = 3;
        // A photo that is only picked is already decided and is dropped. A photo that is picked
        // and rejected, or only rated, stays pending. The result keeps the input order.
        EXPECT_EQ(BurstScoreTools::openedBurstPendingSuggestedKeepIDs({picked, pickedRejected, rated}),
                  (std::vector<std::filesystem::path>{pickedRejected.id, rated.id}));
    }
    {
        SCOPED_TRACE("first review photo");
        const auto b = burstHolding(model, f[0].id);
        // "f" is scored 40, 50 and 95 under manual rules with a minimum of 80, so f-2 is the only
        // photo the plan picks.
        EXPECT_EQ(model.scoreTools().firstReviewItem(b)->id, f[2].id);  // the plan's pick, in burst order
        store.update([&](SelvaneSettings& settings) {
            // A minimum score of 100 with no minimum count makes the plan empty for this burst.
            ImportAutoKeepRules none = manual;
            none.minimumAIScore = 100;
            none.minimumKeepersPerBurst = 0;
            settings.importBurstPreviewRulesByBurstID[b.id] = none;
        });
        // No keepers, empty plan: the first photo of the ranked order (the best score).
        EXPECT_EQ(model.scoreTools().firstReviewItem(b)->id, b.rankedItems.front().id);
        // An empty summary has no photo to start the review from.
        EXPECT_FALSE(model.scoreTools().firstReviewItem(ImportBurstSummary{}).has_value());
    }
}

TEST_P(WorkspaceOpenedBurst, RuleDraftResetCancelsTheCommitTask) {
    auto c = controller();
    ImportViewTaskHandle task;
    // The test keeps its own task handle so it can check, after the reset, that the reset
    // cancelled it.
    WorkspaceStateTestAccess::set<BurstsField::burstRuleCommitTask>(c->bursts(), task);
    WorkspaceStateTestAccess::set<BurstsField::burstRuleDraftBurstID>(c->bursts(), "b");
    WorkspaceStateTestAccess::set<BurstsField::burstRuleDraftMinimumAIScore>(c->bursts(), 70);
    WorkspaceStateTestAccess::set<BurstsField::burstRuleDraftScoreSource>(c->bursts(), ImportBurstRuleScoreDraftSource{});
    WorkspaceStateTestAccess::set<BurstsField::isEditingBurstScoreSlider>(c->bursts(), true);
    WorkspaceStateTestAccess::set<BurstsField::isEditingKeeperPercentSlider>(c->bursts(), true);
    // After the reset, the task must be cancelled and every draft field and both slider flags must
    // be cleared, as the checks below require.
    c->bursts().navigation().resetOpenedBurstRuleDraft();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_FALSE(c->bursts().state().burstRuleCommitTask || c->bursts().state().burstRuleDraftBurstID || c->bursts().state().burstRuleDraftMinimumAIScore ||
                 c->bursts().state().burstRuleDraftScoreSource);
    EXPECT_FALSE(c->bursts().state().isEditingBurstScoreSlider || c->bursts().state().isEditingKeeperPercentSlider);
}

// Moments of `items` in runs of `size`, each represented by its first photo.
std::vector<ImportBurstStack> momentsOf(const std::vector<ImportMediaItem>& items, std::size_t size) {
    // Example: 7 items in runs of 3 give "m0" (items 0 to 2), "m3" (3 to 5) and "m6" (item 6
    // alone). The last run is shorter when the count does not divide evenly.
    std::vector<ImportBurstStack> stacks;
    for (std::size_t i = 0; i < items.size(); i += size) {
        ImportBurstStack stack;
        stack.id = "m" + std::to_string(i);
        stack.items.assign(items.begin() + static_cast<std::ptrdiff_t>(i),
                           items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + size)));
        stack.representativeItem = stack.items.front();
        stacks.push_back(stack);
    }
    return stacks;
}

TEST_P(WorkspaceOpenedBurst, FilmstripIsCutWhileMomentsAreComputedThenCompacted) {
    const auto big = burst("g", 120, 0);
    ImportAIAnalysesByID analyses;
    // All 120 photos are analysed, so the burst gets a moment key when opened.
    analyse(analyses, big, 99, 0.5);
    load({big}, analyses);
    auto c = controller();
    const auto& model = c->model();
    open(*c, burstHolding(model, big[0].id));
    ASSERT_TRUE(model.openedBurstValues().currentOpenedBurstStackKey().has_value());
    // Forces the computing flag on. While it is on, the filmstrip shows only a cut of 48 photos,
    // taken from the front of the full strip.
    WorkspaceStateTestAccess::set<BurstsField::isComputingOpenedBurstStacks>(c->bursts(), true);
    EXPECT_TRUE(model.openedBurstValues().openedBurstMomentCompactionInProgress());
    const auto strip = model.openedBurstValues().openedBurstFilmstripItems();
    EXPECT_EQ(strip.size(), 120u);
    const auto cut = model.openedBurstValues().openedBurstFilmstripDisplayItems();
    ASSERT_EQ(cut.size(), 48u);
    EXPECT_EQ(names(cut), names({strip.begin(), strip.begin() + 48}));

    // Moments of 3 photos, plus one moment of a single photo at the end.
    auto moments = momentsOf({big.begin(), big.begin() + 117}, 3);
    moments.push_back(momentsOf({big.begin() + 117, big.begin() + 118}, 1).front());
    WorkspaceStateTestAccess::set<BurstsField::openedBurstStacks>(c->bursts(), moments);
    // The stored moments only count when their key matches the opened burst's current key.
    WorkspaceStateTestAccess::set<BurstsField::openedBurstStackKey>(c->bursts(), *model.openedBurstValues().currentOpenedBurstStackKey());
    WorkspaceStateTestAccess::set<BurstsField::isComputingOpenedBurstStacks>(c->bursts(), false);
    EXPECT_FALSE(model.openedBurstValues().openedBurstMomentCompactionInProgress());
    // Only moments with more than one photo are displayed. The 39 three-photo moments each hide
    // their two non-representative members, 78 in all, leaving 120 - 78 = 42 filmstrip items.
    EXPECT_EQ(model.openedBurstValues().openedBurstDisplayStacks().size(), 39u);  // the one-photo moment is left out
    EXPECT_EQ(model.openedBurstValues().openedBurstHiddenStackMemberIDs().size(), 78u);
    EXPECT_EQ(model.openedBurstValues().openedBurstFilmstripDisplayItems().size(), 120u - 78u);
    // big[3] is the first photo, and so the representative, of moment "m3".
    EXPECT_EQ(model.openedBurstValues().openedBurstDisplayStackByRepresentativeID().count(big[3].id), 1u);

    // A re-rated photo changes the burst's signature: the stored moments no
    // longer apply and nothing is hidden.
    scanner.setRating(4, big[10].id);
    // Reopening after the rating gives a new key that no longer matches the stored one, so
    // compaction counts as in progress again and the strip goes back to the 48-photo cut.
    open(*c, burstHolding(model, big[0].id));
    EXPECT_TRUE(model.openedBurstValues().openedBurstMomentCompactionInProgress());
    EXPECT_TRUE(model.openedBurstValues().openedBurstHiddenStackMemberIDs().empty());
    EXPECT_TRUE(model.openedBurstValues().openedBurstSimilarStacks().empty());
    EXPECT_EQ(model.openedBurstValues().openedBurstFilmstripDisplayItems().size(), 48u);

    // Closing the burst switches every moment list off.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
    EXPECT_FALSE(model.openedBurstValues().currentOpenedBurstStackKey().has_value());
    EXPECT_FALSE(model.openedBurstValues().openedBurstMomentCompactionInProgress());
    EXPECT_TRUE(model.openedBurstValues().openedBurstFilmstripItems().empty());
}

TEST_P(WorkspaceOpenedBurst, AMissingAnalysisTurnsToolsFilterAndScoreOrderOff) {
    auto items = burst("h", 30, 0);
    ImportAIAnalysesByID analyses;
    // Scores rising through the burst, so the score order would reverse it.
    analyse(analyses, items, 10, -1);
    // Removing one photo's analysis leaves the burst partly analysed. That disables the moment
    // key, the split, the top1 filter and score sorting below.
    analyses.erase(items[7].id);
    load({items}, analyses);
    auto c = controller();
    const auto& model = c->model();
    open(*c, burstHolding(model, items[0].id));
    WorkspaceStateTestAccess::set<BurstsField::burstPhotoFilter>(c->bursts(), ImportBurstPhotoFilter::top1);
    EXPECT_FALSE(model.openedBurstValues().currentOpenedBurstStackKey().has_value());
    EXPECT_FALSE(model.openedBurstValues().openedBurstMomentCompactionInProgress());
    EXPECT_FALSE(model.openedBurstValues().showsOpenedBurstSplit());
    // The filter was set before these checks but has no effect: the strip keeps every photo, in
    // capture order.
    EXPECT_EQ(names(model.openedBurstValues().openedBurstFilmstripItems()), names(items));  // capture order, unfiltered
    EXPECT_FALSE(model.scoreSortAvailableInCurrentContext());

    // Once analysed: the filter applies.
    scanner.setAIAnalysis(items[7].id, scored(3));
    open(*c, burstHolding(model, items[0].id));
    EXPECT_EQ(model.openedBurstValues().openedBurstFilmstripItems().size(), 1u);
    EXPECT_TRUE(model.scoreSortAvailableInCurrentContext());
}

TEST_P(WorkspaceOpenedBurst, ScoreLockedWindowsAndTheReadyBurst) {
    auto c = controller();
    const auto& model = c->model();
    // Thumbnails of 190 points: a cell is 202 points and the inset 32.
    struct Case {
        int columns;
        std::int64_t count, limit;
    };
    // Expected limits per column count. With 10 photos the limit is the count itself; with 100 it
    // is 24, 28 and 48 for 5, 7 and 14 columns.
    for (const auto& test : std::vector<Case>{{5, 100, 24}, {5, 10, 10}, {7, 100, 28}, {14, 100, 48}, {14, 10, 10}}) {
        SCOPED_TRACE(test.columns);
        WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), 202.0 * test.columns + 20);
        EXPECT_EQ(model.openedBurstValues().openedBurstScoreLockedDynamicPreviewLimit(test.count), test.limit);
    }

    auto items = burst("w", 40, 0);
    ImportAIAnalysesByID analyses;
    // Only 30 of the 40 photos are analysed, so the burst is not ready. At 5 columns its
    // score-locked window shows 24 photos.
    analyse(analyses, {items.begin(), items.begin() + 30}, 90, 1);
    load({items}, analyses);
    WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), 202.0 * 5 + 20);
    open(*c, burstHolding(model, items[0].id));
    EXPECT_EQ(model.openedBurstValues().openedBurstScoreLockedDisplayItems().size(), 24u);
    // The show-all flag lifts the window to all 40 photos.
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstScoreLockedAll>(c->bursts(), true);
    EXPECT_EQ(model.openedBurstValues().openedBurstScoreLockedDisplayItems().size(), 40u);
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstScoreLockedAll>(c->bursts(), false);
    // Once every photo is analysed the burst is ready, and all 40 photos are shown without the
    // show-all flag.
    analyse(analyses, items, 90, 1);
    scanner.setAIAnalyses(analyses);
    open(*c, burstHolding(model, items[0].id));
    EXPECT_EQ(model.openedBurstValues().openedBurstScoreLockedDisplayItems().size(), 40u);  // ready: all of them
}

TEST_P(WorkspaceOpenedBurst, ViewerTitleFallsBackToTheSnapshot) {
    auto c = controller();
    const auto& model = c->model();
    // With no opened burst there is no title.
    EXPECT_FALSE(model.openedBurstValues().viewerBurstTitle().has_value());
    ImportBurstSummary snapshot;
    snapshot.id = "old";
    snapshot.index = 6;
    snapshot.items = burst("v", 9, 0);
    // The id "gone" matches no loaded burst, so the title comes from the snapshot: index 6 gives
    // "Burst 7".
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "gone");
    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(c->bursts(), snapshot);
    EXPECT_EQ(model.openedBurstValues().viewerBurstTitle(), "Burst 7");
}

// The opened burst's snapshot was taken before the decision: a photo rated 2
// afterwards still moves into the shortlist, in its new place in rating order,
// and the opened burst counts the scanner's current picks.
TEST_P(WorkspaceOpenedBurst, ADecisionAfterOpeningReachesTheSplitAndTheOrder) {
    const auto s = burst("s", 6, 0);
    ImportAIAnalysesByID analyses;
    const double scores[] = {95, 90, 85, 60, 50, 40};
    for (int i = 0; i < 6; ++i) analyses[s[i].id] = scored(scores[i]);
    load({s}, analyses);
    // Rating order is used for the burst photos, so the rating set below decides where s-4 lands.
    store.update([](SelvaneSettings& settings) { settings.importBurstPhotoSortOrder = ImportPhotoSortOrder::rating; });
    auto c = controller();
    const auto& model = c->model();
    open(*c, burstHolding(model, s[0].id));
    // s-4, scored 50, is below the minimum of 80 when the burst is opened.
    EXPECT_TRUE(nameSet(model.openedBurstValues().openedBurstLeftOutItems()).contains("s-4"));

    // Both changes happen after opening, without opening the burst again.
    scanner.setRating(2, s[4].id);
    scanner.pick(s[5].id);
    const auto shortlist = names(model.openedBurstValues().openedBurstShortlistItems());
    const auto leftOut = names(model.openedBurstValues().openedBurstLeftOutItems());
    // Rated 2, it joins the shortlist and leads the rating order.
    ASSERT_FALSE(shortlist.empty());
    EXPECT_EQ(shortlist.front(), "s-4");
    EXPECT_FALSE(nameSet(model.openedBurstValues().openedBurstLeftOutItems()).contains("s-4"));
    // The snapshot itself still holds the old records; the opened burst does not.
    EXPECT_EQ(c->position().state().openedBurstSnapshot->items[4].rating, 0);
    ASSERT_TRUE(model.openedBurst().has_value());
    // The pick of s-5 is counted although the snapshot predates it.
    EXPECT_EQ(model.openedBurst()->pickedCount, 1);
    EXPECT_EQ(model.openedBurst()->items[4].rating, 2);
    // Exactly what opening the burst afresh gives.
    open(*c, burstHolding(model, s[0].id));
    EXPECT_EQ(names(model.openedBurstValues().openedBurstShortlistItems()), shortlist);
    EXPECT_EQ(names(model.openedBurstValues().openedBurstLeftOutItems()), leftOut);
}

// Runs each TEST_P with the parameter false and with it true.
INSTANTIATE_TEST_SUITE_P(Memo, WorkspaceOpenedBurst, ::testing::Bool());

}  // namespace
}  // namespace workspace_opened_burst_test
}  // namespace kelvora::testing
