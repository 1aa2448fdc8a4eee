#pragma once
// The toolbar's filter menus and Best Shots controls:
//  - `BurstTypeControl`: a framed group with the "Burst quality" caption and
//    the quality menu ("dovi.import.burst-type"), several buckets at once,
//    with the bucket counts while no scan or analysis run is in progress;
//  - `BurstPhotoFilterCompactControl`: the opened burst's one-of photo
//    filter menu ("dovi.import.burst-photo-filters"), disabled until the
//    burst's scores are in; the spotlight target "photoFilters";
//  - `BestShotsLimitControl`: "Best" and the per-burst limit menu
//    ("dovi.import.best-shots-limit");
//  - `BestShotsSortControl`: "Sort" and a two-segment picker, 238 px wide
//    ("dovi.import.best-shots-sort").
// Each reads the workspace's texts and rules (workspace/toolbar/toolbar_menus.h),
// calls the toolbar's actions and refreshes on every workspace change;
// a menu's actions are rebuilt only when its items changed. Main thread only.

#include <vector>

#include <QToolButton>
#include <QWidget>

#include "workspace/toolbar/toolbar_menus.h"

class QButtonGroup;
class QMenu;

namespace kelvora {

class TourTargetRegistry;
class ToolbarActions;

// A menu button (bordered, instant popup) whose menu shows toolbar menu items.
class ToolbarMenuButton : public QToolButton {
public:
    explicit ToolbarMenuButton(QWidget* parent = nullptr);
    QMenu* itemsMenu() const { return menu_; }
    // Replaces the menu's actions when `items` differ from the shown ones;
    // a triggered item calls `triggered` with its index in `items`.
    void showItems(const std::vector<ImportToolbarMenuItem>& items);
    // The action of item `index` (dividers included), or null.
    QAction* itemAction(std::size_t index) const;

protected:
    virtual void itemTriggered(std::size_t index) = 0;

private:
    QMenu* menu_;
    std::vector<ImportToolbarMenuItem> shown_;
    std::vector<QAction*> actions_;
};

class BurstTypeControl final : public QWidget {
public:
    explicit BurstTypeControl(ToolbarActions& toolbar, QWidget* parent = nullptr);
    ToolbarMenuButton* menuButton() const { return menu_; }
    void refresh();

private:
    ToolbarActions& toolbar_;
    ToolbarMenuButton* menu_;
};

class BurstPhotoFilterCompactControl final : public ToolbarMenuButton {
public:
    // `registry` (optional) gets the spotlight target "photoFilters".
    explicit BurstPhotoFilterCompactControl(ToolbarActions& toolbar, TourTargetRegistry* registry = nullptr,
                                            QWidget* parent = nullptr);
    void refresh();

protected:
    void itemTriggered(std::size_t index) override;

private:
    ToolbarActions& toolbar_;
};

class BestShotsLimitControl final : public QWidget {
public:
    explicit BestShotsLimitControl(ToolbarActions& toolbar, QWidget* parent = nullptr);
    ToolbarMenuButton* menuButton() const { return menu_; }
    void refresh();

private:
    ToolbarActions& toolbar_;
    ToolbarMenuButton* menu_;
};

class BestShotsSortControl final : public QWidget {
public:
    explicit BestShotsSortControl(ToolbarActions& toolbar, QWidget* parent = nullptr);
    QWidget* picker() const { return picker_; }
    QToolButton* segment(ImportBestShotsSortOrder order) const;
    void refresh();

private:
    ToolbarActions& toolbar_;
    QWidget* picker_;
    QToolButton* burstAndScore_;
    QToolButton* score_;
    QButtonGroup* group_;
};

// A caption of a framed toolbar group: title and symbol, caption-2
// semibold, secondary colour, one line; it takes no clicks.
QToolButton* toolbarGroupCaption(QWidget* parent, const QString& title, const QString& systemImage);

}  // namespace kelvora
