/*
 * Carries out the toolbar's actions by calling into the slices, the core, the model and the
 * helpers reached through Host; it keeps no state beyond Host. Filter changes write the bursts
 * slice and then normalise the selection so it stays within what the filter shows. Best Shots
 * changes restart the grid's display count before storing the new value, then report a
 * photo-review interaction through the host. Compare and keeper actions go through the culling
 * slice and the scanner, and results reach the user through the scanner's status line.
 */
#include "workspace/toolbar/toolbar_actions.h"

#include "engine/review/import_best_shot_thumbnail_card.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/scanner_view.h"
#include "workspace/review_export/review_export.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/position/review_position.h"

namespace kelvora {

ToolbarActions::ToolbarActions(Host host) : h_(std::move(host)) {}

const BurstsState& ToolbarActions::bursts() const { return h_.bursts.state(); }
const ScannerView& ToolbarActions::scanner() const { return h_.core.scanner(); }
SelvaneSettingsStore& ToolbarActions::store() const { return h_.core.store(); }
Scheduler& ToolbarActions::scheduler() const { return h_.core.scheduler(); }
WorkspaceChangeFlush& ToolbarActions::flush() const { return h_.core.flush(); }

void ToolbarActions::toggleBurstTypeFilter(ImportBurstTypeFilter filter) {
    // The toggle rules live in toggledBurstTypeFilters: All empties the set, and any other filter
    // flips its membership. The slice receives the whole new set.
    h_.bursts.setBurstTypeFilters(toggledBurstTypeFilters(h_.bursts.state().burstTypeFilters, filter));
}

void ToolbarActions::setBurstPhotoFilter(ImportBurstPhotoFilter filter) {
    h_.bursts.setBurstPhotoFilter(filter);
    // Normalising right after the filter change moves the selection onto a photo the new filter
    // still shows, before the status line is written.
    h_.normaliser().normalizeSelection();
    h_.core.scanner().setStatus(burstPhotoFilterStatus(filter));
    // Reported also when the same filter is chosen again.
    h_.culling.guidanceActions().markQuickstartAction(ImportQuickstartStep::togglePhotoFilter);
}

void ToolbarActions::clearBurstPhotoFilter() {
    h_.bursts.setBurstPhotoFilter(std::nullopt);
    h_.normaliser().normalizeSelection();
    h_.core.scanner().setStatus(std::string(burstPhotoFilterClearedStatus));
}

void ToolbarActions::setBestShotsLimit(ImportBestShotsLimit limit) {
    // Choosing the current limit again returns at once, so the grid keeps its place and no
    // interaction is reported.
    if (limit == h_.bursts.state().bestShotsLimit) return;
    // The grid starts again from its first cards.
    h_.bursts.restartBestShotsDisplay(h_.model.bestShotsCandidates().bestShotsInitialDisplayLimit());
    // The display count is reset to the model's initial limit before the new limit is stored; the
    // sort-order setter below uses the same order.
    h_.bursts.setBestShotsLimit(limit);
    h_.notePhotoReviewInteractionForAI();
}

void ToolbarActions::setBestShotsSortOrder(ImportBestShotsSortOrder order) {
    if (order == h_.bursts.state().bestShotsSortOrder) return;
    h_.bursts.restartBestShotsDisplay(h_.model.bestShotsCandidates().bestShotsInitialDisplayLimit());
    h_.bursts.setBestShotsSortOrder(order);
    h_.notePhotoReviewInteractionForAI();
}

void ToolbarActions::compareTopOfBurst(const ImportBurstSummary& menuBurst, std::int64_t limit) {
    // When the menu's burst is already the opened one, the compare uses the opened burst's own top
    // items instead of opening the menu burst again.
    if (h_.bursts.position().state().openedBurstID == menuBurst.id) {
        h_.culling.compare().openTopBurstCompare(limit);
        return;
    }
    h_.culling.compare().openBurstCompare(menuBurst, limit);
}

void ToolbarActions::openComparePairFromMenu() {
    // With no pair available the compare selection is left as it was, but keyboard focus still
    // returns to the culling position.
    if (auto pair = h_.culling.compare().comparePair()) h_.culling.setCompareSelection(std::move(*pair));
    h_.culling.position().setKeyboardFocus(true);
}

void ToolbarActions::markSelectedForCompare(GalleryCompareSlot slot) {
    // With no selected photo nothing is marked, and focus is restored either way.
    if (const auto id = h_.culling.position().photos().selectedItemIDForCompare())
        h_.culling.compare().markForCompare(*id, slot);
    h_.culling.position().setKeyboardFocus(true);
}

void ToolbarActions::keepOpenedBurstShortlist() {
    const auto burst = h_.model.openedBurst();
    // Keeping is refused with a status message when no burst is open or its score tools are not
    // enabled, so suggestions are never applied before scoring allows it.
    if (!burst || !h_.model.scoreTools().burstScoreToolsEnabled(*burst)) {
        h_.core.scanner().setStatus("AI scoring must finish before keeping suggested photos.");
        return;
    }
    const auto shortlist = h_.model.openedBurstValues().compactedOpenedBurstDisplayItems(h_.model.openedBurstValues().openedBurstShortlistItems());
    // `pending` holds the compacted shortlist's suggested keepers that are still to be picked. An
    // empty result gives one of two messages, depending on whether the shortlist itself is empty.
    const auto pending = BurstScoreTools::openedBurstPendingSuggestedKeepIDs(shortlist);
    if (pending.empty()) {
        h_.core.scanner().setStatus(shortlist.empty() ? "No suggested keepers in this burst."
                                             : "Suggested keepers are already marked as Keep.");
        return;
    }
    // One bulk update: the scanner writes one journal batch off this thread.
    h_.core.scanner().pickItems(pending, pending.size() == 1 ? "suggested keeper" : "suggested keepers",
                       ImportAIDecisionOrigin::aiConfirmed);
    // The burst is counted as reviewed only after a successful pick, never on the early returns
    // above.
    h_.sessions.noteBurstReviewed();
}

void ToolbarActions::openPrimaryPhotoReviewFromGrid() {
    // The current surface is remembered before the mode switch so a later return can restore it.
    // The primary review is then forced open, but not during a scan (force true, allowDuringScan
    // false).
    h_.bursts.rememberSurfaceToReturnTo();
    h_.bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
    h_.ensurePrimaryPhotoReviewOpened(true, false);
}

void ToolbarActions::showBestShotsSurface() {
    h_.bursts.restartBestShotsDisplay(h_.model.bestShotsCandidates().bestShotsInitialDisplayLimit());
    // The display restart above applies in both branches. With a burst open, closing it into
    // bestShots does the switch; otherwise gallery mode, surface mode, the export panel, the
    // selection and focus are set here one by one.
    if (h_.bursts.position().state().openedBurstID) {
        h_.burstOpening().closeBurst(ImportReviewSurfaceMode::bestShots);
    } else {
        h_.bursts.setGalleryMode(ImportGalleryMode::bursts);
        h_.bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::bestShots);
        h_.bursts.setShowsReviewExport(false);
        h_.normaliser().normalizeSelection();
        h_.culling.position().setKeyboardFocus(true);
    }
    h_.core.scanner().setStatus("Showing Best Shots from visible Bursts.");
}

void ToolbarActions::performWorkflowNextStep() {
    using Action = ImportCullWorkflowGuide::Action;
    // The guide of this moment, not the one the button was drawn with.
    switch (h_.model.workflowGuide().action) {
    case Action::chooseSource: h_.sessions.chooseSource(); break;
    case Action::scanSource: h_.analysis().scanCurrentSource(); break;
    case Action::analyzeAI: h_.startAutomaticAIAnalysis("Workflow next step"); break;
    case Action::reviewPendingBursts: h_.burstOpening().startPendingBurstReview(); break;
    case Action::reviewKeepers: h_.reviewExport().showReviewExport(); break;
    // The waiting and complete states have no action, so the button does nothing in those states.
    case Action::waitForScan:
    case Action::waitForAI:
    case Action::complete: break;
    }
}

}  // namespace kelvora
