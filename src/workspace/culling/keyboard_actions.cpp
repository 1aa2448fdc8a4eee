/*
 * Carries out the key table's actions on the culling slice and the photo selection. Most overrides
 * forward to a provider reached through the slice (surface controls, guidance, burst navigation,
 * Best Shots), sometimes after noting a shortcut or a quickstart step. Decisions on marks follow
 * one order: copy the visible items, change the mark through the scanner, note the burst as
 * reviewed, then let the selection advance move on using the copy. While the quickstart is active,
 * ratings and "0" only set a status text, and picks become practice keepers. Every rail review
 * mode change ends in `setPhotoReviewEyeCheckMode`, which writes the mode and shows its status
 * text.
 */
#include "engine/core/modifier_flags.h"
#include "workspace/position/review_position.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/culling/keyboard_actions.h"

#include <algorithm>
#include <string>

#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/selection_advance.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace {

using Delivery = ImportSelectionVisualDelivery;

// One status sentence per rail review mode; the empty return after the switch is reached only for
// a value outside the four enumerators.
std::string_view eyeCheckModeStatus(ImportEyeCheckMode mode) {
    switch (mode) {
        case ImportEyeCheckMode::off: return "Rail thumbnails returned to full photos.";
        case ImportEyeCheckMode::subject: return "Rail thumbnails show the complete subject.";
        case ImportEyeCheckMode::quick: return "Rail thumbnails show the best available head crop.";
        case ImportEyeCheckMode::full: return "Rail thumbnails show the best available eye or head detail.";
    }
    return "";
}

// Linear search by id; the pointer points into `bursts`, so it is valid only while that vector is
// alive and unchanged, and it is nullptr when no burst has the id.
const ImportBurstSummary* findBurst(const std::vector<ImportBurstSummary>& bursts, const std::string& id) {
    const auto found = std::ranges::find(bursts, id, &ImportBurstSummary::id);
    return found == bursts.end() ? nullptr : &*found;
}

}  // namespace

KeyboardActions::KeyboardActions(CullingSlice& culling, PhotoSelectionModel& photos)
    : culling_(culling),
      photos_(photos) {}

// Returns a copy, so the order read before a decision stays fixed even after the scanner's change
// rebuilds the visible list.
std::vector<ImportMediaItem> KeyboardActions::visibleSnapshot() const { return culling_.model().visibleItems(); }

// ---------------------------------------------------------------- culling and navigation

void KeyboardActions::moveSelectionByKeyboard(std::int64_t step) {
    const auto& visible = culling_.model().visibleItems();
    if (visible.empty()) return;
    const auto count = static_cast<std::int64_t>(visible.size());
    // With no current photo, or one that is not shown, a step of 0 or more lands on the first item
    // and a negative step on the last.
    std::int64_t target = step >= 0 ? 0 : count - 1;
    if (const auto& current = culling_.scanner().selectedID()) {
        const auto found = std::ranges::find(visible, *current, &ImportMediaItem::id);
        if (found != visible.end())
            target = std::clamp<std::int64_t>(static_cast<std::int64_t>(found - visible.begin()) + step, 0, count - 1);
    }
    const ImportPhotoID id = visible[static_cast<std::size_t>(target)].id;
    // Keyboard moves deliver the selection visual on the next main turn, whereas opening a card
    // and showing the selected photo use immediate delivery.
    photos_.selectSinglePhoto(id, Delivery::nextMainTurn, true);
    culling_.position().requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::linearNavigation);
    // The quickstart "move photo" step counts only while a burst is opened.
    if (culling_.position().state().openedBurstID)
        culling_.guidanceActions().markQuickstartAction(ImportQuickstartStep::movePhoto);
}

void KeyboardActions::setRatingAndAdvance(std::int64_t rating) {
    auto& scanner = culling_.scanner();
    // During the practice nothing is rated and the selection does not advance.
    if (culling_.quickstartActive()) {
        scanner.setStatus(std::string(practiceRatingStatus));
        return;
    }
    // Read before the rating, because the rating can change which photos are shown;
    // `advanceSelection` finds the rated photo in this earlier order.
    const auto previous = visibleSnapshot();
    const auto id = scanner.selectedID();
    scanner.setRating(rating, id);
    culling_.noteBurstReviewed();
    culling_.position().advance().advanceSelection(id, previous);
}

