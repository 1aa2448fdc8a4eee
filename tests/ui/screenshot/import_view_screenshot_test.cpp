// The import workspace on a real X server: the toolbar's arrangements with
// fixed-size controls at 780 and 1600 pixels, and the hosted workspace in
// the application's main window (minimise and restore, close and quit).
#include <fstream>
#include <sstream>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/runtime/user_defaults.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/import_view.h"
#include "ui/app/import_view_fixture.h"
#include "ui/app/kelvora_main_window.h"
#include "scanner/import_scanner.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/widget_dump.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/tour/import_tour_card.h"
#include "ui/tour/import_tour_overlay.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_view_screenshot_test {
namespace {


// The toolbar's arrangements are tried at two widths. Index 0 must fit at 1600 pixels, and the
// narrower index 1 is expected at 780.
TEST(ScreenshotImportView, ToolbarControlsLieInsideTheWindowWithoutOverlapAt780And1600) {
    testing::ImportViewHarness h;
    h.installFakeControls();
    struct Width {
        int width;
        const char* name;
        int arrangement;
    };
    for (const Width& w : {Width{1600, "workspace-1600", 0}, Width{780, "workspace-780", 1}}) {
        SCOPED_TRACE(w.width);
        h.window.resize(w.width, 620);
        const QImage image = screenshot::showAndGrab(h.window, "import-view", w.name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(h.view->toolbar()->arrangements()->chosenArrangement(), w.arrangement);
        const auto dump = dumpWidgets(&h.window);
        const auto problems = screenshot::layoutProblems(dump, h.window.size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // Every fake control is in the dump and visible (the compact forms of
        // the opened-burst row are parked).
        int shown = 0;
        // The visible flag is read with a default of false, so a dump entry without it counts as
        // hidden.
        for (const auto& entry : dump)
            if (entry["objectName"].get<std::string>().starts_with("dovi.import.") && entry.value("visible", false))
                ++shown;
        // At least 13 of the fake controls must be shown at each width.
        EXPECT_GE(shown, 13);
    }

    // The opened-burst row at the narrow width, and the Review & Export toolbar.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("burst-0-x"));
    // The state is set directly, bypassing the workspace's handlers. The flush followed by the
    // drain is what makes the view rebuild before the grab.
    h.controller->flush();
    UiTimeDriver::drain();
    // Only the layout is checked for this shot; the returned image is not inspected.
    screenshot::showAndGrab(h.window, "import-view", "workspace-780-opened-burst");
    EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&h.window), h.window.size()).empty());
    // The opened burst is cleared first, so that the Review & Export screen is what the next shot
    // shows.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::nullopt);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(h.controller->bursts(), true);
    h.controller->flush();
    UiTimeDriver::drain();
    screenshot::showAndGrab(h.window, "import-view", "workspace-780-review-export");
    EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&h.window), h.window.size()).empty());
}

// A writer with nothing pending: the quit goes through at once.
class NothingPending final : public PendingWriter {
public:
    bool hasPendingWork() const override { return false; }
    // The completion runs at once with a default result, so the exit steps never wait on this
    // writer.
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
};

