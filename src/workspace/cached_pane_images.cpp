/*
 * Loads and chooses the images a photo pane draws: a preview, a full image and an optional panel
 * image, each through its own CachedImageLoader, plus RAW full previews that are prepared or
 * looked up on a worker pool. The pane's own path (setItem, appear, setPreset, release) drives
 * loadItem and loadFullImageIfNeeded; screens that drive their loads themselves use showItem,
 * followFullSizeDemand, requestPanelImage and prepareFullPreview. Pool work runs through postJob,
 * whose result closure is applied on the main thread only while `alive_` still points at the
 * object. Shared carries a generation and the shown photo, so superseded jobs skip their work or
 * drop their results. choose then ranks the loaded images into the one to draw.
 */
#include "workspace/cached_pane_images.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "base/main_thread.h"
#include "base/scheduler.h"
#include "base/work_pools.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/review/import_eye_check_full_crop_loader.h"

namespace kelvora {

namespace {

// Prepared previews and full-size pixel sizes kept; each map is emptied
// when it reaches this many photos (only the shown photo's are needed, the
// rest save a header read or a preparation).
constexpr std::size_t knownMemory = 512;

// Two empty images match, and an empty one never matches a present one. Two present images match
// only when they share pixels, not when their contents are merely equal.
bool sameImage(const std::optional<Image>& a, const std::optional<Image>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sharesPixelsWith(*b);
}

// Rejects NaN, infinities, zero and negative sides, so only a usable size is remembered.
bool isFiniteSize(const PhotoViewportSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

}  // namespace

// What the pool's jobs read: the generation `dropPreparations` renews, the
// photo the screen shows (`setCurrentItem`) and the count of extractions run.
struct CachedPaneImages::Shared {
    std::mutex mutex;
    // Renewed by `dropPreparations`; each job compares it with the value captured when it was set
    // up.
    std::uint64_t generation = 0;
    std::optional<Path> currentItemID;
    // Until `setCurrentItem` sets this flag, every photo counts as current and only the generation
    // is checked; once set, it stays set.
    bool tracksItem = false;
    // Incremented on the pool and read on the main thread by `preparationsRun`, hence atomic.
    std::atomic<std::size_t> started{0};

    // A missing `g` skips the generation check (the size reads use that). For example, with
    // generation 3, a job that captured 2 is stale whatever its photo.
    bool isCurrent(std::optional<std::uint64_t> g, const Path& id) {
        std::lock_guard lock(mutex);
        return (!g || generation == *g) && (!tracksItem || currentItemID == id);
    }
    std::uint64_t current() {
        std::lock_guard lock(mutex);
        return generation;
    }
};

// Fills each missing environment hook with the default one. The full loader uses `fullImageCache`
// when one is given, so warmed-up decodes land where it looks. A panel loader exists only when the
// profile has a panel. Every loader update emits `changed`. `alive_` holds this pointer so that
// weak copies can detect both expiry and destruction.
CachedPaneImages::CachedPaneImages(Environment environment, Profile profile, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      profile_(profile),
      shared_(std::make_shared<Shared>()),
      alive_(std::make_shared<CachedPaneImages*>(this)) {
    if (!env_.preparationPool) env_.preparationPool = &interactivePool();
    if (!env_.scheduler) env_.scheduler = &systemScheduler();
    if (!env_.rememberedFullPreview)
        env_.rememberedFullPreview = [](const ImportMediaItem& item) {
            return RawFullPreviewCache::rememberedFullPreviewURL(item);
        };
    if (!env_.prepareFullPreview)
        env_.prepareFullPreview = [](const ImportMediaItem& item) { return RawFullPreviewCache::prepareFullPreview(item); };
    if (!env_.readPixelSize) env_.readPixelSize = [](const Path& url) { return headerPixelSize(url); };
    if (!env_.makeCropLoader) env_.makeCropLoader = [] { return ImportEyeCheckFullCropLoader::create(); };

    auto fullLoaders = env_.loaders;
    if (env_.fullImageCache) fullLoaders.cache = env_.fullImageCache;
    previewImageLoader_ = CachedImageLoader::create(profile_.preview.maxPixelSize,
                                                    profile_.preview.startDelayMilliseconds, env_.loaders);
    fullImageLoader_ =
        CachedImageLoader::create(profile_.full.maxPixelSize, profile_.full.startDelayMilliseconds, fullLoaders);
    if (profile_.panel)
        panelImageLoader_ = CachedImageLoader::create(profile_.panel->maxPixelSize,
                                                      profile_.panel->startDelayMilliseconds, env_.loaders);
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get(), panelImageLoader_.get()})
        if (loader) loader->setObserver([this] { emit changed(); });
}

CachedPaneImages::~CachedPaneImages() {
    *alive_ = nullptr;
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get(), panelImageLoader_.get()})
        if (loader) loader->setObserver({});
}

