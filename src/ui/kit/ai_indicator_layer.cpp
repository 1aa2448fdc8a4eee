/*
 * Draws AI detection marks or focus callouts as a mouse-transparent overlay on a PhotoViewport's
 * image. followPane() parents it to the pane and tracks the pane's snapshot and size, and
 * setSnapshot() derives the image frame. place() turns the current marks or callouts into Placed
 * entries (shape, label pixmap, bounds) in frame coordinates, rebuilding only when the frame size,
 * device pixel ratio or content changes. paintEvent clips to the visible part of the frame and
 * either blits a cached raster of all marks or paints item by item; identifiers() and itemRect()
 * report the same placed items to probes.
 */
#include "ui/kit/ai_indicator_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "engine/core/import_ai_indicator_geometry.h"
#include "engine/core/photo_viewport_geometry.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace {

namespace geometry = ImportAIIndicatorGeometry;

// The largest raster of the box marks kept (32 MB).
constexpr double maximumRasterPixels = 8.0 * 1024 * 1024;

// How far beyond the visible area a box is still drawn as it is; a box
// reaching further is cut there (the cut lies outside the clip).
constexpr double offAreaMargin = 64;

// Caps the rendered labels kept: titles repeat across photos ("Subject 87%"),
// so a few hundred cover a shoot; beyond this the cache starts over.
constexpr int maximumCachedLabels = 1024;

// Detection labels: padded 6 across and 3 down, corner radius 5.
constexpr double labelPaddingX = 6;
constexpr double labelPaddingY = 3;
constexpr double labelCornerRadius = 5;
// Callout labels: the text keeps 6 points from the label's sides and may
// shrink to 0.76 of its size before it is elided.
constexpr double calloutTextInset = 6;
constexpr double calloutMinimumScale = 0.76;
// Room around a callout label for its shadow (radius 8, 2 down).
constexpr double calloutShadowMargin = 11;

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QRectF toQRectF(const PhotoViewportRect& r) { return {r.x, r.y, r.width, r.height}; }
QPointF toQPointF(const PhotoViewportPoint& p) { return {p.x, p.y}; }

QRectF centred(QPointF centre, QSizeF size) {
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

bool finite(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A soft shadow drawn by hand: the shape grown from +radius down to -radius/2
// in a few layers of equal opacity, so the middle reaches `colour`'s opacity
// and the edge fades out over about `radius` points.
void paintShadow(QPainter& painter, const QRectF& shape, double cornerRadius, bool ellipse, const QColor& colour,
                 double radius, QPointF offset) {
    // Between 2 and 8 layers: radius 8 gives 8, radius 4 gives 4.
    const int steps = std::clamp(static_cast<int>(std::lround(radius)), 2, 8);
    // Each layer gets 1 - (1 - a)^(1/steps), so all layers stacked reach a; for a = 0.35 and 8
    // steps that is about 0.052 per layer. Alpha is capped at 0.999.
    const double layerOpacity = 1 - std::pow(1 - std::clamp(colour.alphaF(), 0.0f, 0.999f), 1.0 / steps);
    QColor layer = colour;
    layer.setAlphaF(static_cast<float>(layerOpacity));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    const QRectF base = shape.translated(offset);
    for (int i = 0; i < steps; ++i) {
        // Grow runs from +radius for the first layer to -radius/2 for the last: radius 8 with 8
        // layers steps by 12/7 from 8 down to -4. The inner part lies under every layer and gets
        // the full opacity; the rim is under only some.
        const double grow = radius - i * (1.5 * radius / (steps - 1));
        const QRectF r = base.adjusted(-grow, -grow, grow, grow);
        if (r.width() <= 0 || r.height() <= 0) continue;
        if (ellipse) {
            painter.drawEllipse(r);
        } else {
            // Corners grow and shrink with the layer, never below square.
            const double c = std::max(0.0, cornerRadius + grow);
            painter.drawRoundedRect(r, c, c);
        }
    }
    painter.restore();
}

QFont labelFont() {
    QFont font = style::font(style::TextStyle::caption2);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

ImportAIIndicatorLayer::ImportAIIndicatorLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.ai-indicators"));
    // Mouse events pass through to the pane beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Starts hidden; setContent() shows it once it has marks or callouts.
    QWidget::setVisible(false);
}

void ImportAIIndicatorLayer::followPane(PhotoViewport& pane) {
    // Reparents only when needed; the layer covers the pane's whole rect and is raised above the
    // pane's other children.
    if (parentWidget() != &pane) setParent(&pane);
    setGeometry(pane.rect());
    pane.installEventFilter(this);
    // UniqueConnection keeps repeated followPane() calls on the same pane from connecting twice.
    connect(&pane, &PhotoViewport::snapshotChanged, this, &ImportAIIndicatorLayer::setSnapshot,
            Qt::UniqueConnection);
    setSnapshot(pane.snapshot());
    raise();
}

bool ImportAIIndicatorLayer::eventFilter(QObject* watched, QEvent* event) {
    // Follows a pane resize; the frame is cleared first so setSnapshot() sees it as changed and
    // repaints, even when the new frame equals the old one.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        frame_ = std::nullopt;
        setSnapshot(snapshot_);
    }
    return QWidget::eventFilter(watched, event);
}

void ImportAIIndicatorLayer::setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot) {
    // The old frame is kept so a repaint happens only when the frame changed while something is
    // shown.
    const auto oldFrame = frame_;
    snapshot_ = snapshot;
    frame_ = std::nullopt;
    if (snapshot_) {
        const QRectF frame = toQRectF(PhotoViewportGeometry::imageFrame(*snapshot_));
        // A non-finite or empty frame leaves frame_ unset, which makes place() drop the placed
        // items and stops painting.
        if (finite(frame) && frame.width() > 0 && frame.height() > 0) frame_ = frame;
    }
    place();
    if (content_ != Content::none && frame_ != oldFrame) update();
}

