/*
 * Shows the current photo of the opened burst, or the workspace's empty state when there is none.
 * The viewport, placeholder, focus overlay, review card and coach toast are children of the pane,
 * not of a layout, and layOutPane places and restacks them whenever the pane resizes or an image
 * is shown. refresh reloads the preview only when its task ID changes, then showAnalysis picks
 * card or panel, and showImage pushes the transform, command and chosen image to the viewport. The
 * viewport's signals write the transform, finished commands and snapshots back into the culling
 * slice and the loading.
 */
#include "ui/review/primary_photo_canvas.h"

#include <QEvent>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/ai_review_card.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/icons.h"
#include "ui/kit/photo_placeholder.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/stacking.h"
#include "ui/kit/style.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/review/primary_photo_focus_overlay.h"
#include "ui/review/primary_photo_intelligence_panel.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"

namespace kelvora {

namespace {


// The pane's backdrop: black at 0.92 over the surface.
class PaneBackdrop final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // 255 × 0.92 = 234.6, which qRound turns into alpha 235.
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.92)));
    }
};

bool samePixels(const std::optional<Image>& a, const std::optional<Image>& b) {
    // Two empty images match, one empty and one set differ, and two set images match only when
    // they share pixels.
    return a.has_value() == b.has_value() && (!a || a->sharesPixelsWith(*b));
}

}  // namespace