std::optional<PhotoViewportSize> CachedPaneImages::headerPixelSize(const Path& url) {
    // Reads only the file header; a missing or non-positive dimension gives none.
    const auto size = photo_metadata::primaryPhotoPixelSize(url);
    if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
    return PhotoViewportSize{static_cast<double>(size->width), static_cast<double>(size->height)};
}

// ------------------------------------------------------------ the pane's own loads

void CachedPaneImages::setItem(const ImportMediaItem& item) {
    // Only a change of id or preview URL reloads; other field changes just replace the stored
    // item. Off screen the load waits for `appear`.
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
    // The second argument is false, so the loaders do not keep the last picture after the pane
    // leaves the screen.
    previewImageLoader_->load(std::nullopt, false);
    fullImageLoader_->load(std::nullopt, false);
    fullPreviewURL_.reset();
    requestedItemID_.reset();
    retainedZoomImage_.reset();
    retainedZoomImageItemID_.reset();
    emit changed();
}

bool CachedPaneImages::isRaw() const { return RawFullPreviewCache::isRawURL(item_.url); }

// The item's preview URL comes first. A RAW file without one uses the full preview URL, which is
// empty until it is looked up or prepared. Any other file is its own preview.
std::optional<CachedPaneImages::Path> CachedPaneImages::previewSource() const {
    if (item_.previewURL) return item_.previewURL;
    return isRaw() ? fullPreviewURL_ : std::optional<Path>(item_.url);
}

std::optional<Image> CachedPaneImages::currentFullImage() const {
    // The loaders keep an earlier picture while a new one loads, so an image counts only when it
    // was loaded from the current URL.
    if (!fullPreviewURL_ || fullImageLoader_->loadedURL() != fullPreviewURL_) return std::nullopt;
    return fullImageLoader_->image();
}

std::optional<Image> CachedPaneImages::currentPreviewImage() const {
    const auto source = previewSource();
    if (!source || previewImageLoader_->loadedURL() != source) return std::nullopt;
    return previewImageLoader_->image();
}

std::optional<Image> CachedPaneImages::viewportImage() const {
    // Both flags are "not at fit": when zoomed, retained and bridging images may serve, and the
    // full-size image is wanted.
    return choose(requestedItemID_, previewSource(), fullPreviewURL_, !atFit(), !atFit()).image;
}

CachedPaneImages::Status CachedPaneImages::status() const {
    // Empty without a request. Shown when this photo's own full image or preview is loaded, or
    // when zoomed on a retained picture that belongs to it. Otherwise loading while anything is in
    // flight, and failed once nothing is.
    if (!requestedItemID_) return Status::empty;
    if (currentFullImage() || currentPreviewImage() ||
        (!atFit() && retainedZoomImage_ && retainedZoomImageItemID_ == requestedItemID_))
        return Status::shown;
    return isLoadInFlight() ? Status::loading : Status::failed;
}

bool CachedPaneImages::isLoadInFlight() const {
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get(), panelImageLoader_.get()})
        if (loader && loader->isLoading()) return true;
    // Pool jobs and a pending `prepareFullPreview` count as in flight as well as the loaders.
    return jobsInFlight_ > 0 || preparing_.has_value();
}

void CachedPaneImages::setRetainedZoomImage(std::optional<Image> image) {
    if (!image) {
        retainedZoomImage_.reset();
        retainedZoomImageItemID_.reset();
        return;
    }
    // Whose picture it is: this photo's when it is its current full image
    // or preview, else the one shown before.
    const bool own = sameImage(image, currentFullImage()) || sameImage(image, currentPreviewImage());
    // A foreign picture that is not the one already retained loses its owner, so choose uses it
    // only while a load is under way. Re-retaining the same picture keeps its owner.
    if (own)
        retainedZoomImageItemID_ = requestedItemID_;
    else if (!sameImage(image, retainedZoomImage_))
        retainedZoomImageItemID_.reset();
    retainedZoomImage_ = std::move(image);
}

