#pragma once
// ViewerSession: one presentation of the full-screen viewer, without widgets.
// The workspace makes one when its viewer photo becomes set and drops it when
// the viewer closes; in between it hands fresh inputs (`setInputs`) on every
// change of its viewer fields, while the session's own state (the current
// photo, the focus mode, the images) survives. The viewer widget shows what
// the session holds and sends its keys and clicks here.
//
// The current photo is `currentID` (none: the input item), read as the
// scanner's live copy when the scanner holds it, else the viewer's own copy
// in `items`, else the input item. Change handlers run after the value they
// watch has changed, in a fixed order (input item, input list, current photo,
// its preview URL, the two loaders' files, the AI analysis, the zoom step),
// each comparing with the value it last saw; handlers that change more values
// are followed by another round. `changed` is emitted once per outermost call
// that changed anything, for the widget to refresh.
//
// Main thread only. The scanner and the sidebar context must outlive the session.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "base/uuid.h"
#include "engine/core/dovi_key.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_viewer_focus_mode_state.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/core/selvane_settings.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/ai_indicators.h"
#include "workspace/import_view_values.h"
#include "workspace/viewer/viewer_ai_panels.h"
#include "workspace/viewer/viewer_focus.h"
#include "workspace/viewer/viewer_image_pipeline.h"
#include "workspace/viewer/viewer_keys.h"
#include "workspace/bursts/viewer_moments.h"

namespace kelvora {

class ImportViewerSidebarContext;
class ScannerView;
struct ImportAIAnalysis;

// The short notice after a burst crossing.
struct ImportViewerNavigationToast {
    Uuid id = Uuid::random();
    std::string title;
    std::string detail;
    std::string systemImage;
    bool operator==(const ImportViewerNavigationToast&) const = default;
};

// What the workspace hands the viewer, rebuilt from its state on every change.
struct ViewerInputs {
    using Path = std::filesystem::path;

    ImportMediaItem item;
    // The viewer's step list: the snapshot it was opened with, else the visible photos.
    std::vector<ImportMediaItem> items;
    bool canShowInternalDiagnostics = false;
    bool usesMomentNavigation = false;
    std::optional<std::string> burstTitle;
    std::optional<ImportBurstStack> stackContext;
    ImportPhotoIDSet stackLeftOutIDs;
    SelvaneSettings settings;
    // The strip-placement setting: read live; writing stores and saves it.
    std::function<ImportStackStripPlacement()> stackStripPlacement;
    std::function<void(ImportStackStripPlacement)> setStackStripPlacement;
    std::function<void(const Path&)> onKeeperMarked;
    std::function<void(const Path&)> onKeeperCleared;
    std::function<std::optional<ImportViewerMomentNavigationResult>(const Path&, int)> onMoveToAdjacentMoment;
    std::function<std::optional<ImportViewerMomentNavigationResult>(int)> onMoveToAdjacentBurst;
    // Closes the viewer, leaving its current photo (the argument) selected.
    std::function<void(const Path& current)> onClose;
};

class ViewerSession final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    // The Moment strip's first photos warmed when the viewer comes on screen.
    static constexpr std::size_t stackStripWarmUpLimit = 80;
    // How long the viewer must rest on a photo before its EXIF summary is read.
    static constexpr std::chrono::milliseconds exifLoadDelay{180};
    // How long the burst toast stays after the latest crossing.
    static constexpr std::chrono::milliseconds navigationToastDuration{1700};

    ViewerSession(ScannerView& scanner, ImportViewerSidebarContext& sidebarContext, ViewerInputs inputs,
                  ViewerImagePipeline::Environment environment = {}, QObject* parent = nullptr);
    ~ViewerSession() override;

    // ------------------------------------------------------------ inputs
    const ViewerInputs& inputs() const { return inputs_; }
    // New inputs for the same presentation: a new item id adopts it, a new
    // list of ids re-finds the current photo's position.
    void setInputs(ViewerInputs inputs);
    ScannerView& scanner() const { return scanner_; }
    ImportViewerSidebarContext& sidebarContext() const { return sidebarContext_; }
    ImportStackStripPlacement stackStripPlacement() const;
    void setStackStripPlacement(ImportStackStripPlacement placement);

    // ------------------------------------------------------------ lifecycle
    // The viewer came on screen / went away (see the class comment).
    void appear();
    void disappear();
    bool hasAppeared() const { return appeared_; }
    // Looks for changes of the scanner's copy of the photo and its analysis
    // (the workspace calls it after each flush); always tells the widget, as
    // the Moment strip shows the scanner's copies of the other photos too.
    void refresh();

