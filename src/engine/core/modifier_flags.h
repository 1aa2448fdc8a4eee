#pragma once
// The modifier keys that culling and selection actions look at, as four
// flags named after their roles: `command` is Ctrl, `option` is Alt and
// `control` is Meta on this platform. The widget layer fills it once from
// the event (ui/kit key_event_monitor.h: `modifierFlags`); nothing below the
// widgets sees a toolkit event. Plain value; any thread.

namespace kelvora {

struct ModifierFlags {
    bool shift = false;
    bool command = false;
    bool option = false;
    bool control = false;

    // Any of Command, Option and Control (Shift alone never counts).
    bool hasCommandOptionOrControl() const { return command || option || control; }

    friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};

}  // namespace kelvora
