/*
 * Loads Photo Review's main photo through a `CachedPaneImages` holding preview, full-size and
 * panel loaders, while keeping the viewport fields of the culling slice in step.
 * `loadPrimaryPhotoPreview` is the entry for each shown photo: on a new one it resets the
 * per-photo fields and loaders, then asks for the preview and, when zoom or focus needs it, the
 * full preview. Raw files get their full preview prepared on a shared serial lane. Each time a
 * full-size or panel load settles, a full preview becomes known or an owed snapshot arrives, the
 * focus reapply hook runs. `alive_` lets the flush handlers from `watch` find out whether the
 * object is still there.
 */
#include "workspace/photo_review/primary_photo_loading.h"

#include <cmath>
#include <utility>

#include "base/serial_queue.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/review/import_review_badges.h"
#include "engine/sources/import_preview_work.h"
#include "workspace/change_flush.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/scanner_view.h"

namespace kelvora {

namespace {

using Field = CullingField;

// Made on first use and shared by every instance; it is never deleted, so it lasts until the
// process ends.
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
    // Null when the scanner has no analysis for the photo.
    return found == analyses.end() ? nullptr : found->second.get();
}

PrimaryPhotoLoading::PrimaryPhotoLoading(State& state, ScannerView& scanner, Environment environment, QObject* parent)
    : QObject(parent), state_(state), scanner_(scanner), alive_(std::make_shared<PrimaryPhotoLoading*>(this)) {
    if (!environment.fullImageCache) environment.fullImageCache = &ImageMemoryCache::fullSizeImages();
    if (!environment.preparationPool) environment.preparationPool = &processPreparationLane();
    CachedPaneImages::Profile profile;
    profile.preview = {previewMaxPixelSize, previewStartDelayMilliseconds};
    profile.full = {focusMaxPixelSize, focusStartDelayMilliseconds};
    profile.panel = CachedPaneImages::LoaderSpec{aiPanelMaxPixelSize, aiPanelStartDelayMilliseconds};
    profile.fullKeepsShownImage = false;
    profile.drawing = {.previewFirstAtFit = false,
                       .panelStandsIn = true,
                       .previewWhenZoomed = true,
                       .bridgeOnlyWhilePreviewLoads = true};
    images_ = std::make_unique<CachedPaneImages>(std::move(environment), profile);
    // The cache starts on whatever photo the state already names.
    images_->showItem(state_.state().primaryPhotoViewportItemID);
    connect(images_.get(), &CachedPaneImages::changed, this, &PrimaryPhotoLoading::imagesPublished);
}

PrimaryPhotoLoading::~PrimaryPhotoLoading() {
    *alive_ = nullptr;
    disconnect(images_.get(), nullptr, this, nullptr);
}

void PrimaryPhotoLoading::imagesPublished() {
    emit imagesChanged();
    bool settled = false;
    // A publication counts as settled only when a panel or full loader's loaded or failed URL
    // differs from the one last seen; progress-only publications still emit but do not reapply.
    for (auto [loader, seen] : {std::pair{&images_->panelImageLoader(), &panelSeen_},
                                std::pair{&images_->fullImageLoader(), &focusSeen_}}) {
        Seen now{loader->loadedURL(), loader->failedURL()};
        if (now == *seen) continue;
        *seen = std::move(now);
        settled = true;
    }
    if (settled && viewportItem_) reapply(*viewportItem_);
}

void PrimaryPhotoLoading::watch(WorkspaceChangeFlush& flush) {
    std::weak_ptr<PrimaryPhotoLoading*> weak = alive_;
    // The weak pointer both expires and is nulled on destruction, so a flush after destruction
    // does nothing.
    auto follow = [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->followFullSizeDemand();
    };
    flush.addChangeHandler(Field::primaryPhotoTransform, follow);
    flush.addChangeHandler(Field::primaryPhotoFocusKind, follow);
}

bool PrimaryPhotoLoading::wantsFullSizeImage() const {
    const auto& s = state_.state();
    // Full size is wanted when zoomed past fit or while focus is on.
    return CachedPaneImages::wantsFullSize(s.primaryPhotoTransform.preset != PhotoZoomPreset::fit,
                                           s.primaryPhotoFocusKind.has_value());
}

bool PrimaryPhotoLoading::isViewportItem(const Path& id) const {
    return state_.state().primaryPhotoViewportItemID == id;
}

void PrimaryPhotoLoading::renewToken() {
    // A new token each request, then the cache is pointed at the state's current photo again.
    writesTo(state_).set<Field::primaryPhotoFullPreviewToken>(Uuid::random());
    images_->showItem(state_.state().primaryPhotoViewportItemID);
}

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
    // Read before the reset below, so a zoom or focus held on the previous photo still asks for
    // this photo's full size.
    const bool prepareFull = wantsFullSizeImage();
    if (s.primaryPhotoViewportItemID != item.id) {
        writesTo(state_).set<Field::primaryPhotoViewportItemID>(item.id);
        // The transform is reset only when the viewport policy says so for the current transform
        // and focus state.
        if (ImportPrimaryPhotoViewportPolicy::shouldResetTransformForNewItem(s.primaryPhotoTransform,
                                                                            s.primaryPhotoFocusKind.has_value()))
            writesTo(state_).set<Field::primaryPhotoTransform>(PhotoViewportTransform{});
        writesTo(state_).set<Field::primaryPhotoCommand>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoSnapshot>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
        writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(std::nullopt);
        writesTo(state_).set<Field::primaryAIIndicatorMode>(ImportAIIndicatorMode::hidden);
        renewToken();
        primaryPhotoImageLoader().load(std::nullopt, true);
        images_->requestPanelImage(std::nullopt);
        // The previous photo's full-size image goes before the next is asked for.
        dropFocusDisplayImage();
        images_->clearCrops();
    }
    viewportItem_ = item;
    // With no preview yet, the scanner is asked at user priority, and the loader is given no URL.
    if (!item.previewURL) scanner_.requestPreview(item.id, ImportTaskPriority::userInitiated);
    primaryPhotoImageLoader().load(item.previewURL, true);

