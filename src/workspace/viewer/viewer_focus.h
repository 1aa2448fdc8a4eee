#pragma once
// ViewerFocus: the full-screen viewer's AI focus zoom. The focus key steps
// the current photo through the whole bird (its subject with a margin, at
// the first zoom step where it fills the pane, never above 100 %), its
// detail (the eye, else the head, at 100 %) and back to the whole photo;
// once on, every photo reached by navigation is zoomed to the same stage as
// soon as its image and its complete analysis are there, without a further
// key press.
//
// A collaborator of ViewerSession, which owns the state it drives (the focus
// mode record and the two one-shot flags that keep the viewer's own zoom
// changes from ending focus mode) and calls it from its key table and its
// change handlers. Zooms go out as one-shot commands in the sidebar context;
// the pane applies them and publishes its transform there. Deferred focus
// runs only from those change handlers, never from a timer.
//
// The image size used for the zoom step comes from the current full-size
// image when it is decoded; otherwise it reads the file's header (bounded,
// one small read) on the main thread; `headerReads` counts those reads.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/core/import_viewer_focus_mode_state.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "workspace/focus_targets.h"

namespace kelvora {

class ViewerSession;

class ViewerFocus {
public:
    explicit ViewerFocus(ViewerSession& viewer);
    ViewerFocus(const ViewerFocus&) = delete;
    ViewerFocus& operator=(const ViewerFocus&) = delete;

    // The focus key (reverse: with Shift).
    void cycleFocusZoom(bool reverse);
    // Focuses the current photo now at `stage`; false when it has no target.
    bool focusCurrentItem(ImportViewerFocusStage stage);
    // The box for `stage` on the current photo (falling back to the other
    // kind of box); none without a complete analysis or any usable box.
    std::optional<FocusTarget> focusTargetForCurrentItem(ImportViewerFocusStage stage) const;
    void zoom(const FocusTarget& target);
    void zoomToFit(bool preservingFocusMode);
    // The current full-size image is there, or the pane is at fit with the
    // current photo's fit preview.
    bool currentVisualIsReadyForFocus() const;
    PhotoViewportTransform focusTransform(const FocusTarget& target);
    // The pixel size the zoom step is computed over: the current full-size
    // image, the file's header, the image on screen, else `fallback`.
    PhotoViewportSize focusDisplaySize(PhotoViewportSize fallback);
    // The deferred focus of a pending photo; each failed test leaves it pending.
    void attemptPendingNavigationFocus();
    // After an image, preview or analysis change: with focus mode on, the
    // current photo is pending again (subject when no stage was chosen).
    void rearm();

    // The pair index the focus mode remembers for a target at `stage`: the
    // target's pair for an eye or head at the detail stage, else -1.
    static std::int64_t rememberedPairIndex(ImportViewerFocusStage stage, const FocusTarget& target);
    // The transform that shows `target`: without a snapshot 100 % at the box
    // centre; with one, the target's zoom step over `imageSize` in the
    // snapshot's viewport. Always allows empty margins.
    static PhotoViewportTransform focusTransform(const FocusTarget& target,
                                                 const std::optional<PhotoViewportSnapshot>& snapshot,
                                                 PhotoViewportSize imageSize);

    // File header reads made for the zoom step (for benchmarks).
    std::size_t headerReads() const { return headerReads_; }

private:
    // Focuses the current photo on `target` at `stage` and zooms to it.
    void apply(ImportViewerFocusStage stage, const FocusTarget& target);

    ViewerSession& viewer_;
    std::size_t headerReads_ = 0;
};

}  // namespace kelvora
