/*
 * Keeps the Best Shots grid's shown count, viewport width and keyboard focus. It works on the
 * bursts slice (shown count, width, scrolled flag), the culling slice's position (photo highlight,
 * keyboard focus) and the model (settings, scanner, candidate cache, focus record). The shown
 * count starts from the cache's initial limit and grows in batches sized by the column count:
 * through scrolling past the threshold, or through keyboard moves beyond the shown cards. Focus
 * lookups use the focus record's photo first and the scanner's selected photo second; neither path
 * writes the scanner's selection.
 */
#include "workspace/best_shots/best_shots.h"

#include <algorithm>
#include <cmath>

#include <QSet>

#include "engine/core/modifier_flags.h"
#include "engine/review/import_review_badges.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

BestShots::BestShots(BurstsSlice& bursts, CullingSlice& culling, const WorkspaceModel& model)
    : bursts_(bursts), culling_(culling), model_(model) {}

ImportBestShotsFocusState& BestShots::focusState() const { return model_.caches().bestShotsFocusState; }

// ---------------------------------------------------------------- layout and display limit

double BestShots::cardSize() const {
    return std::clamp(model_.store().settings().importThumbnailSize, minimumCardSize, maximumCardSize);
}

std::int64_t BestShots::columnCount() const {
    return ImportGridNavigation::columnCount(bursts_.state().gridViewportWidth, cardSize());
}

std::int64_t BestShots::bestShotsDisplayExpansionBatchSize() const {
    // Example: 5 columns give 30, so the batch is 72; 15 columns give 90.
    return std::max<std::int64_t>(6 * columnCount(), 72);
}

void BestShots::updateGridViewportWidth(double width) {
    if (!std::isfinite(width) || width <= 0) return;
    // Changes of half a point or less are ignored, so relayouts by a fraction do not churn the
    // column count.
    if (std::abs(width - bursts_.state().gridViewportWidth) <= 0.5) return;
    bursts_.setGridViewportWidth(width);
}

std::int64_t BestShots::currentLimit() const {
    const auto initial = model_.bestShotsCandidates().bestShotsInitialDisplayLimit();
    const auto stored = bursts_.state().bestShotsVisibleCandidateLimit;
    // A stored limit below 1 counts as unset, and the result is never below the initial limit.
    return std::max(initial, stored >= 1 ? stored : initial);
}

void BestShots::expandBestShotsDisplayIfNeeded(std::int64_t totalCount, bool requiresUserScroll) {
    if (requiresUserScroll && !bursts_.state().bestShotsGridHasUserScrolled) return;
    if (totalCount < 1) return;
    const auto current = currentLimit();
    if (current >= totalCount) return;
    bursts_.setBestShotsVisibleCandidateLimit(
        std::min(current + bestShotsDisplayExpansionBatchSize(), totalCount));
}

void BestShots::ensureBestShotsDisplayIncludes(std::int64_t index, std::int64_t totalCount) {
    const auto shown = std::min(currentLimit(), totalCount);
    if (index < shown) return;
    // Example: batch 72 and 5 columns give 36 extra; index 80 with a total of 200 gives a limit of
    // 117.
    const auto extra = std::max(bestShotsDisplayExpansionBatchSize() / 2, columnCount());
    bursts_.setBestShotsVisibleCandidateLimit(std::min(index + extra + 1, totalCount));
}

void BestShots::noteBestShotsScrollOffset(double distance) {
    // The negated comparison also returns on a NaN distance.
    if (!(distance > userScrollThreshold)) return;
    bursts_.noteBestShotsGridScrolled();
    // Passes false because the scroll was just recorded.
    expandBestShotsDisplayIfNeeded(static_cast<std::int64_t>(bestShotsFocusCandidates().size()), false);
}

// ---------------------------------------------------------------- focus

const BestShots::Candidates& BestShots::bestShotsFocusCandidates() const {
    static const Candidates none;
    // While scanning, every focus lookup and move sees an empty list.
    if (model_.scanner().isScanning()) return none;
    return model_.bestShotsCandidates().makeBestShotCandidates();
}

std::optional<std::size_t> BestShots::focusedIndex(const Candidates& candidates) const {
    auto target = focusState().selectedItemID();
    if (!target) target = model_.scanner().selectedID();
    if (!target) return std::nullopt;
    const auto found = std::ranges::find(candidates, *target, &ImportBestShotCandidate::id);
    if (found == candidates.end()) return std::nullopt;
    return static_cast<std::size_t>(found - candidates.begin());
}

std::optional<ImportBestShotCandidate> BestShots::focusedBestShotCandidate() const {
    const auto& candidates = bestShotsFocusCandidates();
    if (candidates.empty()) return std::nullopt;
    // A focused photo that is not listed falls back to the first candidate.
    return candidates[focusedIndex(candidates).value_or(0)];
}

void BestShots::focusBestShotCandidate(const ImportBestShotCandidate& candidate, std::optional<ModifierFlags> modifiers) {
    // Plain means no modifiers were passed, or neither Shift nor any of command, option or control
    // is held.
    const bool plain = !modifiers || (!modifiers->shift && !modifiers->hasCommandOptionOrControl());
    auto& focus = focusState();
    focus.setSelectedItemID(candidate.item.id);
    focus.setSelectedBurstID(candidate.burstID);
    if (plain)
        culling_.position().immediateSelectionVisualState().publishIDs({importPhotoIdentifier(candidate.item.id)},
                                                            ImportImmediateSelectionScope::photo);
    // Asks for keyboard focus only when the position does not hold it already.
    if (!culling_.position().state().importHasFocus) culling_.position().setKeyboardFocus(true);
}

void BestShots::moveBestShotsFocusByKeyboard(std::int64_t step) {
    // Held shared: the scroll callback may look up other lists.
    if (model_.scanner().isScanning()) return;
    const auto shared = model_.bestShotsCandidates().sharedBestShotCandidates();
    const auto& candidates = *shared;
    if (candidates.empty()) return;
    const auto count = static_cast<std::int64_t>(candidates.size());
    std::int64_t target = 0;
    if (const auto current = focusedIndex(candidates))
        target = static_cast<std::int64_t>(*current) + step;
    else
        target = step >= 0 ? step : (count - 1) + step;
    const auto index = std::clamp<std::int64_t>(target, 0, count - 1);
    // Grows the shown count first, so the newly focused card is among the shown cards.
    ensureBestShotsDisplayIncludes(index, count);
    const auto& candidate = candidates[static_cast<std::size_t>(index)];
    focusBestShotCandidate(candidate, std::nullopt);
    // Copies the callback and calls it only when one is set.
    if (const auto scroll = focusState().scrollToItem) scroll(candidate.item.id);
}

void BestShots::primeBestShotsInitialFocus(const Candidates& candidates) {
    // Does nothing off the Best Shots surface or without candidates.
    if (!model_.isBestShotsSurface() || candidates.empty()) return;
    auto& focus = focusState();
    const ImportBestShotCandidate* target = &candidates.front();
    if (const auto& id = focus.selectedItemID()) {
        const auto found = std::ranges::find(candidates, *id, &ImportBestShotCandidate::id);
        if (found != candidates.end()) target = &*found;
    }
    focus.setSelectedItemID(target->item.id);
    focus.setSelectedBurstID(target->burstID);
    // Unlike focusBestShotCandidate, always publishes the highlight, whatever modifiers are held.
    culling_.position().immediateSelectionVisualState().publishIDs({importPhotoIdentifier(target->item.id)},
                                                        ImportImmediateSelectionScope::photo);
}

}  // namespace kelvora
