/*
 * Drives one on-screen presentation of the photo viewer: which photo is current, how keys and
 * clicks move through the step list, and which loads, sidebar updates and focus steps follow each
 * move. Each public mutator opens a Batch. The outermost Batch's destructor runs
 * runChangeHandlers, which compares the photo, its preview URL, the two loaders' files, the AI
 * analysis and the zoom preset with `seen_`, calls the matching handler, then emits `changed`
 * once. Mutators therefore only set `currentID_`/`currentIndex_` and the pending flags. Deferred
 * work (EXIF reads, toast dismissal, sidebar image) runs later on the main thread through a weak
 * copy of `alive_` plus a token or URL check.
 */
#include "workspace/viewer/viewer_session.h"

#include <algorithm>
#include <utility>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/core/dovi_key.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/imaging/photo_exif_service.h"
#include "engine/sources/import_preview_work.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/scanner_view.h"
#include "workspace/viewer/viewer_texts.h"

namespace kelvora {

// Only the outermost Batch (depth 1) does the work. For example, setInputs opens one and
// syncCurrentItemFromParent a second, so the inner destructor just takes depth from 2 to 1.
ViewerSession::Batch::~Batch() {
    if (session_.depth_ > 1) {
        --session_.depth_;
        return;
    }
    // Runs while depth is still 1, so Batches opened by the handlers themselves count as nested
    // and cannot re-enter this work.
    session_.runChangeHandlers();
    --session_.depth_;
    // Emitted after depth is back to 0, so a slot that calls into the session starts a fresh
    // outermost batch of its own.
    if (session_.changedPending_) {
        session_.changedPending_ = false;
        emit session_.changed();
    }
}

namespace {

bool sameIDs(const std::vector<ImportMediaItem>& a, const std::vector<ImportMediaItem>& b) {
    // Equal means the same count and the same ids in the same order; items that differ only in
    // other fields count as the same list.
    return std::ranges::equal(a, b, {}, &ImportMediaItem::id, &ImportMediaItem::id);
}

}  // namespace

ViewerSession::ViewerSession(ScannerView& scanner, ImportViewerSidebarContext& sidebarContext, ViewerInputs inputs,
                             ViewerImagePipeline::Environment environment, QObject* parent)
    : QObject(parent),
      scanner_(scanner),
      sidebarContext_(sidebarContext),
      inputs_(std::move(inputs)),
      alive_(std::make_shared<ViewerSession*>(this)) {
    // Each collaborator falls back to the process-wide default when the environment leaves it
    // empty.
    scheduler_ = environment.scheduler ? environment.scheduler : &systemScheduler();
    exifPool_ = environment.exifPool ? environment.exifPool : &utilityPool();
    readExif_ = environment.readExif ? environment.readExif
                                     : [](const Path& url) { return PhotoExifService::readSummary(url.string()); };
    // The three fields above must be read from `environment` first, since it is moved into the
    // pipeline here.
    pipeline_ = std::make_unique<ViewerImagePipeline>(*this, std::move(environment));
    focus_ = std::make_unique<ViewerFocus>(*this);
    aiPanels_ = std::make_unique<ViewerAIPanels>(*this);
    // A zoom change made on the sidebar context reaches onZoomStepChanged through the next check.
    connect(&sidebarContext_, &ImportViewerSidebarContext::transformChanged, this, [this] { requestCheck(); });
}

ViewerSession::~ViewerSession() {
    // Callbacks already queued on the main thread are not cancelled here; they find `alive_` gone
    // and return.
    exifWait_.cancel();
    toastWait_.cancel();
}

void ViewerSession::setInputs(ViewerInputs inputs) {
    Batch batch(*this);
    // Both values are captured before the move below overwrites the old inputs.
    const Path previousItemID = inputs_.item.id;
    const bool sameList = sameIDs(inputs_.items, inputs.items);
    inputs_ = std::move(inputs);
    changedPending_ = true;
    // Before appear the inputs are only stored; appear reads them then.
    if (!appeared_) return;
    if (inputs_.item.id != previousItemID) syncCurrentItemFromParent();
    if (!sameList) syncCurrentIndexFromItems();
    checkPending_ = true;
}

ImportStackStripPlacement ViewerSession::stackStripPlacement() const {
    // The live getter wins; the settings snapshot in the inputs serves when none is given.
    return inputs_.stackStripPlacement ? inputs_.stackStripPlacement() : inputs_.settings.importStackStripPlacement;
}

void ViewerSession::setStackStripPlacement(ImportStackStripPlacement placement) {
    Batch batch(*this);
    if (inputs_.setStackStripPlacement) inputs_.setStackStripPlacement(placement);
    changedPending_ = true;
}

void ViewerSession::appear() {
    Batch batch(*this);
    appeared_ = true;
    // 1-4: indicators hidden, the current photo and its position, focus.
    aiIndicatorMode_ = ImportAIIndicatorMode::hidden;
    // A current photo already set, by an earlier appear or a navigation, stays; only a session
    // without one takes the input item.
    if (!currentID_) currentID_ = inputs_.item.id;
    if (!currentIndex_) currentIndex_ = firstPosition(currentID_ ? currentID_ : std::optional<Path>(inputs_.item.id));
    viewerHasFocus_ = true;
    // The handlers watch from here on, not the first values.
    const ImportMediaItem current = currentItem();
    seen_.currentItemID = current.id;
    seen_.previewURL = current.previewURL;
    seen_.analysis = currentAIAnalysis().get();
    seen_.preset = sidebarContext_.transform().preset;
    // 5-7: the sidebar, the images, the strip's previews.
    activateSidebar(current);
    pipeline_->loadCurrentPreview();
    pipeline_->warmUpStackStripPreviews(stackStripWarmUpLimit);
    // Read after the loads start, so a loader that already finished counts as seen rather than as
    // a change.
    seen_.previewLoaded = pipeline_->previewImageLoader().loadedURL();
    seen_.fullLoaded = pipeline_->fullImageLoader().loadedURL();
    changedPending_ = true;
}

void ViewerSession::disappear() {
    Batch batch(*this);
    appeared_ = false;
    // Fresh tokens make an EXIF result or toast dismissal already posted to the main thread drop
    // itself; the cancels stop waits that have not fired yet. The current photo is kept for the
    // next appear.
    exifLoadToken_ = Uuid::random();
    exifWait_.cancel();
    navigationToastDismissToken_ = Uuid::random();
    toastWait_.cancel();
    pipeline_->dropAll();
    sidebarContext_.reset();
    changedPending_ = true;
}

void ViewerSession::refresh() {
    Batch batch(*this);
    checkPending_ = true;
    // Views that show other photos of the list (the Moment strip) follow the scanner too.
    changedPending_ = true;
}

void ViewerSession::setAIIndicatorMode(ImportAIIndicatorMode mode) {
    // Returning before the Batch means an unchanged value emits no `changed`.
    if (aiIndicatorMode_ == mode) return;
    Batch batch(*this);
    aiIndicatorMode_ = mode;
    changedPending_ = true;
}

void ViewerSession::setShowStackStrip(bool show) {
    if (showStackStrip_ == show) return;
    Batch batch(*this);
    showStackStrip_ = show;
    changedPending_ = true;
}

void ViewerSession::setNavigationToast(std::optional<ImportViewerNavigationToast> toast) {
    if (navigationToast_ == toast) return;
    Batch batch(*this);
    navigationToast_ = std::move(toast);
    changedPending_ = true;
}

void ViewerSession::setViewerHasFocus(bool focused) {
    if (viewerHasFocus_ == focused) return;
    Batch batch(*this);
    viewerHasFocus_ = focused;
    changedPending_ = true;
}

// ------------------------------------------------------------ current photo

std::optional<std::size_t> ViewerSession::firstPosition(const std::optional<Path>& id) const {
    // Linear search: with duplicate ids the first position wins, and an id not in the list gives
    // nullopt.
    if (!id) return std::nullopt;
    const auto found = std::ranges::find(inputs_.items, *id, &ImportMediaItem::id);
    if (found == inputs_.items.end()) return std::nullopt;
    return static_cast<std::size_t>(found - inputs_.items.begin());
}

ImportMediaItem ViewerSession::currentItem() const {
    const Path id = currentID_ ? *currentID_ : inputs_.item.id;
    // The scanner's live copy is preferred; the size check skips an index that points past the
    // scanner's list.
    if (const auto position = scanner_.index(id)) {
        const auto& list = scanner_.list();
        if (*position < list.size()) return list[*position];
    }
    if (auto own = currentSnapshotItem()) return std::move(*own);
    return inputs_.item;
}

std::optional<ImportMediaItem> ViewerSession::currentSnapshotItem() const {
    // A stored index in range wins without comparing ids; only without one is the id searched.
    if (currentIndex_ && *currentIndex_ < inputs_.items.size()) return inputs_.items[*currentIndex_];
    const Path id = currentID_ ? *currentID_ : inputs_.item.id;
    if (const auto position = firstPosition(id)) return inputs_.items[*position];
    return std::nullopt;
}

std::shared_ptr<const ImportAIAnalysis> ViewerSession::currentAIAnalysis() const {
    const Path id = currentID_ ? *currentID_ : inputs_.item.id;
    const auto& analyses = scanner_.aiAnalyses();
    const auto found = analyses.find(id);
    // Null when the scanner holds no analysis for the photo.
    return found == analyses.end() ? nullptr : found->second;
}

const ImportAIIndicators::Marks& ViewerSession::currentAIIndicatorMarks() const {
    const Path id = currentID_ ? *currentID_ : inputs_.item.id;
    const auto analysis = currentAIAnalysis();
    // The cache key pairs the id with the scanner's analyses revision, so any new revision
    // rebuilds the marks.
    return indicatorMarks_.marks({id.string(), scanner_.aiAnalysesRevision()}, analysis.get());
}

bool ViewerSession::isAtFit() const { return sidebarContext_.transform().preset == PhotoZoomPreset::fit; }

void ViewerSession::syncCurrentItemFromParent() {
    Batch batch(*this);
    const Path newID = inputs_.item.id;
    // Same id: only its position in a possibly new list is refreshed, with no preview request or
    // focus step.
    if (currentID_ == newID) {
        syncCurrentIndexFromItems();
        return;
    }
    // Taken before `currentID_` changes, so the focus state and the retained image refer to the
    // photo leaving the screen.
    const Path previousID = currentItem().id;
    scanner_.requestPreview(newID, ImportTaskPriority::userInitiated);
    focusMode_.prepareNavigation(previousID, newID);
    pipeline_->retainBestVisibleImageForZoomTransition();
    currentID_ = newID;
    currentIndex_ = firstPosition(newID);
    // The handlers run at the batch end and see the new id, which triggers onCurrentItemIDChanged.
    checkPending_ = true;
    changedPending_ = true;
}

void ViewerSession::syncCurrentIndexFromItems() {
    // With no own current id the input item is in use, so there is no position to track.
    if (!currentID_) return;
    const auto position = firstPosition(currentID_);
    // No Batch is opened when the position is unchanged, so nothing is emitted.
    if (position == currentIndex_) return;
    Batch batch(*this);
    currentIndex_ = position;
    changedPending_ = true;
}

void ViewerSession::closeViewer() {
    if (inputs_.onClose) inputs_.onClose(currentItem().id);
}

// ------------------------------------------------------------ focus mode and AI panels

void ViewerSession::attemptPendingNavigationFocus() { focus_->attemptPendingNavigationFocus(); }
void ViewerSession::updateAIPanelImage() { aiPanels_->updateAIPanelImage(); }
void ViewerSession::rearmPendingFocus() { focus_->rearm(); }
void ViewerSession::resetFocusMode() { focusMode_ = ImportViewerFocusModeState{}; }

void ViewerSession::cycleFocusZoom(bool reverse) {
    Batch batch(*this);
    focus_->cycleFocusZoom(reverse);
    changedPending_ = true;
}

// ------------------------------------------------------------ keys and navigation

ViewerKeyContext ViewerSession::keyContext() const {
    // Built on each key, so a changed shortcut setting applies from the next key press.
    return {.shortcuts = ImportKeyShortcuts::from(inputs_.settings),
            .canShowInternalDiagnostics = inputs_.canShowInternalDiagnostics};
}

bool ViewerSession::handleViewerKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    return perform(viewerKeyDown(key, modifiers, keyContext()));
}

