#include "ui/kit/photo_viewport_feed.h"

#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/photo_viewport.h"

namespace kelvora {

namespace {

bool samePixels(const std::optional<Image>& a, const std::optional<Image>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sharesPixelsWith(*b);
}

}  // namespace

bool PhotoViewportFeed::show(PhotoViewport& viewport, const std::optional<Image>& image,
                             const std::optional<Image>& full, const std::optional<Image>& preview) {
    // The preview stands in for the full image while the frame is small.
    std::optional<Image> lowResolution;
    if (full && image && full->sharesPixelsWith(*image)) lowResolution = preview;
    std::optional<PhotoViewportSize> pixelSize;
    if (full) pixelSize = PhotoViewportSize{static_cast<double>(full->width()), static_cast<double>(full->height())};
    if (samePixels(image, shown_) && samePixels(lowResolution, shownLowResolution_) && pixelSize == shownPixelSize_)
        return false;
    shown_ = image;
    shownLowResolution_ = lowResolution;
    shownPixelSize_ = pixelSize;
    viewport.setImage(image ? toQImage(*image) : QImage(), pixelSize,
                      lowResolution ? toQImage(*lowResolution) : QImage());
    return true;
}

}  // namespace kelvora
