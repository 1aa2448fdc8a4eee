#pragma once
// TourTargetRegistry: where the guided tour finds the controls it points
// at. The toolbar, the strip and the session items register their widgets
// under a target name as they are built; the first registration whose widget
// is still alive wins (a later one is ignored until the first widget is
// gone). `rect` maps the target into a given widget's coordinates, clipped
// by the part of the target that is actually visible. Main thread only.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>

namespace kelvora {

class TourTargetRegistry {
public:
    // Returns true when `widget` now stands for `target`.
    bool registerTarget(const QString& target, QPointer<QWidget> widget);
    // The widget for `target`, or none when it is gone.
    QWidget* widget(const QString& target) const;
    // The target's visible rectangle in `to`'s coordinates; none when the
    // target is unknown, gone, hidden or entirely clipped away.
    std::optional<QRect> rect(const QString& target, const QWidget* to) const;

private:
    std::map<QString, QPointer<QWidget>> targets_;
};

}  // namespace kelvora
