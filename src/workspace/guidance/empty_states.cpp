/*
 * Builds the empty-state descriptions the workspace shows when a view has nothing to list, each
 * with a title, a symbol, a message and action items. It reads the scanner, settings and burst
 * state from the model. It also implements the guidance slice's resets, which these actions lead
 * to. The resets go through the bursts slice, and the two compound actions combine the filter and
 * gallery resets with a surface-mode switch and a status line.
 */
#include "workspace/guidance/empty_states.h"

#include <fmt/format.h>

#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

using Item = ImportEmptyStateItem;
using Action = ImportEmptyStateAction;

// By default the button is enabled and has an empty identifier; only some callers pass one.
Item button(std::string title, std::string symbol, bool prominent, Action action, bool enabled = true,
            std::string identifier = {}) {
    Item item;
    item.title = std::move(title);
    item.symbol = std::move(symbol);
    item.prominent = prominent;
    item.action = action;
    item.enabled = enabled;
    item.identifier = std::move(identifier);
    return item;
}

// A progress bar carries only its kind and identifier; its title and symbol stay empty.
Item progressBar(std::string identifier) {
    Item item;
    item.kind = Item::Kind::progressBar;
    item.identifier = std::move(identifier);
    return item;
}

}  // namespace

namespace ImportEmptyStates {

ImportEmptyStateDescription noPhotos(const WorkspaceModel& model) {
    // Scanning is checked first, so it wins even when no source has been chosen.
    if (model.scanner().isScanning()) {
        return {"Scanning Source", "magnifyingglass",
                "Kelvora is scanning this source. Photos will appear as they are found.",
                {progressBar("dovi.import.empty-scan-progress")}};
    }
    // An empty root path means no source has been chosen, so the offered action is choosing one.
    if (model.store().settings().rootPath.empty()) {
        return {"No Photos", "photo.on.rectangle", "Choose a drive or folder, then scan.",
                {button("Choose Source", "externaldrive", true, Action::chooseSource)}};
    }
    return {"No Photos", "photo.on.rectangle", "Scan the selected folder to load photos.",
            {button("Scan", "arrow.clockwise", true, Action::scanCurrentSource, !model.scanner().isScanning(),
                    "dovi.import.scan")}};
}

ImportEmptyStateDescription bestShotsScanning() {
    return {"Scanning Source", "sparkles", "Best Shots will appear when the source scan is stable.",
            {progressBar("dovi.import.best-shots-scan-progress")}};
}

ImportEmptyStateDescription bestShotsEmpty(const WorkspaceModel& model) {
    ImportEmptyStateDescription state{"No Best Shots", "sparkles",
                                      "The current filters have no visible Burst candidates.", {}};
    const auto targets = model.aiAnalysisTargetItems();
    // No AI targets gives a "Show All" reset, an active AI pass gives a progress item, and
    // otherwise the count is shown: 12 targets give "12 photos queued for AI".
    if (targets.empty()) {
        state.actions.push_back(
            button("Show All", "line.3.horizontal.decrease.circle", true, Action::fullFilterReset));
    } else if (model.scanner().aiProgress().isActive) {
        Item item;
        item.kind = Item::Kind::aiProgress;
        state.actions.push_back(item);
    } else {
        Item item;
        item.kind = Item::Kind::queuedForAI;
        item.symbol = "brain.head.profile";
        item.title = fmt::format("{} photos queued for AI", targets.size());
        state.actions.push_back(item);
    }
    return state;
}

ImportEmptyStateDescription noDateMatches() {
    return {"No Photos in This Date Filter", "calendar.badge.exclamationmark",
            "The current date filter hides every scanned photo.",
            {button("Show All Dates", "calendar", true, Action::dateReset)}};
}

std::string primaryPhotoReviewEmptyDescription(const std::set<ImportBurstTypeFilter>& filters) {
    // Only the exact set {needsAI} matches; needsAI together with another filter takes the next
    // message.
    if (filters == std::set<ImportBurstTypeFilter>{ImportBurstTypeFilter::needsAI}) {
        return "All visible bursts already have current Kelvora analysis. Clear Burst quality to continue Photo "
               "Review.";
    }
    if (!filters.empty()) {
        return "The active Burst quality filter hides every burst. Clear it to return to Photo Review or Best Shots.";
    }
    return "No reviewable bursts are visible in the current date filter.";
}

ImportEmptyStateDescription primaryPhotoReviewEmpty(const WorkspaceModel& model) {
    return {"No Bursts Match This Filter", "line.3.horizontal.decrease.circle",
            primaryPhotoReviewEmptyDescription(model.bursts().state().burstTypeFilters),
            {button("Show All Bursts", "rectangle.stack", true, Action::clearBurstQualityFiltersForPhotoReview),
             button("Best Shots", "sparkles", false, Action::showAllBurstsInBestShots,
                    !model.scopedReviewBurstSummaries().empty())}};
}

ImportEmptyStateDescription primaryPhotoCanvasEmpty(const WorkspaceModel& model) {
    return {"No Photo Selected", "photo", "Choose a photo in the second rail.",
            {button("Clear Photo Filters", "line.3.horizontal.decrease.circle", true, Action::clearBurstPhotoFilter,
                    model.bursts().state().burstPhotoFilter.has_value())}};
}

ImportEmptyStateDescription photoGridEmpty(ImportFilter filter) {
    const auto showAll = [](bool prominent, Action action) {
        return button("Show All", "photo.on.rectangle", prominent, action);
    };
    // needsReview and reviewed use the full filter reset, all uses the gallery reset, and every
    // other filter resets only the photo filter.
    switch (filter) {
    case ImportFilter::culling:
        return {"No Cull Candidates", "checkmark.circle", "Nothing in this view needs culling.",
                {showAll(true, Action::filterReset)}};
    case ImportFilter::needsReview:
    case ImportFilter::reviewed:
        return {"No Photos Here", "photo.on.rectangle", "Scan again or adjust the remaining filters.",
                {showAll(true, Action::fullFilterReset)}};
    case ImportFilter::aiTop:
    case ImportFilter::aiCandidates:
        return {"No Best focus Yet", "brain.head.profile",
                "Automatic AI scoring must finish first. Best focus appears only when the recommendation is reliable "
                "enough to review.",
                {showAll(false, Action::filterReset)}};
    case ImportFilter::aiPending:
        return {"AI Analysis Complete", "checkmark.seal", "Visible photos already have current AI analysis.",
                {showAll(true, Action::filterReset)}};
    case ImportFilter::all:
        return {"No Photos Here", "photo.on.rectangle", "The current view has no photos to show.",
                {button("Show Groups", "rectangle.stack", true, Action::galleryReset)}};
    case ImportFilter::keepers:
        return {"No Picks Yet", "checkmark.circle", "Pick photos manually or use AI ranking inside bursts.",
                {showAll(false, Action::filterReset)}};
    case ImportFilter::rejects:
        return {"No Hidden States", "eye.slash", "Legacy hidden culling states will appear here.",
                {showAll(false, Action::filterReset)}};
    }
    // Reached only for a value outside the enum; the description is then empty.
    return {};
}

std::string primaryPhotoReviewOpeningTaskID(const WorkspaceModel& model) {
    const auto& bursts = model.primaryReviewBurstSummaries();
    // The id joins the surface, the scanning flag and the first burst id, such as
    // "photoReview-false-<id>" or "bestShots-true-none". It changes whenever any one of the three
    // changes.
    return fmt::format("{}-{}-{}",
                       model.bursts().state().reviewSurfaceMode == ImportReviewSurfaceMode::bestShots ? "bestShots"
                                                                                              : "photoReview",
                       model.scanner().isScanning() ? "true" : "false", bursts.empty() ? "none" : bursts.front().id);
}

}  // namespace ImportEmptyStates

