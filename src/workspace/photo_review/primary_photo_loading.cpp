#include "workspace/photo_review/primary_photo_loading.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/main_thread.h"
#include "base/scheduler.h"
#include "base/serial_queue.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/review/import_eye_check_full_crop_loader.h"
#include "engine/review/import_review_badges.h"
#include "engine/sources/import_preview_work.h"
#include "workspace/change_flush.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/scanner_view.h"

namespace kelvora {

namespace {

using Field = CullingField;

// Full-size sizes and prepared previews kept; each map is emptied when it
// reaches this many photos (only the shown photo's are needed, the rest
// save a header read or a lookup on the lane).
constexpr std::size_t fullSizeMemory = 512;

Executor& processPreparationLane() {
    static SerialQueue* lane = new SerialQueue("primary-photo-preparation");
    return *lane;
}

bool isFiniteSize(const PhotoViewportSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

}  // namespace

const ImportAIAnalysis* primaryPhotoAnalysis(const ScannerView& scanner, const std::filesystem::path& id) {
    const auto& analyses = scanner.aiAnalyses();
    const auto found = analyses.find(id);
    return found == analyses.end() ? nullptr : found->second.get();
}

// What a worker reads before its work: the latest token and the viewport's photo.
struct PrimaryPhotoLoading::Gate {
    std::mutex mutex;
    Uuid token;
    std::optional<Path> viewportItemID;
    std::atomic<std::size_t> started{0};

