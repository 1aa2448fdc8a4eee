// Rail and grid sizes, warm-up limits and keys, and the focus shortcut title.
#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_rail_geometry_test {
namespace {

namespace G = ImportRailGeometry;
using kelvora::test::photos;
using kelvora::test::utc;

// Inputs 100 and 150 give identical sizes, and so do 340 and 500, so sizes follow a clamped
// thumbnail size. In each row the card height is 0.66 of the card width (126 × 0.66 = 83.16). The
// rails width is card width plus cell width plus 61 (126 + 75 + 61 = 262).
TEST(ImportRailGeometry, SizesFollowTheClampedThumbnailSize) {
    struct Case {
        double t;
        double cardWidth, cardHeight, cellWidth, cellHeight, eyeCellHeight, rails;
    };
    const std::vector<Case> cases{
        {100, 126, 83.16, 75, 58, 118, 262},
        {150, 126, 83.16, 75, 58, 118, 262},
        {200, 168, 110.88, 100, 74, 129.5, 329},
        {340, 220, 145.2, 150, 112, 188, 431},
        {500, 220, 145.2, 150, 112, 188, 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(G::burstRailCardWidth(c.t), c.cardWidth);
        EXPECT_DOUBLE_EQ(G::burstRailCardHeight(c.t), c.cardHeight);
        EXPECT_DOUBLE_EQ(G::photoRailCellWidth(c.t), c.cellWidth);
        EXPECT_DOUBLE_EQ(G::photoRailCellHeight(c.t, false), c.cellHeight);
        EXPECT_DOUBLE_EQ(G::photoRailCellHeight(c.t, true), c.eyeCellHeight);
        EXPECT_DOUBLE_EQ(G::reviewRailsWidth(c.t), c.rails);
        // The grid spec carries the clamped size, no second value and 12.
        EXPECT_EQ(G::gridColumns(c.t), (ImportGridColumns{G::clampedThumbnailSize(c.t), std::nullopt, 12}));
    }
}

// Checks warm-up limits, prefetch anchors and keys, list prefixes, the warm-up task id, the
// opening anchor and the shortcut title.
TEST(ImportRailGeometry, LimitsAnchorsKeysAndTitles) {
    // Preheat limits: opened burst, gallery, eye work.
    EXPECT_EQ(G::openedOrGalleryPreheatLimit(true, 3, false, 10), 10);
    EXPECT_EQ(G::openedOrGalleryPreheatLimit(true, 15, false, 200), 48);
    EXPECT_EQ(G::openedOrGalleryPreheatLimit(true, 15, true, 200), 36);
    // With the first flag clear, the result is 96 whatever the last argument, and 36 when the
    // third flag is set.
    EXPECT_EQ(G::openedOrGalleryPreheatLimit(false, 3, false, 5), 96);
    EXPECT_EQ(G::openedOrGalleryPreheatLimit(false, 3, true, 5000), 36);
    // For these inputs the result stays between 8 and 16.
    EXPECT_EQ(G::bestShotsThumbnailPreheatLimit(20), 16);
    EXPECT_EQ(G::bestShotsThumbnailPreheatLimit(3), 8);
    // Anchors and keys.
    EXPECT_EQ(G::railPrefetchAnchorIndex(13, false), 8);
    EXPECT_EQ(G::railPrefetchAnchorIndex(13, true), 12);
    EXPECT_EQ(G::railPrefetchAnchorIndex(-3, false), 0);
    // The key is pipe-separated fields ending in the ids joined by ";". The fourth field is 360
    // without the flag and 900 with it.
    EXPECT_EQ(G::railPrefetchKey("photos", 40, 13, {"a", "b"}, false), "photos|40|1|360|a;b");
    EXPECT_EQ(G::railPrefetchKey("photos", 40, 13, {}, true), "photos|40|3|900|");
    // Positions 15 and 8 map to the same key.
    EXPECT_EQ(G::railPrefetchKey("bursts", 40, 15, {"a"}, false), G::railPrefetchKey("bursts", 40, 8, {"a"}, false));
    // Prefixes and the task id.
    const auto items = photos("p", 3, utc(2026, 3, 10), 1);
    // A negative count gives an empty prefix, and no count gives the whole list.
    EXPECT_TRUE(G::prefix(items, -2).empty());
    EXPECT_EQ(G::prefix(items, 2).size(), 2u);
    EXPECT_EQ(G::prefix(items, std::nullopt).size(), 3u);
    auto withPreview = items[0];
    withPreview.previewURL = "/cache/p-0.jpg";
    // The task id is the pixel size on the first line, then one "source|preview" line per item,
    // with "missing" when an item has no preview URL.
    EXPECT_EQ(G::warmupTaskID(360, {withPreview, items[1]}), "360\n/src/p-0.jpg|/cache/p-0.jpg\n/src/p-1.jpg|missing");
    // Opening anchor.
    EXPECT_EQ(G::openingPhotoRailAnchorIndex(items[2].id, items), 2);
    EXPECT_EQ(G::openingPhotoRailAnchorIndex(std::filesystem::path("/elsewhere.jpg"), items), 0);
    EXPECT_EQ(G::openingPhotoRailAnchorIndex(std::nullopt, items), 0);
    // The focus shortcut title.
    EXPECT_EQ(G::mainPhotoFocusShortcutTitle("e"), "Shift+E");
    EXPECT_EQ(G::mainPhotoFocusShortcutTitle(" k "), "Shift+K");
    EXPECT_EQ(G::mainPhotoFocusShortcutTitle(" ab\u00e9 "), "Shift+ AB\u00c9 ");
}

// Holds a mutable photo list that the rails read through the sources below, so editing it changes
// what the rails see.
class WorkspaceRailGeometryTest : public WorkspaceFixture {
protected:
    std::vector<ImportMediaItem> shown = photos("s", 30, utc(2026, 3, 10), 1);
    WorkspaceRailGeometry::Sources sources() {
        // Both callbacks capture this and read the live list, so edits to shown reach the rails on
        // their next call.
        return {.visibleItems = [this]() -> const std::vector<ImportMediaItem>& { return shown; },
                .bestShotPhotos = [this](std::optional<std::int64_t> limit) { return G::prefix(shown, limit); }};
    }
};

TEST_F(WorkspaceRailGeometryTest, ReadsStateAndSettingsAndKeepsTheTaskID) {
    scanner.setItems(shown);
    auto controller = makeController();
    WorkspaceRailGeometry rails(controller->model(), sources());
    // Size 150 lies within the clamp, so the pixel sizes below come straight from the table above.
    store.update([](SelvaneSettings& s) { s.importThumbnailSize = 150; });
    // The default backing scale of 2 doubles the 126 × 83.16 card at size 150.
    const auto scaled = rails.primaryBurstRailFocusTargetPixelSize();  // scale 2 until a screen
    EXPECT_DOUBLE_EQ(scaled.width, 252);
    EXPECT_DOUBLE_EQ(scaled.height, 166.32);
    rails.setBackingScale(1);
    // At scale 1 the photo cell is the table's 75 × 58 for size 150.
    EXPECT_EQ(rails.primaryPhotoRailFocusTargetPixelSize(), (ImportPixelSize{75, 58}));

    // The eye sheet counts only over an open burst.
    WorkspaceStateTestAccess::set<CullingField::eyeSheetMode>(controller->culling(), true);
    EXPECT_FALSE(rails.isEyeSheetActive());
    EXPECT_DOUBLE_EQ(rails.primaryPhotoRailCellHeight(), 58);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("burst-x"));
    EXPECT_TRUE(rails.isEyeSheetActive());
    // Once a burst is open, the eye cell height (118 at size 150) applies and warm-up uses 900
    // pixels.
    EXPECT_DOUBLE_EQ(rails.primaryPhotoRailCellHeight(), 118);
    EXPECT_EQ(rails.photoPreviewWarmupMaxPixelSize(), 900);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);

