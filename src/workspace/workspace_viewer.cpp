// The workspace's side of the full-screen viewer: opening it, closing it and
// the inputs it is built with.
#include <chrono>

#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/photo_selection_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer_moments.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_selection_advance.h"

namespace kelvora {

namespace {

// A missing stack counts as zero items.
std::int64_t countOf(const std::optional<ImportBurstStack>& stack) {
    return stack ? static_cast<std::int64_t>(stack->items.size()) : 0;
}

}  // namespace

void WorkspaceController::openViewer(const ImportMediaItem& item,
                                     const std::optional<std::vector<ImportMediaItem>>& items,
                                     const std::optional<ImportBurstStack>& stackContext,
                                     const ImportPhotoIDSet& stackLeftOutIDs) {
    const auto startedAt = std::chrono::steady_clock::now();
    // An explicit stack wins; otherwise viewerDefaultStackContext supplies one, which may be none.
    const std::optional<ImportBurstStack> stack = stackContext ? stackContext : viewerDefaultStackContext(item);
    // The step list is the explicit items first, then the stack's items, then the visible items.
    std::vector<ImportMediaItem> stepList = items ? *items : stack ? stack->items : model_->visibleItems();
    const ImportPhotoIDSet leftOut =
        stack && stackLeftOutIDs.empty() ? model_->openedBurstLeftOutIDSet() : stackLeftOutIDs;

    // The opened photo becomes the only selection and the anchor, and is shown at once rather than
    // deferred.
    scanner_.setSelectedID(item.id);
    set<WorkspaceField::selectedPhotoIDs>(ImportPhotoIDSet{item.id});
    set<WorkspaceField::photoSelectionAnchorID>(item.id);
    photoSelection().publishPhotoSelectionVisualState({item.id}, ImportSelectionVisualDelivery::immediate);

    // Counted before stepList is moved into the state.
    const auto stepCount = static_cast<std::int64_t>(stepList.size());
    set<WorkspaceField::viewerItemsSnapshot>(std::move(stepList));
    set<WorkspaceField::viewerStackContext>(stack);
    set<WorkspaceField::viewerStackLeftOutIDs>(leftOut);
    set<WorkspaceField::activeOpenedBurstStackID>(stack ? std::optional<std::string>(stack->id) : std::nullopt);
    set<WorkspaceField::viewerItem>(item);
    set<WorkspaceField::importHasFocus>(false);

    ViewerMoments::logViewerTransition({.action = "open",
                                        .filename = item.url.filename().string(),
                                        .items = stepCount,
                                        .stackItems = countOf(stack),
                                        .startedAt = startedAt});
}

// Logs the photo selected on close, which can differ from openedFor after stepping; openedFor's
// name is used when the selection is not in the scanner's list.
void WorkspaceController::closeViewer(const ImportMediaItem& openedFor) {
    const auto startedAt = std::chrono::steady_clock::now();
    const WorkspaceState& s = state();
    const std::optional<ImportPhotoID> selected = scanner_.selectedID();
    std::string filename = openedFor.url.filename().string();
    if (const auto position = scanner_.index(selected)) filename = scanner_.list()[*position].url.filename().string();
    // An empty snapshot means the viewer stepped through the visible items, so their count is
    // logged instead.
    const auto items = static_cast<std::int64_t>(s.viewerItemsSnapshot.empty() ? model_->visibleItems().size()
                                                                                : s.viewerItemsSnapshot.size());
    const std::int64_t stackItems = countOf(s.viewerStackContext);

    // The photo the viewer ended on stays selected and is scrolled into view; with no selection,
    // the previous selection is left as it was.
    if (selected) {
        set<WorkspaceField::selectedPhotoIDs>(ImportPhotoIDSet{*selected});
        set<WorkspaceField::photoSelectionAnchorID>(*selected);
        photoSelection().publishPhotoSelectionVisualState({*selected}, ImportSelectionVisualDelivery::immediate);
        requestPhotoSelectionScroll(*this, *selected, ImportPhotoSelectionOrigin::navigation);
    }
    // Every viewer field is cleared, so the next open starts only from its own arguments.
    set<WorkspaceField::viewerItem>(std::nullopt);
    set<WorkspaceField::viewerItemsSnapshot>({});
    set<WorkspaceField::viewerStackContext>(std::nullopt);
    set<WorkspaceField::viewerStackLeftOutIDs>({});
    set<WorkspaceField::activeOpenedBurstStackID>(std::nullopt);
    if (viewerSidebarContext_) viewerSidebarContext_->reset();

    ViewerMoments::logViewerTransition(
        {.action = "close", .filename = filename, .items = items, .stackItems = stackItems, .startedAt = startedAt});
}

ViewerInputs WorkspaceController::viewerInputs(const ImportMediaItem& item) {
    const WorkspaceState& s = state();
    ViewerInputs inputs;
    inputs.item = item;
    // Same fallback as closeViewer: an empty snapshot means the visible items.
    inputs.items = s.viewerItemsSnapshot.empty() ? model_->visibleItems() : s.viewerItemsSnapshot;
    inputs.canShowInternalDiagnostics = false;
    // Moment navigation is used only while a burst is opened.
    inputs.usesMomentNavigation = s.openedBurstID.has_value();
    inputs.burstTitle = model_->viewerBurstTitle();
    inputs.stackContext = s.viewerStackContext;
    inputs.stackLeftOutIDs = s.viewerStackLeftOutIDs;
    inputs.settings = store_.settings();
    // Placement is read through a closure, so it follows later store updates rather than the
    // settings copied above.
    inputs.stackStripPlacement = [this] { return store_.settings().importStackStripPlacement; };
    inputs.setStackStripPlacement = [this](ImportStackStripPlacement placement) {
        store_.update([placement](SelvaneSettings& settings) { settings.importStackStripPlacement = placement; });
    };
    // Marking and clearing a keeper both mark the session as reviewed; the path is ignored.
    const auto reviewed = [this](const std::filesystem::path&) { set<WorkspaceField::didReviewBurstInSession>(true); };
    inputs.onKeeperMarked = reviewed;
    inputs.onKeeperCleared = reviewed;
    // The item is captured by value, so close logs the photo the viewer was opened for even if the
    // caller's copy is gone.
    inputs.onClose = [this, item] { closeViewer(item); };
    return inputs;
}

}  // namespace kelvora
