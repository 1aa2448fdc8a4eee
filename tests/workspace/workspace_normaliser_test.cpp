// The workspace normalisers over the fake scanner and the real model: what
// they drop, what they fall back to, and the opened burst kept under its new
// id when a scope change renumbers the bursts.
#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_normaliser_test {
namespace {

using kelvora::test::analysesFor;
using kelvora::test::photos;
using kelvora::test::utc;

// loadTwoDays fills the scanner and only then builds the controller and the normaliser. Tests must
// call it first, because controller and normaliser stay null until it runs.
class WorkspaceNormalisers : public WorkspaceFixture {
protected:
    // Two local days (New York): three bursts of three on March 10, two on March 11.
    void loadTwoDays() {
        std::vector<ImportMediaItem> items;
        // Three bursts on day 10 and two on day 11, three photos each: 15 rows. Rows 0 to 8 fall
        // on the 10th and rows 9 to 14 on the 11th, in burst order.
        for (const auto& [day, count] : std::vector<std::pair<int, int>>{{10, 3}, {11, 2}}) {
            for (int b = 0; b < count; ++b) {
                auto part = photos("d" + std::to_string(day) + "b" + std::to_string(b), 3,
                                   utc(2026, 3, day, 15, 10 * b), 0.5);
                items.insert(items.end(), part.begin(), part.end());
            }
        }
        auto byID = analysesFor(items);
        // Each analysis is replaced by a copy stamped with the fixture's modelVersion; the map
        // entry then points to the copy.
        for (auto& [id, a] : byID) {
            auto copy = std::make_shared<ImportAIAnalysis>(*a);
            copy->modelVersion = modelVersion;
            a = copy;
        }
        scanner.setItems(items);
        scanner.setAIAnalyses(byID);
        controller = makeController();
        // The empty visibleItems hook leaves the gallery's own list in charge. The ensure hook
        // only records its two flags so tests can check the call.
        normaliser = std::make_unique<WorkspaceNormaliser>(
            *controller, WorkspaceNormaliser::Hooks{.visibleItems = {}, .ensurePrimaryPhotoReviewOpenedIfNeeded =
                                                        [this](bool force, bool duringScan) {
                                                            ensureCalls.push_back({force, duringScan});
                                                        }});
    }
    const ImportMediaItem& item(std::size_t i) { return scanner.items().at(i); }
    const WorkspaceState& state() { return controller->state(); }
    // Opens burst `index` of the overview with photo `photo` selected.
    void openBurst(std::size_t index, std::size_t photo) {
        const auto burst = controller->model().burstSummaries().at(index);
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), burst.id);
        normaliser->rememberOpenedBurstAnchors(burst);
        scanner.setSelectedID(item(photo).id);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), ImportPhotoIDSet{item(photo).id});
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), item(photo).id);
    }

    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<WorkspaceNormaliser> normaliser;
    // One (force, duringScan) pair per call of the ensure hook.
    std::vector<std::pair<bool, bool>> ensureCalls;
};

