/*
 * Opens and closes the full-screen photo viewer and builds the inputs it works from. `openViewer`
 * settles the list to step through, the stack and its left-out photos, stores them in the culling
 * state and selects the photo; `closeViewer` reads what it needs for the log and then calls
 * `clearViewerState`, which brings the selection back to the viewer's last photo and empties that
 * state. `viewerInputs` reads the stored state and wraps the slice and the settings store in
 * callbacks, so both must outlive the returned inputs.
 */
#include "workspace/position/review_position.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/culling/viewer_actions.h"

#include <chrono>
#include <string>

#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/viewer_moments.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/workspace_model.h"

namespace kelvora::ViewerActions {

namespace {

std::int64_t countOf(const std::optional<ImportBurstStack>& stack) {
    return stack ? static_cast<std::int64_t>(stack->items.size()) : 0;
}

}  // namespace

void openViewer(CullingSlice& culling, const ImportMediaItem& item,
                const std::optional<std::vector<ImportMediaItem>>& items,
                const std::optional<ImportBurstStack>& stackContext, const ImportPhotoIDSet& stackLeftOutIDs) {
    // Start time of the transition, passed to the open log.
    const auto startedAt = std::chrono::steady_clock::now();
    const WorkspaceModel& model = culling.model();
    const std::optional<ImportBurstStack> stack =
        stackContext ? stackContext : ViewerMoments::viewerDefaultStackContext(culling.model(), item);
    // Step list order of choice: the given items, else the stack's items, else the visible items.
    std::vector<ImportMediaItem> stepList = items ? *items : stack ? stack->items : model.visibleItems();
    // With a stack but no given left-out ids, the opened burst's left-out set is used; otherwise
    // the given set is kept, even if it is empty.
    const ImportPhotoIDSet leftOut = stack && stackLeftOutIDs.empty() ? model.openedBurstValues().openedBurstLeftOutIDSet() : stackLeftOutIDs;

    culling.position().selectPhotoAlone(item.id, true);

    // Counted before the list is moved into the state.
    const auto stepCount = static_cast<std::int64_t>(stepList.size());
    writesTo(culling).set<CullingField::viewerItemsSnapshot>(std::move(stepList));
    writesTo(culling).set<CullingField::viewerStackContext>(stack);
    writesTo(culling).set<CullingField::viewerStackLeftOutIDs>(leftOut);
    culling.bursts().setActiveOpenedBurstStackID(stack ? std::optional<std::string>(stack->id)
                                                                         : std::nullopt);
    writesTo(culling).set<CullingField::viewerItem>(item);
    // The grid gives up the keyboard focus while the viewer is open.
    culling.position().setKeyboardFocus(false);

    ViewerMoments::logViewerTransition({.action = "open",
                                        .filename = item.url.filename().string(),
                                        .items = stepCount,
                                        .stackItems = countOf(stack),
                                        .startedAt = startedAt});
}

void closeViewer(CullingSlice& culling, const ImportMediaItem& openedFor) {
    const auto startedAt = std::chrono::steady_clock::now();
    const CullingState& s = culling.state();
    ScannerView& scanner = culling.scanner();
    const std::optional<ImportPhotoID> selected = scanner.selectedID();
    std::string filename = openedFor.url.filename().string();
    // The log names the photo shown at close (the scanner's current photo) when it is in the list,
    // else the photo the viewer was opened for.
    if (const auto position = scanner.index(selected)) filename = scanner.list()[*position].url.filename().string();
    // Counts are read before `clearViewerState` empties the snapshot; an empty snapshot counts the
    // visible items instead.
    const auto items = static_cast<std::int64_t>(s.viewerItemsSnapshot.empty() ? culling.model().visibleItems().size()
                                                                                : s.viewerItemsSnapshot.size());
    const std::int64_t stackItems = countOf(s.viewerStackContext);
    clearViewerState(culling);
    ViewerMoments::logViewerTransition(
        {.action = "close", .filename = filename, .items = items, .stackItems = stackItems, .startedAt = startedAt});
}

void clearViewerState(CullingSlice& culling) {
    // The viewer's last photo becomes the single selection and is scrolled to; without a current
    // photo the selection is left as it is.
    if (const auto selected = culling.scanner().selectedID()) {
        culling.position().selectPhotoAlone(*selected, true);
        culling.position().requestPhotoSelectionScroll(*selected, ImportPhotoSelectionOrigin::navigation);
    }
    writesTo(culling).set<CullingField::viewerItem>(std::nullopt);
    writesTo(culling).set<CullingField::viewerItemsSnapshot>({});
    writesTo(culling).set<CullingField::viewerStackContext>(std::nullopt);
    writesTo(culling).set<CullingField::viewerStackLeftOutIDs>({});
    culling.bursts().setActiveOpenedBurstStackID(std::nullopt);
    if (auto* context = culling.viewerSidebarContext()) context->reset();
}

ViewerInputs viewerInputs(CullingSlice& culling, const ImportMediaItem& item) {
    const CullingState& s = culling.state();
    const WorkspaceModel& model = culling.model();
    SelvaneSettingsStore& store = culling.store();
    ViewerInputs inputs;
    inputs.item = item;
    // The same fallback as at close: an empty snapshot means the visible items.
    inputs.items = s.viewerItemsSnapshot.empty() ? model.visibleItems() : s.viewerItemsSnapshot;
    inputs.canShowInternalDiagnostics = false;
    inputs.usesMomentNavigation = culling.position().state().openedBurstID.has_value();
    inputs.burstTitle = model.openedBurstValues().viewerBurstTitle();
    inputs.stackContext = s.viewerStackContext;
    inputs.stackLeftOutIDs = s.viewerStackLeftOutIDs;
    inputs.settings = store.settings();
    // Read from the store on each call, so a later change is seen, unlike the copy in
    // `inputs.settings`.
    inputs.stackStripPlacement = [&store] { return store.settings().importStackStripPlacement; };
    inputs.setStackStripPlacement = [&store](ImportStackStripPlacement placement) {
        store.update([placement](SelvaneSettings& settings) { settings.importStackStripPlacement = placement; });
    };
    // One callback serves both marking and clearing a keeper; the path is ignored.
    const auto reviewed = [&culling](const std::filesystem::path&) {
        culling.noteBurstReviewed();
    };
    inputs.onKeeperMarked = reviewed;
    inputs.onKeeperCleared = reviewed;
    inputs.onMoveToAdjacentMoment = [&culling](const std::filesystem::path& from, int direction) {
        return ViewerMoments::viewerMomentNavigationTarget(culling.bursts(), from, direction);
    };
    inputs.onMoveToAdjacentBurst = [&culling](int direction) {
        return ViewerMoments::viewerBoundaryMomentNavigationTarget(culling.bursts(), direction);
    };
    // The item is captured by value and the slice by reference; the current photo is moved to the
    // viewer's path before the close is logged and the state cleared.
    inputs.onClose = [&culling, item](const std::filesystem::path& current) {
        culling.position().setCurrentPhoto(current);
        closeViewer(culling, item);
    };
    return inputs;
}

}  // namespace kelvora::ViewerActions