PrimaryPhotoCanvas::PrimaryPhotoCanvas(const PhotoReviewSurfaceServices& services, QWidget* parent)
    : QWidget(parent), s_(services) {
    setObjectName(QStringLiteral("dovi.import.primary-photo-viewport"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    emptyState_ = new ImportEmptyStateView(this);
    emptyState_->onAction = [this](ImportEmptyStateAction action) {
        // Any other empty-state action is ignored here.
        if (action == ImportEmptyStateAction::clearBurstPhotoFilter) s_.surface.clearBurstPhotoFilter();
    };
    column->addWidget(emptyState_, 1);

    photo_ = new QWidget(this);
    photo_->setObjectName(QStringLiteral("dovi.import.primary-photo-canvas.photo"));
    auto* photoColumn = new QVBoxLayout(photo_);
    photoColumn->setContentsMargins(0, 0, 0, 0);
    photoColumn->setSpacing(0);
    pane_ = new PaneBackdrop(photo_);
    pane_->setObjectName(QStringLiteral("dovi.import.primary-photo-canvas.pane"));
    photoColumn->addWidget(pane_, 1);
    intelligenceSlot_ = new QWidget(photo_);
    intelligenceSlot_->setObjectName(QStringLiteral("dovi.import.primary-photo-intelligence-slot"));
    auto* slotColumn = new QVBoxLayout(intelligenceSlot_);
    slotColumn->setContentsMargins(0, 0, 0, 0);
    intelligencePanel_ = new PrimaryPhotoIntelligencePanel(intelligenceSlot_);
    slotColumn->addWidget(intelligencePanel_);
    // The panel's buttons act on shownItem_, the photo of the last refresh, and do nothing when
    // there is none.
    intelligencePanel_->onToggleKeep = [this] {
        if (shownItem_) s_.surface.togglePrimaryPhotoKeep(shownItem_->id);
    };
    intelligencePanel_->onCompareTop = [this] { s_.surface.compareTopFromPanel(); };
    intelligencePanel_->onPracticeReject = [this] {
        if (shownItem_) s_.surface.markPracticeRejected(shownItem_->id);
    };
    if (s_.tourTargets) intelligencePanel_->registerTourTargets(*s_.tourTargets);
    // showAnalysis shows the slot only while the surface model gives panel content.
    intelligenceSlot_->hide();
    photoColumn->addWidget(intelligenceSlot_);
    column->addWidget(photo_, 1);

    // The viewport is sized by layOutPane, which runs on every pane resize through the event
    // filter installed below.
    viewport_ = new PhotoViewport(pane_);
    viewport_->setObjectName(QStringLiteral("dovi.import.primary-photo-pane"));
    // The canvas draws its own placeholder over the pane.
    viewport_->setShowsPlaceholder(false);
    // The indicators lie on the pane itself, under every other overlay.
    indicators_ = new ImportAIIndicatorLayer(viewport_);
    indicators_->followPane(*viewport_);

    placeholder_ = new PhotoPlaceholder(pane_);
    placeholder_->setObjectName(QStringLiteral("dovi.import.primary-photo-placeholder"));

    overlay_ = new PrimaryPhotoFocusOverlay(s_.focus, pane_);
    reviewCard_ = new ImportAIReviewTopStrip(pane_);
    reviewCard_->setObjectName(QStringLiteral("dovi.import.primary-photo-ai-top-review"));
    reviewCard_->hide();
    // Without a toast factory coachToast_ stays null and is passed as null to the restacking.
    if (s_.makeCoachToast) coachToast_ = s_.makeCoachToast(pane_);

    pane_->installEventFilter(this);

    // The pane writes what it does back into the main photo's state.
    connect(viewport_, &PhotoViewport::transformChanged, this, [this](const PhotoViewportTransform& transform) {
        s_.culling.notePrimaryPhotoTransform(transform);
    });
    connect(viewport_, &PhotoViewport::commandConsumed, this, [this](const Uuid& id) {
        s_.culling.notePrimaryPhotoCommandDone(id);
    });
    connect(viewport_, &PhotoViewport::snapshotChanged, this,
            [this](const std::optional<PhotoViewportSnapshot>& snapshot) {
                // Snapshots from before the first photo was shown are not forwarded.
                if (shownItem_) s_.loading.handlePrimaryPhotoSnapshot(snapshot, *shownItem_);
            });
}

PrimaryPhotoCanvas::~PrimaryPhotoCanvas() = default;

bool PrimaryPhotoCanvas::showsEmptyState() const { return !emptyState_->isHidden(); }

void PrimaryPhotoCanvas::refresh() {
    // A hidden canvas does nothing; showEvent refreshes it when it returns.
    if (!isVisible()) return;
    const auto item = s_.surface.currentPhoto();
    if (!item) {
        emptyState_->setDescription(s_.surface.canvasEmptyState());
        emptyState_->show();
        photo_->hide();
        // Clearing loadedTaskID_ makes the next photo load its preview even if its task ID matches
        // the old one.
        shownItem_.reset();
        loadedTaskID_.clear();
        return;
    }
    emptyState_->hide();
    photo_->show();
    shownItem_ = item;
    const std::string taskID = s_.loading.primaryPhotoPreviewTaskID(*item);
    // Repeated refreshes of the same photo keep one load; a new task ID, or a reshow after
    // hideEvent cleared it, loads again.
    if (taskID != loadedTaskID_) {
        loadedTaskID_ = taskID;
        s_.loading.loadPrimaryPhotoPreview(*item);
    }
    // showAnalysis runs before showImage because layOutPane, at the end of showImage, reads
    // whether the card is hidden.
    showAnalysis(*item);
    showImage(*item);
}

// The panel under a photo without analysis, the card over one with it.
void PrimaryPhotoCanvas::showAnalysis(const ImportMediaItem& item) {
    const auto card = s_.surface.topReviewCard(item);
    // The card wins: the panel content is asked for only when there is no card.
    const auto panel = card ? std::nullopt : s_.surface.intelligencePanel(item);
    if (panel) intelligencePanel_->setContent(*panel);
    intelligenceSlot_->setVisible(panel.has_value());
    // Identical card content is not set again.
    if (card && *card != reviewCard_->content()) reviewCard_->setContent(*card);
    reviewCard_->setVisible(card.has_value());
}

void PrimaryPhotoCanvas::showImage(const ImportMediaItem& item) {
    const auto& state = s_.culling.state();
    // The transform and command are pushed on every refresh, even when the image is unchanged.
    viewport_->setTransform(state.primaryPhotoTransform);
    viewport_->setCommand(state.primaryPhotoCommand);
    const PaneImage chosen = s_.loading.primaryPhotoViewportImage(item);
    // The same pixels are not handed again (a new wrapper would lay the pane out again).
    if (!samePixels(chosen.image, shownImage_) || !samePixels(chosen.lowResolution, shownLowResolution_) ||
        chosen.pixelSize != shownPixelSize_) {
        shownImage_ = chosen.image;
        shownLowResolution_ = chosen.lowResolution;
        shownPixelSize_ = chosen.pixelSize;
        // A missing image or low-resolution image is passed as a null QImage.
        viewport_->setImage(chosen.image ? toQImage(*chosen.image) : QImage(), chosen.pixelSize,
                            chosen.lowResolution ? toQImage(*chosen.lowResolution) : QImage());
    }

    const bool hasImage = chosen.image.has_value();
    placeholder_->setVisible(!hasImage);
    // Without an image the placeholder shows whether the image loader is still busy.
    if (!hasImage) placeholder_->setLoading(s_.loading.primaryPhotoImageLoader().isLoading());
    showAIIndicators(item, hasImage);
    overlay_->setVisible(hasImage);
    if (hasImage) {
        // Without a shortcut-title callback the overlay gets an empty title.
        overlay_->refresh(state.primaryPhotoFocusKind, state.primaryPhotoTransform.preset,
                          chosen.waitsForFullSizeImage, s_.focusShortcutTitle ? s_.focusShortcutTitle() : std::string());
    }
    layOutPane();
}

// Marks belong to the photo on screen: without its image there are none.
void PrimaryPhotoCanvas::showAIIndicators(const ImportMediaItem& item, bool hasImage) {
    using Content = ImportAIIndicatorLayer::Content;
    const ImportAIIndicatorMode mode = s_.surface.primaryAIIndicatorMode();
    // With no image, or the hidden mode, the layer shows nothing and gets empty mark lists.
    if (!hasImage || mode == ImportAIIndicatorMode::hidden) {
        indicators_->present(Content::none, {}, {});
        return;
    }
    const auto& marks = s_.surface.primaryAIIndicatorMarks(item);
    // The boxes mode shows detection marks; every other mode reaching here shows focus callouts.
    // Both lists are passed either way.
    indicators_->present(mode == ImportAIIndicatorMode::boxes ? Content::detectionMarks : Content::focusCallouts,
                         marks.detectionMarks, marks.focusCallouts);
}

QLabel* PrimaryPhotoCanvas::placeholderText() const { return placeholder_->text(); }

const QString& PrimaryPhotoCanvas::placeholderSymbol() const { return placeholder_->symbol(); }

void PrimaryPhotoCanvas::layOutPane() {
    const QRect area = pane_->rect();
    viewport_->setGeometry(area);
    const QSize placeholderSize = placeholder_->sizeHint();
    // Centred on the pane: in an 800 × 600 pane, centre (399, 299), a 200 × 80 placeholder lands
    // at (299, 259).
    placeholder_->setGeometry(QRect(area.center() - QPoint(placeholderSize.width() / 2, placeholderSize.height() / 2),
                                    placeholderSize));
    const QSize bar = overlay_->sizeHint();
    // right() + 1 is the pane's width: in an 800-wide pane a 120-wide bar starts at x = 800 − 16 −
    // 120 = 664, 16 points down.
    overlay_->setGeometry(area.right() + 1 - overlayInset - bar.width(), overlayInset, bar.width(), bar.height());
    const bool card = !reviewCard_->isHidden();
    if (card) {
        // A height of 0 or less means the card gave none for that width, so its size hint's height
        // is used.
        const int cardHeight = reviewCard_->heightForWidth(ImportAIReviewTopStrip::cardWidth);
        const QSize size(ImportAIReviewTopStrip::cardWidth,
                         cardHeight > 0 ? cardHeight : reviewCard_->sizeHint().height());
        // In a 600-high pane a 100-high card starts at y = 600 − 18 − 100 = 482, its right edge 16
        // points from the pane's.
        reviewCard_->setGeometry(area.right() + 1 - reviewCardRightInset - size.width(),
                                 area.bottom() + 1 - reviewCardBottomInset - size.height(), size.width(),
                                 size.height());
    }
    // From the bottom up: the focus bar, the card over its shadow, the
    // placeholder, the coach's toast.
    raiseInOrder({overlay_, card ? reviewCard_->shadow() : nullptr, card ? reviewCard_ : nullptr, placeholder_,
                  coachToast_});
}

bool PrimaryPhotoCanvas::eventFilter(QObject* watched, QEvent* event) {
    // The pane's resize is relayed so its manually placed children follow it.
    if (watched == pane_ && event->type() == QEvent::Resize) layOutPane();
    // Nothing is consumed; the pane still gets every event.
    return QWidget::eventFilter(watched, event);
}

void PrimaryPhotoCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on refreshes skipped while the canvas was hidden.
    refresh();
}

void PrimaryPhotoCanvas::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the load is dropped; it runs again when the canvas returns.
    if (!event->spontaneous()) loadedTaskID_.clear();
}

}  // namespace kelvora
