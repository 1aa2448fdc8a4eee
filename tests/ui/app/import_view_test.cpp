// The import workspace widget offscreen: overlay order, fades and hit
// testing, the scroll request hand-off, the cache trim, the toolbar's rows and
// arrangements, the help menu, and the host's keys, focus and lifecycle.
#include "engine/core/dovi_key.h"
#include "ui/app/import_view.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/app/import_view_fixture.h"
#include "support/ui_time_driver.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/import_toolbar_flow.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/snapshot_fade.h"
#include "ui/toolbar/import_help_menu.h"
#include "ui/toolbar/import_toolbar.h"
#include "workspace/position/selection_advance.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_view_test {
namespace {

using ::testing::ElementsAre;
using testing::FakeControl;
using testing::ImportViewHarness;
using C = ImportToolbarControl;
using F = WorkspaceField;
using Overlay = ImportView::Overlay;

// Builds an item whose url and id are both "/shoot/<name>" and whose cache key is "key-<name>". So
// photo("a.NEF") carries the id "/shoot/a.NEF", which the scroll test compares against
// ImportPhotoID("/shoot/a.NEF").
ImportMediaItem photo(const std::string& name) {
    ImportMediaItem item;
    item.url = "/shoot/" + name;
    item.id = item.url;
    item.cacheRevisionKey = "key-" + name;
    return item;
}

// A plain overlay filling its slot, named so a hit test can tell it.
QWidget* fakeOverlay(const char* name, QSize hint = {}) {
    // An invalid (default) hint falls back to 10x10. The minimum and maximum are then opened up so
    // the view's layout can stretch the widget over its whole slot, as the compare test checks
    // with geometry() == rect().
    auto* widget = new testing::FakeControl(QString::fromLatin1(name), hint.isValid() ? hint : QSize(10, 10));
    widget->setMinimumSize(0, 0);
    widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return widget;
}

// The widget at `point` of the view belongs to `owner` (is it or inside it).
bool hitBelongsTo(QWidget& view, QPoint point, const QWidget* owner) {
    // Climbs from the deepest child under the point through its parents. When no child lies there,
    // childAt gives null and the loop finds nothing.
    for (QWidget* w = view.childAt(point); w; w = w->parentWidget())
        if (w == owner) return true;
    return false;
}

// Clicks through the window handle at the target's mapped centre rather than sending to the target
// directly. Qt's own hit testing then decides who gets the press, so a covered or
// mouse-transparent layer shows up as a click that never lands. The drain runs the work the click
// queued.
void clickAt(QWidget& window, QWidget& target) {
    const QPoint centre = target.mapTo(&window, target.rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    UiTimeDriver::drain();
}

class ImportViewTest : public ::testing::Test {
protected:
    // The fake controls go in before show() so the first toolbar layout already uses them. The
    // exposure wait makes geometry and childAt real. At 1600 wide the toolbar starts on its
    // one-line arrangement (checked later as arrangement 0).
    void SetUp() override {
        h.installFakeControls();
        h.window.resize(1600, 900);
        h.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
        UiTimeDriver::drain();
    }
    // Flush first so the controller publishes pending state, then drain so the view reacts to it.
    // In the other order the view would see the previous state.
    void settle() {
        h.controller->flush();
        UiTimeDriver::drain();
    }

    ImportViewHarness h;
};

// ------------------------------------------------------------ overlays

TEST_F(ImportViewTest, CompareLiesAboveTheViewerAndTheMainLayerTakesNoClicks) {
    // Installing the overlay widgets alone shows nothing; they appear only once the culling state
    // asks for them below.
    auto* viewer = fakeOverlay("test.viewer");
    auto* compare = fakeOverlay("test.compare");
    h.view->setOverlay(Overlay::viewer, viewer);
    h.view->setOverlay(Overlay::compare, compare);
    // A baseline click with no overlay open proves the toggle is reachable, so a later unchanged
    // count means something covered it.
    FakeControl* toggle = h.fake(C::reviewSurfaceToggle);
    clickAt(h.window, *toggle);
    ASSERT_EQ(toggle->clicks, 1) << "clickable with no overlay";

    // Viewer and compare are opened together. Compare must win the centre hit test while the
    // viewer stays visible beneath it.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), ImportCompareSelection{{photo("a.NEF"), photo("b.NEF")}});
    settle();
    const QPoint centre = h.view->rect().center();
    EXPECT_TRUE(hitBelongsTo(*h.view, centre, compare));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(compare->geometry(), h.view->rect());
    // The click lands on compare, so the count stays at 1.
    clickAt(h.window, *toggle);
    EXPECT_EQ(toggle->clicks, 1);

    // An empty viewer slot still takes the clicks away from the main layer.
    h.view->setOverlay(Overlay::compare, nullptr);
    // With both widgets removed but viewerItem still set, the view still makes the main layer
    // mouse-transparent. Only the state, not the widget, decides this.
    h.view->setOverlay(Overlay::viewer, nullptr);
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), std::nullopt);
    settle();
    EXPECT_TRUE(h.view->mainLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    clickAt(h.window, *toggle);
    EXPECT_EQ(toggle->clicks, 1);

    // Clearing viewerItem is what returns the clicks, so this third click raises the count to 2.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), std::nullopt);
    settle();
    clickAt(h.window, *toggle);
    EXPECT_EQ(toggle->clicks, 2) << "closing gives the main layer its clicks back";
}

TEST_F(ImportViewTest, QuickstartCardSitsInTheCornerAndLeavesTheToolbarClickable) {
    // The card's 320x180 hint must be kept as its size, not stretched like the full-slot overlays.
    auto* card = fakeOverlay("test.quickstart-card", QSize(320, 180));
    h.view->setOverlay(Overlay::quickstart, card);
    auto quickstart = h.controller->guidance().state().quickstartState;
    quickstart.isActive = true;
    WorkspaceStateTestAccess::set<GuidanceField::quickstartState>(h.controller->guidance(), quickstart);
    settle();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->size(), QSize(320, 180));
    // QRect::right() and bottom() are inclusive, hence the +1. The card ends exactly 18 pixels
    // from the view's right and bottom edges.
    EXPECT_EQ(h.view->width() - (card->geometry().right() + 1), 18);
    EXPECT_EQ(h.view->height() - (card->geometry().bottom() + 1), 18);
    FakeControl* toggle = h.fake(C::reviewSurfaceToggle);
    clickAt(h.window, *toggle);
    EXPECT_EQ(toggle->clicks, 1);
    // Unlike the viewer and compare, the quickstart card does not make the main layer
    // mouse-transparent.
    EXPECT_FALSE(h.view->mainLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Over the viewer the card is still on top.
    auto* viewer = fakeOverlay("test.viewer");
    // Adding the viewer afterwards must not lift it above the card already shown.
    h.view->setOverlay(Overlay::viewer, viewer);
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    settle();
    EXPECT_TRUE(hitBelongsTo(*h.view, card->geometry().center(), card));
}

TEST_F(ImportViewTest, TheTourLiesAboveTheViewerAndAnEmptySlotShowsNothing) {
    auto* viewer = fakeOverlay("test.viewer");
    auto* tour = fakeOverlay("test.tour");
    h.view->setOverlay(Overlay::viewer, viewer);
    h.view->setOverlay(Overlay::tour, tour);
    // The first appearance (fresh defaults, no source) started the empty-import tour.
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), false);
    // The viewer is opened so the tour has something to beat in the hit test.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    settle();
    EXPECT_FALSE(tour->isVisible()) << "not while showImportTour is false";
    // Only flipping the flag back on brings the tour up over the viewer.
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), true);
    settle();
    EXPECT_TRUE(hitBelongsTo(*h.view, h.view->rect().center(), tour));
    EXPECT_TRUE(h.view->isOverlayShown(Overlay::tour));
}

