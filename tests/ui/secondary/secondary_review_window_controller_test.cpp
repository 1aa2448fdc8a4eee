// The detached review window's controller and window, offscreen, over a
// fake scanner: closes and their reports, frame reports, placement, the
// mode picker and the surfaces' empty states.
#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora::testing {
namespace secondary_review_window_controller_test {
namespace {

using Mode = ImportSecondaryReviewMode;

// Each test gets a fresh temp storage root, a fresh settings store and a controller whose two
// callbacks write into reports.
class SecondaryReviewWindowControllerTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Points runtime storage at the temp dir for the fixture's lifetime, so no test reads or
    // writes real user storage.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    UserDefaults defaults{temp.path() / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    FakeScannerView scanner;
    ImportSecondaryReviewContext context;
    // Two screens: the main one at the origin, 1920 x 1050, and a second one, 1600 x 1000,
    // starting at x = 1920. The controller reads them through the lambda given in SetUp, so it
    // sees the current values.
    std::vector<SecondaryReviewRect> screens{{0, 0, 1920, 1050}, {1920, 0, 1600, 1000}};
    // What the controller reported, in order: "frame x,y wxh" and "closed".
    std::vector<std::string> reports;
    std::unique_ptr<SecondaryReviewWindowController> controller;

    void SetUp() override {
        SecondaryReviewWindowController::Actions actions;
        // Each frame change becomes a "frame x,y wxh" string, so a whole sequence of reports can
        // be compared in one check.
        actions.onWindowFrameChanged = [this](const SecondaryReviewRect& r) { reports.push_back(frameReport(r)); };
        actions.onWindowClosed = [this] { reports.push_back("closed"); };
        controller = std::make_unique<SecondaryReviewWindowController>(context, scanner, store, std::move(actions),
                                                                       [this] { return screens; });
    }
    void TearDown() override {
        controller.reset();
        // Sends the pending DeferredDelete events, so widgets queued for deletion by the
        // controller are destroyed before the rest of the fixture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // For example, {200, 150, 1200, 800} gives "frame 200,150 1200x800".
    static std::string frameReport(const SecondaryReviewRect& r) {
        return "frame " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    }
    int count(const std::string& report) const {
        return static_cast<int>(std::ranges::count(reports, report));
    }
    // Returns null when no window is open, so tests can ask before show() or after a close.
    template <class W> W* child(const char* name) const {
        return controller->window() ? controller->window()->findChild<W*>(name) : nullptr;
    }
    // The title of the empty state on the shown surface.
    QString shownEmptyTitle() const {
        // The surface stack's current page is itself a stack. The title is searched for on that
        // page's current widget, and a null at any step gives an empty string.
        auto* surfaces = child<QStackedWidget>("kelvora.secondary.surface");
        auto* page = surfaces ? qobject_cast<QStackedWidget*>(surfaces->currentWidget()) : nullptr;
        auto* title = page ? page->currentWidget()->findChild<QLabel*>("kelvora.secondary.empty-state.title") : nullptr;
        return title ? title->text() : QString();
    }
};

TEST_F(SecondaryReviewWindowControllerTest, ACloseFromOutsideTheWindowMarksItClosedWithoutAFrame) {
    controller->show();
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(context.isWindowOpen());
    EXPECT_TRUE(controller->didPlaceWindow());
    reports.clear();

    // With no frame passed, the close clears the open state and the placement flag, and the only
    // report is "closed".
    controller->windowWillClose(std::nullopt);
    EXPECT_FALSE(context.isWindowOpen());
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->didPlaceWindow());
    EXPECT_EQ(reports, std::vector<std::string>{"closed"});

