#pragma once
// Stacking of sibling widgets that overlap.

#include <QWidget>

#include <initializer_list>
#include <iterator>

namespace kelvora {

// Puts `widgets` (children of one parent; none skipped) over their other
// siblings, the last one topmost. Already so, nothing changes: raising them
// again would repaint each of them. Hidden siblings not named may lie
// anywhere (they paint nothing); the named ones keep their places even
// while hidden, so each is in place when it shows.
template <class Widgets>
void raiseInOrder(const Widgets& widgets) {
    QWidget* parent = nullptr;
    for (QWidget* widget : widgets)
        if (widget) parent = widget->parentWidget();
    if (!parent) return;
    // The parent's widget children from the top down must start with `widgets` reversed.
    const QObjectList& children = parent->children();
    auto child = children.crbegin();
    bool inPlace = true;
    for (auto wanted = std::rbegin(widgets); wanted != std::rend(widgets) && inPlace; ++wanted) {
        if (!*wanted) continue;
        while (child != children.crend() && *child != *wanted &&
               (!(*child)->isWidgetType() || static_cast<QWidget*>(*child)->isHidden()))
            ++child;
        inPlace = child != children.crend() && *child == *wanted;
        if (inPlace) ++child;
    }
    if (inPlace) return;
    for (QWidget* widget : widgets)
        if (widget) widget->raise();
}

inline void raiseInOrder(std::initializer_list<QWidget*> widgets) { raiseInOrder<std::initializer_list<QWidget*>>(widgets); }

}  // namespace kelvora
