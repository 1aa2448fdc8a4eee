/*
 * Decides which onboarding tour or tip to show and drives it through the guidance state. The
 * ImportTourRules functions are pure decisions over an ImportTourFacts interface, and
 * TourLogic::Facts answers those questions from the live workspace. Each TourLogic query builds a
 * fresh Facts, so its cached burst summary never outlives one decision. Starting a tour writes the
 * kind, step index 0 and visibility, then posts a scroll request. Closing either marks the kind
 * seen in the settings store or, for an automatic tour, adds it to the deferred set, which keeps
 * it from starting automatically again.
 */
#include "workspace/guidance/tour_logic.h"

#include <algorithm>

#include "base/main_thread.h"
#include "engine/core/selvane_settings.h"
#include "workspace/guidance/guidance_writes.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/scanner_view.h"
#include "workspace/sessions/sessions_state.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

using Kind = ImportOnboardingTourKind;
using ID = ImportOnboardingTourStepID;
using Action = ImportOnboardingTourAction;
using F = GuidanceField;

namespace ImportTourRules {

// Only workspace state is judged here; whether a target is actually on screen is decided
// separately by the tour geometry.
bool stepIsStateAvailable(ID id, const ImportTourFacts& f) {
    // A burst is opened, its summary exists and its score tools are on.
    const auto scoredBurst = [&] { return f.burstOpened() && f.openedBurstExists() && f.scoreToolsOn(); };
    switch (id) {
        case ID::chooseSource: return !f.reviewExportShown() && !f.burstOpened();
        case ID::sourceSafety: return !f.reviewExportShown();
        case ID::scanProgress: return f.scanning();
        case ID::burstCard:
        // Both burst card steps are never available, whatever the state.
        case ID::burstCardStatus: return false;
        case ID::aiRunning: return f.analysisActive() && f.hasBackgroundTasks() && !f.scanning();
        // Also true while the opened burst's summary is missing, not only once the burst is ready.
        case ID::burstReviewStatus: return f.burstOpened() && (!f.openedBurstExists() || f.openedBurstReady());
        case ID::aiGate: return f.openedBurstExists() && !f.openedBurstReady();
        case ID::keeperSuggestions: return scoredBurst() && !f.analysisActive();
        case ID::notPrioritized: return scoredBurst() && f.showsLeftOutItems();
        case ID::openReviewExport: return !f.reviewExportShown() && f.hasPhotos();
        case ID::chooseDestination: return f.reviewExportShown() && !f.isImporting();
        case ID::copyKeepers: return f.reviewExportShown() && !f.isImporting() && !f.hasExportBlocker();
        case ID::copyVerification:
        // Both post-copy steps need the review screen and a finished copy summary.
        case ID::destinationAfterCopy: return f.reviewExportShown() && f.hasCopySummary();
        case ID::sessionSelection: return !f.reviewExportShown() && f.hasSessionSelection();
        case ID::primaryBurstRail:
        case ID::primaryPhotoRail:
        case ID::burstRankSort:
        case ID::mainCanvasIntelligence:
        case ID::keeperRejectControls: return f.burstOpened() && !f.reviewExportShown();
        case ID::photoFilters: return scoredBurst() && !f.reviewExportShown();
        case ID::compareTop: return scoredBurst() && f.hasTwoCompareCandidates() && !f.reviewExportShown();
        case ID::reviewExportCopyArea: return f.hasPhotos();
        case ID::manualControls: return scoredBurst() && f.manualMode();
        // Always available, so any kind that lists this step never ends up with an empty step list
        // because of state.
        case ID::focusControl: return true;
    }
    return false;
}

std::vector<ImportOnboardingTourStep> availableSteps(Kind kind, const ImportTourFacts& facts) {
    std::vector<ImportOnboardingTourStep> result;
    for (const ImportOnboardingTourStep& step : ImportOnboardingTour::steps(kind))
        if (stepIsStateAvailable(step.id, facts)) result.push_back(step);
    return result;
}

// Checks run in priority order, and the first matching branch decides even when its kind was
// already seen: a seen kind yields no tour rather than falling through to a later branch. Example:
// an opened, ready burst with analysis idle offers twoRailCoachMarks until it is seen or coach
// marks are disabled, then openBurstReview.
std::optional<Kind> nextAutomaticKind(const ImportTourFacts& f) {
    // The kind unless its flag says it was seen (then no tour at all).
    const auto unlessSeen = [&](Kind kind) -> std::optional<Kind> {
        if (f.seen(kind)) return std::nullopt;
        return kind;
    };
    if (f.scanning()) return std::nullopt;
    // Analysis running on the review screen blocks every automatic tour, including copyCompleted.
    if (f.analysisActive() && f.reviewExportShown()) return std::nullopt;
    if (f.reviewExportShown()) {
        // A seen copyCompleted falls back to reviewExport, which is offered unless it too was
        // seen.
        if (f.hasCopySummary() && !f.seen(Kind::copyCompleted)) return Kind::copyCompleted;
        return unlessSeen(Kind::reviewExport);
    }
    if (f.burstOpened()) {
        if (f.openedBurstExists() && !f.openedBurstReady()) return unlessSeen(Kind::openBurstAIGateTip);
        if (f.analysisActive()) return std::nullopt;
        if (!f.seen(Kind::twoRailCoachMarks) && !f.coachMarksDisabled()) return Kind::twoRailCoachMarks;
        return unlessSeen(Kind::openBurstReview);
    }
    // With photos but no opened burst, the analysis tip is the only tour offered automatically.
    if (f.hasPhotos()) {
        if (f.analysisActive()) return unlessSeen(Kind::aiRunningTip);
        return std::nullopt;
    }
    if (f.sourceChosen()) return std::nullopt;
    return unlessSeen(Kind::emptyImport);
}

// Priority order is the review screen, then session selection, scanning, an opened burst and
// finally the overall state. This never returns openBurstReview, manualModeTip or focusSheetTip;
// those need an explicit request.
Kind preferredManualKind(const ImportTourFacts& f) {
    if (f.reviewExportShown()) return f.hasCopySummary() ? Kind::copyCompleted : Kind::reviewExport;
    if (f.hasSessionSelection()) return Kind::sessionSelectionTip;
    if (f.scanning()) return Kind::scanningTip;
    if (f.burstOpened()) {
        if (f.openedBurstExists() && !f.openedBurstReady()) return Kind::openBurstAIGateTip;
        return f.analysisActive() ? Kind::aiRunningTip : Kind::twoRailCoachMarks;
    }
    // Photos without a chosen source still get the empty-import tour.
    if (!f.hasPhotos() || !f.sourceChosen()) return Kind::emptyImport;
    return f.analysisActive() ? Kind::aiRunningTip : Kind::scannedOverview;
}

// Tips close without setting the overall onboarding flag (see markImportTourSeen), and they are
// the only kinds maybeStartMiniTour starts.
bool isTip(Kind kind) {
    switch (kind) {
        case Kind::scanningTip:
        case Kind::aiRunningTip:
        case Kind::openBurstAIGateTip:
        case Kind::sessionSelectionTip:
        case Kind::manualModeTip:
        case Kind::focusSheetTip: return true;
        default: return false;
    }
}

// Maps each kind to its seen flag in the settings. Facts::seen and importTourSeen read the flag
// through this pointer, and markImportTourSeen writes it.
bool SelvaneSettings::*seenFlag(Kind kind) {
    switch (kind) {
        case Kind::emptyImport: return &SelvaneSettings::importEmptyTourSeen;
        case Kind::scanningTip: return &SelvaneSettings::importScanningTipSeen;
        case Kind::scannedOverview: return &SelvaneSettings::importScannedTourSeen;
        case Kind::aiRunningTip: return &SelvaneSettings::importAIRunningTipSeen;
        case Kind::openBurstReview: return &SelvaneSettings::importOpenBurstTourSeen;
        case Kind::openBurstAIGateTip: return &SelvaneSettings::importOpenBurstAIGateTipSeen;
        case Kind::reviewExport: return &SelvaneSettings::importReviewExportTourSeen;
        case Kind::copyCompleted: return &SelvaneSettings::importCopyCompletedTourSeen;
        case Kind::sessionSelectionTip: return &SelvaneSettings::importSessionSelectionTipSeen;
        case Kind::twoRailCoachMarks: return &SelvaneSettings::importTwoRailCoachMarksSeen;
        case Kind::manualModeTip: return &SelvaneSettings::importManualModeTipSeen;
        case Kind::focusSheetTip: return &SelvaneSettings::importFocusTipSeen;
    }
    // Reached for any kind the switch does not list.
    return &SelvaneSettings::importEmptyTourSeen;
}

std::string primaryTitle(const ImportOnboardingTourStep& step, std::int64_t visibleIndex, std::int64_t visibleCount) {
    // A single visible step always reads Done, even when its action is, say, copyKeepers; pressing
    // it still runs that action.
    if (visibleCount == 1) return "Done";
    // Example: a next step at visible index 2 of 3 reads Done, because pressing it closes the
    // tour.
    if (step.primaryAction == Action::next && visibleIndex + 1 == visibleCount) return "Done";
    switch (step.primaryAction) {
        case Action::next: return "Next";
        case Action::done: return "Done";
        case Action::chooseSource: return "Choose Source";
        case Action::openFirstGroup: return "Open first group";
        case Action::openReviewExport: return "Review & Export";
        case Action::chooseDestination: return "Choose Destination";
        case Action::copyKeepers: return "Copy Keepers";
    }
    return "Done";
}

bool primaryActionDisabled(Action action, const ImportTourFacts& f) {
    switch (action) {
        case Action::next:
        case Action::done:
        case Action::chooseSource: return false;
        // Disabled when no burst exists at all, pending or not.
        case Action::openFirstGroup: return !f.hasOpenableBurst();
        case Action::openReviewExport: return !f.hasPhotos() || f.reviewExportShown();
        case Action::chooseDestination: return f.isImporting();
        case Action::copyKeepers: return f.isImporting() || f.hasExportBlocker();
    }
    return false;
}

}  // namespace ImportTourRules

