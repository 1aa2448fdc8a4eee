// The content area, the session screens and the empty states offscreen, over
// a real controller and a fake scanner: the routed page, button enabled
// states, thumbnail requests while scrolling, Cancel, the floating footer and
// the opening placeholder.

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ui/kit/tour_target_registry.h"
#include "ui/kit/widget_dump.h"
#include "ui/app/import_content_pages.h"
#include "ui/kit/opacity_fade.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/review/session_screens.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace session_screens_test {
namespace {

using F = WorkspaceField;
namespace fs = std::filesystem;

// Builds a discovery result of sessions × perSession items, numbered IMG_0000 upward across all
// sessions. Capture dates are 7200 s apart between sessions and 1 s apart inside one. The tests
// expect each outer loop to come back as one session: clusters(folder, 2, 3, "JPG") gives
// IMG_0000–IMG_0005, reported as "2 of 2 sessions · 6 photos".
ImportSessionDiscoveryResult clusters(const std::string& folder, int sessions, int perSession, const char* ext) {
    std::vector<ImportMediaItem> items;
    int index = 0;
    for (int s = 0; s < sessions; ++s) {
        for (int i = 0; i < perSession; ++i) {
            ImportMediaItem item;
            // id and url are the same path, so tests can compare requested ids with item paths
            // directly.
            item.url = item.id = fs::path(folder) / fmt::format("IMG_{:04}.{}", index++, ext);
            item.cacheRevisionKey = item.url.string();
            item.captureDate = Date{800000000.0 + s * 7200 + i};
            // Only JPG items get a previewURL, and it points at the file itself. Items of any
            // other extension, such as NEF, are left without one.
            if (std::string(ext) == "JPG") item.previewURL = item.url;
            items.push_back(item);
        }
    }
    ImportSessionDiscoveryResult result;
    result.sourceURL = folder;
    result.sessions = ImportSessionDiscovery::sessions(items, 4500);
    // Counted before grouping, so this is the total over every session.
    result.totalPhotoCount = static_cast<std::int64_t>(items.size());
    return result;
}

class SessionScreensTest : public WorkspaceFixture {
protected:
    // Builds a real controller, calls appear, then swaps the discovery hooks before creating the
    // area. The area's first routed page therefore already sees the test hooks.
    void SetUp() override {
        WorkspaceController::Options o = options();
        o.traceOperation = [this](std::string_view op) { trace.emplace_back(op); };
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
        controller->appear();
        SessionDiscoveryHooks hooks;
        // Discovery never scans. The completion is parked in pending, and the test later calls it
        // with whatever result it wants.
        hooks.discover = [this](const fs::path&, double, SessionDiscoveryHooks::DiscoveryDone done) {
            pending.push_back(std::move(done));
        };
        // Each thumbnail request pushes the item id and its callback together. An index into
        // requested is therefore also the matching index into previewDone.
        hooks.thumbnailPreviewURL = [this](const ImportMediaItem& item, SessionDiscoveryHooks::PreviewDone done) {
            requested.push_back(item.id);
            previewDone.push_back(std::move(done));
        };
        controller->sessions().discovery().setHooks(std::move(hooks));
        // The area is shown at a fixed 1100 × 700 and settled before any test runs. The starting
        // page and the row geometry depend on this size.
        area = std::make_unique<ImportContentArea>(importContentWorkspace(*controller));
        area->resize(1100, 700);
        area->show();
        settle();
    }
    // The area is destroyed here, before the controller and the fixture it was built over.
    void TearDown() override { area.reset(); }

