#include "workspace/cached_pane_images.h"

#include <utility>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace kelvora {

CachedPaneImages::CachedPaneImages(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), alive_(std::make_shared<CachedPaneImages*>(this)) {
    if (!env_.preparationPool) env_.preparationPool = &interactivePool();
    if (!env_.rememberedFullPreview)
        env_.rememberedFullPreview = [](const ImportMediaItem& item) {
            return RawFullPreviewCache::rememberedFullPreviewURL(item);
        };
    if (!env_.prepareFullPreview)
        env_.prepareFullPreview = [cache = env_.loaders.cache](const ImportMediaItem& item) {
            return prepareAndDecode(item, cache ? *cache : ImageMemoryCache::shared(), fullMaxPixelSize);
        };
    previewImageLoader_ =
        CachedImageLoader::create(previewMaxPixelSize, previewStartDelayMilliseconds, env_.loaders);
    fullImageLoader_ = CachedImageLoader::create(fullMaxPixelSize, fullStartDelayMilliseconds, env_.loaders);
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get()})
        loader->setObserver([this] { emit changed(); });
}

CachedPaneImages::~CachedPaneImages() {
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get()}) loader->setObserver({});
}

std::optional<CachedPaneImages::Path> CachedPaneImages::prepareAndDecode(const ImportMediaItem& item,
                                                                       ImageMemoryCache& cache, int maxPixelSize) {
    auto url = RawFullPreviewCache::prepareFullPreview(item);
    if (url) (void)cache.loadImage(*url, maxPixelSize);
    return url;
}

// ------------------------------------------------------------ inputs

void CachedPaneImages::setItem(const ImportMediaItem& item) {
    const bool reload = item.id != item_.id || item.previewURL != item_.previewURL;
    item_ = item;
    if (onScreen_ && reload) loadItem();
}

void CachedPaneImages::setPreset(PhotoZoomPreset preset) {
    if (preset == preset_) return;
    preset_ = preset;
    if (onScreen_) presetChanged();
}

void CachedPaneImages::appear() {
    onScreen_ = true;
    loadItem();
}

void CachedPaneImages::release() {
    onScreen_ = false;
    previewImageLoader_->load(std::nullopt, false);
    fullImageLoader_->load(std::nullopt, false);
    fullPreviewURL_.reset();
    requestedItemID_.reset();
    retainedZoomImage_.reset();
    emit changed();
}

// ------------------------------------------------------------ state

bool CachedPaneImages::isRaw() const { return RawFullPreviewCache::isRawURL(item_.url); }

std::optional<CachedPaneImages::Path> CachedPaneImages::previewSource() const {
    if (item_.previewURL) return item_.previewURL;
    return isRaw() ? fullPreviewURL_ : std::optional<Path>(item_.url);
}

std::optional<Image> CachedPaneImages::currentFullImage() const {
    if (fullImageLoader_->loadedURL() != fullPreviewURL_) return std::nullopt;
    return fullImageLoader_->image();
}

std::optional<Image> CachedPaneImages::currentPreviewImage() const {
    const auto source = previewSource();
    if (!source || previewImageLoader_->loadedURL() != source) return std::nullopt;
    return previewImageLoader_->image();
}

std::optional<Image> CachedPaneImages::viewportImage() const {
    if (auto full = currentFullImage()) return full;
    if (!atFit() && retainedZoomImage_) return retainedZoomImage_;
    return previewImageLoader_->image();
}

// ------------------------------------------------------------ loading

void CachedPaneImages::loadItem() {
    requestedItemID_ = item_.id;
    // Zoomed: what the pane showed stays until the new full image arrives.
    retainedZoomImage_ = atFit() ? std::nullopt : viewportImage();
    // A RAW photo's full preview is looked up off the main thread (the
    // lookup reads the disk); it is only needed here without a preview URL,
    // since zooming prepares it anyway.
    fullPreviewURL_ = isRaw() ? std::nullopt : std::optional<Path>(item_.url);
    const auto source = previewSource();
    // Without any source the pane shows nothing rather than the last photo.
    previewImageLoader_->load(source, source.has_value());
    loadFullImageIfNeeded();
    if (isRaw() && !item_.previewURL)
        resolveOffMainThread(env_.rememberedFullPreview, &CachedPaneImages::applyRememberedPreview);
    emit changed();
}

void CachedPaneImages::loadFullImageIfNeeded() {
    if (atFit()) {
        fullImageLoader_->load(std::nullopt, false);
        return;
    }
    if (!isRaw()) {
        fullPreviewURL_ = item_.url;
        fullImageLoader_->load(item_.url, true);
        return;
    }
    if (fullPreviewURL_) {
        fullImageLoader_->load(fullPreviewURL_, true);
        return;
    }
    ++preparationsStarted_;
    resolveOffMainThread(env_.prepareFullPreview, &CachedPaneImages::applyPreparedPreview);
}

void CachedPaneImages::resolveOffMainThread(const Resolve& resolve, Apply apply) {
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    env_.preparationPool->post([weak, item = item_, resolve, apply] {
        auto url = resolve(item);
        postToMainThread([weak, id = item.id, url = std::move(url), apply] {
            if (auto self = weak.lock()) ((*self)->*apply)(id, url);
        });
    });
}

void CachedPaneImages::applyPreparedPreview(const Path& itemID, const std::optional<Path>& url) {
    if (requestedItemID_ != itemID || !url) return;
    fullPreviewURL_ = url;
    fullImageLoader_->load(url, true);
    emit changed();
}

void CachedPaneImages::applyRememberedPreview(const Path& itemID, const std::optional<Path>& url) {
    // A preparation that landed first has set the same URL already.
    if (requestedItemID_ != itemID || !url || fullPreviewURL_ || item_.previewURL) return;
    fullPreviewURL_ = url;
    previewImageLoader_->load(url, true);
    loadFullImageIfNeeded();
    emit changed();
}

void CachedPaneImages::presetChanged() {
    if (atFit()) {
        retainedZoomImage_.reset();
        emit changed();
        return;
    }
    if (auto full = currentFullImage())
        retainedZoomImage_ = std::move(full);
    else if (previewImageLoader_->image())
        retainedZoomImage_ = previewImageLoader_->image();
    loadFullImageIfNeeded();
    emit changed();
}

}  // namespace kelvora