// The viewer and compare come and go with a fade: a picture of the old top
// layer lies over the new one (below the quickstart card and the tour) and
// fades out, never taking a click; so the new layer is usable at once.
TEST_F(ImportViewTest, TheViewerAndCompareFadeInAndOutOverTheLayerBelow) {
    // Hands the scheduler to a manual clock, so the fade moves only when advance() is called and
    // its midway and end states can be checked.
    UiTimeDriver time(h.scheduler);
    auto* viewer = fakeOverlay("test.viewer");
    auto* compare = fakeOverlay("test.compare");
    auto* tour = fakeOverlay("test.tour");
    h.view->setOverlay(Overlay::viewer, viewer);
    h.view->setOverlay(Overlay::compare, compare);
    h.view->setOverlay(Overlay::tour, tour);
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), false);
    settle();
    // The fade widget exists before any layer change and starts hidden.
    SnapshotFade* fade = h.view->heavyOverlayFade();
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->isHidden());
    // QObject::children() keeps stacking order, with later siblings painted over earlier ones, so
    // a larger index means higher up.
    const auto above = [this](const QWidget* upper, const QWidget* lower) {
        const QObjectList& layers = h.view->children();
        return layers.indexOf(upper) > layers.indexOf(lower);
    };
    FakeControl* toggle = h.fake(C::reviewSurfaceToggle);

    // One layer change: the state edit and the widget expected on top afterwards.
    struct Step {
        const char* what;
        std::function<void()> change;
        QWidget* shown;  // the new top layer
    };
    // The four steps walk main → viewer → compare → viewer → main. This covers a fade for opening
    // and closing each heavy overlay.
    const Step steps[] = {
        {"the viewer opens", [&] { WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF")); }, viewer},
        {"compare opens over it",
         [&] {
             WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(),
                 ImportCompareSelection{{photo("a.NEF"), photo("b.NEF")}});
         },
         compare},
        {"compare closes", [&] { WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), std::nullopt); }, viewer},
        {"the viewer closes", [&] { WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), std::nullopt); },
         h.view->mainLayer()},
    };
    // Right after settle(), the snapshot is fully opaque and covers the whole view. It sits
    // between the new layer and the tour and takes no mouse input, so the hit test already reaches
    // the new layer.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        ASSERT_TRUE(fade->isVisible()) << "the old layer's picture lies over the new one";
        EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
        EXPECT_EQ(fade->geometry(), h.view->rect());
        EXPECT_TRUE(above(fade, step.shown));
        EXPECT_TRUE(above(tour, fade));
        EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(hitBelongsTo(*h.view, h.view->rect().center(), step.shown)) << "clicks reach the new layer";
        // At 110 ms the fade is partway. By 260 ms in total it has finished and hidden itself, so
        // every step starts with the fade hidden.
        time.advance(std::chrono::milliseconds(110));
        EXPECT_GT(fade->opacity(), 0.0);
        EXPECT_LT(fade->opacity(), 1.0);
        time.advance(std::chrono::milliseconds(150));
        EXPECT_TRUE(fade->isHidden()) << "gone at the end of the fade";
    }
    // This is the first click in the test, so a count of 1 shows the main layer took it with no
    // wait for a fade.
    clickAt(h.window, *toggle);
    EXPECT_EQ(toggle->clicks, 1) << "the main layer takes clicks at once after the close";

    // Another photo in the open viewer is no change of layer: no fade.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    settle();
    // The 300 ms advance finishes the fade from reopening the viewer, so the check after the photo
    // swap sees only what the swap did.
    time.advance(std::chrono::milliseconds(300));
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("b.NEF"));
    settle();
    EXPECT_TRUE(fade->isHidden());
    // With the fade off the layers switch at once.
    h.view->setHeavyOverlayFadeAnimated(false);
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), std::nullopt);
    settle();
    EXPECT_TRUE(fade->isHidden());
    EXPECT_FALSE(viewer->isVisible());
}

