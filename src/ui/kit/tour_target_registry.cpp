/*
 * Keeps a list of guarded widget pointers for each target name, in registration order, and answers
 * lookups by skipping widgets that were destroyed. Visibility and clipping are computed fresh on
 * every query from the live widget tree, so nothing is cached beyond the pointer lists.
 */
#include "ui/kit/tour_target_registry.h"

#include <algorithm>

namespace kelvora {

bool TourTargetRegistry::registerTarget(const QString& target, QPointer<QWidget> widget) {
    if (!widget) return false;
    // operator[] creates an empty list for a new name; dead pointers are pruned only here, and
    // lookups merely skip them.
    auto& slot = targets_[target];
    // Gone widgets leave the list as new ones come.
    std::erase_if(slot, [](const QPointer<QWidget>& w) { return w.isNull(); });
    if (std::ranges::find(slot, widget) != slot.end()) return false;
    slot.push_back(widget);
    return true;
}

std::vector<QWidget*> TourTargetRegistry::widgets(const QString& target) const {
    std::vector<QWidget*> live;
    if (const auto found = targets_.find(target); found != targets_.end())
        for (const QPointer<QWidget>& w : found->second)
            if (w) live.push_back(w.data());
    return live;
}

QWidget* TourTargetRegistry::widget(const QString& target) const {
    const std::vector<QWidget*> live = widgets(target);
    for (QWidget* w : live)
        if (w->isVisible()) return w;
    // When no live widget is visible, the first live one is returned, so callers can still reach a
    // hidden control.
    return live.empty() ? nullptr : live.front();
}

std::optional<QRect> TourTargetRegistry::rect(const QString& target, const QWidget* to) const {
    if (!to) return std::nullopt;
    for (QWidget* w : widgets(target))
        if (auto visible = visibleRect(*w, *to)) return visible;
    return std::nullopt;
}

std::optional<QRect> TourTargetRegistry::visibleRect(const QWidget& widget, const QWidget& to) {
    // isVisible holds only when every ancestor up to the window is shown.
    if (!widget.isVisible()) return std::nullopt;
    const QWidget* window = widget.window();
    if (window != to.window()) return std::nullopt;
    // The widget's rectangle in window coordinates is cut down by each ancestor: a 100-wide
    // control at x 250 in a 300-wide viewport at x 0 keeps 50 px.
    QRect visible(widget.mapTo(window, QPoint(0, 0)), widget.size());
    for (const QWidget* ancestor = widget.parentWidget(); ancestor && !visible.isEmpty();
         ancestor = ancestor->parentWidget()) {
        const QPoint origin = ancestor == window ? QPoint(0, 0) : ancestor->mapTo(window, QPoint(0, 0));
        visible &= QRect(origin, ancestor->size());
        if (ancestor == window) break;
    }
    if (visible.isEmpty()) return std::nullopt;
    // Shifts the result from window coordinates into `to`'s coordinates.
    return visible.translated(-to.mapTo(window, QPoint(0, 0)));
}

}  // namespace kelvora
