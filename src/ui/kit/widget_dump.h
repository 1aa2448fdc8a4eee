#pragma once
// dumpWidgets: a window read as JSON, for widget tests and the UI probe.
// In tree order, every widget with an objectName gives one entry: class,
// visible, enabled, geometry (x, y, width, height in the root's
// coordinates), text, tooltip, checked (null when not checkable) and
// accessible name. Painted views that implement ProbeItemSource add their
// items (identifier and rectangle in the root's coordinates) under "items".
// Main thread only; reads the widgets, changes nothing.

#include <QRect>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class QWidget;

namespace kelvora {

// Implemented by painted views (lists, grids, rails) whose items are not
// widgets; `itemRect` is in the view widget's own coordinates.
class ProbeItemSource {
public:
    virtual ~ProbeItemSource() = default;
    virtual QStringList identifiers() const = 0;
    virtual QRect itemRect(const QString& identifier) const = 0;
};

nlohmann::ordered_json dumpWidgets(const QWidget* root);
// The same as pretty text with one trailing newline.
std::string dumpWidgetsText(const QWidget* root);

}  // namespace kelvora
