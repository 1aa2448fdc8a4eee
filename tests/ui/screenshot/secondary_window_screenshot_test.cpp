// The detached review window on a real X server beside a main window: a
// click on a button of the inactive detached window acts once and activates
// it; each surface's empty state at the window's minimum size and at
// 1600 x 1000, with the header's controls inside the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "engine/runtime/user_defaults.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "ui/kit/widget_dump.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace secondary_window_screenshot_test {
namespace {

using Mode = ImportSecondaryReviewMode;

// The context holds only a source title and the controller gets default actions, so each surface
// shows its empty state.
class SecondaryWindowScreenshot : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    UserDefaults defaults{temp.path() / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ImportSecondaryReviewContext context;
    std::unique_ptr<SecondaryReviewWindowController> controller;

    void SetUp() override {
        context.setSourceTitle("Burst 3 - 12 photos");
        controller = std::make_unique<SecondaryReviewWindowController>(context, scanner, store,
                                                                       SecondaryReviewWindowController::Actions{});
    }
    void TearDown() override {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(SecondaryWindowScreenshot, AClickOnTheInactiveWindowActsOnceAndActivatesIt) {
    QWidget main;
    main.setWindowTitle("Main");
    main.setGeometry(40, 40, 700, 500);
    main.show();
    controller->show();
    auto* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The main window is activated and awaited so that the detached window is inactive before the
    // click; the asserts stop the test if the window manager never moves focus.
    main.activateWindow();
    ASSERT_TRUE(screenshot::waitUntil([&] { return main.isActiveWindow(); }, 5000));
    ASSERT_FALSE(window->isActiveWindow());

    // Only mode changes are counted, so other fields the click touches do not matter; exactly one
    // means the activating click was neither dropped nor acted on twice.
    int changes = 0;
    QObject::connect(&context, &ImportSecondaryReviewContext::changed, [&](auto field) {
        if (field == ImportSecondaryReviewContext::Field::mode) ++changes;
    });
    auto* loupe = window->findChild<QToolButton*>("kelvora.secondary.mode.loupe");
    ASSERT_NE(loupe, nullptr);
    // The click is delivered synchronously, so the count and mode are checked at once; only
    // activation is awaited.
    QTest::mouseClick(loupe, Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(context.mode(), Mode::loupe);
    EXPECT_TRUE(screenshot::waitUntil([&] { return window->isActiveWindow(); }, 5000));
}

TEST_F(SecondaryWindowScreenshot, EmptySurfacesAtTheMinimumAndALargeSize) {
    struct Surface {
        Mode mode;
        const char* name;
    } surfaces[] = {{Mode::burstInspector, "burst"}, {Mode::loupe, "loupe"}, {Mode::compare, "compare"},
                    {Mode::focusSheet, "focus"}};
    // Each size checks all four modes in one showing; the window is closed after each size and
    // shown again for the next.
    for (const QSize size : {QSize(900, 620), QSize(1600, 1000)}) {
        controller->show();
        auto* window = controller->window();
        window->setGeometry(QRect(QPoint(40, 40), size));
        for (const auto& surface : surfaces) {
            // Names come out as, for example, "burst-900x620".
            const QString name = QString("%1-%2x%3").arg(surface.name).arg(size.width()).arg(size.height());
            SCOPED_TRACE(name.toStdString());
            // The mode is switched on the shown window; showAndGrab then shows it again, waits for
            // exposure, drains and grabs.
            context.setMode(surface.mode);
            const QImage shot = screenshot::showAndGrab(*window, "secondary", name);
            EXPECT_FALSE(shot.isNull());
            EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(window), window->size()).empty());
            // Beyond the dump check, the mode picker and close button are found by object name,
            // must exist in every mode and must fit inside the window.
            for (const char* control : {"kelvora.secondary.mode-picker", "kelvora.secondary.close"}) {
                auto* widget = window->findChild<QWidget*>(control);
                ASSERT_NE(widget, nullptr);
                // mapTo gives the control's origin in window coordinates, and its own size
                // completes the rectangle compared with the window rect.
                const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
                EXPECT_TRUE(window->rect().contains(inWindow)) << control;
            }
        }
        controller->performClose();
    }
}

}  // namespace
}  // namespace secondary_window_screenshot_test
}  // namespace kelvora
