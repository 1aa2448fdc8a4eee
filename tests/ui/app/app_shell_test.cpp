// The application shell offscreen: the creation order and the launch checks
// of DoviSelvaneApp, the screen constraint of the main window, the deferred
// quit over fake pending writers, and the keyboard help overlay.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/import_scanner.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/app_resources.h"
#include "ui/app/content_view.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/app/shortcut_help_content.h"
#include "ui/app/startup_splash.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora {
namespace app_shell_test {
namespace {

using ::testing::ElementsAre;

// A writer whose flush answers only when the test says so.
class FakeWriter final : public PendingWriter {
public:
    // `feedback` is what isFeedback() reports. The quit fixture makes one writer of each kind.
    explicit FakeWriter(bool feedback = true) : feedback_(feedback) {}
    bool hasPendingWork() const override { return pending; }
    // The completion is kept instead of called, so the test decides when each flush finishes and
    // with what result. flushCount shows whether a flush was started at all.
    void flush(std::function<void(PendingWriterFlushResult)> completion) override {
        ++flushCount;
        completions.push_back(std::move(completion));
    }
    bool isFeedback() const override { return feedback_; }
    // Answers the oldest outstanding flush first, so a flush must be outstanding. `pending` is set
    // before the completion runs, so a writer left with unsaved work still reports pending work to
    // the next quit request.
    void answer(std::size_t unsaved, std::string failure = {}) {
        auto completion = std::move(completions.front());
        completions.erase(completions.begin());
        pending = unsaved > 0;
        completion({unsaved, std::move(failure)});
    }

    // This is what hasPendingWork() reports. Tests set it before asking for a quit.
    bool pending = false;
    int flushCount = 0;
    std::vector<std::function<void(PendingWriterFlushResult)>> completions;

private:
    bool feedback_;
};

// Keeps each critical alert as a (message, informative text) pair instead of showing it.
class RecordingAlerts final : public AlertPresenter {
public:
    void showCriticalAlert(const std::string& message, const std::string& informativeText) override {
        alerts.emplace_back(message, informativeText);
    }
    std::vector<std::pair<std::string, std::string>> alerts;
};

// An AppDelegate over a feedback writer and a marks writer. It also holds recorded alerts, a quit
// counter and captured log lines, and a manual scheduler drives its time bound.
struct QuitFixture {
    ManualScheduler scheduler;
    std::shared_ptr<FakeWriter> feedback = std::make_shared<FakeWriter>(true);
    std::shared_ptr<FakeWriter> marks = std::make_shared<FakeWriter>(false);
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::vector<std::string> lines;
    int quitCount = 0;
    std::unique_ptr<AppDelegate> delegate;

