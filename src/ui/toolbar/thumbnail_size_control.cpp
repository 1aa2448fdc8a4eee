/*
 * Builds the thumbnail size control and keeps it in two-way sync with the settings store. A slider
 * move writes the size through setThumbnailSizeFromSlider, and a settings change calls refresh,
 * which puts the stored size back into the slider and the value text. The refreshing_ flag, set
 * only inside refresh, keeps that write-back from being stored again, so neither the constructor's
 * closing refresh nor any later one changes the settings.
 */
#include "ui/toolbar/thumbnail_size_control.h"

#include <cmath>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/source_controls.h"

namespace kelvora {

ThumbnailSizeControl::ThumbnailSizeControl(SelvaneSettingsStore& store, Form form, QWidget* parent)
    : QWidget(parent), store_(store) {
    const bool full = form == Form::full;
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    frame->setObjectName(QStringLiteral("dovi.import.thumbnail-size"));
    outer->addWidget(frame);

    // The caption is a tool button only for its icon-and-text layout: it takes no focus and lets
    // clicks pass through to the frame.
    auto* label = new QToolButton(frame);
    label->setIcon(icon(QStringLiteral("rectangle.grid.3x2")));
    label->setAutoRaise(true);
    label->setFocusPolicy(Qt::NoFocus);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = label->palette();
    palette.setColor(QPalette::ButtonText, style::secondary(palette));
    label->setPalette(palette);
    if (full) {
        label->setText(QStringLiteral("Size"));
        label->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QFont font = style::font(style::TextStyle::caption2);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        label->setToolTip(QStringLiteral("Size"));
    } else {
        label->setToolButtonStyle(Qt::ToolButtonIconOnly);
        label->setIconSize(QSize(13, 13));
        label->setToolTip(QStringLiteral("Thumbnail size"));
    }
    frame->row()->addWidget(label);

    slider_ = new QSlider(Qt::Horizontal, frame);
    // The slider moves in whole steps of ten: 15...34 stands for 150...340.
    slider_->setRange(int(minimumThumbnailSize / thumbnailSizeStep), int(maximumThumbnailSize / thumbnailSizeStep));
    // Single and page steps of 1 make each arrow or page key move the size by one step of ten.
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setFixedWidth(full ? 130 : 108);
    slider_->setToolTip(QStringLiteral("Change thumbnail size."));
    slider_->setAccessibleName(QStringLiteral("Thumbnail size"));
    frame->row()->addWidget(slider_);

    value_ = new QLabel(frame);
    value_->setObjectName(QStringLiteral("dovi.import.thumbnail-size-value"));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed-pitch font and a fixed label width keep the text's width steady as the number
    // changes.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(style::pixelSize(style::TextStyle::caption));
    value_->setFont(digits);
    QPalette valuePalette = value_->palette();
    valuePalette.setColor(QPalette::WindowText, style::secondary(valuePalette));
    value_->setPalette(valuePalette);
    value_->setFixedWidth(full ? 32 : 30);
    frame->row()->addWidget(value_);
    frame->setToolTip(full ? QStringLiteral("Size") : QStringLiteral("Change thumbnail size."));

    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        // Set while refresh moves the slider; without it, a settings change would write a limited
        // size straight back to the store and trigger another refresh.
        if (refreshing_) return;
        setThumbnailSizeFromSlider(store_, step * thumbnailSizeStep);
    });
    connect(&store_, &SelvaneSettingsStore::settingsChanged, this, &ThumbnailSizeControl::refresh);
    refresh();
}

void ThumbnailSizeControl::refresh() {
    const double shown = displayedThumbnailSize(store_.settings().importThumbnailSize);
    refreshing_ = true;
    // Rounds to the nearest step: a shown size of 255 gives 25.5, which rounds to 26, so the
    // slider sits at 260 while the truncated text below reads 255.
    slider_->setValue(int(std::lround(shown / thumbnailSizeStep)));
    refreshing_ = false;
    value_->setText(QString::number(static_cast<long long>(std::trunc(shown))));
}

}  // namespace kelvora
