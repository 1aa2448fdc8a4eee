// Shown photos, the current photo, the selection, the compare pair and its
// caption; then the opened burst's navigation list and relink.
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "workspace/bursts/burst_navigation.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/position/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_selection_test {
namespace {

// Fixture for the selection tests; every TEST_P below runs once for each value of the Bool
// parameter instantiated at the end of the file.
class WorkspaceSelection : public WorkspaceBurstFixture {
protected:
    // Three bursts of 3 photos; the second burst unanalysed.
    void loadThree() {
        a = burst("a", 3, 0);
        b = burst("b", 3, 1);
        d = burst("d", 3, 2);
        // b is never passed to analyse, which is what leaves the second burst unanalysed.
        ImportAIAnalysesByID analyses;
        analyse(analyses, a, 90, 10);
        analyse(analyses, d, 50, 10);
        load({a, b, d}, analyses);
    }
    // Maps a missing pair to an empty list, so a failed expectation prints a readable mismatch
    // instead of dereferencing an empty optional.
    static std::vector<std::string> pairNames(const std::optional<ImportCompareSelection>& pair) {
        if (!pair) return {};
        return names(pair->items);
    }
    // These are empty until loadThree fills them, so tests that index them must call it first.
    std::vector<ImportMediaItem> a, b, d;
};

TEST_P(WorkspaceSelection, ShownPhotosSelectionAndComparePair) {
    loadThree();
    auto c = controller();
    const auto& model = c->model();
    {
        SCOPED_TRACE("no selection: the first visible photo and its neighbour");
        // 3 bursts of 3 photos under the default filter gives 9 visible photos.
        ASSERT_EQ(model.visibleItems().size(), 9u);
        // With no selected id, the current photo falls back to the first visible one, a-0.
        EXPECT_EQ(c->position().photos().selectedItem()->id, a[0].id);
        // The pair is the current photo and the next visible one.
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"a-0", "a-1"}));
        // A fallback current photo does not count as a selection: both the active set and the
        // ordered list stay empty.
        EXPECT_TRUE(c->position().photos().activePhotoSelectionIDs().empty());
        EXPECT_TRUE(c->position().photos().selectedPhotoIDsInVisibleOrder().empty());
    }
    {
        SCOPED_TRACE("the last visible photo pairs with the one before it");
        // d-2 is the ninth and last visible photo, so there is no next photo and the pair takes
        // the previous one instead.
        scanner.setSelectedID(d[2].id);
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"d-2", "d-1"}));
        // Once an id is explicitly selected, it alone forms the active selection set.
        EXPECT_EQ(c->position().photos().activePhotoSelectionIDs(), (std::set<std::filesystem::path>{d[2].id}));
    }
    {
        SCOPED_TRACE("a selected id the scanner does not hold, not visible: no current photo");
        // An id that matches nothing leaves no current photo, yet the compare pair still falls
        // back to the first two visible photos.
        scanner.setSelectedID(std::filesystem::path("/src/gone.jpg"));
        EXPECT_FALSE(c->position().photos().selectedItem().has_value());
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"a-0", "a-1"}));
        // Reset so the later blocks start with no scanner selection.
        scanner.setSelectedID(std::nullopt);
    }
    {
        SCOPED_TRACE("a multi-selection none of which is visible");
        // Under the keepers filter, rating a-1 at 2 makes it the single visible photo.
        WorkspaceStateTestAccess::set<BurstsField::filter>(c->bursts(), ImportFilter::keepers);
        scanner.setRating(2, a[1].id);
        // Both selected photos are hidden by the filter.
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), ImportPhotoIDSet{d[0].id, d[1].id});
        // The active set keeps hidden members; only the visible-order list drops them.
        EXPECT_EQ(c->position().photos().activePhotoSelectionIDs().size(), 2u);
        EXPECT_TRUE(c->position().photos().selectedPhotoIDsInVisibleOrder().empty());
        // The set's member is chosen stably: the smallest id when none is visible.
        EXPECT_EQ(c->position().photos().selectedItemIDForCompare(), d[0].id);
        // One visible photo: no pair, though the source holds others.
        EXPECT_EQ(model.visibleItems().size(), 1u);
        EXPECT_FALSE(c->culling().compare().comparePair().has_value());
        // Opening a pair stays possible because the source holds more photos than the filter
        // shows.
        EXPECT_TRUE(c->culling().compare().canOpenComparePair());
        WorkspaceStateTestAccess::set<BurstsField::filter>(c->bursts(), ImportFilter::all);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), ImportPhotoIDSet{d[1].id, a[2].id});
        // Ordered by visible position: burst a comes before burst d, so a-2 precedes d-1 whatever
        // order the set holds.
        EXPECT_EQ(c->position().photos().selectedPhotoIDsInVisibleOrder(), (std::vector<std::filesystem::path>{a[2].id, d[1].id}));
        EXPECT_EQ(c->position().photos().selectedItemIDForCompare(), a[2].id);  // the member shown first
        // Clear the selection so the compare-slot block depends only on the slots.
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), {});
    }
    {
        SCOPED_TRACE("compare slots");
        // Both slots name b-1, so the explicit slots do not form a pair and the default a-0/a-1
        // pair is used.
        WorkspaceStateTestAccess::set<CullingField::compareLeftID>(c->culling(), b[1].id);
        WorkspaceStateTestAccess::set<CullingField::compareRightID>(c->culling(), b[1].id);
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"a-0", "a-1"}));  // same photo twice
        // The caption still lists both slots by file name, even though they name the same photo.
        EXPECT_EQ(c->culling().compare().compareStatusText(), "A b-1.jpg  B b-1.jpg");
        // Two distinct known ids form the pair, left slot first: b-1 then d-2.
        WorkspaceStateTestAccess::set<CullingField::compareRightID>(c->culling(), d[2].id);
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"b-1", "d-2"}));
        EXPECT_TRUE(c->culling().compare().canOpenComparePair());
        // An unknown left id drops the A part of the caption and breaks the explicit pair.
        WorkspaceStateTestAccess::set<CullingField::compareLeftID>(c->culling(), std::filesystem::path("/src/gone.jpg"));
        EXPECT_EQ(c->culling().compare().compareStatusText(), "B d-2.jpg");
        EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"a-0", "a-1"}));
        WorkspaceStateTestAccess::set<CullingField::compareRightID>(c->culling(), std::nullopt);
        // With left unknown and right empty, no slot resolves, so there is no caption at all.
        EXPECT_FALSE(c->culling().compare().compareStatusText().has_value());
        WorkspaceStateTestAccess::set<CullingField::compareLeftID>(c->culling(), a[0].id);
        // A single known slot is enough for a caption.
        EXPECT_EQ(c->culling().compare().compareStatusText(), "A a-0.jpg");
        WorkspaceStateTestAccess::set<CullingField::compareLeftID>(c->culling(), std::nullopt);
    }
    {
        SCOPED_TRACE("Best Shots: the focused card wins over a multi-selection; empty while scanning");
        // Switching to Best Shots while a multi-selection of two a photos is set.
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::bestShots);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), ImportPhotoIDSet{a[1].id, a[2].id});
        EXPECT_EQ(model.visibleItems().size(), 3u);  // top 1 of each burst
        // The focus state's card id replaces the multi-selection: the active set, the current
        // photo and the compare id all become d-0.
        c->core().caches().bestShotsFocusState.setSelectedItemID(d[0].id);
        EXPECT_EQ(c->position().photos().activePhotoSelectionIDs(), (std::set<std::filesystem::path>{d[0].id}));
        EXPECT_EQ(c->position().photos().selectedItem()->id, d[0].id);
        EXPECT_EQ(c->position().photos().selectedItemIDForCompare(), d[0].id);
        // While a scan runs, the Best Shots surface shows nothing.
        scanner.setIsScanning(true);
        EXPECT_TRUE(model.visibleItems().empty());
        scanner.setIsScanning(false);
        // The analysis targets of the Best Shots surface: the pending photos of every burst.
        EXPECT_EQ(names(model.aiAnalysisTargetItems()), names(b));
    }
}