// ---------------------------------------------------------------- the workspace's facts

class TourLogic::Facts final : public ImportTourFacts {
public:
    // Binds the host, its workspace state and its bursts state by reference, so an instance must
    // not outlive the TourLogic or the host.
    explicit Facts(const TourLogic& logic)
        : logic_(logic), h_(logic.guidance_.host()), s_(h_.legacy), b_(h_.bursts.state()) {}

    bool reviewExportShown() const override { return b_.showReviewExportScreen; }
    bool burstOpened() const override { return h_.model.positionState().openedBurstID.has_value(); }
    bool openedBurstExists() const override { return openedBurst().has_value(); }
    bool openedBurstReady() const override {
        const auto& burst = openedBurst();
        return burst && h_.model.reviewReadiness(*burst).isReady();
    }
    bool scoreToolsOn() const override {
        const auto& burst = openedBurst();
        return burst && h_.model.scoreTools().burstScoreToolsEnabled(*burst);
    }
    bool analysisActive() const override { return h_.core.scanner().aiProgress().isActive; }
    bool scanning() const override { return h_.core.scanner().isScanning(); }
    bool hasBackgroundTasks() const override { return h_.model.hasBackgroundTasks(); }
    bool hasPhotos() const override { return !h_.core.scanner().list().empty(); }
    bool showsLeftOutItems() const override {
        if (!b_.showOpenedBurstLeftOut) return false;
        const WorkspaceModel& model = h_.model;
        // Left-out items count only when the left-out switch is on and at least one item survives
        // compaction.
        return !model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems()).empty();
    }
    bool isImporting() const override { return s_.isImporting; }
    bool hasExportBlocker() const override {
        // An installed exportBlocker hook replaces the review export summary check entirely.
        if (logic_.hooks_.exportBlocker) return logic_.hooks_.exportBlocker().has_value();
        // While the first audit is being prepared the copy cannot start either.
        const auto* summary = h_.reviewExport().model().summary();
        return !summary || summary->exportBlocker().has_value();
    }
    bool hasCopySummary() const override { return s_.importSummary.has_value(); }
    bool hasSessionSelection() const override { return h_.sessions.importSessionSelectionResult != nullptr; }
    bool hasTwoCompareCandidates() const override {
        const auto& burst = openedBurst();
        // Needs more than one analysed photo and at least two ranked items.
        return burst && burst->analyzedCount > 1 && burst->rankedItems.size() >= 2;
    }
    bool manualMode() const override {
        const auto& burst = openedBurst();
        return burst && h_.model.scoreTools().autoKeepRules(*burst).mode == ImportAutoKeepMode::manual;
    }
    bool sourceChosen() const override { return !h_.core.store().settings().rootPath.empty(); }
    bool coachMarksDisabled() const override { return h_.core.userDefaults().importCoachMarksDisabled(); }
    bool hasOpenableBurst() const override { return logic_.firstTourOpenableBurstID().has_value(); }
    bool seen(Kind kind) const override { return h_.core.store().settings().*ImportTourRules::seenFlag(kind); }

