// What a photographer sees in the first minutes, on the whole X screen the
// suite runs on (CTest runs it again on 1280x800 and 1600x1000 screens):
// the first launch, a launch that restores a frame saved larger than the
// screen, the keyboard help while Tab is held, the status strip with a
// long message, and the detached review and settings windows. The window lies wholly on the screen, every help row is
// drawn whole and the message is at most 360 wide, cut in its middle. Each PNG
// is the whole screen, named by its size.

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/import_scanner.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/app_resources.h"
#include "ui/app/content_view.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/app/startup_splash.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_lists_fixtures.h"

namespace kelvora {
namespace first_hour_screenshot_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;

class NoWriter final : public PendingWriter {
public:
    bool hasPendingWork() const override { return false; }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({0, {}}); }
    bool isFeedback() const override { return true; }
};

class SilentAlerts final : public AlertPresenter {
public:
    void showCriticalAlert(const std::string&, const std::string&) override {}
};

QScreen& screen() { return *QGuiApplication::primaryScreen(); }

QString screenName() {
    const QSize size = screen().geometry().size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The whole screen as the X server shows it, kept as first-hour/<name>-<WxH>.png.
QImage grabScreen(const QString& name) {
    UiTimeDriver::drain();
    QTest::qWait(50);  // the server's own repaint of what was just mapped
    UiTimeDriver::drain();
    const QPixmap grabbed = screen().grabWindow(0);
    const QString folder = QStringLiteral(KELVORA_SCREENSHOT_DIR "/first-hour");
    QDir().mkpath(folder);
    grabbed.save(folder + QLatin1Char('/') + name + QLatin1Char('-') + screenName() + QStringLiteral(".png"));
    return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
}

// The application over a fake scanner with a shoot in it, on the real screen.
class ScreenshotFirstHour : public ::testing::Test {
protected:
    void SetUp() override { installAppResources(); }

    std::unique_ptr<DoviSelvaneApp> launch(bool withSplash = false) {
        DoviSelvaneApp::Services s;
        s.defaults = defaults.get();
        s.makeStore = [this] { return std::make_unique<SelvaneSettingsStore>(*defaults); };
        s.identityRegistry = [] { return nullptr; };
        s.cullingStateStore = [] { return nullptr; };
        s.aiAnalysisStore = [] { return nullptr; };
        s.makeScanner = [](auto, auto, auto) { return std::unique_ptr<ImportScanner>(); };
        s.pendingWriters = {std::make_shared<NoWriter>()};
        s.alerts = std::make_shared<SilentAlerts>();
        s.scheduler = &scheduler;
        s.log = [this](std::string line) { lines.push_back(std::move(line)); };
        s.quit = [] {};
        s.offerAppUpdateIfAvailable = [] {};
        s.offerModelUpdateIfAvailable = [] {};
        s.prepareFeedbackStorage = [] {};
        if (!withSplash) s.presentSplash = [] {};
        s.makeScannerView = [this](ImportScanner*) -> std::unique_ptr<ScannerView> {
            auto view = std::make_unique<testing::FakeScannerView>();
            view->setItems(photos("IMG_", 24, utc(2026, 5, 2, 6, 40), 0.4));
            scanner = view.get();
            return view;
        };
        auto app = std::make_unique<DoviSelvaneApp>(QStringList{"kelvora"}, std::string("/media/ann/EOS_DIGITAL"),
                                                    std::move(s));
        app->launch();
        time.advance(std::chrono::milliseconds(600));
        return app;
    }

    // The window's frame lies wholly in the screen's available geometry.
    static void expectOnScreen(const QWidget& window) {
        const QRect available = screen().availableGeometry();
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << frameText(window.frameGeometry()) << " on " << frameText(available);
        EXPECT_GE(window.frameGeometry().top(), available.top()) << "the title bar is on the screen";
    }

    void quit(DoviSelvaneApp& app) {
        app.prepareForExit();
        app.mainWindow()->hide();
        UiTimeDriver::drain();
    }

    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    UiTimeDriver time{scheduler};
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(dir / "defaults.json", UserDefaults::Options{.scheduler = &scheduler});
    testing::FakeScannerView* scanner = nullptr;
    std::vector<std::string> lines;
};

TEST_F(ScreenshotFirstHour, FirstLaunchHeldTabAndALongStatusMessage) {
    auto app = launch();
    KelvoraMainWindow& window = *app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectOnScreen(window);
    const QSize available = screen().availableGeometry().size();
    const QSize expected = QSize(1280, 820).boundedTo(available);
    EXPECT_EQ(window.size(), expected) << "the usual size where it fits, else the screen";
    grabScreen(QStringLiteral("first-launch"));

    // Tab held: every help row whole, scrolled or not.
    auto* content = window.findChild<ContentView*>();
    ASSERT_NE(content, nullptr);
    content->setShortcutHelpVisible(true);
    time.advance(std::chrono::milliseconds(200));
    grabScreen(QStringLiteral("tab-overlay"));
    const ShortcutHelpLayout layout = content->overlay()->layout();
    EXPECT_TRUE(content->overlay()->rect().contains(layout.card));
    const QRect grid(layout.card.left(), layout.gridTop, layout.card.width(), layout.gridHeight);
    ASSERT_FALSE(content->overlay()->paintedRows().empty());
    for (const QRect& row : content->overlay()->paintedRows()) EXPECT_TRUE(grid.contains(row)) << frameText(row);
    content->setShortcutHelpVisible(false);
    time.advance(std::chrono::milliseconds(200));

    // A long message: at most 360 wide, cut in its middle.
    const QString message = QStringLiteral(
        "AI analysis finished: 74/74 photos processed, 2 candidates, 4 partial. Ready to review the strongest "
        "bursts first; originals stay untouched.");
    scanner->setAIProgress({});  // the run the workspace asked for has ended
    scanner->setStatus(message.toStdString());
    time.advance(std::chrono::milliseconds(300));  // past the floating footer's fade
    auto* strip = window.findChild<StatusStrip*>(QStringLiteral("dovi.import.status"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->isVisible());
    grabScreen(QStringLiteral("status-strip-long-message"));
    const QRect stripOnScreen(strip->mapToGlobal(QPoint()), strip->size());
    EXPECT_TRUE(screen().availableGeometry().contains(stripOnScreen)) << frameText(stripOnScreen);
    // The message at most 360 wide, cut in its middle; the detail takes the
    // rest of the strip, so no part of it lies empty between the two.
    ElidedLabel* label = strip->scannerStatusLabel();
    ASSERT_TRUE(label->isVisible());
    const QString shown = label->text();
    const qsizetype mark = shown.indexOf(QStringLiteral("…"));
    EXPECT_TRUE(shown == message || (mark > 0 && mark + 1 < shown.size() && message.startsWith(shown.left(mark)) &&
                                      message.endsWith(shown.mid(mark + 1))))
        << shown.toStdString();
    EXPECT_LE(label->width(), StatusStrip::scannerStatusMaximumWidth);
    EXPECT_EQ(label->width(), std::min(label->sizeHint().width(), StatusStrip::scannerStatusMaximumWidth));
    ElidedLabel* detail = strip->detailLabel();
    EXPECT_EQ(detail->text(), detail->fullText());
    EXPECT_LE(label->geometry().left() - detail->geometry().right(), 11) << "no empty stretch between them";
    quit(*app);
}

TEST_F(ScreenshotFirstHour, ARestoredFrameLargerThanTheScreenFitsIt) {
    const QRect available = screen().availableGeometry();
    {
        // A frame saved on a larger screen, reaching above and left of this one.
        QWidget big;
        big.setGeometry(available.x() - 150, available.y() - 80, available.width() + 600, available.height() + 400);
        defaults->setString(mainWindowFrameDefaultsKey, big.saveGeometry().toBase64().toStdString());
    }
    auto app = launch();
    KelvoraMainWindow& window = *app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectOnScreen(window);
    EXPECT_GE(window.width(), std::min(780, available.width()));
    grabScreen(QStringLiteral("restored-launch"));
    quit(*app);
}

TEST_F(ScreenshotFirstHour, TheSplashStaysAboveTheMainWindowUntilItGoes) {
    auto app = launch(true);
    ASSERT_NE(app->splash(), nullptr);
    QWidget* splash = app->splash()->window();
    ASSERT_NE(splash, nullptr) << "still shown at 0.6 s";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));
    KelvoraMainWindow& window = *app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The 0.55 s check brought the main window forward; an activation
    // brings it forward once more.
    app->delegate().applicationDidBecomeActive();
    time.advance(std::chrono::milliseconds(300));
    const QImage shot = grabScreen(QStringLiteral("splash-over-window"));
    // The splash's ink, at its right-hand side below the status rows.
    const QRect frame = splash->frameGeometry().translated(-screen().geometry().topLeft());
    const QRect ink(frame.x() + 600, frame.y() + 300, 60, 20);
    EXPECT_GT(screenshot::shareOfColour(shot, ink, style::colors::ink(), 10), 0.9)
        << "the splash is behind the main window";
    time.advance(std::chrono::milliseconds(1600));
    EXPECT_EQ(app->splash()->window(), nullptr);
    EXPECT_EQ(app->splash()->fadingWindow(), nullptr);
    quit(*app);
}