bool ViewerSession::handleFocusedViewerKey(const std::optional<DoviKey>& key) {
    return perform(viewerFocusedKeyPress(key, keyContext()));
}

bool ViewerSession::perform(const ViewerKeyCommand& command) {
    if (!command.consumed) return false;
    using Action = ViewerKeyAction;
    // Handled before the switch and without a Batch: onClose may delete the session, and a Batch
    // destructor would then run on a destroyed object.
    if (command.action == Action::close) {
        // The workspace may drop this session inside; touch nothing after.
        closeViewer();
        return true;
    }
    switch (command.action) {
        // Listed so the switch covers every action; both cases are already settled above.
        case Action::none:
        case Action::close: break;
        case Action::moveHorizontally: moveHorizontally(command.value); break;
        case Action::moveToAdjacentBurst: moveToAdjacentBurst(command.value); break;
        case Action::move: move(command.value); break;
        case Action::toggleZoom: toggleZoom(); break;
        case Action::toggleAIIndicators: toggleAIIndicators(); break;
        case Action::cycleFocusZoom: cycleFocusZoom(command.value != 0); break;
        case Action::toggleInternalScoreDetails: toggleInternalScoreDetails(); break;
        case Action::clearKeeperState: clearCurrentKeeperState(); break;
        case Action::setRatingAndMove: setRatingAndMove(command.value); break;
        case Action::markKeeperAndMove: markKeeperAndMove(); break;
    }
    return true;
}