    // ------------------------------------------------------------ state
    const std::optional<Path>& currentID() const { return currentID_; }
    const std::optional<std::size_t>& currentIndex() const { return currentIndex_; }
    const ImportViewerFocusModeState& focusMode() const { return focusMode_; }
    ImportViewerFocusModeState& focusMode() { return focusMode_; }
    bool suppressNextFitFocusExit() const { return suppressNextFitFocusExit_; }
    bool suppressNextNonFitFocusExit() const { return suppressNextNonFitFocusExit_; }
    void setSuppressNextFitFocusExit(bool value) { suppressNextFitFocusExit_ = value; }
    void setSuppressNextNonFitFocusExit(bool value) { suppressNextNonFitFocusExit_ = value; }
    ImportAIIndicatorMode aiIndicatorMode() const { return aiIndicatorMode_; }
    void setAIIndicatorMode(ImportAIIndicatorMode mode);
    bool showStackStrip() const { return showStackStrip_; }
    void setShowStackStrip(bool show);
    bool showInternalScoreDetails() const { return showInternalScoreDetails_; }
    const std::optional<ImportViewerNavigationToast>& navigationToast() const { return navigationToast_; }
    // Shows or hides the toast at once (when and for how long is the caller's).
    void setNavigationToast(std::optional<ImportViewerNavigationToast> toast);
    const Uuid& navigationToastDismissToken() const { return navigationToastDismissToken_; }
    const Uuid& exifLoadToken() const { return exifLoadToken_; }
    bool viewerHasFocus() const { return viewerHasFocus_; }
    void setViewerHasFocus(bool focused);

    ViewerImagePipeline& pipeline() { return *pipeline_; }
    const ViewerImagePipeline& pipeline() const { return *pipeline_; }
    ViewerFocus& focus() { return *focus_; }
    const ViewerFocus& focus() const { return *focus_; }
    const ViewerAIPanels& aiPanels() const { return *aiPanels_; }

    // ------------------------------------------------------------ current photo
    // The photo on screen (never absent).
    ImportMediaItem currentItem() const;
    // The viewer's own copy of the current photo in `items`.
    std::optional<ImportMediaItem> currentSnapshotItem() const;
    // The scanner's analysis of the current photo.
    std::shared_ptr<const ImportAIAnalysis> currentAIAnalysis() const;
    // The AI indicator marks of the current photo, built once per (photo,
    // analyses revision); nothing for an analysis that is not complete.
    const ImportAIIndicators::Marks& currentAIIndicatorMarks() const;
    // The zoom step of the sidebar context is fit.
    bool isAtFit() const;

    void syncCurrentItemFromParent();
    void syncCurrentIndexFromItems();

    // Selects the photo on screen in the scanner, then asks the workspace
    // to remove the viewer.
    void closeViewer();

    // ------------------------------------------------------------ keys and navigation
    // The key-down table (viewer_keys.h) run against this viewer; true when
    // the key is consumed. A close may drop the session: nothing of it is
    // touched after `closeViewer`.
    bool handleViewerKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);
    // The focused viewer's fallback for single keys; true when handled.
    bool handleFocusedViewerKey(const std::optional<DoviKey>& key);
    ViewerKeyContext keyContext() const;
    // Runs one row's action (false: it was not consumed).
    bool perform(const ViewerKeyCommand& command);

    // One step inside `items` (-1 previous, +1 next), clamped, no wrap-around.
    void move(int step);
    // A click on a Moment strip cell: the photo becomes current (its first
    // position in `items`). A photo no longer in `items`, or the current
    // one, changes nothing and asks for no preview.
    void selectStackStripItem(const ImportMediaItem& item);
    // A Moment step through the workspace when it navigates Moments, else a photo step.
    void moveHorizontally(int direction);
    // Ctrl+arrow: the workspace opens the neighbouring burst (only while it
    // navigates Moments); a result is applied.
    void moveToAdjacentBurst(int direction);
    // Shows the result's photo (its position in the result's list) and, after
    // a burst crossing, the toast. The list itself arrives with the next inputs.
    void applyMomentNavigation(const ImportViewerMomentNavigationResult& result);
    // Shows the toast for `navigationToastDuration` after the latest crossing.
    void showBurstCrossingToast(const ImportViewerBurstCrossing& crossing);
    // Keep mark through the scanner, then the next photo unless it already was a keeper.
    void markKeeperAndMove();
    void setRatingAndMove(int rating);
    // Rating, keep and reject marks cleared; stays on the photo.
    void clearCurrentKeeperState();
    // End the focus mode, then a one-shot zoom command to the pane.
    void toggleZoom();
    void zoomBy(int direction);
    // hidden -> focus labels -> boxes -> hidden.
    void toggleAIIndicators();
    void toggleInternalScoreDetails();

    // ------------------------------------------------------------ photo pane
    // The pane's empty-state text (shown only while it has no image), or none.
    std::optional<std::string> emptyStateText() const;
    // Whether "Preparing preview" shows (zoomed, full preview loading, no image for it).
    bool shouldShowFullPreviewStatus() const;

    // ------------------------------------------------------------ sidebar
    // Announces the photo to the sidebar context: active, its file name and
    // URL, no EXIF summary yet and the loading flag up; then the image sync
    // and the EXIF load.
    void activateSidebar(const ImportMediaItem& item);
    // Hands the pane's image to the sidebar context at the next main-thread
    // turn, only while the context's `itemURL` still names the photo.
    void syncSidebarImage();
    // Reads the photo's EXIF summary once the viewer has rested on it for
    // `exifLoadDelay`: the read runs off the main thread and its result is
    // applied only while `exifLoadToken` and the context's photo still match.
    void loadExif(const ImportMediaItem& item);
    // EXIF reads started in this presentation (for probes and benchmarks).
    std::size_t exifReadsStarted() const { return exifReadsStarted_; }

    // ------------------------------------------------------------ focus mode and AI panels
    // See ViewerFocus and ViewerAIPanels.
    void attemptPendingNavigationFocus();
    void updateAIPanelImage();
    void rearmPendingFocus();
    // Focus mode off: the record back to its initial values.
    void resetFocusMode();
    // The focus key (reverse: with Shift).
    void cycleFocusZoom(bool reverse);