    void set(const Uuid& t, const std::optional<Path>& id) {
        std::lock_guard lock(mutex);
        token = t;
        viewportItemID = id;
    }
    bool isCurrent(const std::optional<Uuid>& t, const Path& id) {
        std::lock_guard lock(mutex);
        return (!t || token == *t) && viewportItemID == id;
    }
};

PrimaryPhotoLoading::PrimaryPhotoLoading(State& state, ScannerView& scanner, Environment environment, QObject* parent)
    : QObject(parent),
      state_(state),
      scanner_(scanner),
      env_(std::move(environment)),
      gate_(std::make_shared<Gate>()),
      alive_(std::make_shared<PrimaryPhotoLoading*>(this)) {
    if (!env_.focusLoader.cache) env_.focusLoader.cache = &ImageMemoryCache::fullSizeImages();
    if (!env_.scheduler) env_.scheduler = &systemScheduler();
    if (!env_.preparationLane) env_.preparationLane = &processPreparationLane();
    if (!env_.memoryCache) env_.memoryCache = env_.loaders.cache ? env_.loaders.cache : &ImageMemoryCache::shared();
    if (!env_.prepareFullPreview)
        env_.prepareFullPreview = [](const ImportMediaItem& item) { return RawFullPreviewCache::prepareFullPreview(item); };
    if (!env_.readPixelSize)
        env_.readPixelSize = [](const Path& url) -> std::optional<PhotoViewportSize> {
            const auto size = photo_metadata::primaryPhotoPixelSize(url);
            if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
            return PhotoViewportSize{static_cast<double>(size->width), static_cast<double>(size->height)};
        };
    if (!env_.makeCropLoader) env_.makeCropLoader = [] { return ImportEyeCheckFullCropLoader::create(); };

    previewLoader_ = CachedImageLoader::create(previewMaxPixelSize, previewStartDelayMilliseconds, env_.loaders);
    aiPanelLoader_ = CachedImageLoader::create(aiPanelMaxPixelSize, aiPanelStartDelayMilliseconds, env_.loaders);
    focusLoader_ = CachedImageLoader::create(focusMaxPixelSize, focusStartDelayMilliseconds, env_.focusLoader);
    gate_->set(state_.state().primaryPhotoFullPreviewToken, state_.state().primaryPhotoViewportItemID);

    // A loader that published: the pane redraws. A full preview or focus
    // image that arrived (or failed) may settle a pending focus zoom.
    previewLoader_->setObserver([this] { emit imagesChanged(); });
    auto settling = [this](CachedImageLoader& loader) {
        return [this, &loader, seen = std::pair<std::optional<Path>, std::optional<Path>>{}]() mutable {
            emit imagesChanged();
            auto now = std::pair(loader.loadedURL(), loader.failedURL());
            if (now == seen) return;
            seen = std::move(now);
            if (viewportItem_) reapply(*viewportItem_);
        };
    };
    aiPanelLoader_->setObserver(settling(*aiPanelLoader_));
    focusLoader_->setObserver(settling(*focusLoader_));
}

PrimaryPhotoLoading::~PrimaryPhotoLoading() {
    *alive_ = nullptr;
    for (auto* loader : {previewLoader_.get(), aiPanelLoader_.get(), focusLoader_.get()}) loader->setObserver({});
}

void PrimaryPhotoLoading::watch(WorkspaceChangeFlush& flush) {
    std::weak_ptr<PrimaryPhotoLoading*> weak = alive_;
    auto follow = [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->followFullSizeDemand();
    };
    flush.addChangeHandler(Field::primaryPhotoTransform, follow);
    flush.addChangeHandler(Field::primaryPhotoFocusKind, follow);
}

std::size_t PrimaryPhotoLoading::preparationsStarted() const { return gate_->started.load(); }

bool PrimaryPhotoLoading::wantsFullSizeImage() const {
    const auto& s = state_.state();
    return ImportPrimaryPhotoViewportPolicy::shouldPrepareFullPreviewForNewItem(s.primaryPhotoTransform,
                                                                               s.primaryPhotoFocusKind.has_value());
}

bool PrimaryPhotoLoading::isViewportItem(const Path& id) const {
    return state_.state().primaryPhotoViewportItemID == id;
}

void PrimaryPhotoLoading::renewToken() {
    writesTo(state_).set<Field::primaryPhotoFullPreviewToken>(Uuid::random());
    gate_->set(state_.state().primaryPhotoFullPreviewToken, state_.state().primaryPhotoViewportItemID);
}

void PrimaryPhotoLoading::requestFocusImage(const std::optional<Path>& url) {
    // Asking again for the file already asked for would restart its decode.
    if (url && url == focusRequest_ && (focusLoader_->isLoading() || focusLoader_->loadedURL() == url ||
                                        focusLoader_->failedURL() == url))
        return;
    focusRequest_ = url;
    focusLoader_->load(url, false);
}

void PrimaryPhotoLoading::requestPanelImage(const std::optional<Path>& url) {
    if (url && url == panelRequest_ && (aiPanelLoader_->isLoading() || aiPanelLoader_->loadedURL() == url ||
                                        aiPanelLoader_->failedURL() == url))
        return;
    panelRequest_ = url;
    aiPanelLoader_->load(url, true);
}

void PrimaryPhotoLoading::dropFocusDisplayImage() { requestFocusImage(std::nullopt); }

// ------------------------------------------------------------ loading

std::string PrimaryPhotoLoading::primaryPhotoPreviewTaskID(const ImportMediaItem& item) const {
    std::string id = "file://" + item.id.string();
    id += "|";
    id += item.previewURL ? item.previewURL->string() : std::string("missing");
    id += "|";
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(scanner_, item.id);
    id += analysis ? std::string(toString(analysis->status)) : std::string("none");
    return id;
}

void PrimaryPhotoLoading::loadPrimaryPhotoPreview(const ImportMediaItem& item) {
    const auto& s = state_.state();
    const bool prepareFull = wantsFullSizeImage();
    if (s.primaryPhotoViewportItemID != item.id) {
        writesTo(state_).set<Field::primaryPhotoViewportItemID>(item.id);
        if (ImportPrimaryPhotoViewportPolicy::shouldResetTransformForNewItem(s.primaryPhotoTransform,
                                                                            s.primaryPhotoFocusKind.has_value()))
            writesTo(state_).set<Field::primaryPhotoTransform>(PhotoViewportTransform{});
        writesTo(state_).set<Field::primaryPhotoCommand>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoSnapshot>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(std::nullopt);
        writesTo(state_).set<Field::primaryAIIndicatorMode>(ImportAIIndicatorMode::hidden);
        renewToken();
        preparing_.reset();
        previewLoader_->load(std::nullopt, true);
        requestPanelImage(std::nullopt);
        // The previous photo's full-size image goes before the next is asked for.
        requestFocusImage(std::nullopt);
        if (cropLoader_) cropLoader_->clear();
    }
    viewportItem_ = item;
    if (!item.previewURL) scanner_.requestPreview(item.id, ImportTaskPriority::userInitiated);
    previewLoader_->load(item.previewURL, true);

    if (prepareFull) {
        loadPrimaryPhotoFullPreview(item, true, s.primaryPhotoFocusKind.has_value(), newPhotoPreparationDelay);
        reapply(item);
        return;
    }
    if (const auto* analysis = primaryPhotoAnalysis(scanner_, item.id);
        analysis && analysis->status == ImportAIAnalysisStatus::complete)
        reapply(item);
}

void PrimaryPhotoLoading::loadPrimaryPhotoFullPreview(const ImportMediaItem& item, bool prepareIfMissing,
                                                      bool loadFocusDisplayImage, std::chrono::milliseconds delay) {
    if (isViewportItem(item.id)) viewportItem_ = item;
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    // A preparation of this photo already waiting or running serves this
    // request too (its result follows the zoom and focus of the moment it lands).
    if (!known && prepareIfMissing && preparing_ == item.id && isViewportItem(item.id)) return;
    renewToken();
    const Uuid token = state_.state().primaryPhotoFullPreviewToken;
    if (known) {
        preparing_.reset();
        writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(known);
        requestPanelImage(known);
        requestFocusImage(loadFocusDisplayImage || wantsFullSizeImage() ? known : std::nullopt);
        readFullSizePixelSize(item, *known);
        reapply(item);
        return;
    }
    if (prepareIfMissing && RawFullPreviewCache::isRawURL(item.url)) {
        preparing_ = item.id;
        if (delay < std::chrono::milliseconds(1)) {
            startPreparation(token, item);
            return;
        }
        std::weak_ptr<PrimaryPhotoLoading*> weak = alive_;
        env_.scheduler->scheduleAfter(delay, [weak, token, item] {
            postToMainThread([weak, token, item] {
                auto self = weak.lock();
                if (!self || !*self) return;
                PrimaryPhotoLoading& loading = **self;
                // Another photo or request came within the wait: nothing runs.
                if (loading.state_.state().primaryPhotoFullPreviewToken != token || !loading.isViewportItem(item.id))
                    return;
                loading.startPreparation(token, item);
            });
        });
        return;
    }
    preparing_.reset();
    writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(std::nullopt);
    aiPanelLoader_->load(std::nullopt, true);
    panelRequest_.reset();
    requestFocusImage(std::nullopt);
}

void PrimaryPhotoLoading::startPreparation(const Uuid& token, const ImportMediaItem& item) {
    std::weak_ptr<PrimaryPhotoLoading*> weak = alive_;
    env_.preparationLane->post([weak, gate = gate_, token, item, prepare = env_.prepareFullPreview,
                                readSize = env_.readPixelSize, cache = env_.memoryCache] {
        // Superseded while it waited in the lane: no extraction.
        if (!gate->isCurrent(token, item.id)) return;
        ++gate->started;
        std::optional<Path> url = prepare(item);
        std::optional<PhotoViewportSize> size;
        if (url) {
            // Decoded once at the panel loader's size, which then finds it in memory.
            (void)cache->loadImage(*url, aiPanelMaxPixelSize);
            size = readSize(*url);
        }
        postToMainThread([weak, token, id = item.id, url = std::move(url), size] {
            if (auto self = weak.lock(); self && *self) (*self)->finishPreparation(token, id, url, size);
        });
    });
}

void PrimaryPhotoLoading::finishPreparation(const Uuid& token, const Path& id, const std::optional<Path>& url,
                                            std::optional<PhotoViewportSize> size) {
    if (state_.state().primaryPhotoFullPreviewToken != token || !isViewportItem(id)) return;
    preparing_.reset();
    if (!url) return;
    if (prepared_.size() >= fullSizeMemory) prepared_.clear();
    prepared_[id] = *url;
    if (size && isFiniteSize(*size)) {
        if (fullSizes_.size() >= fullSizeMemory) fullSizes_.clear();
        fullSizes_[id] = KnownSize{*url, *size};
    }
    writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(url);
    requestPanelImage(url);
    requestFocusImage(wantsFullSizeImage() ? url : std::nullopt);
    emit imagesChanged();
    if (viewportItem_ && viewportItem_->id == id) reapply(*viewportItem_);
}

void PrimaryPhotoLoading::readFullSizePixelSize(const ImportMediaItem& item, const Path& url) {
    if (const auto found = fullSizes_.find(item.id); found != fullSizes_.end() && found->second.url == url) return;
    if (sizeReadPending_ == item.id) return;
    sizeReadPending_ = item.id;
    std::weak_ptr<PrimaryPhotoLoading*> weak = alive_;
    env_.preparationLane->post([weak, gate = gate_, id = item.id, url, readSize = env_.readPixelSize] {
        // The pane moved on: no read.
        std::optional<PhotoViewportSize> size;
        const bool current = gate->isCurrent(std::nullopt, id);
        if (current) size = readSize(url);
        postToMainThread([weak, id, url, size] {
            auto self = weak.lock();
            if (!self || !*self) return;
            PrimaryPhotoLoading& loading = **self;
            if (loading.sizeReadPending_ == id) loading.sizeReadPending_.reset();
            if (!size || !isFiniteSize(*size)) return;
            if (loading.fullSizes_.size() >= fullSizeMemory) loading.fullSizes_.clear();
            loading.fullSizes_[id] = KnownSize{url, *size};
            if (!loading.isViewportItem(id)) return;
            emit loading.imagesChanged();
            if (loading.viewportItem_ && loading.viewportItem_->id == id) loading.reapply(*loading.viewportItem_);
        });
    });
}

void PrimaryPhotoLoading::followFullSizeDemand() {
    if (!viewportItem_ || !isViewportItem(viewportItem_->id)) return;
    if (!wantsFullSizeImage()) {
        requestFocusImage(std::nullopt);
        return;
    }
    if (const auto& url = state_.state().primaryPhotoFullPreviewURL) {
        requestFocusImage(url);
        return;
    }
    // Zoomed in the pane itself (double click, marquee, picker) before the
    // full-size preview was asked for.
    if (preparing_ != viewportItem_->id) loadPrimaryPhotoFullPreview(*viewportItem_, true, false, {});
}

std::optional<PrimaryPhotoLoading::Path> PrimaryPhotoLoading::knownPrimaryPhotoFullPreviewURL(
    const ImportMediaItem& item) const {
    if (!RawFullPreviewCache::isRawURL(item.url)) return item.url;
    if (isViewportItem(item.id))
        if (const auto& url = state_.state().primaryPhotoFullPreviewURL) return url;
    if (const auto found = prepared_.find(item.id); found != prepared_.end()) return found->second;
    return std::nullopt;
}

// ------------------------------------------------------------ readiness

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageIsLoaded(const ImportMediaItem& item) const {
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    return known && focusLoader_->loadedURL() == known && focusLoader_->image().has_value();
}

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageDidFail(const ImportMediaItem& item) const {
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    return known && focusLoader_->failedURL() == known;
}

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageIsReady(const ImportMediaItem& item) const {
    return primaryPhotoFocusDisplayImageIsLoaded(item) || primaryPhotoFocusDisplayImageDidFail(item) ||
           fullSizePixelSize(item).has_value();
}

std::optional<PhotoViewportSize> PrimaryPhotoLoading::fullSizePixelSize(const ImportMediaItem& item) const {
    const auto found = fullSizes_.find(item.id);
    if (found == fullSizes_.end()) return std::nullopt;
    if (found->second.url != knownPrimaryPhotoFullPreviewURL(item)) return std::nullopt;
    return found->second.size;
}

// ------------------------------------------------------------ the pane

PrimaryPhotoViewportImage PrimaryPhotoLoading::primaryPhotoViewportImage(const ImportMediaItem& item) const {
    using Source = PrimaryPhotoViewportImage::Source;
    PrimaryPhotoViewportImage chosen;
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    // The preview loader keeps the previous photo's image while this
    // photo's preview decodes (no blank frame between two photos); once it
    // has nothing more to load for this photo, only this photo's own
    // preview counts, so a file that cannot be decoded shows the placeholder,
    // never another photo.
    const bool ownPreview = item.previewURL && previewLoader_->loadedURL() == item.previewURL;
    std::optional<Image> preview;
    if (ownPreview || (item.previewURL && previewLoader_->isLoading())) preview = previewLoader_->image();
    if (primaryPhotoFocusDisplayImageIsLoaded(item)) {
        chosen.source = Source::focus;
        chosen.image = focusLoader_->image();
    } else if (known && aiPanelLoader_->loadedURL() == known && aiPanelLoader_->image()) {
        chosen.source = Source::fullPreview;
        chosen.image = aiPanelLoader_->image();
    } else if (preview) {
        chosen.source = Source::preview;
        chosen.image = preview;
    }
    // Under a larger image of this photo only its own preview stands in.
    if (chosen.source != Source::preview && ownPreview) chosen.lowResolution = preview;
    chosen.pixelSize = fullSizePixelSize(item);
    chosen.waitsForFullSizeImage = wantsFullSizeImage() && chosen.source != Source::focus;
    return chosen;
}

void PrimaryPhotoLoading::handlePrimaryPhotoSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot,
                                                     const ImportMediaItem& item) {
    const auto& viewportID = state_.state().primaryPhotoViewportItemID;
    // A layout of a photo the pane has left.
    if (viewportID && *viewportID != item.id) return;
    std::optional<PhotoViewportSnapshot> stored = snapshot;
    if (stored && !(isFiniteSize(stored->viewportSize) && isFiniteSize(stored->imageSize))) stored.reset();
    writesTo(state_).set<Field::primaryPhotoSnapshot>(stored);
    if (!stored) return;
    if (viewportID == item.id && state_.state().primaryPhotoFocusNeedsSnapshotReapply) {
        writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
        reapply(item);
    }
}

ImportEyeCheckFullCropLoader& PrimaryPhotoLoading::primaryPhotoFocusEvidenceCropLoader() {
    if (!cropLoader_) cropLoader_ = env_.makeCropLoader();
    return *cropLoader_;
}

void PrimaryPhotoLoading::reapply(const ImportMediaItem& item) {
    if (reapplyFocus_) reapplyFocus_(item);
}

}  // namespace kelvora
