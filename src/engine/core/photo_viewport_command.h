#pragma once
// The one-shot request an owner sends to a photo pane, and the layout a pane
// reports back. Plain copyable values, main thread; never persisted.

#include <variant>

#include "base/uuid.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora {

struct PhotoViewportCommand {
    struct SetPreset {
        PhotoZoomPreset preset = PhotoZoomPreset::fit;
        bool operator==(const SetPreset&) const = default;
    };
    struct SetTransform {
        PhotoViewportTransform transform;
        bool operator==(const SetTransform&) const = default;
    };
    struct ToggleZoom {
        bool operator==(const ToggleZoom&) const = default;
    };
    using Action = std::variant<SetPreset, SetTransform, ToggleZoom>;

    // New for every command, so two requests with the same action differ.
    Uuid id = Uuid::random();
    Action action = ToggleZoom{};

    bool operator==(const PhotoViewportCommand&) const = default;
};

struct PhotoViewportSize {
    double width = 0;
    double height = 0;
    bool operator==(const PhotoViewportSize&) const = default;
};

struct PhotoViewportRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PhotoViewportRect&) const = default;
};

struct PhotoViewportSnapshot {
    PhotoViewportSize viewportSize;  // points
    PhotoViewportSize imageSize;     // image pixels
    double displayScale = 0;         // points per pixel
    PhotoViewportSize displaySize;   // points
    PhotoViewportPoint center;       // normalised image
    PhotoViewportRect visibleRect;   // normalised image

    bool operator==(const PhotoViewportSnapshot&) const = default;
};

}  // namespace kelvora
