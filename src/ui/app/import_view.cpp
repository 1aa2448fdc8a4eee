/*
 * Hosts the import workspace: a main layer (toolbar, divider, content slot), four overlay slots
 * (viewer, compare, quickstart, tour) and a cross-fade between heavy layers. Controller changes
 * run noteChanges. It pictures the old top layer when viewer or compare changes, moves focus at
 * once, and asks a RefreshCoalescer for a frame. refreshFrame then applies the toolbar state,
 * shows each overlay by workspace state, lays out and stacks the layers, hands the keyboard to the
 * top heavy overlay, and trims the image cache when one closes. Keys go through a local monitor to
 * the culling slice's key table; the monitor is disabled while viewer or compare is shown.
 */
#include "ui/app/import_view.h"

#include <algorithm>

#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "base/clock.h"
#include "engine/core/dovi_key.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/snapshot_fade.h"
#include "ui/toolbar/import_help_menu.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/app/import_toolbar_controls.h"
#include "ui/toolbar/review_action_controls.h"
#include "workspace/culling/heavy_overlay_trim.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/workspace_controller.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

using F = WorkspaceField;

// The fields the frame reads: the toolbar row's inputs and the overlays.
constexpr WorkspaceChangeKey frameFields[] = {PositionField::openedBurstID,
                             BurstsField::galleryMode,
                             BurstsField::reviewSurfaceMode,
                             BurstsField::isDeferringBestShotsOpenedBurstTeardown,
                             BurstsField::showReviewExportScreen,
                             CullingField::viewerItem,
                             CullingField::compareSelection,
                             GuidanceField::quickstartState,
                             GuidanceField::showImportTour};
// What the workflow guide's action depends on, besides the opened burst.
constexpr ScannerField guideScannerFields[] = {ScannerField::items, ScannerField::isScanning,
                                               ScannerField::aiAnalyses, ScannerField::aiProgress};

// Returns true when ancestor is the widget itself or any parent up its chain; a null widget gives
// false.
bool isInside(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

}  // namespace

ImportView::ImportView(WorkspaceController& controller, QWidget* parent)
    : ImportView(controller, Dependencies{}, parent) {}

