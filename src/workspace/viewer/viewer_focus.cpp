/*
 * Runs the viewer's AI focus zoom over the focus-mode record that ViewerSession owns. A key press
 * advances the record's cycle, then `focusCurrentItem` picks a box from the current photo's
 * complete analysis. `apply` writes the record and `zoom` sends the pane a one-shot transform
 * command. Navigation takes a deferred path instead: `rearm` marks the current photo pending, and
 * `attemptPendingNavigationFocus` applies the same stage once the analysis is complete and an
 * image is ready. It falls back to fit when there is no box. The zoom step is computed over
 * `focusDisplaySize`, which prefers a decoded image to a header read.
 */
#include "workspace/viewer/viewer_focus.h"

#include "engine/core/import_ai_analysis.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {

namespace {

PhotoViewportSize sizeOf(const ViewerPixelSize& size) { return {size.width, size.height}; }

void sendPreset(ImportViewerSidebarContext& context, PhotoZoomPreset preset) {
    context.setCommand(PhotoViewportCommand{.action = PhotoViewportCommand::SetPreset{preset}});
}

}  // namespace

ViewerFocus::ViewerFocus(ViewerSession& viewer) : viewer_(viewer) {}

// The mode record advances its own cycle for the current photo. No stage means the cycle has come
// back to the whole photo, so only fit is sent and the record is left as `advanceFocusCycle` set
// it.
void ViewerFocus::cycleFocusZoom(bool reverse) {
    ImportViewerFocusModeState& mode = viewer_.focusMode();
    const auto stage = mode.advanceFocusCycle(viewer_.currentItem().id, reverse);
    if (!stage) {
        sendPreset(viewer_.sidebarContext(), PhotoZoomPreset::fit);
        return;
    }
    if (focusCurrentItem(*stage)) return;
    // No target: the photo whole, focus mode kept on at this stage for the
    // next photo (a change away from another zoom step still ends it).
    sendPreset(viewer_.sidebarContext(), PhotoZoomPreset::fit);
    // With `pendingItemID` cleared, `attemptPendingNavigationFocus` ignores this photo until
    // `rearm` marks a photo pending again.
    mode.pendingItemID.reset();
    mode.sessionItemID.reset();
    mode.targetIndex = -1;
}

// For example, the detail stage with an eye target of pair 2 gives 2. The subject stage gives -1.
// The detail stage falling back to a subject box gives -1, and so does a detail target without a
// pair index.
std::int64_t ViewerFocus::rememberedPairIndex(ImportViewerFocusStage stage, const FocusTarget& target) {
    if (stage != ImportViewerFocusStage::detail || target.kind == ZuzazadeZidevBoxKind::subject) return -1;
    return target.pairIndex.value_or(-1);
}

bool ViewerFocus::focusCurrentItem(ImportViewerFocusStage stage) {
    const auto target = focusTargetForCurrentItem(stage);
    if (!target) return false;
    apply(stage, *target);
    return true;
}

// Setting `sessionItemID` and clearing `pendingItemID` before zooming means a later deferred
// attempt on this photo returns at once, until `rearm` makes it pending again.
void ViewerFocus::apply(ImportViewerFocusStage stage, const FocusTarget& target) {
    ImportViewerFocusModeState& mode = viewer_.focusMode();
    mode.isEnabled = true;
    mode.stage = stage;
    mode.sessionItemID = viewer_.currentItem().id;
    mode.targetIndex = rememberedPairIndex(stage, target);
    mode.pendingItemID.reset();
    zoom(target);
}

// The stage only sets the order of preference. At the detail stage, a photo with no eye or head
// box still zooms to its subject; at the subject stage, a missing subject box falls back to the
// detail box.
std::optional<FocusTarget> ViewerFocus::focusTargetForCurrentItem(ImportViewerFocusStage stage) const {
    const auto analysis = viewer_.currentAIAnalysis();
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    if (stage == ImportViewerFocusStage::detail) {
        if (auto detail = detailFocusTarget(*analysis)) return detail;
        return subjectFocusTarget(*analysis);
    }
    if (auto subject = subjectFocusTarget(*analysis)) return subject;
    return detailFocusTarget(*analysis);
}

// The best visible image is kept first so the pane has something to draw during the change.
// Without a known full-size URL, `loadCurrentPreview` starts the loads, including a RAW
// preparation.
void ViewerFocus::zoom(const FocusTarget& target) {
    ViewerImagePipeline& pipeline = viewer_.pipeline();
    pipeline.retainBestVisibleImageForZoomTransition();
    if (!pipeline.fullPreviewURL()) {
        pipeline.loadCurrentPreview();
    } else {
        // Focus asks for the full-size image before the pane has zoomed.
        pipeline.images().followFullSizeDemand(CachedPaneImages::wantsFullSize(false, true), pipeline.fullPreviewURL());
    }
    const PhotoViewportTransform transform = focusTransform(target);
    ImportViewerSidebarContext& context = viewer_.sidebarContext();
    // The pane's change of zoom step that this causes must not end focus mode.
    if (transform.preset != context.transform().preset) viewer_.setSuppressNextNonFitFocusExit(true);
    context.setCommand(PhotoViewportCommand{.action = PhotoViewportCommand::SetTransform{transform}});
}

