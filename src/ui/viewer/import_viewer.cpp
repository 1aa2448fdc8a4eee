/*
 * Builds and keeps up to date the import viewer: a header bar over a content widget whose box
 * layout is rebuilt whenever the strip arrangement changes, around fixed children (the photo pane,
 * the Moment strip slot, a divider and a floating show-button slot). setSession attaches a session
 * and wires two kinds of signal: change signals from the session and its sidebar context only
 * request a coalesced refresh, while the pane's transform, consumed-command and snapshot signals
 * write straight back into that context. Each refresh reads the session and pushes the
 * arrangement, image, header text, overlays and AI marks out to the widgets. Keys and wheel steps
 * flow the other way, into the session.
 */
#include "ui/viewer/import_viewer.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QPalette>

#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/viewer/internal_scores_panel.h"
#include "ui/viewer/moment_strip.h"
#include "ui/viewer/viewer_ai_panels_overlay.h"
#include "ui/viewer/viewer_header.h"
#include "ui/viewer/viewer_overlays.h"
#include "ui/viewer/viewer_wheel_catcher.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_texts.h"

namespace kelvora {

namespace {

// The divider is a frameless, filled frame painted white at alpha 40 of 255; arrange sets its
// size, one pixel across in either orientation.
QFrame* makeDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setObjectName("dovi.import.viewer.divider");
    divider->setFrameShape(QFrame::NoFrame);
    divider->setAutoFillBackground(true);
    QPalette look = divider->palette();
    look.setColor(QPalette::Window, QColor(255, 255, 255, 40));
    divider->setPalette(look);
    return divider;
}

}  // namespace

// Every child is created once here; later changes only re-lay them out, so the stored pointers
// stay valid for the viewer's lifetime. The closing arrange call sets up the pane-alone layout
// before any session is attached.
ImportViewer::ImportViewer(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.import.viewer");
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    header_ = new ViewerHeaderBar(this);
    outer->addWidget(header_);
    // Close reaches the session only while one is attached; without a session the click does
    // nothing.
    connect(header_, &ViewerHeaderBar::closeClicked, this, [this] {
        if (session_) session_->closeViewer();
    });
    content_ = new QWidget(this);
    content_->setObjectName("dovi.import.viewer.content");
    outer->addWidget(content_, 1);

    viewport_ = new PhotoViewport(content_);
    viewport_->setObjectName("dovi.import.viewer.photo-viewport");
    overlays_ = new ViewerOverlays(*viewport_);
    indicators_ = new ImportAIIndicatorLayer(overlays_->slot(2));
    overlays_->slot(2)->layout()->addWidget(indicators_);
    // Slot 2 covers the pane from its origin, so the pane's snapshots place
    // the marks directly; a pan or zoom only re-maps them.
    connect(viewport_, &PhotoViewport::snapshotChanged, indicators_, &ImportAIIndicatorLayer::setSnapshot);
    // The internal-scores keeper parents itself to slot 7 and watches the pane's resizes to size
    // its panel; the AI panels take slots 3 and 8.
    internalScores_ = new InternalScoresOverlay(*overlays_->slot(7), *viewport_);
    aiPanels_ = new ViewerAIPanelsOverlay(*overlays_->slot(3), *overlays_->slot(8));
    stripSlot_ = new QWidget(content_);
    stripSlot_->setObjectName("dovi.import.viewer.stack-strip-slot");
    auto* stripLayout = new QVBoxLayout(stripSlot_);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    strip_ = new MomentStrip(stripSlot_);
    stripLayout->addWidget(strip_);
    divider_ = makeDivider(content_);
    showButtonSlot_ = new QWidget(content_);
    showButtonSlot_->setObjectName("dovi.import.viewer.stack-strip-show-slot");
    auto* showLayout = new QVBoxLayout(showButtonSlot_);
    showLayout->setContentsMargins(0, 0, 0, 0);
    showButton_ = new MomentStripShowButton(showButtonSlot_);
    showLayout->addWidget(showButton_);
    // The button only asks the session to show the strip; the arrangement changes only when a
    // later refresh reads showStackStrip again.
    connect(showButton_, &QToolButton::clicked, this, [this] {
        if (session_) session_->setShowStackStrip(true);
    });
    arrange(Arrangement::viewportAlone, ImportStackStripPlacement::left, false);

    keyMonitor_ = new LocalKeyEventMonitor(this, true, false, [this](QKeyEvent& event) { return handleKey(event); });
    // The keys the viewer acts on are kept from window shortcuts.
    keyMonitor_->setClaimsKey([this](QKeyEvent& event) {
        // Claims a key only while a session is attached and the viewer is visible, and only if the
        // key-down table, consulted with the session's key context, reports it consumed; a hidden
        // viewer therefore claims no keys.
        return session_ && isVisible() &&
               viewerKeyDown(doviKey(event), modifierFlags(doviKeyModifiers(event)), session_->keyContext()).consumed;
    });
    // Wheel steps over the pane become photo moves, and wheel zooms become zoom steps; both are
    // dropped while no session is attached.
    wheelCatcher_ = new ViewerWheelCatcher(
        *viewport_,
        [this](int step) {
            if (session_) session_->move(step);
        },
        [this](int direction) {
            if (session_) session_->zoomBy(direction);
        });
    // Every change signal connected in setSession feeds this coalescer, so a burst of changes
    // within one turn costs a single refresh.
    refresher_ = new RefreshCoalescer(this, [this] { refresh(); });
}