void CachedPaneImages::loadItem() {
    // Zoomed: what the pane showed stays until the new full image arrives.
    setRetainedZoomImage(atFit() ? std::nullopt : viewportImage());
    requestedItemID_ = item_.id;
    // A RAW photo's full preview is looked up off the main thread (the
    // lookup reads the disk); it is only needed here without a preview URL,
    // since zooming prepares it anyway.
    fullPreviewURL_ = isRaw() ? std::nullopt : std::optional<Path>(item_.url);
    const auto source = previewSource();
    // Without any source the pane shows nothing rather than the last photo.
    previewImageLoader_->load(source, source.has_value());
    // At fit this only empties the full loader; the full image is loaded only when zoomed.
    loadFullImageIfNeeded();
    // The disk lookup is needed only when the RAW file has no preview URL to show at all.
    if (isRaw() && !item_.previewURL) lookUpRememberedPreview();
    emit changed();
}

void CachedPaneImages::loadFullImageIfNeeded() {
    // At fit, no full image is kept. A non-RAW file is its own full image, and a RAW file with a
    // known preview loads it directly. Otherwise the preview is prepared on the pool and decoded
    // into the full cache at the full loader's size.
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
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    Preparation how;
    how.warmUpPixelSize = profile_.full.maxPixelSize;
    how.warmUpCache = env_.fullImageCache;
    // No `stillWanted` check; the result is applied only if the same photo is still requested.
    prepare(item_, how, {}, [weak, id = item_.id](const Prepared& prepared) {
        if (auto self = weak.lock(); self && *self) (*self)->applyPreparedPreview(id, prepared.url);
    });
}

void CachedPaneImages::lookUpRememberedPreview() {
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    // The lookup runs on the pool with a copy of the item; the URL is applied on the main thread
    // through `applyRememberedPreview`.
    postJob([weak, item = item_, lookUp = env_.rememberedFullPreview]() -> std::function<void()> {
        auto url = lookUp(item);
        return [weak, id = item.id, url = std::move(url)] {
            if (auto self = weak.lock(); self && *self) (*self)->applyRememberedPreview(id, url);
        };
    });
}

void CachedPaneImages::applyPreparedPreview(const Path& itemID, const std::optional<Path>& url) {
    // A stale or failed preparation still emits `changed`, since the in-flight count has dropped
    // and `status` may now read failed instead of loading.
    if (requestedItemID_ != itemID || !url) {
        emit changed();
        return;
    }
    fullPreviewURL_ = url;
    fullImageLoader_->load(url, true);
    emit changed();
}

void CachedPaneImages::applyRememberedPreview(const Path& itemID, const std::optional<Path>& url) {
    // A preparation that landed first has set the same URL already.
    if (requestedItemID_ != itemID || !url || fullPreviewURL_ || item_.previewURL) {
        emit changed();
        return;
    }
    fullPreviewURL_ = url;
    // For a RAW file without a preview URL, this remembered URL is also the preview source, so it
    // feeds the preview loader; the full image follows only when zoomed.
    previewImageLoader_->load(url, true);
    loadFullImageIfNeeded();
    emit changed();
}

void CachedPaneImages::presetChanged() {
    // At fit no retained picture is needed. When zooming, the best picture at hand is kept: the
    // own full image, else the own preview, else, while loading, whatever the preview loader still
    // shows.
    if (atFit()) {
        setRetainedZoomImage(std::nullopt);
        emit changed();
        return;
    }
    if (auto full = currentFullImage())
        setRetainedZoomImage(std::move(full));
    else if (auto preview = currentPreviewImage())
        setRetainedZoomImage(std::move(preview));
    else if (isLoadInFlight() && previewImageLoader_->image())
        setRetainedZoomImage(previewImageLoader_->image());
    loadFullImageIfNeeded();
    emit changed();
}

// ------------------------------------------------------------ preparations