void ViewerSession::move(int step) {
    const ImportMediaItem current = currentItem();
    // Falls back to searching the current id; a photo absent from `items` cannot step.
    const auto start = currentIndex_ ? currentIndex_ : firstPosition(current.id);
    if (!start || inputs_.items.empty()) return;
    // Signed 64-bit arithmetic keeps start+step from wrapping below zero. With 5 items at index 4,
    // step +1 clamps to 4 and returns; at index 0, step -1 clamps to 0 and returns.
    const auto last = static_cast<std::int64_t>(inputs_.items.size()) - 1;
    const auto target = static_cast<std::size_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(*start) + step, 0, last));
    if (target == *start) return;
    Batch batch(*this);
    const Path targetID = inputs_.items[target].id;
    // Both run before the index and id change, while the old photo is still current.
    focusMode_.prepareNavigation(current.id, targetID);
    pipeline_->retainBestVisibleImageForZoomTransition();
    currentIndex_ = target;
    currentID_ = targetID;
    checkPending_ = true;
    changedPending_ = true;
}

void ViewerSession::selectStackStripItem(const ImportMediaItem& item) {
    const auto position = firstPosition(item.id);
    // A photo missing from `items` is ignored before anything is requested.
    if (!position) return;
    const ImportMediaItem current = currentItem();
    if (current.id == item.id) return;
    Batch batch(*this);
    scanner_.requestPreview(item.id, ImportTaskPriority::userInitiated);
    focusMode_.prepareNavigation(current.id, item.id);
    pipeline_->retainBestVisibleImageForZoomTransition();
    currentIndex_ = position;
    currentID_ = item.id;
    checkPending_ = true;
    changedPending_ = true;
}

