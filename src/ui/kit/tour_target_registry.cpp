#include "ui/kit/tour_target_registry.h"

#include <QRegion>

namespace kelvora {

bool TourTargetRegistry::registerTarget(const QString& target, QPointer<QWidget> widget) {
    if (!widget) return false;
    auto& slot = targets_[target];
    if (slot) return slot == widget;
    slot = widget;
    return true;
}

QWidget* TourTargetRegistry::widget(const QString& target) const {
    auto found = targets_.find(target);
    return found == targets_.end() ? nullptr : found->second.data();
}

std::optional<QRect> TourTargetRegistry::rect(const QString& target, const QWidget* to) const {
    QWidget* w = widget(target);
    if (!w || !to || !w->isVisible()) return std::nullopt;
    // visibleRegion() is the part not clipped by ancestors or covered by siblings.
    const QRect visible = w->visibleRegion().boundingRect();
    if (visible.isEmpty()) return std::nullopt;
    if (w->window() != to->window()) return std::nullopt;
    const QPoint origin = w->mapTo(to->window(), QPoint(0, 0)) - to->mapTo(to->window(), QPoint(0, 0));
    return visible.translated(origin);
}

}  // namespace kelvora