void CachedPaneImages::postJob(std::function<std::function<void()>()> job) {
    // Counted on the main thread, and decremented there only if the object still lives. A job that
    // returns an empty function just lowers the count.
    ++jobsInFlight_;
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    env_.preparationPool->post([weak, job = std::move(job)] {
        auto apply = job();
        postToMainThread([weak, apply = std::move(apply)] {
            auto self = weak.lock();
            if (!self || !*self) return;
            --(*self)->jobsInFlight_;
            if (apply) apply();
        });
    });
}

void CachedPaneImages::setCurrentItem(const std::optional<Path>& id) {
    std::lock_guard lock(shared_->mutex);
    shared_->tracksItem = true;
    shared_->currentItemID = id;
}

void CachedPaneImages::dropPreparations() {
    // Bumping the generation makes queued preparations skip their extraction (when
    // `skipWhenSuperseded`) and drop their results on landing.
    preparing_.reset();
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
}

void CachedPaneImages::prepare(const ImportMediaItem& item, Preparation how, std::function<bool()> stillWanted,
                               std::function<void(const Prepared&)> done) {
    // Captured when the call is made, so a `dropPreparations` during the delay already cancels
    // this preparation.
    const std::uint64_t generation = shared_->current();
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    auto start = [weak, generation, item, how, stillWanted = std::move(stillWanted), done = std::move(done)] {
        auto self = weak.lock();
        if (!self || !*self) return;
        CachedPaneImages& images = **self;
        // Passed over within the wait: nothing runs.
        if (stillWanted && !stillWanted()) return;
        if (images.shared_->current() != generation) return;
        ++images.preparationsStarted_;
        // The cache to warm, in order: the preparation's own, the loaders' cache, then the shared
        // one.
        ImageMemoryCache* cache = how.warmUpCache ? how.warmUpCache
                                  : images.env_.loaders.cache ? images.env_.loaders.cache
                                                              : &ImageMemoryCache::shared();
        images.postJob([shared = images.shared_, generation, item, how, cache,
                        prepareFull = images.env_.prepareFullPreview, readSize = images.env_.readPixelSize,
                        done]() -> std::function<void()> {
            // Superseded while it waited on the pool: no extraction.
            if (how.skipWhenSuperseded && !shared->isCurrent(generation, item.id)) return {};
            ++shared->started;
            Prepared prepared;
            // The extraction itself; `started` counts every preparation that reaches it.
            prepared.url = prepareFull(item);
            if (prepared.url) {
                // Decoded once into the cache, where the loader asking next finds it.
                if (how.warmUpPixelSize > 0) (void)cache->loadImage(*prepared.url, how.warmUpPixelSize);
                if (how.readPixelSize) prepared.pixelSize = readSize(*prepared.url);
            }
            // Checked again on the main thread: a generation renewed while extracting drops the
            // result.
            return [shared, generation, prepared = std::move(prepared), done] {
                if (shared->current() != generation) return;
                done(prepared);
            };
        });
    };
    // For example, a zero delay runs `start` synchronously; a longer delay fires on the scheduler
    // and hops to the main thread, because `start` touches members.
    if (how.delay < std::chrono::milliseconds(1)) {
        start();
        return;
    }
    env_.scheduler->scheduleAfter(how.delay, [start = std::move(start)] { postToMainThread(start); });
}

void CachedPaneImages::readPixelSize(const Path& itemID, const Path& url,
                                     std::function<void(std::optional<PhotoViewportSize>)> done) {
    postJob([shared = shared_, itemID, url, readSize = env_.readPixelSize,
             done = std::move(done)]() -> std::function<void()> {
        // The pane moved on: no read.
        std::optional<PhotoViewportSize> size;
        // Checks the photo only, not the generation; a photo no longer shown yields no size.
        if (shared->isCurrent(std::nullopt, itemID)) size = readSize(url);
        return [size, done] { done(size); };
    });
}

std::uint64_t CachedPaneImages::generation() const { return shared_->current(); }

std::size_t CachedPaneImages::preparationsRun() const { return shared_->started.load(); }

// ------------------------------------------------------------ for screens that drive the loads

void CachedPaneImages::showItem(const std::optional<Path>& id) {
    // The tracked photo is set before the generation moves on, so jobs checking either condition
    // see the new photo as current.
    requestedItemID_ = id;
    setCurrentItem(id);
    dropPreparations();
}