// Builds the services for DoviSelvaneApp: the stores return null, the scanner view is a fake
// filled with photoCount photos, time runs on a manual scheduler, and quit only counts its calls.
// The settings live in a temporary defaults file that the tests read back.
class ScreenshotImportViewHost : public ::testing::Test {
protected:
    DoviSelvaneApp::Services services() {
        DoviSelvaneApp::Services s;
        s.defaults = defaults.get();
        s.identityRegistry = [] { return nullptr; };
        s.cullingStateStore = [] { return nullptr; };
        s.aiAnalysisStore = [] { return nullptr; };
        // No real scanner is made; the scanner-view factory ignores the null scanner it is given.
        s.makeScanner = [](auto, auto, auto) { return std::unique_ptr<ImportScanner>(); };
        // photoCount is read when the app calls this factory, not when services() runs. That is
        // how the tour test gets an empty source by setting it to 0 before launch.
        s.makeScannerView = [this](ImportScanner*) -> std::unique_ptr<ScannerView> {
            auto view = std::make_unique<testing::FakeScannerView>();
            scanner = view.get();
            std::vector<ImportMediaItem> items;
            for (int i = 1; i <= photoCount; ++i) {
                ImportMediaItem item;
                // The names run IMG_0001.JPG to IMG_00010.JPG. The seventh photo gets cache-key-7,
                // the string the persist checks look for.
                item.url = (dir / ("IMG_000" + std::to_string(i) + ".JPG"));
                item.id = item.url;
                item.cacheRevisionKey = "cache-key-" + std::to_string(i);
                item.captureDate = Date{800000000.0 + i};
                items.push_back(item);
            }
            view->setItems(items);
            return view;
        };
        s.pendingWriters = {std::make_shared<NothingPending>()};
        s.scheduler = &scheduler;
        s.log = [](std::string) {};
        // Counting the calls lets a test see that closing asks for a quit without the process
        // exiting.
        s.quit = [this] { ++quitCount; };
        s.offerAppUpdateIfAvailable = [] {};
        s.offerModelUpdateIfAvailable = [] {};
        s.prepareFeedbackStorage = [] {};
        s.presentSplash = [] {};
        return s;
    }
    std::string defaultsFileText() const {
        std::ifstream in(dir / "defaults.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are built in declaration order, so dir exists before the environment variable and
    // the defaults file refer to its path. They are destroyed in reverse, so defaults goes before
    // the directory is removed.
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    ManualScheduler scheduler;
    // time drives the same manual scheduler that services() hands to the app.
    UiTimeDriver time{scheduler};
    testing::FakeScannerView* scanner = nullptr;
    int quitCount = 0;
    int photoCount = 10;
};

TEST_F(ScreenshotImportViewHost, MinimiseKeepsTheWorkspaceAndClosingWritesTheRememberedPhoto) {
    DoviSelvaneApp app({"kelvora"}, std::nullopt, services());
    app.launch();
    // Launch steps scheduled on the manual clock run only when the test advances it; 600 ms lets
    // them finish.
    time.advance(std::chrono::milliseconds(600));
    KelvoraMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(app.importView(), nullptr);
    ASSERT_NE(scanner, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A single appear is the baseline. The minimise and restore below must leave it at 1, with no
    // disappear.
    ASSERT_EQ(app.importView()->appearCount(), 1);
    ASSERT_TRUE(app.workspace()->isOnScreen());
    screenshot::showAndGrab(*window, "import-view", "main-window-workspace");
    // The progress footer floats over the page by design (it takes no mouse
    // input), and so does the card of the AI-gate tip that the opened burst,
    // not analysed yet, offers; only other overlaps are faults.
    auto problems = screenshot::layoutProblems(dumpWidgets(window), window->size());
    // These three overlays float over the page by design, so overlaps that mention them are
    // dropped before asserting there are none.
    std::erase_if(problems, [](const std::string& problem) {
        return problem.find("overlaps dovi.import.session-footer") != std::string::npos ||
               problem.find("overlaps dovi.import.background-tasks") != std::string::npos ||
               problem.find("overlaps dovi.import.onboarding-card") != std::string::npos;
    });
    EXPECT_EQ(problems, std::vector<std::string>{});

    // The seventh photo becomes current; its persist waits 900 ms.
    scanner->setSelectedID(scanner->items()[6].id);
    // 100 ms is well short of the 900 ms persist delay, so the key must not be in the file yet.
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(defaultsFileText().find("cache-key-7"), std::string::npos);

    // Minimising and restoring sends spontaneous hide and show events only.
    window->showMinimized();
    UiTimeDriver::drain();
    EXPECT_TRUE(app.workspace()->isOnScreen());
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    UiTimeDriver::drain();
    // The hide and show events were spontaneous, so the view neither disappeared nor appeared
    // again.
    EXPECT_EQ(app.importView()->appearCount(), 1);
    EXPECT_EQ(app.importView()->disappearCount(), 0);

    // Closing asks for a quit; the exit steps write the photo at once.
    window->close();
    // The close goes to the quit service exactly once. prepareForExit then writes the pending
    // photo at once instead of after its delay.
    ASSERT_EQ(quitCount, 1);
    app.prepareForExit();
    EXPECT_FALSE(app.workspace()->isOnScreen());
    // If the file is not valid JSON, parse throws and the test fails.
    const auto file = nlohmann::json::parse(defaultsFileText());
    ASSERT_TRUE(file.contains("Kelvora.settings.v1")) << file.dump();
    EXPECT_NE(file["Kelvora.settings.v1"].dump().find("cache-key-7"), std::string::npos) << file.dump();
}

// The first launch on fresh defaults with no source: the empty-import tour
// spotlights the source controls in the real window; "Skip" remembers it,
// and a relaunch on the same defaults shows no tour. The second step is the
// first-use header's read-only notice.
TEST_F(ScreenshotImportViewHost, FirstLaunchTourSpotlightsTheSourceControlsAndSkipIsRemembered) {
    // It is set before services() builds the scanner view, so the app starts with no photos. This
    // is the empty import that shows the tour.
    photoCount = 0;
    // The tour's fades run on the test's time.
    ScopedUiScheduler uiTime(scheduler);
    // The 32 ms margin past the fade duration lets each fade finish on the manual clock.
    const auto pastFade = ImportTourOverlay::fadeDuration + std::chrono::milliseconds(32);
    {
        DoviSelvaneApp app({"kelvora"}, std::nullopt, services());
        app.launch();
        time.advance(std::chrono::milliseconds(600));
        KelvoraMainWindow* window = app.mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ImportView* view = app.importView();
        view->refresh();
        time.advance(pastFade);

        ASSERT_TRUE(app.workspace()->guidance().state().showImportTour);
        auto* overlay = view->findChild<QWidget*>(QStringLiteral("dovi.import.onboarding-tour"));
        auto* card = view->findChild<ImportTourCard*>(QStringLiteral("dovi.import.onboarding-card"));
        ASSERT_NE(overlay, nullptr);
        ASSERT_NE(card, nullptr);
        const QImage image = screenshot::showAndGrab(*window, "import-tour", "first-launch");
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(overlay->isVisible());
        ASSERT_TRUE(card->isVisible());
        EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Choose your card or folder"));
        EXPECT_EQ(card->headerLabel()->text(), QStringLiteral("Step 1 of 2"));
        EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(QRect(card->mapTo(window, QPoint(0, 0)), card->size())));

        // Inside the hole the choose button shows as it is; beside it, the toolbar is dimmed.
        auto* choose = view->findChild<QWidget*>(QStringLiteral("dovi.import.choose-source"));
        ASSERT_NE(choose, nullptr);
        const qreal ratio = image.width() / static_cast<qreal>(window->width());
        const auto devicePixels = [&](const QRect& r) {
            return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
        };
        // A 5 x 5 probe centred on the choose button. The outside probe is 5 x 5 pixels, 4 pixels
        // below the top of the toolbar at its horizontal middle.
        const QRect inside(choose->mapTo(window, choose->rect().center()) - QPoint(2, 2), QSize(5, 5));
        QWidget* toolbar = view->toolbar();
        const QRect outside(toolbar->mapTo(window, QPoint(toolbar->width() / 2, 4)), QSize(5, 5));
        const double insideLuminance = screenshot::meanLuminance(image, devicePixels(inside));
        const double outsideLuminance = screenshot::meanLuminance(image, devicePixels(outside));
        EXPECT_GT(insideLuminance, 150) << "undimmed inside the hole";
        // The outside must be below 60% of the inside: with an inside luminance of 200, the
        // outside has to read under 120.
        EXPECT_LT(outsideLuminance, 0.6 * insideLuminance) << "dimmed outside it";

        auto* skip = card->skipOrBackButton();
        ASSERT_TRUE(skip->isVisible());
        ASSERT_EQ(skip->text(), QStringLiteral("Skip"));
        // After the click, the time advanced past the fade hides the overlay. Skip sets both tour
        // flags in the settings, not only the one for the empty tour.
        QTest::mouseClick(skip, Qt::LeftButton);
        time.advance(pastFade);
        EXPECT_FALSE(app.workspace()->guidance().state().showImportTour);
        EXPECT_FALSE(overlay->isVisible());
        EXPECT_TRUE(app.workspace()->store().settings().importEmptyTourSeen);
        EXPECT_TRUE(app.workspace()->store().settings().importOnboardingTourSeen);
        screenshot::showAndGrab(*window, "import-tour", "after-skip");
        window->close();
        // Closing and then prepareForExit write the settings to the defaults file that the scope's
        // end leaves behind.
        app.prepareForExit();
    }
    // The flags reached the defaults file; a relaunch on it shows no tour.
    const auto file = nlohmann::json::parse(defaultsFileText());
    ASSERT_TRUE(file.contains("Kelvora.settings.v1"));
    EXPECT_EQ(file["Kelvora.settings.v1"]["importEmptyTourSeen"], true);
    EXPECT_EQ(file["Kelvora.settings.v1"]["importOnboardingTourSeen"], true);
    // services() takes defaults.get() at the moment it is called, so the defaults must be reloaded
    // from the file before the relaunch builds its services.
    defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    DoviSelvaneApp again({"kelvora"}, std::nullopt, services());
    again.launch();
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(again.mainWindow(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.mainWindow()));
    EXPECT_FALSE(again.workspace()->guidance().state().showImportTour);
    // The overlay is still created on relaunch; only its visibility shows that the remembered
    // flags were honoured.
    auto* overlay = again.importView()->findChild<QWidget*>(QStringLiteral("dovi.import.onboarding-tour"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    screenshot::showAndGrab(*again.mainWindow(), "import-tour", "relaunch");
    again.mainWindow()->close();
    again.prepareForExit();
}

}  // namespace
}  // namespace import_view_screenshot_test
}  // namespace kelvora