    if (prepareFull) {
        // The focus image is loaded only with focus on; a plain zoom prepares the full preview
        // alone, after `newPhotoPreparationDelay`.
        loadPrimaryPhotoFullPreview(item, true, s.primaryPhotoFocusKind.has_value(), newPhotoPreparationDelay);
        reapply(item);
        return;
    }
    // Without a full-size need, focus is reapplied only once a complete analysis exists.
    if (const auto* analysis = primaryPhotoAnalysis(scanner_, item.id);
        analysis && analysis->status == ImportAIAnalysisStatus::complete)
        reapply(item);
}

void PrimaryPhotoLoading::loadPrimaryPhotoFullPreview(const ImportMediaItem& item, bool prepareIfMissing,
                                                      bool loadFocusDisplayImage, std::chrono::milliseconds delay) {
    // Keeps the stored item current (e.g. a preview URL that arrived) for the pane's own photo
    // only.
    if (isViewportItem(item.id)) viewportItem_ = item;
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    // A preparation of this photo already waiting or running serves this
    // request too (its result follows the zoom and focus of the moment it lands).
    if (!known && prepareIfMissing && images_->preparingItemID() == item.id && isViewportItem(item.id)) return;
    renewToken();
    // Runs after asynchronous work; it reapplies only if the pane still shows the same photo.
    const auto settle = [this, id = item.id] {
        emit imagesChanged();
        if (viewportItem_ && viewportItem_->id == id) reapply(*viewportItem_);
    };
    // A known full preview is published at once; its pixel size is read asynchronously and settles
    // through `settle`.
    if (known) {
        writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(known);
        images_->requestPanelImage(known);
        images_->followFullSizeDemand(loadFocusDisplayImage || wantsFullSizeImage(), known);
        images_->readFullSizePixelSize(item.id, *known, settle);
        reapply(item);
        return;
    }
    // Only raw files are prepared; the panel loader then finds the decoded image in memory. A
    // preparation with no URL changes nothing.
    if (prepareIfMissing && RawFullPreviewCache::isRawURL(item.url)) {
        CachedPaneImages::Preparation how;
        how.delay = delay;
        // Decoded once at the panel loader's size, which then finds it in memory.
        how.warmUpPixelSize = aiPanelMaxPixelSize;
        how.readPixelSize = true;
        images_->prepareFullPreview(item, how, [this, settle](const CachedPaneImages::Prepared& prepared) {
            if (!prepared.url) return;
            writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(prepared.url);
            images_->requestPanelImage(prepared.url);
            images_->followFullSizeDemand(wantsFullSizeImage(), prepared.url);
            settle();
        });
        return;
    }
    // Reached for a non-raw file with no known full preview, or when preparation was not asked
    // for: the URL, panel image and focus image are all cleared.
    writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(std::nullopt);
    images_->requestPanelImage(std::nullopt);
    dropFocusDisplayImage();
}

