/*
 * Wraps a PhotoViewport in a widget that takes its pictures from CachedPaneImages, whose `changed`
 * signal drives `showImage`. `showImage` passes the image, a low-resolution layer and the pixel
 * size to the viewport only when one of them differs from what was last shown. The zoom preset
 * reaches the cache from `setTransform` and from the viewport's own gestures. Showing and hiding
 * the widget tell the cache to appear or release its images, and the viewport's other signals are
 * forwarded unchanged.
 */
#include "ui/viewport/cached_photo_viewport.h"

#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/photo_viewport.h"

namespace kelvora {

namespace {

// Two optionals match when both are empty or both hold images sharing the same pixels; an empty
// one never matches a filled one.
bool samePixels(const std::optional<Image>& a, const std::optional<Image>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sharesPixelsWith(*b);
}

}  // namespace

CachedPhotoViewport::CachedPhotoViewport(CachedPaneImages::Environment environment, QWidget* parent)
    : QWidget(parent), images_(new CachedPaneImages(std::move(environment), this)), viewport_(new PhotoViewport(this)) {
    setObjectName(QStringLiteral("dovi.import.compare.viewport"));
    connect(images_, &CachedPaneImages::changed, this, &CachedPhotoViewport::showImage);
    connect(viewport_, &PhotoViewport::transformChanged, this, [this](const PhotoViewportTransform& transform) {
        // A gesture of the pane moves the preset too: the images follow it.
        images_->setPreset(transform.preset);
        emit transformChanged(transform);
    });
    connect(viewport_, &PhotoViewport::commandConsumed, this, &CachedPhotoViewport::commandConsumed);
    connect(viewport_, &PhotoViewport::snapshotChanged, this, &CachedPhotoViewport::snapshotChanged);
    connect(viewport_, &PhotoViewport::activated, this, &CachedPhotoViewport::activated);
}

// Cuts the cache's connections to this widget before the children are destroyed, so a signal sent
// during teardown cannot reach `showImage`.
CachedPhotoViewport::~CachedPhotoViewport() { disconnect(images_, nullptr, this, nullptr); }

void CachedPhotoViewport::setItem(const ImportMediaItem& item) { images_->setItem(item); }

void CachedPhotoViewport::setActive(bool active) { viewport_->setActive(active); }

void CachedPhotoViewport::setTransform(const PhotoViewportTransform& transform) {
    // The cache learns the preset before the viewport applies the transform.
    images_->setPreset(transform.preset);
    viewport_->setTransform(transform);
}

void CachedPhotoViewport::setCommand(const std::optional<PhotoViewportCommand>& command) {
    viewport_->setCommand(command);
}

void CachedPhotoViewport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    images_->appear();
}

void CachedPhotoViewport::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    images_->release();
}

void CachedPhotoViewport::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The inner viewport always covers the whole widget.
    viewport_->setGeometry(rect());
}

void CachedPhotoViewport::showImage() {
    const std::optional<Image> image = images_->viewportImage();
    const std::optional<Image> full = images_->currentFullImage();
    // The preview stands in for the full image while the frame is small.
    std::optional<Image> lowResolution;
    // A low-resolution layer is given only when the viewport image is the full image itself; while
    // the cache hands out something else, no layer is set.
    if (full && image && full->sharesPixelsWith(*image)) lowResolution = images_->currentPreviewImage();
    std::optional<PhotoViewportSize> pixelSize;
    // Pixel size comes only from the full image, so it stays empty until the full image exists,
    // even while a preview is shown.
    if (full) pixelSize = PhotoViewportSize{static_cast<double>(full->width()), static_cast<double>(full->height())};
    // Nothing is pushed when image, layer and size all match what was last shown, so repeated
    // `changed` signals cost nothing.
    if (samePixels(image, shown_) && samePixels(lowResolution, shownLowResolution_) && pixelSize == shownPixelSize_)
        return;
    shown_ = image;
    shownLowResolution_ = lowResolution;
    shownPixelSize_ = pixelSize;
    viewport_->setImage(image ? toQImage(*image) : QImage(), pixelSize,
                        lowResolution ? toQImage(*lowResolution) : QImage());
}

}  // namespace kelvora