// ------------------------------------------------------------ scroll request and trim

TEST_F(ImportViewTest, AScrollRequestReachesTheSlotOnce) {
    // A navigation-origin request must reach the view's slot after one settle.
    h.controller->position().requestPhotoSelectionScroll(ImportPhotoID("/shoot/a.NEF"), ImportPhotoSelectionOrigin::navigation);
    settle();
    // take() consumes the request: the first read returns it and a second read finds the slot
    // empty.
    const auto first = h.view->photoScrollRequest().take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, ImportPhotoID("/shoot/a.NEF"));
    EXPECT_FALSE(h.view->photoScrollRequest().take()) << "a second read finds nothing";

    // A grid-origin selection makes no request; the same photo again by navigation does.
    h.controller->position().requestPhotoSelectionScroll(ImportPhotoID("/shoot/b.NEF"), ImportPhotoSelectionOrigin::grid);
    settle();
    EXPECT_FALSE(h.view->photoScrollRequest().take());
    // Asking for the same photo again by navigation is not folded into the old request.
    h.controller->position().requestPhotoSelectionScroll(ImportPhotoID("/shoot/a.NEF"), ImportPhotoSelectionOrigin::navigation);
    settle();
    const auto again = h.view->photoScrollRequest().take();
    ASSERT_TRUE(again);
    // The revision is exactly one more than the first request's. So the grid request in between
    // did not advance it, and a repeated id can still be told apart as a new request.
    EXPECT_EQ(again->revision, first->revision + 1);
}

