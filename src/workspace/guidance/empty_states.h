#pragma once
// The empty and waiting states of the workspace's main area as plain
// descriptions (title, symbol, description and the items of the action
// row), which the widget layer lays out with its one empty-state layout,
// and the Photo Review grid's empty state per photo filter. Pure functions
// of the model; the reset actions are the guidance slice's
// (empty_states.cpp).
//
// Main thread (reads the model).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/core/shared_enumerations.h"

namespace kelvora {

class WorkspaceModel;

// What a button of an empty state runs.
enum class ImportEmptyStateAction {
    chooseSource,
    scanCurrentSource,
    fullFilterReset,
    filterReset,
    galleryReset,
    dateReset,
    clearBurstQualityFiltersForPhotoReview,
    showAllBurstsInBestShots,
    // Clears the opened burst's photo filter, then normalises the selection.
    clearBurstPhotoFilter,
};

// One item of the action row.
struct ImportEmptyStateItem {
    enum class Kind {
        button,          // title, symbol, prominent, identifier, enabled, action
        progressBar,     // an indeterminate bar 260 wide; identifier
        aiProgress,      // the live AI progress status of the toolbar
        queuedForAI,     // a label: symbol and title ("3 photos queued for AI")
    };
    Kind kind = Kind::button;
    std::string title;
    std::string symbol;
    bool prominent = false;
    std::string identifier;
    bool enabled = true;
    ImportEmptyStateAction action = ImportEmptyStateAction::filterReset;

    bool operator==(const ImportEmptyStateItem&) const = default;
};

struct ImportEmptyStateDescription {
    std::string title;
    std::string symbol;
    std::string description;
    std::vector<ImportEmptyStateItem> actions;

    bool operator==(const ImportEmptyStateDescription&) const = default;
};

namespace ImportEmptyStates {
inline constexpr const char* identifier = "dovi.import.empty-state";

ImportEmptyStateDescription noPhotos(const WorkspaceModel& model);
ImportEmptyStateDescription bestShotsScanning();
ImportEmptyStateDescription bestShotsEmpty(const WorkspaceModel& model);
ImportEmptyStateDescription noDateMatches();
ImportEmptyStateDescription primaryPhotoReviewEmpty(const WorkspaceModel& model);
// Photo Review's main photo area when the opened burst has no current photo;
// its "Clear Photo Filters" is enabled only while a burst photo filter is set.
ImportEmptyStateDescription primaryPhotoCanvasEmpty(const WorkspaceModel& model);
// The photo grid's empty state for the photo filter in force.
ImportEmptyStateDescription photoGridEmpty(ImportFilter filter);

// The description of "No Bursts Match This Filter" for a set of burst-quality filters.
std::string primaryPhotoReviewEmptyDescription(const std::set<ImportBurstTypeFilter>& burstTypeFilters);
// "<surface>-<true|false>-<first burst id or none>".
std::string primaryPhotoReviewOpeningTaskID(const WorkspaceModel& model);
}  // namespace ImportEmptyStates

}  // namespace kelvora
