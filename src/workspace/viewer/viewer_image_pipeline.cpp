/*
 * Builds the viewer's side of the pane-image service and feeds it photo by photo. The constructor
 * fills in each missing environment member and configures CachedPaneImages with three loader specs
 * and a drawing profile. It also routes every change of the service to `viewer_.requestCheck`.
 * `loadCurrentPreview` is the entry point for each photo: it shows the item, sets the full-size
 * URL only when it is already known, loads the fit preview, follows the zoom step and calls back
 * into the session for the AI panel and pending focus. A RAW photo without a known preview is
 * prepared later, and `finishFullPreview` accepts the result only while that photo is still
 * current. Neighbour warm-ups run after a delay behind a weak liveness token, and the size helpers
 * remember header reads per photo.
 */
#include "workspace/viewer/viewer_image_pipeline.h"

#include <utility>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_prefetcher.h"
#include "engine/sources/import_preview_work.h"
#include "workspace/scanner_view.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {

// `alive_` holds a pointer to this pipeline. Deferred steps keep only a weak_ptr to it, which
// expires when the pipeline is destroyed.
ViewerImagePipeline::ViewerImagePipeline(ViewerSession& viewer, Environment environment)
    : viewer_(viewer), env_(std::move(environment)), alive_(std::make_shared<ViewerImagePipeline*>(this)) {
    if (!env_.scheduler) env_.scheduler = &systemScheduler();
    if (!env_.preparationPool) env_.preparationPool = &interactivePool();
    if (!env_.memoryCache) env_.memoryCache = &ImageMemoryCache::shared();
    // This default captures the cache pointer already resolved above, so an injected cache is also
    // the one that gets preheated. Its result is discarded.
    if (!env_.preheatImages)
        env_.preheatImages = [cache = env_.memoryCache](const std::vector<Path>& urls, int size) {
            (void)cache->preheatImages(urls, size);
        };
    if (!env_.readPixelSize) env_.readPixelSize = [](const Path& url) { return pixelSize(url); };
    if (!env_.prefetchFullPreviews)
        env_.prefetchFullPreviews = [](const std::vector<ImportMediaItem>& items, int size) {
            RawFullPreviewPrefetcher::shared().prefetch(items, size);
        };
    // Only the members the service uses are passed on; `readExif` and `exifPool` stay with the
    // session.
    CachedPaneImages::Environment images;
    images.loaders = env_.loaders;
    images.preparationPool = env_.preparationPool;
    images.scheduler = env_.scheduler;
    images.prepareFullPreview = env_.prepareFullPreview;
    images.readPixelSize = env_.readPixelSize;
    CachedPaneImages::Profile profile;
    profile.preview = {previewMaxPixelSize, previewStartDelayMilliseconds};
    profile.full = {fullMaxPixelSize, fullStartDelayMilliseconds};
    profile.panel = CachedPaneImages::LoaderSpec{aiPanelMaxPixelSize, aiPanelStartDelayMilliseconds};
    profile.fullKeepsShownImage = true;
    profile.drawing = {.previewFirstAtFit = true,
                       .panelStandsIn = false,
                       .previewWhenZoomed = false,
                       .bridgeOnlyWhilePreviewLoads = false};
    images_ = std::make_unique<CachedPaneImages>(std::move(images), profile);
    // The lambda captures `this`, which is why the destructor cuts every connection from `images_`
    // before the members go.
    QObject::connect(images_.get(), &CachedPaneImages::changed, [this] { viewer_.requestCheck(); });
}

ViewerImagePipeline::~ViewerImagePipeline() { QObject::disconnect(images_.get(), nullptr, nullptr, nullptr); }

bool ViewerImagePipeline::isAtFit() const { return viewer_.isAtFit(); }

bool ViewerImagePipeline::isRaw(const ImportMediaItem& item) const { return RawFullPreviewCache::isRawURL(item.url); }

// ------------------------------------------------------------ loading