    // Ready for a new window.
    controller->show();
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_TRUE(context.isWindowOpen());
}

TEST_F(SecondaryReviewWindowControllerTest, APreservedCloseSkipsTheClosedReportOnce) {
    controller->show();
    // The flag suppresses the "closed" report for one close and is reset by that close, so the
    // next close reports again.
    controller->preserveRestoreStateOnClose = true;
    controller->performClose();
    EXPECT_EQ(count("closed"), 0);
    EXPECT_FALSE(controller->preserveRestoreStateOnClose);
    EXPECT_FALSE(context.isWindowOpen());

    controller->show();
    controller->performClose();
    EXPECT_EQ(count("closed"), 1);
    // With no window open, a further close reports nothing.
    controller->performClose();
    EXPECT_EQ(count("closed"), 1) << "no window: nothing to close";
}

TEST_F(SecondaryReviewWindowControllerTest, MovesAndResizesReportTheFrameAndACloseReportsTheLastOneFirst) {
    controller->show();
    auto* window = controller->window();
    // Waits until the window is exposed so that moves and resizes produce real events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    reports.clear();
    window->move(200, 150);
    QCoreApplication::processEvents();
    const auto moved = SecondaryReviewWindowController::frameOf(*window);
    // Moving keeps the initial width of 1200.
    EXPECT_EQ(moved.width, 1200);
    EXPECT_GE(count(frameReport(moved)), 1);
    window->resize(1000, 700);
    QCoreApplication::processEvents();
    const auto resized = SecondaryReviewWindowController::frameOf(*window);
    EXPECT_EQ(resized.width, 1000);
    EXPECT_GE(count(frameReport(resized)), 1);

    reports.clear();
    window->close();
    // A close first reports the last frame and then "closed", in that order.
    EXPECT_EQ(reports, (std::vector<std::string>{frameReport(resized), "closed"}));
    EXPECT_FALSE(context.isWindowOpen());
}

// The stored frame is a "{{x, y}, {w, h}}" string. It is used only when it parses and lies on a
// screen. Otherwise the window gets 1200 x 800 at (2120, 100), which is 200 px right of the second
// screen's left edge.
TEST_F(SecondaryReviewWindowControllerTest, PlacementUsesAStoredFrameOnAScreenElseTheSecondDisplay) {
    struct Case {
        std::string stored;
        SecondaryReviewRect expected;
        const char* title;
    } cases[] = {
        {"{{100, 80}, {950, 640}}", {100, 80, 950, 640}, "Main display"},
        {"garbage", {2120, 100, 1200, 800}, "Second display"},
        {"{{-5000, 0}, {950, 640}}", {2120, 100, 1200, 800}, "Second display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store.update([&](SelvaneSettings& s) { s.importSecondaryReviewWindowFrame = c.stored; });
        controller->show();
        EXPECT_EQ(SecondaryReviewWindowController::frameOf(*controller->window()), c.expected);
        EXPECT_EQ(context.placementTitle(), c.title);
        // Each case is closed so that the next show places the window again from the updated
        // setting.
        controller->performClose();
    }
    EXPECT_TRUE(context.hasSecondDisplay());
}

TEST_F(SecondaryReviewWindowControllerTest, TheModePickerSetsTheSurfaceAndSavesOnlyTheKeptModes) {
    controller->show();
    // The window's minimum size is 900 x 620.
    EXPECT_EQ(controller->window()->minimumSize(), QSize(900, 620));
    struct Case {
        const char* button;
        Mode mode;
        Mode saved;
        const char* emptyTitle;
    } cases[] = {
        {"kelvora.secondary.mode.focusSheet", Mode::focusSheet, Mode::focusSheet, "No focus set"},
        {"kelvora.secondary.mode.loupe", Mode::loupe, Mode::focusSheet, "No photo selected"},
        {"kelvora.secondary.mode.compare", Mode::compare, Mode::focusSheet, "Nothing to compare"},
        {"kelvora.secondary.mode.burstInspector", Mode::burstInspector, Mode::burstInspector, "No burst selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = child<QToolButton>(c.button);
        ASSERT_NE(button, nullptr);
        // Each click must switch the context's mode, check its own button and show that mode's
        // empty state.
        button->click();
        EXPECT_EQ(context.mode(), c.mode);
        EXPECT_EQ(store.settings().importSecondaryReviewMode, c.saved);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(shownEmptyTitle(), c.emptyTitle);
    }
    // The context's mode drives the picker too.
    context.setMode(Mode::compare);
    EXPECT_TRUE(child<QToolButton>("kelvora.secondary.mode.compare")->isChecked());

    // The header's close button closes the window as its close box would.
    reports.clear();
    // The header's close button must report "closed" exactly once and drop the window.
    child<QToolButton>("kelvora.secondary.close")->click();
    EXPECT_EQ(count("closed"), 1);
    EXPECT_EQ(controller->window(), nullptr);
}

}  // namespace
}  // namespace secondary_review_window_controller_test
}  // namespace kelvora::testing