void KeyboardActions::togglePickSelected() {
    // More than one selected photo gives a batch toggle, exactly one gives a single toggle, and
    // none falls back to the scanner's current photo, which may itself be empty.
    const auto ids = photos_.selectedPhotoIDsInVisibleOrder();
    if (ids.size() > 1) {
        togglePicks(ids);
        return;
    }
    if (ids.size() == 1) {
        togglePick(ids.front());
        return;
    }
    togglePick(culling_.scanner().selectedID());
}

void KeyboardActions::togglePick(const std::optional<ImportPhotoID>& id) {
    if (culling_.quickstartActive()) {
        culling_.guidanceActions().markPracticeKeeper(id);
        return;
    }
    const auto previous = visibleSnapshot();
    // The returned flag decides the move: a new keeper advances, while an unkept photo stays
    // selected if it is still shown.
    const bool becameKeeper = culling_.scanner().togglePick(id);
    culling_.noteBurstReviewed();
    culling_.position().advance().moveAfterToggle(id, previous, becameKeeper);
}

void KeyboardActions::togglePicks(const std::vector<ImportPhotoID>& ids) {
    // The quickstart practice marks the first photo as a practice keeper instead.
    if (culling_.quickstartActive()) {
        // Only the first id becomes the practice keeper; an empty list passes none.
        culling_.guidanceActions().markPracticeKeeper(ids.empty() ? std::nullopt : std::optional<ImportPhotoID>(ids.front()));
        return;
    }
    const auto previous = visibleSnapshot();
    culling_.scanner().togglePickItems(ids);
    culling_.noteBurstReviewed();
    // Photos of the batch that are still shown stay selected; if none is shown, the selection
    // continues after the last toggled photo of the earlier order.
    culling_.position().advance().moveAfterBatchToggle(ids, previous);
}

std::optional<ImportBurstSummary> KeyboardActions::bestShotBurst(const ImportBestShotCandidate& candidate) const {
    const auto& model = culling_.model();
    // Photo Review bursts are searched first, then all bursts; the summary is returned by value,
    // so it stays valid after the model's lists change.
    if (const auto* burst = findBurst(model.primaryReviewBurstSummaries(), candidate.burstID)) return *burst;
    if (const auto* burst = findBurst(model.allBurstSummaries(), candidate.burstID)) return *burst;
    return std::nullopt;
}

void KeyboardActions::openBestShotCandidate(const ImportBestShotCandidate& candidate) {
    const auto burst = bestShotBurst(candidate);
    // When the card's burst is gone nothing happens, not even the focus change.
    if (!burst) return;
    // No modifiers are passed, so the card's photo becomes the highlight.
    focusBestShotCandidate(candidate, std::nullopt);
    culling_.burstNavigation().notePhotoReviewInteractionForAI();
    const auto& primary = culling_.model().primaryReviewBurstSummaries();
    // The list used for moving to the previous or next burst is the current filter's navigation
    // list, or the whole Photo Review list when the filter leaves it empty.
    auto list = culling_.model().openedBurstNavigationSummariesForCurrentFilter(primary);
    if (list.empty()) list = primary;
    const bool autoAnalyze = culling_.autoAnalyzeOpenings();
    culling_.burstNavigation().openBurst(*burst, list, std::string("best_shots"), true, autoAnalyze);
    const ImportPhotoID id = candidate.item.id;
    // The card's photo is selected after the burst is opened, with immediate delivery, and then
    // scrolled to.
    photos_.selectSinglePhoto(id, Delivery::immediate, true);
    culling_.position().requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::navigation);
}