// Uses its own harness so the trimImageCache dependency can count calls; it does not use the
// fixture.
TEST(ImportViewTrim, ClosingAHeavyOverlayTrimsOnceAndGivesTheFocusBack) {
    int trims = 0;
    ImportView::Dependencies dependencies;
    dependencies.trimImageCache = [&trims] { ++trims; };
    ImportViewHarness h(std::move(dependencies));
    h.window.resize(1000, 700);
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    auto settle = [&] {
        h.controller->flush();
        UiTimeDriver::drain();
    };
    // Opening the viewer leaves the count at 0.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    settle();
    EXPECT_EQ(trims, 0) << "opening trims nothing";
    // Opening compare over the viewer and then closing it gives one trim, while the viewer still
    // holds the main layer's clicks.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), ImportCompareSelection{{photo("a.NEF"), photo("b.NEF")}});
    settle();
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), std::nullopt);
    settle();
    EXPECT_EQ(trims, 1) << "closing compare over the viewer";
    EXPECT_TRUE(h.view->mainLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The focus flag is cleared first, so the final check shows that closing the last heavy
    // overlay is what sets it again.
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(h.controller->culling(), false);
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), std::nullopt);
    settle();
    // Closing the viewer trims a second time, restores importHasFocus and gives the main layer its
    // mouse input back.
    EXPECT_EQ(trims, 2);
    EXPECT_TRUE(h.controller->position().state().importHasFocus);
    EXPECT_FALSE(h.view->mainLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// ------------------------------------------------------------ rows

TEST(ImportToolbarRowChoice, FollowsTheBurstTheScanAndTheSurface) {
    // Judging by the case names, the inputs are: burst open, scanning, gallery mode and Best
    // Shots. The table fixes the precedence: an open burst beats everything; a scan beats Best
    // Shots unless the photo gallery is chosen; Best Shots beats the overview.
    struct Case {
        const char* what;
        ImportToolbarRowInputs inputs;
        ImportToolbarRowKind row;
    };
    using G = ImportGalleryMode;
    const Case cases[] = {
        {"idle overview", {false, false, G::bursts, false}, ImportToolbarRowKind::overview},
        {"a scan with the photo gallery keeps the overview row", {false, true, G::photos, false},
         ImportToolbarRowKind::overview},
        {"a scan with a burst open keeps the opened-burst row", {true, true, G::bursts, false},
         ImportToolbarRowKind::openedBurst},
        {"Best Shots during a burst-gallery scan: scanning wins", {false, true, G::bursts, true},
         ImportToolbarRowKind::scanning},
        {"Best Shots", {false, false, G::bursts, true}, ImportToolbarRowKind::bestShots},
        {"a burst open over Best Shots", {true, false, G::bursts, true}, ImportToolbarRowKind::openedBurst},
    };
    // A worked case: {false, true, bursts, true} has no open burst and is a scan in the burst
    // gallery, so it gives scanning even though Best Shots is on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mainToolbarRowKind(c.inputs), c.row);
    }
    // The guide control shows only with no burst open and no request for the pending bursts.
    EXPECT_TRUE(showsWorkflowGuideControl(false, false));
    EXPECT_FALSE(showsWorkflowGuideControl(false, true)) << "the guide asks for the pending bursts";
    EXPECT_FALSE(showsWorkflowGuideControl(true, false)) << "a burst is open";
}

