#pragma once
// The window's look in one place: one point is one logical pixel; text
// styles in pixels; the accent is the palette's highlight; the secondary,
// tertiary and quaternary colours are the window text at lower opacities;
// named sRGB colours; the framed toolbar group.
//
// Everything here reads the widget's or the application's palette, so the
// system palette (light or dark) is followed. Main thread only.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "engine/core/import_review_color.h"

class QApplication;
class QHBoxLayout;

namespace kelvora::style {

enum class TextStyle { caption2, caption, callout, body, headline, title3, title2 };

// Pixel size of each text style: caption2 10, caption 11, callout 12, body 13,
// headline 13 (semibold), title3 15, title2 17.
int pixelSize(TextStyle textStyle);
// The application's font family at the style's size and weight.
QFont font(TextStyle textStyle);
// The same font at another weight.
QFont font(TextStyle textStyle, QFont::Weight weight);

// The one font family of the window (bundled with the system: DejaVu Sans).
inline constexpr const char* fontFamily = "DejaVu Sans";

// Fusion style, DejaVu Sans at the body size, the system palette. Called once
// by the application and by the widget test harnesses.
void applyApplicationLook(QApplication& application);

// The accent colour: the palette's highlight.
QColor accent(const QPalette& palette);
// Window text at 55 % opacity.
QColor secondary(const QPalette& palette);
// Window text at 35 % opacity.
QColor tertiary(const QPalette& palette);
// Window text at the opacity the caller's design names (the framed toolbar
// group uses 0.22).
QColor quaternary(const QPalette& palette, double opacity);

inline constexpr double secondaryOpacity = 0.55;
inline constexpr double tertiaryOpacity = 0.35;
inline constexpr double toolbarGroupOpacity = 0.22;

// An sRGB colour from components in 0...1.
QColor srgb(double red, double green, double blue, double opacity = 1.0);

// Named colours of the window.
namespace colors {
QColor teal();        // 0.08, 0.78, 0.72
QColor gold();        // 0.95, 0.68, 0.23
QColor ink();         // 0.045, 0.051, 0.06
QColor candidate();   // 0.34, 0.84, 0.28: a suggested keeper
QColor compare();     // 1.0, 0.70, 0.16: a photo to compare
QColor warmYellow();  // 1.0, 0.84, 0.42
QColor highlight();   // 0.1, 0.78, 0.95
// The named system colours of the photo cells.
QColor green();   // 0.204, 0.780, 0.349
QColor cyan();    // 0.196, 0.678, 0.902
QColor orange();  // 1.0, 0.584, 0.0
QColor red();     // 1.0, 0.231, 0.188
QColor yellow();  // 1.0, 0.800, 0.0
QColor mint();    // 0.0, 0.780, 0.745
}  // namespace colors

// The one mapping of the engine's colours onto the window: the standard
// roles to the named colours above, `secondary` to the palette's secondary
// text colour, `accent` to the accent, the control background to the
// palette's button colour, sRGB and HSB components as given; then the colour's opacity.
QColor color(const ImportReviewColor& color, const QPalette& palette);

// A viewer sidebar section's backdrop: the widget's rounded rectangle filled
// with the window colour at 0.82, standing in for a translucent material.
void paintSidebarSection(QWidget& widget, double cornerRadius);

// The framed toolbar group: its children in a row, vertically centred,
// spacing 7, padded 8 left and right and 5 top and bottom, on a rounded
// rectangle (radius 7) filled with the quaternary colour at 0.22.
class FramedToolbarGroup : public QWidget {
public:
    explicit FramedToolbarGroup(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
};

}  // namespace kelvora::style
