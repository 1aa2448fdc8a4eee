/*
 * Shared cell painting steps over a QPainter. Each function that draws saves and restores the
 * painter, so the caller's pen, brush, font and clip survive. paintPill draws at exactly the size
 * pillSize measures, and symbols go through paintSymbol, which renders an icon pixmap at the
 * device pixel ratio. paintInBands repeats a paint in horizontal strips, skipping strips outside
 * the painter's clip.
 */
#include "ui/kit/cell_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/icons.h"

namespace kelvora {

QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

void paintRoundedCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border,
                      double borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, fill);
    // The stroke follows a path inset by half the border width, so the whole line lies inside
    // rect. The radius shrinks by the same amount, clamped at zero. For example, width 2 and
    // radius 8 give an inset of 1 and a radius of 7.
    if (borderWidth > 0 && border.alpha() > 0) {
        const double half = borderWidth / 2;
        QPainterPath edge;
        edge.addRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                            std::max(0.0, radius - half));
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(edge);
    }
    painter.restore();
}

void paintCardShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& colour, double radius,
                     QPointF offset) {
    // A transparent colour or a radius of zero or less draws nothing.
    if (colour.alpha() == 0 || radius <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // One ring per two points of radius, at least one, each ring radius/rings wide. Rings go from
    // the outermost inward, and their weights are 1..rings over their sum, so the innermost ring
    // is darkest and the weights total 1. For radius 6 this gives 3 rings that grow by 6, 4 and 2
    // with weights 1/6, 2/6 and 3/6.
    const int rings = std::max(1, static_cast<int>(std::ceil(radius / 2)));
    for (int i = rings; i >= 1; --i) {
        const double grow = radius * i / rings;
        const double weight = (rings - i + 1.0) / (rings * (rings + 1) / 2.0);
        painter.setPen(QPen(withAlpha(colour, weight), radius / rings));
        painter.drawRoundedRect(rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                cornerRadius + grow / 2, cornerRadius + grow / 2);
    }
    painter.restore();
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, double size, const QColor& colour) {
    // With no paint device the ratio is 1. The pixmap is requested at the size rounded to whole
    // points, at least 1, then drawn into an exact size-by-size square centred in rect.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int logical = std::max(1, static_cast<int>(std::lround(size)));
    const QPixmap pixmap = iconPixmap(symbol, logical, ratio, colour);
    const QRectF target(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
    painter.restore();
}

namespace {
// A symbol is as tall as the font's ascent.
double symbolSize(const QFont& font) { return QFontMetricsF(font).ascent(); }
}  // namespace

QSizeF pillSize(const QString& symbol, const QString& text, const PillStyle& style) {
    const QFontMetricsF metrics(style.font);
    double width = metrics.horizontalAdvance(text);
    // Spacing is added only when both a symbol and a text are present. For example, a text advance
    // of 20, ascent 10, spacing 3 and padX 5 give a width of 43; both dimensions are rounded up.
    if (!symbol.isEmpty()) width += symbolSize(style.font) + (text.isEmpty() ? 0 : style.spacing);
    return {std::ceil(width + 2 * style.padX), std::ceil(metrics.height() + 2 * style.padY)};
}

QRectF paintPill(QPainter& painter, QPointF origin, const QString& symbol, const QString& text, const PillStyle& style,
                 bool alignRight) {
    const QSizeF size = pillSize(symbol, text, style);
    // With alignRight, origin is the pill's top right, so the rect starts one pill width to its
    // left.
    const QRectF rect(alignRight ? QPointF(origin.x() - size.width(), origin.y()) : origin, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.background);
    // A negative cornerRadius gives a capsule, with the radius set to half the pill's height.
    const double radius = style.cornerRadius < 0 ? size.height() / 2 : style.cornerRadius;
    painter.drawRoundedRect(rect, radius, radius);
    double x = rect.left() + style.padX;
    if (!symbol.isEmpty()) {
        const double s = symbolSize(style.font);
        // The symbol gets a column as wide as the ascent and as tall as the pill, and is centred
        // vertically in it.
        paintSymbol(painter, QRectF(x, rect.top(), s, rect.height()), symbol, s, style.textColour);
        x += s + style.spacing;
    }
    painter.setFont(style.font);
    painter.setPen(style.textColour);
    painter.drawText(QRectF(x, rect.top(), rect.right() - style.padX - x + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
    return rect;
}

void paintInBands(QPainter& painter, const QRectF& rect, const std::function<void()>& paint) {
    constexpr double bandDeviceRows = 64;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // 64 device rows are converted to logical rows, with a ratio below 1 treated as 1. A ratio of
    // 2 gives 32 rows; a ratio of 1.5 gives 42.67, which is floored to 42.
    const double band = bandDeviceRows / std::max<qreal>(ratio, 1.0);
    // Whole logical rows, so band edges fall on device rows.
    const double step = std::max(1.0, std::floor(band));
    const QRect whole = rect.toAlignedRect();
    // Bands outside what the paint event asked for are skipped.
    const QRectF wanted = painter.hasClipping() ? painter.clipBoundingRect() : QRectF(whole);
    for (int top = whole.top(); top <= whole.bottom(); top += static_cast<int>(step)) {
        // The last band is cut at the rect's bottom. A 100-row rect with a 64-row step paints
        // bands of 64 and 36 rows.
        const QRect bandRect(whole.left(), top, whole.width(), std::min(static_cast<int>(step), whole.bottom() - top + 1));
        if (!wanted.intersects(bandRect)) continue;
        painter.save();
        // IntersectClip narrows the caller's clip instead of replacing it.
        painter.setClipRect(bandRect, Qt::IntersectClip);
        paint();
        painter.restore();
    }
}

QString paintElidedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                        const QColor& colour) {
    // Middle elision keeps both the start and the end of the text within the rect's width.
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, rect.width());
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
    return shown;
}

}  // namespace kelvora
