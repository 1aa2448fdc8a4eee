#pragma once
// The keyboard help shown while Tab is held: five sections of action and
// shortcut pairs, built from fixed texts and the six configurable keys of the
// settings record. Pure data, built afresh on each call; any thread.

#include <string>
#include <vector>

#include "engine/core/selvane_settings.h"

namespace kelvora {

struct ShortcutHelpItem {
    std::string id;  // action + "-" + shortcut, e.g. "Pick selected photo-P"
    std::string action;
    std::string shortcut;

    friend bool operator==(const ShortcutHelpItem&, const ShortcutHelpItem&) = default;
};

struct ShortcutHelpSection {
    std::string id;
    std::string title;
    std::vector<ShortcutHelpItem> items;

    friend bool operator==(const ShortcutHelpSection&, const ShortcutHelpSection&) = default;
};

namespace ShortcutHelpContent {

// The sections "help", "configured", "import-gallery", "photo-viewer" and
// "compare", in that order, with their items in a fixed order; only the
// texts of the configured keys follow `settings`. Never fails.
std::vector<ShortcutHelpSection> sections(const SelvaneSettings& settings);

}  // namespace ShortcutHelpContent

}  // namespace kelvora