// Marks and callouts exclude each other: setting one clears the other.
void ImportAIIndicatorLayer::setDetectionMarks(std::vector<ImportAIDetectionMark> marks) {
    marks_ = std::move(marks);
    callouts_.clear();
    setContent(Content::detectionMarks);
}

void ImportAIIndicatorLayer::setFocusCallouts(std::vector<ImportAIFocusCallout> callouts) {
    callouts_ = std::move(callouts);
    marks_.clear();
    setContent(Content::focusCallouts);
}

void ImportAIIndicatorLayer::clear() {
    marks_.clear();
    callouts_.clear();
    setContent(Content::none);
}

// Applies content only when the kind or the items differ, so presenting the same marks again keeps
// the placed items, labels and raster.
void ImportAIIndicatorLayer::present(Content content, const std::vector<ImportAIDetectionMark>& marks,
                                     const std::vector<ImportAIFocusCallout>& callouts) {
    switch (content) {
        case Content::none:
            if (content_ != Content::none) clear();
            break;
        case Content::detectionMarks:
            if (content_ != content || marks_ != marks) setDetectionMarks(marks);
            break;
        case Content::focusCallouts:
            if (content_ != content || callouts_ != callouts) setFocusCallouts(callouts);
            break;
    }
}

void ImportAIIndicatorLayer::setContent(Content content) {
    content_ = content;
    // Resetting placedFor_ forces place() to rebuild even when the frame size is unchanged.
    placedFor_ = std::nullopt;
    place();
    setVisible(content_ != Content::none);
    update();
}