TEST_P(WorkspaceSelection, AnalysisTargetsAndTheScoreOrderOffer) {
    loadThree();
    auto c = controller();
    const auto& model = c->model();
    // The aiTop filter outside Best Shots: every date-scope photo, in the settings' order.
    store.update([](SelvaneSettings& s) {
        s.importPhotoSortOrder = ImportPhotoSortOrder::captureDate;
        s.importPhotoSortReversed = true;
    });
    WorkspaceStateTestAccess::set<BurstsField::filter>(c->bursts(), ImportFilter::aiTop);
    // The expectation is the scanner's item order reversed, which this test takes to match the
    // reversed capture-date order.
    auto expected = names(scanner.items());
    std::ranges::reverse(expected);
    EXPECT_EQ(names(model.aiAnalysisTargetItems()), expected);
    WorkspaceStateTestAccess::set<BurstsField::filter>(c->bursts(), ImportFilter::all);
    EXPECT_EQ(model.aiAnalysisTargetItems().size(), 9u);  // the shown photos
    // Bursts a and d carry scores, so the score order is offered across all bursts.
    EXPECT_TRUE(model.scoreSortAvailableInCurrentContext());

    // An opened burst without analyses: its pending photos; no score order,
    // even though other bursts have scores.
    open(*c, burstHolding(model, b[0].id));
    EXPECT_EQ(names(model.aiAnalysisTargetItems()), names(b));
    EXPECT_FALSE(model.scoreSortAvailableInCurrentContext());
    // Close the burst so the last check is made on the overview again.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);

    // Nothing visible is scored: the score order is not offered.
    WorkspaceStateTestAccess::set<BurstsField::filter>(c->bursts(), ImportFilter::keepers);
    // With only b-0 rated under keepers, every visible photo comes from the unscored burst.
    scanner.setRating(1, b[0].id);
    EXPECT_FALSE(model.scoreSortAvailableInCurrentContext());
}

