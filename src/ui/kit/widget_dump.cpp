/*
 * Walks the widget tree depth first from the root. Each named widget becomes an ordered JSON
 * object whose keys keep their insertion order. It then recurses into child widgets that are not
 * separate windows. Geometry is the sum of positions up to the root, so it holds before the window
 * is shown. Item sources add their painted items, shifted by the same origin.
 */
#include "ui/kit/widget_dump.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "base/json.h"

namespace kelvora {

namespace {

nlohmann::ordered_json rectJson(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

std::string utf8(const QString& s) { return s.toStdString(); }

// Adds each widget's pos() up to, but not including, the root, and stops at a window, whose pos()
// is not relative to the root; a button at (10, 4) in a panel at (0, 40) gets (10, 44).
QPoint originIn(const QWidget* widget, const QWidget* root) {
    QPoint origin(0, 0);
    for (const QWidget* w = widget; w && w != root; w = w->parentWidget()) {
        if (w->isWindow()) break;
        origin += w->pos();
    }
    return origin;
}

void dumpInto(const QWidget* widget, const QWidget* root, nlohmann::ordered_json& out) {
    if (!widget->objectName().isEmpty()) {
        nlohmann::ordered_json entry;
        entry["objectName"] = utf8(widget->objectName());
        entry["class"] = widget->metaObject()->className();
        // Before the window is shown, "visible" means it would be shown with it.
        entry["visible"] = root->isVisible() ? widget->isVisible() : widget->isVisibleTo(root);
        entry["enabled"] = widget->isEnabled();
        entry["geometry"] = rectJson(QRect(originIn(widget, root), widget->size()));
        QString text;
        // Stays JSON null unless a checkable button or group box sets it.
        nlohmann::ordered_json checked = nullptr;
        if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            if (button->isCheckable()) checked = button->isChecked();
        } else if (auto* edit = qobject_cast<const QLineEdit*>(widget)) text = edit->text();
        else if (auto* box = qobject_cast<const QGroupBox*>(widget)) {
            text = box->title();
            if (box->isCheckable()) checked = box->isChecked();
        }
        entry["text"] = utf8(text);
        entry["toolTip"] = utf8(widget->toolTip());
        entry["checked"] = checked;
        entry["accessibleName"] = utf8(widget->accessibleName());
        if (auto* source = dynamic_cast<const ProbeItemSource*>(widget)) {
            const QPoint origin = originIn(widget, root);
            nlohmann::ordered_json items = nlohmann::ordered_json::array();
            for (const QString& id : source->identifiers()) {
                items.push_back({{"identifier", utf8(id)}, {"rect", rectJson(source->itemRect(id).translated(origin))}});
            }
            entry["items"] = std::move(items);
        }
        out.push_back(std::move(entry));
    }
    // Unnamed widgets are still descended into, so named widgets inside anonymous containers
    // appear.
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow()) dumpInto(w, root, out);
    }
}

}  // namespace

nlohmann::ordered_json dumpWidgets(const QWidget* root) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (root) dumpInto(root, root, out);
    return out;
}

std::string dumpWidgetsText(const QWidget* root) {
    auto text = json::write(dumpWidgets(root), json::WriteOptions{.pretty = true, .trailingNewline = true});
    // If writing fails, an empty array with the same trailing newline is returned.
    return text ? *text : std::string("[]\n");
}

}  // namespace kelvora
