#pragma once
// The workflow rows of the import toolbar: which row shows (overview, Best
// Shots, scanning, opened burst), which controls each holds in which order,
// and the row widget that places them.
//
// A row is a horizontal stack, spacing 12, of a leading and a trailing
// `ImportToolbarFlow` with a flexible spacer of at least 12 between them.
// The overview row alone has a narrow alternative (one flow of all its
// controls, leading first) shown through a `FirstFitContainer` when the two
// groups do not fit side by side. Controls are not owned by a row: the
// toolbar keeps them and hands them to each row it builds. A control that
// is hidden (the workflow guide while it does not apply, an empty slot)
// takes no room in its flow. Main thread only.

#include <functional>
#include <span>
#include <string_view>

#include <QWidget>

#include "workspace/import_view_values.h"

namespace kelvora {

class FirstFitContainer;
class ImportToolbarFlow;

enum class ImportToolbarRowKind { overview, bestShots, scanning, openedBurst };
std::string_view importToolbarRowKindName(ImportToolbarRowKind kind);

// Every control the toolbar places. The help menus are built with the
// toolbar; the others come from their own parts of the workspace.
enum class ImportToolbarControl {
    appIdentity,
    sourcePathButton,
    chooseSourceButton,
    reviewSurfaceToggle,
    burstQualityFilter,
    sortOrder,
    thumbnailSize,
    focusTools,
    bestShotsLimit,
    bestShotsSort,
    burstPhotoFilterCompact,
    sortMenuCompact,
    thumbnailSizeCompact,
    focusToolsCompact,
    help,
    helpCompact,
    workflowGuide,
    reviewActions,
};
inline constexpr int importToolbarControlCount = 18;

// The scanning row replaces the overview and Best Shots rows exactly while
// the scanner scans the burst gallery with no burst open.
bool shouldUseScanningToolbar(bool isScanning, ImportGalleryMode galleryMode, bool burstOpen);

struct ImportToolbarRowInputs {
    bool burstOpen = false;
    bool isScanning = false;
    ImportGalleryMode galleryMode = ImportGalleryMode::bursts;
    bool isBestShotsSurface = false;
};
// In order: an open burst, the scanning rule, the Best Shots surface, else the overview row.
ImportToolbarRowKind mainToolbarRowKind(const ImportToolbarRowInputs& inputs);

// The workflow guide control shows with no burst open unless the guide's
// next step is to review the pending bursts (the rows lead there already).
bool showsWorkflowGuideControl(bool burstOpen, bool guideReviewsPendingBursts);

struct ImportToolbarRowPlan {
    std::span<const ImportToolbarControl> leading;
    std::span<const ImportToolbarControl> trailing;
    double spacing = 8;
    double rowSpacing = 7;
    bool remeasuresEveryUpdate = false;
};
const ImportToolbarRowPlan& importToolbarRowPlan(ImportToolbarRowKind kind);

// One built row. `controls` answers the widget of a control (null: the slot
// is empty and takes no space); the row reparents the widgets it places.
class ImportToolbarRow final : public QWidget {
public:
    using ControlLookup = std::function<QWidget*(ImportToolbarControl)>;

    ImportToolbarRow(ImportToolbarRowKind kind, const ControlLookup& controls, QWidget* parent = nullptr);

    ImportToolbarRowKind kind() const { return kind_; }
    ImportToolbarFlow* leadingFlow() const { return leading_; }
    ImportToolbarFlow* trailingFlow() const { return trailing_; }
    // The overview row's alternatives and its one-flow form; null in the other rows.
    FirstFitContainer* alternatives() const { return alternatives_; }
    ImportToolbarFlow* narrowFlow() const { return narrow_; }

private:
    ImportToolbarRowKind kind_;
    ImportToolbarFlow* leading_ = nullptr;
    ImportToolbarFlow* trailing_ = nullptr;
    FirstFitContainer* alternatives_ = nullptr;
    ImportToolbarFlow* narrow_ = nullptr;
};

}  // namespace kelvora
