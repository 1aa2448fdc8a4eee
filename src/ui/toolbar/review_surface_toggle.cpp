/*
 * Builds a two-segment review-surface picker inside a framed toolbar group and keeps its check
 * state, enabled state and tooltips in step with the workspace model and settings. A click goes to
 * the toolbar actions, then refresh() reads the model back, so the buttons show the surface the
 * model reports rather than the one clicked.
 */
#include "ui/toolbar/review_surface_toggle.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/change_flush.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_model.h"
#include "workspace/sessions/source_controls.h"

namespace kelvora {

namespace {

// Builds one checkable segment; the Expanding horizontal policy lets the two segments split the
// picker's fixed 220 px between them.
QToolButton* segment(QWidget* parent, const QString& title, const QString& symbol) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setIcon(icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAccessibleName(title);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

ReviewSurfaceToggle::ReviewSurfaceToggle(ToolbarActions& toolbar, QWidget* parent)
    : QWidget(parent), toolbar_(toolbar) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    outer->addWidget(frame);

    picker_ = new QWidget(frame);
    picker_->setObjectName(QStringLiteral("dovi.import.review-surface-toggle"));
    picker_->setAccessibleName(QStringLiteral("Review Surface"));
    picker_->setFixedWidth(220);
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    photoReview_ = segment(picker_, QStringLiteral("Photo Review"), QStringLiteral("photo"));
    bestShots_ = segment(picker_, QStringLiteral("Best Shots"), QStringLiteral("sparkles"));
    segments->addWidget(photoReview_);
    segments->addWidget(bestShots_);
    // The exclusive group unchecks the other segment whenever refresh() checks one, so the two
    // never both appear selected.
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    group_->addButton(photoReview_);
    group_->addButton(bestShots_);
    frame->row()->addWidget(picker_, 0, Qt::AlignCenter);

    // `clicked` comes from the photographer only, never from refresh().
    connect(photoReview_, &QToolButton::clicked, this, [this] {
        // refresh() runs right after the action, so a click that leaves the surface unchanged
        // springs the buttons back to the model's surface instead of keeping the clicked segment
        // checked.
        toolbar_.openPrimaryPhotoReviewFromGrid();
        refresh();
    });
    connect(bestShots_, &QToolButton::clicked, this, [this] {
        toolbar_.showBestShotsSurface();
        refresh();
    });
    // Reruns refresh on every workspace flush and settings change, since the enabled state depends
    // on the model and scanner and the tooltips on the settings.
    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &ReviewSurfaceToggle::refresh);
    connect(&toolbar_.store(), &SelvaneSettingsStore::settingsChanged, this, &ReviewSurfaceToggle::refresh);
    refresh();
}

void ReviewSurfaceToggle::refresh() {
    const auto& model = toolbar_.model();
    const auto& settings = toolbar_.store().settings();
    // The segment is checked through setChecked, which does not emit clicked, so refreshing cannot
    // re-trigger the surface actions.
    const bool bestShots = model.isBestShotsSurface();
    (bestShots ? bestShots_ : photoReview_)->setChecked(true);
    picker_->setEnabled(!reviewSurfaceToggleDisabled(model, toolbar_.scanner()));
    picker_->setToolTip(QString::fromStdString(reviewSurfacePickerHelp(bestShots, settings)));
    setToolTip(QString::fromStdString(reviewSurfaceToggleGroupHelp(settings)));
}

}  // namespace kelvora
