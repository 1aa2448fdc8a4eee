/*
 * Builds the focus evidence card from three widgets: a preview that cuts and shows a crop of a
 * photo, a placeholder with a spinner, and the panel that holds one of them inside a fixed
 * padding. The panel's setContent stores the content, forwards it to the child matching its kind,
 * shows that child and hides the other, and then fixes its own size to the child's frame plus
 * padding. evidenceCropRect computes the rectangle the preview cuts. evidenceFrameSize turns a
 * display size into the whole-point frame each widget fixes its size to. An empty kind shows
 * neither child and leaves only the padding.
 */
#include "ui/kit/focus_evidence_panel.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "base/number_format.h"
#include "ui/kit/activity_spinner.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

bool finite(double value) { return std::isfinite(value); }

// Clamps each side to 0..evidenceCropMaximumSide and rounds up, so a display size of 120.2 by 80
// gives a 121 by 80 frame, and a non-finite side gives 0 by 0. Unlike evidenceCropRect, it caps an
// over-large size instead of rejecting it.
QSize evidenceFrameSize(QSizeF displaySize) {
    if (!finite(displaySize.width()) || !finite(displaySize.height())) return {0, 0};
    const double w = std::clamp(displaySize.width(), 0.0, evidenceCropMaximumSide);
    const double h = std::clamp(displaySize.height(), 0.0, evidenceCropMaximumSide);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void strokeFrame(QPainter& painter, const QRectF& rect, double radius, double opacity) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, opacity), 1));
    // The half-point inset keeps the full width of the one-point line inside rect instead of
    // straddling its edge.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

std::optional<QRect> evidenceCropRect(QSize bitmapSize, QSizeF displaySize, const ZuzazadeZidevBox& box,
                                      const std::optional<ZuzazadeZidevPoint>& focusPoint) {
    const double dw = displaySize.width(), dh = displaySize.height();
    if (!finite(dw) || !finite(dh) || dw <= 0 || dh <= 0) return std::nullopt;
    if (dw > evidenceCropMaximumSide || dh > evidenceCropMaximumSide) return std::nullopt;
    const int bw = bitmapSize.width(), bh = bitmapSize.height();
    if (bw <= 0 || bh <= 0) return std::nullopt;

    double cx = 0, cy = 0;
    // A focus point is used as given, as fractions of the bitmap, and is not clamped; a box centre
    // is clamped to 0..1. A non-finite point is caught by the check below.
    if (focusPoint) {
        cx = focusPoint->x;
        cy = focusPoint->y;
    } else {
        if (!finite(box.x) || !finite(box.y) || !finite(box.width) || !finite(box.height)) return std::nullopt;
        cx = std::clamp(box.x + box.width * 0.5, 0.0, 1.0);
        cy = std::clamp(box.y + box.height * 0.5, 0.0, 1.0);
    }
    if (!finite(cx) || !finite(cy)) return std::nullopt;

    // One bitmap pixel per display point: the display side is rounded, raised to at least 3 and
    // capped at the bitmap side. A 200 by 150 display on a 4000 by 3000 bitmap gives a 200 by 150
    // crop; a 2.4-point side on a 2-pixel-wide bitmap gives 2.
    const int cw = std::min(bw, std::max(3, static_cast<int>(roundHalfAwayFromZero(dw))));
    const int ch = std::min(bh, std::max(3, static_cast<int>(roundHalfAwayFromZero(dh))));
    // Centres the crop on the point, then clamps the left edge into 0..bw-cw so the crop stays
    // inside the bitmap. In the example above, focus x 0.5 gives 2000 - 100 = 1900, and focus x
    // 0.99 gives 3860, clamped to 3800.
    const double x0 = std::floor(std::clamp(bw * cx - cw / 2.0, 0.0, static_cast<double>(bw - cw)));
    const double y0 = std::floor(std::clamp(bh * cy - ch / 2.0, 0.0, static_cast<double>(bh - ch)));
    return QRect(static_cast<int>(x0), static_cast<int>(y0), cw, ch);
}

// ------------------------------------------------------------ preview

ImportAIHeadEvidencePreview::ImportAIHeadEvidencePreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.focus-evidence.preview"));
}

void ImportAIHeadEvidencePreview::setContent(QImage image, const ZuzazadeZidevBox& box,
                                             const std::optional<ZuzazadeZidevPoint>& focusPoint, QSizeF displaySize,
                                             const QString& title, bool sourceIsPreCropped) {
    // A pre-cropped source is shown whole with no rectangle computed; a rejected crop leaves crop_
    // null, so only the black frame and badge are drawn.
    if (sourceIsPreCropped) {
        crop_ = std::move(image);
    } else if (const auto rect = evidenceCropRect(image.size(), displaySize, box, focusPoint)) {
        crop_ = image.copy(*rect);
    } else {
        crop_ = QImage();
    }
    displaySize_ = displaySize;
    title_ = title;
    setAccessibleName(title + QStringLiteral(" crop from the full preview"));
    // A fixed size makes the widget exactly the frame, whatever layout holds it.
    setFixedSize(evidenceFrameSize(displaySize));
    update();
}

QSize ImportAIHeadEvidencePreview::sizeHint() const { return evidenceFrameSize(displaySize_); }

void ImportAIHeadEvidencePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame(QPointF(0, 0), QSizeF(width(), height()));
    QPainterPath clip;
    clip.addRoundedRect(frame, 4, 4);
    // Clipping to the 4-point rounded frame makes the image and badge corners follow it.
    painter.setClipPath(clip);
    painter.fillRect(frame, Qt::black);
    if (!crop_.isNull() && crop_.width() > 0 && crop_.height() > 0) {
        // Aspect fill, nearest neighbour: each image pixel a crisp block.
        const double scale = std::max(frame.width() / crop_.width(), frame.height() / crop_.height());
        const QSizeF drawn(crop_.width() * scale, crop_.height() * scale);
        const QRectF target(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, crop_);
    }
    if (!title_.isEmpty()) {
        const QFont font = style::font(style::TextStyle::caption2, QFont::Bold);
        const QFontMetricsF metrics(font);
        // The badge grows with the title: its width is the text width plus 7 points on each side,
        // its height is the text height plus 4 points on each side, and it sits 6 points in from
        // the corner.
        const QRectF badge(6, 6, metrics.horizontalAdvance(title_) + 14, metrics.height() + 8);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.82));
        painter.drawRoundedRect(badge, 5, 5);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, title_);
    }
    painter.setClipping(false);
    // The outline is drawn last and unclipped, so it lies over the image and the badge.
    strokeFrame(painter, frame, 4, 0.22);
}

// ------------------------------------------------------------ placeholder

ImportAIHeadEvidencePlaceholder::ImportAIHeadEvidencePlaceholder(QWidget* parent)
    : QWidget(parent), spinner_(new ActivitySpinner(this)), label_(new QLabel(this)) {
    setObjectName(QStringLiteral("dovi.import.focus-evidence.placeholder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    // The stretches above and below centre the spinner and title vertically in the frame.
    column->addStretch(1);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    label_->setFont(style::font(style::TextStyle::caption2, QFont::DemiBold));
    // The frame is black in every appearance: the spinner and the title
    // take the dark appearance's text colours (white, the title dimmed), or
    // a light window palette would draw them black on black.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    spinner_->setPalette(dark);
    // Set after the spinner took its copy of the palette, so the dimmed colour reaches only the
    // label.
    dark.setColor(QPalette::WindowText, style::secondary(dark));
    label_->setPalette(dark);
}

// Keeps no image; the title lives only in the label, which title() reads back.
void ImportAIHeadEvidencePlaceholder::setContent(QSizeF displaySize, const QString& title) {
    displaySize_ = displaySize;
    label_->setText(title);
    setFixedSize(evidenceFrameSize(displaySize));
}

QString ImportAIHeadEvidencePlaceholder::title() const { return label_->text(); }

QSize ImportAIHeadEvidencePlaceholder::sizeHint() const { return evidenceFrameSize(displaySize_); }

void ImportAIHeadEvidencePlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame(QPointF(0, 0), QSizeF(width(), height()));
    painter.fillRect(frame, Qt::black);
    // The outline sits at a lower opacity than the preview's, over a plain black fill with no
    // clip.
    strokeFrame(painter, frame, 4, 0.16);
}

// ------------------------------------------------------------ panel

ImportAIFocusEvidencePanel::ImportAIFocusEvidencePanel(QWidget* parent)
    : QWidget(parent),
      preview_(new ImportAIHeadEvidencePreview(this)),
      placeholder_(new ImportAIHeadEvidencePlaceholder(this)) {
    setObjectName(QStringLiteral("dovi.import.focus-evidence"));
    const int padding = static_cast<int>(ImportAIFocusEvidencePanelLayout::panelPadding);
    // Both children sit at the same padded origin; at most one is visible at a time.
    preview_->move(padding, padding);
    placeholder_->move(padding, padding);
    preview_->hide();
    placeholder_->hide();
    // Sized from the default content until setContent is called.
    setFixedSize(sizeHint());
}

void ImportAIFocusEvidencePanel::setContent(const ImportAIFocusEvidenceContent& content, QImage image,
                                            bool isActive) {
    content_ = content;
    active_ = isActive;
    using Kind = ImportAIFocusEvidenceContent::Kind;
    const QSizeF display(content.displayWidth, content.displayHeight);
    const QString title = QString::fromStdString(content.title);
    // Only the child for the new kind is updated; the hidden one keeps its earlier content.
    if (content.kind == Kind::preview)
        preview_->setContent(std::move(image), content.box, content.focusPoint, display, title,
                             content.sourceIsPreCropped);
    else if (content.kind == Kind::placeholder)
        placeholder_->setContent(display, title);
    preview_->setVisible(content.kind == Kind::preview);
    placeholder_->setVisible(content.kind == Kind::placeholder);
    // Refitted on each call, since the display size and kind can change between calls.
    setFixedSize(sizeHint());
    update();
}

QSize ImportAIFocusEvidencePanel::sizeHint() const {
    const int padding = static_cast<int>(ImportAIFocusEvidencePanelLayout::panelPadding);
    QSize inner;
    if (content_.kind != ImportAIFocusEvidenceContent::Kind::empty)
        inner = evidenceFrameSize(QSizeF(content_.displayWidth, content_.displayHeight));
    // With a padding of 9, a 200 by 150 display gives 218 by 168; the empty kind gives just twice
    // the padding on each axis.
    return QSize(std::max(0, inner.width()) + 2 * padding, std::max(0, inner.height()) + 2 * padding);
}

void ImportAIFocusEvidencePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame(QPointF(0, 0), QSizeF(width(), height()));
    const QColor accent = style::accent(palette());
    QColor fill = active_ ? accent : QColor(Qt::white);
    fill.setAlphaF(active_ ? 0.16 : 0.07);
    QColor stroke = active_ ? accent : QColor(Qt::white);
    stroke.setAlphaF(active_ ? 0.9 : 0.08);
    const double lineWidth = active_ ? 1.5 : 1;
    // Inset by half the line width so the whole stroke falls inside the widget rather than half
    // outside it.
    const QRectF inset = frame.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 7, 7);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(stroke, lineWidth));
    painter.drawRoundedRect(inset, 7, 7);
}

}  // namespace kelvora