TEST_P(WorkspaceSelection, ShortlistFeedsTheSplitTheShownPhotosAndTheComparePair) {
    const auto s = burst("s", 6, 0);
    ImportAIAnalysesByID analyses;
    // Sorted by score the photos are s-1 95, s-3 90, s-5 85, s-0 60, s-2 50, s-4 40. The top three
    // form the shortlist and the rest follow in the same descending order.
    const double scores[] = {60, 95, 50, 90, 40, 85};
    for (int i = 0; i < 6; ++i) analyses[s[i].id] = scored(scores[i]);
    load({s}, analyses);
    auto c = controller();
    const auto& model = c->model();
    const auto opened = burstHolding(model, s[0].id);
    // A manual auto-keep rule is stored for this burst id before it is opened, so the opening
    // already sees it.
    ImportAutoKeepRules manual;
    manual.mode = ImportAutoKeepMode::manual;
    store.update([&](SelvaneSettings& settings) { settings.importBurstPreviewRulesByBurstID[opened.id] = manual; });
    open(*c, opened);
    EXPECT_EQ(names(model.openedBurstValues().openedBurstShortlistItems()), (std::vector<std::string>{"s-1", "s-3", "s-5"}));
    EXPECT_TRUE(model.openedBurstValues().showsOpenedBurstSplit());
    // The shown photos are the shortlist followed by the Not prioritized photos.
    EXPECT_EQ(names(model.visibleItems()), (std::vector<std::string>{"s-1", "s-3", "s-5", "s-0", "s-2", "s-4"}));
    // The pair is the first two shown photos, both from the shortlist.
    EXPECT_EQ(pairNames(c->culling().compare().comparePair()), (std::vector<std::string>{"s-1", "s-3"}));

    // Moments that hide every Not prioritized photo end the split.
    ImportBurstStack moment;
    // The moment holds s-5 and all three Not prioritized photos, with s-5 as its card.
    moment.items = {s[5], s[0], s[2], s[4]};
    moment.representativeItem = s[5];
    WorkspaceStateTestAccess::set<BurstsField::openedBurstStacks>(c->bursts(), {moment});
    // The stack key is read back from the model after the stacks are set, so it names the stack
    // just installed.
    WorkspaceStateTestAccess::set<BurstsField::openedBurstStackKey>(c->bursts(), *model.openedBurstValues().currentOpenedBurstStackKey());
    EXPECT_FALSE(model.openedBurstValues().showsOpenedBurstSplit());
    // Once the split ends, the filmstrip shows only the shortlist.
    EXPECT_EQ(names(model.openedBurstValues().openedBurstFilmstripDisplayItems()), (std::vector<std::string>{"s-1", "s-3", "s-5"}));

    // A mark shows in the shown photos at once.
    scanner.setRating(5, s[4].id);
    // visibleItems is read after the rating and copied, so the test sees the rating as it was at
    // that moment.
    const auto shown = model.visibleItems();
    const auto marked = std::ranges::find(shown, s[4].id, &ImportMediaItem::id);
    ASSERT_NE(marked, shown.end());
    EXPECT_EQ(marked->rating, 5);
}