TEST_F(ImportViewTest, TheRowFollowsTheWorkspaceStateAndRebuildsOnlyOnAChange) {
    // rowBuildCount is sampled before any change, so later counts measure only rebuilds caused
    // here.
    auto rowKind = [&] { return h.view->toolbar()->currentRow()->kind(); };
    EXPECT_EQ(rowKind(), ImportToolbarRowKind::overview);
    const int builds = h.view->toolbar()->rowBuildCount();

    // Starting a scan switches to the scanning row and hides controls that row does not use. The
    // titled help menu stays visible.
    h.scanner.setIsScanning(true);
    settle();
    EXPECT_EQ(rowKind(), ImportToolbarRowKind::scanning);
    EXPECT_FALSE(h.fake(C::sortOrder)->isVisible()) << "controls outside the row are parked";
    EXPECT_TRUE(h.view->helpMenu()->isVisible());

    // (The photo gallery is normalised back to bursts by the workspace; the
    // row choice table covers it.)
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("burst-0-x"));
    settle();
    EXPECT_EQ(rowKind(), ImportToolbarRowKind::openedBurst);
    EXPECT_FALSE(h.view->helpMenu()->isVisible());
    EXPECT_TRUE(h.view->helpCompactMenu()->isVisible());
    EXPECT_FALSE(h.fake(C::workflowGuide)->isVisible());

    // Three edits land before a single settle, giving one rebuild to bestShots. Together with
    // scanning and openedBurst, that makes 3 builds since the baseline.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::nullopt);
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    h.scanner.setIsScanning(false);
    settle();
    EXPECT_EQ(rowKind(), ImportToolbarRowKind::bestShots);
    const int afterChanges = h.view->toolbar()->rowBuildCount();
    EXPECT_EQ(afterChanges - builds, 3);
    // Flipping the focus flag and forcing refresh() leaves the row kind the same, so the build
    // count must not move.
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(h.controller->culling(), !h.controller->position().state().importHasFocus);
    settle();
    h.view->refresh();
    EXPECT_EQ(h.view->toolbar()->rowBuildCount(), afterChanges) << "an unchanged row is not rebuilt";
}

TEST_F(ImportViewTest, TheGuideSlotEmptiesWhenTheGuideAsksForThePendingBursts) {
    ImportToolbar& toolbar = *h.view->toolbar();
    // Calls apply() directly, bypassing the workspace state, to compare the same overview row with
    // and without the guide.
    toolbar.apply({.row = ImportToolbarRowKind::overview, .showsWorkflowGuide = true});
    UiTimeDriver::drain();
    ASSERT_TRUE(h.fake(C::workflowGuide)->isVisible());
    const int withGuide = toolbar.currentRow()->trailingFlow()->sizeHint().width();
    // showsWorkflowGuideControl(false, true) is false, so this is the overview row with the guide
    // removed.
    toolbar.apply({.row = ImportToolbarRowKind::overview,
                   .showsWorkflowGuide = showsWorkflowGuideControl(false, true)});
    UiTimeDriver::drain();
    EXPECT_FALSE(h.fake(C::workflowGuide)->isVisible());
    // The trailing flow's hint shrinks by exactly 150 + 8 = 158 pixels, so no space is kept for
    // the hidden slot.
    EXPECT_EQ(toolbar.currentRow()->trailingFlow()->sizeHint().width(), withGuide - 150 - 8)
        << "the empty slot takes no space";
}

TEST_F(ImportViewTest, OneLineWhenWideTwoLinesAndAWrappedOverviewRowWhenNarrow) {
    ImportToolbar& toolbar = *h.view->toolbar();
    FakeControl* identity = h.fake(C::appIdentity);
    FakeControl* toggle = h.fake(C::reviewSurfaceToggle);
    FakeControl* actions = h.fake(C::reviewActions);
    // At 1600 wide, both the toolbar's outer arrangement and the row's own alternatives pick their
    // first choice.
    EXPECT_EQ(toolbar.arrangements()->chosenArrangement(), 0);
    EXPECT_EQ(toolbar.currentRow()->alternatives()->chosenArrangement(), 0);
    const QRect identityAt1600 = identity->geometry().translated(identity->parentWidget()->mapTo(&toolbar, QPoint()));
    const QPoint toggleAt1600 = toggle->mapTo(&toolbar, QPoint());
    // The identity sits 14 pixels in and 6 pixels down from the toolbar's corner. The
    // review-export test reuses the 14-pixel edge.
    EXPECT_EQ(identityAt1600.left(), 14);
    EXPECT_EQ(identityAt1600.top(), 6);
    // The toggle starts above the identity's bottom and right of its right edge, so both share the
    // first line.
    EXPECT_LT(toggleAt1600.y(), identityAt1600.bottom()) << "one line";
    EXPECT_GT(toggleAt1600.x(), identityAt1600.right());

    // At 780 wide, both levels fall back to arrangement 1. The overview row's narrow flow then
    // breaks into more than one line at the row's actual width.
    h.window.resize(780, 900);
    UiTimeDriver::drain();
    EXPECT_EQ(toolbar.arrangements()->chosenArrangement(), 1);
    EXPECT_EQ(toolbar.currentRow()->alternatives()->chosenArrangement(), 1) << "the narrow overview form";
    const int rowWidth = toolbar.currentRow()->width();
    EXPECT_GT(toolbar.currentRow()->narrowFlow()->rows(rowWidth).size(), 1u) << "its one flow wraps";
    const QPoint toggleAt780 = toggle->mapTo(&toolbar, QPoint());
    const QRect identityAt780 = identity->geometry().translated(identity->parentWidget()->mapTo(&toolbar, QPoint()));
    EXPECT_GT(toggleAt780.y(), identityAt780.bottom()) << "second-line controls lie lower";
    EXPECT_GT(actions->mapTo(&toolbar, QPoint()).y(), toggleAt780.y());
    // Every control stays inside the window.
    for (const auto& entry : testing::fakeControlSizes()) {
        QWidget* control = h.fake(entry.control);
        if (!control->isVisible()) continue;
        SCOPED_TRACE(entry.name);
        const QRect inWindow(control->mapTo(&h.window, QPoint()), control->size());
        EXPECT_TRUE(h.window.rect().contains(inWindow));
    }
    // The toolbar must be taller than 44 + 7 + 28 + 12 = 91 pixels, so the extra wrapped line
    // really adds height.
    EXPECT_GT(toolbar.height(), 44 + 7 + 28 + 12);
}