    // Gallery: 96 whatever is shown; the task id is rebuilt only when its photos change.
    EXPECT_EQ(rails.photoThumbnailPreheatLimit(), 96);
    // A negative count asks for no warm-up items.
    EXPECT_EQ(rails.photoPreviewWarmupItems(-1).size(), 0u);
    const std::string first = rails.photoPreviewWarmupTaskID();
    EXPECT_TRUE(first.starts_with("360\n/src/s-0.jpg|missing\n"));
    EXPECT_EQ(rails.photoPreviewWarmupTaskID(), first);
    // A second read returns the same id without building it again, so the build count stays at 1.
    EXPECT_EQ(rails.warmupTaskIDBuildCount(), 1u);
    // Giving one shown photo a preview changes its line in the id, so the next read builds a new
    // id.
    shown[3].previewURL = "/cache/s-3.jpg";
    EXPECT_NE(rails.photoPreviewWarmupTaskID(), first);
    EXPECT_EQ(rails.warmupTaskIDBuildCount(), 2u);

    store.update([](SelvaneSettings& s) { s.importShortcutFocus = " k "; });
    // The title uses the settings value, trimmed and upper-cased as in the static check.
    EXPECT_EQ(rails.mainPhotoFocusShortcutTitle(), "Shift+K");
    // The logged count equals the 30 shown photos.
    EXPECT_EQ(rails.photoSelectionVisibleCountForLog(), 30);
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_rail_geometry_test
}  // namespace kelvora::testing
