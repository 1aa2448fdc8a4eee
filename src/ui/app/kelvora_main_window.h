#pragma once
// The main window and the check that keeps one usable on screen.
//
// `KelvoraMainWindow` is the one QMainWindow: titled with the display name,
// at least 780 x 560, first 1280 x 820 centred on the primary screen, its
// geometry kept in the defaults under "main-AppWindow-1". The first window
// and a restored frame are fitted to the available geometry of the screen
// they open on (a 1280 x 800 laptop shows the whole window, its title bar
// included), and fitted again once the window system has framed the window.
// Its menu holds the update commands, "Settings..." (Ctrl+,) and "Quit"
// (Ctrl+Q, from every window of the application). Closing it asks for a quit
// instead of closing (the quit may be deferred).
//
// `KelvoraMainWindowFallback` is asked shortly after launch and after every
// activation to make sure a main window is visible: it reuses the visible
// one (moved back onto a screen when it lies off every screen), else shows
// the one it created, else creates it. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "base/main_thread_timer.h"
#include "ui/kit/screen_fit.h"

namespace kelvora {

class UserDefaults;

inline constexpr int mainWindowMinimumWidth = 780;
inline constexpr int mainWindowMinimumHeight = 560;
inline constexpr int mainWindowInitialWidth = 1280;
inline constexpr int mainWindowInitialHeight = 820;
inline constexpr const char* mainWindowFrameDefaultsKey = "main-AppWindow-1";

// A frame as "{{x, y}, {w, h}}" (top-left origin).
std::string frameText(const QRect& frame);

// Where a window with `frame` and `minimumSize` goes: none when the frame
// intersects any of `visibleFrames` (or there is no screen); otherwise its
// size, grown to the minimum and shrunk to the screen, centred on
// `mainVisibleFrame` (the first visible frame when absent).
std::optional<QRect> constrainToVisibleScreen(const QRect& frame, const QSize& minimumSize,
                                              const std::vector<QRect>& visibleFrames,
                                              const std::optional<QRect>& mainVisibleFrame);

class KelvoraMainWindow final : public QMainWindow {
    Q_OBJECT

public:
    struct Commands {
        std::function<void()> checkForUpdates;
        std::function<void()> checkForModelUpdates;
        std::function<void()> showSettings;
        std::function<void()> requestQuit;
        // Opens or closes the detached review window and answers whether it is
        // open now; none: the action is disabled.
        std::function<bool()> toggleDetachedReview;
    };

    // The available geometries of the screens and the primary screen's.
    struct Screens {
        std::function<std::vector<QRect>()> availableGeometries;
        std::function<std::optional<QRect>()> primaryAvailableGeometry;
        // The screens of QGuiApplication.
        static Screens application();
    };

    KelvoraMainWindow(QWidget* content, Commands commands, QWidget* parent = nullptr);

    // Places the window before it is first shown: centred on the primary
    // screen when `centre` (a first launch), else where its frame lies (a
    // restored frame), then fitted to that screen. Once the window system
    // first reports a frame around the shown window, it is fitted again with
    // the real frame. A maximized or full-screen window is left alone; no
    // screen leaves it where it is. Each change is logged with `log`.
    void placeOnScreen(bool centre, Screens screens, std::function<void(std::string)> log = {});

    // Writes the frame to `defaults` under "main-AppWindow-1"; restores it
    // (true) when one is stored.
    void saveFrame(UserDefaults& defaults) const;
    bool restoreFrame(const UserDefaults& defaults);
    // From now on, a move or resize of the shown window saves the frame to
    // `defaults` 0.5 s after the last one, so a crash keeps the last frame.
    // The defaults coalesce their own file writes.
    void keepFrameIn(UserDefaults& defaults, Scheduler& scheduler);

    // The "Window" menu's checkable "Detached Review Window" (Ctrl+Shift+D).
    QAction* detachedReviewAction() const { return detachedReviewAction_; }
    // Checks the action while the detached window is open.
    void setDetachedReviewOpen(bool open);

signals:
    // The first time the window is shown.
    void firstShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void frameChanged();
    void fitToScreen(bool centre);
    void fitOnceFramed();

    Commands commands_;
    QAction* detachedReviewAction_ = nullptr;
    Screens screens_;
    std::function<void(std::string)> placementLog_;
    // Fits once more when the window system first reports the frame.
    bool fitWhenFramed_ = false;
    bool wasShown_ = false;
    UserDefaults* frameDefaults_ = nullptr;
    std::unique_ptr<MainThreadTimer> frameSave_;
};

class KelvoraMainWindowFallback final {
public:
    struct Dependencies {
        // Builds the main window (once).
        std::function<QMainWindow*()> createWindow;
        std::function<void(std::string)> log;
        bool isUIProbeLaunch = false;
        // Visible frames of the screens and the primary's; defaults read QGuiApplication.
        std::function<std::vector<QRect>()> visibleFrames;
        std::function<std::optional<QRect>()> mainVisibleFrame;
        // Object name of the splash window, never taken for the main window.
        std::string splashObjectName;
        // Runs after a window was brought forward (the splash stays above it).
        std::function<void()> afterBringToFront;
    };

    explicit KelvoraMainWindowFallback(Dependencies dependencies);

    void showIfNeeded();
    void show();
    QMainWindow* window() const { return window_; }

    // Moves `window` onto a screen when it lies off every one.
    void constrain(QWidget& window) const;

private:
    void log(std::string line) const;
    void bringToFront(QWidget& window) const;

    Dependencies dependencies_;
    QPointer<QMainWindow> window_;
};

// Top-level widgets of the application (the window list), as a count.
int applicationWindowCount();

}  // namespace kelvora