private:
    // The opened burst's summary, looked up once per question set.
    const std::optional<ImportBurstSummary>& openedBurst() const {
        // The cache fills on first use and is never refreshed, so a Facts built before a state
        // change keeps the old summary.
        if (!openedBurstRead_) {
            openedBurst_ = h_.model.positionState().openedBurstID ? h_.model.openedBurst() : std::nullopt;
            openedBurstRead_ = true;
        }
        return openedBurst_;
    }

    const TourLogic& logic_;
    const GuidanceSlice::Host& h_;
    const WorkspaceState& s_;
    const BurstsState& b_;
    mutable bool openedBurstRead_ = false;
    mutable std::optional<ImportBurstSummary> openedBurst_;
};

// ---------------------------------------------------------------- operations

TourLogic::TourLogic(GuidanceSlice& guidance) : guidance_(guidance) {}
TourLogic::~TourLogic() = default;

void TourLogic::setHooks(Hooks hooks) {
    // Only non-empty hooks replace the stored ones. An empty function in `hooks` leaves the
    // previous hook in place, so a hook cannot be removed this way.
    if (hooks.chooseSource) hooks_.chooseSource = std::move(hooks.chooseSource);
    if (hooks.showReviewExport) hooks_.showReviewExport = std::move(hooks.showReviewExport);
    if (hooks.chooseDestination) hooks_.chooseDestination = std::move(hooks.chooseDestination);
    if (hooks.importKeepers) hooks_.importKeepers = std::move(hooks.importKeepers);
    if (hooks.exportBlocker) hooks_.exportBlocker = std::move(hooks.exportBlocker);
}

