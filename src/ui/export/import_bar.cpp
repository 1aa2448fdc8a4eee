/*
 * Builds the bottom import bar and updates it from refresh. A FirstFitContainer holds two
 * arrangements of the same status slot and Review & Export button: one row, then a stacked column.
 * A word-wrapped status line sits under them. refresh enables the button only when there are
 * photos, and shows the status line only for a non-empty status, setting each value only when it
 * differs.
 */
#include "ui/export/import_bar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

ImportBar::ImportBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.import-bar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(8);

    fit_ = new FirstFitContainer(this);
    slot_ = new QWidget(fit_);
    slot_->setObjectName(QStringLiteral("dovi.import.import-bar-status-slot"));
    // The slot expands to take spare width. With the button's minimum of 170 and the row spacing
    // of 12, the one-row arrangement needs at least 300 + 12 + 170 = 482 pixels inside the bar's
    // margins.
    slot_->setMinimumWidth(300);
    slot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    slotLayout_ = new QHBoxLayout(slot_);
    slotLayout_->setContentsMargins(0, 0, 0, 0);
    slotLayout_->setSpacing(0);
    reviewExport_ = new QPushButton(icon(QStringLiteral("square.and.arrow.up")), QStringLiteral("Review && Export"), fit_);
    reviewExport_->setObjectName(QStringLiteral("dovi.import.review-export"));
    reviewExport_->setToolTip(
        QStringLiteral("Review selected keepers, warnings, destination, and AI completeness before copying."));
    reviewExport_->setMinimumWidth(170);
    reviewExport_->setDefault(true);
    connect(reviewExport_, &QPushButton::clicked, this, [this] {
        if (onReviewExport) onReviewExport();
    });

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Both arrangements register the same two widgets through fit_->item, so only the positions
    // change between them.
    row->addItem(fit_->item(slot_));
    row->setStretch(0, 1);
    row->addItem(fit_->item(reviewExport_));
    // In one row the button sits at the right edge. When stacked it goes to the left, under the
    // slot.
    row->setAlignment(reviewExport_, Qt::AlignRight | Qt::AlignVCenter);
    fit_->addArrangement(row);
    auto* stacked = new QVBoxLayout;
    stacked->setContentsMargins(0, 0, 0, 0);
    stacked->setSpacing(8);
    stacked->addItem(fit_->item(slot_));
    stacked->addItem(fit_->item(reviewExport_));
    stacked->setAlignment(reviewExport_, Qt::AlignLeft);
    fit_->addArrangement(stacked);
    column->addWidget(fit_);

    status_ = new PlainLabel({}, this);
    status_->setObjectName(QStringLiteral("dovi.import.import-status"));
    status_->setFont(style::font(style::TextStyle::caption));
    status_->setWordWrap(true);
    // The height is capped at two caption lines plus two pixels, so a long status is cut to two
    // lines instead of growing the bar.
    status_->setMaximumHeight(2 * status_->fontMetrics().lineSpacing() + 2);
    {
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText, style::secondary(palette));
        status_->setPalette(palette);
    }
    // The status line stays hidden until refresh receives a non-empty status.
    status_->hide();
    column->addWidget(status_);
}

void ImportBar::refresh(bool hasPhotos, const std::string& importStatus) {
    // The button is disabled without photos. Each state and text is set only when it differs, so
    // repeated refreshes do not repaint.
    if (reviewExport_->isEnabled() != hasPhotos) reviewExport_->setEnabled(hasPhotos);
    const QString status = QString::fromStdString(importStatus);
    if (status_->text() != status) status_->setText(status);
    const bool show = !importStatus.empty();
    if (status_->isVisibleTo(this) != show) status_->setVisible(show);
}

}  // namespace kelvora