void ViewerSession::moveHorizontally(int direction) {
    if (!inputs_.usesMomentNavigation) {
        move(direction);
        return;
    }
    // Without the callback, or when it returns nothing, the viewer stays put.
    if (!inputs_.onMoveToAdjacentMoment) return;
    if (auto result = inputs_.onMoveToAdjacentMoment(currentItem().id, direction)) applyMomentNavigation(*result);
}

void ViewerSession::moveToAdjacentBurst(int direction) {
    // Ctrl+arrow does nothing outside Moment navigation.
    if (!inputs_.usesMomentNavigation || !inputs_.onMoveToAdjacentBurst) return;
    if (auto result = inputs_.onMoveToAdjacentBurst(direction)) applyMomentNavigation(*result);
}

void ViewerSession::applyMomentNavigation(const ImportViewerMomentNavigationResult& result) {
    Batch batch(*this);
    const Path targetID = result.item.id;
    scanner_.requestPreview(targetID, ImportTaskPriority::userInitiated);
    focusMode_.prepareNavigation(currentItem().id, targetID);
    pipeline_->retainBestVisibleImageForZoomTransition();
    currentID_ = targetID;
    const auto found = std::ranges::find(result.items, targetID, &ImportMediaItem::id);
    // The position comes from the result's list, since `items` still holds the old list until the
    // next setInputs. A target absent from it leaves no position.
    currentIndex_ = found == result.items.end() ? std::nullopt
                                                : std::optional<std::size_t>(found - result.items.begin());
    checkPending_ = true;
    changedPending_ = true;
    if (result.burstCrossing) showBurstCrossingToast(*result.burstCrossing);
}

