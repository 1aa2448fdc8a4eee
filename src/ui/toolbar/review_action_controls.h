#pragma once
// The review action controls at the end of every toolbar row: while a burst
// is open, its "Actions" menu ("dovi.import.opened-burst-actions": compare
// its top 2 or 3, open the A/B comparison, set the selected photo as A or
// B); otherwise a framed cluster, shown while an analysis runs or the
// scanner holds a photo, of the live AI progress label
// ("dovi.import.ai-progress", redrawn once a second by a repeating timer
// that runs only while the label is shown) and the "Compare" menu
// ("dovi.import.compare-menu"). The top-N items act on the burst the menu
// was built for. Every item ends with the workspace taking the keyboard
// focus, except the top-N compares, which hand it to the compare view.
// Refreshes on every workspace and settings change. Main thread only.

#include <optional>

#include <QWidget>

#include "workspace/toolbar/toolbar_menus.h"

class QLabel;
class QToolButton;

namespace kelvora {

class AIProgressStatusLabel;
class Clock;
class ToolbarMenuButton;
class ToolbarActions;

class ReviewActionControls final : public QWidget {
public:
    // `clock` (null: the system clock) dates the progress label.
    explicit ReviewActionControls(ToolbarActions& toolbar, const Clock* clock = nullptr,
                                  QWidget* parent = nullptr);

    ToolbarMenuButton* actionsMenu() const { return actions_; }
    QWidget* overviewCluster() const { return cluster_; }
    AIProgressStatusLabel* aiProgressLabel() const { return aiLabel_; }
    ToolbarMenuButton* compareMenu() const { return compare_; }
    // Whether the row should give the controls room now (the toolbar hides the slot otherwise).
    bool hasContent() const;
    bool isProgressTimerActive() const;
    void refresh();

private:
    void trigger(bool actionsMenu, std::size_t index);

    ToolbarActions& toolbar_;
    const Clock* clock_;
    ToolbarMenuButton* actions_;
    QWidget* cluster_;
    AIProgressStatusLabel* aiLabel_;
    ToolbarMenuButton* compare_;
    // The burst the actions menu was built for (its top-N items act on it).
    std::optional<ImportBurstSummary> menuBurst_;
    bool menuHasTopItems_ = false;
};

}  // namespace kelvora
