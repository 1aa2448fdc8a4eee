#pragma once
// The rail focus tools of the toolbar rows: a framed group holding the
// "Rails" marker and three checkable buttons, Subject, Head and Eye, that
// switch the Photo Review rails between full photos and subject, head or
// eye crops. The full form (overview and Best Shots rows) shows each
// button's title and symbol; the compact form (opened-burst row) the symbol
// alone. A button is checked and drawn in its mode's colour exactly while
// the rails show its mode; a click calls the keyboard actions' toggle, so
// the active button returns the rails to full photos. The widget keeps no
// state: it follows every workspace flush and every settings change.
//
// Main thread only. The culling slice, the flush and the store must outlive
// the widget.

#include <array>
#include <optional>

#include <QColor>
#include <QWidget>

#include "workspace/import_view_values.h"

class QLabel;
class QToolButton;

namespace kelvora {

class CullingSlice;
class SelvaneSettingsStore;
class TourTargetRegistry;
class WorkspaceChangeFlush;

class FocusToolControls final : public QWidget {
public:
    enum class Form { full, compact };

    // Either form registers itself with `registry` as the tour's "focusControl"
    // (the one shown stands for it).
    FocusToolControls(CullingSlice& culling, WorkspaceChangeFlush& flush, SelvaneSettingsStore& store, Form form,
                      TourTargetRegistry* registry = nullptr, QWidget* parent = nullptr);

    // The button of `subject`, `quick` or `full` (null for `off`).
    QToolButton* button(ImportEyeCheckMode mode) const;
    QLabel* marker() const { return marker_; }
    // The colour a mode's button is drawn in while it is active.
    static QColor activeColor(ImportEyeCheckMode mode);
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    CullingSlice& culling_;
    SelvaneSettingsStore& store_;
    Form form_;
    QWidget* frame_;
    QLabel* marker_;
    std::array<QToolButton*, 3> buttons_{};
    // The mode the buttons were last drawn for (none before the first refresh).
    std::optional<ImportEyeCheckMode> drawnMode_;
    qreal drawnPixelRatio_ = 0;
};

}  // namespace kelvora