void ViewerSession::showBurstCrossingToast(const ImportViewerBurstCrossing& crossing) {
    Batch batch(*this);
    // Each crossing gets a new token. The pending dismissal of an older toast then sees a
    // different token and leaves the newer toast on screen for its full time.
    const Uuid token = Uuid::random();
    // For burst "B", moment "M" and 3 photos the detail reads "B · M · 3 photos"; a count of 1
    // gives "1 photo".
    std::string detail = crossing.burstTitle;
    if (crossing.momentTitle) detail += " · " + *crossing.momentTitle;
    detail += " · " + (crossing.photoCount == 1 ? std::string("1 photo")
                                                 : std::to_string(crossing.photoCount) + " photos");
    const bool forward = crossing.direction > 0;
    navigationToastDismissToken_ = token;
    navigationToast_ = ImportViewerNavigationToast{
        .title = forward ? "Next burst" : "Previous burst",
        .detail = std::move(detail),
        .systemImage = forward ? "arrow.right.circle.fill" : "arrow.left.circle.fill"};
    changedPending_ = true;
    std::weak_ptr<ViewerSession*> weak = alive_;
    // The wait fires on the scheduler; the dismissal is posted to the main thread, where the weak
    // pointer skips a deleted session.
    toastWait_ = scheduler_->scheduleAfter(navigationToastDuration, [weak, token] {
        postToMainThread([weak, token] {
            const auto self = weak.lock();
            if (!self || (*self)->navigationToastDismissToken_ != token) return;
            (*self)->setNavigationToast(std::nullopt);
        });
    });
}

void ViewerSession::markKeeperAndMove() {
    Batch batch(*this);
    const ImportMediaItem item = currentItem();
    // Read before pick changes the marks, so pressing the pick key on a photo that is already a
    // keeper keeps the viewer on it.
    const bool wasKeeper = item.marks().isKeeper();
    scanner_.pick(item.id);
    if (inputs_.onKeeperMarked) inputs_.onKeeperMarked(item.id);
    // move opens a nested Batch, so its handlers run once together with this one's.
    if (!wasKeeper) move(1);
    // The scanner's copy of the photo changed, so the handlers look again.
    checkPending_ = true;
}