void KeyboardActions::moveOpenedBurst(std::int64_t delta, bool autoAnalyzeIfNeeded) {
    // None when there is no burst in that direction.
    const auto target = culling_.burstNavigation().openedBurstMoveTarget(delta);
    if (target) {
        // With auto-analysis requested the key path `openBurstByKey` is used; otherwise the burst
        // opens with source "open" and auto-analysis off.
        if (autoAnalyzeIfNeeded)
            culling_.burstNavigation().openBurstByKey(target->burst, target->list);
        else
            culling_.burstNavigation().openBurst(target->burst, target->list, "open", true, false);
        // Both quickstart burst steps are marked for any successful move, in either direction.
        culling_.guidanceActions().markQuickstartAction(ImportQuickstartStep::moveBurst);
        culling_.guidanceActions().markQuickstartAction(ImportQuickstartStep::advanceBurst);
        return;
    }
    // A backward or zero move with no target does nothing; only a forward move past the last burst
    // shows the end of review.
    if (delta < 1) return;
    // Past the last burst: the burst stays open and the end of review shows.
    writesTo(culling_).set<CullingField::showPrimaryReviewCompletion>(true);
    culling_.scanner().setStatus(std::string(endOfReviewStatus));
}

void KeyboardActions::cyclePhotoThumbnailReviewModeForward() {
    using Mode = ImportEyeCheckMode;
    using Direction = ImportFocusCycleDirection;
    const auto mode = culling_.state().eyeCheckMode;
    const bool forward = culling_.state().eyeCheckCycleDirection == Direction::forward;
    Mode next = Mode::subject;
    Direction direction = Direction::forward;
    // The cycle runs to the end and back: starting from off it goes off, subject, quick, full,
    // quick, subject, off, subject, because full always turns back and subject reached backward
    // goes to off with the direction reset to forward.
    switch (mode) {
        case Mode::off: next = Mode::subject; direction = Direction::forward; break;
        case Mode::subject:
            next = forward ? Mode::quick : Mode::off;
            direction = Direction::forward;
            break;
        case Mode::quick:
            next = forward ? Mode::full : Mode::subject;
            direction = forward ? Direction::forward : Direction::backward;
            break;
        case Mode::full: next = Mode::quick; direction = Direction::backward; break;
    }
    // The direction is written before the mode, so the next press continues in the direction
    // chosen here.
    writesTo(culling_).set<CullingField::eyeCheckCycleDirection>(direction);
    setPhotoReviewEyeCheckMode(next, false);
}

void KeyboardActions::setPhotoReviewEyeCheckMode(ImportEyeCheckMode mode, bool showCoach) {
    if (showCoach) {
        // The coach names the key currently set for the focus shortcut, read from the settings.
        const std::string keyTitle = importShortcutKeyTitle(culling_.store().settings().importShortcutFocus);
        culling_.guidanceActions().showShortcutCoach("rail_focus", keyTitle, "to cycle rail views");
    }
    // Each mode change also closes the eye sheet, and the keyboard focus is taken back at the end.
    writesTo(culling_).set<CullingField::eyeSheetMode>(false);
    writesTo(culling_).set<CullingField::eyeCheckMode>(mode);
    culling_.scanner().setStatus(std::string(eyeCheckModeStatus(mode)));
    culling_.guidanceActions().maybeStartMiniTour(ImportOnboardingTourKind::focusSheetTip);
    culling_.position().takeKeyboardFocus();
}

void KeyboardActions::togglePhotoReviewEyeCheckMode(ImportEyeCheckMode mode, bool showCoach) {
    using Direction = ImportFocusCycleDirection;
    auto& culling = culling_;
    // Choosing the active mode again turns the rails off; a different mode sets the direction to
    // backward only for full, so the cycle key then turns back from it.
    if (mode == culling.state().eyeCheckMode) {
        writesTo(culling).set<CullingField::eyeCheckCycleDirection>(Direction::forward);
        setPhotoReviewEyeCheckMode(ImportEyeCheckMode::off, showCoach);
        return;
    }
    writesTo(culling).set<CullingField::eyeCheckCycleDirection>(mode == ImportEyeCheckMode::full ? Direction::backward
                                                                                       : Direction::forward);
    setPhotoReviewEyeCheckMode(mode, showCoach);
}

// ---------------------------------------------------------------- Best Shots focus