TEST_F(WorkspaceNormalisers, SessionsAndDays) {
    loadTwoDays();
    const auto& sessions = controller->model().reviewSessionOptions();
    ASSERT_GE(sessions.size(), 2u);
    ImportTextSet every;
    // The set of every session ID currently offered.
    for (const auto& s : sessions) every.insert(s.id);
    struct Case {
        const char* name;
        ImportTextSet chosen;
        ImportTextSet want;
    };
    // An empty set means all sessions. Choosing every session, or only sessions that no longer
    // exist, normalises to it.
    const std::vector<Case> cases = {
        {"every session collapses to all", every, {}},
        {"one session stays", {sessions.front().id}, {sessions.front().id}},
        {"a vanished session is dropped, leaving all", {"gone"}, {}},
        {"vanished dropped beside a kept one", {"gone", sessions.back().id}, {sessions.back().id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(controller->bursts(), c.chosen);
        normaliser->normalizeReviewSessionFilter();
        EXPECT_EQ(controller->bursts().state().selectedReviewSessionIDs, c.want);
    }

    // Days: an unknown key becomes the first day; a custom range returns to
    // the full span on every call.
    WorkspaceStateTestAccess::set<BurstsField::selectedReviewSessionIDs>(controller->bursts(), {});
    // An unknown day key, together with a one-hour range on March 11, so both the key and the
    // range have to be normalised.
    WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), "2020-01-01");
    WorkspaceStateTestAccess::set<BurstsField::rangeStart>(controller->bursts(), utc(2026, 3, 11, 0));
    WorkspaceStateTestAccess::set<BurstsField::rangeEnd>(controller->bursts(), utc(2026, 3, 11, 1));
    normaliser->syncDateDefaults();
    const auto& days = controller->model().dateOptions();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(controller->bursts().state().selectedDateKey, days.front().key);
    // min and max are used because the test does not assume the options are in date order.
    EXPECT_EQ(controller->bursts().state().rangeStart, std::min(days[0].date, days[1].date));
    EXPECT_EQ(controller->bursts().state().rangeEnd, std::max(days[0].date, days[1].date));
    WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), days.back().key);
    normaliser->syncDateDefaults();
    EXPECT_EQ(controller->bursts().state().selectedDateKey, days.back().key) << "a known day stays";

    // With no photos there are no date options. The key becomes "" and the previous range start is
    // left as it was.
    scanner.setItems({});
    const auto before = controller->bursts().state().rangeStart;
    normaliser->syncDateDefaults();
    EXPECT_EQ(controller->bursts().state().selectedDateKey, "");
    EXPECT_EQ(controller->bursts().state().rangeStart, before) << "no day keeps the range";
}

TEST_F(WorkspaceNormalisers, GalleryModeAndFilterAreUndoneOneAtATime) {
    loadTwoDays();
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    // Only the gallery mode is undone, photos back to bursts; the filter waits for the next call.
    normaliser->normalizeGalleryState();
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::keepers) << "stops after the gallery mode";
    EXPECT_TRUE(ensureCalls.empty());
    // The second call undoes the filter.
    normaliser->normalizeGalleryState();
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_TRUE(ensureCalls.empty());
    // With no burst open on Photo Review: open the first burst, forced, during a scan too.
    scanner.setIsScanning(true);
    // Mode and filter are already back to their defaults, so this call reaches the opening step
    // during the scan.
    normaliser->normalizeGalleryState();
    ASSERT_EQ(ensureCalls.size(), 1u);
    EXPECT_EQ(ensureCalls.front(), std::make_pair(true, true));
    EXPECT_TRUE(controller->bursts().state().showOpenedBurstLeftOut);
}

TEST_F(WorkspaceNormalisers, CompareSlotsAndSelection) {
    loadTwoDays();
    WorkspaceStateTestAccess::set<CullingField::compareLeftID>(controller->culling(), ImportPhotoID("/gone.jpg"));
    WorkspaceStateTestAccess::set<CullingField::compareRightID>(controller->culling(), item(1).id);
    // The left slot names a photo that is not in the list, so it is cleared. The right slot holds
    // item 1, which exists, so it stays.
    normaliser->normalizeCompareSelection();
    EXPECT_EQ(controller->culling().state().compareLeftID, std::nullopt);
    EXPECT_EQ(controller->culling().state().compareRightID, std::optional(item(1).id));

    struct Case {
        const char* name;
        std::vector<std::size_t> visible;
        std::optional<std::size_t> selected;
        std::vector<std::size_t> multi;
        std::optional<std::size_t> wantSelected;
        std::vector<std::size_t> wantMulti;
    };
    // Indices are rows of the two-day list. In the third case 2 is hidden: 3 is the first visible
    // photo that was multi-selected, so it becomes current and the set shrinks to {3, 4}.
    const std::vector<Case> cases = {
        {"nothing visible clears all", {}, 2, {2, 3}, std::nullopt, {}},
        {"visible selection stays", {1, 2, 3}, 2, {}, 2, {2}},
        {"filtered-out photo moves to first visible selected", {1, 3, 4}, 2, {4, 3, 2}, 3, {3, 4}},
        {"else to the first visible photo", {5, 6}, 2, {}, 5, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook is replaced per case. Its lambda reads c by reference, which is fine because
        // normalizeSelection runs within the same iteration.
        normaliser->setHooks({.visibleItems =
                                  [&] {
                                      std::vector<ImportMediaItem> v;
                                      for (auto i : c.visible) v.push_back(item(i));
                                      return v;
                                  },
                              .ensurePrimaryPhotoReviewOpenedIfNeeded = {}});
        scanner.setSelectedID(c.selected ? std::optional(item(*c.selected).id) : std::nullopt);
        ImportPhotoIDSet multi;
        for (auto i : c.multi) multi.insert(item(i).id);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), multi);
        // The anchor starts at item 2 in every case; afterwards it must equal the new current
        // photo.
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), item(2).id);
        normaliser->normalizeSelection();
        const auto want = c.wantSelected ? std::optional(item(*c.wantSelected).id) : std::nullopt;
        EXPECT_EQ(scanner.selectedID(), want);
        ImportPhotoIDSet wantMulti;
        for (auto i : c.wantMulti) wantMulti.insert(item(i).id);
        EXPECT_EQ(controller->position().state().selectedPhotoIDs, wantMulti);
        EXPECT_EQ(controller->position().state().photoSelectionAnchorID, want) << "the anchor follows";
    }
}