ImportView::ImportView(WorkspaceController& controller, Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      dependencies_(std::move(dependencies)),
      mainLayer_(new QWidget(this)),
      toolbar_(new ImportToolbar),
      contentSlot_(new QWidget) {
    setObjectName(QStringLiteral("dovi.import.workspace"));
    // StrongFocus lets the view itself hold the keyboard when no child does; takeFocus relies on
    // it.
    setFocusPolicy(Qt::StrongFocus);
    mainLayer_->setObjectName(QStringLiteral("dovi.import.main-layer"));
    contentSlot_->setObjectName(QStringLiteral("dovi.import.content-slot"));

    auto* stack = new QVBoxLayout(mainLayer_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(toolbar_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);
    stack->addWidget(divider);
    stack->addWidget(contentSlot_, 1);
    auto* contentLayout = new QVBoxLayout(contentSlot_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // A null content installs a placeholder, so content_ is never null after construction.
    setContentArea(nullptr);

    // The help menus: every item ends by focusing the workspace.
    ImportHelpMenuActions helpActions;
    // A hook in the dependencies, when set, replaces the guidance slice's own action; the tour
    // action below follows the same rule.
    helpActions.startQuickstart = [this] {
        if (dependencies_.startQuickstart) {
            dependencies_.startQuickstart();
        } else {
            controller_.guidance().quickstartPractice().startQuickstart();
        }
    };
    helpActions.startImportTour = [this](std::optional<ImportOnboardingTourKind> kind, bool automatic) {
        if (dependencies_.startImportTour) {
            dependencies_.startImportTour(kind, automatic);
        } else {
            controller_.guidance().tourLogic().startImportTour(kind, automatic);
        }
    };
    helpActions.coachMarksDisabled = [this] { return controller_.core().userDefaults().importCoachMarksDisabled(); };
    helpActions.setCoachMarksDisabled = [this](bool disabled) {
        controller_.core().userDefaults().setImportCoachMarksDisabled(disabled);
    };
    helpActions.focusWorkspace = [this] { takeFocus(); };
    // Both menu forms share one set of actions, so either form behaves the same.
    help_ = new ImportHelpMenu(ImportHelpMenu::Form::titled, helpActions);
    helpCompact_ = new ImportHelpMenu(ImportHelpMenu::Form::compact, helpActions);
    toolbar_->setControl(ImportToolbarControl::help, help_);
    toolbar_->setControl(ImportToolbarControl::helpCompact, helpCompact_);
    // The toolbar's own controls, acting on the controller.
    installImportToolbarControls(*toolbar_, controller_,
                                 {.folderChooser = dependencies_.folderChooser,
                                  .desktopOpener = dependencies_.desktopOpener,
                                  .tourTargets = &tourTargets_,
                                  .dialogParent = this});
    // The string_view may not be null-terminated, so its size is passed explicitly.
    const std::string_view sourceTarget = toString(ImportOnboardingTourTarget::sourceControls);
    tourTargets_.registerTarget(QString::fromLatin1(sourceTarget.data(), static_cast<qsizetype>(sourceTarget.size())),
                                toolbar_->sourceControls());

    heavyFade_ = new SnapshotFade(this);

    // The handler's result tells the monitor whether the key was used.
    keyMonitor_ = new LocalKeyEventMonitor(this, true, true, [this](QKeyEvent& event) { return handleKeyDown(event); });
    // Keys go to the workspace's key table; a key it claims is kept from
    // every window shortcut, so "p" or a digit never reaches a menu.
    keyHandler_ = [this](const DoviKey& key, Qt::KeyboardModifiers modifiers) {
        return controller_.culling().handleImportKey(key, modifierFlags(modifiers));
    };
    keyMonitor_->setClaimsKey([this](QKeyEvent& event) {
        // While viewer or compare is shown, no key is claimed, so the workspace's key table never
        // intercepts keys meant for those overlays.
        return !heavyOverlayShown() && controller_.culling().claimsImportKey(doviKey(event), modifierFlags(event));
    });
    // Any number of requests in one turn collapse into a single refresh.
    refresher_ = new RefreshCoalescer(this, [this] { refresh(); });
    connect(&controller_, &WorkspaceController::changed, this,
            [this](const WorkspaceChanges& changes) { noteChanges(changes); });
    // The first frame is requested rather than run, so it draws after construction has finished.
    refresher_->request();
}

ImportView::~ImportView() = default;

void ImportView::setContentArea(QWidget* content) {
    // Passing the current content again does nothing. Any other call deletes the old content, so
    // the view owns whatever it is given.
    if (content && content == content_) return;
    delete content_;
    if (!content) {
        content = new QWidget;
        content->setObjectName(QStringLiteral("dovi.import.content-placeholder"));
    }
    content_ = content;
    contentSlot_->layout()->addWidget(content_);
    content_->show();
}

void ImportView::setOverlay(Overlay overlay, QWidget* widget) {
    // The enum value indexes the array, so the Overlay values must run from zero up without gaps.
    QWidget*& slot = overlays_[static_cast<std::size_t>(overlay)];
    if (slot == widget) return;
    delete slot;
    slot = widget;
    if (widget) {
        widget->setParent(this);
        // A new overlay stays hidden until the refresh below shows it according to workspace
        // state.
        widget->hide();
    }
    // The refresh runs at once rather than through the coalescer, so the new widget's visibility
    // matches state immediately.
    refresh();
}

bool ImportView::isOverlayShown(Overlay overlay) const {
    const GuidanceState& s = controller_.guidance().state();
    switch (overlay) {
        // Shown-ness comes from workspace state alone; an overlay counts as shown even when no
        // widget sits in its slot.
        case Overlay::viewer: return controller_.culling().state().viewerItem.has_value();
        case Overlay::compare: return controller_.culling().state().compareSelection.has_value();
        case Overlay::quickstart: return s.quickstartState.isActive;
        case Overlay::tour: return s.showImportTour;
    }
    return false;
}

OneShotSlot<ImportPhotoScrollRequest>& ImportView::photoScrollRequest() { return controller_.position().gridPhotoScrollRequest(); }

bool ImportView::heavyOverlayShown() const {
    // True under the viewer or compare state even without a widget installed, which still blocks
    // keys and main-layer clicks.
    return isOverlayShown(Overlay::viewer) || isOverlayShown(Overlay::compare);
}

QWidget* ImportView::topHeavyLayer(bool viewer, bool compare) const {
    // Compare wins over viewer. With both set, the compare widget is returned. With neither set,
    // or with no widget in the slot, the main layer is returned.
    if (compare && overlay(Overlay::compare)) return overlay(Overlay::compare);
    if (viewer && overlay(Overlay::viewer)) return overlay(Overlay::viewer);
    return mainLayer_;
}

void ImportView::captureHeavyTransition() {
    // A snapshot already waiting is kept, so several changes before one frame still fade from the
    // first picture.
    if (!heavyFadeAnimated_ || !isVisible() || heavySnapshot_) return;
    const QWidget* viewer = overlay(Overlay::viewer);
    const QWidget* compare = overlay(Overlay::compare);
    QWidget* before = topHeavyLayer(viewer && viewer->isVisible(), compare && compare->isVisible());
    // before uses the widgets' current visibility and after uses the new state; only a different
    // top layer needs a fade.
    QWidget* after = topHeavyLayer(isOverlayShown(Overlay::viewer), isOverlayShown(Overlay::compare));
    if (before == after) return;
    heavySnapshot_ = before->grab();
}

void ImportView::noteChanges(const WorkspaceChanges& changes) {
    // The old top layer is pictured now, before the viewer or compare
    // overlay (connected after the view) lets its content go.
    if (changes.contains(CullingField::viewerItem) || changes.contains(CullingField::compareSelection))
        captureHeavyTransition();
    // The focus goes through at once; the frame waits for the end of the turn.
    if (changes.contains(PositionField::importHasFocus) && controller_.position().state().importHasFocus && !heavyOverlayShown()) setFocus();
    // guideDirty_ stays set until a frame reads the guide, even when the change that set it asks
    // for no frame by itself.
    if (changes.contains(WorkspaceChangeKey::settings()) || changes.contains(PositionField::openedBurstID)) guideDirty_ = true;
    for (ScannerField field : guideScannerFields)
        if (changes.contains(field)) guideDirty_ = true;
    bool frame = guideDirty_;
    // Any frame field in the change, or a pending guide read, requests one frame.
    for (WorkspaceChangeKey field : frameFields) frame = frame || changes.contains(field);
    if (frame) refresher_->request();
}

void ImportView::refresh() {
    const std::uint64_t started = systemClock().uptimeNanoseconds();
    refreshFrame();
    // Records how long the last frame took, measured on the uptime clock.
    lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
}

void ImportView::refreshFrame() {
    const WorkspaceModel& model = controller_.model();
    const bool burstOpen = controller_.position().state().openedBurstID.has_value();

    // The toolbar: flags only, and the guide's action when its inputs moved.
    if (burstOpen) {
        // While a burst is open the guide is hidden, so its action is dropped rather than read.
        guideAction_.reset();
    } else if (guideDirty_ || !guideAction_) {
        guideAction_ = model.workflowGuide().action;
        ++guideReadCount_;
    }
    // Example: a frame with a burst open resets the action and leaves guideDirty_ true. The first
    // frame after the burst closes reads the action and counts one read. Later frames reuse the
    // action until an input changes.
    guideDirty_ = burstOpen;  // with a burst open the guide is read again after it closes
    ImportToolbarState toolbar;
    toolbar.row = mainToolbarRowKind({.burstOpen = burstOpen,
                                      .isScanning = controller_.scanner().isScanning(),
                                      .galleryMode = controller_.bursts().state().galleryMode,
                                      .isBestShotsSurface = model.isBestShotsSurface()});
    toolbar.showsWorkflowGuide = showsWorkflowGuideControl(
        burstOpen, guideAction_ == ImportCullWorkflowGuide::Action::reviewPendingBursts);
    toolbar.showReviewExportScreen = controller_.bursts().state().showReviewExportScreen;
    // The review action controls say when they have nothing to show (another control always shows).
    const auto* reviewActions =
        dynamic_cast<const ReviewActionControls*>(toolbar_->control(ImportToolbarControl::reviewActions));
    // A missing control, or one that is not ReviewActionControls, counts as having content.
    toolbar.showsReviewActions = !reviewActions || reviewActions->hasContent();
    toolbar_->apply(toolbar);

    // The overlays.
    const bool heavy = heavyOverlayShown();
    for (std::size_t i = 0; i < overlays_.size(); ++i) {
        // The array index is cast back to its Overlay to ask whether that overlay is shown.
        if (QWidget* widget = overlays_[i]) widget->setVisible(isOverlayShown(static_cast<Overlay>(i)));
    }
    // With a heavy overlay up, the main layer stops taking clicks, so stray clicks reach the view,
    // not the hidden content.
    mainLayer_->setAttribute(Qt::WA_TransparentForMouseEvents, heavy);
    keyMonitor_->setEnabled(!heavy);
    layOutOverlays();
    if (heavySnapshot_) {
        // The old top layer fades into the new one.
        const QPixmap picture = std::move(*heavySnapshot_);
        heavySnapshot_.reset();
        // When animation is off or the view is hidden, the picture is dropped unused.
        if (heavyFadeAnimated_ && isVisible()) heavyFade_->start(picture);
    }
    stackLayers();
    if (heavy) {
        // The main layer gives up the keyboard; the top heavy overlay takes it.
        QWidget* top = isOverlayShown(Overlay::compare) ? overlay(Overlay::compare) : overlay(Overlay::viewer);
        QWidget* focused = QApplication::focusWidget();
        // Only focus on the view itself or inside the main layer is moved; focus already inside an
        // overlay stays.
        if (focused && (focused == this || isInside(focused, mainLayer_))) {
            if (top) {
                top->setFocus();
            } else {
                focused->clearFocus();
            }
        }
    }
    // Closing the viewer or the compare view trims the cache off the main
    // thread (once per refresh); with none left the workspace takes the
    // keyboard back.
    const bool viewer = isOverlayShown(Overlay::viewer);
    const bool compare = isOverlayShown(Overlay::compare);
    // The flags from the last frame detect the closing edge. Example: the viewer shown in the last
    // frame and not now trims once; the next frame sees both false and does not trim again.
    if ((viewerWasShown_ && !viewer) || (compareWasShown_ && !compare)) {
        if (dependencies_.trimImageCache) {
            dependencies_.trimImageCache();
        } else {
            trimImageCacheAfterHeavyOverlay();
        }
        // If compare is still up after the viewer closes, the keyboard stays with compare.
        if (!heavy) takeFocus();
    }
    viewerWasShown_ = viewer;
    compareWasShown_ = compare;
}

void ImportView::layOutOverlays() {
    mainLayer_->setGeometry(rect());
    heavyFade_->setGeometry(rect());
    for (Overlay full : {Overlay::viewer, Overlay::compare, Overlay::tour})
        if (QWidget* widget = overlay(full)) widget->setGeometry(rect());
    if (QWidget* card = overlay(Overlay::quickstart)) {
        // On a window smaller than twice the inset, room goes negative; expandedTo clamps it to
        // zero before it bounds the card.
        const QSize room = size() - QSize(2 * quickstartInset, 2 * quickstartInset);
        const QSize hint = card->sizeHint().expandedTo(card->minimumSizeHint()).boundedTo(room.expandedTo({0, 0}));
        // The card sits in the bottom-right corner, inset on both sides. Example: in an 800x600
        // view with a 300x200 hint, the card spans x from 800-inset-300 and y from 600-inset-200.
        card->setGeometry(QRect(QPoint(width() - quickstartInset - hint.width(), height() - quickstartInset - hint.height()),
                                hint));
    }
}

void ImportView::stackLayers() {
    // The order, bottom to top: main layer, viewer, compare, cross-fade, quickstart, tour.
    mainLayer_->lower();
    // The cross-fade lies over the viewer and compare, under the quickstart card and the tour.
    for (Overlay layer : {Overlay::viewer, Overlay::compare})
        if (QWidget* widget = overlay(layer)) widget->raise();
    heavyFade_->raise();
    for (Overlay layer : {Overlay::quickstart, Overlay::tour})
        if (QWidget* widget = overlay(layer)) widget->raise();
}

void ImportView::takeFocus() {
    // The workspace's focus flag is set even under a heavy overlay; the widget takes focus only
    // when none is shown.
    controller_.position().setKeyboardFocus(true);
    if (!heavyOverlayShown()) setFocus(Qt::OtherFocusReason);
}

bool ImportView::handleKeyDown(QKeyEvent& event) {
    if (heavyOverlayShown() || !keyHandler_) return false;
    const auto key = doviKey(event);
    if (!key) return false;
    return keyHandler_(*key, doviKeyModifiers(event));
}

void ImportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window is spontaneous: the workspace never left.
    if (event->spontaneous()) return;
    ++appearCount_;
    controller_.appear();
    layOutOverlays();
}

void ImportView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    ++disappearCount_;
    controller_.disappear();
}

void ImportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutOverlays();
}

void ImportView::mousePressEvent(QMouseEvent* event) {
    // Reached only by clicks that no child used.
    if (!heavyOverlayShown()) takeFocus();
    event->accept();
}

void ImportView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The window going inactive or a menu opening keeps the workspace's focus.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    controller_.position().setKeyboardFocus(false);
}

// The size hints come from the main layer only; the overlays do not affect them.
QSize ImportView::minimumSizeHint() const { return mainLayer_->minimumSizeHint(); }

QSize ImportView::sizeHint() const { return mainLayer_->sizeHint(); }

}  // namespace kelvora