// --------------------------------------------------------------- navigation

ImportBurstSummary summary(const std::string& id, std::int64_t index, std::vector<ImportMediaItem> items) {
    // Builds a burst summary whose representative is its first photo; an empty list leaves the
    // representative unset.
    ImportBurstSummary s;
    s.id = id;
    s.index = index;
    s.items = std::move(items);
    if (!s.items.empty()) s.representativeItem = s.items.front();
    return s;
}

// Collects item ids into a set; duplicate ids collapse.
ImportPhotoIDSet idsOf(const std::vector<ImportMediaItem>& items) {
    ImportPhotoIDSet ids;
    for (const auto& item : items) ids.insert(item.id);
    return ids;
}

TEST_P(WorkspaceSelection, NavigationFollowsTheFrozenOrderWhileTheBurstIsFilteredOut) {
    loadThree();
    auto c = controller();
    const auto& model = c->model();
    const auto all = model.allBurstSummaries();
    ASSERT_EQ(all.size(), 3u);
    open(*c, all[1]);
    // Freezes the navigation order as all three bursts, so the opened b sits at index 1.
    c->bursts().navigation().updateOpenedBurstNavigationContext(all[1].id, all);
    EXPECT_EQ(c->bursts().state().openedBurstNavigationIndex, 1);
    // Filtering hides the opened burst, but the list keeps the frozen order of three with the
    // opened burst in the middle.
    const std::vector<ImportBurstSummary> visible{all[0], all[2]};
    const auto list = model.openedBurstNavigationSummariesForCurrentFilter(visible);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].id, all[1].id);
    // Visible again: the visible list.
    EXPECT_EQ(model.openedBurstNavigationSummariesForCurrentFilter(all).size(), 3u);
    // Every frozen id gone after a rescan: the visible list.
    WorkspaceStateTestAccess::set<BurstsField::openedBurstNavigationIDs>(c->bursts(), ImportTextList{"x", "y"});
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "x");
    EXPECT_EQ(model.openedBurstNavigationSummariesForCurrentFilter(visible).size(), 2u);
    // Clearing empties the frozen ids and drops the index.
    c->bursts().navigation().clearOpenedBurstNavigationContext();
    EXPECT_TRUE(c->bursts().state().openedBurstNavigationIDs.empty());
    EXPECT_FALSE(c->bursts().state().openedBurstNavigationIndex.has_value());

    // The overview's selected burst.
    EXPECT_EQ(model.selectedBurst()->id, model.burstSummaries().front().id);
    // An id that matches no summary yields no selected burst instead of a fallback.
    WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(c->bursts(), "missing");
    EXPECT_FALSE(model.selectedBurst().has_value());
}

