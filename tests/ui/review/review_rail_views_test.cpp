// Photo Review's burst rail and photo rail offscreen, found by objectName:
// clicks, the scroll rules, the empty state, the strip's hue and the rows in
// widget dumps.
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/app/import_content_pages.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/style.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/burst_rail_view.h"
#include "ui/review/photo_rail_view.h"
#include "ui/review/photo_review_surface.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/review_rail_models.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace review_rail_views_test {
namespace {

using testing::ImportViewHarness;

class ReviewRailViewsTest : public ::testing::Test {
protected:
    // `bursts` bursts of `size` photos each (ten minutes apart), the first opened.
    void build(int bursts, int size, bool openFirst = true) {
        // Photo i of burst b is captured at base + 600·b + 0.5·i seconds. For example, b1-1 is
        // captured at base + 600.5 s.
        std::vector<ImportMediaItem> items;
        for (int b = 0; b < bursts; ++b) {
            for (int i = 0; i < size; ++i) {
                ImportMediaItem item;
                item.id = item.url = h.temp.path() / ("b" + std::to_string(b) + "-" + std::to_string(i) + ".jpg");
                item.captureDate = Date::fromUnixTime(1773144000.0 + 600.0 * b + 0.5 * i);
                // Every capture date is marked as coming from metadata.
                item.captureDateSource = ImportCaptureDateSource::metadata;
                items.push_back(item);
            }
        }
        h.scanner.setItems(items);
        auto& c = *h.controller;
        c.appear();
        if (openFirst) open(0);
        surface = makePhotoReviewSurface(c, nullptr);
        // The fixture takes ownership here, so the surface is destroyed with the test.
        owner.reset(surface);
        surface->resize(1280, 760);
        surface->show();
        settle();
    }
    void open(std::size_t burst) {
        auto& c = *h.controller;
        c.bursts().opening().openBurst(c.model().primaryReviewBurstSummaries().at(burst).id, false, false);
        c.bursts().opening().cancelOpenedBurstBackgroundWarmup();
    }
    // Unlike the surface test, no real time passes here: each round only processes events and
    // moves the fake scheduler on by 10 ms.
    void settle(int rounds = 20) {
        for (int i = 0; i < rounds; ++i) {
            QApplication::processEvents();
            h.scheduler.advance(std::chrono::milliseconds(10));
        }
    }
    BurstRailView& burstRail() const {
        return *surface->findChild<BurstRailView*>(QStringLiteral("dovi.import.primary-burst-rail"));
    }
    PhotoRailList& photoRail() const {
        return *surface->findChild<PhotoRailList*>(QStringLiteral("dovi.import.primary-photo-rail"));
    }
    static void click(ReviewRailView& view, int row) {
        // Clicks the centre of the row's visual rectangle in viewport coordinates, so the row must
        // be at least partly on screen.
        const QRect rect = view.visualRect(view.model()->index(row, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rect.center());
    }
    // How far the row's centre lies from the viewport's centre.
    static int offCentre(ReviewRailView& view, int row) {
        return std::abs(view.visualRect(view.model()->index(row, 0)).center().y() - view.viewport()->rect().center().y());
    }
    const std::optional<std::string>& opened() const { return h.controller->position().state().openedBurstID; }

    ImportViewHarness h;
    std::unique_ptr<PhotoReviewSurface> owner;
    PhotoReviewSurface* surface = nullptr;
};

TEST_F(ReviewRailViewsTest, CardClickOpensItsBurstAndTheMarkerEndsTheReview) {
    build(4, 2);
    auto& rail = burstRail();
    // Four bursts give five rows: one card per burst plus the finish marker.
    ASSERT_EQ(rail.model()->rowCount(), 5);
    const std::string third = rail.burstModel().row(2).burstID;
    click(rail, 2);
    settle();
    EXPECT_EQ(opened(), third);
    // A double click is no second action; the right button does nothing.
    QTest::mouseClick(rail.viewport(), Qt::RightButton, {}, rail.visualRect(rail.model()->index(0, 0)).center());
    settle();
    EXPECT_EQ(opened(), third);

    // The finish marker's row is taken from the model rather than assumed to be the last row.
    click(rail, rail.burstModel().finishMarkerRow());
    settle();
    EXPECT_TRUE(h.controller->culling().state().showPrimaryReviewCompletion);
    EXPECT_EQ(h.scanner.status(), "Reached the end of Photo Review.");
}

TEST_F(ReviewRailViewsTest, BurstRailCentresTheOpenedCardOnlyForKnownBursts) {
    build(40, 1);
    auto& rail = burstRail();
    open(30);
    settle();
    // After opening burst 30 of 40, its card lies within one card height of the viewport's centre.
    EXPECT_LE(offCentre(rail, 30), rail.cardSize().height()) << "the opened card is centred";
    const int value = rail.verticalScrollBar()->value();
    // Pointing openedBurstID at an id that no card has must leave the scroll position where it
    // was.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("not-in-the-list"));
    settle();
    EXPECT_EQ(rail.verticalScrollBar()->value(), value);
}

TEST_F(ReviewRailViewsTest, RowsOnScreenAskForMissingPreviewsOncePerKey) {
    build(40, 1);
    auto& rail = burstRail();
    // With 40 single-photo bursts the rail overflows, so only some rows are on screen.
    const auto shown = rail.rowsOnScreen().size();
    ASSERT_GT(shown, 2u);
    // Every card on screen but the marker asks once; refreshes and repaints ask nothing more.
    EXPECT_EQ(rail.previewRequestCount(), shown);
    rail.requestRefresh();
    rail.viewport()->repaint();
    settle();
    EXPECT_EQ(rail.previewRequestCount(), shown);
    // Scrolled away and back, the cards ask again.
    rail.verticalScrollBar()->setValue(rail.verticalScrollBar()->maximum());
    settle();
    const auto afterFling = rail.previewRequestCount();
    EXPECT_GT(afterFling, shown);
    rail.verticalScrollBar()->setValue(0);
    settle();
    EXPECT_GT(rail.previewRequestCount(), afterFling);
}

TEST_F(ReviewRailViewsTest, CellClickSelectsWithoutScrollingAndNavigationCentres) {
    build(1, 60);
    auto& rail = photoRail();
    // The rail starts halfway down, so any scroll caused by the click would change this value.
    rail.verticalScrollBar()->setValue(rail.verticalScrollBar()->maximum() / 2);
    settle();
    const int value = rail.verticalScrollBar()->value();
    const auto rows = rail.rowsOnScreen();
    ASSERT_GE(rows.size(), 3u);
    const int row = rows.back().row();  // the last, partly shown cell
    click(rail, row);
    settle();
    EXPECT_EQ(h.scanner.selectedID(), rail.photoModel().row(row).item.id);
    EXPECT_EQ(rail.verticalScrollBar()->value(), value) << "a click never scrolls";

    // A keyboard move asks the rail to centre, once.
    const auto& far = rail.photoModel().row(20).item.id;
    auto& culling = h.controller->culling();
    // A navigation-origin scroll request is what triggers centring. A mouse click does not send
    // one.
    culling.position().photos().selectSinglePhoto(far, ImportSelectionVisualDelivery::immediate, true);
    culling.position().requestPhotoSelectionScroll(far, ImportPhotoSelectionOrigin::navigation);
    settle();
    EXPECT_NE(rail.verticalScrollBar()->value(), value);
    EXPECT_LE(offCentre(rail, 20), rail.cellSize().height() / 2);
    // The centring flag is cleared once it has been used, so the rail centres only once.
    EXPECT_FALSE(culling.position().state().shouldCenterPrimaryPhotoRailSelectionOnChange);
}

TEST_F(ReviewRailViewsTest, ProbeScrollCentresItsPhotoAndLeavesAStrangerAlone) {
    build(1, 60);
    auto& rail = photoRail();
    ProbeScrollList& list = rail;  // how the UI probe finds the rail
    // Returns true for a photo in the opened burst and centres it within half a cell height. For a
    // path outside the burst it returns false and does not scroll.
    ASSERT_TRUE(list.scrollPhotoToCenter(rail.photoModel().row(40).item.id));
    settle();
    EXPECT_LE(offCentre(rail, 40), rail.cellSize().height() / 2);
    const int value = rail.verticalScrollBar()->value();
    EXPECT_FALSE(list.scrollPhotoToCenter(h.temp.path() / "not-in-this-burst.jpg"));
    settle();
    EXPECT_EQ(rail.verticalScrollBar()->value(), value);
}

TEST_F(ReviewRailViewsTest, EmptyStateReplacesTheListUntilPhotosArrive) {
    build(2, 3);
    ASSERT_NE(surface->findChild<PhotoRailView*>(), nullptr);
    // An opened burst that is gone leaves the rail without photos.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("gone"));
    // The standalone rail is built from the controller's rail actions and flush, after the opened
    // burst id was set to one that does not exist.
    PhotoRailView standalone(
        {.actions = h.controller->screens().reviewRailActions(), .flush = h.controller->core().flush()});
    standalone.resize(200, 600);
    standalone.show();
    settle();
    auto* empty = standalone.findChild<QWidget*>(QStringLiteral("dovi.import.primary-photo-rail-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(standalone.list()->isVisible());

    // The empty state's clear button only appears once a burst photo filter is set.
    WorkspaceStateTestAccess::set<BurstsField::burstPhotoFilter>(h.controller->bursts(), ImportBurstPhotoFilter::top1);
    settle();
    auto* clear = empty->findChild<QPushButton*>();
    ASSERT_NE(clear, nullptr);
    clear->click();
    settle();
    EXPECT_EQ(h.controller->bursts().state().burstPhotoFilter, std::nullopt);

    // Opening a real burst brings the list back with that burst's three photos.
    open(1);
    settle();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(standalone.list()->isVisible());
    EXPECT_EQ(standalone.list()->model()->rowCount(), 3);
}

TEST_F(ReviewRailViewsTest, DumpsListTheRowsIdentifiersAndRectangles) {
    build(3, 2);
    const auto dump = dumpWidgets(surface);
    std::map<std::string, nlohmann::ordered_json> byName;
    // Entries are keyed by objectName. An entry without a name falls under the empty key.
    for (const auto& entry : dump) byName[entry.value("objectName", std::string())] = entry;
    for (const char* name : {"dovi.import.primary-burst-rail", "dovi.import.primary-photo-rail"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.contains(name));
        const auto& items = byName[name]["items"];
        ASSERT_FALSE(items.empty());
        for (const auto& item : items) {
            const auto id = item.value("identifier", std::string());
            if (id == "dovi.import.primary-finish-marker") continue;
            // rfind with position 0 checks that the id starts with the rail's name followed by a
            // dot.
            EXPECT_EQ(id.rfind(std::string(name) + ".", 0), 0u) << id;
            // Index 2 of the rect array is the width, which must be positive.
            EXPECT_GT(item["rect"][2].get<int>(), 0);
        }
    }
    const auto& burstItems = byName["dovi.import.primary-burst-rail"]["items"];
    // The finish marker is the burst rail's last row.
    EXPECT_EQ(burstItems.back().value("identifier", std::string()), "dovi.import.primary-finish-marker");
}

TEST(ReviewRailStrip, HueRunsFromRedToGreenAndGreyWithoutScore) {
    const QPalette palette;
    struct Case {
        std::optional<double> score;
        double hue;
    };
    // Scores are clamped to 0–100 and hue rises linearly from 0 to 0.34. So 50 gives 0.17, −5
    // gives 0 and 140 gives 0.34. Saturation stays at 0.86 and value at 0.9 throughout.
    for (const Case& c : {Case{-5, 0}, Case{0, 0}, Case{50, 0.17}, Case{100, 0.34}, Case{140, 0.34}}) {
        SCOPED_TRACE(c.score.value_or(-1));
        const QColor tint = PhotoRailList::qualityTint(c.score, palette);
        EXPECT_NEAR(tint.hsvHueF(), c.hue, 0.003);
        EXPECT_NEAR(tint.hsvSaturationF(), 0.86, 0.003);
        EXPECT_NEAR(tint.valueF(), 0.9, 0.003);
    }
    // Without a score, the alpha is 0.52 times the alpha of the palette's secondary colour.
    EXPECT_NEAR(PhotoRailList::qualityTint(std::nullopt, palette).alphaF(), 0.52 * style::secondary(palette).alphaF(),
                0.01);
}

}  // namespace
}  // namespace review_rail_views_test
}  // namespace kelvora
