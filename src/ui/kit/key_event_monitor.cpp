/*
 * Turns Qt key events into DoviKey and ModifierFlags values and routes them to
 * LocalKeyEventMonitor objects. The first monitor built installs one KeyEventDispatcher as an
 * application-wide event filter. Each monitor registers itself with it and unregisters in its
 * destructor. For each key press and release entering a window, and each shortcut override, the
 * dispatcher asks the live monitors in registration order and stops at the first that handles or
 * claims it. A monitor acts only while its surface's window is active and no popup is open. When
 * asked, it also stands aside while focus is in a text input.
 */
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "ui/kit/key_event_monitor.h"

#include <vector>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

namespace kelvora {
namespace {

// The one application event filter; it lives as long as the application.
class KeyEventDispatcher final : public QObject {
public:
    // The filter of the running application, installed on first use; none
    // without an application.
    static KeyEventDispatcher* shared(bool create) {
        // A QPointer, so the static becomes null if the dispatcher is destroyed along with the
        // application; a later call with create then makes a new one.
        static QPointer<KeyEventDispatcher> dispatcher;
        // Destructors pass create false, so tearing down a monitor never installs a filter.
        // Without an application instance, nothing is created and null is returned.
        if (!dispatcher && create && QCoreApplication::instance()) {
            dispatcher = new KeyEventDispatcher;
            dispatcher->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(dispatcher);
        }
        return dispatcher;
    }