TEST_P(WorkspaceSelection, RelinkCases) {
    const auto photos10 = burst("r", 10, 0);
    // Splits the ten photos into six and four, as a rescan might.
    const std::vector<ImportMediaItem> six(photos10.begin(), photos10.begin() + 6), four(photos10.begin() + 6,
                                                                                         photos10.end());
    const auto other = burst("o", 5, 1);
    // Photos whose ids match an anchor's in length and last bytes but not
    // in full (the same names in another folder), and ids of a few bytes.
    const auto renamed = [](std::vector<ImportMediaItem> items, const std::function<std::string(std::string)>& name) {
        for (auto& item : items) item.id = name(item.id.native());
        return items;
    };
    const auto twins = renamed(six, [](std::string id) {
        // Only the first character changes: anything but 'x' becomes 'x' and 'x' becomes 'y'. The
        // twin keeps the length and the tail but never equals the original.
        id.front() = id.front() == 'x' ? 'y' : 'x';
        return id;
    });
    int tinyNumber = 0;
    // The ids become t0, t1 and t2, in call order.
    const auto tiny = renamed({other[0], other[1], other[2]}, [&tinyNumber](const std::string&) {
        return "t" + std::to_string(tinyNumber++);
    });
    // Each case gives the state before the relink (anchors, current photo, selected photos) and
    // the expected return value, winner, current photo and selection afterwards.
    struct Case {
        std::string name;
        std::vector<ImportBurstSummary> summaries;
        ImportPhotoIDSet anchors;
        std::optional<std::filesystem::path> selected;
        ImportPhotoIDSet selectedPhotos;
        bool relinked;
        std::string winner;
        std::optional<std::filesystem::path> current;
        ImportPhotoIDSet selectionAfter;
    };
    // The winner is the burst holding the most anchors; ties go to the burst with more photos,
    // then to the earlier burst. The selection is trimmed to the winner, and a current photo
    // outside it becomes the winner's first photo. In the last case, with an empty anchor set, the
    // current and selected photos act as anchors; twins[0] is not in the winner and is dropped.
    const std::vector<Case> cases{
        {"split 10 into 6 and 4: the 6 wins and keeps the current photo", {summary("s4", 0, four), summary("s6", 1, six)},
         idsOf(photos10), six[2].id, {six[2].id, four[1].id}, true, "s6", six[2].id, {six[2].id}},
        {"current photo in the losing burst, no selected photo left: the winner's first review photo",
         {summary("s6", 0, six), summary("s4", 1, four)}, idsOf(six), four[0].id, {}, true, "s6", six[0].id,
         {six[0].id}},
        {"equal overlap: the burst with more photos", {summary("small", 0, {six[0], six[1], six[2]}),
         summary("big", 1, {six[3], six[4], six[5], other[0], other[1]})}, idsOf(six), std::nullopt, {}, true, "big",
         six[3].id, {six[3].id}},
        {"equal overlap and size: the earlier burst", {summary("first", 0, {six[0], six[1], six[2]}),
         summary("second", 1, {six[3], six[4], six[5]})}, idsOf(six), std::nullopt, {}, true, "first", six[0].id,
         {six[0].id}},
        {"no anchor in any burst: nothing changes", {summary("o", 0, other)}, idsOf(six), six[1].id, {six[1].id},
         false, "", six[1].id, {six[1].id}},
        {"no anchors at all: nothing changes", {summary("o", 0, other)}, {}, std::nullopt, {}, false, "",
         std::nullopt, {}},
        {"the same names in another folder are not anchors", {summary("twins", 0, twins),
         summary("few", 1, {six[4], six[5]})}, idsOf(six), std::nullopt, {}, true, "few", six[4].id, {six[4].id}},
        {"only ids like an anchor's: nothing changes", {summary("twins", 0, twins)}, idsOf(six), std::nullopt, {},
         false, "", std::nullopt, {}},
        {"ids shorter than the fingerprint; the selected photo kept, the one outside trimmed",
         {summary("one", 0, {tiny[0]}), summary("two", 1, {tiny[1], tiny[2]})}, idsOf({tiny[1], tiny[2]}),
         tiny[2].id, {tiny[2].id, tiny[0].id}, true, "two", tiny[2].id, {tiny[2].id}},
        {"the current photo and selected photos alone are anchors: the selected photo's burst",
         {summary("s4", 0, four), summary("s6", 1, six)}, {}, six[1].id, {six[1].id, six[3].id, twins[0].id}, true,
         "s6", six[1].id, {six[1].id, six[3].id}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto c = controller();
        // Every case starts from opened burst "old", which no summary holds, so a relink has to
        // choose a new burst.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "old");
        WorkspaceStateTestAccess::set<BurstsField::openedBurstAnchorItemIDs>(c->bursts(), test.anchors);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), test.selectedPhotos);
        // The photo selection anchor starts on four[3], which shows whether a relink resets it.
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(c->culling(), four[3].id);
        scanner.setSelectedID(test.selected);
        EXPECT_EQ(c->bursts().navigation().relinkOpenedBurstIfNeeded(test.summaries), test.relinked);
        EXPECT_EQ(scanner.selectedID(), test.current);
        EXPECT_EQ(c->position().state().selectedPhotoIDs, test.selectionAfter);
        // Without a relink, the opened burst and the selection anchor stay as they were.
        if (!test.relinked) {
            EXPECT_EQ(c->position().state().openedBurstID, "old");
            EXPECT_EQ(c->position().state().photoSelectionAnchorID, four[3].id);
            continue;
        }
        // A relink makes the winner the opened burst, the selected burst, the only selected burst
        // and the burst selection anchor.
        EXPECT_EQ(c->position().state().openedBurstID, test.winner);
        EXPECT_EQ(c->position().state().selectedBurstID, test.winner);
        EXPECT_EQ(c->position().state().selectedBurstIDs, ImportTextSet{test.winner});
        EXPECT_EQ(c->position().state().burstSelectionAnchorID, test.winner);
        ASSERT_TRUE(c->position().state().openedBurstSnapshot.has_value());
        EXPECT_EQ(c->position().state().openedBurstSnapshot->id, test.winner);
        // The anchors are reset to the winner's photos, so the next relink compares against them.
        EXPECT_EQ(c->bursts().state().openedBurstAnchorItemIDs, idsOf(c->position().state().openedBurstSnapshot->items.toVector()));
        // The navigation list is rebuilt from every summary passed in, not only from the winner.
        EXPECT_EQ(c->bursts().state().openedBurstNavigationIDs.size(), test.summaries.size());
        // The photo selection anchor follows the current photo, or becomes empty when there is
        // none.
        EXPECT_EQ(c->position().state().photoSelectionAnchorID, test.current);
    }

    // The opened id still present: its snapshot, anchors and navigation are refreshed.
    auto c = controller();
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), "s6");
    // Even when the opened id is still present, the call reports true because it refreshes the
    // burst's state.
    EXPECT_TRUE(c->bursts().navigation().relinkOpenedBurstIfNeeded({summary("s4", 0, four), summary("s6", 1, six)}));
    // s6 is the second summary, so its navigation index is 1.
    EXPECT_EQ(c->bursts().state().openedBurstNavigationIndex, 1);
    EXPECT_EQ(c->bursts().state().openedBurstAnchorItemIDs, idsOf(six));
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), std::nullopt);
    // With no burst open there is nothing to relink, and the call returns false.
    EXPECT_FALSE(c->bursts().navigation().relinkOpenedBurstIfNeeded({summary("s6", 0, six)}));
}

// Runs every WorkspaceSelection test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(Memo, WorkspaceSelection, ::testing::Bool());

}  // namespace
}  // namespace workspace_selection_test
}  // namespace kelvora::testing