void CachedPaneImages::followFullSizeDemand(bool wanted, const std::optional<Path>& url) {
    // Not wanted empties the full loader. Repeating the same URL while it loads, is loaded or has
    // failed does nothing, so a failed file is retried only after another request has come in
    // between.
    const std::optional<Path> request = wanted ? url : std::nullopt;
    // Asking again for the file already asked for would restart its decode.
    auto& full = *fullImageLoader_;
    if (request && request == fullRequest_ &&
        (full.isLoading() || full.loadedURL() == request || full.failedURL() == request))
        return;
    fullRequest_ = request;
    full.load(request, profile_.fullKeepsShownImage);
}

void CachedPaneImages::requestPanelImage(const std::optional<Path>& url) {
    // Without a panel profile, every request is ignored.
    if (!panelImageLoader_) return;
    auto& panel = *panelImageLoader_;
    if (url && url == panelRequest_ && (panel.isLoading() || panel.loadedURL() == url || panel.failedURL() == url))
        return;
    panelRequest_ = url;
    panel.load(url, true);
}

std::optional<CachedPaneImages::Path> CachedPaneImages::knownFullPreview(const ImportMediaItem& item) const {
    // A non-RAW file is its own full preview; a RAW one is known only after a remembered
    // preparation.
    if (!RawFullPreviewCache::isRawURL(item.url)) return item.url;
    if (const auto found = prepared_.find(item.id); found != prepared_.end()) return found->second;
    return std::nullopt;
}

void CachedPaneImages::prepareFullPreview(const ImportMediaItem& item, Preparation how,
                                          std::function<void(const Prepared&)> done) {
    // Marks a preparation as in flight for `isLoadInFlight`; `dropPreparations` clears it.
    preparing_ = item.id;
    const Path id = item.id;
    prepare(
        item, how,
        // Another photo came within the wait: nothing runs.
        [this, id] { return requestedItemID_ == id; },
        [this, id, done = std::move(done)](const Prepared& prepared) {
            // A result for a photo no longer requested changes nothing. At 512 remembered photos
            // the whole map is emptied before the new entry is added.
            if (requestedItemID_ != id) return;
            preparing_.reset();
            if (prepared.url) {
                if (prepared_.size() >= knownMemory) prepared_.clear();
                prepared_[id] = *prepared.url;
                if (prepared.pixelSize) rememberFullSizePixelSize(id, *prepared.url, *prepared.pixelSize);
            }
            if (done) done(prepared);
        });
}

std::optional<PhotoViewportSize> CachedPaneImages::fullSizePixelSize(const Path& itemID,
                                                                     const std::optional<Path>& url) const {
    const auto found = fullSizes_.find(itemID);
    // A size remembered for another URL of the same photo does not count.
    if (found == fullSizes_.end() || found->second.url != url) return std::nullopt;
    return found->second.size;
}

void CachedPaneImages::rememberFullSizePixelSize(const Path& itemID, const Path& url, PhotoViewportSize size) {
    if (!isFiniteSize(size)) return;
    // Invalid sizes are never stored; at 512 photos the whole map is emptied.
    if (fullSizes_.size() >= knownMemory) fullSizes_.clear();
    fullSizes_[itemID] = KnownSize{url, size};
}

void CachedPaneImages::readFullSizePixelSize(const Path& itemID, const Path& url, std::function<void()> done) {
    // Skips a known size or a read already pending for this photo. Only one photo is tracked as
    // pending, so a read for another photo replaces the marker. `done` runs only if the photo is
    // still requested.
    if (fullSizePixelSize(itemID, url)) return;
    if (sizeReadPending_ == itemID) return;
    sizeReadPending_ = itemID;
    std::weak_ptr<CachedPaneImages*> weak = alive_;
    readPixelSize(itemID, url, [weak, itemID, url, done = std::move(done)](std::optional<PhotoViewportSize> size) {
        auto self = weak.lock();
        if (!self || !*self) return;
        CachedPaneImages& images = **self;
        if (images.sizeReadPending_ == itemID) images.sizeReadPending_.reset();
        if (!size || !isFiniteSize(*size)) return;
        images.rememberFullSizePixelSize(itemID, url, *size);
        if (images.requestedItemID_ == itemID && done) done();
    });
}