void ImportAIIndicatorLayer::place() {
    // Without a frame nothing is placed and the marks raster is dropped.
    if (!frame_) {
        placed_.clear();
        placedFor_ = std::nullopt;
        marksRaster_ = QPixmap();
        return;
    }
    const QSizeF size = frame_->size();
    const qreal ratio = devicePixelRatioF();
    // Positions are kept relative to the frame, so only a new frame size or device pixel ratio
    // rebuilds; a pan that just moves the frame reuses them.
    if (placedFor_ == size && placedRatio_ == ratio) return;
    placedFor_ = size;
    placedRatio_ = ratio;
    placed_.clear();
    marksRaster_ = QPixmap();
    const PhotoViewportSize frameSize{size.width(), size.height()};
    if (content_ == Content::detectionMarks) {
        placed_.reserve(marks_.size());
        for (const auto& mark : marks_) {
            const auto at = geometry::detectionMarkPlacement(mark, frameSize);
            const QRectF shape = toQRectF(at.shape);
            const QPointF label = toQPointF(at.labelCenter);
            const QColor colour = style::color(mark.color, palette());
            QPixmap pixmap = labelPixmap(QString::fromStdString(mark.labelTitle), colour, false);
            const QRectF labelRect = centred(label, pixmap.deviceIndependentSize());
            // Entries follow marks_ order, so paintMarks() can pair placed_[i] with marks_[i].
            // Bounds, used to skip items away from the visible area, cover the shape grown by 2
            // for its pen plus the label.
            placed_.push_back({QString::fromStdString(mark.id), shape, shape.center(), label,
                               shape.adjusted(-2, -2, 2, 2).united(labelRect), colour, std::move(pixmap)});
        }
    } else if (content_ == Content::focusCallouts) {
        placed_.reserve(callouts_.size());
        for (const auto& callout : callouts_) {
            const PhotoViewportPoint p = geometry::calloutAnchorPoint(callout, frameSize);
            const QPointF anchor = toQPointF(p);
            const QPointF label = toQPointF(geometry::clampedLabelCenter(callout.kind, p, frameSize));
            const QRectF dot = centred(anchor, {callout.dotSize, callout.dotSize});
            const QColor colour = style::color(callout.color, palette());
            QPixmap pixmap = labelPixmap(QString::fromStdString(callout.title), colour, true);
            const QRectF labelRect = centred(label, pixmap.deviceIndependentSize());
            const QRectF leader = QRectF(anchor, label).normalized().adjusted(-2, -2, 2, 2);
            // Bounds cover the dot grown by 6 for its shadow and border, the label, and the
            // leader's box grown by 2.
            placed_.push_back({QString::fromStdString(std::string(callout.id())), dot, anchor, label,
                               dot.adjusted(-6, -6, 6, 6).united(labelRect).united(leader), colour,
                               std::move(pixmap)});
        }
    }
}

QRectF ImportAIIndicatorLayer::visibleFrameArea() const {
    if (!frame_) return {};
    // Whole pixels: the clip edge is not antialiased.
    const QRectF f = frame_->intersected(QRectF(rect()));
    if (f.isEmpty()) return {};
    // A frame edge at 10.4 lands on 10, and one at 300.6 lands on 301.
    return QRectF(QPointF(std::round(f.left()), std::round(f.top())),
                  QPointF(std::round(f.right()), std::round(f.bottom())));
}

const QPixmap& ImportAIIndicatorLayer::labelPixmap(const QString& title, const QColor& colour, bool callout) {
    const qreal ratio = devicePixelRatioF();
    // The key joins title, ARGB colour, kind and device pixel ratio with a separator character, so
    // a colour or ratio change renders a fresh pixmap.
    const QString key = title + QLatin1Char('\x1f') + colour.name(QColor::HexArgb) + QLatin1Char('\x1f') +
                        (callout ? QLatin1Char('c') : QLatin1Char('d')) + QLatin1Char('\x1f') +
                        QString::number(ratio);
    if (auto it = labels_.constFind(key); it != labels_.constEnd()) return *it;
    // At the cap the whole cache is dropped rather than trimmed.
    if (labels_.size() >= maximumCachedLabels) labels_.clear();

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    QPixmap pixmap;
    if (!callout) {
        // At its ideal size: never truncated, wrapped or squeezed.
        const QSizeF size(std::ceil(metrics.horizontalAdvance(title) + 2 * labelPaddingX),
                          std::ceil(metrics.height() + 2 * labelPaddingY));
        // The backing store is sized in device pixels and drawn in points through the ratio.
        pixmap = QPixmap((size * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(colour, 0.82));
        p.drawRoundedRect(QRectF(QPointF(0, 0), size), labelCornerRadius, labelCornerRadius);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, title);
    } else {
        const QSizeF label(geometry::calloutLabelWidth, geometry::calloutLabelHeight);
        // The pixmap has calloutShadowMargin on each side for the shadow, so its centre is the
        // label's centre.
        const QSizeF size(label.width() + 2 * calloutShadowMargin, label.height() + 2 * calloutShadowMargin);
        pixmap = QPixmap((size * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF box(QPointF(calloutShadowMargin, calloutShadowMargin), label);
        paintShadow(p, box, labelCornerRadius, false, QColor(0, 0, 0, static_cast<int>(255 * 0.35)), 8, {0, 2});
        QPainterPath shape;
        shape.addRoundedRect(box, labelCornerRadius, labelCornerRadius);
        p.fillPath(shape, withOpacity(colour, 0.86));
        p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.26)), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
        // One line: shrink to fit down to 0.76, then elide.
        const double room = label.width() - 2 * calloutTextInset;
        const double width = metrics.horizontalAdvance(title);
        // If room were 100, a title 120 wide scales by 0.833 and fits. One 200 wide stops at 0.76
        // and is elided to 100 / 0.76 ≈ 131.6 unscaled units, which the scaled painter shows as
        // 100.
        const double scale = width > room ? std::max(calloutMinimumScale, room / width) : 1.0;
        const QString shown = metrics.elidedText(title, Qt::ElideRight, room / scale);
        // Text is clipped to the rounded box and drawn about its centre in the scaled coordinates.
        p.setClipPath(shape);
        p.setFont(font);
        p.setPen(Qt::white);
        p.translate(box.center());
        p.scale(scale, scale);
        const QSizeF textBox(room / scale, label.height() / scale);
        p.drawText(QRectF(QPointF(-textBox.width() / 2, -textBox.height() / 2), textBox), Qt::AlignCenter, shown);
    }
    // Callers get a reference into labels_; place() copies it into its Placed entry.
    return *labels_.insert(key, pixmap);
}

