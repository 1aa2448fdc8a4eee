/*
 * Paints the review cells' manual stars, quality score bar and score strip, and builds their
 * accessibility texts from plain values. Each score function first passes the score through
 * finite(), so NaN or infinity is treated as absent. The bar and strip reuse qualityScoreColor and
 * qualityScoreFillFraction, so colour and width agree everywhere. Each painting function saves and
 * restores the painter around its own changes.
 */
#include "ui/kit/review_painters.h"

#include <algorithm>
#include <cmath>

#include <QPaintDevice>
#include <QPainter>

#include "base/number_format.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// Padding around the stars inside their capsule, in points.
constexpr double starsPaddingX = 3;
constexpr double starsPaddingY = 1;
// Bar size, gap and title width of the score strip; 72 + 6 + 28 adds up to the 106-point strip
// width.
constexpr double stripBarWidth = 72;
constexpr double stripBarHeight = 5;
constexpr double stripSpacing = 6;
constexpr double stripTitleWidth = 28;

// Absent stays absent; a non-finite value becomes absent, so callers handle NaN like a missing
// score.
std::optional<double> finite(std::optional<double> score) {
    if (score && !std::isfinite(*score)) return std::nullopt;
    return score;
}

// Scales the colour's existing alpha instead of replacing it, so an already translucent colour
// gets fainter still.
QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QString roundedScore(double score) { return QString::fromStdString(formatFixed(score, 0)); }

// A radius of half the shorter side makes the ends fully round; an empty rect, such as a zero
// fill, draws nothing.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

QColor qualityScoreColor(std::optional<double> score, const QPalette& palette) {
    score = finite(score);
    if (!score) return withOpacity(style::secondary(palette), 0.6);
    const double s = std::clamp(*score, 0.0, 100.0);
    // The hue runs from 0 to a third of the circle: 50 gives 50 / 300 ≈ 0.167 (yellow), and 100
    // gives 0.333 (green).
    const double hue = s <= 0 ? 0 : s / 300;
    return QColor::fromHsvF(static_cast<float>(hue), 0.82f, 0.92f, 1.0f);
}

double qualityScoreFillFraction(std::optional<double> score) {
    score = finite(score);
    if (!score || *score <= 0) return 0;
    // Example: 250 gives 1, and 37.5 gives 0.375.
    return std::min(*score, 100.0) / 100;
}

QSizeF manualStarsSize(std::int64_t value, bool showsEmptySlots, double size) {
    // With empty slots the capsule is always five stars wide, even at value 0; without them, 0
    // earned stars gives an empty size and nothing is drawn.
    const std::int64_t stars = showsEmptySlots ? 5 : std::clamp<std::int64_t>(value, 0, 5);
    if (stars == 0) return {};
    return {static_cast<double>(stars) * size + 2 * starsPaddingX, size + 2 * starsPaddingY};
}

QRectF paintManualStars(QPainter& painter, QPointF origin, std::int64_t value, bool showsEmptySlots, double size,
                        const QPalette& palette) {
    const QSizeF whole = manualStarsSize(value, showsEmptySlots, size);
    if (whole.isEmpty()) return {};
    const QRectF rect(origin, whole);
    // earned decides which slots are filled, and slotCount decides how many slots are drawn.
    const std::int64_t earned = std::clamp<std::int64_t>(value, 0, 5);
    const std::int64_t slotCount = showsEmptySlots ? 5 : earned;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    fillCapsule(painter, rect, QColor::fromRgbF(0, 0, 0, 0.55f));
    // Pixmaps are rendered at the device's pixel ratio so the stars stay sharp on dense screens; a
    // painter without a device uses 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int logical = std::max(1, static_cast<int>(std::lround(size)));
    const QPixmap filled = iconPixmap(QStringLiteral("star.fill"), logical, ratio, style::colors::yellow());
    const QPixmap outlined = iconPixmap(QStringLiteral("star"), logical, ratio, withOpacity(style::secondary(palette), 0.65));
    for (std::int64_t i = 1; i <= slotCount; ++i) {
        const QRectF star(origin.x() + starsPaddingX + static_cast<double>(i - 1) * size, origin.y() + starsPaddingY,
                          size, size);
        painter.drawPixmap(star, i <= earned ? filled : outlined, QRectF(QPointF(0, 0), filled.size()));
    }
    painter.restore();
    return rect;
}

QString manualStarsLabel(std::int64_t value) {
    return QStringLiteral("%1 manual stars").arg(QString::fromStdString(formatInteger(value)));
}

void paintQualityScoreBar(QPainter& painter, const QRectF& rect, std::optional<double> score,
                          const QPalette& palette) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    fillCapsule(painter, rect, QColor::fromRgbF(0, 0, 0, 0.5f));
    // The fill starts at the bar's leading edge; a 72-point bar with score 50 gets a 36-point
    // fill.
    const QRectF fill(rect.topLeft(), QSizeF(rect.width() * qualityScoreFillFraction(score), rect.height()));
    fillCapsule(painter, fill, qualityScoreColor(score, palette));
    painter.restore();
}

QString qualityScoreBarLabel(const QString& accessibilityTitle, std::optional<double> score) {
    score = finite(score);
    if (!score) return QStringLiteral("No ") + accessibilityTitle;
    return accessibilityTitle + QLatin1Char(' ') + roundedScore(*score);
}

QRectF paintBestShotScoreStrip(QPainter& painter, QPointF origin, std::optional<double> score,
                               const QPalette& palette) {
    const QRectF strip(origin, QSizeF(bestShotScoreStripWidth, bestShotScoreStripHeight));
    // The 5-point bar is centred vertically in the 12-point strip at an offset of (12 - 5) / 2 =
    // 3.5.
    const QRectF bar(origin.x(), origin.y() + (bestShotScoreStripHeight - stripBarHeight) / 2, stripBarWidth,
                     stripBarHeight);
    paintQualityScoreBar(painter, bar, score, palette);

    painter.save();
    QFont font = style::font(style::TextStyle::caption2);
    font.setWeight(QFont::Black);
    painter.setFont(font);
    // The card's own text colour: white would vanish on a light card.
    painter.setPen(palette.color(QPalette::WindowText));
    const QRectF title(origin.x() + stripBarWidth + stripSpacing, origin.y(), stripTitleWidth, bestShotScoreStripHeight);
    painter.drawText(title, Qt::AlignRight | Qt::AlignVCenter, bestShotScoreStripTitle(score));
    painter.restore();
    return strip;
}

QString bestShotScoreStripTitle(std::optional<double> score) {
    score = finite(score);
    return score ? roundedScore(*score) : QStringLiteral("--");
}

QString bestShotScoreStripLabel(std::optional<double> score) {
    score = finite(score);
    return score ? QStringLiteral("Score ") + roundedScore(*score) : QStringLiteral("No Score");
}

}  // namespace kelvora
