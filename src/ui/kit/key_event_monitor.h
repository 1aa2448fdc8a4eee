#pragma once
// Window-local keyboard input for keyboard-driven surfaces. A surface creates
// a LocalKeyEventMonitor for one of its widgets; key presses and releases
// aimed at that widget's window reach the monitor's handlers before any
// widget of the window sees them, and a handler that returns true swallows
// the event. One event filter on the application serves every monitor; it
// looks at each key event once, where it enters a window.
//
// An event passes untouched (the handlers are not called) when, in order:
// the monitor's widget is gone; the monitor is disabled; the widget's window
// is not the active window, or a popup (menu, open combo box) holds the
// keyboard; the event is for another window; with `ignoreTextInput`, the
// window's focus widget is a QLineEdit, QTextEdit, QPlainTextEdit,
// QAbstractSpinBox or an editable QComboBox; the event is an auto-repeated
// release (X11 sends one per repeat, so a held key would seem released) or
// there is no handler for its type. Auto-repeated presses reach `onKeyDown`.
//
// Several monitors on one window are asked in the order they were created,
// until one swallows the event. Shortcuts of actions and QShortcuts match
// before key events are delivered; windows with monitors give their menu
// actions no single-key or Alt shortcuts, and a monitor may claim keys ahead
// of any shortcut (`setClaimsKey`): the shortcut override of a claimed key
// is accepted, so the press is delivered as a key event instead.
//
// Main thread only. The monitor holds its widget by QPointer and removes
// itself when destroyed; it may be destroyed from inside a handler.

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QString>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"

class QKeyEvent;
class QWindow;

namespace kelvora {

// The modifiers handlers look at: Shift, Ctrl, Alt and Meta; the keypad and
// group-switch flags never count.
Qt::KeyboardModifiers doviKeyModifiers(Qt::KeyboardModifiers modifiers);

// The key of a key event given by its Qt key code, its text and its
// modifiers; the first rule that applies decides:
//   Escape; Return and keypad Enter; Tab and Backtab (Shift+Tab); the arrows,
//   whatever the modifiers;
//   a text equal to "*";
//   with Ctrl, Alt or Meta held and a letter or digit key, that letter or
//   digit lower-cased (the text is then a control character or a composed one);
//   otherwise the text, lower-cased (Unicode, independent of the locale),
//   unless it is empty or holds a control character;
//   else none (dead keys, bare modifiers).
std::optional<DoviKey> doviKey(int key, const QString& text, Qt::KeyboardModifiers modifiers);

// The same for a key event; reads only the event's key, text and modifiers.
std::optional<DoviKey> doviKey(const QKeyEvent& event);
// The event's Shift, Ctrl, Alt and Meta flags (keypad and group switch dropped).
Qt::KeyboardModifiers doviKeyModifiers(const QKeyEvent& event);

// The action modifiers of a key or mouse event: Shift, and Ctrl, Alt and Meta
// as `command`, `option` and `control`.
ModifierFlags modifierFlags(Qt::KeyboardModifiers modifiers);
ModifierFlags modifierFlags(const QKeyEvent& event);

class LocalKeyEventMonitor final : public QObject {
    Q_OBJECT

public:
    // Receives the event itself; true means handled (the event is swallowed).
    using Handler = std::function<bool(QKeyEvent&)>;

    // Serves the window that `surface` is in at the time of each event; the
    // monitor becomes a child of `surface`. An empty `onKeyUp` lets every
    // release pass.
    LocalKeyEventMonitor(QWidget* surface, bool isEnabled, bool ignoreTextInput, Handler onKeyDown,
                         Handler onKeyUp = {});
    ~LocalKeyEventMonitor() override;

    bool isEnabled() const { return isEnabled_; }
    bool ignoresTextInput() const { return ignoreTextInput_; }
    QWidget* surface() const { return surface_; }

    // Take effect with the next event.
    void setEnabled(bool isEnabled) { isEnabled_ = isEnabled; }
    void setIgnoreTextInput(bool ignoreTextInput) { ignoreTextInput_ = ignoreTextInput; }
    void setOnKeyDown(Handler handler) { onKeyDown_ = std::move(handler); }
    void setOnKeyUp(Handler handler) { onKeyUp_ = std::move(handler); }
    // Asked, under the same checks, at a key's shortcut override; true keeps
    // the key from every shortcut. Empty: no key is claimed.
    void setClaimsKey(Handler claims) { claimsKey_ = std::move(claims); }

    // The checks above for an event entering `window`; true when the event
    // was swallowed. For the application's filter.
    bool handle(QWindow* window, QKeyEvent& event);
    // The claim for a shortcut override aimed at `window`; true accepts it.
    bool claims(QWindow* window, QKeyEvent& event);

private:
    QPointer<QWidget> surface_;
    bool isEnabled_;
    bool ignoreTextInput_;
    Handler onKeyDown_;
    Handler onKeyUp_;
    Handler claimsKey_;

    bool passes(QWindow* window) const;
};

// True when `widget` takes typed text: a QLineEdit, QTextEdit, QPlainTextEdit,
// QAbstractSpinBox or an editable QComboBox.
bool isTextInputWidget(const QWidget* widget);

}  // namespace kelvora