signals:
    // Something the viewer shows may have changed.
    void changed();

private:
    // Holds the session's call depth; the outermost one runs the change
    // handlers that calls inside it asked for, then tells the widget.
    class Batch {
    public:
        explicit Batch(ViewerSession& session) : session_(session) { ++session_.depth_; }
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ViewerSession& session_;
    };
    friend class ViewerImagePipeline;

    // Marks that a watched value may have changed; runs the handlers now
    // unless a call is already under way (then at its end).
    void requestCheck();
    void runChangeHandlers();
    std::optional<std::size_t> firstPosition(const std::optional<Path>& id) const;

    void onCurrentItemIDChanged();
    void onCurrentPreviewURLChanged(bool alsoMoved);
    void onPreviewLoaderLoadedURLChanged();
    void onFullLoaderLoadedURLChanged();
    void onAIAnalysisChanged();
    void onZoomStepChanged(PhotoZoomPreset preset);
    void startExifRead(const Uuid& token, const Path& url);
    void finishExifRead(const Uuid& token, const Path& url, std::optional<PhotoExifSummary> summary);

    ScannerView& scanner_;
    ImportViewerSidebarContext& sidebarContext_;
    ViewerInputs inputs_;
    std::unique_ptr<ViewerImagePipeline> pipeline_;
    std::unique_ptr<ViewerFocus> focus_;
    std::unique_ptr<ViewerAIPanels> aiPanels_;

    std::optional<Path> currentID_;
    std::optional<std::size_t> currentIndex_;
    ImportViewerFocusModeState focusMode_;
    bool suppressNextFitFocusExit_ = false;
    bool suppressNextNonFitFocusExit_ = false;
    ImportAIIndicatorMode aiIndicatorMode_ = ImportAIIndicatorMode::hidden;
    mutable ImportAIIndicatorMarksCache indicatorMarks_;
    bool showStackStrip_ = true;
    bool showInternalScoreDetails_ = false;
    std::optional<ImportViewerNavigationToast> navigationToast_;
    Uuid navigationToastDismissToken_ = Uuid::random();
    Uuid exifLoadToken_ = Uuid::random();
    bool viewerHasFocus_ = false;

    // The EXIF read's and the toast's waits, the reader and pool, and the reads started.
    Scheduler* scheduler_ = nullptr;
    std::function<std::optional<PhotoExifSummary>(const Path&)> readExif_;
    Executor* exifPool_ = nullptr;
    ScheduledTask exifWait_;
    ScheduledTask toastWait_;
    std::size_t exifReadsStarted_ = 0;
    // Deferred steps hold it weakly; a gone session ignores them.
    std::shared_ptr<ViewerSession*> alive_;

    bool appeared_ = false;
    int depth_ = 0;
    bool checkPending_ = false;
    bool changedPending_ = false;
    // The values the change handlers last saw.
    struct Seen {
        std::optional<Path> currentItemID;
        std::optional<Path> previewURL;
        std::optional<Path> previewLoaded;
        std::optional<Path> fullLoaded;
        const ImportAIAnalysis* analysis = nullptr;
        PhotoZoomPreset preset = PhotoZoomPreset::fit;
    };
    Seen seen_;
};

}  // namespace kelvora