void PrimaryPhotoLoading::followFullSizeDemand() {
    // Only the pane's own photo follows the demand.
    if (!viewportItem_ || !isViewportItem(viewportItem_->id)) return;
    const auto& url = state_.state().primaryPhotoFullPreviewURL;
    if (!wantsFullSizeImage() || url) {
        images_->followFullSizeDemand(wantsFullSizeImage(), url);
        return;
    }
    // Zoomed in the pane itself (double click, marquee, picker) before the
    // full-size preview was asked for.
    if (images_->preparingItemID() != viewportItem_->id) loadPrimaryPhotoFullPreview(*viewportItem_, true, false, {});
}

std::optional<PrimaryPhotoLoading::Path> PrimaryPhotoLoading::knownPrimaryPhotoFullPreviewURL(
    const ImportMediaItem& item) const {
    // For the pane's raw photo, the URL stored in state wins over the cache's.
    if (RawFullPreviewCache::isRawURL(item.url) && isViewportItem(item.id))
        if (const auto& url = state_.state().primaryPhotoFullPreviewURL) return url;
    return images_->knownFullPreview(item);
}

// ------------------------------------------------------------ readiness

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageIsLoaded(const ImportMediaItem& item) const {
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    // Loaded means the focus loader holds an image for exactly the known full preview.
    return known && primaryPhotoFocusImageLoader().loadedURL() == known && primaryPhotoFocusImageLoader().image().has_value();
}

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageDidFail(const ImportMediaItem& item) const {
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    return known && primaryPhotoFocusImageLoader().failedURL() == known;
}

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageIsReady(const ImportMediaItem& item) const {
    // A failure counts as ready too, so focus does not wait forever; the display size then falls
    // back to other sources.
    return primaryPhotoFocusDisplayImageIsLoaded(item) || primaryPhotoFocusDisplayImageDidFail(item) ||
           fullSizePixelSize(item).has_value();
}

std::optional<PhotoViewportSize> PrimaryPhotoLoading::fullSizePixelSize(const ImportMediaItem& item) const {
    return images_->fullSizePixelSize(item.id, knownPrimaryPhotoFullPreviewURL(item));
}

// ------------------------------------------------------------ the pane

PaneImage PrimaryPhotoLoading::primaryPhotoViewportImage(const ImportMediaItem& item) const {
    return images_->choose(item.id, item.previewURL, knownPrimaryPhotoFullPreviewURL(item),
                           state_.state().primaryPhotoTransform.preset != PhotoZoomPreset::fit, wantsFullSizeImage());
}

void PrimaryPhotoLoading::handlePrimaryPhotoSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot,
                                                     const ImportMediaItem& item) {
    const auto& viewportID = state_.state().primaryPhotoViewportItemID;
    // A layout of a photo the pane has left.
    if (viewportID && *viewportID != item.id) return;
    std::optional<PhotoViewportSnapshot> stored = snapshot;
    // A zero, negative or non-finite size is stored as no snapshot, which leaves any reapply owed.
    if (stored && !(isFiniteSize(stored->viewportSize) && isFiniteSize(stored->imageSize))) stored.reset();
    writesTo(state_).set<Field::primaryPhotoSnapshot>(stored);
    if (!stored) return;
    // The debt is paid only for the pane's recorded photo; with no photo recorded the flag stays
    // set.
    if (viewportID == item.id && state_.state().primaryPhotoFocusNeedsSnapshotReapply) {
        writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
        reapply(item);
    }
}

void PrimaryPhotoLoading::reapply(const ImportMediaItem& item) {
    // Nothing happens before the focus has installed its hook.
    if (reapplyFocus_) reapplyFocus_(item);
}

}  // namespace kelvora