std::unique_ptr<ImportTourFacts> TourLogic::facts() const { return std::make_unique<Facts>(*this); }

// Returns null after tracing when the host's review export is unavailable; callers then skip the
// copy step.
CopyKeepersRun* TourLogic::copyKeepers() const {
    const auto& reviewExport = guidance_.host().reviewExport;
    if (!reviewExport) {
        guidance_.host().core.trace("copyKeepers");
        return nullptr;
    }
    return &reviewExport().copyKeepers();
}

std::vector<ImportOnboardingTourStep> TourLogic::importTourSteps(Kind kind) const {
    // Returns the state-available steps of `kind` in the kind's order; importTourStepIndex counts
    // into this list.
    return ImportTourRules::availableSteps(kind, Facts(*this));
}

bool TourLogic::importTourStepIsStateAvailable(const ImportOnboardingTourStep& step) const {
    return ImportTourRules::stepIsStateAvailable(step.id, Facts(*this));
}

std::optional<Kind> TourLogic::nextAutomaticImportTourKind() const {
    return ImportTourRules::nextAutomaticKind(Facts(*this));
}

Kind TourLogic::preferredManualImportTourKind() const { return ImportTourRules::preferredManualKind(Facts(*this)); }

void TourLogic::startImportTour(std::optional<Kind> requested, bool automatic) {
    // Without a requested kind, the manual preference is used.
    const Kind kind = requested.value_or(preferredManualImportTourKind());
    const std::vector<ImportOnboardingTourStep> steps = importTourSteps(kind);
    // An empty step list leaves every field and setting untouched, including the first-use guide.
    if (steps.empty()) return;
    // The empty-import tour shows the first-use guide again (a write only when it was hidden).
    if (kind == Kind::emptyImport && guidance_.host().core.store().settings().importFirstUseGuideHidden) {
        guidance_.host().core.store().update([](SelvaneSettings& s) { s.importFirstUseGuideHidden = false; });
    }
    writesTo(guidance_).set<F::importTourKind>(kind);
    writesTo(guidance_).set<F::importTourStepIndex>(0);
    writesTo(guidance_).set<F::importTourStartedAutomatically>(automatic);
    // A manual start clears the kind's deferral, so a later automatic check may offer that kind
    // again.
    if (!automatic) writesTo(guidance_).update<F::importTourDeferredKinds>([&](auto& kinds) { kinds.erase(kind); });
    writesTo(guidance_).set<F::showImportTour>(true);
    // Scrolls to the first target of the first state-available step, even if the geometry later
    // skips that step as not visible.
    scheduleImportTourScroll(steps.front());
    guidance_.host().culling.position().setKeyboardFocus(true);
}