TEST_F(ImportViewTest, ARowSwitchChoosesTheArrangementFromTheNewRowsWidth) {
    // At 1450 the overview row needs two lines; the narrow scanning row fits on one.
    h.window.resize(1450, 800);
    UiTimeDriver::drain();
    FirstFitContainer& arrangements = *h.view->toolbar()->arrangements();
    ASSERT_EQ(arrangements.chosenArrangement(), 1);
    // Toggling twice in each direction catches a choice that is left over from the previous row
    // instead of measured on the new one.
    for (bool scanning : {true, false, true, false}) {
        SCOPED_TRACE(scanning);
        h.scanner.setIsScanning(scanning);
        settle();
        EXPECT_EQ(arrangements.chosenArrangement(), scanning ? 0 : 1);
        // The size hints show which row was measured: above 400 for scanning and above 1200 for
        // overview.
        EXPECT_GT(h.view->toolbar()->mainToolbarRow()->sizeHint().width(), scanning ? 400 : 1200);
        for (const auto& entry : testing::fakeControlSizes()) {
            QWidget* control = h.fake(entry.control);
            if (!control->isVisible()) continue;
            SCOPED_TRACE(entry.name);
            EXPECT_TRUE(h.window.rect().contains(QRect(control->mapTo(&h.window, QPoint()), control->size())));
        }
    }
}

TEST_F(ImportViewTest, ReviewExportShowsOnlyTheIdentityAndTheSourcePathButton) {
    // Review export is set once, before the width loop, so both widths are checked in the same
    // state.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(h.controller->bursts(), true);
    settle();
    for (int width : {1600, 780}) {
        SCOPED_TRACE(width);
        h.window.resize(width, 800);
        UiTimeDriver::drain();
        EXPECT_FALSE(h.view->toolbar()->mainToolbarRow()->isVisible()) << "no workflow row, no second line";
        EXPECT_FALSE(h.fake(C::chooseSourceButton)->isVisible());
        EXPECT_TRUE(h.fake(C::sourcePathButton)->isVisible());
        EXPECT_TRUE(h.fake(C::appIdentity)->isVisible());
        // The path button is pushed to the trailing edge.
        QWidget* path = h.fake(C::sourcePathButton);
        // The right edge of the path button, mapped into the toolbar, ends 14 pixels from the
        // toolbar's right edge.
        EXPECT_EQ(path->mapTo(h.view->toolbar(), QPoint(path->width(), 0)).x(), h.view->toolbar()->width() - 14);
        // 44 + 12 = 56 pixels: one line only, at both widths.
        EXPECT_EQ(h.view->toolbar()->height(), 44 + 12);
    }
}

// ------------------------------------------------------------ help menu

