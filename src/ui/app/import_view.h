#pragma once
// ImportView: the import workspace widget that ContentView hosts. It is the
// workspace's root layer and its host:
//
// Layers, bottom to top: the main layer (the toolbar, a divider and the
// content area), then the overlay slots in a fixed order: viewer (20),
// compare (30), quickstart card (35) and tour (40). Each slot holds the
// widget a later part of the workspace installs (none: it takes no space)
// and shows while its state holds: `viewerItem`, `compareSelection`,
// `quickstartState.isActive`, `showImportTour`. The viewer and compare come
// and go with an opacity fade: when the top one of the main layer, viewer
// and compare changes, a picture of the old top layer (taken as the change
// arrives, before the overlay lets its content go) is laid over the new one
// and faded out (SnapshotFade, below the quickstart card and the tour; it
// never takes the mouse). The quickstart card and the tour fade by
// themselves. The viewer, compare and
// tour widgets cover the whole view; the quickstart card sits at its size
// hint 18 from the bottom and trailing edges, so clicks beside it reach the
// toolbar. While the viewer or compare is shown the main layer takes no
// mouse events and loses the keyboard focus; when the last of them closes
// the image cache is trimmed on the utility pool and the workspace takes
// the focus back.
//
// Host: a non-spontaneous show calls the controller's appear(), a
// non-spontaneous hide its disappear() (minimising does neither). The view
// takes the keyboard focus (strong focus, no focus frame) when
// `importHasFocus` becomes true and on a click that no child used; losing
// it to another widget clears the flag. Its key monitor (window-local,
// ignoring text input) hands key presses to the key handler while no viewer
// and no compare is shown.
//
// Refresh: the frame (toolbar row and overlays) follows the flush's
// `changed` keys it reads, coalesced to one refresh per turn; the guide's
// action is recomputed only when its own inputs changed. The grid takes its
// scroll requests from the controller's one-shot slot (`photoScrollRequest()`).
//
// Main thread only. The controller must outlive the view.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "base/one_shot_slot.h"
#include "engine/analysis/import_cull_workflow_guide.h"
#include "engine/core/dovi_key.h"
#include "ui/kit/tour_target_registry.h"
#include "workspace/onboarding_tour.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class DesktopOpener;
class FolderChooser;
class ImportHelpMenu;
class ImportToolbar;
class LocalKeyEventMonitor;
class RefreshCoalescer;
class SnapshotFade;
class WorkspaceChanges;
class WorkspaceController;

class ImportView final : public QWidget {
    Q_OBJECT

public:
    // Answers whether the key press was consumed (it is then swallowed).
    using KeyHandler = std::function<bool(const DoviKey&, Qt::KeyboardModifiers)>;

    struct Dependencies {
        // The quickstart and tour entry points of the help menu; an empty
        // quickstart starts the workspace's practice, an empty tour entry is the controller's.
        std::function<void()> startQuickstart;
        std::function<void(std::optional<ImportOnboardingTourKind>, bool automatic)> startImportTour;
        // Trims the image cache after a heavy overlay closed; empty: the
        // shared cache on the utility pool.
        std::function<void()> trimImageCache;
        // The source controls' folder chooser and file manager (null: the system ones).
        FolderChooser* folderChooser = nullptr;
        DesktopOpener* desktopOpener = nullptr;
    };

    enum class Overlay { viewer, compare, quickstart, tour };
    static constexpr int quickstartInset = 18;

    explicit ImportView(WorkspaceController& controller, QWidget* parent = nullptr);
    ImportView(WorkspaceController& controller, Dependencies dependencies, QWidget* parent = nullptr);
    ~ImportView() override;

    WorkspaceController& controller() const { return controller_; }
    ImportToolbar* toolbar() const { return toolbar_; }
    QWidget* mainLayer() const { return mainLayer_; }
    ImportHelpMenu* helpMenu() const { return help_; }
    ImportHelpMenu* helpCompactMenu() const { return helpCompact_; }

    // The routed content below the toolbar; a placeholder until one is set.
    // The view owns it; the previous content is deleted.
    void setContentArea(QWidget* content);
    QWidget* contentArea() const { return content_; }

    // Installs the widget of an overlay slot (null empties it); the view owns it.
    void setOverlay(Overlay overlay, QWidget* widget);
    QWidget* overlay(Overlay overlay) const { return overlays_[static_cast<std::size_t>(overlay)]; }
    // The slot's widget when its state shows it now.
    bool isOverlayShown(Overlay overlay) const;

    // The cross-fade of the viewer and compare layers; off: they come and go at once.
    void setHeavyOverlayFadeAnimated(bool animated) { heavyFadeAnimated_ = animated; }
    SnapshotFade* heavyOverlayFade() const { return heavyFade_; }

    // The workspace's key table by default; tests put a recorder in its place.
    void setKeyHandler(KeyHandler handler) { keyHandler_ = std::move(handler); }
    LocalKeyEventMonitor* keyMonitor() const { return keyMonitor_; }

    // The latest grid scroll request, taken once by the view that scrolls.
    OneShotSlot<ImportPhotoScrollRequest>& photoScrollRequest();

    // Where the tour finds the toolbar's controls ("sourceControls").
    TourTargetRegistry& tourTargets() { return tourTargets_; }

    // Runs the frame refresh now (normally coalesced).
    void refresh();
    RefreshCoalescer* refresher() const { return refresher_; }
    // appear()/disappear() calls this view made (for tests).
    int appearCount() const { return appearCount_; }
    int disappearCount() const { return disappearCount_; }
    // Frame refreshes and guide reads since creation (for tests and benchmarks).
    int guideReadCount() const { return guideReadCount_; }
    // How long the last frame refresh took, in nanoseconds (for benchmarks).
    std::uint64_t lastRefreshNanoseconds() const { return lastRefreshNanoseconds_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void noteChanges(const WorkspaceChanges& changes);
    void refreshFrame();
    void takeFocus();
    void layOutOverlays();
    void stackLayers();
    bool heavyOverlayShown() const;
    // The top one of the main layer, the viewer and the compare view with
    // the viewer or compare shown as given.
    QWidget* topHeavyLayer(bool viewer, bool compare) const;
    // Takes the picture of the top layer when the coming refresh changes it.
    void captureHeavyTransition();
    bool handleKeyDown(QKeyEvent& event);

    WorkspaceController& controller_;
    Dependencies dependencies_;
    QWidget* mainLayer_;
    ImportToolbar* toolbar_;
    QWidget* contentSlot_;
    QWidget* content_ = nullptr;
    ImportHelpMenu* help_ = nullptr;
    ImportHelpMenu* helpCompact_ = nullptr;
    std::array<QWidget*, 4> overlays_{};
    LocalKeyEventMonitor* keyMonitor_;
    RefreshCoalescer* refresher_;
    KeyHandler keyHandler_;
    TourTargetRegistry tourTargets_;
    SnapshotFade* heavyFade_;
    // The old top layer's picture, waiting for the refresh that shows the new one.
    std::optional<QPixmap> heavySnapshot_;
    bool heavyFadeAnimated_ = true;
    std::optional<ImportCullWorkflowGuide::Action> guideAction_;
    bool guideDirty_ = true;
    bool viewerWasShown_ = false;
    bool compareWasShown_ = false;
    int appearCount_ = 0;
    int disappearCount_ = 0;
    int guideReadCount_ = 0;
    std::uint64_t lastRefreshNanoseconds_ = 0;
};

}  // namespace kelvora
