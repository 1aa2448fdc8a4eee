/*
 * Gives each key kind its fixed name, or the stored text for a character key.
 */
#include "engine/core/dovi_key.h"

namespace kelvora {

std::string DoviKey::description() const {
    switch (kind) {
        case Kind::escape: return "escape";
        case Kind::returnKey: return "return";
        case Kind::tab: return "tab";
        case Kind::left: return "left";
        case Kind::right: return "right";
        case Kind::up: return "up";
        case Kind::down: return "down";
        case Kind::character: return text;
    }
    // Reached only for a value outside the declared kinds; gives an empty string.
    return {};
}

}  // namespace kelvora