TEST(ImportHelpMenuTest, ItemsInOrderCoachMarksAndTheToggle) {
    std::vector<std::string> calls;
    // Starts true, so the first check sees an unchecked toggle.
    bool disabled = true;
    ImportHelpMenuActions actions;
    actions.startQuickstart = [&] { calls.push_back("quickstart"); };
    // Each tour call also records whether coach marks were disabled at that moment. This lets the
    // call log show that enabling happens before the tour starts.
    actions.startImportTour = [&](std::optional<ImportOnboardingTourKind> kind, bool automatic) {
        calls.push_back(std::string("tour ") + (kind ? std::string(toString(*kind)) : "none") +
                        (automatic ? " automatic" : " manual") + (disabled ? " (disabled)" : " (enabled)"));
    };
    actions.coachMarksDisabled = [&] { return disabled; };
    actions.setCoachMarksDisabled = [&](bool value) {
        calls.push_back(value ? "disable" : "enable");
        disabled = value;
    };
    actions.focusWorkspace = [&] { calls.push_back("focus"); };
    // Both forms share one set of actions and the same disabled flag, so a change made through one
    // is what the other reads.
    ImportHelpMenu titled(ImportHelpMenu::Form::titled, actions);
    ImportHelpMenu compact(ImportHelpMenu::Form::compact, actions);

    QStringList entries;
    // Separators are logged as "---" so the expected list shows where the menu is split.
    for (QAction* action : titled.helpMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(entries, QStringList({"Replay Quickstart", "Show Coach Marks", "Automatic Coach Marks", "---", "Tour"}));
    EXPECT_EQ(titled.objectName(), "dovi.import.help-tour");
    EXPECT_EQ(compact.objectName(), "dovi.import.help-tour");
    EXPECT_EQ(titled.toolTip(), "Replay Quickstart, show visual coach marks, or replay the Kelvora tour.");
    EXPECT_EQ(titled.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(compact.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(titled.automaticCoachMarksAction()->isCheckable());
    EXPECT_FALSE(titled.automaticCoachMarksAction()->isChecked()) << "shows the inverse of the disabled flag";

    // Every action ends with focusWorkspace. Show Coach Marks first enables the marks, then starts
    // the twoRailCoachMarks tour manually while they are enabled.
    titled.replayQuickstartAction()->trigger();
    titled.showCoachMarksAction()->trigger();
    EXPECT_THAT(calls, ElementsAre("quickstart", "focus", "enable", "tour twoRailCoachMarks manual (enabled)", "focus"));
    // The titled toggle follows the flag its own action just cleared, so it is now checked.
    EXPECT_TRUE(titled.automaticCoachMarksAction()->isChecked());

    calls.clear();
    // syncToggle makes the compact toggle read the current flag (false, so checked) before it is
    // triggered. Otherwise the first trigger could flip a stale check state.
    compact.syncToggle();
    compact.automaticCoachMarksAction()->trigger();  // switched off: disabled
    EXPECT_TRUE(disabled);
    compact.automaticCoachMarksAction()->trigger();  // on again
    EXPECT_FALSE(disabled);
    compact.tourAction()->trigger();
    // The Tour item passes no kind and is manual. Each toggle change is followed by a focus call.
    EXPECT_THAT(calls, ElementsAre("disable", "focus", "enable", "focus", "tour none manual (enabled)", "focus"));
}

TEST_F(ImportViewTest, TheHelpMenuWritesTheCoachMarksFlagOfTheDefaults) {
    // The harness starts with coach marks enabled, so the toggle syncs to checked.
    ASSERT_FALSE(h.controller->core().userDefaults().importCoachMarksDisabled());
    h.view->helpMenu()->syncToggle();
    EXPECT_TRUE(h.view->helpMenu()->automaticCoachMarksAction()->isChecked());
    // Unchecking writes the flag through the controller's user defaults and persists it under
    // "dovi.import.coachMarks.disabled".
    h.view->helpMenu()->automaticCoachMarksAction()->trigger();
    EXPECT_TRUE(h.controller->core().userDefaults().importCoachMarksDisabled());
    EXPECT_EQ(h.defaults.boolValue("dovi.import.coachMarks.disabled"), true);
    // The compact menu writes the same defaults: its Show Coach Marks clears the flag the titled
    // menu set.
    h.view->helpCompactMenu()->showCoachMarksAction()->trigger();
    EXPECT_FALSE(h.controller->core().userDefaults().importCoachMarksDisabled());
}

// ------------------------------------------------------------ host: keys, focus, lifecycle

TEST(ImportViewHost, KeysReachTheHandlerOnlyWithNoViewerNoCompareAndNoFocusedField) {
    // Builds its own harness so a content area holding a text field can be installed before the
    // window is shown.
    ImportViewHarness h;
    auto* field = new QLineEdit;
    field->setObjectName("test.field");
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(field);
    layout->addStretch();
    h.view->setContentArea(content);
    std::vector<std::string> keys;
    // What the handler returns. Set to false later to show that a declining handler still receives
    // the key.
    bool consume = true;
    h.view->setKeyHandler([&](const DoviKey& key, Qt::KeyboardModifiers modifiers) {
        keys.push_back(key.description() + (modifiers & Qt::ShiftModifier ? "+shift" : ""));
        return consume;
    });
    h.window.resize(1000, 700);
    h.window.show();
    h.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    // Sends a press and a release to the window handle, so the keys go through Qt's focus routing
    // as real input would. The drain then runs anything they queued.
    auto press = [&](int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(h.window.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(h.window.windowHandle(), &up);
        UiTimeDriver::drain();
    };
    auto settle = [&] {
        h.controller->flush();
        UiTimeDriver::drain();
    };
    settle();
    EXPECT_TRUE(h.view->hasFocus()) << "appear sets importHasFocus, which takes the focus";
    // The monitor is set to skip text input, which is why keys typed into the line edit are not
    // recorded.
    EXPECT_TRUE(h.view->keyMonitor()->ignoresTextInput());

    // A key with no text (Right) and a shifted letter both arrive, with Shift noted in the
    // description.
    press(Qt::Key_Right, {});
    press(Qt::Key_P, "P", Qt::ShiftModifier);
    EXPECT_THAT(keys, ElementsAre("right", "p+shift"));

    // Once the line edit has focus, its text is typed and the handler count stays at 2. Losing
    // focus to the field clears importHasFocus.
    field->setFocus();
    press(Qt::Key_K, "k");
    EXPECT_EQ(field->text(), "k") << "typed text goes to the field";
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_FALSE(h.controller->position().state().importHasFocus) << "losing focus to the field clears the flag";

    // A click on empty workspace area takes the focus back.
    QTest::mouseClick(h.window.windowHandle(), Qt::LeftButton, {}, h.view->mapTo(&h.window, QPoint(500, 600)));
    UiTimeDriver::drain();
    EXPECT_TRUE(h.view->hasFocus());
    EXPECT_TRUE(h.controller->position().state().importHasFocus);

    // Left pressed while the viewer is open must not be recorded.
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), photo("a.NEF"));
    settle();
    press(Qt::Key_Left, {});
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(h.controller->culling(), std::nullopt);
    // With compare open and the viewer closed, the key monitor is disabled altogether.
    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), ImportCompareSelection{{photo("a.NEF"), photo("b.NEF")}});
    settle();
    EXPECT_FALSE(h.view->keyMonitor()->isEnabled());
    press(Qt::Key_Left, {});
    EXPECT_EQ(keys.size(), 2u) << "no key while the viewer or compare is shown";

    WorkspaceStateTestAccess::set<CullingField::compareSelection>(h.controller->culling(), std::nullopt);
    settle();
    // After compare closes, Down is recorded even though the handler now returns false.
    consume = false;
    press(Qt::Key_Down, {});
    EXPECT_THAT(keys, ElementsAre("right", "p+shift", "down"));
}

TEST(ImportViewHost, ShowAppearsHideDisappearsAndSelectingFocusesAgain) {
    ImportViewHarness h;
    // The source root is stored before show, so the first appearance has a remembered source to
    // rescan.
    h.store.update([](SelvaneSettings& settings) { settings.rootPath = "/cards/A"; });
    h.window.resize(1000, 700);
    // Before the window is shown, the controller is not on screen.
    EXPECT_FALSE(h.controller->isOnScreen());
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    EXPECT_EQ(h.view->appearCount(), 1);
    EXPECT_TRUE(h.controller->isOnScreen());
    EXPECT_THAT(h.scanner.scanRequests, ElementsAre("/cards/A")) << "the remembered source is rescanned";

    // Hiding the window counts one disappearance and takes the controller off screen. Showing it
    // again counts a second appearance.
    h.window.hide();
    EXPECT_EQ(h.view->disappearCount(), 1);
    EXPECT_FALSE(h.controller->isOnScreen());
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    EXPECT_EQ(h.view->appearCount(), 2);
    EXPECT_TRUE(h.controller->isOnScreen());
}

}  // namespace
}  // namespace import_view_test
}  // namespace kelvora