void ViewerImagePipeline::loadCurrentPreview() {
    ViewerSession::Batch batch(viewer_);
    const ImportMediaItem item = viewer_.currentItem();
    const bool atFit = isAtFit();
    images_->showItem(item.id);
    // Only what this presentation prepared: a preview prepared earlier is
    // found on disk by the deferred preparation, never here.
    const std::optional<Path> source = images_->knownFullPreview(item);
    images_->setFullPreviewURL(source);

    // At fit, the preview loader takes the photo's preview, else its known full-size file. When
    // zoomed, `followZoomStep` drives the full loader instead.
    if (atFit) previewImageLoader().load(item.previewURL ? item.previewURL : source, true);
    followZoomStep();
    viewer_.updateAIPanelImage();
    viewer_.attemptPendingNavigationFocus();

    // A RAW photo with no known preview leaves the sidebar and focus to `finishFullPreview`. Any
    // other photo has its image source settled already, so the sidebar is synced and focus tried
    // again now.
    if (isRaw(item) && !source) {
        schedulePrefetchAroundCurrent();
        CachedPaneImages::Preparation how;
        how.delay = fullPreviewPreparationDelay;
        // Decoded once into the shared cache, where the loader asking next finds it.
        how.warmUpPixelSize = atFit ? previewMaxPixelSize : fullMaxPixelSize;
        how.warmUpCache = env_.memoryCache;
        // A later load of the same photo joins this extraction rather than
        // starting another, so it runs even when superseded.
        how.skipWhenSuperseded = false;
        images_->prepareFullPreview(item, how, [this, id = item.id](const CachedPaneImages::Prepared& prepared) {
            finishFullPreview(id, prepared.url);
        });
    } else {
        viewer_.syncSidebarImage();
        schedulePrefetchAroundCurrent();
        viewer_.attemptPendingNavigationFocus();
    }
    viewer_.requestCheck();
}

void ViewerImagePipeline::followZoomStep() {
    const auto& url = images_->fullPreviewURL();
    // Full size is wanted only when zoomed, and neighbours are prefetched only when zoomed with a
    // known URL.
    images_->followFullSizeDemand(CachedPaneImages::wantsFullSize(!isAtFit(), false), url);
    if (url && !isAtFit()) schedulePrefetchAroundCurrent();
}

// A result for a photo that is no longer current is dropped. A failed preparation only asks for a
// check and leaves the URL unset. The URL is set before the loaders read it, and
// `rearmPendingFocus` runs before the attempt so focus retries with the new image.
void ViewerImagePipeline::finishFullPreview(const Path& itemID, const std::optional<Path>& prepared) {
    if (viewer_.currentItem().id != itemID) return;
    ViewerSession::Batch batch(viewer_);
    if (!prepared) {
        viewer_.requestCheck();
        return;
    }
    images_->setFullPreviewURL(prepared);
    if (isAtFit()) {
        const ImportMediaItem current = viewer_.currentItem();
        previewImageLoader().load(current.previewURL ? current.previewURL : prepared, true);
    } else {
        images_->followFullSizeDemand(true, prepared);
    }
    retainCurrentFullPreviewIfReady();
    viewer_.syncSidebarImage();
    viewer_.updateAIPanelImage();
    schedulePrefetchAroundCurrent();
    viewer_.rearmPendingFocus();
    viewer_.attemptPendingNavigationFocus();
    viewer_.requestCheck();
}

std::optional<Image> ViewerImagePipeline::currentFitPreviewImage() const {
    const ImportMediaItem item = viewer_.currentItem();
    const std::optional<Path> target = item.previewURL ? item.previewURL : fullPreviewURL();
    // For example, with a preview URL P the image is returned only once the loader has loaded P.
    // Without a preview URL, the target is the full-size URL.
    if (previewImageLoader().loadedURL() != target) return std::nullopt;
    return previewImageLoader().image();
}

std::optional<Image> ViewerImagePipeline::viewportImage() const {
    const ImportMediaItem item = viewer_.currentItem();
    const auto& full = fullPreviewURL();
    return images_->choose(item.id, item.previewURL ? item.previewURL : full, full, !isAtFit(), !isAtFit()).image;
}

void ViewerImagePipeline::setRetainedZoomImage(std::optional<Image> image) {
    // `retainImage` reports a change; only then is the viewer told it has a change pending.
    if (images_->retainImage(std::move(image), viewer_.currentItem().id)) viewer_.changedPending_ = true;
}

void ViewerImagePipeline::retainCurrentFullPreviewIfReady() {
    if (isAtFit()) return;
    if (auto image = currentFullPreviewImage()) setRetainedZoomImage(std::move(image));
}

void ViewerImagePipeline::retainBestVisibleImageForZoomTransition() {
    auto image = currentFullPreviewImage();
    // At fit the retained image is always replaced, even with none. When zoomed it is replaced
    // only by a real full-size image, so an earlier one is not cleared.
    if (isAtFit() || image) setRetainedZoomImage(std::move(image));
}

