#pragma once
// Small painting steps the painted photo cells share: a rounded card with
// its fill and an inside border, a capsule pill of a symbol and a text, a
// symbol in a colour, and a text elided in the middle. Sizes in points
// (logical pixels); symbols come from the icon table at the painter's
// device pixel ratio. Main thread only.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace kelvora {

// Fills a rounded rectangle and strokes `borderWidth` inside its edge.
void paintRoundedCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border,
                      double borderWidth);

// A soft shadow under a rounded rectangle: a few widening rings of `colour`
// (its opacity spread over them) reaching `radius` points, offset by `offset`.
void paintCardShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& colour, double radius,
                     QPointF offset);

// Draws the symbol centred in `rect` at `size` points.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbol, double size, const QColor& colour);

// A pill: the symbol (may be empty) and the text in a row with `spacing`,
// padded `padX` / `padY`, on a capsule (or a rounded rectangle of
// `cornerRadius` when it is not negative) of `background`. Drawn with its
// top left at `origin`, or with its top right there when `alignRight`.
struct PillStyle {
    QFont font;
    QColor textColour;
    QColor background;
    double padX = 5;
    double padY = 2;
    double spacing = 3;
    double cornerRadius = -1;
};
QSizeF pillSize(const QString& symbol, const QString& text, const PillStyle& style);
QRectF paintPill(QPainter& painter, QPointF origin, const QString& symbol, const QString& text, const PillStyle& style,
                 bool alignRight = false);

// The text elided in the middle to `width` with the font's metrics, and
// drawn left-aligned and vertically centred in `rect`; returns what was drawn.
QString paintElidedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                        const QColor& colour);

// Runs `paint` once per horizontal band of `rect` (at most 64 device rows
// each), clipped to the band. Qt's raster engine hands every fill taller
// than about 96 scanlines to its thread pool; for a cell the hand-off costs
// far more than the fill (on a loaded 8-core machine a 232 x 240 fill took
// 0.09 ms, one of 60 rows 0.003 ms), so cells paint band by band.
void paintInBands(QPainter& painter, const QRectF& rect, const std::function<void()>& paint);

// `colour` with its opacity multiplied by `opacity`.
QColor withAlpha(QColor colour, double opacity);

}  // namespace kelvora