ImportViewer::~ImportViewer() = default;

QWidget* ImportViewer::header() const { return header_; }

// Setting the same session again does nothing. Otherwise the old session's connections are cut
// before the pointer changes, so a departing session can no longer request refreshes or receive
// the pane's writes.
void ImportViewer::setSession(ViewerSession* session) {
    if (session_ == session) return;
    for (const auto& connection : sessionConnections_) disconnect(connection);
    sessionConnections_.clear();
    session_ = session;
    if (session_) {
        ImportViewerSidebarContext* context = &session_->sidebarContext();
        // The first five connections only request a refresh; the last three write the pane's
        // transform, consumed command and snapshot straight into the context as they happen.
        sessionConnections_ = {
            connect(session_, &ViewerSession::changed, refresher_, &RefreshCoalescer::request),
            connect(context, &ImportViewerSidebarContext::transformChanged, refresher_, &RefreshCoalescer::request),
            connect(context, &ImportViewerSidebarContext::commandChanged, refresher_, &RefreshCoalescer::request),
            // The strip's EXIF section follows the context.
            connect(context, &ImportViewerSidebarContext::exifSummaryChanged, refresher_, &RefreshCoalescer::request),
            connect(context, &ImportViewerSidebarContext::isLoadingExifChanged, refresher_, &RefreshCoalescer::request),
            // The pane writes what it does back into the context.
            connect(viewport_, &PhotoViewport::transformChanged, context,
                    [context](const PhotoViewportTransform& transform) { context->setTransform(transform); }),
            connect(viewport_, &PhotoViewport::commandConsumed, context,
                    [context](const Uuid& id) {
                        // Only the command the context still holds is cleared: if a newer command
                        // replaced it before the pane reported, the newer one stays.
                        if (context->command() && context->command()->id == id) context->setCommand(std::nullopt);
                    }),
            connect(viewport_, &PhotoViewport::snapshotChanged, context,
                    [context](const std::optional<PhotoViewportSnapshot>& snapshot) { context->setSnapshot(snapshot); }),
        };
    }
    // The strip gets the new session (or null), and the viewer refreshes at once rather than
    // through the coalescer, so the widgets match the session on return.
    strip_->setSession(session_);
    refresh();
}

// Returns false when no session is attached or the viewer is hidden, so the key goes on to the
// window untouched.
bool ImportViewer::handleKey(QKeyEvent& event) {
    if (!session_ || !isVisible()) return false;
    // The session may be dropped by a close; nothing of it is used afterwards.
    return session_->handleViewerKey(doviKey(event), modifierFlags(doviKeyModifiers(event)));
}