void TourLogic::closeImportTourWithoutAvailableSteps() {
    const GuidanceState& s = guidance_.state();
    if (!s.showImportTour) return;
    const Facts facts(*this);
    // Uses the kind's full step list, so a single available step keeps the tour open.
    const auto& steps = ImportOnboardingTour::steps(s.importTourKind);
    const bool anyAvailable = std::any_of(steps.begin(), steps.end(), [&](const ImportOnboardingTourStep& step) {
        return ImportTourRules::stepIsStateAvailable(step.id, facts);
    });
    if (anyAvailable) return;
    // While the opened burst's summary is missing (its bursts are being
    // grouped again) the steps about it cannot be judged yet.
    if (facts.burstOpened() && !facts.openedBurstExists()) return;
    // Closes without marking the kind seen, so an automatic tour is deferred here.
    closeImportTour(false);
}

void TourLogic::maybeStartAutomaticImportTour() {
    // Runs first so that a tour whose steps have all vanished is closed, and deferred if
    // automatic, before a new tour is considered.
    closeImportTourWithoutAvailableSteps();
    const GuidanceState& s = guidance_.state();
    if (guidance_.host().underProbe) return;
    const auto& culling = guidance_.host().culling.state();
    if (s.showImportTour || culling.viewerItem || culling.compareSelection) return;
    const std::optional<Kind> kind = nextAutomaticImportTourKind();
    // A deferred kind stays blocked until a manual start, or a close that marks it seen, removes
    // it from the set.
    if (!kind || s.importTourDeferredKinds.contains(*kind)) return;
    startImportTour(*kind, true);
}

void TourLogic::maybeStartMiniTour(Kind kind) {
    if (guidance_.host().underProbe) return;
    if (!ImportTourRules::isTip(kind)) return;
    if (guidance_.state().showImportTour) return;
    if (importTourSeen(kind)) return;
    // Started as manual, so closing it unseen does not defer it.
    startImportTour(kind, false);
}

