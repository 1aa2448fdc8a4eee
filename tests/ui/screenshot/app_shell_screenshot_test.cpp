// The start-up splash and the keyboard help overlay on a real X server.
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "engine/runtime/user_defaults.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_resources.h"
#include "ui/app/content_view.h"
#include "ui/app/startup_splash.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace app_shell_screenshot_test {
namespace {

TEST(ScreenshotAppShell, SplashShowsInkTheBrandLineAndTheGoldBar) {
    installAppResources();
    StartupSplashView splash;
    splash.setWindowFlags(Qt::FramelessWindowHint);
    const QImage image = screenshot::showAndGrab(splash, "app-shell", "startup-splash");
    ASSERT_FALSE(image.isNull());
    const double scale = image.width() / 700.0;
    auto area = [scale](int x, int y, int w, int h) {
        return QRect(int(x * scale), int(y * scale), std::max(1, int(w * scale)), std::max(1, int(h * scale)));
    };
    // Ink behind the status rows' right edge.
    EXPECT_GT(screenshot::shareOfColour(image, area(600, 300, 60, 20), style::colors::ink(), 10), 0.9);
    // The line on top: teal on the left, gold on the right.
    EXPECT_GT(screenshot::shareOfColour(image, area(10, 1, 10, 1), style::colors::teal(), 30), 0.9);
    EXPECT_GT(screenshot::shareOfColour(image, area(680, 1, 10, 1), style::colors::gold(), 30), 0.9);
    // The full progress bar in gold.
    EXPECT_GT(screenshot::shareOfColour(image, area(330, 340, 320, 3), style::colors::gold(), 12), 0.9);
}

TEST(ScreenshotAppShell, OverlayDarkensOutsideTheCard) {
    ManualScheduler scheduler;
    ScopedUiScheduler scoped(scheduler);
    UiTimeDriver time(scheduler);
    test::ScopedTempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    SelvaneSettingsStore store(defaults);
    QWidget window;
    window.setWindowTitle("Kelvora overlay");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new ContentView(store);
    layout->addWidget(content);
    content->workspaceSlot()->setAutoFillBackground(true);
    window.resize(1000, 700);
    content->setShortcutHelpVisible(true);
    time.advance(std::chrono::milliseconds(200));  // past the entering fade
    const QImage image = screenshot::showAndGrab(window, "app-shell", "shortcut-help-overlay");
    ASSERT_FALSE(image.isNull());
    const double scale = image.width() / 1000.0;
    const QRect outside(int(4 * scale), int(4 * scale), int(16 * scale), int(16 * scale));
    const QRect card(int(400 * scale), int(600 * scale), int(200 * scale), int(20 * scale));
    EXPECT_LT(screenshot::meanLuminance(image, outside) + 20, screenshot::meanLuminance(image, card));

    // On a small window the sections overflow the card, which says so.
    window.resize(780, 560);
    const QImage small = screenshot::showAndGrab(window, "app-shell", "shortcut-help-overlay-small");
    ASSERT_FALSE(small.isNull());
    EXPECT_TRUE(content->overlay()->scrollIndicatorShown());
}

}  // namespace
}  // namespace app_shell_screenshot_test
}  // namespace kelvora
