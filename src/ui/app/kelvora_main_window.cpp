/*
 * Builds the application's main window, places it on a screen and keeps one window visible.
 * KelvoraMainWindow sets its title, sizes and menus when constructed; placeOnScreen fits it
 * through fitToScreen and arms fitOnceFramed, which the show, move and resize events call until
 * the window system reports a real frame, while move and resize also schedule a delayed frame save
 * once keepFrameIn was called. KelvoraMainWindowFallback reuses a visible plain window (never the
 * splash), else shows or creates its own, moving it back through constrainToVisibleScreen when it
 * lies off every screen.
 */
#include "ui/app/kelvora_main_window.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>

#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/user_defaults.h"

namespace kelvora {

// For example QRect(10, 20, 300, 200) gives "{{10, 20}, {300, 200}}".
std::string frameText(const QRect& frame) {
    return "{{" + std::to_string(frame.x()) + ", " + std::to_string(frame.y()) + "}, {" +
           std::to_string(frame.width()) + ", " + std::to_string(frame.height()) + "}}";
}

std::optional<QRect> constrainToVisibleScreen(const QRect& frame, const QSize& minimumSize,
                                              const std::vector<QRect>& visibleFrames,
                                              const std::optional<QRect>& mainVisibleFrame) {
    // Any overlap, even a single pixel, counts as on screen and leaves the window where it is;
    // with no frames the loop is skipped.
    for (const QRect& visible : visibleFrames)
        if (visible.intersects(frame)) return std::nullopt;
    std::optional<QRect> screen = mainVisibleFrame;
    // With neither a main frame nor any visible frame there is no screen to centre on.
    if (!screen && !visibleFrames.empty()) screen = visibleFrames.front();
    if (!screen) return std::nullopt;
    // Worked example: frame 600 x 400, minimum 780 x 560, screen (0, 25, 1440, 875) gives 780 x
    // 560 centred at (720, 462), so the result is (330, 182, 780, 560).
    const int width = std::min(screen->width(), std::max(frame.width(), minimumSize.width()));
    const int height = std::min(screen->height(), std::max(frame.height(), minimumSize.height()));
    const QPoint centre(screen->x() + screen->width() / 2, screen->y() + screen->height() / 2);
    return QRect(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

void KelvoraMainWindow::setDetachedReviewOpen(bool open) {
    if (detachedReviewAction_) detachedReviewAction_->setChecked(open);
}

// The lambdas query QGuiApplication each time they are called, so screens added or removed later
// are seen.
KelvoraMainWindow::Screens KelvoraMainWindow::Screens::application() {
    return {.availableGeometries =
                [] {
                    std::vector<QRect> frames;
                    for (QScreen* screen : QGuiApplication::screens()) frames.push_back(screen->availableGeometry());
                    return frames;
                },
            .primaryAvailableGeometry = []() -> std::optional<QRect> {
                // No primary screen yields no geometry, which leaves placement alone.
                if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
                return std::nullopt;
            }};
}

KelvoraMainWindow::KelvoraMainWindow(QWidget* content, Commands commands, QWidget* parent)
    : QMainWindow(parent), commands_(std::move(commands)) {
    setObjectName("kelvora.mainWindow");
    setWindowTitle(QString::fromStdString(BuildInfo::appName()));
    setMinimumSize(mainWindowMinimumWidth, mainWindowMinimumHeight);
    resize(mainWindowInitialWidth, mainWindowInitialHeight);
    if (content) setCentralWidget(content);

    QMenu* menu = menuBar()->addMenu(QString::fromStdString(BuildInfo::appName()));
    // The command is copied into the slot; an empty one leaves the action enabled but doing
    // nothing, and an empty shortcut sets none.
    auto add = [&](const char* title, const std::function<void()>& command, QKeySequence shortcut) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [command] {
            if (command) command();
        });
        return action;
    };
    add("Check for Updates...", commands_.checkForUpdates, {});
    add("Check for AI Model Updates...", commands_.checkForModelUpdates, {});
    menu->addSeparator();
    // The role lets Qt move the entry into the platform's application menu where it has one.
    add("Settings...", commands_.showSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma))
        ->setMenuRole(QAction::PreferencesRole);
    QAction* quit = add("Quit", commands_.requestQuit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    QMenu* windowMenu = menuBar()->addMenu("Window");
    windowMenu->setObjectName("kelvora.menu.window");
    detachedReviewAction_ = windowMenu->addAction("Detached Review Window");
    detachedReviewAction_->setObjectName("kelvora.menu.detachedReview");
    detachedReviewAction_->setCheckable(true);
    detachedReviewAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    detachedReviewAction_->setShortcutContext(Qt::ApplicationShortcut);
    // Without a toggle command the action stays disabled.
    detachedReviewAction_->setEnabled(static_cast<bool>(commands_.toggleDetachedReview));
    connect(detachedReviewAction_, &QAction::triggered, this, [this] {
        // The check follows the window, not the click.
        if (commands_.toggleDetachedReview) detachedReviewAction_->setChecked(commands_.toggleDetachedReview());
    });
    // Ctrl+Q quits from every window of the application (the settings
    // window included), through the same deferred quit.
    quit->setShortcutContext(Qt::ApplicationShortcut);
}

void KelvoraMainWindow::placeOnScreen(bool centre, Screens screens, std::function<void(std::string)> log) {
    screens_ = std::move(screens);
    // A Screens with either function missing is replaced as a whole by the application's screens.
    if (!screens_.availableGeometries || !screens_.primaryAvailableGeometry) screens_ = Screens::application();
    placementLog_ = std::move(log);
    // Fits now with the current frame, then arms a second fit; fitOnceFramed runs it at once only
    // if the window is already shown and framed.
    fitToScreen(centre);
    fitWhenFramed_ = true;
    fitOnceFramed();
}

void KelvoraMainWindow::fitToScreen(bool centre) {
    // A maximized or full-screen window keeps the geometry the window system gave it.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect content = geometry();
    const QRect frame = frameGeometry();
    // The decoration on each side; all zero until the window system has framed the window.
    const QMargins margins(content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                           frame.bottom() - content.bottom());
    const std::optional<QRect> primary = screens_.primaryAvailableGeometry();
    // A centred placement always uses the primary screen; otherwise availableGeometryFor picks the
    // screen from the frame and the screens' geometries.
    const std::optional<QRect> available =
        centre ? primary : availableGeometryFor(frame, screens_.availableGeometries(), primary);
    if (!available) return;
    const QRect start = centre ? centredContentGeometry(content.size(), margins, *available) : content;
    const QSize minimum(mainWindowMinimumWidth, mainWindowMinimumHeight);
    const QRect fitted = fittedContentGeometry(start, margins, minimum, *available);
    // A screen smaller than the minimum lowers the window's minimum to it.
    setMinimumSize(minimum.boundedTo(fitted.size()));
    if (fitted != content) setGeometry(fitted);
    // Only a change made by the fit itself is logged; moving the content to its centred start is
    // not.
    if (fitted == start) return;
    const std::string line = "MainWindow fitted to screen old=" + frameText(start.marginsAdded(margins)) +
                             " new=" + frameText(fitted.marginsAdded(margins)) + " available=" + frameText(*available);
    if (placementLog_)
        placementLog_(line);
    else
        BuildInfo::appendLog(line);
}

void KelvoraMainWindow::fitOnceFramed() {
    // Before the window system frames a shown window its frame equals its
    // content; the first real frame (a title bar) is fitted once more.
    if (!fitWhenFramed_ || !isVisible() || frameGeometry() == geometry()) return;
    // Cleared before fitting, since setGeometry in fitToScreen triggers resizeEvent, which calls
    // back here and would fit a second time.
    fitWhenFramed_ = false;
    fitToScreen(false);
}

void KelvoraMainWindow::saveFrame(UserDefaults& defaults) const {
    // Qt's geometry bytes, base64-encoded so they store as a string.
    defaults.setString(mainWindowFrameDefaultsKey, saveGeometry().toBase64().toStdString());
}

bool KelvoraMainWindow::restoreFrame(const UserDefaults& defaults) {
    const auto stored = defaults.stringValue(mainWindowFrameDefaultsKey);
    if (!stored) return false;
    // A stored value Qt cannot read makes restoreGeometry return false, the same as nothing
    // stored.
    return restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*stored)));
}

void KelvoraMainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window is a quit request; the quit itself may wait for
    // pending writes or be refused, so the window stays until then.
    event->ignore();
    if (commands_.requestQuit) commands_.requestQuit();
}

void KelvoraMainWindow::keepFrameIn(UserDefaults& defaults, Scheduler& scheduler) {
    // Kept by pointer, not owned, so the defaults must outlive the window.
    frameDefaults_ = &defaults;
    frameSave_ = std::make_unique<MainThreadTimer>(scheduler);
}

void KelvoraMainWindow::frameChanged() {
    if (!frameDefaults_ || !isVisible()) return;
    // Each move or resize restarts the 0.5 s wait, so a drag saves once after it stops; nothing is
    // saved while hidden.
    frameSave_->startSingleShot(std::chrono::milliseconds(500), [this] { saveFrame(*frameDefaults_); });
}

void KelvoraMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitOnceFramed();
    frameChanged();
}

void KelvoraMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitOnceFramed();
    frameChanged();
}

void KelvoraMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    fitOnceFramed();
    // Emitted on the first show only; later shows just try the framed fit.
    if (!wasShown_) {
        wasShown_ = true;
        emit firstShown();
    }
}

// Hidden top-level widgets count too; only popups, tool tips and the desktop are skipped.
int applicationWindowCount() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        ++count;
    }
    return count;
}

