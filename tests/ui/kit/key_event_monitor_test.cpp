/*
 * Tests LocalKeyEventMonitor, which hands presses and releases aimed at a widget's window to
 * handlers while that window is active, along with the key mapping doviKey and the check
 * isTextInputWidget. Keys are sent to the window's QWindow as the platform sends them, and each
 * window's KeyRecorder shows what gets past the handlers. A handler that returns true swallows the
 * event; otherwise the window's widgets still receive it. The cases cover inactive windows,
 * focused text inputs, disabling, auto-repeat, the order of several monitors, and monitors removed
 * while an event is being handled.
 */
#include "engine/core/dovi_key.h"
#include "ui/kit/key_event_monitor.h"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace kelvora {
namespace key_event_monitor_test {
namespace {

// Remembers every key event that reaches it: what a window's own widgets see.
class KeyRecorder final : public QWidget {
public:
    using QWidget::QWidget;
    // Descriptions in arrival order, prefixed "down" or "up"; keys that doviKey cannot map are
    // recorded as "none".
    std::vector<std::string> seen;

protected:
    void keyPressEvent(QKeyEvent* event) override { seen.push_back("down " + describe(*event)); }
    void keyReleaseEvent(QKeyEvent* event) override { seen.push_back("up " + describe(*event)); }

private:
    static std::string describe(const QKeyEvent& event) {
        const auto key = doviKey(event);
        return key ? key->description() : "none";
    }
};

// A top-level window with a focusable recorder and a line edit.
struct TestWindow {
    QWidget window;
    // Default member initialisers run before the constructor body, so both children exist when the
    // layout adds them.
    KeyRecorder* recorder = new KeyRecorder(&window);
    QLineEdit* lineEdit = new QLineEdit(&window);

    TestWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(recorder);
        layout->addWidget(lineEdit);
        // StrongFocus lets the recorder hold the keyboard focus, so key events sent to the window
        // reach it.
        recorder->setFocusPolicy(Qt::StrongFocus);
        window.resize(200, 120);
    }
    void showAndActivate() {
        window.show();
        window.activateWindow();
        // ASSERT_TRUE inside a void helper ends only this helper on failure, not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        recorder->setFocus();
    }
};

// Sends a key event to a window the way the platform does: to its QWindow,
// which forwards it to the focus widget.
void sendKey(QWidget& window, QEvent::Type type, int key, const QString& text = {},
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
    // windowHandle() exists only once the window has been shown, so each window is shown before
    // keys are sent to it.
    QCoreApplication::sendEvent(window.windowHandle(), &event);
}

void typeKey(QWidget& window, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    sendKey(window, QEvent::KeyPress, key, text, modifiers);
    sendKey(window, QEvent::KeyRelease, key, text, modifiers);
}

class LocalKeyEventMonitorTest : public ::testing::Test {
protected:
    TestWindow main;
    TestWindow other;
    std::vector<std::string> handled;
    bool swallow = false;