void ViewerImagePipeline::schedulePrefetchAroundCurrent() {
    const Path id = viewer_.currentItem().id;
    std::weak_ptr<ViewerImagePipeline*> weak = alive_;
    // The delay runs on the scheduler, then the step moves to the main thread. There it gives up
    // if the pipeline is gone or another photo is current, and uses the first position of the id
    // when no current index is set.
    env_.scheduler->scheduleAfter(prefetchDelay, [weak, id] {
        postToMainThread([weak, id] {
            auto self = weak.lock();
            if (!self) return;
            ViewerImagePipeline& pipeline = **self;
            if (pipeline.viewer_.currentItem().id != id) return;
            auto position = pipeline.viewer_.currentIndex();
            if (!position) position = pipeline.viewer_.firstPosition(id);
            if (position) pipeline.prefetchAround(static_cast<std::int64_t>(*position));
        });
    });
}

void ViewerImagePipeline::prefetchAround(std::int64_t index) {
    const auto& items = viewer_.inputs().items;
    const auto count = static_cast<std::int64_t>(items.size());
    if (index < 0 || index >= count) return;
    std::vector<ImportMediaItem> neighbours;
    // The order is next, the one after that, then previous. For example, index 0 of 3 items gives
    // positions 1 and 2, with -1 skipped; a single item gives none.
    for (const std::int64_t offset : {1, 2, -1}) {
        const std::int64_t position = index + offset;
        if (position >= 0 && position < count) neighbours.push_back(items[static_cast<std::size_t>(position)]);
    }
    if (neighbours.empty()) return;
    // When zoomed, every neighbour's full preview is prepared and decoded. At fit, only RAW
    // neighbours' preview files are preheated.
    if (!isAtFit()) {
        env_.prefetchFullPreviews(neighbours, neighbourMaxPixelSize);
        return;
    }
    std::vector<Path> urls;
    for (const auto& neighbour : neighbours)
        if (isRaw(neighbour) && neighbour.previewURL) urls.push_back(*neighbour.previewURL);
    if (!urls.empty()) env_.preheatImages(urls, neighbourMaxPixelSize);
}

void ViewerImagePipeline::warmUpStackStripPreviews(std::size_t limit) {
    if (!viewer_.inputs().stackContext) return;
    ScannerView& scanner = viewer_.scanner();
    const auto& items = viewer_.inputs().items;
    std::vector<Path> urls;
    for (std::size_t position = 0; position < items.size() && position < limit; ++position) {
        const ImportMediaItem* copy = &items[position];
        // The scanner's entry for the same id is used whenever its index is within the scanner's
        // list.
        if (const auto held = scanner.index(copy->id); held && *held < scanner.list().size())
            copy = &scanner.list()[*held];
        // Missing previews are requested at user-initiated priority; the others are preheated
        // together at 240 px.
        if (!copy->previewURL)
            scanner.requestPreview(copy->id, ImportTaskPriority::userInitiated);
        else
            urls.push_back(*copy->previewURL);
    }
    if (!urls.empty()) env_.preheatImages(urls, stackStripWarmUpPixelSize);
}

// ------------------------------------------------------------ sizes

std::optional<ViewerPixelSize> ViewerImagePipeline::pixelSize(const Path& url) {
    return CachedPaneImages::headerPixelSize(url);
}

std::optional<ViewerPixelSize> ViewerImagePipeline::knownPixelSize(const Path& url) const {
    return images_->fullSizePixelSize(viewer_.currentItem().id, url);
}

// A size that was read is stored under the current photo's id and the URL. A failed read stores
// nothing, so the next call reads the file again.
std::optional<ViewerPixelSize> ViewerImagePipeline::readPixelSize(const Path& url) {
    if (auto known = knownPixelSize(url)) return known;
    auto size = env_.readPixelSize(url);
    if (size) images_->rememberFullSizePixelSize(viewer_.currentItem().id, url, *size);
    return size;
}

std::optional<ViewerPixelSize> ViewerImagePipeline::doviPixelSize(const Image& image) {
    // A non-positive side gives none. For example, a 6000×4000 image gives {6000.0, 4000.0}.
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    return ViewerPixelSize{static_cast<double>(image.width()), static_cast<double>(image.height())};
}

}  // namespace kelvora
