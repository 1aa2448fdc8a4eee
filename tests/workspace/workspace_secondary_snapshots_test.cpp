// Secondary review snapshots: current photo, inspected burst, burst
// snapshot lists and counts, compare set, window and source title.
#include <gtest/gtest.h>

#include "engine/review/import_auto_keep_planner.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_secondary_snapshots.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_secondary_snapshots_test {
namespace {

using kelvora::test::analysesFor;
using kelvora::test::photo;
using kelvora::test::photos;
using kelvora::test::utc;

// Fixture whose fields feed the snapshot sources. The lambdas in sources() capture this, so a test
// can change selected, visible, selectedIDs or scoreTools after building
// WorkspaceSecondarySnapshots, and the next snapshot call sees the new values.
class SecondarySnapshotsTest : public WorkspaceFixture {
protected:
    // Left empty, the selected-item source reports no selection; the second test relies on this to
    // fall back to the first visible photo.
    std::optional<ImportMediaItem> selected;
    std::vector<ImportMediaItem> visible;
    std::vector<ImportPhotoID> selectedIDs;
    bool scoreTools = true;

    // The compare pair, first review item and opened lists come back empty, and the auto-keep
    // rules are defaults. The keeper preview is the burst's first ranked photo, so it needs a
    // burst with at least one ranked item.
    WorkspaceSecondarySnapshots::Sources sources() {
        return {
            .selectedItem = [this] { return selected; },
            .visibleItems = [this]() -> const std::vector<ImportMediaItem>& { return visible; },
            .selectedPhotoIDsInVisibleOrder = [this] { return selectedIDs; },
            .comparePair = [] { return std::optional<ImportCompareSelection>(); },
            .firstReviewItem = [](const ImportBurstSummary&) { return std::optional<ImportMediaItem>(); },
            .scoreToolsEnabled = [this](const ImportBurstSummary&) { return scoreTools; },
            .autoKeepRules = [](const ImportBurstSummary&) { return ImportAutoKeepRules{}; },
            .keeperPreviewItems = [](const ImportBurstSummary& b) { return std::vector{b.rankedItems.front()}; },
            .openedBurstLists = [] { return WorkspaceSecondarySnapshots::OpenedBurstLists{}; },
        };
    }
    // Bursts of the given sizes, an hour apart, photos 0.5 s apart, with analyses.
    void load(const std::vector<int>& sizes) {
        std::vector<ImportMediaItem> items;
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            // Burst b starts at 10:00 plus b hours, with its photos half a second apart. The hour
            // gaps split the bursts and the short spacing keeps each one whole, as the two-burst
            // assertion in the first test expects.
            auto part = photos("b" + std::to_string(b), sizes[b], utc(2026, 3, 10, 10 + static_cast<int>(b)), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        // Items are set before analyses, so analysesFor covers exactly the photos just published.
        scanner.setItems(items);
        scanner.setAIAnalyses(analysesFor(items));
    }
};

TEST_F(SecondarySnapshotsTest, SnapshotCountsVisibilityAndOrder) {
    // The two sizes differ by one photo, and the first two cases expect their default left-out
    // visibility to differ: the 81-photo burst is hidden, the 80-photo burst is shown.
    load({81, 80});
    auto controller = makeController();
    const auto& model = controller->model();
    WorkspaceSecondarySnapshots snapshots(model, sources());
    const auto bursts = model.allBurstSummaries();
    ASSERT_EQ(bursts.size(), 2u);
    // The order of allBurstSummaries is not assumed, so the bursts are told apart by size.
    const auto& big = bursts[0].items.size() == 81 ? bursts[0] : bursts[1];
    const auto& small = bursts[0].items.size() == 81 ? bursts[1] : bursts[0];

    struct Case {
        const ImportBurstSummary* burst;
        std::optional<bool> override;
        bool visible;
    };
    for (const auto& c : std::vector<Case>{{&big, std::nullopt, false}, {&small, std::nullopt, true},
                                           {&big, true, true}, {&small, false, false}}) {
        // Each trace names the burst size and whether an override was set.
        SCOPED_TRACE(std::to_string(c.burst->items.size()) + (c.override ? " with override" : ""));
        ImportBurstVisibilityOverrides overrides;
        // A new map is built on every pass, so an override from an earlier case never carries into
        // the next one.
        if (c.override) overrides[c.burst->id] = *c.override;
        WorkspaceStateTestAccess::set<WorkspaceField::secondaryOpenedBurstLeftOutVisibilityOverrides>(controller->legacy(), overrides);
        const auto snapshot = snapshots.makeSecondaryBurstReviewSnapshot(*c.burst);
        EXPECT_EQ(snapshot.leftOutIsVisible, c.visible);
        EXPECT_EQ(snapshot.burstID, c.burst->id);
        EXPECT_EQ(snapshot.photoCount, static_cast<std::int64_t>(c.burst->items.size()));
        // Must be non-empty for the count check below to mean anything: hidden members are counted
        // in photoCount but not listed.
        const auto hidden = snapshots.secondaryBurstHiddenStackMemberIDs(*c.burst);
        EXPECT_FALSE(hidden.empty());
        // Hidden moment members are left out of the lists but still counted.
        EXPECT_EQ(snapshot.leftOutTotalCount + static_cast<std::int64_t>(
                                                   ImportAutoKeepPlanner::previewIDs(*c.burst, scanner.aiAnalyses(), {}).size()),
                  snapshot.photoCount);
        // No hidden stack member appears among the left-out snapshots.
        for (const auto& item : snapshot.leftOutItemSnapshots) EXPECT_FALSE(hidden.contains(item.id));
        // Because hidden members count toward the total but are not listed, the listed left-out
        // photos are fewer than leftOutTotalCount.
        EXPECT_LT(static_cast<std::int64_t>(snapshot.leftOutItemSnapshots.size()), snapshot.leftOutTotalCount);
    }

    // Without score tools the score order falls back to capture order; lists are empty.
    scoreTools = false;
    // The score sort is asked for while score tools are off, so the expected capture-date order
    // can only come from the fallback.
    store.update([](SelvaneSettings& s) { s.importBurstPhotoSortOrder = ImportPhotoSortOrder::aiScore; });
    const auto plain = snapshots.makeSecondaryBurstReviewSnapshot(small);
    EXPECT_TRUE(plain.shortlistItemSnapshots.empty());
    EXPECT_TRUE(plain.leftOutItemSnapshots.empty());
    EXPECT_EQ(plain.leftOutTotalCount, 0);
    EXPECT_FALSE(plain.leftOutIsVisible);
    ASSERT_GE(plain.primaryItemSnapshots.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(plain.primaryItemSnapshots, [](const auto& a, const auto& b) {
        return *a.captureDate < *b.captureDate;
    }));
    // Runs any main-thread work the model queued before the fixture is torn down.
    drainMainQueue();
}

TEST_F(SecondarySnapshotsTest, CurrentPhotoBurstCompareWindowAndTitle) {
    auto controller = makeController();
    WorkspaceSecondarySnapshots snapshots(controller->model(), sources());
    // No photos are loaded yet, so the title, the selected item and the inspected burst are all
    // empty.
    EXPECT_EQ(snapshots.secondaryReviewSourceTitle(), "No source");
    EXPECT_FALSE(snapshots.secondaryReviewSelectedItem().has_value());
    EXPECT_FALSE(snapshots.secondaryReviewInspectedBurst().has_value()) << "no burst";

    load({100});
    // selected is still empty, so the selected item falls back to the first visible photo.
    visible = scanner.items();
    EXPECT_EQ(snapshots.secondaryReviewSelectedItem()->id, visible.front().id) << "first shown photo";
    EXPECT_EQ(snapshots.secondaryReviewSourceTitle(), "100 visible / 100 scanned");
    // The expected starts fit a 36-photo window centred on the current photo and clamped to the
    // list. Photo 50 starts at 50-18=32. Photo 10 would start before 0, so it starts at 0. Photo
    // 95 would run past the end, so it starts at 100-36=64.
    for (const auto& [current, start] : std::vector<std::pair<int, int>>{{10, 0}, {50, 32}, {95, 64}}) {
        selected = visible[current];
        const auto window = snapshots.secondaryReviewWindowedItems(visible);
        ASSERT_EQ(window.size(), 36u);
        EXPECT_EQ(window.front().id, visible[start].id) << current;
    }
    // All 100 photos are half a second apart, so they form one burst, and that burst is inspected.
    EXPECT_EQ(snapshots.secondaryReviewInspectedBurst()->items.size(), 100u);

    // Four selected give the first three, in shown order.
    selectedIDs = {visible[7].id, visible[2].id, visible[5].id, visible[1].id};
    // Selection order is ignored: the result follows the visible order (1, 2, 5, 7), drops the
    // first and keeps three, so the expected result is 2, 5 and 7.
    const auto compare = snapshots.secondaryReviewCompareItems();
    ASSERT_EQ(compare.size(), 3u);
    EXPECT_EQ(compare[0].id, visible[2].id);
    EXPECT_EQ(compare[1].id, visible[5].id);
    EXPECT_EQ(compare[2].id, visible[7].id);

    // A stale compare selection shows the scanner's current marks.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), ImportCompareSelection{{visible[0], visible[1]}});
    // The rating is changed after the compare selection was stored, so a rating of 4 proves the
    // items are re-read from the scanner.
    scanner.setRating(4, visible[1].id);
    EXPECT_EQ(snapshots.secondaryReviewCompareItems()[1].rating, 4);

    // An opened burst: its title, its first three ranked photos.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(controller->culling(), std::nullopt);
    // The only burst, holding all 100 photos.
    const auto burst = controller->model().allBurstSummaries().front();
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), burst.id);
    EXPECT_EQ(snapshots.secondaryReviewSourceTitle(), burst.title() + " - 100 photos");
    EXPECT_EQ(snapshots.secondaryReviewCompareItems().size(), 3u);
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_secondary_snapshots_test
}  // namespace kelvora::testing
