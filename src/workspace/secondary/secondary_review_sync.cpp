/*
 * Fills the detached review window's context from the workspace and tracks the window's opening
 * and closing. A sync builds the derivations once and derives the selected photo, inspected burst,
 * compare photos and opened burst from them. It writes every context field, raises the revision,
 * then requests previews from the same derivations. Opening and closing move the controller slot
 * in the slice state, the context's open flag and the restore-on-launch setting.
 */
#include "workspace/secondary/secondary_review_sync.h"

#include <unordered_set>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/position/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

// Keeps the first n items in their order; shorter lists pass through unchanged.
std::vector<ImportMediaItem> firstN(std::vector<ImportMediaItem> items, std::size_t n) {
    if (items.size() > n) items.resize(n);
    return items;
}

}  // namespace

SecondaryReviewSync::SecondaryReviewSync(Collaborators collaborators)
    : WorkspaceSliceState(collaborators.flush, SecondaryState{}), c_(collaborators) {}

// Each source is a callback into the culling slice or the model, captured by reference. The
// returned snapshots therefore read the workspace when they ask, and must not outlive this sync or
// the model.
WorkspaceSecondarySnapshots SecondaryReviewSync::snapshots() const {
    const WorkspaceModel& model = c_.model;
    WorkspaceSecondarySnapshots::Sources sources;
    sources.selectedItem = [this] { return c_.culling.position().photos().selectedItem(); };
    sources.visibleItems = [&model]() -> const std::vector<ImportMediaItem>& { return model.visibleItems(); };
    sources.selectedPhotoIDsInVisibleOrder = [this] {
        return c_.culling.position().photos().selectedPhotoIDsInVisibleOrder();
    };
    sources.comparePair = [this] { return c_.culling.compare().comparePair(); };
    sources.firstReviewItem = [&model](const ImportBurstSummary& b) { return model.scoreTools().firstReviewItem(b); };
    sources.scoreToolsEnabled = [&model](const ImportBurstSummary& b) { return model.scoreTools().burstScoreToolsEnabled(b); };
    sources.autoKeepRules = [&model](const ImportBurstSummary& b) { return model.scoreTools().autoKeepRules(b); };
    sources.keeperPreviewItems = [&model](const ImportBurstSummary& b) { return model.scoreTools().keeperPreviewItems(b); };
    // The four opened-burst lists are built together in one call, with the shortlist and the
    // left-out items compacted for display.
    sources.openedBurstLists = [&model] {
        return WorkspaceSecondarySnapshots::OpenedBurstLists{
            .compactedShortlist = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems()),
            .compactedLeftOut = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems()),
            .filmstripDisplayItems = model.openedBurstValues().openedBurstFilmstripDisplayItems(),
            .displayStacks = model.openedBurstValues().openedBurstDisplayStacks(),
        };
    };
    return WorkspaceSecondarySnapshots(model, std::move(sources));
}

SecondaryReviewSync::Derived SecondaryReviewSync::derive(const WorkspaceSecondarySnapshots& snapshots) const {
    Derived derived;
    derived.selected = snapshots.secondaryReviewSelectedItem();
    derived.opened = c_.model.openedBurst();
    // The inspected burst is the opened one when there is one.
    derived.inspected = derived.opened ? derived.opened : snapshots.secondaryReviewInspectedBurst();
    derived.compare = snapshots.secondaryReviewCompareItems();
    return derived;
}

void SecondaryReviewSync::syncSecondaryReviewContext(bool force) {
    // The two preference flags are stored before the gate, so even an unforced sync with the
    // window closed keeps them true; unchanged values emit nothing.
    context_.setFollowsSelection(true);
    context_.setPrefersSecondDisplay(true);
    if (!force && !context_.isWindowOpen()) return;
    // Counts every sync past the gate, unforced ones with the window open included.
    ++forcedSyncCount_;

    const auto derivations = snapshots();
    const auto derived = derive(derivations);
    const WorkspaceModel& model = c_.model;
    std::optional<ImportSecondaryBurstReviewSnapshot> reviewSnapshot;
    if (derived.inspected) reviewSnapshot = derivations.makeSecondaryBurstReviewSnapshot(*derived.inspected);
    // The focus photos come from the opened burst's items when a burst is open, else from the
    // visible photos, and are cut to 36 below.
    auto windowed =
        derivations.secondaryReviewWindowedItems(derived.opened ? ImportItemsView(derived.opened->items)
                                                                : ImportItemsView(model.visibleItems()));

    context_.setSourceTitle(derivations.secondaryReviewSourceTitle());
    const auto& inspected = derived.inspected;
    const std::optional<std::string> inspectedID = inspected ? std::optional(inspected->id) : std::nullopt;
    // Must run before setInspectedBurstID, because it compares with the old id. A move from burst
    // b1 to b2 clears the inspector's selected moment, while a sync that stays on b1 leaves it.
    if (context_.inspectedBurstID() != inspectedID) context_.setBurstInspectorSelectedMomentID(std::nullopt);
    context_.setSelectedItemID(derived.selected ? std::optional(derived.selected->id) : std::nullopt);
    context_.setSelectedItemSnapshot(derived.selected);
    context_.setInspectedBurstID(inspectedID);
    context_.setInspectedBurstSnapshot(inspected);
    context_.setBurstReviewSnapshot(std::move(reviewSnapshot));
    context_.setCompareItemSnapshots(firstN(derived.compare, compareLimit));
    context_.setFocusItemSnapshots(firstN(std::move(windowed), focusLimit));
    // The loupe and compare follow the window's own choice once it is open.
    const bool normalisesMode = !context_.isWindowOpen() || windowJustOpened_;
    windowJustOpened_ = false;
    const auto mode = context_.mode();
    if (normalisesMode && (mode == ImportSecondaryReviewMode::loupe || mode == ImportSecondaryReviewMode::compare))
        context_.setMode(ImportSecondaryReviewMode::burstInspector);
    // Raised last, after every field is set, so a reader reacting to the revision sees the whole
    // context.
    context_.raiseRevision();
    requestPreviews(derivations, derived);
}

