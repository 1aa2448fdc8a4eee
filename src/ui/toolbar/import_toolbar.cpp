/*
 * Lays out the import toolbar's shared widgets in two alternative arrangements and keeps control
 * ownership and visibility in step with the toolbar state. The constructor creates three holders
 * (identity slot, source controls, main row) and passes each to the FirstFitContainer through
 * item(), so both arrangements reuse the same widgets; the one-line arrangement is registered
 * before the two-line one. setControl installs a control into the identity or source layout or
 * parks it, and apply rebuilds the workflow row only when its kind changes. Every change ends in
 * applyVisibility, which recomputes what shows and invalidates the container so its choice sees
 * the new widths.
 */
#include "ui/toolbar/import_toolbar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"

namespace kelvora {

namespace {

constexpr int oneLineSpacing = 10;
constexpr int twoLineSpacing = 7;
// Minimum width of the expanding spacer before the source controls in two lines, and of the
// one-line Review & Export gap.
constexpr int minimumIdentityGap = 8;
constexpr int sourceControlsSpacing = 6;

// These three controls live in their own fixed holders rather than in the rebuilt workflow row, so
// they are never parked or rebuilt and their visibility is set apart from the row plan.
bool isSourceOrIdentity(ImportToolbarControl control) {
    return control == ImportToolbarControl::appIdentity || control == ImportToolbarControl::sourcePathButton ||
           control == ImportToolbarControl::chooseSourceButton;
}

}  // namespace

// identitySlot_, sourceControls_ and mainRow_ start parentless; they enter the widget tree only
// through the container's item() wrappers used by both arrangements.
ImportToolbar::ImportToolbar(QWidget* parent)
    : QWidget(parent),
      arrangements_(new FirstFitContainer(this)),
      parking_(new QWidget(this)),
      identitySlot_(new QWidget),
      identityLayout_(new QHBoxLayout(identitySlot_)),
      sourceControls_(new QWidget),
      sourceLayout_(new QHBoxLayout(sourceControls_)),
      mainRow_(new QWidget) {
    setObjectName(QStringLiteral("dovi.import.toolbar"));
    sourceControls_->setObjectName(QStringLiteral("dovi.import.source-controls"));
    mainRow_->setObjectName(QStringLiteral("dovi.import.main-toolbar-row"));
    // Hidden, so any control reparented here stays off screen whatever its own visibility flag
    // says.
    parking_->hide();
    identityLayout_->setContentsMargins(0, 0, 0, 0);
    sourceLayout_->setContentsMargins(0, 0, 0, 0);
    sourceLayout_->setSpacing(sourceControlsSpacing);
    auto* rowLayout = new QVBoxLayout(mainRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto* padding = new QVBoxLayout(this);
    padding->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    padding->addWidget(arrangements_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height is derived from the width, so the taller two-line arrangement gets its room when
    // it is the one chosen.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    arrangements_->setSizePolicy(policy);

    // 1. One line. The gap before the source path button exists only on the
    // Review & Export screen (an empty spacer adds no spacing).
    auto* oneLine = new QHBoxLayout;
    oneLine->setContentsMargins(0, 0, 0, 0);
    oneLine->setSpacing(oneLineSpacing);
    oneLine->addItem(arrangements_->item(identitySlot_));
    // Starts as zero and fixed; applyVisibility turns it into an expanding gap of at least 8 only
    // on Review & Export.
    reviewExportGap_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    oneLine->addSpacerItem(reviewExportGap_);
    oneLine->addItem(arrangements_->item(mainRow_));
    // Index 2 is the main row (identity 0, gap 1, row 2), so the workflow row takes all remaining
    // width.
    oneLine->setStretch(2, 1);
    oneLine->addItem(arrangements_->item(sourceControls_));
    // Centred vertically against the identity, like the source controls.
    oneLine->setAlignment(mainRow_, Qt::AlignVCenter);
    arrangements_->addArrangement(oneLine);

    // 2. Two lines.
    auto* twoLines = new QVBoxLayout;
    twoLines->setContentsMargins(0, 0, 0, 0);
    twoLines->setSpacing(twoLineSpacing);
    auto* first = new QHBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(oneLineSpacing);
    first->addItem(arrangements_->item(identitySlot_));
    // Expanding, so the source controls are pushed to the right edge, never closer than 8 to the
    // identity.
    first->addSpacerItem(new QSpacerItem(minimumIdentityGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    first->addItem(arrangements_->item(sourceControls_));
    twoLines->addLayout(first);
    twoLines->addItem(arrangements_->item(mainRow_));
    // The row at its natural width, narrowed only to wrap.
    twoLines->setAlignment(mainRow_, Qt::AlignLeft);
    arrangements_->addArrangement(twoLines);

    // The row must exist before applyVisibility, which reads its plan and sizes the arrangements
    // from it.
    rebuildRow();
    applyVisibility();
}

void ImportToolbar::setControl(ImportToolbarControl control, QWidget* widget) {
    // A reference into controls_, indexed by the enum value, so assigning it below replaces the
    // stored control.
    QWidget*& slot = controls_[static_cast<std::size_t>(control)];
    // Reinstalling the same widget must return here; otherwise the delete below would destroy the
    // widget being installed.
    if (slot == widget) return;
    delete slot;
    slot = widget;
    if (widget) {
        switch (control) {
            case ImportToolbarControl::appIdentity: identityLayout_->addWidget(widget); break;
            case ImportToolbarControl::sourcePathButton: sourceLayout_->insertWidget(0, widget); break;
            case ImportToolbarControl::chooseSourceButton: sourceLayout_->addWidget(widget); break;
            // Row controls wait in the parking widget until the next row build takes them through
            // control().
            default: widget->setParent(parking_); break;
        }
    }
    // Identity and source controls sit in fixed layouts, so only a workflow control needs a new
    // row to pick it up.
    if (!isSourceOrIdentity(control)) rebuildRow();
    applyVisibility();
}

bool ImportToolbar::inCurrentRow(ImportToolbarControl control) const {
    // A control belongs to the current row when it appears in either the leading or the trailing
    // group of the row kind's plan.
    const ImportToolbarRowPlan& plan = importToolbarRowPlan(state_.row);
    for (auto group : {plan.leading, plan.trailing})
        for (ImportToolbarControl c : group)
            if (c == control) return true;
    return false;
}

void ImportToolbar::rebuildRow() {
    // The controls go back to the parking widget before the old row goes,
    // so deleting the row never deletes a control.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const auto control = static_cast<ImportToolbarControl>(i);
        // Identity and source controls stay in their own layouts and are skipped.
        if (controls_[i] && !isSourceOrIdentity(control)) {
            controls_[i]->hide();
            controls_[i]->setParent(parking_);
        }
    }
    delete row_;
    // The new row reads controls through a lookup into controls_, so it sees whatever setControl
    // last installed.
    row_ = new ImportToolbarRow(state_.row, [this](ImportToolbarControl c) { return control(c); }, mainRow_);
    mainRow_->layout()->addWidget(row_);
    // Shown now, not on a later turn: until it shows, the row measures as
    // empty and the toolbar would pick its arrangement from a zero width.
    row_->show();
    ++rowBuildCount_;
}

void ImportToolbar::apply(const ImportToolbarState& state) {
    if (state == state_) return;
    // Read before state_ is overwritten; a change only to the flags updates visibility without
    // building a row.
    const bool rowChanged = state.row != state_.row;
    state_ = state;
    if (rowChanged) rebuildRow();
    applyVisibility();
}

void ImportToolbar::applyVisibility() {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        QWidget* widget = controls_[i];
        const auto control = static_cast<ImportToolbarControl>(i);
        if (!widget || isSourceOrIdentity(control)) continue;
        // A flagged control needs both conditions: for example the workflow guide shows only if
        // the plan holds it and showsWorkflowGuide is true.
        bool shown = inCurrentRow(control);
        if (control == ImportToolbarControl::workflowGuide) shown = shown && state_.showsWorkflowGuide;
        if (control == ImportToolbarControl::reviewActions) shown = shown && state_.showsReviewActions;
        widget->setVisible(shown);
    }
    // Review & Export: the source path button alone, pushed to the end, and no workflow row.
    const bool reviewExport = state_.showReviewExportScreen;
    // The choose button is hidden on Review & Export, while the path button and identity stay
    // visible and their holders decide what shows.
    if (QWidget* choose = control(ImportToolbarControl::chooseSourceButton)) choose->setVisible(!reviewExport);
    if (QWidget* path = control(ImportToolbarControl::sourcePathButton)) path->setVisible(true);
    if (QWidget* identity = control(ImportToolbarControl::appIdentity)) identity->setVisible(true);
    identitySlot_->setVisible(control(ImportToolbarControl::appIdentity) != nullptr);
    // The source holder shows when the path button is installed or, outside Review & Export, the
    // choose button is, so it never shows empty.
    sourceControls_->setVisible(control(ImportToolbarControl::sourcePathButton) ||
                                (!reviewExport && control(ImportToolbarControl::chooseSourceButton)));
    mainRow_->setVisible(!reviewExport);
    if (reviewExport) {
        // With the main row hidden, this gap of at least 8 expands and pushes the path button to
        // the end of the line.
        reviewExportGap_->changeSize(minimumIdentityGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    } else {
        reviewExportGap_->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    }
    // The row's new ideal width reaches the arrangement choice in this turn.
    mainRow_->updateGeometry();
    // Without invalidating, the container could keep the arrangement it chose from the previous
    // widths.
    arrangements_->layout()->invalidate();
    updateGeometry();
}

}  // namespace kelvora
