/*
 * Chooses which toolbar row to show and lays out the controls of each row kind. mainToolbarRowKind
 * picks the kind from the workspace state. importToolbarRowPlan gives that kind's fixed plan of
 * leading and trailing controls and flow settings. ImportToolbarRow turns the plan into layouts,
 * asking the lookup for each control's widget and skipping any it does not supply. Only the
 * overview row gets a second, single-flow arrangement through FirstFitContainer.
 */
#include "ui/toolbar/toolbar_rows.h"

#include <array>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/import_toolbar_flow.h"

namespace kelvora {

namespace {

using C = ImportToolbarControl;

// Control lists for each row kind, in display order; the compact forms appear only in the
// opened-burst lists.
constexpr std::array overviewLeading{C::reviewSurfaceToggle, C::burstQualityFilter, C::sortOrder, C::thumbnailSize,
                                     C::focusTools};
constexpr std::array bestShotsLeading{C::reviewSurfaceToggle, C::burstQualityFilter, C::bestShotsLimit,
                                      C::bestShotsSort,       C::thumbnailSize,      C::focusTools};
constexpr std::array scanningLeading{C::reviewSurfaceToggle};
constexpr std::array openedBurstLeading{C::reviewSurfaceToggle, C::burstPhotoFilterCompact, C::sortMenuCompact,
                                        C::thumbnailSizeCompact, C::focusToolsCompact};
constexpr std::array guidedTrailing{C::help, C::workflowGuide, C::reviewActions};
constexpr std::array scanningTrailing{C::help, C::reviewActions};
constexpr std::array openedBurstTrailing{C::helpCompact, C::reviewActions};

// Only the overview plan is built with true as its last value; the opened-burst plan has the
// numbers 7 and 6 in place of 8 and 7.
const ImportToolbarRowPlan overviewPlan{overviewLeading, guidedTrailing, 8, 7, true};
const ImportToolbarRowPlan bestShotsPlan{bestShotsLeading, guidedTrailing, 8, 7, false};
const ImportToolbarRowPlan scanningPlan{scanningLeading, scanningTrailing, 8, 7, false};
const ImportToolbarRowPlan openedBurstPlan{openedBurstLeading, openedBurstTrailing, 7, 6, false};

constexpr int rowStackSpacing = 12;
constexpr int minimumGroupGap = 12;

}  // namespace

std::string_view importToolbarRowKindName(ImportToolbarRowKind kind) {
    switch (kind) {
        case ImportToolbarRowKind::overview: return "overview";
        case ImportToolbarRowKind::bestShots: return "bestShots";
        case ImportToolbarRowKind::scanning: return "scanning";
        case ImportToolbarRowKind::openedBurst: return "openedBurst";
    }
    // Reached only by a value outside the enumeration; it falls back to the overview name, as
    // importToolbarRowPlan falls back to the overview plan.
    return "overview";
}

bool shouldUseScanningToolbar(bool isScanning, ImportGalleryMode galleryMode, bool burstOpen) {
    return isScanning && galleryMode == ImportGalleryMode::bursts && !burstOpen;
}

// Checks run in priority order: an opened burst wins over everything, then a scan, then the Best
// Shots surface. A scan on the Best Shots surface in bursts mode with no burst open gives
// scanning; the same scan in another gallery mode falls through to bestShots.
ImportToolbarRowKind mainToolbarRowKind(const ImportToolbarRowInputs& inputs) {
    if (inputs.burstOpen) return ImportToolbarRowKind::openedBurst;
    if (shouldUseScanningToolbar(inputs.isScanning, inputs.galleryMode, inputs.burstOpen))
        return ImportToolbarRowKind::scanning;
    if (inputs.isBestShotsSurface) return ImportToolbarRowKind::bestShots;
    return ImportToolbarRowKind::overview;
}

bool showsWorkflowGuideControl(bool burstOpen, bool guideReviewsPendingBursts) {
    return !burstOpen && !guideReviewsPendingBursts;
}

const ImportToolbarRowPlan& importToolbarRowPlan(ImportToolbarRowKind kind) {
    switch (kind) {
        case ImportToolbarRowKind::overview: return overviewPlan;
        case ImportToolbarRowKind::bestShots: return bestShotsPlan;
        case ImportToolbarRowKind::scanning: return scanningPlan;
        case ImportToolbarRowKind::openedBurst: return openedBurstPlan;
    }
    return overviewPlan;
}

ImportToolbarRow::ImportToolbarRow(ImportToolbarRowKind kind, const ControlLookup& controls, QWidget* parent)
    : QWidget(parent), kind_(kind) {
    setObjectName(QStringLiteral("dovi.import.toolbar-row.") + QString::fromLatin1(importToolbarRowKindName(kind)));
    const ImportToolbarRowPlan& plan = importToolbarRowPlan(kind);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The two groups side by side, the spacer pushing the trailing one to the end.
    auto makeGroups = [&](const std::function<QLayoutItem*(QWidget*)>& itemFor) {
        auto* stack = new QHBoxLayout;
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(rowStackSpacing);
        // The flows are stored in leading_ and trailing_, so for the overview those members name
        // the groups arrangement's flows, not the narrow one.
        leading_ = new ImportToolbarFlow(plan.spacing, plan.rowSpacing, plan.remeasuresEveryUpdate);
        trailing_ = new ImportToolbarFlow(plan.spacing, plan.rowSpacing, plan.remeasuresEveryUpdate);
        // Controls for which the lookup returns null are left out without leaving a gap.
        for (ImportToolbarControl c : plan.leading)
            if (QWidget* w = controls(c)) leading_->addItem(itemFor(w));
        for (ImportToolbarControl c : plan.trailing)
            if (QWidget* w = controls(c)) trailing_->addItem(itemFor(w));
        stack->addLayout(leading_);
        // Even when space is short, the spacer keeps at least 12 pixels between the two groups.
        stack->addSpacerItem(new QSpacerItem(minimumGroupGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        stack->addLayout(trailing_);
        // The shorter group sits on the taller one's centre line.
        stack->setAlignment(leading_, Qt::AlignVCenter);
        stack->setAlignment(trailing_, Qt::AlignVCenter);
        return stack;
    };

    if (kind != ImportToolbarRowKind::overview) {
        outer->addLayout(makeGroups([this](QWidget* w) {
            // Each widget becomes the row's child before its item joins a flow, since the flow
            // receives a bare layout item.
            w->setParent(this);
            return new QWidgetItem(w);
        }));
        return;
    }

    // The overview row: the two groups when they fit, else one flow of all.
    alternatives_ = new FirstFitContainer(this);
    outer->addWidget(alternatives_);
    // Both arrangements take their items for the same widgets from alternatives_->item rather than
    // wrapping the widgets directly.
    alternatives_->addArrangement(makeGroups([this](QWidget* w) { return alternatives_->item(w); }));
    narrow_ = new ImportToolbarFlow(plan.spacing, plan.rowSpacing, plan.remeasuresEveryUpdate);
    // The narrow flow lists the leading controls before the trailing ones, so when it wraps, the
    // trailing controls follow the leading ones.
    for (auto group : {plan.leading, plan.trailing})
        for (ImportToolbarControl c : group)
            if (QWidget* w = controls(c)) narrow_->addItem(alternatives_->item(w));
    alternatives_->addArrangement(narrow_);
}

}  // namespace kelvora
