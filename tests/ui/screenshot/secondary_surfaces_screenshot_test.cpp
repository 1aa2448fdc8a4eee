// The detached review window's four surfaces over real bird photos on a real
// X server at 1600 x 1000 (and the loupe at 1280 x 800): the loupe with its
// badge and inspector panel, three compare panes, the focus sheet and the
// burst inspector grid beside its panel. Skipped without the setup cache.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "engine/runtime/user_defaults.h"
#include "screenshot/screenshot_support.h"
#include "screenshot/viewer_bird_shoot.h"
#include "support/temp_dir.h"
#include "ui/app/secondary_burst_inspector.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/burst_inspector_grid.h"
#include "ui/secondary/secondary_focus_sheet.h"
#include "ui/secondary/secondary_photo_views.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace secondary_surfaces_screenshot_test {
namespace {

using Mode = ImportSecondaryReviewMode;

// Each test gets a fresh temp folder, storage-root variable, settings, a fake scanner filled from
// the bird shots, and a controller over the shared context; members are built in declaration
// order, so the variable is set before defaults and store exist.
class SecondarySurfacesScreenshot : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    UserDefaults defaults{temp.path() / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ImportSecondaryReviewContext context;
    std::vector<screenshot::BirdShot> shots;
    std::unique_ptr<SecondaryReviewWindowController> controller;

    void SetUp() override {
        // writeBirdShoot writes the named photos under the temp folder; an empty result makes
        // SetUp skip the test.
        shots = screenshot::writeBirdShoot(temp.path(), {"blackbird", "crow", "cuckoo", "duck", "drake", "gander",
                                                        "crowned_crane", "adelaide-rosella"});
        if (shots.empty()) GTEST_SKIP() << "the bird photos of the setup cache are missing";
        std::vector<ImportMediaItem> items;
        ImportAIAnalysesByID analyses;
        // Index 0 is picked, 1 is rated 3, 3 is rated 4 and rejected, and 5 gets no analysis; the
        // other items keep what writeBirdShoot gave them.
        for (std::size_t i = 0; i < shots.size(); ++i) {
            ImportMediaItem item = shots[i].item;
            if (i == 0) item.isPicked = true;
            if (i == 1) item.rating = 3;
            if (i == 3) {
                item.rating = 4;
                item.isRejected = true;
            }
            items.push_back(item);
            if (i != 5) analyses[item.id] = shots[i].analysis;
        }
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
        context.setSourceTitle("Burst 41 - 8 photos");
        context.setSelectedItemID(items[1].id);
        context.setSelectedItemSnapshot(items[1]);
        // The compare snapshots are items 0 to 2, and ThreeComparePanes waits for exactly three
        // panes.
        context.setCompareItemSnapshots({items[0], items[1], items[2]});
        // The focus sheet gets every item, which is why FocusSheet waits for one model row per
        // shot.
        context.setFocusItemSnapshots(items);
        ImportBurstSummary burst;
        burst.id = "burst-41";
        // The burst holds every item, and its id is both the inspected burst and the review's
        // burst, so BurstInspector waits for a grid of shots.size() items.
        burst.items = ImportSharedItems(items);
        context.setInspectedBurstID(burst.id);
        context.setInspectedBurstSnapshot(burst);
        ImportSecondaryBurstReviewSnapshot review;
        review.burstID = burst.id;
        review.title = "Burst 41";
        review.photoCount = static_cast<std::int64_t>(items.size());
        review.primaryItemSnapshots = items;
        context.setBurstReviewSnapshot(review);

        SecondaryReviewWindowController::Actions actions;
        // The controller calls this factory for the burst inspector's content and gets a new
        // SecondaryBurstInspectorContent for the given window and parent.
        actions.burstInspectorContent = [](SecondaryReviewWindow& window, QWidget* parent) -> QWidget* {
            return new SecondaryBurstInspectorContent(window, parent);
        };
        controller = std::make_unique<SecondaryReviewWindowController>(context, scanner, store, std::move(actions));
    }
    void TearDown() override {
        // The controller goes first, then posted deferred deletes are delivered, so widgets queued
        // with deleteLater are destroyed before the store, scanner and temp folder they may refer
        // to.
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SecondaryReviewWindow& open(Mode mode, QSize size) {
        // The window is shown, placed at 20,20 with the requested size, then switched to the mode;
        // LoupeWithItsPanel calls this twice on the same controller after performClose.
        controller->show();
        auto* window = controller->window();
        window->setGeometry(QRect(QPoint(20, 20), size));
        context.setMode(mode);
        return *window;
    }

    // Waits for the images to land, then grabs and checks the layout.
    void grab(SecondaryReviewWindow& window, const QString& name, const std::function<bool()>& ready) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Each poll asks the window to refresh its surfaces before testing ready, so contents that
        // arrived since the last pass are taken up; a 15 s time-out fails with the shot's name but
        // still grabs.
        EXPECT_TRUE(screenshot::waitUntil([&] {
            window.refreshSurfaceContents();
            return ready();
        }, 15000)) << name.toStdString();
        // A fixed 300 ms pause runs after ready holds, before showAndGrab maps, drains and grabs.
        QTest::qWait(300);
        const QImage shot = screenshot::showAndGrab(window, "secondary", name);
        EXPECT_FALSE(shot.isNull());
        // The whole window's dump is checked against the window's own size.
        EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&window), window.size()).empty()) << name.toStdString();
    }
};

TEST_F(SecondarySurfacesScreenshot, LoupeWithItsPanel) {
    // Both sizes use one controller; performClose after each grab means the second size starts
    // from a closed window.
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        auto& window = open(Mode::loupe, size);
        grab(window, QString("loupe-panel-%1x%2").arg(size.width()).arg(size.height()),
             [&] { return window.loupe().viewport().viewport().hasImage(); });
        controller->performClose();
    }
}

TEST_F(SecondarySurfacesScreenshot, ThreeComparePanes) {
    auto& window = open(Mode::compare, QSize(1600, 1000));
    grab(window, "compare-3-1600x1000", [&] {
        // The pane count is checked first, so the loop only sees a full set of three; any pane
        // still without an image keeps the wait going.
        if (window.comparePanes().size() != 3) return false;
        for (auto* pane : window.comparePanes())
            if (!pane->viewport().viewport().hasImage()) return false;
        return true;
    });
}

TEST_F(SecondarySurfacesScreenshot, FocusSheet) {
    auto& window = open(Mode::focusSheet, QSize(1600, 1000));
    grab(window, "focus-sheet-1600x1000", [&] {
        auto& sheet = window.focusSheet();
        // Ready when the sheet is visible and its model has one row per written shot.
        return sheet.isVisible() && sheet.model()->rowCount() == static_cast<int>(shots.size());
    });
}

TEST_F(SecondarySurfacesScreenshot, BurstInspector) {
    auto& window = open(Mode::burstInspector, QSize(1600, 1000));
    grab(window, "burst-inspector-1600x1000", [&] {
        // findChild searches the whole window subtree and may return null until the inspector
        // content is built.
        auto* grid = window.findChild<BurstInspectorGrid*>();
        return grid && grid->isVisible() && grid->items().size() == shots.size();
    });
}

}  // namespace
}  // namespace secondary_surfaces_screenshot_test
}  // namespace kelvora
