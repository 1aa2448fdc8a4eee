// The workspace's lifecycle: appear and disappear, and the change-handler
// table. Rows over scanner values and the one settings field compare with
// the value the row last saw (Seen).
#include "workspace/workspace_lifecycle.h"

#include <chrono>

#include <QObject>

#include "base/main_thread.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/sessions/session_persist.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/workspace_controller.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

constexpr std::uint64_t bestShotsPostScanRefreshDelayNanoseconds = 260'000'000;
constexpr std::string_view automaticAISource = "Automatic AI analysis";

}  // namespace

WorkspaceLifecycle::WorkspaceLifecycle(WorkspaceController& controller)
    : controller_(controller),
      core_(controller.core()),
      scanner_(controller.scanner()),
      store_(controller.store()),
      state_(controller.state()),
      position_(controller.position()),
      positionState_(position_.state()),
      bursts_(controller.bursts()),
      burstsState_(bursts_.state()),
      culling_(controller.culling()),
      model_(controller.model()),
      sessions_(controller.sessions()),
      guidance_(controller.guidance()),
      secondary_(controller.secondary()),
      analysis_(controller.analysis()),
      probe_(controller.probe()),
      receiver_(std::make_unique<QObject>()),
      alive_(std::make_shared<WorkspaceLifecycle*>(this)) {}

WorkspaceLifecycle::~WorkspaceLifecycle() { *alive_ = nullptr; }

void WorkspaceLifecycle::trace(std::string_view operation) const { core_.trace(operation); }

WorkspaceNormaliser& WorkspaceLifecycle::normaliser() {
    if (!normaliser_) {
        normaliser_ = std::make_unique<WorkspaceNormaliser>(
            controller_,
            WorkspaceNormaliser::Hooks{.visibleItems = {},
                                       .ensurePrimaryPhotoReviewOpenedIfNeeded = [this](bool force, bool scan) {
                                           ensurePrimaryPhotoReviewOpenedIfNeeded(force, scan);
                                       }});
    }
    return *normaliser_;
}

void WorkspaceLifecycle::takeBaseline() {
    seen_.selectedID = scanner_.selectedID();
    seen_.photoCount = scanner_.list().size();
    seen_.isScanning = scanner_.isScanning();
    seen_.aiActive = scanner_.aiProgress().isActive;
    seen_.secondaryReviewMode = store_.settings().importSecondaryReviewMode;
}