void ViewerSession::setRatingAndMove(int rating) {
    Batch batch(*this);
    const Path id = currentItem().id;
    scanner_.setRating(rating, id);
    if (inputs_.onKeeperMarked) inputs_.onKeeperMarked(id);
    // Always steps on; on the last photo the clamp in move leaves the viewer in place.
    move(1);
    checkPending_ = true;
}

void ViewerSession::clearCurrentKeeperState() {
    Batch batch(*this);
    const Path id = currentItem().id;
    scanner_.clear(id);
    if (inputs_.onKeeperCleared) inputs_.onKeeperCleared(id);
    checkPending_ = true;
}

void ViewerSession::toggleZoom() {
    Batch batch(*this);
    // Focus mode ends first; the resulting zoom step change comes back through transformChanged
    // and onZoomStepChanged.
    resetFocusMode();
    sidebarContext_.setCommand(PhotoViewportCommand{.action = PhotoViewportCommand::ToggleZoom{}});
    changedPending_ = true;
}

void ViewerSession::zoomBy(int direction) {
    Batch batch(*this);
    resetFocusMode();
    // The next preset is worked out from the one the sidebar context holds now.
    const PhotoZoomPreset preset = PhotoZoomPresets::next(sidebarContext_.transform().preset, direction);
    sidebarContext_.setCommand(PhotoViewportCommand{.action = PhotoViewportCommand::SetPreset{preset}});
    changedPending_ = true;
}

void ViewerSession::toggleAIIndicators() {
    // Goes through setAIIndicatorMode, which does nothing when the mode is already the target.
    switch (aiIndicatorMode_) {
        case ImportAIIndicatorMode::hidden: setAIIndicatorMode(ImportAIIndicatorMode::focusLabels); break;
        case ImportAIIndicatorMode::focusLabels: setAIIndicatorMode(ImportAIIndicatorMode::boxes); break;
        case ImportAIIndicatorMode::boxes: setAIIndicatorMode(ImportAIIndicatorMode::hidden); break;
    }
}

void ViewerSession::toggleInternalScoreDetails() {
    Batch batch(*this);
    showInternalScoreDetails_ = !showInternalScoreDetails_;
    changedPending_ = true;
}

// ------------------------------------------------------------ photo pane

std::optional<std::string> ViewerSession::emptyStateText() const {
    const ViewerImagePipeline& pipeline = *pipeline_;
    // Only gathers the pipeline's and photo's loading state; viewer_texts picks the text, if any.
    return viewer_texts::emptyStateText({
        .zoomed = !isAtFit(),
        .hasRetainedZoomImage = pipeline.retainedZoomImage().has_value(),
        .previewLoaderLoading = pipeline.previewImageLoader().isLoading(),
        .fullLoaderLoading = pipeline.fullImageLoader().isLoading(),
        .isLoadingFullPreview = pipeline.isLoadingFullPreview(),
        .previewLoaderFailed = pipeline.previewImageLoader().failedURL().has_value(),
        .fullLoaderFailed = pipeline.fullImageLoader().failedURL().has_value(),
        .hasPreviewURL = currentItem().previewURL.has_value(),
    });
}

bool ViewerSession::shouldShowFullPreviewStatus() const {
    return viewer_texts::shouldShowFullPreviewStatus(!isAtFit(), pipeline_->isLoadingFullPreview(),
                                                     pipeline_->currentFullPreviewImage().has_value(),
                                                     pipeline_->retainedZoomImage().has_value());
}

// ------------------------------------------------------------ sidebar

void ViewerSession::activateSidebar(const ImportMediaItem& item) {
    sidebarContext_.setIsActive(true);
    sidebarContext_.setFilename(item.url.filename().string());
    sidebarContext_.setItemURL(item.url);
    sidebarContext_.setExifSummary(std::nullopt);
    // Only a matching EXIF result in finishExifRead lowers this flag.
    sidebarContext_.setIsLoadingExif(true);
    syncSidebarImage();
    loadExif(item);
}

