#pragma once
// The photo sort controls over the active pair of sort settings (the opened
// burst's pair while a burst is open): `SortOrderControl`, a framed group
// with the "Sort" label, a combo box of the four orders ("QV Score" disabled
// while no score applies, yet it may stay selected) and the direction
// button; `SortMenuCompactControl`, an icon button whose menu holds the
// orders as exclusive actions under "Sort by", a separator and the direction
// action. Both read and write through the bursts slice's photo sort (which
// saves the settings) and refresh on its `changed`. Main thread only.

#include <QToolButton>
#include <QWidget>

class QActionGroup;
class QComboBox;
class QStandardItemModel;

namespace kelvora {

class PhotoSort;
class TourTargetRegistry;

class SortOrderControl final : public QWidget {
public:
    // `registry` (optional) gets the spotlight target "photoSortControl".
    explicit SortOrderControl(PhotoSort& sort, TourTargetRegistry* registry = nullptr,
                              QWidget* parent = nullptr);
    QComboBox* picker() const { return picker_; }
    QToolButton* directionButton() const { return direction_; }
    void refresh();

private:
    PhotoSort& sort_;
    QComboBox* picker_;
    QStandardItemModel* orders_;
    QToolButton* direction_;
};

class SortMenuCompactControl final : public QToolButton {
public:
    explicit SortMenuCompactControl(PhotoSort& sort, TourTargetRegistry* registry = nullptr,
                                    QWidget* parent = nullptr);
    QAction* directionAction() const { return direction_; }
    // The four order actions, in menu order.
    const QList<QAction*>& orderActions() const { return orderActions_; }
    void refresh();

private:
    PhotoSort& sort_;
    QActionGroup* group_;
    QList<QAction*> orderActions_;
    QAction* direction_;
};

}  // namespace kelvora