    // The handlers record each event and return swallow, which a test sets to true to consume
    // keys; without key up, onUp stays an empty Handler.
    std::unique_ptr<LocalKeyEventMonitor> monitor(bool ignoreTextInput, bool withKeyUp = true) {
        auto onDown = [this](QKeyEvent& event) {
            const auto key = doviKey(event);
            handled.push_back("down " + (key ? key->description() : std::string("none")) +
                              (event.isAutoRepeat() ? " repeat" : ""));
            return swallow;
        };
        LocalKeyEventMonitor::Handler onUp;
        if (withKeyUp)
            onUp = [this](QKeyEvent& event) {
                const auto key = doviKey(event);
                handled.push_back("up " + (key ? key->description() : std::string("none")));
                return swallow;
            };
        // Every monitor from this helper is tied to main.recorder, so only the main window's keys
        // can reach its handlers.
        return std::make_unique<LocalKeyEventMonitor>(main.recorder, true, ignoreTextInput, onDown, onUp);
    }
};

TEST_F(LocalKeyEventMonitorTest, HandlesKeysOfItsActiveWindowOnly) {
    auto m = monitor(true);
    main.showAndActivate();
    other.window.show();
    typeKey(main.window, Qt::Key_P, "p");
    EXPECT_EQ(handled, (std::vector<std::string>{"down p", "up p"}));
    // Not swallowed: the window's own widgets see the key too.
    EXPECT_EQ(main.recorder->seen, (std::vector<std::string>{"down p", "up p"}));

    // A key typed into the other window never reaches the handlers.
    handled.clear();
    typeKey(other.window, Qt::Key_Q, "q");
    EXPECT_TRUE(handled.empty());

    // When the other window is active, keys aimed at the main window pass too.
    other.showAndActivate();
    typeKey(main.window, Qt::Key_R, "r");
    typeKey(other.window, Qt::Key_S, "s");
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(other.recorder->seen, (std::vector<std::string>{"down s", "up s"}));
}

TEST_F(LocalKeyEventMonitorTest, FocusedTextFieldTakesTypingOnlyWhenTextInputIsIgnored) {
    auto m = monitor(true);
    main.showAndActivate();
    // The line edit takes the focus from the recorder; with text input ignored, the handler is
    // skipped even though swallow is true, and the letter reaches the field.
    main.lineEdit->setFocus();
    swallow = true;
    typeKey(main.window, Qt::Key_X, "x");
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(main.lineEdit->text(), "x");

    // Without ignoring text input the handler comes first and may swallow.
    m->setIgnoreTextInput(false);
    // Now the handler runs first and, with swallow still true, consumes both the press and the
    // release, so the field keeps only "x".
    typeKey(main.window, Qt::Key_Y, "y");
    EXPECT_EQ(handled, (std::vector<std::string>{"down y", "up y"}));
    EXPECT_EQ(main.lineEdit->text(), "x");
}

TEST_F(LocalKeyEventMonitorTest, EveryKindOfTextInputCounts) {
    QWidget parent;
    auto* lineEdit = new QLineEdit(&parent);
    auto* textEdit = new QTextEdit(&parent);
    auto* plain = new QPlainTextEdit(&parent);
    auto* spin = new QSpinBox(&parent);
    auto* editableCombo = new QComboBox(&parent);
    editableCombo->setEditable(true);
    auto* combo = new QComboBox(&parent);
    auto* plainWidget = new QWidget(&parent);
    EXPECT_TRUE(isTextInputWidget(lineEdit));
    EXPECT_TRUE(isTextInputWidget(textEdit));
    EXPECT_TRUE(isTextInputWidget(plain));
    EXPECT_TRUE(isTextInputWidget(spin));
    // A combo box counts only when editable, and a null widget is not a text input.
    EXPECT_TRUE(isTextInputWidget(editableCombo));
    EXPECT_FALSE(isTextInputWidget(combo));
    EXPECT_FALSE(isTextInputWidget(plainWidget));
    EXPECT_FALSE(isTextInputWidget(nullptr));
}

TEST_F(LocalKeyEventMonitorTest, DisabledPassesEverythingUntilEnabledAgain) {
    auto m = monitor(true);
    main.showAndActivate();
    swallow = true;
    // While disabled, the monitor passes both events even with swallow set; once enabled again it
    // consumes them, so the recorder's list stays at two.
    m->setEnabled(false);
    typeKey(main.window, Qt::Key_Escape, "\x1b");
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(main.recorder->seen, (std::vector<std::string>{"down escape", "up escape"}));
    m->setEnabled(true);
    typeKey(main.window, Qt::Key_Escape, "\x1b");
    EXPECT_EQ(handled, (std::vector<std::string>{"down escape", "up escape"}));
    EXPECT_EQ(main.recorder->seen.size(), 2u);
}

TEST_F(LocalKeyEventMonitorTest, SwallowedEscapeNeverReachesTheWindow) {
    // No key-up handler is given, and the down handler consumes only Escape, so the recorder
    // misses the Escape press but gets its release and both events for A.
    LocalKeyEventMonitor m(main.recorder, true, true, [this](QKeyEvent& event) {
        handled.push_back(doviKey(event)->description());
        return doviKey(event) == DoviKey::escape();
    });
    main.showAndActivate();
    typeKey(main.window, Qt::Key_Escape, "\x1b");
    typeKey(main.window, Qt::Key_A, "a");
    EXPECT_EQ(handled, (std::vector<std::string>{"escape", "a"}));
    // The default key-up handler lets both releases through.
    EXPECT_EQ(main.recorder->seen, (std::vector<std::string>{"up escape", "down a", "up a"}));
}

TEST_F(LocalKeyEventMonitorTest, AutoRepeatedReleasesAreDroppedPressesKept) {
    auto m = monitor(true);
    main.showAndActivate();
    swallow = true;  // as the keyboard help does; a Tab let through would move the focus
    // Holding Tab on X11: press, then release+press pairs marked auto-repeat, then the real release.
    sendKey(main.window, QEvent::KeyPress, Qt::Key_Tab, "\t");
    // Two auto-repeated release and press pairs: both releases are dropped and both presses reach
    // the handler marked as repeats, so four entries remain out of six events.
    for (int i = 0; i < 2; ++i) {
        sendKey(main.window, QEvent::KeyRelease, Qt::Key_Tab, "\t", Qt::NoModifier, true);
        sendKey(main.window, QEvent::KeyPress, Qt::Key_Tab, "\t", Qt::NoModifier, true);
    }
    sendKey(main.window, QEvent::KeyRelease, Qt::Key_Tab, "\t");
    EXPECT_EQ(handled, (std::vector<std::string>{"down tab", "down tab repeat", "down tab repeat", "up tab"}));
}

TEST_F(LocalKeyEventMonitorTest, MonitorsAreAskedInOrderAndMayGoAwayInsideAHandler) {
    std::vector<std::string> order;
    // Made before first, and the recorded order shows it is asked before first. During A, first
    // resets it, so for B only first is asked.
    auto second = std::make_unique<LocalKeyEventMonitor>(main.recorder, true, true, [&](QKeyEvent&) {
        order.push_back("second");
        return false;
    });
    LocalKeyEventMonitor first(main.recorder, true, true, [&](QKeyEvent&) {
        order.push_back("first");
        second.reset();  // a handler that closes a surface
        return false;
    });
    main.showAndActivate();
    typeKey(main.window, Qt::Key_A, "a");
    typeKey(main.window, Qt::Key_B, "b");
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first", "first"}));

    // A monitor whose widget is gone passes every event.
    auto* doomed = new QWidget(&main.window);
    LocalKeyEventMonitor* orphan = new LocalKeyEventMonitor(doomed, true, true, [&](QKeyEvent&) {
        order.push_back("orphan");
        return true;
    });
    // The QPointer turns null once the monitor is deleted; after that, key C is handled by first
    // alone, so the orphan's swallowing handler never runs.
    QPointer<LocalKeyEventMonitor> watch(orphan);
    delete doomed;  // the monitor is its child and goes with it
    EXPECT_TRUE(watch.isNull());
    typeKey(main.window, Qt::Key_C, "c");
    EXPECT_EQ(order.back(), "first");
}

struct EventCase {
    const char* name;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<DoviKey> expected;
};

TEST(DoviKeyEventTest, MappingOfSynthesizedEvents) {
    // Keypad Enter maps to Return, Shift+A to the lower-case character and Backtab to Tab; a
    // release maps the same as a press, and a dead key has no mapping.
    const EventCase cases[] = {
        {"keypad enter", QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r", DoviKey::returnKey()},
        {"return", QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", DoviKey::returnKey()},
        {"shift+left", QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier, "", DoviKey::left()},
        {"*", QEvent::KeyPress, Qt::Key_Asterisk, Qt::ShiftModifier, "*", DoviKey::character("*")},
        {"shift+a", QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A", DoviKey::character("a")},
        {"alt+3", QEvent::KeyPress, Qt::Key_3, Qt::AltModifier, "3", DoviKey::character("3")},
        {"backtab", QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, "", DoviKey::tab()},
        {"release of escape", QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, "\x1b", DoviKey::escape()},
        {"dead key", QEvent::KeyPress, Qt::Key_Dead_Circumflex, Qt::NoModifier, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(c.type, c.key, c.modifiers, c.text);
        EXPECT_EQ(doviKey(event), c.expected);
    }
    const QKeyEvent keypadShift(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier | Qt::ShiftModifier, "7");
    // The keypad flag is dropped from the modifiers while Shift is kept.
    EXPECT_EQ(doviKeyModifiers(keypadShift), Qt::ShiftModifier);
}

}  // namespace
}  // namespace key_event_monitor_test
}  // namespace kelvora