// Without a hook the gallery's own list decides, in its sorted order:
// keepers only, capture order reversed, so the listed photos are 14, 9, 4, 1.
TEST_F(WorkspaceNormalisers, SelectionWithinTheSortedFilteredPhotos) {
    loadTwoDays();
    // Picking rows 1, 4, 9 and 14 makes them the keepers the filter lists.
    for (const std::size_t row : {1u, 4u, 9u, 14u}) scanner.pick(item(row).id);
    // No burst is open, so these gallery settings decide the list order: newest capture first.
    store.update([](SelvaneSettings& s) {
        s.importPhotoSortOrder = ImportPhotoSortOrder::captureDate;
        s.importPhotoSortReversed = true;
    });
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    struct Case {
        const char* name;
        std::optional<std::size_t> selected;
        std::vector<std::size_t> multi;
        std::optional<std::size_t> anchor;
        std::size_t wantSelected;
        std::vector<std::size_t> wantMulti;
        std::size_t wantAnchor;
    };
    // Third case: the list is 14, 9, 4, 1 and the current photo 2 is not in it. 9 comes first in
    // list order among {1, 9, 3}, so it becomes current and anchor, and the set keeps 1 and 9. In
    // the second case the anchor 3 is not listed and gives way to the current photo 9.
    const std::vector<Case> cases = {
        {"listed current keeps its listed set and anchor", 4, {4, 9, 2}, 9, 4, {4, 9}, 9},
        {"listed current fills an empty set and a dropped anchor", 9, {}, 3, 9, {9}, 9},
        {"unlisted current: the first listed selected photo in list order", 2, {1, 9, 3}, 1, 9, {1, 9}, 9},
        {"nothing listed selected: the list's first photo", 2, {3}, std::nullopt, 14, {14}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setSelectedID(c.selected ? std::optional(item(*c.selected).id) : std::nullopt);
        ImportPhotoIDSet multi;
        for (auto i : c.multi) multi.insert(item(i).id);
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), multi);
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(
            controller->culling(), c.anchor ? std::optional(item(*c.anchor).id) : std::nullopt);
        normaliser->normalizeSelection();
        EXPECT_EQ(scanner.selectedID(), std::optional(item(c.wantSelected).id));
        ImportPhotoIDSet wantMulti;
        for (auto i : c.wantMulti) wantMulti.insert(item(i).id);
        EXPECT_EQ(controller->position().state().selectedPhotoIDs, wantMulti);
        EXPECT_EQ(controller->position().state().photoSelectionAnchorID, std::optional(item(c.wantAnchor).id));
    }
    // A filter that lists nothing clears the selection.
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::rejects);
    // No photo is rejected, so the list is empty and the current photo, the set and the anchor are
    // all cleared.
    normaliser->normalizeSelection();
    EXPECT_EQ(scanner.selectedID(), std::nullopt);
    EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, std::nullopt);
}

