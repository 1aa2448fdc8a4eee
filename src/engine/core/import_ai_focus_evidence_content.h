#pragma once
// What the focus evidence panel shows, decided by the workspace from a
// review pair and read by the kit panel without analysis types: a preview
// cut around a focus point (or a pre-cropped image shown whole), a loading
// placeholder, or nothing. Plain values; any thread.

#include <optional>
#include <string>

#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

// The panel's size class and the display size (points) of its crop.
struct ImportAIFocusEvidencePanelLayout {
    enum class Kind { fullWidthCompact, sidebar, compact };
    Kind kind = Kind::compact;
    double width = 236;
    double height = 147;

    static ImportAIFocusEvidencePanelLayout fullWidthCompact(double width, double height) {
        return {Kind::fullWidthCompact, width, height};
    }
    static ImportAIFocusEvidencePanelLayout sidebar() { return {Kind::sidebar, 270, 168}; }
    static ImportAIFocusEvidencePanelLayout compact() { return {Kind::compact, 236, 147}; }

    // Margin of the panel's frame around its content, on every side.
    static constexpr double panelPadding = 9;

    bool operator==(const ImportAIFocusEvidencePanelLayout&) const = default;
};

struct ImportAIFocusEvidenceContent {
    enum class Kind {
        preview,      // the image cut around `focusPoint` (or the box's centre), or shown whole when pre-cropped
        placeholder,  // the loading placeholder with `title`
        empty,        // nothing: the panel's padded frame only
    };
    Kind kind = Kind::empty;
    ZuzazadeZidevBox box;                        // normalised region of interest
    std::optional<ZuzazadeZidevPoint> focusPoint;  // normalised crop centre
    double displayWidth = 0;                     // points
    double displayHeight = 0;
    std::string title;
    bool sourceIsPreCropped = false;

    bool operator==(const ImportAIFocusEvidenceContent&) const = default;
};

}  // namespace kelvora
