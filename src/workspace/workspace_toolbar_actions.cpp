// The controller's actions behind the toolbar's filter and compare menus
// and the suggested-keepers key (see toolbar/toolbar_menus.h for their
// texts and rules).
#include "engine/review/import_best_shot_thumbnail_card.h"
#include "workspace/workspace_action_seams.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/photo_selection.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/toolbar/toolbar_menus.h"

namespace kelvora {

using F = WorkspaceField;

WorkspaceToolbarMenuSeams& WorkspaceController::toolbarMenuSeams() {
    if (!toolbarMenuSeams_) toolbarMenuSeams_ = std::make_shared<WorkspaceToolbarMenuSeams>();
    return *toolbarMenuSeams_;
}

void WorkspaceController::toggleBurstTypeFilter(ImportBurstTypeFilter filter) {
    bursts_->set<BurstsField::burstTypeFilters>(toggledBurstTypeFilters(burstsState_.burstTypeFilters, filter));
}

void WorkspaceController::setBurstPhotoFilter(ImportBurstPhotoFilter filter) {
    bursts_->set<BurstsField::burstPhotoFilter>(filter);
    normaliser().normalizeSelection();
    scanner_.setStatus(burstPhotoFilterStatus(filter));
    // Reported also when the same filter is chosen again.
    auto& seams = actionSeams();
    seams.invoke(seams.markQuickstartAction, "markQuickstartAction", ImportQuickstartStep::togglePhotoFilter);
}

void WorkspaceController::clearBurstPhotoFilter() {
    bursts_->set<BurstsField::burstPhotoFilter>(std::nullopt);
    normaliser().normalizeSelection();
    scanner_.setStatus(std::string(burstPhotoFilterClearedStatus));
}

void WorkspaceController::setBestShotsLimit(ImportBestShotsLimit limit) {
    if (limit == burstsState_.bestShotsLimit) return;
    // The grid starts again from its first cards.
    bursts_->set<BurstsField::bestShotsVisibleCandidateLimit>(model_->bestShotsInitialDisplayLimit());
    bursts_->set<BurstsField::bestShotsGridHasUserScrolled>(false);
    bursts_->set<BurstsField::bestShotsLimit>(limit);
    notePhotoReviewInteractionForAI();
}

void WorkspaceController::setBestShotsSortOrder(ImportBestShotsSortOrder order) {
    if (order == burstsState_.bestShotsSortOrder) return;
    bursts_->set<BurstsField::bestShotsVisibleCandidateLimit>(model_->bestShotsInitialDisplayLimit());
    bursts_->set<BurstsField::bestShotsGridHasUserScrolled>(false);
    bursts_->set<BurstsField::bestShotsSortOrder>(order);
    notePhotoReviewInteractionForAI();
}

void WorkspaceController::compareTopOfBurst(const ImportBurstSummary& menuBurst, std::int64_t limit) {
    if (burstsState_.openedBurstID == menuBurst.id) {
        culling_->compare().openTopBurstCompare(limit);
        return;
    }
    auto& seams = toolbarMenuSeams();
    if (seams.openBurstCompare) {
        seams.openBurstCompare(menuBurst, limit);
    } else {
        culling_->compare().openBurstCompare(menuBurst, limit);
    }
}

void WorkspaceController::openComparePairFromMenu() {
    if (auto pair = culling_->compare().comparePair()) culling_->set<CullingField::compareSelection>(std::move(*pair));
    culling_->set<CullingField::importHasFocus>(true);
}

void WorkspaceController::markSelectedForCompare(GalleryCompareSlot slot) {
    if (const auto id = culling_->photoSelection().selectedItemIDForCompare()) {
        auto& seams = toolbarMenuSeams();
        if (seams.markForCompare) {
            seams.markForCompare(*id, slot);
        } else {
            culling_->compare().markForCompare(*id, slot);
        }
    }
    culling_->set<CullingField::importHasFocus>(true);
}

void WorkspaceController::keepOpenedBurstShortlist() {
    const auto burst = model_->openedBurst();
    if (!burst || !model_->burstScoreToolsEnabled(*burst)) {
        scanner_.setStatus("AI scoring must finish before keeping suggested photos.");
        return;
    }
    const auto shortlist = model_->compactedOpenedBurstDisplayItems(model_->openedBurstShortlistItems());
    const auto pending = WorkspaceModel::openedBurstPendingSuggestedKeepIDs(shortlist);
    if (pending.empty()) {
        scanner_.setStatus(shortlist.empty() ? "No suggested keepers in this burst."
                                             : "Suggested keepers are already marked as Keep.");
        return;
    }
    // One bulk update: the scanner writes one journal batch off this thread.
    scanner_.pickItems(pending, pending.size() == 1 ? "suggested keeper" : "suggested keepers",
                       ImportAIDecisionOrigin::aiConfirmed);
    set<F::didReviewBurstInSession>(true);
}

}  // namespace kelvora
