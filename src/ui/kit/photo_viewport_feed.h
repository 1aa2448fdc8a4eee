#pragma once
// PhotoViewportFeed: hands a PhotoViewport the images of an owner that
// loads its own (a quick preview, then the full-size image once zoomed): the
// image on screen, the full image's pixel size for the layout, and, while
// the full image is the one on screen, the preview as its low-resolution
// stand-in. A call that would hand over the same pixels again changes
// nothing, so owners may call it on every change of their loaders.
// Main thread only.

#include <optional>

#include "engine/core/photo_viewport_command.h"
#include "engine/imaging/image.h"

namespace kelvora {

class PhotoViewport;

class PhotoViewportFeed {
public:
    // `image`: what to show; `full`: the loaded full-size image, if any;
    // `preview`: the current preview, if any. True when the pane was given new images.
    bool show(PhotoViewport& viewport, const std::optional<Image>& image, const std::optional<Image>& full,
              const std::optional<Image>& preview);

private:
    std::optional<Image> shown_;
    std::optional<Image> shownLowResolution_;
    std::optional<PhotoViewportSize> shownPixelSize_;
};

}  // namespace kelvora