void WorkspaceLifecycle::installHandlers() {
    installed_ = true;
    using F = WorkspaceField;
    const auto row = [this](WorkspaceChangeKey key, std::function<void()> steps) {
        core_.flush().addChangeHandler(key, [this, steps = std::move(steps)] {
            if (onScreen_) steps();
        });
    };
    auto& persist = sessions_.persist();
    auto& normalise = normaliser();
    // normalizeGalleryState() resets `galleryMode` or `filter` and stops,
    // leaving the rest to that field's own row. When the reset returns the
    // field to the value the flush last saw, that row never fires (the field
    // did not change for it), so the follow-up call runs here instead.
    const auto normaliseGallery = [this, &normalise] {
        for (int call = 0; call < 3; ++call) {
            const auto mode = burstsState_.galleryMode;
            const auto filter = burstsState_.filter;
            normalise.normalizeGalleryState();
            const bool modeReset = mode != burstsState_.galleryMode && !core_.flush().isDirty(BurstsField::galleryMode);
            const bool filterReset = filter != burstsState_.filter && !core_.flush().isDirty(BurstsField::filter);
            if (!modeReset && !filterReset) return;
        }
    };
    const auto filterChanged = [this, normaliseGallery] {
        normaliseGallery();
        ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
    };

    // 3: the scanner's selected photo.
    row(ScannerField::selectedID, [this, &persist] {
        if (scanner_.selectedID() == seen_.selectedID) return;
        seen_.selectedID = scanner_.selectedID();
        culling_.position().setKeyboardFocus(true);
        // The viewed set only grows, one photo per selection: insert in place
        // (in the flushed copy too) instead of copying a set as large as the
        // source; the revision tells the memoised reads.
        if (seen_.selectedID && !culling_.position().state().viewedImportPhotoIDs.contains(seen_.selectedID->native())) {
            culling_.position().noteViewedPhoto(*seen_.selectedID);
        }
        culling_.position().publishActivePhotoSelectionVisualState();
        persist.scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
        syncSecondaryReviewContext(false);
    });
    // 4
    row(PositionField::selectedPhotoIDs, [this] {
        culling_.position().publishActivePhotoSelectionVisualState();
        syncSecondaryReviewContext(false);
    });
    // 5
    row(PositionField::openedBurstID, [this, &persist] {
        bursts_.navigation().resetOpenedBurstRuleDraft();
        culling_.position().publishActivePhotoSelectionVisualState();
        persist.scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::openedBurstDelayNanoseconds);
        guidance_.tourLogic().maybeStartAutomaticImportTour();
        syncSecondaryReviewContext(true);
    });
    // 6
    row(PositionField::selectedBurstID, [this, &persist] {
        // The burst highlight lasts only until the views have drawn the selection.
        trace("publishBurstSelection(empty)");
        culling_.position().immediateSelectionVisualState().publishIDs({}, ImportImmediateSelectionScope::burst);
        persist.scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
        syncSecondaryReviewContext(false);
        restoreSecondaryReviewWindowIfNeeded();
    });
    // 7: the number of the scanner's photos.
    row(ScannerField::items, [this, &persist, &normalise, normaliseGallery] {
        const auto count = scanner_.list().size();
        if (count == seen_.photoCount) return;
        seen_.photoCount = count;
        if (scanner_.isScanning()) {
            if (count > 0) {
                // With its executor the grouping runs on a worker; the opening follows when it lands.
                auto* grouping = bursts_.scanGrouping();
                if (!grouping || !grouping->deferOpening()) ensurePrimaryPhotoReviewOpenedIfNeeded(false, true);
            } else {
                bursts_.setShowsReviewExport(false);
            }
            syncSecondaryReviewContext(false);
            return;
        }
        normalise.normalizeReviewSessionFilter();
        normalise.syncDateDefaults();
        normaliseGallery();
        persist.restoreImportSessionIfAvailable();
        normalise.normalizeCompareSelection();
        reloadBurstReviewStates();
        if (count == 0) bursts_.setShowsReviewExport(false);
        guidance_.tourLogic().maybeStartAutomaticImportTour();
        ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        syncSecondaryReviewContext(true);
        restoreSecondaryReviewWindowIfNeeded();
        startAutomaticAIAnalysisIfNeeded(automaticAISource);
    });
    // The analysis request at a scan's end reads every row of the new list:
    // it runs in a main-thread turn of its own, after the list is shown. A
    // scan started meanwhile, or the workspace leaving the screen, drops it
    // (the next scan's end, or the next appearance, asks again). It is
    // posted from a task posted by this flush: a task posted by a running
    // task is taken in the event loop's next pass ahead of that pass's
    // timers and window events, so posted straight from here it would run
    // right behind this flush with nothing in between; one more hop lets
    // them in.
    const auto postScanEndAnalysisStart = [this] {
        // The lifecycle while the request still stands.
        const auto standing = [alive = std::weak_ptr<WorkspaceLifecycle*>(alive_),
                               scan = scanner_.revision(ScannerField::isScanning)]() -> WorkspaceLifecycle* {
            const auto owner = alive.lock();
            if (!owner || !*owner) return nullptr;
            auto& self = **owner;
            return self.onScreen_ && self.scanner_.revision(ScannerField::isScanning) == scan ? &self : nullptr;
        };
        postToMainThread([standing] {
            if (!standing()) return;
            postToMainThread([standing] {
                auto* self = standing();
                if (!self) return;
                self->startDeferredOpenedBurstAIIfNeeded();
                self->startAutomaticAIAnalysisIfNeeded(automaticAISource);
            });
        });
    };
    // 8: the scan state.
    row(ScannerField::isScanning, [this, &persist, &normalise, normaliseGallery, postScanEndAnalysisStart] {
        const bool scanning = scanner_.isScanning();
        if (scanning == seen_.isScanning) return;
        seen_.isScanning = scanning;
        const auto closing = [&] {
            if (auto* grouping = bursts_.scanGrouping()) grouping->scanEnded();
            syncSecondaryReviewContext(false);
            restoreSecondaryReviewWindowIfNeeded();
        };
        if (scanning) {
            bursts_.restartBestShotsDisplay(0);
            closing();
            return;
        }
        if (model_.isBestShotsSurface() && !positionState_.openedBurstID) {
            normalise.normalizeBestShotsScanCompletionState();
            scheduleBestShotsPostScanRefresh();
            // A read that landed during the scan was dropped: the new list's states are read now.
            if (burstReviewStatesReload_ && burstReviewStatesReload_->takeDropped()) reloadBurstReviewStates();
            if (auto* grouping = bursts_.scanGrouping()) grouping->scanEnded();
            return;
        }
        normalise.normalizeReviewSessionFilter();
        normalise.syncDateDefaults();
        normaliseGallery();
        persist.restoreImportSessionIfAvailable();
        normalise.normalizeCompareSelection();
        reloadBurstReviewStates();
        guidance_.tourLogic().maybeStartAutomaticImportTour();
        ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        postScanEndAnalysisStart();
        closing();
    });
    // 9
    row(BurstsField::filter, filterChanged);
    // 10
    row(BurstsField::selectedReviewSessionIDs, [this, &normalise, normaliseGallery] {
        normalise.normalizeReviewSessionFilter();
        normalise.syncDateDefaults();
        normaliseGallery();
        ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
        startAutomaticAIAnalysisIfNeeded("Active session AI analysis");
    });
    // 11
    row(BurstsField::burstTypeFilters, filterChanged);
    // 12
    row(BurstsField::reviewSurfaceMode, [this] { ensurePrimaryPhotoReviewOpenedIfNeeded(false, false); });
    // 13
    row(BurstsField::galleryMode, [this, normaliseGallery] {
        normaliseGallery();
        syncSecondaryReviewContext(true);
    });
    // 14
    row(BurstsField::burstTopLimit, [this, &normalise] {
        bursts_.setShowsOpenedBurstLeftOut(true);
        normalise.normalizeSelection();
        syncSecondaryReviewContext(true);
    });
    // 15: the end of an analysis run starts queued and automatic analysis
    // unless an idle resume is pending.
    row(ScannerField::aiProgress, [this] {
        const bool active = scanner_.aiProgress().isActive;
        if (active == seen_.aiActive) return;
        seen_.aiActive = active;
        if (!active && !burstsState_.automaticAIResumeTask) {
            startQueuedBurstAIAnalysisIfNeeded();
            startAutomaticAIAnalysisIfNeeded(automaticAISource);
        }
        guidance_.tourLogic().maybeStartAutomaticImportTour();
    });
    // 16
    row(ScannerField::aiAnalyses, [this, normaliseGallery] {
        // During a scan the source's summaries are grouped on a worker first, when it has one.
        auto* grouping = scanner_.isScanning() ? bursts_.scanGrouping() : nullptr;
        if (!grouping || !grouping->deferGalleryNormalising()) normaliseGallery();
        guidance_.tourLogic().maybeStartAutomaticImportTour();
        syncSecondaryReviewContext(false);
    });
    // 17: the one settings field the workspace observes.
    row(WorkspaceChangeKey::settings(), [this] {
        const auto mode = store_.settings().importSecondaryReviewMode;
        if (mode == seen_.secondaryReviewMode) return;
        seen_.secondaryReviewMode = mode;
        setSecondaryReviewContextMode(mode == ImportSecondaryReviewMode::focusSheet
                                          ? ImportSecondaryReviewMode::focusSheet
                                          : ImportSecondaryReviewMode::burstInspector);
    });
    // 18
    row(BurstsField::showReviewExportScreen, [this] {
        guidance_.tourLogic().closeAutomaticReviewExportTourIfNeeded(burstsState_.showReviewExportScreen);
        guidance_.tourLogic().maybeStartAutomaticImportTour();
        ensurePrimaryPhotoReviewOpenedIfNeeded(false, false);
    });
    // 19: a Copy Keepers run ended.
    row(F::importSummary, [this] { guidance_.tourLogic().maybeStartAutomaticImportTour(); });
    // 20-23
    row(BurstsField::dateFilterMode, filterChanged);
    row(BurstsField::selectedDateKey, filterChanged);
    row(BurstsField::rangeStart, filterChanged);
    row(BurstsField::rangeEnd, filterChanged);
    // 24: the UI workflow probe follows `changed` itself (probe/ui_scroll_probe.h).
    // 25: the opened burst's moments follow `currentOpenedBurstStackKey`,
    // read again after every flush; a new key restarts the refresh.
    QObject::connect(&controller_, &WorkspaceController::changed, receiver_.get(), [this] {
        if (onScreen_) bursts_.momentStacks().keyMayHaveChanged();
    });
    // 26: the rails' warm-up rebuilds the identities whose inputs changed.
    QObject::connect(&controller_, &WorkspaceController::changed, receiver_.get(),
                     [this](const WorkspaceChanges& changes) {
                         if (!onScreen_) return;
                         if (auto* warmup = bursts_.madeRailWarmup()) warmup->workspaceChanged(changes);
                     });
}