// The detached review window opens wholly on the screen, title bar
// included, both at its usual 1200 x 800 and from a frame saved on a larger
// screen; so does the settings window.
TEST_F(ScreenshotFirstHour, TheDetachedAndTheSettingsWindowsOpenWhollyOnTheScreen) {
    const QRect available = screen().availableGeometry();
    const struct {
        const char* name;
        std::string storedFrame;
    } cases[] = {
        {"detached-window", ""},
        {"detached-window-restored",
         "{{" + std::to_string(available.x() - 120) + ", " + std::to_string(available.y() - 60) + "}, {" +
             std::to_string(available.width() + 400) + ", " + std::to_string(available.height() + 300) + "}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        app->store().update([&c](SelvaneSettings& s) { s.importSecondaryReviewWindowFrame = c.storedFrame; });
        ASSERT_TRUE(app->toggleDetachedReview());
        QWidget* detached = app->detachedReview()->window();
        ASSERT_NE(detached, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detached));
        UiTimeDriver::drain();
        expectOnScreen(*detached);
        EXPECT_GE(detached->width(), std::min(detached->minimumWidth(), available.width()));
        grabScreen(QString::fromLatin1(c.name));
        app->toggleDetachedReview();
        UiTimeDriver::drain();
        quit(*app);
    }

    auto app = launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
    app->showSettings();
    QWidget* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    UiTimeDriver::drain();
    expectOnScreen(*settings);
    grabScreen(QStringLiteral("settings-window"));
    settings->close();
    UiTimeDriver::drain();
    quit(*app);
}

}  // namespace
}  // namespace first_hour_screenshot_test
}  // namespace kelvora
