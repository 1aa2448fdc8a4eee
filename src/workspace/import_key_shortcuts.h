#pragma once
// The six configurable single-key shortcuts of the import workspace, read
// from the settings record; the key table, the viewer's keys and compare's
// keys all match presses against them.

#include <string>

namespace kelvora {

struct SelvaneSettings;

// The six configurable single-key shortcuts, each normalised.
struct ImportKeyShortcuts {
    std::string pick = "p";
    std::string compare = "c";
    std::string toggleReviewSurface = "g";
    std::string focus = "e";
    std::string toggleNotPrioritized = "l";
    std::string markSuggestedKeepers = "*";

    // Read from the settings record (each through validImportShortcut with
    // itself as the fallback).
    static ImportKeyShortcuts from(const SelvaneSettings& settings);
};

}  // namespace kelvora