void ViewerSession::syncSidebarImage() {
    std::weak_ptr<ViewerSession*> weak = alive_;
    // URL and image are captured now. The posted step sets the image only if the context still
    // shows that URL, so an image for a photo already left never lands.
    postToMainThread([weak, url = currentItem().url, image = pipeline_->viewportImage()]() mutable {
        const auto self = weak.lock();
        if (!self) return;
        ImportViewerSidebarContext& context = (*self)->sidebarContext_;
        if (context.itemURL() == url) context.setImage(std::move(image));
    });
}

void ViewerSession::loadExif(const ImportMediaItem& item) {
    // Each call restarts the delay: stepping through three photos within 180 ms starts only the
    // last photo's read.
    exifLoadToken_ = Uuid::random();
    // A quicker step replaces the wait; its token alone would drop it too.
    exifWait_.cancel();
    std::weak_ptr<ViewerSession*> weak = alive_;
    exifWait_ = scheduler_->scheduleAfter(exifLoadDelay, [weak, token = exifLoadToken_, url = item.url] {
        postToMainThread([weak, token, url] {
            if (const auto self = weak.lock()) (*self)->startExifRead(token, url);
        });
    });
}

void ViewerSession::startExifRead(const Uuid& token, const Path& url) {
    // Drops the read when a newer load replaced this token or the viewer moved to another file
    // meanwhile; only reads that pass are counted in `exifReadsStarted_`.
    if (token != exifLoadToken_ || currentItem().url != url) return;
    ++exifReadsStarted_;
    std::weak_ptr<ViewerSession*> weak = alive_;
    // The reader is copied into the task so the pool thread never touches the session; the result
    // is posted back to the main thread.
    exifPool_->post([weak, token, url, read = readExif_] {
        std::optional<PhotoExifSummary> summary = read(url);
        postToMainThread([weak, token, url, summary = std::move(summary)]() mutable {
            if (const auto self = weak.lock()) (*self)->finishExifRead(token, url, std::move(summary));
        });
    });
}

void ViewerSession::finishExifRead(const Uuid& token, const Path& url, std::optional<PhotoExifSummary> summary) {
    // Checked against the sidebar's URL, the photo it shows. A stale result leaves the loading
    // flag for the newer load to clear.
    if (token != exifLoadToken_ || sidebarContext_.itemURL() != url) return;
    sidebarContext_.setExifSummary(std::move(summary));
    sidebarContext_.setIsLoadingExif(false);
}

// ------------------------------------------------------------ change handlers

void ViewerSession::requestCheck() {
    checkPending_ = true;
    changedPending_ = true;
    // Inside a call the flags are enough; the outermost Batch will run the handlers.
    if (depth_ > 0) return;
    // An empty Batch: its destructor runs the handlers and emits `changed`.
    Batch batch(*this);
}

void ViewerSession::runChangeHandlers() {
    // Each round runs the rows whose value moved since the last look; a
    // handler that moves more values asks for another round. Eight rounds
    // are far more than any chain of these handlers needs.
    for (int round = 0; round < 8 && checkPending_; ++round) {
        // Cleared before the handlers, so any request they make sets it again and buys another
        // round.
        checkPending_ = false;
        // A session that is not on screen stops checking; the flag is already cleared.
        if (!appeared_) return;
        changedPending_ = true;
        const ImportMediaItem current = currentItem();
        bool moved = false;
        if (current.id != seen_.currentItemID) {
            seen_.currentItemID = current.id;
            moved = true;
            onCurrentItemIDChanged();
        }
        // onCurrentItemIDChanged may have started loads, so the item is read again.
        const ImportMediaItem afterMove = moved ? currentItem() : current;
        if (afterMove.previewURL != seen_.previewURL) {
            seen_.previewURL = afterMove.previewURL;
            // Told whether the photo itself moved, so the preview is not loaded twice.
            onCurrentPreviewURLChanged(moved);
        }
        if (pipeline_->previewImageLoader().loadedURL() != seen_.previewLoaded) {
            seen_.previewLoaded = pipeline_->previewImageLoader().loadedURL();
            onPreviewLoaderLoadedURLChanged();
        }
        if (pipeline_->fullImageLoader().loadedURL() != seen_.fullLoaded) {
            seen_.fullLoaded = pipeline_->fullImageLoader().loadedURL();
            onFullLoaderLoadedURLChanged();
        }
        if (const auto analysis = currentAIAnalysis(); analysis.get() != seen_.analysis) {
            seen_.analysis = analysis.get();
            onAIAnalysisChanged();
        }
        if (const auto preset = sidebarContext_.transform().preset; preset != seen_.preset) {
            seen_.preset = preset;
            onZoomStepChanged(preset);
        }
    }
}

