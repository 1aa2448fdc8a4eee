/*
 * Carries out what the screen's groups and cards do, against the scanner, the bursts and culling
 * slices and the review-state store, and ends each path with one status sentence. Marking a group
 * reviewed goes through recordReviewState, which writes the store and the bursts slice under the
 * same key. Jumping opens the group's burst through the host callback and checks that it really
 * opened before selecting anything. It then opens the photo inside its Moment, opens it alone, or
 * only selects it. Rating and removal act on the scanner by photo id.
 */
#include "workspace/review_export/review_export_actions.h"

#include <algorithm>
#include <utility>

#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/import_signatures.h"
#include "workspace/review_export/keeper_group_texts.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

ReviewExportActions::ReviewExportActions(Host host) : host_(std::move(host)) {}

void ReviewExportActions::markReviewExportGroupReviewed(const ImportReviewExportGroup& group) {
    recordReviewState(ImportBurstReviewState::reviewed, group.burst);
    // The group's title leads the sentence, e.g. "Burst 4 marked reviewed."
    host_.scanner.setStatus(group.title() + " marked reviewed.");
    host_.culling.position().setKeyboardFocus(true);
}

void ReviewExportActions::recordReviewState(ImportBurstReviewState state, const ImportBurstSummary& burst) {
    // The key and the stored record are both made from this one root path, so the slice's entry
    // and the store's entry share a key.
    const std::string rootPath = host_.settings.settings().rootPath;
    const std::string key = ImportBurstReviewStateStore::key(burst.items, rootPath);
    // In memory at once; the store's journal writes it off this thread.
    host_.reviewStates.save(state, burst.items.toVector(), rootPath);
    host_.bursts.recordBurstReviewState(key, state);
}

std::optional<ImportBurstStack> ReviewExportActions::reviewExportMomentStack(const ImportPhotoID& photoID,
                                                                             const ImportBurstSummary& burst) const {
    // Moments are recomputed from the burst's items and the scanner's current analyses, not read
    // from any cache.
    auto stacks = ImportBurstStacker::stacks(burst.items.toVector(), host_.scanner.aiAnalyses());
    for (auto& stack : stacks) {
        // A Moment of one photo is skipped, so a photo alone gives none and the caller falls back
        // to the plain viewer or selection.
        if (stack.items.size() < 2) continue;
        const bool holds = std::any_of(stack.items.begin(), stack.items.end(),
                                       [&](const ImportMediaItem& item) { return item.id == photoID; });
        if (holds) return std::move(stack);
    }
    return std::nullopt;
}

void ReviewExportActions::jumpToReviewExportGroup(const ImportReviewExportGroup& group,
                                                  const std::optional<ImportPhotoID>& photoID,
                                                  bool openMomentAfterJump, bool openViewerAfterJump) {
    auto& bursts = host_.bursts;
    auto& culling = host_.culling;
    auto& scanner = host_.scanner;
    const std::string title = group.title();

    // The overview is reset to the bursts gallery with no photo or date filter before the burst is
    // opened.
    bursts.setGalleryMode(ImportGalleryMode::bursts);
    bursts.setFilter(ImportFilter::all);
    bursts.setDateFilterMode(ImportDateFilterMode::all);
    // With no openBurst callback, the check below decides from whichever burst is already open.
    if (host_.openBurst) host_.openBurst(group.burst.id, host_.model.sourceReviewBurstSummaries());
    // A burst that left the source opens nothing: the screen stays, and
    // nothing may be selected or opened behind it.
    if (bursts.position().state().openedBurstID != group.burst.id) {
        scanner.setStatus(title + " is no longer in this source.");
        return;
    }

    // With no photo id, or one no longer in the scanner's list, only the burst is opened.
    const auto position = photoID ? scanner.index(photoID) : std::nullopt;
    if (!position) {
        scanner.setStatus("Opened " + title + ".");
        return;
    }
    // The item is copied from the scanner's current list, so the viewer and status see its current
    // marks.
    const ImportMediaItem item = scanner.list()[*position];
    culling.position().selectPhotoAlone(item.id);
    bursts.setShowsOpenedBurstLeftOut(true);
    culling.position().requestPhotoSelectionScroll(item.id, ImportPhotoSelectionOrigin::navigation);

    if (openMomentAfterJump) {
        // With no Moment of two or more photos holding the item, control falls through, so the
        // viewer opens alone or, when openViewerAfterJump is false, the photo is only selected.
        if (auto stack = reviewExportMomentStack(item.id, group.burst)) {
            // The Moments the opened burst's own computation would install,
            // under its key, so the viewer opens inside one in this click.
            const auto& analyses = scanner.aiAnalyses();
            auto photos = group.burst.items.toVector();
            // The stacks are computed again here for the install, keyed by burst id and a
            // signature of the items and analyses.
            auto stacks = ImportBurstStacker::stacks(photos, analyses);
            bursts.installOpenedBurstStacks(
                ImportBurstStackComputationKey{
                    .burstID = group.burst.id,
                    .signature = ImportItemListSignature::make(ImportItemsView(group.burst.items), analyses)},
                std::move(stacks));
            bursts.setActiveOpenedBurstStackID(stack->id);
            const auto items = stack->items;
            // The viewer steps through the Moment's photos and gets the opened burst's left-out
            // set.
            if (host_.openViewer) host_.openViewer(item, items, *stack, host_.model.openedBurstValues().openedBurstLeftOutIDSet());
            // The stack index is zero-based: index 2 reports "Moment 3".
            scanner.setStatus("Opened Moment " + std::to_string(stack->index + 1) + " in " + title + ".");
            return;
        }
    }
    if (openViewerAfterJump) {
        // Alone: no step list, no Moment and an empty left-out set.
        if (host_.openViewer) host_.openViewer(item, std::nullopt, std::nullopt, {});
        scanner.setStatus("Opened " + reviewExportFileName(item) + " from " + title + ".");
        return;
    }
    scanner.setStatus("Opened " + title + " and selected " + reviewExportFileName(item) + ".");
}

void ReviewExportActions::setReviewExportRating(std::int64_t rating, const ImportMediaItem& item) {
    host_.scanner.setRating(rating, item.id);
    const std::string name = reviewExportFileName(item);
    // A rating of 0 reports "rating cleared"; 3 reports "IMG_1.jpg rated 3.".
    host_.scanner.setStatus(rating != 0 ? name + " rated " + std::to_string(rating) + "." : name + " rating cleared.");
    host_.culling.position().setKeyboardFocus(true);
}

void ReviewExportActions::removeReviewExportKeeper(const ImportReviewExportKeeperCard& card) {
    auto& scanner = host_.scanner;
    // The scanner's current marks decide (the card may be a rebuild behind).
    ImportMediaItem item = card.item;
    // The card's own item is the fallback when the photo is no longer in the scanner's list.
    if (const auto position = scanner.index(card.item.id)) item = scanner.list()[*position];
    // The pick and the rating are cleared independently, so a picked and rated photo loses both,
    // and a photo with neither gets only the status line.
    if (item.isPicked) scanner.unpickItems({item.id}, "keeper", std::nullopt);
    if (item.rating >= 1) scanner.setRating(0, item.id);
    // The status uses the card's file name, even when the scanner's copy was used for the marks.
    scanner.setStatus(reviewExportFileName(card.item) + " removed from keepers.");
    host_.culling.position().setKeyboardFocus(true);
}

}  // namespace kelvora
