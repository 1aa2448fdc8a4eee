#pragma once
// FirstFitContainer: one set of child widgets shown in the first of several
// arrangements whose ideal (unwrapped) width fits the container's width, or
// in the last one when none fits; the toolbar's one-line and two-line forms.
// The widgets are moved between arrangements, never copied: each
// arrangement is a layout tree over `item(widget)` entries, all kept at
// once, and only the chosen one places the widgets. A widget that the chosen
// arrangement does not hold is hidden until an arrangement holding it is
// chosen again. Main thread only.

#include <QLayout>
#include <QWidget>
#include <QWidgetItem>

#include <set>
#include <vector>

namespace kelvora {

class FirstFitContainer : public QWidget {
public:
    explicit FirstFitContainer(QWidget* parent = nullptr);

    // A layout entry for `widget` to put into an arrangement's layouts; the
    // widget becomes a child of this container.
    QLayoutItem* item(QWidget* widget);
    // Appends an arrangement (takes ownership of the layout, which must not
    // have a parent). Arrangements are tried in the order added.
    void addArrangement(QLayout* arrangement);

    int arrangementCount() const;
    // The arrangement placing the widgets now (-1 before the first layout pass).
    int chosenArrangement() const { return chosen_; }
    // The arrangement a width would choose.
    int arrangementFor(int width) const;

private:
    class Layout;
    void apply(int chosen);

    Layout* layout_;
    int chosen_ = -1;
    std::set<QWidget*> hiddenByContainer_;
    std::vector<std::set<QWidget*>> widgetsByArrangement_;
};

}  // namespace kelvora
