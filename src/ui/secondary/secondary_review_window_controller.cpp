/*
 * Keeps the detached review window's life cycle: `show` builds the window and its model together
 * on first use, places and fits it, and each later call only brings it forward. The screen list
 * always comes from `screens_`, with `applicationScreens` as the default, so placement, fitting,
 * the placement title and the second-display flag all read the same source. The window's
 * `frameChanged` goes to `reportFrame`, and its `closing` signal and `performClose` both end in
 * `windowWillClose`, which drops the window and model together and leaves the controller ready for
 * a new `show`.
 */
#include "ui/secondary/secondary_review_window_controller.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/kit/screen_fit.h"
#include "workspace/change_flush.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// Uses each screen's available geometry, which leaves out space the window system reserves, and
// puts the primary first so it is element 0.
std::vector<SecondaryReviewRect> applicationScreens() {
    std::vector<SecondaryReviewRect> rects;
    auto add = [&rects](const QScreen* screen) {
        const QRect r = screen->availableGeometry();
        rects.push_back({r.x(), r.y(), r.width(), r.height()});
    };
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) add(primary);
    // With no primary screen, every screen in Qt's order is added.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return rects;
}

}  // namespace

// An empty `screens` falls back to `applicationScreens`, so `screens_` is always callable.
SecondaryReviewWindowController::SecondaryReviewWindowController(ImportSecondaryReviewContext& context,
                                                                 ScannerView& scanner, SelvaneSettingsStore& store,
                                                                 Actions actions, Screens screens, QObject* parent)
    : QObject(parent),
      context_(context),
      scanner_(scanner),
      store_(store),
      actions_(std::move(actions)),
      screens_(screens ? std::move(screens) : Screens(applicationScreens)) {
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &SecondaryReviewWindowController::updateDisplays);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &SecondaryReviewWindowController::updateDisplays);
    // Run once here so the second-display flag is right before any screen is added or removed.
    updateDisplays();
}

SecondaryReviewWindowController::~SecondaryReviewWindowController() {
    // Releasing the controller releases the window without reporting.
    if (window_) {
        // Cutting the window's connections first keeps anything it emits while being deleted from
        // reaching `reportFrame` or `windowWillClose`.
        disconnect(window_, nullptr, this, nullptr);
        delete window_.data();
    }
}

SecondaryReviewRect SecondaryReviewWindowController::frameOf(const QWidget& window) {
    // `geometry()` excludes the window system's frame, so the stored rectangle is the window's
    // content area.
    const QRect r = window.geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void SecondaryReviewWindowController::show() {
    if (!window_) {
        model_ = std::make_unique<SecondaryReviewWindowModel>(context_, scanner_, store_, actions_);
        auto* window = new SecondaryReviewWindow(*model_, store_, actions_.burstInspectorContent,
                                                 [this] { performClose(); }, actions_.sources);
        // The connection's receiver is the model, so Qt drops it when the model is deleted; only
        // photo or analysis changes make the model re-read the scanner.
        if (actions_.changes) {
            SecondaryReviewWindowModel* model = model_.get();
            connect(actions_.changes, &WorkspaceChangeFlush::changed, model, [model](const WorkspaceChanges& changes) {
                if (changes.contains(ScannerField::items) || changes.contains(ScannerField::aiAnalyses))
                    model->noteScannerChanged();
            });
        }
        // The window must outlive its own close event; `windowWillClose` deletes it later,
        // together with the model it refers to.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window_ = window;
        connect(window, &SecondaryReviewWindow::frameChanged, this, &SecondaryReviewWindowController::reportFrame);
        connect(window, &SecondaryReviewWindow::closing, this, [this] {
            if (window_) windowWillClose(frameOf(*window_));
        });
        // Placement happens only when the window is built; showing an existing window keeps where
        // it is.
        place();
    }
    context_.setIsWindowOpen(true);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SecondaryReviewWindowController::place() {
    // The fit's lambda calls `screens_` again at each fit, so a later fit uses the screens present
    // then.
    const auto screens = screens_();
    const auto frame = secondaryReviewPlacement(store_.settings().importSecondaryReviewWindowFrame,
                                                store_.settings().importSecondaryReviewPreferSecondDisplay, screens);
    window_->setGeometry(frame.x, frame.y, frame.width, frame.height);
    // The frame, title bar included, lies wholly on the screen it opens on:
    // now, and once more when the window system has framed the window.
    auto* fit = new ScreenFit(*window_, [this] {
        std::vector<QRect> rects;
        for (const SecondaryReviewRect& r : screens_()) rects.emplace_back(r.x, r.y, r.width, r.height);
        return rects;
    });
    fit->fit();
    // The title is taken after the fit, so it names the screen the window ended on.
    context_.setPlacementTitle(secondaryReviewPlacementTitle(frameOf(*window_), screens));
    didPlaceWindow_ = true;
}

void SecondaryReviewWindowController::performClose() {
    if (!window_) return;
    // A hidden window gets no close event from the window system: close it here.
    if (!window_->isVisible()) {
        windowWillClose(frameOf(*window_));
        return;
    }
    // A visible window goes through its own close path, which reports back through `closing`.
    window_->close();
}

void SecondaryReviewWindowController::windowWillClose(const std::optional<SecondaryReviewRect>& frame) {
    // An unknown frame (`nullopt`) skips the frame report but the close still completes.
    if (frame && actions_.onWindowFrameChanged) actions_.onWindowFrameChanged(*frame);
    context_.setIsWindowOpen(false);
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        window_->hide();
        // Inside the window's own close event: it goes once that returns.
        window_->deleteLater();
        // Clearing the pointer makes the next `show` build a fresh window and model.
        window_ = nullptr;
    }
    // The model goes with the window it serves.
    if (model_) {
        // Cuts the context's signals to the model so a context change before the deferred deletion
        // does not reach a model whose window is gone.
        disconnect(&context_, nullptr, model_.get(), nullptr);
        // The window still refers to the model until its own deferred deletion, so the model is
        // not deleted at once either.
        model_.release()->deleteLater();
    }
    didPlaceWindow_ = false;
    const bool preserved = preserveRestoreStateOnClose;
    // The flag holds for one close only: read, then reset before the callback, so e.g. a true flag
    // skips `onWindowClosed` this time and the next close reports again.
    preserveRestoreStateOnClose = false;
    if (!preserved && actions_.onWindowClosed) actions_.onWindowClosed();
}

void SecondaryReviewWindowController::reportFrame() {
    if (!window_) return;
    const auto frame = frameOf(*window_);
    // The title is derived from the current screens, so a move onto another display renames the
    // placement.
    context_.setPlacementTitle(secondaryReviewPlacementTitle(frame, screens_()));
    if (actions_.onWindowFrameChanged) actions_.onWindowFrameChanged(frame);
}

void SecondaryReviewWindowController::updateDisplays() {
    // One screen gives false; two or more give true.
    context_.setHasSecondDisplay(screens_().size() > 1);
}

}  // namespace kelvora
