/*
 * Turns one key press and its modifiers into a numbered row, which names an action, a step or
 * rating, and whether the press is consumed; a second function performs a row through
 * ImportKeyActions. The mapping reads only the key, the modifiers and the state's facts and
 * performs nothing, so a press can be tested for being claimed without acting. Rules are checked
 * in order, and an earlier one shadows later ones for the same key. Each return has its own
 * number, which shows which rule fired.
 */
#include "workspace/culling/key_table.h"

#include <algorithm>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/selvane_settings.h"
#include "engine/review/import_review_badges.h"

namespace kelvora {
namespace {

using Kind = DoviKey::Kind;
using Action = ImportKeyAction;

// Step and rating default to 0; only the rating row sets a rating, and only the movement rows set
// a step.
ImportKeyRow row(int number, Action action, bool consumed, std::int64_t step = 0, std::int64_t rating = 0) {
    return {.number = number, .action = action, .step = step, .rating = rating, .consumed = consumed};
}

// Only character keys can match a configured shortcut, by exact text.
bool matches(const DoviKey& key, const std::string& shortcut) {
    return key.kind == Kind::character && key.text == shortcut;
}

bool isHorizontal(const DoviKey& key) { return key.kind == Kind::left || key.kind == Kind::right; }
bool isVertical(const DoviKey& key) { return key.kind == Kind::up || key.kind == Kind::down; }

// -1 for left and up, +1 for right and down.
std::int64_t direction(const DoviKey& key) { return key.kind == Kind::left || key.kind == Kind::up ? -1 : 1; }

// A fact that was never set counts as false, which disables the rows that depend on it.
bool ask(const std::function<bool()>& fact) { return fact && fact(); }

}  // namespace

// The thumbnail size is clamped to 150–340 before columns are counted, and a count of 0 or less
// still gives 1, so vertical moves always step by at least one.
std::int64_t importKeyColumnStep(double viewportWidth, double thumbnailSize) {
    const double size = std::clamp(thumbnailSize, 150.0, 340.0);
    return std::max<std::int64_t>(1, ImportGridNavigation::columnCount(viewportWidth, size));
}

ImportKeyRow importKeyRow(const std::optional<DoviKey>& pressed, ModifierFlags modifiers, const ImportKeyState& state) {
    // No mapped key gives row 1, which is not consumed.
    if (!pressed) return row(1, Action::none, false);
    const DoviKey& key = *pressed;
    const auto& shortcuts = state.shortcuts;
    const bool commandOptionOrControl = modifiers.hasCommandOptionOrControl();

    // With a burst open, Option without Command or Control claims only "3", and any other such
    // press stops here unconsumed rather than reaching the rules below.
    if (state.opened) {
        if (!commandOptionOrControl && matches(key, shortcuts.markSuggestedKeepers))
            return row(2, Action::keepOpenedBurstShortlist, true);
        if (modifiers.option && !modifiers.command && !modifiers.control) {
            if (key.isCharacter("3")) return row(3, Action::compareTopOfOpenedBurst, true);
            return row(4, Action::none, false);
        }
    }
    // Every other press with Command, Option or Control is left to menus and action shortcuts.
    if (commandOptionOrControl) return row(5, Action::none, false);

    // Called only by vertical rows; with no column fact, or a value below 1, a grid row counts as
    // 1.
    const auto columns = [&state] { return state.columns ? std::max<std::int64_t>(1, state.columns()) : 1; };
    // Shift+Up with 4 columns gives step −4. Shift presses not handled here continue below, and
    // the review-surface toggle is only checked without Shift.
    if (modifiers.shift) {
        if (matches(key, shortcuts.focus)) return row(6, Action::cyclePrimaryPhotoFocusMode, true);
        if (isHorizontal(key))
            return state.bestShots ? row(7, Action::moveBestShotsFocus, true, direction(key))
                                   : row(8, Action::extendPhotoSelection, true, direction(key));
        if (isVertical(key))
            return state.bestShots ? row(9, Action::moveBestShotsFocus, true, direction(key) * columns())
                                   : row(10, Action::extendPhotoSelection, true, direction(key) * columns());
    } else if (matches(key, shortcuts.toggleReviewSurface)) {
        // Without scoped review bursts the toggle key is not consumed, so it is free for other
        // handlers.
        if (!ask(state.hasScopedReviewBursts)) return row(11, Action::none, false);
        return row(12, Action::toggleReviewSurface, true);
    }

    // "0" clears the decision, and "1"–"5" rate with the digit's value; for example, "4" gives
    // rating 4 and step 0.
    if (key.kind == Kind::character && key.text.size() == 1 && key.text[0] >= '0' && key.text[0] <= '5') {
        if (key.text[0] == '0') return row(13, Action::clearCurrentDecision, true);
        return row(14, Action::setRatingAndAdvance, true, 0, key.text[0] - '0');
    }
    if (matches(key, shortcuts.pick)) return row(15, Action::togglePickSelected, true);
    // A focused Best Shots card takes Return first. With no selected photo, row 17 still consumes
    // the press but does nothing.
    if (key.kind == Kind::returnKey) {
        if (state.bestShots && ask(state.hasFocusedBestShotCandidate))
            return row(16, Action::openFocusedBestShotCandidate, true);
        if (!ask(state.hasSelectedItem)) return row(17, Action::none, true);
        return row(18, Action::showSelectedPhoto, true);
    }
    if (key.isCharacter("z")) return row(19, Action::togglePrimaryPhotoZoom, true);
    if (key.isCharacter("o")) return row(20, Action::togglePrimaryAIIndicators, true);
    if (matches(key, shortcuts.compare)) {
        // With no scanner items, the compare key is left unconsumed.
        if (!ask(state.hasScannerItems)) return row(21, Action::none, false);
        return row(22, Action::compareSelectedPair, true);
    }
    if (matches(key, shortcuts.toggleNotPrioritized)) {
        // The not-prioritized key is consumed only while the opened burst's split is shown.
        if (ask(state.showsOpenedBurstSplit)) return row(23, Action::toggleOpenedBurstLeftOut, true);
        return row(24, Action::none, false);
    }
    // With Shift the focus key was taken by row 6.
    if (matches(key, shortcuts.focus)) return row(25, Action::cyclePhotoThumbnailReviewMode, true);
    // Left and right step by one, either through Best Shots cards or through the photo selection.
    if (isHorizontal(key))
        return state.bestShots ? row(26, Action::moveBestShotsFocus, true, direction(key))
                               : row(27, Action::moveSelection, true, direction(key));
    // Up and down step by a grid row in Best Shots or the photo grid. With a burst open outside
    // Best Shots, they move to the previous or next burst by one instead.
    if (isVertical(key)) {
        if (state.bestShots) return row(28, Action::moveBestShotsFocus, true, direction(key) * columns());
        if (state.opened) return row(29, Action::moveOpenedBurst, true, direction(key));
        return row(30, Action::moveSelection, true, direction(key) * columns());
    }
    return row(31, Action::none, false);
}

// Calls the single action the row names, passing its step or rating, and returns the row's
// consumed flag no matter what the action did.
bool performImportKeyRow(const ImportKeyRow& row, ImportKeyActions& actions) {
    switch (row.action) {
        case Action::none: break;
        case Action::keepOpenedBurstShortlist: actions.keepOpenedBurstShortlist(); break;
        case Action::compareTopOfOpenedBurst: actions.compareTopOfOpenedBurst(); break;
        case Action::cyclePrimaryPhotoFocusMode: actions.cyclePrimaryPhotoFocusFromShortcut(); break;
        case Action::moveBestShotsFocus: actions.moveBestShotsFocusByKeyboard(row.step); break;
        case Action::extendPhotoSelection: actions.extendPhotoSelectionByKeyboard(row.step); break;
        case Action::toggleReviewSurface: actions.toggleReviewSurface(); break;
        case Action::clearCurrentDecision: actions.clearCurrentDecision(); break;
        case Action::setRatingAndAdvance: actions.setRatingAndAdvance(row.rating); break;
        case Action::togglePickSelected: actions.togglePickSelected(); break;
        case Action::openFocusedBestShotCandidate: actions.openFocusedBestShotCandidate(); break;
        case Action::showSelectedPhoto: actions.showSelectedPhoto(); break;
        case Action::togglePrimaryPhotoZoom: actions.togglePrimaryPhotoZoom(); break;
        case Action::togglePrimaryAIIndicators: actions.togglePrimaryAIIndicators(); break;
        case Action::compareSelectedPair: actions.compareSelectedPair(); break;
        case Action::toggleOpenedBurstLeftOut: actions.toggleOpenedBurstLeftOutVisibility(); break;
        case Action::cyclePhotoThumbnailReviewMode: actions.cycleRailReviewModeFromShortcut(); break;
        case Action::moveSelection: actions.moveSelectionByKeyboard(row.step); break;
        case Action::moveOpenedBurst: actions.moveOpenedBurst(row.step, true); break;
    }
    return row.consumed;
}

}  // namespace kelvora