// Closes only automatic review-screen tours, once that screen is gone; closing them this way also
// defers them.
void TourLogic::closeAutomaticReviewExportTourIfNeeded(bool isShowingReviewExportScreen) {
    const GuidanceState& s = guidance_.state();
    if (isShowingReviewExportScreen) return;
    if (!s.showImportTour || !s.importTourStartedAutomatically) return;
    if (s.importTourKind == Kind::reviewExport || s.importTourKind == Kind::copyCompleted) closeImportTour(false);
}

bool TourLogic::importTourSeen(Kind kind) const {
    return guidance_.host().core.store().settings().*ImportTourRules::seenFlag(kind);
}

void TourLogic::markImportTourSeen(Kind kind) {
    // One write: a full tour also sets the overall flag in the same record.
    guidance_.host().core.store().update([kind](SelvaneSettings& s) {
        s.*ImportTourRules::seenFlag(kind) = true;
        if (!ImportTourRules::isTip(kind)) s.importOnboardingTourSeen = true;
    });
}

void TourLogic::closeImportTour(bool markSeen) {
    const GuidanceState& s = guidance_.state();
    // Read before the writes, because the next write clears the automatic flag.
    const bool automatic = s.importTourStartedAutomatically;
    const Kind kind = s.importTourKind;
    writesTo(guidance_).set<F::showImportTour>(false);
    writesTo(guidance_).set<F::importTourStartedAutomatically>(false);
    if (markSeen) {
        markImportTourSeen(kind);
        writesTo(guidance_).update<F::importTourDeferredKinds>([&](auto& kinds) { kinds.erase(kind); });
    } else if (automatic) {
        writesTo(guidance_).update<F::importTourDeferredKinds>([&](auto& kinds) { kinds.insert(kind); });
    }
    // Keyboard focus returns to the culling position on every close.
    guidance_.host().culling.position().setKeyboardFocus(true);
}

void TourLogic::setImportTourStepIndex(std::int64_t index) {
    const std::vector<ImportOnboardingTourStep> steps = importTourSteps(guidance_.state().importTourKind);
    const std::int64_t count = static_cast<std::int64_t>(steps.size());
    // Example: with 3 steps, 7 is stored as 2 and -1 as 0; with no steps, 0 is stored and no
    // scroll is scheduled.
    const std::int64_t stored = count == 0 ? 0 : std::clamp<std::int64_t>(index, 0, count - 1);
    writesTo(guidance_).set<F::importTourStepIndex>(stored);
    if (stored < count) scheduleImportTourScroll(steps[static_cast<std::size_t>(stored)]);
}

std::string TourLogic::importTourPrimaryTitle(const ImportOnboardingTourStep& step, std::int64_t visibleIndex,
                                              std::int64_t visibleCount) const {
    return ImportTourRules::primaryTitle(step, visibleIndex, visibleCount);
}

bool TourLogic::importTourPrimaryActionDisabled(Action action) const {
    return ImportTourRules::primaryActionDisabled(action, Facts(*this));
}

