/*
 * Wraps a CachedImageLoader in a QObject. The loader's observer calls publish, which compares the
 * loader's image, loaded URL, loading flag and failed URL with the copies it last took, and emits
 * one signal for each that differs. The QImage is rebuilt only when the image's pixels change, so
 * image() returns the same QImage between changes.
 */
#include "ui/kit/cached_image_loader_object.h"

#include <QPointer>

namespace kelvora {

// Picks the QImage format matching the engine format. The QImage wraps the engine's buffer and
// stride directly, and its cleanup function deletes the heap copy of the handle once the last
// sharing QImage goes away.
QImage toQImage(const Image& image) {
    if (image.isNull()) return {};
    QImage::Format format = QImage::Format_RGBA8888;
    switch (image.format()) {
        case Image::Format::gray8: format = QImage::Format_Grayscale8; break;
        case Image::Format::rgb8: format = QImage::Format_RGB888; break;
        case Image::Format::rgba8: format = QImage::Format_RGBA8888; break;
        case Image::Format::rgba8Premultiplied: format = QImage::Format_RGBA8888_Premultiplied; break;
    }
    // The handle copy keeps the shared pixel buffer alive as long as the QImage.
    auto* keeper = new Image(image);
    return QImage(image.data(), image.width(), image.height(), static_cast<qsizetype>(image.stride()), format,
                  [](void* p) { delete static_cast<Image*>(p); }, keeper);
}

CachedImageLoaderObject::CachedImageLoaderObject(int maxPixelSize, int startDelayMilliseconds,
                                                 CachedImageLoader::Environment environment, QObject* parent)
    : QObject(parent), loader_(CachedImageLoader::create(maxPixelSize, startDelayMilliseconds, environment)) {
    // The observer captures a QPointer, so a callback that arrives after this object is destroyed
    // does nothing.
    QPointer<CachedImageLoaderObject> self(this);
    loader_->setObserver([self] {
        if (self) self->publish();
    });
}

// The loader is shared and may outlive this object, so its observer is cleared to stop further
// callbacks.
CachedImageLoaderObject::~CachedImageLoaderObject() { loader_->setObserver({}); }

void CachedImageLoaderObject::load(const std::optional<std::filesystem::path>& url, bool keepCurrentImage) {
    loader_->load(url, keepCurrentImage);
}

void CachedImageLoaderObject::publish() {
    const auto& image = loader_->image();
    // The image counts as changed when it appears or disappears, or when its pixels are not the
    // shown buffer. A new handle over the same pixels triggers no reconversion and no signal.
    const bool imageChangedNow = image.has_value() != shownImage_.has_value() ||
                                 (image && !image->sharesPixelsWith(*shownImage_));
    const bool urlChanged = loader_->loadedURL() != shownLoadedURL_;
    const bool loadingChanged = loader_->isLoading() != shownLoading_;
    const bool failedChanged = loader_->failedURL() != shownFailedURL_;
    if (imageChangedNow) {
        shownImage_ = image;
        qImage_ = image ? toQImage(*image) : QImage();
    }
    shownLoadedURL_ = loader_->loadedURL();
    shownLoading_ = loader_->isLoading();
    shownFailedURL_ = loader_->failedURL();
    // Emit after the whole state is taken over, so a slot sees it all.
    QPointer<CachedImageLoaderObject> self(this);
    if (imageChangedNow) emit imageChanged();
    if (self && urlChanged) emit loadedURLChanged();
    if (self && loadingChanged) emit isLoadingChanged(shownLoading_);
    if (self && failedChanged) emit failedURLChanged();
}

}  // namespace kelvora