void ImportAIIndicatorLayer::paintEvent(QPaintEvent*) {
    if (content_ == Content::none || !frame_) return;
    // A device pixel ratio that differs from the last place() rebuilds labels and the raster.
    if (placedRatio_ != devicePixelRatioF()) place();
    if (placed_.empty()) return;
    const QRectF area = visibleFrameArea();
    if (area.isEmpty()) return;
    QPainter painter(this);
    // Clipping to the visible frame keeps marks inside the photo even where boxes reach past it.
    painter.setClipRect(area.toRect());
    if (content_ == Content::detectionMarks) {
        if (const QPixmap* raster = marksRaster()) {
            const qreal ratio = placedRatio_ > 0 ? placedRatio_ : 1;
            // The raster's origin is snapped to device pixels: at ratio 2, a frame x of 10.3
            // becomes round(20.6) / 2 = 10.5, so the cached pixels stay aligned to the screen's
            // pixels.
            painter.drawPixmap(QPointF(std::round(frame_->x() * ratio) / ratio, std::round(frame_->y() * ratio) / ratio),
                               *raster);
            return;
        }
    }
    painter.translate(frame_->topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    // The clip area in frame coordinates, for the per-item intersection tests.
    const QRectF inFrame = area.translated(-frame_->topLeft());
    if (content_ == Content::detectionMarks) {
        paintMarks(painter, inFrame, frame_->topLeft());
    } else {
        paintCallouts(painter, inFrame, frame_->topLeft());
    }
}

// Renders every mark once, lazily, at frame size in device pixels; place() drops the raster
// whenever the layout changes.
const QPixmap* ImportAIIndicatorLayer::marksRaster() {
    if (!marksRaster_.isNull()) return &marksRaster_;
    const qreal ratio = placedRatio_ > 0 ? placedRatio_ : 1;
    const QSize pixels = (frame_->size() * ratio).toSize();
    // Keeping it pays while a pan shows a good share of it; a frame larger
    // than three panes (or 8 megapixels) is painted mark by mark instead.
    const double paneArea = static_cast<double>(width()) * height() * ratio * ratio;
    const double frameArea = static_cast<double>(pixels.width()) * pixels.height();
    // A 1000 × 800 pane at ratio 2 gives a limit of min(9.6M, 8.39M) pixels, so a frame of 2000 ×
    // 1500 points (12M device pixels) is painted mark by mark.
    if (pixels.isEmpty() || frameArea > std::min(3 * paneArea, maximumRasterPixels)) return nullptr;
    QPixmap raster(pixels);
    raster.setDevicePixelRatio(ratio);
    raster.fill(Qt::transparent);
    QPainter painter(&raster);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted with origin 0 and the whole frame as the area, so every mark falls inside it.
    paintMarks(painter, QRectF(QPointF(0, 0), frame_->size()), QPointF(0, 0));
    painter.end();
    marksRaster_ = std::move(raster);
    return &marksRaster_;
}

// Snaps a frame-relative top-left so that, once the painter's `origin` is added, it falls on a
// whole device pixel. At ratio 2 with origin 10.3, 5.1 gives 15.4, which rounds to 15.5 and is
// returned as 5.2.
QPointF ImportAIIndicatorLayer::onDevicePixels(QPointF topLeft, QPointF origin) const {
    const qreal ratio = placedRatio_ > 0 ? placedRatio_ : 1;
    const QPointF onDevice = topLeft + origin;
    return QPointF(std::round(onDevice.x() * ratio) / ratio, std::round(onDevice.y() * ratio) / ratio) - origin;
}

void ImportAIIndicatorLayer::paintMarks(QPainter& painter, const QRectF& area, QPointF origin) const {
    // Walks placed_ and marks_ together by index, stopping at the shorter.
    for (std::size_t i = 0; i < placed_.size() && i < marks_.size(); ++i) {
        const Placed& at = placed_[i];
        if (!at.bounds.intersects(area)) continue;
        const ImportAIDetectionMark& mark = marks_[i];
        // An eye mark with a point is an ellipse with a 0.22 fill; other kinds are rounded boxes,
        // and subjects get a thinner pen and lighter fill.
        if (mark.kind == ZuzazadeZidevBoxKind::eye && mark.point) {
            painter.setPen(QPen(at.colour, 2));
            painter.setBrush(withOpacity(at.colour, 0.22));
            painter.drawEllipse(at.shape);
        } else {
            const bool subject = mark.kind == ZuzazadeZidevBoxKind::subject;
            painter.setPen(QPen(at.colour, subject ? 2.0 : 2.5));
            painter.setBrush(withOpacity(at.colour, subject ? 0.06 : 0.10));
            // A stored box may lie far outside the photo: only the part near
            // the visible area is drawn (its cut edges fall outside the clip),
            // which keeps the painter's coordinates small.
            const QRectF near = area.adjusted(-offAreaMargin, -offAreaMargin, offAreaMargin, offAreaMargin);
            painter.drawRoundedRect(near.contains(at.shape) ? at.shape : at.shape.intersected(near), 4, 4);
        }
        const QRectF label = centred(at.labelCenter, at.label.deviceIndependentSize());
        if (label.intersects(area)) painter.drawPixmap(onDevicePixels(label.topLeft(), origin), at.label);
    }
}

void ImportAIIndicatorLayer::paintCallouts(QPainter& painter, const QRectF& area, QPointF origin) const {
    for (std::size_t i = 0; i < placed_.size() && i < callouts_.size(); ++i) {
        const Placed& at = placed_[i];
        if (!at.bounds.intersects(area)) continue;

        // The leader runs from the dot to the label's centre, under the label.
        QPen leader(withOpacity(at.colour, 0.92), 1.6, Qt::CustomDashLine, Qt::RoundCap);
        // Dash lengths are in pen widths: 5 / 1.6 at width 1.6 gives 5-point dashes and gaps.
        leader.setDashPattern({5 / 1.6, 5 / 1.6});
        painter.setPen(leader);
        painter.drawLine(at.anchor, at.labelCenter);

        // The leader comes first, then the dot's shadow and dot, then the label, so the label
        // covers the leader's end.
        paintShadow(painter, at.shape, 0, true, QColor(0, 0, 0, static_cast<int>(255 * 0.45)), 4, {0, 1});
        painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.72)), 1));
        painter.setBrush(withOpacity(at.colour, 0.96));
        painter.drawEllipse(at.shape);

        painter.drawPixmap(
            onDevicePixels(centred(at.labelCenter, at.label.deviceIndependentSize()).topLeft(), origin), at.label);
    }
}

QStringList ImportAIIndicatorLayer::identifiers() const {
    QStringList out;
    if (content_ == Content::none || !frame_) return out;
    const QRectF area = visibleFrameArea().translated(-frame_->topLeft());
    // An item counts as visible if its shape meets the visible area or its centre lies inside it,
    // which also catches a zero-size shape.
    for (const Placed& at : placed_)
        if (at.shape.intersects(area) || area.contains(at.shape.center())) out.push_back(at.id);
    return out;
}

QRect ImportAIIndicatorLayer::itemRect(const QString& identifier) const {
    if (!frame_) return {};
    for (const Placed& at : placed_)
        if (at.id == identifier) {
            // Bounded (a box stored far outside the photo) so the rectangle fits in ints.
            const QRectF near = QRectF(rect()).adjusted(-offAreaMargin, -offAreaMargin, offAreaMargin, offAreaMargin);
            // Returned in layer coordinates: shifted out of the frame and cut to the layer grown
            // by offAreaMargin.
            return at.shape.translated(frame_->topLeft()).intersected(near).toAlignedRect();
        }
    // An unknown identifier gives an empty rectangle.
    return {};
}

}  // namespace kelvora
