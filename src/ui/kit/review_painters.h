#pragma once
// The three small graphics the photo cells of the review surfaces share, so
// every cell draws them alike: the photographer's 0 to 5 manual stars, the
// proportional quality score bar (red at 0 through yellow to green at 100)
// and the Best Shots score strip (a fixed bar with the rounded score beside
// it), with their accessibility texts. They take plain values, keep no
// state and read no service. Sizes are in points (logical pixels).
//
// Scores are on a 0 to 100 scale and are clamped to it for the colour and
// the fill; texts show the raw score rounded (halves away from zero). A
// score that is not a finite number counts as absent. Main thread only.

#include <cstdint>
#include <optional>

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace kelvora {

// The bars' fill colour: absent, the secondary foreground at 0.6 opacity;
// present, hue 0 at or below 0 else score / 300 of the hue circle,
// saturation 0.82, brightness 0.92, opaque.
QColor qualityScoreColor(std::optional<double> score, const QPalette& palette = QGuiApplication::palette());
// 0 when absent or at most 0, else min(score, 100) / 100.
double qualityScoreFillFraction(std::optional<double> score);

// The stars at `size` points each in a capsule padded 3 points left and
// right and 1 point top and bottom: all five slots when `showsEmptySlots`,
// else only the earned stars (nothing below a rating of 1). `value` counts
// as 0 below 0 and as 5 above 5.
QSizeF manualStarsSize(std::int64_t value, bool showsEmptySlots, double size);
// Draws them with their top left corner at `origin` and returns the rectangle
// drawn: filled yellow stars up to `value`, the others outlined in the
// secondary foreground at 0.65 opacity, on black at 0.55.
QRectF paintManualStars(QPainter& painter, QPointF origin, std::int64_t value, bool showsEmptySlots, double size,
                        const QPalette& palette = QGuiApplication::palette());
// "3 manual stars", with the value as given (unclamped).
QString manualStarsLabel(std::int64_t value);

// A capsule track (black at 0.5) filling `rect`, and over it from the
// leading edge a capsule of the score's colour as wide as the fill fraction.
void paintQualityScoreBar(QPainter& painter, const QRectF& rect, std::optional<double> score,
                          const QPalette& palette = QGuiApplication::palette());
// "No " and the title when absent, else the title, a blank and the rounded
// score ("Burst Score 72").
QString qualityScoreBarLabel(const QString& accessibilityTitle, std::optional<double> score);

// The strip is 106 x 12 points: a 72 x 5 bar, 6 points of space and the
// score title right-aligned in 28 points.
inline constexpr double bestShotScoreStripWidth = 106;
inline constexpr double bestShotScoreStripHeight = 12;
// Draws the strip with its top left corner at `origin`; returns its rectangle.
QRectF paintBestShotScoreStrip(QPainter& painter, QPointF origin, std::optional<double> score,
                               const QPalette& palette = QGuiApplication::palette());
// "--" when absent, else the rounded score ("0" for 0.4, "-5" for -5).
QString bestShotScoreStripTitle(std::optional<double> score);
// "No Score" when absent, else "Score 72".
QString bestShotScoreStripLabel(std::optional<double> score);

}  // namespace kelvora