    void add(LocalKeyEventMonitor* monitor) { monitors_.emplace_back(monitor); }
    void remove(LocalKeyEventMonitor* monitor) {
        // Also drops entries whose monitor is already gone, so dead pointers do not pile up.
        std::erase_if(monitors_, [monitor](const QPointer<LocalKeyEventMonitor>& m) { return !m || m == monitor; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Accepting a shortcut override stops Qt from matching a shortcut, so the key arrives as
        // an ordinary key press instead.
        if (type == QEvent::ShortcutOverride) return claimShortcutOverride(watched, static_cast<QKeyEvent&>(*event));
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
        // A key event enters through its window and is then forwarded to the
        // focus widget (and its parents); only the entry counts.
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || monitors_.empty()) return false;
        auto& keyEvent = static_cast<QKeyEvent&>(*event);
        // Handlers may create or destroy monitors: walk a snapshot.
        const std::vector<QPointer<LocalKeyEventMonitor>> snapshot = monitors_;
        for (const auto& monitor : snapshot)
            if (monitor && monitor->handle(window, keyEvent)) return true;
        return false;
    }

private:
    // A shortcut override is sent to the window's focus object (a widget, or
    // the window itself) before any shortcut matches.
    bool claimShortcutOverride(QObject* watched, QKeyEvent& event) {
        QWindow* window = qobject_cast<QWindow*>(watched);
        // For a widget target, the window is that widget's top-level window handle.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window())
            window = widget->window()->windowHandle();
        if (!window || monitors_.empty()) return false;
        const std::vector<QPointer<LocalKeyEventMonitor>> snapshot = monitors_;
        for (const auto& monitor : snapshot) {
            if (monitor && monitor->claims(window, event)) {
                // Accepting tells Qt to deliver the key as a normal key event rather than trigger
                // a shortcut.
                event.accept();
                return true;
            }
        }
        return false;
    }

    std::vector<QPointer<LocalKeyEventMonitor>> monitors_;
};

}  // namespace

Qt::KeyboardModifiers doviKeyModifiers(Qt::KeyboardModifiers modifiers) {
    // Keeps only the four modifier keys and drops flags such as the keypad one: Shift plus Keypad
    // gives Shift.
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

std::optional<DoviKey> doviKey(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    // Named keys map regardless of text and modifiers; Backtab counts as Tab, and Enter as Return.
    switch (key) {
        case Qt::Key_Escape: return DoviKey::escape();
        case Qt::Key_Return:
        case Qt::Key_Enter: return DoviKey::returnKey();
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return DoviKey::tab();
        case Qt::Key_Left: return DoviKey::left();
        case Qt::Key_Right: return DoviKey::right();
        case Qt::Key_Up: return DoviKey::up();
        case Qt::Key_Down: return DoviKey::down();
        default: break;
    }
    // An asterisk is matched by its text, so it maps the same whether typed with Shift or on the
    // keypad.
    if (text == QStringLiteral("*")) return DoviKey::character("*");
    // With Control, Alt or Meta held, letters and digits come from the key code rather than the
    // text: Ctrl+A gives "a", Alt+5 gives "5".
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) return DoviKey::character(std::string(1, char('a' + (key - Qt::Key_A))));
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return DoviKey::character(std::string(1, char('0' + (key - Qt::Key_0))));
    }
    if (text.isEmpty()) return std::nullopt;
    // Text holding any control character gives no key.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return std::nullopt;
    // Text is lower-cased, so Shift+A and A both give "a".
    return DoviKey::character(text.toLower().toStdString());
}


std::optional<DoviKey> doviKey(const QKeyEvent& event) {
    return doviKey(event.key(), event.text(), event.modifiers());
}

Qt::KeyboardModifiers doviKeyModifiers(const QKeyEvent& event) { return doviKeyModifiers(event.modifiers()); }

ModifierFlags modifierFlags(Qt::KeyboardModifiers modifiers) {
    // Control maps to command, Alt to option and Meta to control.
    return {.shift = modifiers.testFlag(Qt::ShiftModifier),
            .command = modifiers.testFlag(Qt::ControlModifier),
            .option = modifiers.testFlag(Qt::AltModifier),
            .control = modifiers.testFlag(Qt::MetaModifier)};
}

ModifierFlags modifierFlags(const QKeyEvent& event) { return modifierFlags(event.modifiers()); }

bool isTextInputWidget(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A combo box counts only when editable, since only an editable one takes typed text.
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

// Parented to surface, so the monitor is destroyed with it and unregisters itself then.
LocalKeyEventMonitor::LocalKeyEventMonitor(QWidget* surface, bool isEnabled, bool ignoreTextInput,
                                           Handler onKeyDown, Handler onKeyUp)
    : QObject(surface),
      surface_(surface),
      isEnabled_(isEnabled),
      ignoreTextInput_(ignoreTextInput),
      onKeyDown_(std::move(onKeyDown)),
      onKeyUp_(std::move(onKeyUp)) {
    // Without a running application there is no dispatcher; the monitor stays unregistered and
    // receives no events.
    if (auto* dispatcher = KeyEventDispatcher::shared(true)) dispatcher->add(this);
}

LocalKeyEventMonitor::~LocalKeyEventMonitor() {
    if (auto* dispatcher = KeyEventDispatcher::shared(false)) dispatcher->remove(this);
}

bool LocalKeyEventMonitor::passes(QWindow* window) const {
    if (!surface_) return false;
    if (!isEnabled_) return false;
    QWidget* surfaceWindow = surface_->window();
    // While a popup is open, no monitor acts.
    if (!surfaceWindow || !surfaceWindow->isActiveWindow() || QApplication::activePopupWidget()) return false;
    // The event must belong to the surface's own window; events of other windows are declined.
    if (!window || surfaceWindow->windowHandle() != window) return false;
    // Focus in a line edit, text edit, spin box or editable combo blocks the monitor only when
    // ignoreTextInput is set.
    return !(ignoreTextInput_ && isTextInputWidget(surfaceWindow->focusWidget()));
}

bool LocalKeyEventMonitor::claims(QWindow* window, QKeyEvent& event) {
    // Without a claimsKey_ handler, no shortcut override is claimed.
    if (!claimsKey_ || !passes(window)) return false;
    // Copied for the same reason as in handle: the handler may replace itself or destroy this
    // monitor.
    const Handler call = claimsKey_;
    return call(event);
}

bool LocalKeyEventMonitor::handle(QWindow* window, QKeyEvent& event) {
    if (!passes(window)) return false;
    const Handler* handler = nullptr;
    if (event.type() == QEvent::KeyPress) handler = &onKeyDown_;
    else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat()) handler = &onKeyUp_;
    if (!handler || !*handler) return false;
    // A copy: the handler may replace itself or destroy this monitor.
    const Handler call = *handler;
    return call(event);
}

}  // namespace kelvora