    // Runs the flush, the coalesced refresh and queued calls until quiet.
    void settle() {
        // Each pass can queue further work, so draining the main queue and processing Qt events
        // alternate for a fixed six rounds.
        for (int i = 0; i < 6; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    // Sets the root path, starts discovery and settles so the discover hook has run. It then
    // completes the newest pending request with the given result. pending must not be empty at
    // that point.
    void discover(const ImportSessionDiscoveryResult& result) {
        store.update([&](SelvaneSettings& s) { s.rootPath = result.sourceURL.string(); });
        controller->sessions().discovery().discoverSessionsThenReviewOrSelect(result.sourceURL);
        settle();
        pending.back()(result);
        settle();
    }
    // Searches the whole area by object name and returns null when nothing matches.
    template <class W = QWidget> W* find(const char* name) { return area->findChild<W*>(name); }
    // Looks only at the current page and returns the first button whose text matches exactly.
    QPushButton* buttonWithText(const QString& text) {
        for (auto* button : area->currentPage()->findChildren<QPushButton*>()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    }
    int openingCalls() const { return area->openingPlaceholder()->openingRuns(); }

    std::vector<std::string> trace;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ImportContentArea> area;
    std::vector<SessionDiscoveryHooks::DiscoveryDone> pending;
    std::vector<fs::path> requested;
    std::vector<SessionDiscoveryHooks::PreviewDone> previewDone;
};

// With no root path the area opens on the empty state, and its Choose Source button carries no
// object name.
TEST_F(SessionScreensTest, DiscoveryThenSelectionWithItsEnabledStates) {
    EXPECT_EQ(area->currentPage()->objectName(), "dovi.import.empty-state");
    EXPECT_EQ(area->emptyState()->accessibleName(), "No Photos");
    auto* choose = buttonWithText("Choose Source");
    ASSERT_TRUE(choose);
    EXPECT_TRUE(choose->objectName().isEmpty()) << "Choose Source has no identifier";

    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    controller->sessions().discovery().discoverSessionsThenReviewOrSelect("/media/card");
    settle();
    // Until the parked completion runs, the area stays on the discovery page.
    EXPECT_EQ(area->currentPage()->objectName(), "dovi.import.session-discovery");

    pending.back()(clusters("/media/card", 2, 3, "JPG"));
    settle();
    EXPECT_EQ(area->currentPage()->objectName(), "dovi.import.session-selection");
    auto* all = find<QPushButton>("session-selection.all");
    auto* clear = find<QPushButton>("session-selection.clear");
    auto* review = find<QPushButton>("dovi.import.review-selected-sessions");
    ASSERT_TRUE(all && clear && review);
    // The title uses the last folder component, "card" from /media/card.
    EXPECT_EQ(find<QLabel>("dovi.import.session-selection-title")->text(), "Sessions in card");
    EXPECT_EQ(find<QLabel>("dovi.import.session-selection-count")->text(), "Selected 2 of 2 sessions · 6 photos");
    // Every session starts ticked, so Select All has nothing left to do.
    EXPECT_FALSE(all->isEnabled()) << "every session ticked";
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(review->isEnabled());

    // Clearing unticks both sessions. With nothing selected, Review is disabled and Select All
    // becomes usable again.
    clear->click();
    settle();
    EXPECT_TRUE(all->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(review->isEnabled());
    EXPECT_EQ(find<QLabel>("dovi.import.session-selection-count")->text(), "Selected 0 of 2 sessions · 0 photos");

    // A click on a row ticks it; the dump lists the rows and the advanced row.
    auto* list = area->sessionSelection()->list();
    // Clicks the centre of row 1's visual rect. That ticks one three-photo session, giving 1 of 2
    // and 3 photos.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    settle();
    EXPECT_EQ(find<QLabel>("dovi.import.session-selection-count")->text(), "Selected 1 of 2 sessions · 3 photos");
    // The tour's "sessionSelection" step points at the list.
    TourTargetRegistry tour;
    // The tour registry maps "sessionSelection" to the list widget and can give its rect relative
    // to the area.
    area->registerTourTargets(tour);
    EXPECT_EQ(tour.widget("sessionSelection"), list);
    EXPECT_TRUE(tour.rect("sessionSelection", area.get()));
    const auto dump = dumpWidgets(area.get()).dump();
    EXPECT_NE(dump.find("dovi.import.session-row."), std::string::npos);
    EXPECT_NE(dump.find("dovi.import.session-advanced-later"), std::string::npos);
}

TEST_F(SessionScreensTest, RawThumbnailsAreAskedOnceAcrossScrollingAndArriveInEverySessionHoldingThem) {
    // 30 sessions of 2 NEF photos make 60 items. Each of them could ask for a thumbnail if its row
    // were in view.
    auto result = clusters("/media/card", 30, 2, "NEF");
    // The first photo is held by the first and the second session.
    result.sessions[1].items.insert(result.sessions[1].items.begin(), result.sessions[0].items[0]);
    auto jpegs = clusters("/media/card", 1, 2, "JPG");
    jpegs.sessions[0].items[0].previewURL.reset();  // a JPEG without a preview
    // Session 2 becomes two JPEGs, one of them without a preview, to show that neither asks.
    result.sessions[2].items = jpegs.sessions[0].items;
    discover(result);
    auto* list = area->sessionSelection()->list();
    const fs::path raw = result.sessions[0].items[0].id;

    const auto countOf = [&](const fs::path& id) { return std::count(requested.begin(), requested.end(), id); };
    EXPECT_EQ(countOf(raw), 1);
    EXPECT_EQ(countOf(jpegs.sessions[0].items[0].id), 0) << "a JPEG is never asked for";
    // Fewer than 60 requests means rows outside the viewport have not asked yet.
    EXPECT_LT(requested.size(), 60u) << "only rows in view ask";

    // Scrolls to the bottom and back to the top. New rows ask, but the shared raw id must stay at
    // a single request.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settle();
    list->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(countOf(raw), 1) << "scrolled out and back: not asked again";
    EXPECT_GT(requested.size(), 6u) << "rows scrolled into view asked for theirs";

    // The spies are attached just before the arrival, so they count only the signals it causes.
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
    // The callback sits at the same index as the raw id in requested, because the hook pushed both
    // together.
    const auto at = std::find(requested.begin(), requested.end(), raw) - requested.begin();
    previewDone[static_cast<std::size_t>(at)](fs::path("/cache/thumb.jpg"));
    settle();
    EXPECT_EQ(resets.count(), 0) << "an arrival repaints rows, it does not reset the list";
    std::set<int> rows;
    // Collects the top-left row of each dataChanged signal. Exactly rows 0 and 1, the two sessions
    // holding the raw file, must repaint.
    for (const auto& args : changed) rows.insert(args.at(0).value<QModelIndex>().row());
    EXPECT_EQ(rows, (std::set<int>{0, 1}));
    for (int row : {0, 1}) {
        bool shown = false;
        // The new preview must land in both sessions' thumbnail items, not only the first one that
        // asked.
        for (const auto& item : area->sessionSelection()->model()->session(row)->thumbnailItems()) {
            if (item.id == raw) shown = item.previewURL == fs::path("/cache/thumb.jpg");
        }
        EXPECT_TRUE(shown) << row;
    }
}

TEST_F(SessionScreensTest, CancelShowsItsTextAndGivesTheKeyboardBack) {
    discover(clusters("/media/card", 2, 2, "JPG"));
    // Focus is cleared first so the check after Cancel proves that Cancel set it back.
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false);
    find<QPushButton>("session-selection.cancel")->click();
    settle();
    EXPECT_EQ(scanner.status(), "Session selection cancelled. Source files were not changed.");
    EXPECT_TRUE(controller->position().state().importHasFocus);
    EXPECT_EQ(area->screen(), WorkspaceScreen::noPhotos);
    // Cancelling leaves the scanner with no items and routes to the no-photos screen.
    EXPECT_TRUE(scanner.items().empty());
    // The root path stays: the no-photos state offers Scan.
    auto* scan = buttonWithText("Scan");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->objectName(), "dovi.import.scan");
    EXPECT_TRUE(scan->isEnabled());
}

TEST_F(SessionScreensTest, FloatingFooterLetsClicksThroughAndHidesOnReviewExport) {
    // Forty photos with a scan in progress make the floating footer appear, showing its scan strip
    // rather than its background strip.
    ShootOptions options;
    options.photoCount = 40;
    scanner.setItems(generateShoot(options).items);
    scanner.setIsScanning(true);
    settle();
    ASSERT_TRUE(area->footer()->isVisible());
    // The footer is capped at 760 wide and sits 10 px from the top of its parent.
    EXPECT_LE(area->footer()->width(), 760);
    EXPECT_EQ(area->footer()->y(), 10);
    EXPECT_TRUE(area->footer()->scanStrip()->isVisible());
    EXPECT_FALSE(area->footer()->backgroundStrip()->isVisible());
    // A click under the footer reaches the screen below it.
    auto* main = area->footer()->parentWidget();
    // The widget found at the footer's centre lies outside the footer and inside the current page.
    // This is how the test shows that clicks pass through the footer.
    QWidget* under = main->childAt(area->footer()->geometry().center());
    ASSERT_TRUE(under);
    EXPECT_FALSE(area->footer()->isAncestorOf(under) || under == area->footer());
    EXPECT_TRUE(area->currentPage() == under || area->currentPage()->isAncestorOf(under));

    // Opening review export starts the footer's fade-out, hides the import bar and routes to the
    // review-export page.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    settle();
    EXPECT_FALSE(area->footer()->fade().isShowing()) << "on its way out";
    EXPECT_FALSE(area->importBar()->isVisible());
    EXPECT_EQ(area->currentPage()->objectName(), "dovi.import.review-export-screen");
}

TEST_F(SessionScreensTest, OpeningPlaceholderRunsAgainWhenItsIdentifierChanges) {
    // Photo Review surface in the photos gallery, no burst opened, no photos
    // in any burst yet: the placeholder's identifier ends in "none".
    ShootOptions options;
    options.photoCount = 40;
    auto shoot = generateShoot(options);
    // The real opening (by the placeholder and by the workspace's own change
    // handlers) would leave the placeholder at once.
    area->openingPlaceholder()->setOpenAction([] {});
    // Disappearing and switching the gallery to photos, with a scan running, routes to the
    // photo-review opening placeholder.
    controller->disappear();
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    scanner.setItems(shoot.items);
    scanner.setIsScanning(true);
    settle();
    ASSERT_EQ(area->currentPage()->objectName(), "dovi.import.primary-photo-review-opening");
    EXPECT_EQ(openingCalls(), 1);
    settle();
    EXPECT_EQ(openingCalls(), 1) << "an unchanged identifier does not run again";

    // Ending the scan changes the placeholder's identifier, which triggers a second run.
    scanner.setIsScanning(false);  // the identifier changes
    settle();
    EXPECT_EQ(openingCalls(), 2);

    // Hidden and shown again: a new run.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    settle();
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), false);
    settle();
    EXPECT_EQ(openingCalls(), 3);
}

TEST_F(SessionScreensTest, EmptyStateButtonsRunTheirActions) {
    // A root path with no photos gives the no-photos screen with a Scan button.
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    settle();
    ASSERT_EQ(area->screen(), WorkspaceScreen::noPhotos);
    EXPECT_EQ(area->emptyState()->accessibleName(), "No Photos");
    auto* scan = buttonWithText("Scan");
    ASSERT_TRUE(scan);
    scan->click();
    settle();
    // Scan asks the scanner exactly once, with the stored root path. The empty state then switches
    // to its scanning title and a progress widget.
    EXPECT_EQ(scanner.scanRequests, std::vector<std::string>{"/media/card"});
    EXPECT_EQ(area->emptyState()->accessibleName(), "Scanning Source");
    EXPECT_TRUE(find<QWidget>("dovi.import.empty-scan-progress"));
}

}  // namespace
}  // namespace session_screens_test
}  // namespace kelvora::testing