std::optional<ImportBestShotCandidate> KeyboardActions::focusedBestShotCandidate() const {
    return culling_.bestShots().focusedBestShotCandidate();
}

void KeyboardActions::focusBestShotCandidate(const ImportBestShotCandidate& candidate,
                                             std::optional<ModifierFlags> modifiers) {
    culling_.bestShots().focusBestShotCandidate(candidate, modifiers);
}

// ---------------------------------------------------------------- the rest of the key table

void KeyboardActions::keepOpenedBurstShortlist() {
    culling_.surfaceControls().keepOpenedBurstShortlist();
}

void KeyboardActions::compareTopOfOpenedBurst() {
    culling_.guidanceActions().noteShortcutUsed("compare_top");
    culling_.guidanceActions().markQuickstartAction(ImportQuickstartStep::compareTop);
    // Opens the compare of the opened burst's top three photos.
    culling_.surfaceControls().openTopBurstCompare(std::int64_t{3});
}

void KeyboardActions::cyclePrimaryPhotoFocusFromShortcut() {
    culling_.guidanceActions().noteShortcutUsed("main_photo_focus");
    culling_.surfaceControls().cyclePrimaryPhotoFocusMode();
}

void KeyboardActions::moveBestShotsFocusByKeyboard(std::int64_t step) {
    culling_.surfaceControls().moveBestShotsFocusByKeyboard(step);
}

void KeyboardActions::extendPhotoSelectionByKeyboard(std::int64_t step) { photos_.extendPhotoSelectionByKeyboard(step); }

void KeyboardActions::toggleReviewSurface() {
    if (culling_.model().isBestShotsSurface()) {
        culling_.surfaceControls().openPrimaryPhotoReviewFromGrid();
    } else {
        culling_.surfaceControls().showBestShotsSurface();
    }
}

void KeyboardActions::clearCurrentDecision() {
    auto& scanner = culling_.scanner();
    // The practice promises no real culling change: "0" is refused like a rating.
    if (culling_.quickstartActive()) {
        scanner.setStatus(std::string(practiceRatingStatus));
        return;
    }
    // Clears only the scanner's current photo and, unlike a rating, does not advance the
    // selection.
    scanner.clear(scanner.selectedID());
    culling_.noteBurstReviewed();
}

void KeyboardActions::openFocusedBestShotCandidate() {
    // Nothing happens when no card is focused.
    if (const auto candidate = focusedBestShotCandidate()) openBestShotCandidate(*candidate);
}

void KeyboardActions::showSelectedPhoto() {
    const auto item = photos_.selectedItem();
    // Without a selected photo no status text is set either.
    if (!item) return;
    photos_.selectSinglePhoto(item->id, Delivery::immediate, true);
    culling_.position().requestPhotoSelectionScroll(item->id, ImportPhotoSelectionOrigin::navigation);
    culling_.scanner().setStatus(std::string(photoDetailsStatus));
}

void KeyboardActions::togglePrimaryPhotoZoom() { culling_.surfaceControls().togglePrimaryPhotoZoom(); }

void KeyboardActions::togglePrimaryAIIndicators() {
    culling_.surfaceControls().togglePrimaryAIIndicators();
}

void KeyboardActions::compareSelectedPair() {
    // Counts as the same shortcut and quickstart step as `compareTopOfOpenedBurst`.
    culling_.guidanceActions().noteShortcutUsed("compare_top");
    culling_.guidanceActions().markQuickstartAction(ImportQuickstartStep::compareTop);
    writesTo(culling_).set<CullingField::compareSelection>(culling_.compare().comparePair());
}

void KeyboardActions::toggleOpenedBurstLeftOutVisibility() {
    culling_.surfaceControls().toggleOpenedBurstLeftOutVisibility();
}

void KeyboardActions::cycleRailReviewModeFromShortcut() {
    culling_.guidanceActions().noteShortcutUsed("rail_focus");
    // The cycle passes false for the coach, so no shortcut coach appears on this path.
    cyclePhotoThumbnailReviewModeForward();
}

}  // namespace kelvora