bool CachedPaneImages::retainImage(std::optional<Image> image, const std::optional<Path>& ownerID) {
    // Returns whether anything changed; a present picture takes the given owner, and an empty one
    // has none.
    if (sameImage(retainedZoomImage_, image)) return false;
    retainedZoomImage_ = std::move(image);
    retainedZoomImageItemID_ = retainedZoomImage_ ? ownerID : std::nullopt;
    return true;
}

PaneImage CachedPaneImages::choose(const std::optional<Path>& id, const std::optional<Path>& preview,
                                   const std::optional<Path>& full, bool zoomed, bool wantsFullSize) const {
    using Source = PaneImage::Source;
    // Priority, with the first present image winning: the own preview at fit (when the rules put
    // it first), the loaded full image, the panel image of the same URL, the retained picture when
    // zoomed, the own preview, then the bridging pictures. For example, zoomed with the full image
    // still loading and a retained picture owned by `id`, the retained picture is drawn with the
    // own preview as its low-resolution image.
    const auto& rules = profile_.drawing;
    PaneImage chosen;
    const bool inFlight = isLoadInFlight();
    std::optional<Image> ownPreview;
    if (preview && previewImageLoader_->loadedURL() == preview) ownPreview = previewImageLoader_->image();
    auto pick = [&chosen](Source source, const std::optional<Image>& image) {
        if (chosen.image || !image) return;
        chosen.source = source;
        chosen.image = image;
    };
    if (!zoomed && rules.previewFirstAtFit) pick(Source::preview, ownPreview);
    if (full && fullImageLoader_->loadedURL() == full) pick(Source::focus, fullImageLoader_->image());
    if (rules.panelStandsIn && panelImageLoader_ && full && panelImageLoader_->loadedURL() == full)
        pick(Source::fullPreview, panelImageLoader_->image());
    // Zoomed: what the pane showed stays until the full image arrives, but
    // another photo's picture only while a load is still under way.
    if (zoomed && (inFlight || (retainedZoomImageItemID_ && retainedZoomImageItemID_ == id)))
        pick(Source::retained, retainedZoomImage_);
    const bool previewCounts = !zoomed || rules.previewWhenZoomed;
    if (previewCounts) pick(Source::preview, ownPreview);
    // The loaders keep the previous photo's picture while this photo's
    // decodes (no blank frame between two photos); once nothing more is
    // loading only this photo's own images count, so a file that cannot be
    // decoded shows the placeholder, never another photo.
    const bool bridging = rules.bridgeOnlyWhilePreviewLoads ? preview && previewImageLoader_->isLoading() : inFlight;
    if (previewCounts && bridging) {
        pick(Source::preview, previewImageLoader_->image());
        if (!zoomed && !rules.bridgeOnlyWhilePreviewLoads) pick(Source::preview, fullImageLoader_->image());
    }
    // Under a larger image of this photo only its own preview stands in.
    if (chosen.image && chosen.source != Source::preview && ownPreview) chosen.lowResolution = ownPreview;
    if (id) chosen.pixelSize = fullSizePixelSize(*id, full);
    // Set whenever a full-size image is wanted but the chosen picture is not the full image
    // itself.
    chosen.waitsForFullSizeImage = wantsFullSize && chosen.source != Source::focus;
    return chosen;
}

void CachedPaneImages::dropAll() {
    // Also renews the generation and clears the tracked photo, so every queued preparation and
    // size read is dropped.
    showItem(std::nullopt);
    for (auto* loader : {previewImageLoader_.get(), fullImageLoader_.get(), panelImageLoader_.get()})
        if (loader) loader->load(std::nullopt, false);
    fullRequest_.reset();
    panelRequest_.reset();
    fullPreviewURL_.reset();
    retainedZoomImage_.reset();
    retainedZoomImageItemID_.reset();
    prepared_.clear();
    fullSizes_.clear();
    sizeReadPending_.reset();
}

// ------------------------------------------------------------ crops

ImportEyeCheckFullCropLoader& CachedPaneImages::cropLoader() {
    // Created on first use only.
    if (!cropLoader_) cropLoader_ = env_.makeCropLoader();
    return *cropLoader_;
}

void CachedPaneImages::clearCrops() {
    if (cropLoader_) cropLoader_->clear();
}

}  // namespace kelvora