void ViewerSession::onCurrentItemIDChanged() {
    const ImportMediaItem current = currentItem();
    // The photo is the one focus mode prepared to navigate to, so its pending focus survives and
    // is tried once the new preview load starts. Any other change of photo ends focus mode.
    if (focusMode_.pendingItemID == current.id) {
        focusMode_.sessionItemID.reset();
        focusMode_.targetIndex = -1;
        activateSidebar(current);
        pipeline_->loadCurrentPreview();
        attemptPendingNavigationFocus();
        return;
    }
    resetFocusMode();
    activateSidebar(current);
    pipeline_->loadCurrentPreview();
}

void ViewerSession::onCurrentPreviewURLChanged(bool alsoMoved) {
    // When the photo itself moved in the same round, loading it already
    // asked the preview loader for this file.
    if (!alsoMoved && isAtFit()) {
        const ImportMediaItem current = currentItem();
        pipeline_->previewImageLoader().load(current.previewURL ? current.previewURL : pipeline_->fullPreviewURL(),
                                             true);
    }
    syncSidebarImage();
    rearmPendingFocus();
    attemptPendingNavigationFocus();
}

void ViewerSession::onPreviewLoaderLoadedURLChanged() {
    syncSidebarImage();
    rearmPendingFocus();
    attemptPendingNavigationFocus();
}

void ViewerSession::onFullLoaderLoadedURLChanged() {
    pipeline_->retainCurrentFullPreviewIfReady();
    syncSidebarImage();
    rearmPendingFocus();
    attemptPendingNavigationFocus();
}

void ViewerSession::onAIAnalysisChanged() {
    updateAIPanelImage();
    rearmPendingFocus();
    attemptPendingNavigationFocus();
}

void ViewerSession::onZoomStepChanged(PhotoZoomPreset preset) {
    if (preset == PhotoZoomPreset::fit) {
        // The suppress flags are one-shot and set through the public setters. The next change to
        // fit, or away from fit, keeps focus mode once; the flag is then cleared and later changes
        // reset focus mode.
        if (suppressNextFitFocusExit_)
            suppressNextFitFocusExit_ = false;
        else
            resetFocusMode();
        // Back at fit the retained zoom image is dropped and the neighbours are prefetched.
        pipeline_->clearRetainedZoomImage();
        pipeline_->schedulePrefetchAroundCurrent();
    } else {
        if (suppressNextNonFitFocusExit_)
            suppressNextNonFitFocusExit_ = false;
        else
            resetFocusMode();
        pipeline_->retainBestVisibleImageForZoomTransition();
        // Without a full preview URL yet, the current preview is loaded again; otherwise the
        // pipeline follows the new zoom step.
        if (!pipeline_->fullPreviewURL())
            pipeline_->loadCurrentPreview();
        else
            pipeline_->followZoomStep();
    }
    // Runs in both branches, so the sidebar gets the pane's image after every zoom change.
    syncSidebarImage();
}

}  // namespace kelvora
