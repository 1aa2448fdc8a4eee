#pragma once
// The screen router: which one screen fills the workspace's main area, as a
// pure function of the workspace state, the scanner and the derived lists.
// The tests run in a fixed order and the first that holds wins; each list is
// read only on the branch that needs it (Best Shots candidates only when the
// Best Shots workspace is active with no burst open and no scan, the
// date-filtered photos only with no burst open, the Photo Review bursts only
// at the last step), and those lists are memoised by the model.
//
// Main thread (reads the model).

#include <functional>
#include <string_view>

#include "workspace/import_view_values.h"

namespace kelvora {

class WorkspaceModel;
struct SessionsState;

enum class WorkspaceScreen {
    reviewExport,               // 1: the Review & Export screen
    sessionDiscovery,           // 2: "Finding Sessions"
    sessionSelection,           // 3: the session selection screen
    noPhotos,                   // 4: no photos (scanning or not)
    bestShotsScanning,          // 5: Best Shots while the scan runs
    bestShotsWithOpenedBurst,   // 6: the Best Shots workspace with an empty candidate list
    bestShotsGrid,              // 7: the Best Shots workspace with its candidates
    bestShotsEmpty,             // 7: Best Shots without candidates
    noDateMatches,              // 8: the date filter hides every photo
    photoReviewContent,         // 9: the Photo Review content
    primaryPhotoReviewOpening,  // 10: the placeholder that opens the first burst
    primaryPhotoReviewEmpty,    // 10: no Photo Review burst
};
std::string_view toString(WorkspaceScreen screen);

// What the Photo Review content shows, by the first rule that holds.
enum class PhotoReviewContentScreen {
    openingPlaceholder,  // no burst opened
    gridEmptyState,      // the opened burst's visible photos are empty
    photoGrid,           // the opened burst's photo grid
};

// The router's inputs. The flags are plain; the three lists are asked
// through functions so each is computed only on the branch that needs it.
struct ScreenRouterInputs {
    bool showReviewExportScreen = false;
    bool isDiscoveringImportSessions = false;
    bool hasSessionSelectionResult = false;
    bool scannerHasItems = false;
    bool isScanning = false;
    bool isBestShotsWorkspaceActive = false;
    bool isBurstOpened = false;
    ImportGalleryMode galleryMode = ImportGalleryMode::bursts;
    ImportReviewSurfaceMode reviewSurfaceMode = ImportReviewSurfaceMode::photoReview;
    std::function<bool()> hasBestShotCandidates;
    std::function<bool()> dateFilteredItemsEmpty;
    std::function<bool()> hasPrimaryReviewBursts;
};

WorkspaceScreen routeScreen(const ScreenRouterInputs& inputs);
// The inputs read from the model and the sessions slice (lists bound lazily).
ScreenRouterInputs screenRouterInputs(const WorkspaceModel& model, const SessionsState& sessions);
WorkspaceScreen routeScreen(const WorkspaceModel& model, const SessionsState& sessions);

// The Photo Review content's choice (`photoReviewContent`).
PhotoReviewContentScreen routePhotoReviewContent(const WorkspaceModel& model);
// Step 6's content: the Best Shots grid while no burst is opened or the
// teardown of one opened from Best Shots is deferred; else the Photo Review content.
bool bestShotsWorkspaceShowsGrid(const WorkspaceModel& model);

// The floating progress footer: while the scanner scans or background tasks
// run, never on the Review & Export screen.
bool showsSessionFooter(const WorkspaceModel& model);

}  // namespace kelvora
