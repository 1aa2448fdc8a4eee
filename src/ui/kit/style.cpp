/*
 * Turns the window's design tokens into Qt objects. Text styles become DejaVu Sans fonts at fixed
 * pixel sizes. Role colours come from the palette with their alpha scaled, and named colours
 * become sRGB QColors. The engine's ImportReviewColor is mapped through the same helpers, so
 * engine roles and widgets share one set of colours. Two painting helpers draw the rounded
 * backdrops of sidebar sections and framed toolbar groups from the widget's current palette, so
 * they follow a light or dark palette on every repaint.
 */
#include "ui/kit/style.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>

namespace kelvora::style {

int pixelSize(TextStyle textStyle) {
    switch (textStyle) {
        case TextStyle::caption2: return 10;
        case TextStyle::caption: return 11;
        case TextStyle::callout: return 12;
        case TextStyle::body: return 13;
        case TextStyle::headline: return 13;
        case TextStyle::title3: return 15;
        case TextStyle::title2: return 17;
    }
    // Reached only for a value outside the seven enumerators, since the switch covers them all; it
    // falls back to the body size.
    return 13;
}

QFont font(TextStyle textStyle) {
    QFont f(QString::fromLatin1(fontFamily));
    f.setPixelSize(pixelSize(textStyle));
    // Body and headline share 13 px, so this weight is the only thing that tells them apart.
    if (textStyle == TextStyle::headline) f.setWeight(QFont::DemiBold);
    return f;
}

QFont font(TextStyle textStyle, QFont::Weight weight) {
    QFont f = font(textStyle);
    f.setWeight(weight);
    return f;
}

void applyApplicationLook(QApplication& application) {
    // QStyleFactory::create returns null when no Fusion style is available; the application then
    // keeps the style it had.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    application.setFont(font(TextStyle::body));
    // Read from the style just set, so the palette is the one Fusion provides, not the previous
    // style's.
    application.setPalette(application.style()->standardPalette());
}

namespace {
QColor withOpacity(QColor colour, double opacity) {
    // Scales the existing alpha rather than replacing it: a colour at alpha 0.8 with opacity 0.5
    // ends at 0.4.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}
}  // namespace

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor secondary(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), secondaryOpacity); }
QColor tertiary(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), tertiaryOpacity); }
// Works like secondary and tertiary, but the caller picks the opacity, for example 0.12 for the
// thumbnail placeholder fill.
QColor quaternary(const QPalette& palette, double opacity) {
    return withOpacity(palette.color(QPalette::WindowText), opacity);
}

// Components are passed on unclamped, unlike the HSB branch of color().
QColor srgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

namespace colors {
QColor teal() { return srgb(0.08, 0.78, 0.72); }
QColor gold() { return srgb(0.95, 0.68, 0.23); }
QColor ink() { return srgb(0.045, 0.051, 0.06); }
QColor candidate() { return srgb(0.34, 0.84, 0.28); }
QColor compare() { return srgb(1.0, 0.70, 0.16); }
QColor warmYellow() { return srgb(1.0, 0.84, 0.42); }
QColor highlight() { return srgb(0.1, 0.78, 0.95); }
QColor green() { return srgb(0.204, 0.780, 0.349); }
QColor cyan() { return srgb(0.196, 0.678, 0.902); }
QColor orange() { return srgb(1.0, 0.584, 0.0); }
QColor red() { return srgb(1.0, 0.231, 0.188); }
QColor yellow() { return srgb(1.0, 0.800, 0.0); }
QColor mint() { return srgb(0.0, 0.780, 0.745); }
}  // namespace colors

QColor color(const ImportReviewColor& color, const QPalette& palette) {
    using K = ImportReviewColor::Kind;
    QColor out;
    switch (color.kind) {
        case K::standardGreen: out = colors::green(); break;
        case K::standardRed: out = colors::red(); break;
        case K::cyan: out = colors::cyan(); break;
        case K::orange: out = colors::orange(); break;
        case K::yellow: out = colors::yellow(); break;
        case K::mint: out = colors::mint(); break;
        case K::secondary: out = secondary(palette); break;
        case K::accent: out = accent(palette); break;
        case K::controlBackground: out = palette.color(QPalette::Button); break;
        // The rgb kind reads first, second and third as red, green and blue at full alpha; its
        // opacity is applied once, after the switch.
        case K::rgb: out = srgb(color.first, color.second, color.third); break;
        case K::hsb:
            // Each HSB component is clamped to 0...1 before QColor::fromHsvF, so a hue of 1.2
            // becomes 1.0.
            out = QColor::fromHsvF(static_cast<float>(std::clamp(color.first, 0.0, 1.0)),
                                   static_cast<float>(std::clamp(color.second, 0.0, 1.0)),
                                   static_cast<float>(std::clamp(color.third, 0.0, 1.0)));
            break;
    }
    // Every branch ends here, so the engine's opacity multiplies whatever alpha the branch
    // produced: secondary (alpha 0.55) at opacity 0.5 gives 0.275.
    return withOpacity(out, std::clamp(color.opacity, 0.0, 1.0));
}

void paintSidebarSection(QWidget& widget, double cornerRadius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()), cornerRadius, cornerRadius);
    QColor material = widget.palette().color(QPalette::Window);
    // Here the window colour's alpha is set to 0.82 (not scaled), so content behind the section
    // shows through.
    material.setAlphaF(0.82f);
    painter.fillPath(shape, material);
}

// The layout is created with this group as its parent, so it is installed on the group and owned
// by it; widgets added to row() sit inside the 8/5 margins.
FramedToolbarGroup::FramedToolbarGroup(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setSpacing(7);
    row_->setContentsMargins(8, 5, 8, 5);
    row_->setAlignment(Qt::AlignVCenter);
}

void FramedToolbarGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // With no pen only the fill shows, and it is the window text at 0.22, so it follows the
    // palette.
    painter.setBrush(quaternary(palette(), toolbarGroupOpacity));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

}  // namespace kelvora::style
