#include "workspace/photo_review/primary_photo_loading.h"

#include <cmath>
#include <utility>

#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/imaging/image_memory_cache.h"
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

PrimaryPhotoLoading::PrimaryPhotoLoading(State& state, ScannerView& scanner, Environment environment, QObject* parent)
    : QObject(parent), state_(state), scanner_(scanner), alive_(std::make_shared<PrimaryPhotoLoading*>(this)) {
    if (!environment.fullImageCache) environment.fullImageCache = &ImageMemoryCache::fullSizeImages();
    if (!environment.preparationPool) environment.preparationPool = &processPreparationLane();
    CachedPaneImages::Profile profile;
    profile.preview = {previewMaxPixelSize, previewStartDelayMilliseconds};
    profile.full = {focusMaxPixelSize, focusStartDelayMilliseconds};
    profile.panel = CachedPaneImages::LoaderSpec{aiPanelMaxPixelSize, aiPanelStartDelayMilliseconds};
    images_ = std::make_unique<CachedPaneImages>(std::move(environment), profile);
    images_->setCurrentItem(state_.state().primaryPhotoViewportItemID);
    connect(images_.get(), &CachedPaneImages::changed, this, &PrimaryPhotoLoading::imagesPublished);
}

PrimaryPhotoLoading::~PrimaryPhotoLoading() {
    *alive_ = nullptr;
    disconnect(images_.get(), nullptr, this, nullptr);
}

void PrimaryPhotoLoading::imagesPublished() {
    emit imagesChanged();
    bool settled = false;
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
    auto follow = [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->followFullSizeDemand();
    };
    flush.addChangeHandler(Field::primaryPhotoTransform, follow);
    flush.addChangeHandler(Field::primaryPhotoFocusKind, follow);
}

std::size_t PrimaryPhotoLoading::preparationsStarted() const { return images_->preparationsRun(); }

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
    images_->setCurrentItem(state_.state().primaryPhotoViewportItemID);
    images_->dropPreparations();
}

void PrimaryPhotoLoading::requestFocusImage(const std::optional<Path>& url) {
    // Asking again for the file already asked for would restart its decode.
    auto& focus = primaryPhotoFocusImageLoader();
    if (url && url == focusRequest_ && (focus.isLoading() || focus.loadedURL() == url || focus.failedURL() == url))
        return;
    focusRequest_ = url;
    focus.load(url, false);
}

void PrimaryPhotoLoading::requestPanelImage(const std::optional<Path>& url) {
    auto& panel = primaryPhotoAIPanelImageLoader();
    if (url && url == panelRequest_ && (panel.isLoading() || panel.loadedURL() == url || panel.failedURL() == url))
        return;
    panelRequest_ = url;
    panel.load(url, true);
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
        primaryPhotoImageLoader().load(std::nullopt, true);
        requestPanelImage(std::nullopt);
        // The previous photo's full-size image goes before the next is asked for.
        requestFocusImage(std::nullopt);
        images_->clearCrops();
    }
    viewportItem_ = item;
    if (!item.previewURL) scanner_.requestPreview(item.id, ImportTaskPriority::userInitiated);
    primaryPhotoImageLoader().load(item.previewURL, true);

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
        CachedPaneImages::Preparation how;
        how.delay = delay;
        // Decoded once at the panel loader's size, which then finds it in memory.
        how.warmUpPixelSize = aiPanelMaxPixelSize;
        how.readPixelSize = true;
        const Path id = item.id;
        images_->prepare(
            item, how,
            // Another photo or request came within the wait: nothing runs.
            [this, token, id] { return state_.state().primaryPhotoFullPreviewToken == token && isViewportItem(id); },
            [this, token, id](const CachedPaneImages::Prepared& prepared) {
                finishPreparation(token, id, prepared.url, prepared.pixelSize);
            });
        return;
    }
    preparing_.reset();
    writesTo(state_).set<Field::primaryPhotoFullPreviewURL>(std::nullopt);
    primaryPhotoAIPanelImageLoader().load(std::nullopt, true);
    panelRequest_.reset();
    requestFocusImage(std::nullopt);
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
    images_->readPixelSize(item.id, url, [this, id = item.id, url](std::optional<PhotoViewportSize> size) {
        if (sizeReadPending_ == id) sizeReadPending_.reset();
        if (!size || !isFiniteSize(*size)) return;
        if (fullSizes_.size() >= fullSizeMemory) fullSizes_.clear();
        fullSizes_[id] = KnownSize{url, *size};
        if (!isViewportItem(id)) return;
        emit imagesChanged();
        if (viewportItem_ && viewportItem_->id == id) reapply(*viewportItem_);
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
    return known && primaryPhotoFocusImageLoader().loadedURL() == known && primaryPhotoFocusImageLoader().image().has_value();
}

bool PrimaryPhotoLoading::primaryPhotoFocusDisplayImageDidFail(const ImportMediaItem& item) const {
    const auto known = knownPrimaryPhotoFullPreviewURL(item);
    return known && primaryPhotoFocusImageLoader().failedURL() == known;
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
    const bool ownPreview = item.previewURL && primaryPhotoImageLoader().loadedURL() == item.previewURL;
    std::optional<Image> preview;
    if (ownPreview || (item.previewURL && primaryPhotoImageLoader().isLoading())) preview = primaryPhotoImageLoader().image();
    if (primaryPhotoFocusDisplayImageIsLoaded(item)) {
        chosen.source = Source::focus;
        chosen.image = primaryPhotoFocusImageLoader().image();
    } else if (known && primaryPhotoAIPanelImageLoader().loadedURL() == known && primaryPhotoAIPanelImageLoader().image()) {
        chosen.source = Source::fullPreview;
        chosen.image = primaryPhotoAIPanelImageLoader().image();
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
    return images_->cropLoader();
}

void PrimaryPhotoLoading::reapply(const ImportMediaItem& item) {
    if (reapplyFocus_) reapplyFocus_(item);
}

}  // namespace kelvora
