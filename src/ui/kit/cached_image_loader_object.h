#pragma once
// The window's side of the cached image loader: a QObject over one
// `CachedImageLoader` that signals each published field only when it really
// changed, and hands the image out as a QImage over the engine's pixels
// without copying them. Views that show one image at a time (the primary
// photo, the viewer, the compare panes) own one per image role. Main thread
// only; destroying it drops the loader, so its pending work publishes nothing.

#include <QImage>
#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image.h"

namespace kelvora {

// A QImage that shares `image`'s pixels and keeps them alive; a null QImage
// for a null image.
QImage toQImage(const Image& image);

class CachedImageLoaderObject : public QObject {
    Q_OBJECT
public:
    CachedImageLoaderObject(int maxPixelSize, int startDelayMilliseconds,
                            CachedImageLoader::Environment environment = {}, QObject* parent = nullptr);
    ~CachedImageLoaderObject() override;

    void load(const std::optional<std::filesystem::path>& url, bool keepCurrentImage);

    // The published image as a QImage (null when there is none); the same
    // QImage until the image changes.
    const QImage& image() const { return qImage_; }
    bool hasImage() const { return loader_->image().has_value(); }
    const std::optional<std::filesystem::path>& loadedURL() const { return loader_->loadedURL(); }
    bool isLoading() const { return loader_->isLoading(); }
    const std::optional<std::filesystem::path>& failedURL() const { return loader_->failedURL(); }
    int maxPixelSize() const { return loader_->maxPixelSize(); }
    const CachedImageLoader& loader() const { return *loader_; }

signals:
    void imageChanged();
    void loadedURLChanged();
    void isLoadingChanged(bool isLoading);
    void failedURLChanged();

private:
    void publish();

    std::shared_ptr<CachedImageLoader> loader_;
    QImage qImage_;
    std::optional<Image> shownImage_;
    std::optional<std::filesystem::path> shownLoadedURL_;
    bool shownLoading_ = false;
    std::optional<std::filesystem::path> shownFailedURL_;
};

}  // namespace kelvora