void SecondaryReviewSync::restoreSecondaryReviewWindowIfNeeded() {
    // Once per workspace: a later call would close a window opened since.
    if (state().didRestoreSecondaryReviewWindow) return;
    set<SecondaryField::didRestoreSecondaryReviewWindow>(true);
    // The setting is turned off here and again inside closeSecondaryReview.
    c_.store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = false; });
    closeSecondaryReview();
}

void SecondaryReviewSync::closeSecondaryReview() {
    c_.store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = false; });
    // The window is told not to keep its restore state before it closes. The slot and the open
    // flag are cleared whether or not a window was held.
    if (auto* window = state().secondaryReviewWindowController) {
        window->preserveRestoreStateOnClose = false;
        window->performClose();
    }
    set<SecondaryField::secondaryReviewWindowController>(nullptr);
    context_.setIsWindowOpen(false);
}

void SecondaryReviewSync::noteSecondaryReviewWindowClosed() {
    // The slot is emptied before the open flag drops, and performClose is not called, since this
    // window is already closing.
    set<SecondaryField::secondaryReviewWindowController>(nullptr);
    c_.store.update([](SelvaneSettings& s) { s.importSecondaryReviewRestoreOnLaunch = false; });
    context_.setIsWindowOpen(false);
}

void SecondaryReviewSync::noteSecondaryReviewWindowOpened(ImportSecondaryReviewWindowController* controller) {
    // Order matters: the slot, then the first-sync marker, then the open flag (which emits), then
    // a forced sync that also requests previews.
    set<SecondaryField::secondaryReviewWindowController>(controller);
    windowJustOpened_ = true;
    context_.setIsWindowOpen(true);
    syncSecondaryReviewContext(true);
}

void SecondaryReviewSync::closeWindowKeepingRestoreState() {
    // Unlike closeSecondaryReview, this leaves the window's restore state kept and touches neither
    // the context's open flag nor the settings.
    if (auto* window = state().secondaryReviewWindowController) {
        window->preserveRestoreStateOnClose = true;
        window->performClose();
    }
    set<SecondaryField::secondaryReviewWindowController>(nullptr);
}

void SecondaryReviewSync::requestSecondaryReviewPreviews() {
    const auto derivations = snapshots();
    requestPreviews(derivations, derive(derivations));
}

void SecondaryReviewSync::requestPreviews(const WorkspaceSecondarySnapshots& derivations, const Derived& derived) {
    const WorkspaceModel& model = c_.model;
    std::vector<ImportMediaItem> list;
    // The list runs in this order: the selected photo, up to 16 of the inspected burst's ranked
    // photos, its thumbnail request items refreshed through the model, the compare photos, then up
    // to 12 windowed photos.
    if (derived.selected) list.push_back(*derived.selected);
    if (const auto& inspected = derived.inspected) {
        const auto ranked = firstN(inspected->rankedItems.toVector(), rankedPreviewLimit);
        list.insert(list.end(), ranked.begin(), ranked.end());
        const auto thumbnails = inspected->thumbnailPreviewRequestItems(
            [&model](const ImportMediaItem& item) { return model.refreshedItem(item); });
        list.insert(list.end(), thumbnails.begin(), thumbnails.end());
    }
    list.insert(list.end(), derived.compare.begin(), derived.compare.end());
    // Here the window is built from the opened burst's ranked items, not from its plain items as
    // in the sync's focus photos.
    const auto windowed = firstN(
        derivations.secondaryReviewWindowedItems(derived.opened ? ImportItemsView(derived.opened->rankedItems)
                                                                : ImportItemsView(model.visibleItems())),
        windowedPreviewLimit);
    list.insert(list.end(), windowed.begin(), windowed.end());

    // Each id is requested once, at user-initiated priority, at its first place in the list; a
    // selected photo that is also ranked first gets one request.
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> requested;
    for (const auto& item : list)
        if (requested.insert(item.id).second)
            c_.scanner.requestPreview(item.id, ImportTaskPriority::userInitiated);
}

void SecondaryReviewSync::applyModeSetting(ImportSecondaryReviewMode mode) {
    context_.setMode(mode == ImportSecondaryReviewMode::focusSheet ? ImportSecondaryReviewMode::focusSheet
                                                                   : ImportSecondaryReviewMode::burstInspector);
}

}  // namespace kelvora