// The flag is set only when the pane is not already at fit, since only then does the fit command
// change the zoom step.
void ViewerFocus::zoomToFit(bool preservingFocusMode) {
    ImportViewerSidebarContext& context = viewer_.sidebarContext();
    if (preservingFocusMode && context.transform().preset != PhotoZoomPreset::fit)
        viewer_.setSuppressNextFitFocusExit(true);
    sendPreset(context, PhotoZoomPreset::fit);
}

// At fit the fit preview is enough; zoomed, only the decoded full-size image counts.
bool ViewerFocus::currentVisualIsReadyForFocus() const {
    const ViewerImagePipeline& pipeline = viewer_.pipeline();
    if (pipeline.currentFullPreviewImage()) return true;
    return viewer_.isAtFit() && pipeline.currentFitPreviewImage().has_value();
}

// Without a snapshot the image size passed is empty, and the static overload ignores it. With one,
// the snapshot's own image size is the last fallback.
PhotoViewportTransform ViewerFocus::focusTransform(const FocusTarget& target) {
    const auto& snapshot = viewer_.sidebarContext().snapshot();
    if (!snapshot) return focusTransform(target, std::nullopt, {});
    return focusTransform(target, snapshot, focusDisplaySize(snapshot->imageSize));
}

PhotoViewportTransform ViewerFocus::focusTransform(const FocusTarget& target,
                                                   const std::optional<PhotoViewportSnapshot>& snapshot,
                                                   PhotoViewportSize imageSize) {
    PhotoViewportTransform transform;
    transform.center = focusCenter(target.box);
    transform.allowsEmptyMargins = true;
    transform.preset = snapshot ? focusPreset(target, imageSize, snapshot->viewportSize) : PhotoZoomPreset::hundred;
    return transform;
}

PhotoViewportSize ViewerFocus::focusDisplaySize(PhotoViewportSize fallback) {
    ViewerImagePipeline& pipeline = viewer_.pipeline();
    if (const auto image = pipeline.currentFullPreviewImage())
        if (const auto size = ViewerImagePipeline::doviPixelSize(*image)) return sizeOf(*size);
    // Reached only while no loader holds the current full-size image; the
    // reader takes a bounded slice of the file's header, once per file.
    if (const auto& url = pipeline.fullPreviewURL()) {
        if (const auto size = pipeline.knownPixelSize(*url)) return sizeOf(*size);
        // The count is taken before the read, so a read that gives no size still counts. A size
        // that is read is remembered, so the next call for the same file stops at
        // `knownPixelSize`.
        ++headerReads_;
        if (const auto size = pipeline.readPixelSize(*url)) return sizeOf(*size);
    }
    if (const auto image = pipeline.viewportImage())
        if (const auto size = ViewerImagePipeline::doviPixelSize(*image)) return sizeOf(*size);
    return fallback;
}

void ViewerFocus::attemptPendingNavigationFocus() {
    ImportViewerFocusModeState& mode = viewer_.focusMode();
    const auto id = viewer_.currentItem().id;
    if (mode.pendingItemID != id) return;
    const auto analysis = viewer_.currentAIAnalysis();
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return;
    if (!currentVisualIsReadyForFocus()) return;
    // Every early return above leaves `pendingItemID` set, so the next change handler tries again.
    // A record without a stage starts at the subject.
    const ImportViewerFocusStage stage = mode.stage.value_or(ImportViewerFocusStage::subject);
    const auto target = focusTargetForCurrentItem(stage);
    if (!target) {
        // Nothing to zoom to: the photo whole, focus mode on for the next one.
        mode.pendingItemID.reset();
        mode.sessionItemID.reset();
        mode.targetIndex = -1;
        zoomToFit(true);
        return;
    }
    apply(stage, *target);
}

// Does nothing while focus mode is off. Clearing the session and the pair index makes the next
// attempt choose its target afresh.
void ViewerFocus::rearm() {
    ImportViewerFocusModeState& mode = viewer_.focusMode();
    if (!mode.isEnabled) return;
    mode.pendingItemID = viewer_.currentItem().id;
    if (!mode.stage) mode.stage = ImportViewerFocusStage::subject;
    mode.sessionItemID.reset();
    mode.targetIndex = -1;
}

}  // namespace kelvora
