#pragma once
// SecondaryReviewWindowController: owns the detached review window. It holds
// the shared review context, the scanner, the settings store and the
// window's actions; `show()` builds the window with its model, places it
// (a stored frame that meets a screen, else 1200 x 800 centred on the
// preferred screen), fits its frame, title bar included, wholly onto the
// screen it opens on (ScreenFit: now and once the window system has framed
// it) and marks the context open. It reports each move and
// resize of the window through `onWindowFrameChanged`, and a close, by the
// window's close button or by `performClose`, through `windowWillClose`: the
// last frame once more, the context marked closed, the window dropped, and
// `onWindowClosed` unless the close was asked to keep the restore state.
// After a close the controller is ready to show a new window.
//
// Main thread only. The context, scanner and store must outlive it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "ui/secondary/secondary_review_window.h"
#include "workspace/secondary/secondary_review_frame.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/secondary/secondary_review_window_model.h"

namespace kelvora {

class ImportSecondaryReviewContext;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceChangeFlush;

class SecondaryReviewWindowController final : public QObject, public ImportSecondaryReviewWindowController {
    Q_OBJECT

public:
    struct Actions : SecondaryReviewActions {
        SecondaryReviewWindow::ContentBuilder burstInspectorContent;
        std::function<void(const SecondaryReviewRect&)> onWindowFrameChanged;
        std::function<void()> onWindowClosed;
        // The workspace's change flush: after a change of the scanner's photos
        // or analyses the window's views read them again (none: only the
        // window's own actions refresh them).
        WorkspaceChangeFlush* changes = nullptr;
        // Where the window's images come from (tests, benchmarks).
        SecondaryReviewWindow::Sources sources;
    };
    // The screens' available rectangles, the primary first (tests give their own).
    using Screens = std::function<std::vector<SecondaryReviewRect>()>;

    SecondaryReviewWindowController(ImportSecondaryReviewContext& context, ScannerView& scanner,
                                    SelvaneSettingsStore& store, Actions actions, Screens screens = {},
                                    QObject* parent = nullptr);
    ~SecondaryReviewWindowController() override;

    // Builds and places the window when there is none, then shows it and makes it active.
    void show();
    void performClose() override;
    // The window is closing (`frame`: its last frame; none when unknown).
    void windowWillClose(const std::optional<SecondaryReviewRect>& frame);

    SecondaryReviewWindow* window() const { return window_.data(); }
    SecondaryReviewWindowModel* model() const { return model_.get(); }
    bool didPlaceWindow() const { return didPlaceWindow_; }
    ImportSecondaryReviewContext& context() const { return context_; }

    // The window's frame as it would be stored.
    static SecondaryReviewRect frameOf(const QWidget& window);

private:
    void place();
    void reportFrame();
    void updateDisplays();

    ImportSecondaryReviewContext& context_;
    ScannerView& scanner_;
    SelvaneSettingsStore& store_;
    Actions actions_;
    Screens screens_;
    std::unique_ptr<SecondaryReviewWindowModel> model_;
    QPointer<SecondaryReviewWindow> window_;
    bool didPlaceWindow_ = false;
};

}  // namespace kelvora