    QuitFixture() {
        AppDelegate::Dependencies d;
        d.writers = {feedback, marks};
        d.alerts = alerts;
        // Quit and log only count and record, so each test reads what the delegate decided.
        d.quit = [this] { ++quitCount; };
        d.log = [this](std::string line) { lines.push_back(std::move(line)); };
        d.scheduler = &scheduler;
        delegate = std::make_unique<AppDelegate>(std::move(d));
    }
};

TEST(DeferredQuit, NothingPendingQuitsAtOnceWithoutFlush) {
    QuitFixture f;
    // With no writer pending, the quit happens synchronously and no flush starts.
    f.delegate->requestQuit();
    EXPECT_EQ(f.quitCount, 1);
    EXPECT_EQ(f.feedback->flushCount, 0);
    EXPECT_TRUE(f.alerts->alerts.empty());
}

TEST(DeferredQuit, PendingWritesAllSavedQuitAfterTheFlushWithoutAlert) {
    QuitFixture f;
    // Only the feedback writer is pending, yet both writers are flushed. The quit waits for the
    // last answer, so the marks writer must answer too.
    f.feedback->pending = true;
    f.delegate->requestQuit();
    EXPECT_EQ(f.quitCount, 0);
    EXPECT_TRUE(f.delegate->terminationFlushInProgress());
    f.feedback->answer(0);
    EXPECT_EQ(f.quitCount, 0) << "the marks have not answered yet";
    f.marks->answer(0);
    EXPECT_EQ(f.quitCount, 1);
    EXPECT_TRUE(f.alerts->alerts.empty());
}

TEST(DeferredQuit, OneUnsavedEventKeepsTheWindowOpenAndASecondRequestFlushesAgain) {
    QuitFixture f;
    f.feedback->pending = true;
    f.delegate->requestQuit();
    // A request during the flush starts none.
    f.delegate->requestQuit();
    // One flush in total shows that the second request, made while terminationFlushInProgress was
    // true, started nothing.
    EXPECT_EQ(f.feedback->flushCount, 1);
    f.feedback->answer(1);
    f.marks->answer(0);
    EXPECT_EQ(f.quitCount, 0);
    EXPECT_FALSE(f.delegate->terminationFlushInProgress());
    EXPECT_THAT(f.lines, ElementsAre("App termination cancelled: 1 AI feedback event(s) remain unsaved."));
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    // The feedback writer's unsaved count of 1 appears in both the log line and the alert's
    // informative text.
    EXPECT_EQ(f.alerts->alerts[0].first, "Kelvora could not save feedback history");
    EXPECT_EQ(f.alerts->alerts[0].second,
              "1 culling decision(s) remain unsaved. Kelvora stayed open so you can free disk space or fix "
              "storage access, then quit again.");

    // answer(1) left feedback->pending true, so this request starts a fresh flush of both writers
    // instead of quitting.
    f.delegate->requestQuit();
    EXPECT_EQ(f.feedback->flushCount, 2);
    f.feedback->answer(0);
    f.marks->answer(0);
    EXPECT_EQ(f.quitCount, 1);
}

TEST(DeferredQuit, AFailedWriteOfMarksIsRefusedLikeUnsavedFeedback) {
    QuitFixture f;
    f.marks->pending = true;
    f.delegate->requestQuit();
    f.feedback->answer(0);
    // An answer that carries a failure text is refused like an unsaved count, and that text
    // reaches the alert.
    f.marks->answer(3, "3 culling mark(s) could not be written: disk full");
    EXPECT_EQ(f.quitCount, 0);
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    EXPECT_THAT(f.alerts->alerts[0].second, ::testing::HasSubstr("disk full"));
}

TEST(DeferredQuit, TerminationSignalQuitsWithinTheBoundWithoutAlert) {
    QuitFixture f;
    UiTimeDriver time(f.scheduler);
    f.feedback->pending = true;
    // Under a signal, a pending flush is awaited for at most 10 s of scheduler time. At 9999 ms
    // nothing happens; at 10000 ms the app quits.
    f.delegate->terminateForSignal();
    // UiTimeDriver advances the manual scheduler, so no real time passes.
    time.advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(f.quitCount, 0);
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(f.quitCount, 1);
    // A flush answering late changes nothing.
    f.feedback->answer(1);
    f.marks->answer(0);
    EXPECT_EQ(f.quitCount, 1);
    EXPECT_TRUE(f.alerts->alerts.empty());
}

TEST(DeferredQuit, TerminationSignalWithOneUnsavedLogsTheLineAndQuits) {
    QuitFixture f;
    f.feedback->pending = true;
    f.delegate->terminateForSignal();
    // Unlike requestQuit, unsaved work under a signal is only logged: the quit still happens and
    // no alert is shown.
    f.feedback->answer(1);
    f.marks->answer(0);
    EXPECT_EQ(f.quitCount, 1);
    EXPECT_THAT(f.lines, ElementsAre("App termination cancelled: 1 AI feedback event(s) remain unsaved."));
    EXPECT_TRUE(f.alerts->alerts.empty());
}

TEST(MainWindowConstraint, MovesOnlyWindowsOffEveryScreen) {
    const QRect screen(0, 25, 1440, 875);
    struct Case {
        const char* name;
        QRect frame;
        QSize minimum;
        std::optional<QRect> expected;
    };
    // Each case is traced against the 1440 x 875 area at y 25. Off-screen: x = (1440 - 1000) / 2 =
    // 220 and y = 25 + (875 - 700) / 2 = 112. Too wide: the width is capped at 1440, x is 0 and y
    // is 112. Too small: the frame grows to 780 x 560 at x = 330 and y = 25 + 157 = 182.
    // Intersecting: nullopt means the frame is left alone.
    const Case cases[] = {
        {"off-screen is centred", QRect(5000, 5000, 1000, 700), QSize(780, 560), QRect(220, 112, 1000, 700)},
        {"too wide shrinks to the screen", QRect(-5000, 0, 2000, 700), QSize(780, 560), QRect(0, 112, 1440, 700)},
        {"too small grows to the minimum", QRect(-5000, 0, 600, 400), QSize(780, 560), QRect(330, 182, 780, 560)},
        {"intersecting stays", QRect(1400, 800, 1280, 820), QSize(780, 560), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constrainToVisibleScreen(c.frame, c.minimum, {screen}, screen), c.expected) << c.name;
    EXPECT_EQ(constrainToVisibleScreen(QRect(-5000, 0, 100, 100), QSize(), {}, std::nullopt), std::nullopt)
        << "no screen: left where it is";
    EXPECT_EQ(frameText(QRect(370, 264, 700, 398)), "{{370, 264}, {700, 398}}");
}

TEST(MainWindowFit, ShrinksToTheScreenAndKeepsTheTitleBarOnIt) {
    const QRect laptop(0, 0, 1280, 800);
    const QRect panel(0, 27, 1600, 973);  // a top panel of 27
    const QSize minimum(780, 560);
    const QMargins none;
    const QMargins titled(1, 30, 1, 1);  // a title bar of 30 and thin borders
    struct Case {
        const char* name;
        QRect content;
        QMargins margins;
        QRect available;
        QRect expected;
    };
    // The rects are content rects, and the frame adds the margins. Titled on the laptop: 1 + 1278
    // + 1 = 1280 and 30 + 769 + 1 = 800. Above the panel: the frame top moves from 10 - 30 = -20
    // to 27, so the content top becomes 57. Past the right edge: x = 1600 - 1000 = 600. Minimum:
    // the frame grows in place because 10 + 780 and 40 + 560 still fit. A screen below the minimum
    // wins over the minimum.
    const Case cases[] = {
        {"fits: stays", QRect(100, 60, 1280, 820), none, panel, QRect(100, 60, 1280, 820)},
        {"the first window on a laptop shrinks to its height", QRect(0, -10, 1280, 820), none, laptop,
         QRect(0, 0, 1280, 800)},
        {"with a title bar: the frame fits, the bar on the screen", QRect(0, -10, 1280, 820), titled, laptop,
         QRect(1, 30, 1278, 769)},
        {"a frame above the panel moves down, keeps its size", QRect(200, 10, 1000, 700), titled, panel,
         QRect(200, 57, 1000, 700)},
        {"a frame past the right edge moves left", QRect(1000, 100, 1000, 700), none, panel,
         QRect(600, 100, 1000, 700)},
        {"a saved frame larger than the screen", QRect(-300, -200, 2400, 1500), titled, laptop,
         QRect(1, 30, 1278, 769)},
        {"never below the minimum while the screen has room", QRect(10, 40, 600, 400), none, laptop,
         QRect(10, 40, 780, 560)},
        {"a screen below the minimum: the screen", QRect(0, 0, 1280, 820), titled, QRect(0, 0, 800, 500),
         QRect(1, 30, 798, 469)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = fittedContentGeometry(c.content, c.margins, minimum, c.available);
        EXPECT_EQ(fitted, c.expected);
        // Whatever the case, the frame (content plus margins) ends inside the available area.
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.margins)));
    }
    // The 1282 x 851 frame is centred in the panel: x = (1600 - 1282) / 2 = 159 and y = 27 + (973
    // - 851) / 2 = 88. Adding the margins, the content is at 160, 118.
    EXPECT_EQ(centredContentGeometry(QSize(1280, 820), titled, QRect(0, 27, 1600, 973)), QRect(160, 118, 1280, 820));
}

TEST(MainWindowFit, TheScreenAFrameOpensOn) {
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    // The frame's centre (1800, 400) lies on the right screen.
    EXPECT_EQ(availableGeometryFor(QRect(1300, 50, 1000, 700), {left, right}, left), right) << "its centre";
    // The centre (-400, 350) lies on no screen, so the left screen, which overlaps the frame by
    // 100 pixels, is chosen over the primary.
    EXPECT_EQ(availableGeometryFor(QRect(-900, 0, 1000, 700), {left, right}, right), left) << "the most overlap";
    EXPECT_EQ(availableGeometryFor(QRect(-5000, 0, 100, 100), {left, right}, right), right) << "else the primary";
}

TEST(StartupSplash, ScreenChoiceAndFrame) {
    const SplashScreenGeometry side{QRect(-1920, 0, 1920, 1080), QRect(-1920, 0, 1920, 1050)};
    const SplashScreenGeometry main{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
    // The screen whose frame starts at the origin is chosen even though it is listed second.
    EXPECT_EQ(splashScreen({side, main}, std::nullopt)->frame, main.frame) << "the screen at (0, 0)";
    EXPECT_EQ(splashScreen({side}, main)->frame, side.frame) << "else the first";
    EXPECT_EQ(splashScreen({}, main)->frame, main.frame) << "else the primary";
    EXPECT_EQ(splashScreen({}, std::nullopt), std::nullopt);
    // The 700 x 398 splash is centred horizontally in the visible area: (1440 - 700) / 2 = 370.
    EXPECT_EQ(frameText(splashFrame(main.availableGeometry)), "{{370, 264}, {700, 398}}");
}

TEST(StartupSplash, PresentedOnceDismissedAfterItsTimeAndNeverOnAProbeLaunch) {
    installAppResources();  // the splash paints the shared brand images
    ManualScheduler scheduler;
    UiTimeDriver time(scheduler);
    std::vector<std::string> lines;
    const SplashScreenGeometry main{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
    // Every controller built here sees the same single screen, so its frame and log line are
    // fixed.
    auto make = [&](bool probe) {
        StartupSplashWindowController::Dependencies d;
        d.isUIProbeLaunch = probe;
        d.log = [&](std::string line) { lines.push_back(std::move(line)); };
        d.scheduler = &scheduler;
        d.screens = [main] { return std::vector<SplashScreenGeometry>{main}; };
        d.primary = [main] { return std::optional<SplashScreenGeometry>(main); };
        return std::make_unique<StartupSplashWindowController>(std::move(d));
    };
    auto probe = make(true);
    // A probe launch presents nothing: there is no window and no log line.
    probe->presentIfAppropriate();
    EXPECT_EQ(probe->window(), nullptr);
    EXPECT_TRUE(lines.empty());

    auto splash = make(false);
    splash->presentIfAppropriate();
    // The second present does nothing, as the single presented line below shows.
    splash->presentIfAppropriate();
    ASSERT_NE(splash->window(), nullptr);
    EXPECT_EQ(splash->window()->objectName(), "kelvora.startupSplash");
    EXPECT_TRUE(splash->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(splash->window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(splash->window()->geometry(), QRect(370, 264, 700, 398));
    EXPECT_THAT(lines, ElementsAre("Startup splash presented frame={{370, 264}, {700, 398}} primaryFrame={{0, 0}, "
                                   "{1440, 900}} primaryVisibleFrame={{0, 25}, {1440, 875}}"));
    // It fades in over 0.18 s while the bars start short and grow.
    auto* view = static_cast<StartupSplashView*>(splash->window());
    EXPECT_EQ(view->windowOpacity(), 0.0);
    EXPECT_EQ(view->accentWidth(), StartupSplashView::accentStartWidth);
    EXPECT_EQ(view->progressFraction(), StartupSplashView::progressStartFraction);
    // By 200 ms the 0.18 s fade-in has finished, while the accent bar is still growing.
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(view->windowOpacity(), 1.0);
    EXPECT_GT(view->accentWidth(), StartupSplashView::accentStartWidth);
    EXPECT_LT(view->accentWidth(), StartupSplashView::accentFullWidth);
    time.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(view->accentWidth(), StartupSplashView::accentFullWidth);
    EXPECT_EQ(view->progressFraction(), 1.0) << "the progress fill is full by 1.2 s";

    // The total is now 1599 ms, so the splash is still up. One more millisecond reaches 1.6 s, and
    // it is dismissed.
    time.advance(std::chrono::milliseconds(399));
    EXPECT_NE(splash->window(), nullptr);
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(splash->window(), nullptr);
    EXPECT_EQ(lines.back(), "Startup splash dismissed");
    // Then it fades out and closes; a second dismissal does nothing.
    ASSERT_EQ(splash->fadingWindow(), view);
    splash->dismiss();
    EXPECT_EQ(lines.size(), 2u);
    // The fade-out is part way through at 100 ms and finished by 200 ms, when the fading window is
    // released.
    time.advance(std::chrono::milliseconds(100));
    EXPECT_GT(view->windowOpacity(), 0.0);
    EXPECT_LT(view->windowOpacity(), 1.0);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(splash->fadingWindow(), nullptr);
}

TEST(ShortcutHelpOverlayLayout, CardSizesFollowTheArea) {
    // Large areas get the usual 860 x 620 card. At 600 x 400, 24 pixels are left on each side (552
    // x 352). At 300 x 300 the card stays at 320 x 320, larger than the area.
    EXPECT_EQ(shortcutHelpCardSize(QSize(1000, 700)), QSize(860, 620));
    EXPECT_EQ(shortcutHelpCardSize(QSize(600, 400)), QSize(552, 352));
    EXPECT_EQ(shortcutHelpCardSize(QSize(300, 300)), QSize(320, 320));
    EXPECT_EQ(shortcutHelpColumnCount(860), 3);
    EXPECT_EQ(shortcutHelpColumnCount(552), 1);
    EXPECT_EQ(shortcutHelpColumnCount(320), 1);
    EXPECT_EQ(shortcutHelpColumnCount(1646), 4) << "at most four columns";
}

TEST(ShortcutHelpOverlayLayout, BalancedColumnsKeepTheOrder) {
    using Runs = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* name;
        std::vector<int> heights;
        int columns;
        Runs expected;
    };
    // Sections stay in their order, and each column takes a consecutive run of them. With more
    // columns than sections, each section gets its own column and the extra columns stay empty.
    const Case cases[] = {
        {"the help's five sections in three", {10, 80, 130, 90, 80}, 3, Runs{{0, 1}, {2}, {3, 4}}},
        {"four columns for three sections", {100, 100, 100}, 4, Runs{{0}, {1}, {2}}},
        {"one column", {10, 20, 30}, 1, Runs{{0, 1, 2}}},
        {"even halves", {50, 50, 50, 50}, 2, Runs{{0, 1}, {2, 3}}},
        {"a tall first section alone", {300, 20, 20, 20}, 2, Runs{{0}, {1, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(balancedShortcutHelpColumns(c.heights, c.columns, 14), c.expected);
    }
}

// The overlay over a ContentView of `area`, shown and painted.
struct OverlayAt {
    test::ScopedTempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    ContentView content{store};

    explicit OverlayAt(QSize area) {
        content.resize(area);
        content.show();
        content.setShortcutHelpVisible(true);
        // Appearance 1 is the fully faded-in state. grab() renders the overlay, and the row checks
        // read what that paint produced.
        content.overlay()->setAppearance(1);
        content.overlay()->grab();
    }
    // Every painted row lies wholly inside the card's room for the grid.
    void expectWholeRows() const {
        const ShortcutHelpLayout layout = content.overlay()->layout();
        // The grid's room spans the card's width and gridHeight pixels from gridTop. A row
        // crossing its edge would be cut.
        const QRect grid(layout.card.left(), layout.gridTop, layout.card.width(), layout.gridHeight);
        for (const QRect& row : content.overlay()->paintedRows())
            EXPECT_TRUE(grid.contains(row)) << frameText(row) << " outside " << frameText(grid);
    }
};

std::size_t helpRowCount(const SelvaneSettings& settings) {
    std::size_t rows = 0;
    // One row for each section title plus one for each item: the count the overlay must paint when
    // nothing scrolls.
    for (const auto& section : ShortcutHelpContent::sections(settings)) rows += 1 + section.items.size();
    return rows;
}

TEST(ShortcutHelpOverlayLayout, TheFirstWindowShowsEveryRowWithoutScrolling) {
    // A 1280 x 820 window less its menu bar.
    OverlayAt overlay(QSize(1280, 795));
    const ShortcutHelpLayout layout = overlay.content.overlay()->layout();
    EXPECT_FALSE(layout.scrolls());
    EXPECT_FALSE(overlay.content.overlay()->scrollIndicatorShown());
    EXPECT_EQ(overlay.content.overlay()->paintedRows().size(), helpRowCount(overlay.store.settings()));
    overlay.expectWholeRows();
    EXPECT_LE(layout.card.height(), 620) << "the usual card height is enough with more columns";
}

TEST(ShortcutHelpOverlayLayout, ASmallWindowScrollsWholeRowsToTheLast) {
    // A 900 x 600 window less its menu bar: more than fits, scrolled by the wheel.
    OverlayAt overlay(QSize(900, 575));
    ShortcutHelpOverlay& help = *overlay.content.overlay();
    const ShortcutHelpLayout layout = help.layout();
    ASSERT_TRUE(layout.scrolls());
    EXPECT_TRUE(help.scrollIndicatorShown());
    EXPECT_TRUE(QRect(QPoint(), QSize(900, 575)).contains(layout.card)) << "the card stays in the window";
    overlay.expectWholeRows();
    const std::size_t firstPage = help.paintedRows().size();
    EXPECT_GT(firstPage, 0u);

    // The wheel anywhere in the window scrolls, down to the end and no further.
    QWidget* below = overlay.content.workspaceSlot();
    // Forty steps of -120 (one notch down each) go past the end. The offset must then stop at
    // contentHeight - gridHeight.
    for (int notch = 0; notch < 40; ++notch) {
        // The wheel is sent to the workspace slot below the overlay, showing that the overlay
        // takes wheel events anywhere in the window while it is shown.
        QWheelEvent wheel(QPointF(10, 10), below->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(below, &wheel);
    }
    EXPECT_EQ(help.scrollOffset(), layout.contentHeight - layout.gridHeight);
    help.grab();
    overlay.expectWholeRows();
    // The last row of the tallest column sits at the grid's end.
    int lowest = 0;
    for (const QRect& row : help.paintedRows()) lowest = std::max(lowest, row.bottom());
    // Only whole rows are painted, so the lowest row may end up to 30 pixels short of the grid's
    // end.
    EXPECT_GE(lowest, layout.gridTop + layout.gridHeight - 30);

    // Hidden, the wheel is the window's again.
    overlay.content.setShortcutHelpVisible(false);
    const int offset = help.scrollOffset();
    // A notch up would lower the offset if the hidden overlay still took the wheel. The unchanged
    // offset shows that it does not.
    QWheelEvent wheel(QPointF(10, 10), below->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(below, &wheel);
    EXPECT_EQ(help.scrollOffset(), offset);
}

void sendKey(QWidget& window, QEvent::Type type, int key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    // The event is sent to the top-level QWindow, so Qt routes it to the focus widget as it would
    // a platform key press.
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
    QCoreApplication::sendEvent(window.windowHandle(), &event);
}

class ShortcutHelpOverlayTest : public ::testing::Test {
protected:
    // The window's layout has no margins, so the ContentView fills the 1000 x 700 window. A button
    // covers the whole workspace slot, and a line edit sits on top of it.
    void SetUp() override {
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        content = new ContentView(*store);
        layout->addWidget(content);
        button = new QPushButton("below", content->workspaceSlot());
        button->setGeometry(0, 0, 1000, 700);
        lineEdit = new QLineEdit(content->workspaceSlot());
        lineEdit->move(10, 10);
        window->resize(1000, 700);
        window->show();
        window->activateWindow();
        // Key events go to the active window, so the test stops here if activation never comes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Focus starts on the window itself, so a plain Tab is not taken by the line edit.
        window->setFocus();
    }

    test::ScopedTempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    std::unique_ptr<QWidget> window;
    ContentView* content = nullptr;
    QPushButton* button = nullptr;
    QLineEdit* lineEdit = nullptr;
};

TEST_F(ShortcutHelpOverlayTest, TabHeldShowsAndReleaseHides) {
    sendKey(*window, QEvent::KeyPress, Qt::Key_Tab, "\t");
    EXPECT_TRUE(content->isShortcutHelpVisible());
    EXPECT_EQ(content->overlay()->sections().size(), 5u);
    // The help does not fit the usual 860 x 620 card: it grows, keeping 12 from the edges.
    EXPECT_TRUE(QRect(12, 12, 976, 676).contains(content->overlay()->cardRect()));
    EXPECT_FALSE(content->overlay()->layout().scrolls());
    // Auto-repeat keeps it; X11's repeated releases are not a release.
    sendKey(*window, QEvent::KeyRelease, Qt::Key_Tab, "\t", Qt::NoModifier, true);
    sendKey(*window, QEvent::KeyPress, Qt::Key_Tab, "\t", Qt::NoModifier, true);
    EXPECT_TRUE(content->isShortcutHelpVisible());
    // Shift pressed while Tab is held keeps it.
    sendKey(*window, QEvent::KeyPress, Qt::Key_Shift, {}, Qt::ShiftModifier);
    EXPECT_TRUE(content->isShortcutHelpVisible());
    // A release that is not auto-repeated hides the help.
    sendKey(*window, QEvent::KeyRelease, Qt::Key_Tab, "\t");
    EXPECT_FALSE(content->isShortcutHelpVisible());
}

TEST(ShortcutHelpOverlayTransition, FadesInAndOutAndATabDuringTheFadeTakesItBack) {
    ManualScheduler scheduler;
    // The UI's timers run on the manual scheduler in this scope, so the fades move only with
    // time.advance.
    ScopedUiScheduler scoped(scheduler);
    UiTimeDriver time(scheduler);
    test::ScopedTempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    SelvaneSettingsStore store(defaults);
    ContentView content(store);
    content.resize(600, 400);
    content.show();
    content.setShortcutHelpVisible(true);
    EXPECT_TRUE(content.isShortcutHelpVisible());
    EXPECT_EQ(content.overlay()->appearance(), 0.0);
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(content.overlay()->appearance(), 1.0);
    content.overlay()->grab();
    EXPECT_TRUE(content.overlay()->scrollIndicatorShown()) << "five sections do not fit a 552 x 352 card";

    content.setShortcutHelpVisible(false);
    EXPECT_FALSE(content.isShortcutHelpVisible()) << "hidden for the state at once";
    // 80 ms into the fade-out the overlay is still shown. Showing it again brings it back to full
    // appearance by 200 ms later instead of first completing the hide.
    time.advance(std::chrono::milliseconds(80));
    EXPECT_TRUE(content.overlay()->isVisible()) << "still fading";
    content.setShortcutHelpVisible(true);
    time.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(content.overlay()->isVisible());
    EXPECT_EQ(content.overlay()->appearance(), 1.0);
    content.setShortcutHelpVisible(false);
    time.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(content.overlay()->isVisible());
}

TEST_F(ShortcutHelpOverlayTest, ModifiedTabPassesAndAnEditedFieldTakesTab) {
    sendKey(*window, QEvent::KeyPress, Qt::Key_Backtab, "\t", Qt::ShiftModifier);
    EXPECT_FALSE(content->isShortcutHelpVisible());
    // Neither Shift+Tab (Backtab) nor Ctrl+Tab opens the help. With the line edit focused, a plain
    // Tab goes to the field.
    sendKey(*window, QEvent::KeyPress, Qt::Key_Tab, "\t", Qt::ControlModifier);
    EXPECT_FALSE(content->isShortcutHelpVisible());
    lineEdit->setFocus();
    sendKey(*window, QEvent::KeyPress, Qt::Key_Tab, "\t");
    EXPECT_FALSE(content->isShortcutHelpVisible());
}

TEST_F(ShortcutHelpOverlayTest, InactiveApplicationHidesAndClicksReachTheWidgetBelow) {
    sendKey(*window, QEvent::KeyPress, Qt::Key_Tab, "\t");
    ASSERT_TRUE(content->isShortcutHelpVisible());
    const QPoint centre = content->overlay()->cardRect().center();
    EXPECT_EQ(content->childAt(centre), button) << "the overlay takes no hit";
    // The signal is emitted as the platform would emit it on deactivation. The help hides at once.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(content->isShortcutHelpVisible());
}

// The application object over fakes that record the creation order.
class DoviSelvaneAppTest : public ::testing::Test {
protected:
    // Each factory appends its name to `order` when it is called. The stores other than the
    // settings store return null, so the creation order is visible without any real storage.
    DoviSelvaneApp::Services services(std::vector<std::string>& order) {
        DoviSelvaneApp::Services s;
        s.defaults = defaults.get();
        s.makeStore = [this, &order] {
            order.push_back("store");
            return std::make_unique<SelvaneSettingsStore>(*defaults);
        };
        s.identityRegistry = [&order] {
            // A named string: GCC 12 warns falsely about the literal's copy here.
            static const std::string name = "identity registry";
            order.push_back(name);
            return nullptr;
        };
        s.cullingStateStore = [&order] {
            order.push_back("culling store");
            return nullptr;
        };
        s.aiAnalysisStore = [&order] {
            order.push_back("analysis store");
            return nullptr;
        };
        // This takes any three arguments and makes no scanner.
        s.makeScanner = [&order](auto, auto, auto) {
            order.push_back("scanner");
            return std::unique_ptr<ImportScanner>();
        };
        // The only pending writer is the fixture's FakeWriter, so a test can hold a quit open with
        // it.
        s.pendingWriters = {writer};
        s.alerts = std::make_shared<RecordingAlerts>();
        s.scheduler = &scheduler;
        s.log = [this](std::string line) { lines.push_back(std::move(line)); };
        s.quit = [this] { ++quitCount; };
        s.offerAppUpdateIfAvailable = [this] { ++updateOffers; };
        s.prepareFeedbackStorage = [] {};
        // Both geometry callbacks read `screen` when they are called, so a test can change it
        // before building the app.
        s.availableGeometries = [this] { return std::vector<QRect>{screen}; };
        s.primaryAvailableGeometry = [this] { return std::optional<QRect>(screen); };
        return s;
    }
    // The same, with the workspace over a fake scanner.
    DoviSelvaneApp::Services servicesOverAFakeScanner(std::vector<std::string>& order) {
        DoviSelvaneApp::Services s = services(order);
        s.makeScannerView = [](ImportScanner*) -> std::unique_ptr<ScannerView> {
            return std::make_unique<testing::FakeScannerView>();
        };
        return s;
    }
    std::vector<std::string> linesStartingWith(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }

    test::ScopedTempDir dir;
    // dir is declared before storage, so the folder exists when the variable points at it. On
    // teardown the variable is restored before the folder is removed.
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
    std::vector<std::string> lines;
    int quitCount = 0;
    int updateOffers = 0;
    // The available geometry of the one screen.
    QRect screen{0, 25, 1440, 875};
};

TEST_F(DoviSelvaneAppTest, CreatesInOrderAndTheLaunchChecksShowOneWindow) {
    std::vector<std::string> order;
    DoviSelvaneApp app({"kelvora"}, std::nullopt, services(order));
    // The services are built in the constructor, so the order is fixed before launch().
    EXPECT_THAT(order, ElementsAre("store", "identity registry", "culling store", "analysis store", "scanner"));
    app.launch();
    EXPECT_THAT(linesStartingWith("App "),
                ElementsAre("App will finish launching", "App did finish launching windows=0"));
    // By 0.2 s the launch check (or, when the application became active, the
    // 0.1 s activation check before it) has created the window.
    time.advance(std::chrono::milliseconds(200));
    ASSERT_NE(app.mainWindow(), nullptr);
    EXPECT_TRUE(app.mainWindow()->isVisible());
    EXPECT_EQ(app.mainWindow()->windowTitle(), "Kelvora");
    EXPECT_EQ(app.mainWindow()->minimumSize(), QSize(780, 560));
    EXPECT_EQ(app.mainWindow()->size(), QSize(1280, 820));
    QMainWindow* first = app.mainWindow();
    time.advance(std::chrono::milliseconds(350));  // 0.55 s: finds it visible
    // The same pointer shows that the later check reused the window. The counts below confirm one
    // creation and at least one reuse.
    EXPECT_EQ(app.mainWindow(), first);
    EXPECT_EQ(linesStartingWith("MainWindowFallback created").size(), 1u);
    EXPECT_EQ(linesStartingWith("Startup splash presented").size(), 1u);
    EXPECT_GE(linesStartingWith("MainWindowFallback reusing window title=Kelvora").size(), 1u);
    EXPECT_EQ(linesStartingWith("App launch fallback check windows=").size(), 1u);

    // The menus: the two update commands, Settings and Quit; the detached window.
    QStringList titles;
    const auto menus = app.mainWindow()->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[1]->text(), "Window");
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    QAction* detached = menus[1]->menu()->actions()[0];
    EXPECT_EQ(detached->text() + "|" + detached->shortcut().toString(), "Detached Review Window|Ctrl+Shift+D");
    EXPECT_TRUE(detached->isCheckable());
    EXPECT_FALSE(detached->isChecked());
    EXPECT_EQ(menus[0]->text(), "Kelvora");
    for (QAction* action : menus[0]->menu()->actions())
        if (!action->isSeparator()) titles << action->text() + "|" + action->shortcut().toString();
    // Each entry is the action's text and shortcut joined by "|". Separators are skipped, and the
    // update commands have no shortcut.
    EXPECT_EQ(titles, QStringList({"Check for Updates...|", "Check for AI Model Updates...|", "Settings...|Ctrl+,",
                                   "Quit|Ctrl+Q"}));

    // The update offers run 1.2 s after the first show, once.
    time.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(updateOffers, 1);
    app.mainWindow()->hide();
    app.mainWindow()->show();
    time.advance(std::chrono::seconds(2));
    EXPECT_EQ(updateOffers, 1);

    // A move is saved half a second after it, not only at exit.
    const auto savedBefore = defaults->stringValue("main-AppWindow-1");
    app.mainWindow()->move(app.mainWindow()->pos() + QPoint(40, 30));
    time.advance(std::chrono::milliseconds(400));
    // At 400 ms after the move the saved frame is unchanged. The save fires at 500 ms.
    EXPECT_EQ(defaults->stringValue("main-AppWindow-1"), savedBefore);
    time.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(defaults->stringValue("main-AppWindow-1"));
    EXPECT_NE(defaults->stringValue("main-AppWindow-1"), savedBefore);

    // Closing the window is a quit request.
    app.mainWindow()->close();
    EXPECT_EQ(quitCount, 1);
    // close() only counted a quit. prepareForExit is what writes the frame key.
    app.prepareForExit();
    EXPECT_TRUE(defaults->contains(mainWindowFrameDefaultsKey));
}

TEST_F(DoviSelvaneAppTest, TheWindowFitsALaptopScreenFirstAndWhenRestored) {
    screen = QRect(0, 0, 1280, 800);
    std::vector<std::string> order;
    {
        DoviSelvaneApp app({"kelvora"}, std::nullopt, services(order));
        app.launch();
        time.advance(std::chrono::milliseconds(600));
        ASSERT_NE(app.mainWindow(), nullptr);
        // The whole frame on the screen (the offscreen platform frames
        // windows with 2 on each side).
        EXPECT_EQ(app.mainWindow()->frameGeometry(), screen);
        EXPECT_EQ(app.mainWindow()->minimumSize(), QSize(780, 560));
        // Fitted before it was shown, then again once framed.
        const auto fitted = linesStartingWith("MainWindow fitted to screen old=");
        ASSERT_EQ(fitted.size(), 2u);
        // The first fit cuts the default 1280 x 820 at y -10 to the 800-pixel screen before
        // showing. The second fit runs once the window is framed: the 2-pixel border made the
        // frame 1284 x 804 at (-2, -2), and it is fitted back to the screen.
        EXPECT_EQ(fitted[0], "MainWindow fitted to screen old={{0, -10}, {1280, 820}} new={{0, 0}, {1280, 800}} "
                             "available={{0, 0}, {1280, 800}}");
        EXPECT_EQ(fitted[1], "MainWindow fitted to screen old={{-2, -2}, {1284, 804}} new={{0, 0}, {1280, 800}} "
                             "available={{0, 0}, {1280, 800}}");
        // A frame saved larger than the screen (another screen, another time).
        app.mainWindow()->setMinimumSize(0, 0);
        app.mainWindow()->setGeometry(-200, -100, 2400, 1500);
        // The oversized frame is saved into the same defaults file, which the second app reads.
        app.prepareForExit();
    }
    lines.clear();
    DoviSelvaneApp app({"kelvora"}, std::nullopt, services(order));
    app.launch();
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(app.mainWindow(), nullptr);
    // The restored frame is fitted inside the laptop screen and keeps at least the 780 x 560
    // minimum.
    EXPECT_TRUE(screen.contains(app.mainWindow()->frameGeometry())) << frameText(app.mainWindow()->frameGeometry());
    EXPECT_GE(app.mainWindow()->width(), 780);
    EXPECT_GE(app.mainWindow()->height(), 560);
}

TEST_F(DoviSelvaneAppTest, EscapeClosesSettingsAndCtrlQQuitsFromIt) {
    std::vector<std::string> order;
    DoviSelvaneApp app({"kelvora"}, std::nullopt, services(order));
    app.launch();
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(app.mainWindow(), nullptr);
    app.showSettings();
    QPointer<DoviSettingsView> settings = app.settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings.data()));
    QTest::keyClick(settings.data(), Qt::Key_Escape);
    // Escape's close defers the deletion. Delivering DeferredDelete lets the QPointer become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(settings) << "Escape closed the window";

    app.showSettings();
    settings = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings.data()));
    writer->pending = true;
    // Ctrl+Q from the settings window takes the same deferred quit path: the pending writer is
    // flushed, and the quit waits for its answer.
    QTest::keyClick(settings.data(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(writer->flushCount, 1) << "the quit path: pending writes are flushed first";
    EXPECT_EQ(quitCount, 0);
    writer->answer(0);
    EXPECT_EQ(quitCount, 1);
}

TEST_F(DoviSelvaneAppTest, QuittingBeforeTheUpdateDelaySendsNothing) {
    std::vector<std::string> order;
    DoviSelvaneApp app({"kelvora"}, std::string("/photos/card"), services(order));
    // The second constructor argument becomes the settings' root path.
    EXPECT_EQ(app.store().settings().rootPath, "/photos/card");
    app.launch();
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(app.mainWindow(), nullptr);
    app.prepareForExit();
    // prepareForExit before the 1.2 s delay runs out cancels the update offer, so none is made
    // even 2 s later.
    time.advance(std::chrono::seconds(2));
    EXPECT_EQ(updateOffers, 0);
}

TEST_F(DoviSelvaneAppTest, TheWorkspaceGetsTheWindowsOwnViewerSidebarContext) {
    std::vector<std::string> order;
    DoviSelvaneApp app({"kelvora"}, std::nullopt, servicesOverAFakeScanner(order));
    app.launch();
    time.advance(std::chrono::milliseconds(200));
    ASSERT_NE(app.workspace(), nullptr);
    ImportViewerSidebarContext* context = app.workspace()->core().viewerSidebarContext();
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->isActive());
    // With nothing open in the viewer, the context is inactive and has no item URL.
    EXPECT_FALSE(context->itemURL());
    app.prepareForExit();
}

// The Window menu's action opens and closes the detached review window over
// the workspace, and its check follows the window however it closes.
TEST_F(DoviSelvaneAppTest, TheDetachedReviewActionTogglesTheWindowAndItsCheckFollowsIt) {
    std::vector<std::string> order;
    DoviSelvaneApp app({"kelvora"}, std::nullopt, servicesOverAFakeScanner(order));
    app.launch();
    time.advance(std::chrono::milliseconds(200));
    ASSERT_NE(app.workspace(), nullptr);
    QAction* action = app.mainWindow()->detachedReviewAction();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    const auto& context = app.workspace()->secondary().context();

    // The first trigger opens the window, registers the controller in the workspace's secondary
    // state and checks the action.
    action->trigger();
    ASSERT_NE(app.detachedReview(), nullptr);
    ASSERT_NE(app.detachedReview()->window(), nullptr);
    EXPECT_TRUE(app.detachedReview()->window()->isVisible());
    EXPECT_TRUE(context.isWindowOpen());
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(app.workspace()->secondary().state().secondaryReviewWindowController, app.detachedReview());

    // The second trigger closes the window and clears the check. The controller itself stays,
    // since detachedReview() is still used below.
    action->trigger();
    EXPECT_EQ(app.detachedReview()->window(), nullptr);
    EXPECT_FALSE(context.isWindowOpen());
    EXPECT_FALSE(action->isChecked());

    // Closed by its own close box: the slot empties and the check goes.
    action->trigger();
    ASSERT_NE(app.detachedReview()->window(), nullptr);
    // Closing through the window itself also empties the workspace's slot and clears the check,
    // while the frame stays in the settings.
    app.detachedReview()->window()->close();
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(app.workspace()->secondary().state().secondaryReviewWindowController, nullptr);
    EXPECT_FALSE(app.workspace()->store().settings().importSecondaryReviewWindowFrame.empty()) << "its frame is kept";
    app.prepareForExit();
}

// A probe launch: the parsed configuration reaches the workspace, the
// settings point at its source, the probe is made once, and the window
// fills the asked screen (or its own when the index is beyond the screens).
TEST_F(DoviSelvaneAppTest, AProbeLaunchHandsItsConfigurationOnAndMakesTheProbeOnce) {
    struct Case {
        QStringList arguments;
        bool configured;
        std::optional<QRect> filled;  // the frame after the maximising; none: not maximised
    };
    // An index past the single listed screen makes the window fill the platform's own primary
    // screen.
    const QRect ownScreen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::vector<Case> cases = {
        {{"kelvora", "--import-ui-scroll-probe", "--source"}, false, std::nullopt},
        {{"kelvora", "--import-ui-scroll-probe", "--source", "/photos/probe", "--screen-index", "0"}, true, screen},
        {{"kelvora", "--import-ui-scroll-probe", "--source", "/photos/probe", "--screen-index", "3"}, true, ownScreen},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        std::vector<std::string> order;
        DoviSelvaneApp::Services s = services(order);
        s.makeScannerView = [](ImportScanner*) -> std::unique_ptr<ScannerView> {
            return std::make_unique<testing::FakeScannerView>();
        };
        int made = 0;
        // The probe factory finds the workspace already built, and the later advance shows it is
        // never called a second time.
        s.makeUIProbe = [&made](DoviSelvaneApp& app) {
            ++made;
            EXPECT_NE(app.workspace(), nullptr);
            return std::make_unique<QObject>();
        };
        DoviSelvaneApp app(row.arguments, std::nullopt, std::move(s));
        EXPECT_EQ(app.uiScrollProbeConfiguration().has_value(), row.configured);
        EXPECT_EQ(app.store().settings().rootPath, row.configured ? "/photos/probe" : "");
        if (row.configured) {
            EXPECT_EQ(app.store().settings().mode, SelvaneMode::importCull);
        }
        app.launch();
        time.advance(std::chrono::milliseconds(200));
        ASSERT_NE(app.workspace(), nullptr);
        EXPECT_EQ(app.workspace()->probe().configuration(), app.uiScrollProbeConfiguration());
        EXPECT_EQ(made, row.configured ? 1 : 0);
        EXPECT_EQ(app.uiProbe() != nullptr, row.configured);
        const QRect before = app.mainWindow()->frameGeometry();
        time.advance(std::chrono::milliseconds(400));
        // The frame is read at 0.2 s and again at 0.6 s: the maximised cases change it, and the
        // others keep it.
        EXPECT_EQ(app.mainWindow()->frameGeometry(), row.filled.value_or(before));
        EXPECT_EQ(made, row.configured ? 1 : 0);
        app.prepareForExit();
    }
}

TEST(UIProbeLaunch, IsTheSwitchAnywhereInTheArguments) {
    EXPECT_TRUE(isUIProbeLaunch({"kelvora", "--import-ui-scroll-probe"}));
    // Only an exact match counts; a value attached with "=" does not.
    EXPECT_FALSE(isUIProbeLaunch({"kelvora", "--import-ui-scroll-probe=1"}));
}

}  // namespace
}  // namespace app_shell_test
}  // namespace kelvora