void WorkspaceLifecycle::appear() {
    if (onScreen_) return;
    if (!installed_) installHandlers();
    // Changes made while off screen reach the flush's other listeners, but
    // no row fires for the values present now.
    core_.flush().flush();
    takeBaseline();
    onScreen_ = true;

    auto& normalise = normaliser();
    // A remembered source is rescanned at once, without session discovery.
    if (scanner_.list().empty() && !store_.settings().rootPath.empty()) scanner_.scan(store_.settings().rootPath);
    normalise.normalizeReviewSessionFilter();
    normalise.syncDateDefaults();
    reloadBurstReviewStates();
    guidance_.tourLogic().maybeStartAutomaticImportTour();
    ensurePrimaryPhotoReviewOpenedIfNeeded(false, true);
    syncSecondaryReviewContext(true);
    restoreSecondaryReviewWindowIfNeeded();
    startAutomaticAIAnalysisIfNeeded(automaticAISource);
    culling_.position().setKeyboardFocus(true);
    bursts_.momentStacks().keyMayHaveChanged();
    // The UI workflow probe continues once per appearance.
    probe_.appear();
}

void WorkspaceLifecycle::disappear() {
    if (!onScreen_) return;
    bursts_.navigation().resetOpenedBurstRuleDraft();
    bursts_.momentStacks().stop();
    sessions_.persist().flushImportSessionStatePersist();
    if (state_.importTask) state_.importTask->cancel();
    if (secondary_.state().secondaryReviewWindowController) {
        // The window closes keeping its restore state (the window itself
        // belongs to the secondary review stage).
        trace("closeSecondaryReviewWindow");
        secondary_.closeWindowKeepingRestoreState();
    }
    onScreen_ = false;
    probe_.disappear();
}

void WorkspaceLifecycle::scheduleBestShotsPostScanRefresh() {
    Scheduler& scheduler = core_.options().scheduler ? *core_.options().scheduler : systemScheduler();
    scheduler.scheduleAfter(std::chrono::nanoseconds(bestShotsPostScanRefreshDelayNanoseconds),
                            [alive = std::weak_ptr<WorkspaceLifecycle*>(alive_)] {
                                postToMainThread([alive] {
                                    const auto owner = alive.lock();
                                    if (!owner || !*owner) return;
                                    auto& self = **owner;
                                    if (self.scanner_.isScanning()) return;
                                    if (!self.model_.isBestShotsSurface() || self.positionState_.openedBurstID) return;
                                    self.reloadBurstReviewStates();
                                    self.guidance_.tourLogic().maybeStartAutomaticImportTour();
                                    self.startDeferredOpenedBurstAIIfNeeded();
                                    self.startAutomaticAIAnalysisIfNeeded(automaticAISource);
                                    self.syncSecondaryReviewContext(false);
                                    self.restoreSecondaryReviewWindowIfNeeded();
                                });
                            });
}

}  // namespace kelvora