void ImportViewer::keyPressEvent(QKeyEvent* event) {
    // A key that reaches the focused viewer directly goes to the session's fallback table;
    // unhandled keys go to QWidget's default, which passes them up to the parent.
    if (session_ && session_->handleFocusedViewerKey(doviKey(*event))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImportViewer::refresh() {
    // With no session everything returns to the empty state. The remembered pixels are dropped, so
    // the next image is always handed over. The layout falls back to the pane alone, keeping the
    // current placement and showing no button, and every overlay is given null.
    if (!session_) {
        shownPixels_.reset();
        viewport_->setImage({});
        arrange(Arrangement::viewportAlone, placement_, false);
        header_->setContent(std::nullopt, {}, {});
        internalScores_->refresh(nullptr);
        aiPanels_->refresh(nullptr);
        indicators_->present(ImportAIIndicatorLayer::Content::none, {}, {});
        overlays_->refresh(nullptr);
        viewport_->setShowsPlaceholder(true);
        return;
    }
    const ViewerSession& session = *session_;
    // A Moment exists when the inputs carry a stack context. The strip appears only for a Moment
    // with showStackStrip set; the button appears only for a Moment whose strip is hidden. For
    // example, a Moment with the strip off gives viewportAlone plus the button, while a single
    // photo gives viewportAlone without it.
    const bool hasMoment = session.inputs().stackContext.has_value();
    const ImportStackStripPlacement placement = session.stackStripPlacement();
    Arrangement arrangement = Arrangement::viewportAlone;
    if (hasMoment && session.showStackStrip())
        arrangement =
            placement == ImportStackStripPlacement::left ? Arrangement::stripLeft : Arrangement::stripBottom;
    arrange(arrangement, placement, hasMoment && arrangement == Arrangement::viewportAlone);
    // The strip is refreshed only while it is laid out; a hidden strip keeps its old contents.
    if (arrangement != Arrangement::viewportAlone) strip_->refresh();

    const ImportViewerSidebarContext& context = session.sidebarContext();
    viewport_->setTransform(context.transform());
    viewport_->setCommand(context.command());
    const auto image = session.pipeline().viewportImage();
    // The same pixels are not handed again (a new wrapper would relayout).
    const bool same = image.has_value() == shownPixels_.has_value() && (!image || image->sharesPixelsWith(*shownPixels_));
    if (!same) {
        shownPixels_ = image;
        viewport_->setImage(image ? toQImage(*image) : QImage());
    }

    const ViewerInputs& inputs = session.inputs();
    const auto title = viewer_texts::headerTitle(inputs.burstTitle, session.currentItem().url);
    header_->setContent(title.burstTitle, title.filename,
                        viewer_texts::shortcuts(inputs.usesMomentNavigation, inputs.canShowInternalDiagnostics,
                                                inputs.settings.importShortcutPick));
    internalScores_->refresh(session_);
    aiPanels_->refresh(&session);
    // AI marks are offered only when the pane has an image.
    showAIIndicators(session, image.has_value());
    overlays_->refresh(&session);
    // The overlays' empty state brings its own symbol; the pane's would sit under it.
    viewport_->setShowsPlaceholder(overlays_->emptyState()->isHidden());
}

void ImportViewer::showAIIndicators(const ViewerSession& session, bool hasImage) {
    using Content = ImportAIIndicatorLayer::Content;
    const ImportAIIndicatorMode mode = session.aiIndicatorMode();
    // No marks without an image or in the hidden mode. Boxes mode shows detection marks and any
    // other mode shows focus callouts; both lists are passed, and the layer picks by the content
    // kind.
    if (!hasImage || mode == ImportAIIndicatorMode::hidden) {
        indicators_->present(Content::none, {}, {});
        return;
    }
    const auto& marks = session.currentAIIndicatorMarks();
    indicators_->present(mode == ImportAIIndicatorMode::boxes ? Content::detectionMarks : Content::focusCallouts,
                         marks.detectionMarks, marks.focusCallouts);
}

void ImportViewer::arrange(Arrangement arrangement, ImportStackStripPlacement placement, bool showButton) {
    // Rebuilds only when one of the three inputs differs from the last arrangement. arranged_
    // forces the first call through, even though the stored defaults equal the constructor's
    // arguments.
    if (arranged_ && arrangement == arrangement_ && placement == placement_ && showButton == showsButton_) return;
    arranged_ = true;
    arrangement_ = arrangement;
    placement_ = placement;
    showsButton_ = showButton;

    // QWidget::setLayout refuses a widget that already has a layout, so the old one is deleted
    // first. Deleting a layout leaves its widgets alive as children of content_, ready for the new
    // one.
    delete contentLayout_;
    const bool left = arrangement == Arrangement::stripLeft;
    // Left and pane-alone use a horizontal row; bottom uses a vertical column.
    contentLayout_ = left || arrangement == Arrangement::viewportAlone ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                                                      : new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    const bool strip = arrangement != Arrangement::viewportAlone;
    if (strip) strip_->setOrientation(left ? Qt::Vertical : Qt::Horizontal);
    stripSlot_->setVisible(strip);
    divider_->setVisible(strip);
    if (left) {
        // Size limits are reset before each fixed size; otherwise the other orientation's pin
        // would remain. For example, a strip moved from bottom to left would keep its fixed 184
        // height.
        stripSlot_->setMinimumSize(0, 0);
        stripSlot_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        stripSlot_->setFixedWidth(stackStripWidth);
        // setFixedSize pins the divider at 1 wide; dropping the minimum height back to 0 lets it
        // stretch with the pane's height.
        divider_->setFixedSize(1, QWIDGETSIZE_MAX);
        divider_->setMinimumHeight(0);
        contentLayout_->addWidget(stripSlot_);
        contentLayout_->addWidget(divider_);
        contentLayout_->addWidget(viewport_, 1);
    } else if (strip) {
        stripSlot_->setMinimumSize(0, 0);
        stripSlot_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        stripSlot_->setFixedHeight(stackStripHeight);
        divider_->setMinimumWidth(0);
        divider_->setMaximumWidth(QWIDGETSIZE_MAX);
        divider_->setFixedHeight(1);
        contentLayout_->addWidget(viewport_, 1);
        contentLayout_->addWidget(divider_);
        contentLayout_->addWidget(stripSlot_);
    } else {
        contentLayout_->addWidget(viewport_, 1);
    }
    content_->setLayout(contentLayout_);
    // The show-button slot is not in the layout; placeShowButton positions it by hand, and does so
    // only while it is shown.
    showButtonSlot_->setVisible(showButton);
    placeShowButton();
}

void ImportViewer::placeShowButton() {
    if (!showsButton_) return;
    // Activating the layout first makes the pane's geometry reflect the new arrangement before the
    // button is placed against it.
    content_->layout()->activate();
    const QSize size = showButtonSlot_->sizeHint().expandedTo(QSize(0, 0));
    const QRect pane = viewport_->geometry();
    QPoint origin;
    // Example with a 40-high button and a pane at top 0, 600 high. Left: x is the pane's left plus
    // 12, and y = (600 − 40) / 2 = 280. Bottom: bottom() is top + height − 1, so y = 600 − 12 − 40
    // = 548 at the pane's left edge.
    if (placement_ == ImportStackStripPlacement::left) {
        // Leading edge, vertically centred.
        origin = QPoint(pane.left() + showButtonInset, pane.top() + (pane.height() - size.height()) / 2);
    } else {
        origin = QPoint(pane.left(), pane.bottom() + 1 - showButtonInset - size.height());
    }
    showButtonSlot_->setGeometry(QRect(origin, size));
    // Raised so it stays above the pane, which shares its parent.
    showButtonSlot_->raise();
}

void ImportViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize moves the pane, so the floating button is placed again.
    placeShowButton();
}

}  // namespace kelvora
