/*
 * Builds the detached window's burst inspector: a stacked area holding the grid and the focus
 * sheet, beside the inspector panel, all reading the window's model. A coalescer turns model
 * changes into calls to refresh(), and showing the widget refreshes it too. refresh() picks the
 * grid or the sheet from the context's focus mode, refreshes only that one, and hands the selected
 * item to the panel.
 */
#include "ui/app/secondary_burst_inspector.h"

#include <QHBoxLayout>
#include <QStackedWidget>

#include "ui/kit/refresh_coalescer.h"
#include "ui/review/burst_inspector_grid.h"
#include "ui/secondary/secondary_focus_sheet.h"
#include "ui/secondary/secondary_photo_views.h"
#include "ui/secondary/secondary_review_window.h"
#include "workspace/secondary/secondary_review_window_model.h"

namespace kelvora {

SecondaryBurstInspectorContent::SecondaryBurstInspectorContent(SecondaryReviewWindow& window, QWidget* parent)
    : QWidget(parent), window_(window) {
    setObjectName(QStringLiteral("kelvora.secondary.burst-inspector"));
    SecondaryReviewWindowModel& model = window.model();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    photos_ = new QStackedWidget(this);
    // Grid and sheet are parented to the stacked widget, which owns them and shows one at a time.
    grid_ = new BurstInspectorGrid(model, window.sources().thumbnails, nullptr, photos_);
    sheet_ = new SecondaryFocusSheet(model, window.crops(), window.cardSources(), window.sources().thumbnails,
                                     [&model] { return model.burstReviewDisplayItems(); }, photos_);
    sheet_->setObjectName(QStringLiteral("kelvora.secondary.burst-inspector.sheet"));
    photos_->addWidget(grid_);
    photos_->addWidget(sheet_);
    row->addWidget(photos_, 1);
    panel_ = new ImportSecondaryInspectorPanel(model, window.crops(), this);
    row->addWidget(panel_);
    // The coalescer merges a burst of changed signals into fewer refresh calls.
    auto* refresher = new RefreshCoalescer(this, [this] { refresh(); });
    refresher->watch(&model, &SecondaryReviewWindowModel::changed);
}

void SecondaryBurstInspectorContent::refresh() {
    SecondaryReviewWindowModel& model = window_.model();
    const bool sheet = model.context().burstInspectorFocusMode() == ImportSecondaryBurstFocusMode::sheet;
    photos_->setCurrentWidget(sheet ? static_cast<QWidget*>(sheet_) : grid_);
    if (sheet) sheet_->refresh();
    else grid_->refresh();
    // When nothing is selected the panel is left alone and keeps showing its previous item.
    if (const auto selected = model.burstInspectorSelectedItem()) panel_->setItem(*selected);
}

void SecondaryBurstInspectorContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace kelvora