KelvoraMainWindowFallback::KelvoraMainWindowFallback(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    // Missing screen functions fall back to QGuiApplication's screens, read on each call.
    if (!dependencies_.visibleFrames)
        dependencies_.visibleFrames = KelvoraMainWindow::Screens::application().availableGeometries;
    if (!dependencies_.mainVisibleFrame)
        dependencies_.mainVisibleFrame = KelvoraMainWindow::Screens::application().primaryAvailableGeometry;
}

void KelvoraMainWindowFallback::log(std::string line) const {
    if (dependencies_.log)
        dependencies_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void KelvoraMainWindowFallback::constrain(QWidget& window) const {
    const QRect old = window.frameGeometry();
    const auto moved = constrainToVisibleScreen(old, window.minimumSize(), dependencies_.visibleFrames(),
                                                dependencies_.mainVisibleFrame());
    if (!moved) return;
    log("MainWindowFallback moved offscreen window old=" + frameText(old) + " new=" + frameText(*moved));
    window.move(moved->topLeft());
    // `moved` is a frame size, so the decoration is taken off: frame 800 x 600 around 780 x 570
    // content, moved to 780 x 560, gives content 760 x 530.
    window.resize(moved->size() - (old.size() - window.size()));
}

void KelvoraMainWindowFallback::bringToFront(QWidget& window) const {
    constrain(window);
    window.show();
    window.raise();
    // A UI probe launch shows and raises the window without making it the active one.
    if (!dependencies_.isUIProbeLaunch) window.activateWindow();
    if (dependencies_.afterBringToFront) dependencies_.afterBringToFront();
}

void KelvoraMainWindowFallback::showIfNeeded() {
    log("MainWindowFallback showIfNeeded windows=" + std::to_string(applicationWindowCount()));
    QWidget* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->isWindow()) continue;
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window) continue;  // splash, popups, tool tips and dialogs are no main window
        // An empty splash name excludes no window.
        if (!dependencies_.splashObjectName.empty() &&
            widget->objectName().toStdString() == dependencies_.splashObjectName)
            continue;
        found = widget;
        break;
    }
    if (!found) {
        // No visible main window: show() brings back the retained window or creates one.
        show();
        return;
    }
    log("MainWindowFallback reusing window title=" + found->windowTitle().toStdString() +
        " frame=" + frameText(found->frameGeometry()));
    bringToFront(*found);
}

void KelvoraMainWindowFallback::show() {
    // `window_` is a QPointer, so a deleted window reads as absent and a new one is created.
    log(std::string("MainWindowFallback show requested existing=") + (window_ ? "true" : "false"));
    if (window_) {
        log("MainWindowFallback showing retained window frame=" + frameText(window_->frameGeometry()) +
            " visible=" + (window_->isVisible() ? "true" : "false"));
        bringToFront(*window_);
        return;
    }
    QMainWindow* window = dependencies_.createWindow();
    window_ = window;
    bringToFront(*window);
    log("MainWindowFallback created window frame=" + frameText(window->frameGeometry()) +
        " visible=" + (window->isVisible() ? "true" : "false") +
        " windows=" + std::to_string(applicationWindowCount()));
}

}  // namespace kelvora
