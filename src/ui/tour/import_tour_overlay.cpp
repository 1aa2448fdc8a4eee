#include "ui/tour/import_tour_overlay.h"

#include <cmath>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWheelEvent>

#include "base/clock.h"
#include "engine/core/enum_strings.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/scheduled_animation.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/tour/import_tour_card.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/guidance/guidance_slice.h"

namespace kelvora {

namespace G = ImportTourGeometry;

namespace {

QString targetName(ImportOnboardingTourTarget target) {
    const std::string_view name = toString(target);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

ImportTourOverlay::ImportTourOverlay(GuidanceSlice& guidance, TourTargetRegistry& targets, QWidget* parent)
    : QWidget(parent), guidance_(guidance), targets_(targets) {
    setObjectName(QStringLiteral("dovi.import.onboarding-tour"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ImportTourCard::Actions actions;
    // A card fading out belongs to a closed tour: its buttons do nothing.
    actions.close = [this] {
        if (!fadingOut_) guidance_.tourLogic().closeImportTour(false);
    };
    actions.skip = [this] {
        if (!fadingOut_) guidance_.tourLogic().closeImportTour(true);
    };
    actions.back = [this] {
        if (fadingOut_) return;
        if (visibleIndex_ >= 1 && visibleIndex_ - 1 < static_cast<std::int64_t>(visibleOffsets_.size()))
            guidance_.tourLogic().setImportTourStepIndex(visibleOffsets_[static_cast<std::size_t>(visibleIndex_ - 1)]);
    };
    actions.primary = [this] {
        const ImportTourEntry* entry = currentEntry();
        if (!entry || fadingOut_) return;
        // The action may close the tour and change the entries: work on copies.
        const ImportOnboardingTourAction action = entry->step.primaryAction;
        const std::vector<std::int64_t> offsets = visibleOffsets_;
        guidance_.tourLogic().performImportTourPrimaryAction(action, offsets, visibleIndex_);
    };
    card_ = new ImportTourCard(std::move(actions), this);
    card_->hide();
    // The fade: the overlay paints its own layers at the current opacity; the
    // card (a small widget) fades through an opacity effect that is on only
    // while fading. A full-window effect would render the whole overlay off
    // screen on every frame.
    cardFade_ = new QGraphicsOpacityEffect(card_);
    cardFade_->setOpacity(1.0);
    cardFade_->setEnabled(false);
    card_->setGraphicsEffect(cardFade_);
    animation_ = std::make_unique<ScheduledAnimation>(uiScheduler());
    refresher_ = new RefreshCoalescer(this, [this] { refresh(); });
    connect(&guidance_.flush(), &WorkspaceChangeFlush::changed, this, [this] { refresher_->request(); });
}

ImportTourOverlay::~ImportTourOverlay() = default;

const ImportTourEntry* ImportTourOverlay::currentEntry() const {
    return current_ ? &entries_[*current_] : nullptr;
}

void ImportTourOverlay::clear() {
    entries_.clear();
    current_.reset();
    visibleIndex_ = 0;
    visibleOffsets_.clear();
    pointerEnd_.reset();
    card_->hide();
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void ImportTourOverlay::setVisible(bool visible) {
    if (visible) {
        if (!isHidden() && !fadingOut_) return;  // shown already
        const bool wasFadingOut = fadingOut_;
        const double from = isHidden() ? 0.0 : opacity();
        fadingOut_ = false;
        QWidget::setVisible(true);  // a hidden overlay refreshes as it shows
        if (wasFadingOut) refresh();
        if (animated_ && isVisible()) {
            fadeTo(from, 1.0);
        } else {
            animation_->stop();
            applyOpacity(1.0);
        }
        return;
    }
    if (isHidden()) {
        QWidget::setVisible(false);
        return;
    }
    if (fadingOut_) return;
    if (!animated_ || !isVisible()) {
        finishFadeOut();
        return;
    }
    // The last drawing stays while it fades; clicks go through to the workspace.
    fadingOut_ = true;
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    fadeTo(opacity(), 0.0);
}

double ImportTourOverlay::opacity() const { return isHidden() ? 0.0 : opacity_; }

void ImportTourOverlay::applyOpacity(double value) {
    opacity_ = value;
    cardFade_->setOpacity(value);
    cardFade_->setEnabled(value < 1.0);
    update();
}

void ImportTourOverlay::fadeTo(double from, double to) {
    animation_->start(
        from, to, fadeDuration, [this](double value) { applyOpacity(value); }, ScheduledAnimation::Easing::easeInOut,
        [this, to] {
            if (to <= 0) finishFadeOut();
        });
}

void ImportTourOverlay::finishFadeOut() {
    animation_->stop();
    fadingOut_ = false;
    QWidget::setVisible(false);
    applyOpacity(1.0);
}

void ImportTourOverlay::refresh() {
    // Fading out: the last drawing stays as it was.
    if (fadingOut_) return;
    const std::uint64_t started = systemClock().uptimeNanoseconds();
    const GuidanceState& s = guidance_.state();
    watchTargets();
    if (!s.showImportTour) {
        clear();
        shownOffset_.reset();
        update();
        lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
        return;
    }
    TourLogic& logic = guidance_.tourLogic();
    const std::vector<ImportOnboardingTourStep> steps = logic.importTourSteps(s.importTourKind);
    const G::TargetResolver resolve = [this](ImportOnboardingTourTarget target) -> std::optional<QRectF> {
        const std::optional<QRect> rect = targets_.rect(targetName(target), this);
        if (!rect) return std::nullopt;
        return QRectF(*rect);
    };
    const QSizeF container(size());
    entries_ = G::availableEntries(steps, resolve, container);
    const ImportTourEntry* selected = G::selectedEntry(entries_, s.importTourStepIndex);
    if (!selected) {
        // Nothing of this tour is on screen: draw nothing, block nothing.
        clear();
        update();
        lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
        return;
    }
    current_ = static_cast<std::size_t>(selected - entries_.data());
    visibleIndex_ = G::visibleIndex(entries_, selected);
    visibleOffsets_ = G::visibleOffsets(entries_);
    const std::optional<QRectF> focus = G::unionRect(selected->rects);
    cardCentre_ = G::cardPosition(selected->step.cardEdge, focus, container);
    pointerEnd_ = focus ? std::optional(G::connectorTargetPoint(cardCentre_, *focus)) : std::nullopt;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);

    ImportTourCard::Content content;
    content.step = selected->step;
    content.visibleIndex = visibleIndex_;
    content.visibleCount = static_cast<std::int64_t>(entries_.size());
    content.startedAutomatically = s.importTourStartedAutomatically;
    content.primaryTitle = QString::fromStdString(
        logic.importTourPrimaryTitle(selected->step, visibleIndex_, content.visibleCount));
    content.primaryDisabled = logic.importTourPrimaryActionDisabled(selected->step.primaryAction);
    card_->setContent(content);
    const int height = card_->cardHeight();
    const QPoint topLeft(qRound(cardCentre_.x() - ImportTourCard::cardWidth / 2.0), qRound(cardCentre_.y() - height / 2.0));
    card_->setGeometry(QRect(topLeft, QSize(ImportTourCard::cardWidth, height)));
    card_->show();
    card_->raise();

    // A different step became current: the index follows what is shown, and
    // the step goes to the scroll request.
    const std::int64_t offset = selected->offset;
    const ImportOnboardingTourStep step = selected->step;
    update();
    lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
    if (shownOffset_ != offset) {
        shownOffset_ = offset;
        if (s.importTourStepIndex != offset) guidance_.setTourStep(offset);
        logic.scheduleImportTourScroll(step);
    }
}

void ImportTourOverlay::watchTargets() {
    // Every registered target and its ancestors up to the overlay's parent:
    // a move (scrolling), resize, show or hide of any of them moves a hole.
    QWidget* root = parentWidget();
    for (ImportOnboardingTourTarget target : EnumStrings<ImportOnboardingTourTarget>::allCases) {
        for (QWidget* registered : targets_.widgets(targetName(target))) {
            for (QWidget* w = registered; w && w != root; w = w->parentWidget()) {
                if (watched_.contains(w)) break;  // its ancestors are watched already
                watched_.insert(w);
                w->installEventFilter(this);
                connect(w, &QObject::destroyed, this, [this, w] { watched_.erase(w); });
            }
        }
    }
}

bool ImportTourOverlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (guidance_.state().showImportTour) refresher_->request();
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void ImportTourOverlay::paintEvent(QPaintEvent*) {
    const ImportTourEntry* entry = currentEntry();
    if (!entry) return;
    const std::uint64_t started = systemClock().uptimeNanoseconds();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);

    // The dimming with one rounded hole per target.
    std::vector<QRectF> holes;
    holes.reserve(entry->rects.size());
    for (const QRectF& rect : entry->rects) holes.push_back(G::spotlightRect(rect));
    bool overlapping = false;
    for (std::size_t i = 0; i < holes.size() && !overlapping; ++i)
        for (std::size_t j = i + 1; j < holes.size() && !overlapping; ++j) overlapping = holes[i].intersects(holes[j]);
    const QColor dimming(0, 0, 0, qRound(G::dimmingOpacity * 255));
    if (overlapping) {
        // Overlapping holes stay holes where they meet: one path for all.
        QPainterPath cut;
        cut.setFillRule(Qt::WindingFill);
        for (const QRectF& hole : holes) cut.addRoundedRect(hole, G::spotlightCornerRadius, G::spotlightCornerRadius);
        QPainterPath dim;
        dim.addRect(QRectF(rect()));
        painter.fillPath(dim.subtracted(cut), dimming);
    } else {
        // The window minus the holes' bounding boxes is a plain region fill;
        // only each hole's four rounded corners need an antialiased path. A
        // full-window antialiased path costs tens of milliseconds at 2560 x 1440.
        QRegion dim(rect());
        for (const QRectF& hole : holes) dim -= hole.toAlignedRect();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setClipRegion(dim);
        painter.fillRect(rect(), dimming);
        painter.restore();
        for (const QRectF& hole : holes) {
            const QRectF box = QRectF(hole.toAlignedRect());
            QPainterPath corners;
            corners.setFillRule(Qt::OddEvenFill);
            corners.addRect(box);
            corners.addRoundedRect(hole, G::spotlightCornerRadius, G::spotlightCornerRadius);
            painter.fillPath(corners, dimming);
        }
    }

    // Rings: a blue glow, a thin white outline, the blue line inside the border.
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& hole : holes) {
        for (int spread = 3; spread >= 1; --spread) {
            painter.setPen(QPen(importTourBlue(0.38 / 3), 1.5 + 2.5 * spread));
            painter.drawRoundedRect(hole, G::spotlightCornerRadius, G::spotlightCornerRadius);
        }
        painter.setPen(QPen(QColor(255, 255, 255, qRound(0.55 * 255)), 0.8));
        painter.drawRoundedRect(hole.adjusted(0.4, 0.4, -0.4, -0.4), G::spotlightCornerRadius, G::spotlightCornerRadius);
        painter.setPen(QPen(importTourBlue(0.9), 1.5));
        painter.drawRoundedRect(hole.adjusted(0.75, 0.75, -0.75, -0.75), G::spotlightCornerRadius,
                                G::spotlightCornerRadius);
    }

    // The pointer, beneath the card: only its part outside the card shows.
    if (pointerEnd_) {
        QPen line(importTourBlue(0.45), 1.5);
        line.setCapStyle(Qt::RoundCap);
        painter.setPen(line);
        painter.drawLine(cardCentre_, *pointerEnd_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(importTourBlue(0.7));
        painter.drawEllipse(*pointerEnd_, 3.0, 3.0);
    }

    // The card's shadow (black at 0.26, soft over 18 points, 8 down), beneath
    // the card: layered rounded rectangles whose alphas add up to 0.26.
    if (card_->isVisible()) {
        constexpr int layers = 6;
        const double layerAlpha = 1.0 - std::pow(1.0 - 0.26, 1.0 / layers);
        const QRectF frame = QRectF(card_->geometry()).translated(0, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(layerAlpha * 255)));
        for (int i = layers; i >= 1; --i) {
            const double spread = 9.0 * i / layers;
            painter.drawRoundedRect(frame.adjusted(-spread, -spread, spread, spread), 12 + spread, 12 + spread);
        }
    }
    lastPaintNanoseconds_ = systemClock().uptimeNanoseconds() - started;
}

void ImportTourOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresher_->request();
}

void ImportTourOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Drawn at once: no frame with an earlier tour's spotlight.
    refresh();
}

void ImportTourOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    clear();
    shownOffset_.reset();
}

// While a step shows, the dimming (holes included) takes every click; only the card responds.
void ImportTourOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ImportTourOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ImportTourOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace kelvora
