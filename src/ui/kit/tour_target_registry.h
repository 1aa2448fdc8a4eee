#pragma once
// TourTargetRegistry: where the guided tour finds the controls it points
// at. The toolbar, the strip and the session items register their widgets
// under a target name as they are built; several widgets may share a name
// (a control's full and compact forms, the rails of two surfaces), and the
// one that is visible now stands for it (the first registered among several
// visible ones). `rect` maps the target into a given widget's coordinates:
// the widget's own rectangle clipped by each of its ancestors up to its
// window, so a control scrolled partly out of its viewport shows only its
// visible part and a hidden one (or one inside a hidden page) none. Main
// thread only.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

namespace kelvora {

class TourTargetRegistry {
public:
    // Adds `widget` under `target`; false for a null widget or one already there.
    bool registerTarget(const QString& target, QPointer<QWidget> widget);
    // The widget standing for `target` now: the first visible one, else the
    // first still alive; none when every one is gone.
    QWidget* widget(const QString& target) const;
    // Every live widget registered under `target`, in registration order.
    std::vector<QWidget*> widgets(const QString& target) const;
    // The target's visible rectangle in `to`'s coordinates (the first
    // registered widget with one); none when the target is unknown, gone,
    // hidden or entirely clipped away.
    std::optional<QRect> rect(const QString& target, const QWidget* to) const;

    // `widget`'s rectangle clipped by its ancestors, in `to`'s coordinates;
    // none when it is hidden, in another window or clipped away.
    static std::optional<QRect> visibleRect(const QWidget& widget, const QWidget& to);

private:
    std::map<QString, std::vector<QPointer<QWidget>>> targets_;
};

}  // namespace kelvora