// ------------------------------------------------------------ the guidance slice's resets

std::string GuidanceSlice::primaryPhotoReviewOpeningTaskID() const {
    return ImportEmptyStates::primaryPhotoReviewOpeningTaskID(host_.model);
}

std::string GuidanceSlice::primaryPhotoReviewEmptyDescription() const {
    return ImportEmptyStates::primaryPhotoReviewEmptyDescription(host_.bursts.state().burstTypeFilters);
}

// Clears the photo, burst-quality and date filters; the gallery mode is reset separately.
void GuidanceSlice::resetAllFilters() {
    host_.bursts.setFilter(ImportFilter::all);
    host_.bursts.setBurstTypeFilters({});
    host_.bursts.setDateFilterMode(ImportDateFilterMode::all);
}

void GuidanceSlice::resetPhotoFilter() { host_.bursts.setFilter(ImportFilter::all); }

void GuidanceSlice::resetGalleryMode() { host_.bursts.setGalleryMode(ImportGalleryMode::bursts); }

void GuidanceSlice::resetDateFilter() { host_.bursts.setDateFilterMode(ImportDateFilterMode::all); }

// All filters and the gallery mode are reset first, so Photo Review opens on every burst; the
// status line is set last.
void GuidanceSlice::clearBurstQualityFiltersForPhotoReview() {
    resetAllFilters();
    resetGalleryMode();
    host_.bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::photoReview);
    host_.bursts.setShowsReviewExport(false);
    host_.ensurePrimaryPhotoReviewOpened(true, false);
    host_.core.scanner().setStatus("Showing all bursts in Photo Review.");
}

void GuidanceSlice::showAllBurstsInBestShots() {
    resetAllFilters();
    resetGalleryMode();
    host_.bursts.setShowsReviewExport(false);
    host_.bursts.setReviewSurfaceMode(ImportReviewSurfaceMode::bestShots);
    // Unlike the Photo Review action, this one normalizes the selection instead of opening a
    // review.
    host_.normalizeSelection();
    host_.core.scanner().setStatus("Showing Best Shots from all bursts.");
}

}  // namespace kelvora