TEST_F(WorkspaceNormalisers, ADateFilterChangeKeepsTheOpenedBurstUnderItsNewID) {
    loadTwoDays();
    openBurst(4, 13);  // burst 5: the second of March 11
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::photoReview);
    // Kept so the test can show that the burst's ID changed under the new scope.
    const auto oldID = *controller->position().state().openedBurstID;
    WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
    // Scoping to March 11 leaves two bursts. The burst opened as index 4 is now index 1.
    WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), "2026-03-11");
    const auto& renumbered = controller->model().burstSummaries();
    ASSERT_EQ(renumbered.size(), 2u);
    ASSERT_NE(renumbered[1].id, oldID) << "ids carry their position";

    // The opened burst must move to renumbered[1] and stay open. The selection must survive, and
    // no new opening is requested through the hook.
    normaliser->normalizeGalleryState();
    ASSERT_TRUE(controller->position().state().openedBurstID);
    EXPECT_EQ(*controller->position().state().openedBurstID, renumbered[1].id);
    EXPECT_EQ(controller->position().state().selectedBurstID, controller->position().state().openedBurstID);
    EXPECT_EQ(scanner.selectedID(), std::optional(item(13).id));
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{item(13).id});
    // The burst's position within the two March 11 bursts.
    EXPECT_EQ(controller->bursts().state().openedBurstNavigationIndex, std::optional<std::int64_t>(1));
    EXPECT_TRUE(ensureCalls.empty());
}

TEST_F(WorkspaceNormalisers, AFilterThatHidesTheOpenedBurstStillClosesIt) {
    loadTwoDays();
    // Burst 2's photos have no analysis: it alone needs analysis.
    auto analyses = scanner.aiAnalyses();
    // Rows 3 to 5 form the second burst of March 10; they lose their analyses.
    for (std::size_t i = 3; i < 6; ++i) analyses.erase(item(i).id);
    scanner.setAIAnalyses(analyses);
    openBurst(0, 1);
    WorkspaceStateTestAccess::set<BurstsField::returnSurfaceModeAfterOpenedBurst>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    // The needsAI filter keeps only that burst, so burst 0, which is open, is hidden.
    WorkspaceStateTestAccess::set<BurstsField::burstTypeFilters>(controller->bursts(), ImportBurstTypeFilterSet{ImportBurstTypeFilter::needsAI});
    ASSERT_EQ(controller->model().burstSummaries().size(), 1u);

    // Closing returns to the stored bestShots surface. The overview's remaining burst becomes
    // selected, and the anchors and snapshot are dropped.
    normaliser->normalizeGalleryState();
    EXPECT_EQ(controller->position().state().openedBurstID, std::nullopt);
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots) << "back to where it was opened from";
    EXPECT_EQ(controller->position().state().selectedBurstID, std::optional(controller->model().burstSummaries().front().id));
    EXPECT_TRUE(controller->bursts().state().openedBurstAnchorItemIDs.empty());
    EXPECT_FALSE(controller->position().state().openedBurstSnapshot);
}

TEST_F(WorkspaceNormalisers, BestShotsScanCompletionResetsWithoutStopping) {
    loadTwoDays();
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::rejects);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    WorkspaceStateTestAccess::set<CullingField::eyeSheetMode>(controller->culling(), true);
    WorkspaceStateTestAccess::set<CullingField::compareRightID>(controller->culling(), ImportPhotoID("/gone.jpg"));
    // A single call resets the gallery mode, the filter, the export screen, the eye sheet and the
    // stale compare slot together, unlike normalizeGalleryState, which undoes one per call.
    normaliser->normalizeBestShotsScanCompletionState();
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_FALSE(controller->bursts().state().showReviewExportScreen);
    EXPECT_FALSE(controller->culling().state().eyeSheetMode);
    EXPECT_EQ(controller->culling().state().compareRightID, std::nullopt);
}

}  // namespace
}  // namespace workspace_normaliser_test
}  // namespace kelvora::testing