void TourLogic::performImportTourPrimaryAction(Action action, const std::vector<std::int64_t>& visibleOffsets,
                                               std::int64_t visibleIndex) {
    // visibleOffsets are the entries' offsets into the available steps, and visibleIndex is the
    // current entry's position among them.
    switch (action) {
        case Action::next: {
            const std::int64_t next = visibleIndex + 1;
            // Example: with offsets 0, 2 and 5, visible index 1 jumps to step 5, while at index 2
            // the tour closes as seen.
            if (next >= 0 && next < static_cast<std::int64_t>(visibleOffsets.size())) {
                setImportTourStepIndex(visibleOffsets[static_cast<std::size_t>(next)]);
            } else {
                closeImportTour(true);
            }
            break;
        }
        case Action::done: closeImportTour(true); break;
        case Action::chooseSource:
            if (hooks_.chooseSource) {
                hooks_.chooseSource();
            } else {
                guidance_.host().chooseSource();
            }
            // The tour is closed as seen whatever the source chooser does.
            closeImportTour(true);
            break;
        case Action::openFirstGroup:
            openFirstTourGroup();
            closeImportTour(true);
            // Checked again right away, so a tour for the newly opened burst can start
            // automatically.
            maybeStartAutomaticImportTour();
            break;
        case Action::openReviewExport:
            if (hooks_.showReviewExport) {
                hooks_.showReviewExport();
            } else {
                guidance_.host().showReviewExport();
            }
            // The tour stays open with the same kind; its steps are recomputed for the review
            // screen and the first one is shown.
            setImportTourStepIndex(0);
            break;
        case Action::chooseDestination: {
            if (hooks_.chooseDestination) {
                hooks_.chooseDestination();
            } else if (CopyKeepersRun* copy = copyKeepers()) {
                copy->chooseDestination();
            }
            const Facts facts(*this);
            // Moves on only when nothing blocks the copy; setImportTourStepIndex clamps the new
            // index.
            if (!facts.isImporting() && !facts.hasExportBlocker()) setImportTourStepIndex(visibleIndex + 1);
            break;
        }
        case Action::copyKeepers:
            // The tour is closed and marked seen before the copy starts.
            closeImportTour(true);
            if (hooks_.importKeepers) {
                hooks_.importKeepers();
            } else if (CopyKeepersRun* copy = copyKeepers()) {
                copy->importKeepers();
            }
            break;
    }
}

// Prefers the first burst awaiting review, and otherwise the first of all summaries.
std::optional<std::string> TourLogic::firstTourOpenableBurstID() const {
    const WorkspaceModel& model = guidance_.host().model;
    const std::vector<ImportBurstSummary> pending = model.pendingReviewBursts();
    if (!pending.empty()) return pending.front().id;
    const std::vector<ImportBurstSummary>& all = model.burstSummaries();
    if (!all.empty()) return all.front().id;
    return std::nullopt;
}

void TourLogic::openFirstTourGroup() {
    // Pending bursts are opened under the bursts gallery, the all filter and the review surface.
    // The list is read again afterwards because these settings change it.
    if (!guidance_.host().model.pendingReviewBursts().empty()) {
        guidance_.host().bursts.setGalleryMode(ImportGalleryMode::bursts);
        guidance_.host().bursts.setFilter(ImportFilter::all);
        guidance_.host().bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
        // The list is read again under the new settings.
        const std::vector<ImportBurstSummary> pending = guidance_.host().model.pendingReviewBursts();
        if (pending.empty()) return;
        guidance_.host().openBurstInList(pending.front().id, pending);
        return;
    }
    const std::vector<ImportBurstSummary>& all = guidance_.host().model.burstSummaries();
    if (all.empty()) return;
    // The id is taken before the mode changes, and `all` is not read again after that.
    const std::string id = all.front().id;
    guidance_.host().bursts.setGalleryMode(ImportGalleryMode::bursts);
    guidance_.host().bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
    guidance_.host().openBurst(id);
}

void TourLogic::scheduleImportTourScroll(const ImportOnboardingTourStep& step) {
    // A step without targets leaves the previous scroll request in place.
    if (step.targets.empty()) return;
    // Clearing the request first makes a request for the same target register as a new change.
    writesTo(guidance_).set<F::importTourScrollRequest>(std::nullopt);
    const std::uint64_t generation = ++scrollGeneration_;
    postToMainThread([this, alive = std::weak_ptr<int>(alive_), generation, target = step.targets.front()] {
        // Only the latest posted request is written, and none is written once the logic is gone.
        if (!alive.lock() || generation != scrollGeneration_) return;
        writesTo(guidance_).set<F::importTourScrollRequest>(target);
    });
}

}  // namespace kelvora
