#pragma once
// ImportToolbar: the band at the top of the import workspace. It shows the
// first of two arrangements whose ideal (unwrapped) width fits, padded 14
// left and right and 6 top and bottom:
//   1. one line, spacing 10: the app identity, the workflow row taking the
//      remaining width, the source controls; on the Review & Export screen
//      the identity, a spacer of at least 8 and the source path button;
//   2. two lines, spacing 7: the identity, a spacer of at least 8 and the
//      source controls (the path button alone on Review & Export), then the
//      workflow row, whose flows wrap to the width (no second line on
//      Review & Export).
// The workflow row is one `ImportToolbarRow`, rebuilt only when its kind
// changes. The toolbar owns every control installed in it; a control the
// current row does not hold is parked hidden. Main thread only.

#include <array>

#include <QWidget>

#include "ui/toolbar/toolbar_rows.h"

class QHBoxLayout;
class QSpacerItem;

namespace kelvora {

class FirstFitContainer;

struct ImportToolbarState {
    ImportToolbarRowKind row = ImportToolbarRowKind::overview;
    bool showsWorkflowGuide = false;
    // The review action controls have something to show (else their slot is empty).
    bool showsReviewActions = true;
    bool showReviewExportScreen = false;
    bool operator==(const ImportToolbarState&) const = default;
};

class ImportToolbar final : public QWidget {
public:
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 6;

    explicit ImportToolbar(QWidget* parent = nullptr);

    // Installs `widget` as the control (null empties the slot); the previous
    // control of the slot is deleted.
    void setControl(ImportToolbarControl control, QWidget* widget);
    QWidget* control(ImportToolbarControl control) const {
        return controls_[static_cast<std::size_t>(control)];
    }

    void apply(const ImportToolbarState& state);
    const ImportToolbarState& state() const { return state_; }

    ImportToolbarRow* currentRow() const { return row_; }
    // The row's holder: the `mainToolbarRow` the arrangements place.
    QWidget* mainToolbarRow() const { return mainRow_; }
    QWidget* sourceControls() const { return sourceControls_; }
    FirstFitContainer* arrangements() const { return arrangements_; }
    // How many rows were built (for tests: a refresh with an unchanged kind builds none).
    int rowBuildCount() const { return rowBuildCount_; }

private:
    void rebuildRow();
    void applyVisibility();
    bool inCurrentRow(ImportToolbarControl control) const;

    std::array<QWidget*, importToolbarControlCount> controls_{};
    ImportToolbarState state_;
    FirstFitContainer* arrangements_;
    QWidget* parking_;
    QWidget* identitySlot_;
    QHBoxLayout* identityLayout_;
    QWidget* sourceControls_;
    QHBoxLayout* sourceLayout_;
    QWidget* mainRow_;
    ImportToolbarRow* row_ = nullptr;
    QSpacerItem* reviewExportGap_ = nullptr;
    int rowBuildCount_ = 0;
};

}  // namespace kelvora
