#pragma once
// The probe's scripted culling pass over the opened burst in Photo Review:
// its action names, the default list, the three closing steps, the plan
// read once from the launch configuration, and the actions themselves. Each
// action calls the workspace as a photographer's key or click would (the
// controller, its slices, the keyboard actions and the selection model),
// never a widget, so the screens refresh through their usual flushes.
//
// The probe's own marks teach the analysis nothing: rating, picking and
// putting the marks back run under the scanner's decision-feedback pause.
// The marks themselves are written and restored as for any change.
//
// Main thread only. The controller outlives the actions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/import_media_item.h"
#include "scanner/automation_marks.h"
#include "uiprobe/ui_probe_step_runner.h"
#include "workspace/import_view_values.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class UiProbeDriver;
class WorkspaceController;

// What one repetition's actions share: the anchor photo and, for each of
// the two marking actions, the photo changed and its marks just before.
struct ImportUIWorkflowProbeActionContext {
    std::optional<ImportMediaItem> firstItem;
    ImportCullingStateSnapshots ratingRestoreSnapshot;
    std::optional<ImportPhotoID> ratingRestoreItemID;
    ImportCullingStateSnapshots pickRestoreSnapshot;
    std::optional<ImportPhotoID> pickRestoreItemID;
};

namespace UiProbeReviewAction {
inline constexpr std::string_view selectPhoto = "select_photo";
inline constexpr std::string_view movePhotoNext = "move_photo_next";
inline constexpr std::string_view movePhotoPrevious = "move_photo_previous";
inline constexpr std::string_view focusMainSubject = "focus_main_subject";
inline constexpr std::string_view focusMainEye = "focus_main_eye";
inline constexpr std::string_view focusMainFull = "focus_main_full";
inline constexpr std::string_view nextBurst = "next_burst";
inline constexpr std::string_view previousBurst = "previous_burst";
inline constexpr std::string_view closeBurst = "close_burst";
inline constexpr std::string_view ratePhoto3AndAdvance = "rate_photo_3_and_advance";
inline constexpr std::string_view restoreRatingCulling = "restore_rating_culling";
inline constexpr std::string_view togglePickAndAdvance = "toggle_pick_and_advance";
inline constexpr std::string_view restorePickCulling = "restore_pick_culling";
inline constexpr std::string_view openViewer = "open_viewer";
inline constexpr std::string_view closeViewer = "close_viewer";
inline constexpr std::string_view openCompare = "open_compare";
inline constexpr std::string_view closeCompare = "close_compare";
}  // namespace UiProbeReviewAction

// The list a run without configured actions uses (11 actions).
const std::vector<std::string>& uiProbeReviewDefaultActions();
// The steps after the repetitions, each at repetition 0.
const std::vector<std::string>& uiProbeReviewClosingActions();

// What a run does, read once at its start: the actions (the configured
// ones, else the default list), the repetitions (at least 1) and the settle
// time of each step (at least 0; 180 ms without configuration).
struct UiProbeReviewPlan {
    std::vector<std::string> actions;
    std::int64_t repetitions = 1;
    std::int64_t settleMilliseconds = 180;
};
UiProbeReviewPlan uiProbeReviewPlan(const std::optional<ImportUIScrollProbeConfiguration>& configuration);

// The visible photo a repetition starts from: index min(r, count - 1); none
// without visible photos.
std::optional<std::size_t> uiProbeReviewFirstItemIndex(std::int64_t repetition, std::size_t visibleCount);

class UiProbeReviewActions {
public:
    static constexpr std::string_view startStatus = "UI workflow probe exercising review actions...";
    static constexpr std::string_view skippedStatusPrefix = "UI workflow probe skipped unknown action: ";
    static constexpr std::string_view ratingLabel = "probe rating";
    static constexpr std::string_view pickLabel = "probe pick";

    explicit UiProbeReviewActions(WorkspaceController& controller) : controller_(controller) {}

    // A fresh context for repetition `repetition` over the visible photos.
    ImportUIWorkflowProbeActionContext makeContext(std::int64_t repetition) const;
    // Runs one action (matched exactly); an unknown name only sets the
    // status line.
    void perform(std::string_view action, ImportUIWorkflowProbeActionContext& context);
    // A closing step: "close_burst" closes the opened burst; the others run
    // as the actions of their names.
    void performClosing(std::string_view action, ImportUIWorkflowProbeActionContext& context);

    // Shows the photo's details in Photo Review (its moment made active when
    // it represents one); no viewer window opens.
    void openPhotoOrStackViewer(const ImportMediaItem& item);
    // Leaves any viewer state and gives the keyboard back to the workspace,
    // keeping the scanner's photo selected.
    void closeViewerFromImportContext();

private:
    std::optional<ImportMediaItem> actedOnPhoto(const ImportUIWorkflowProbeActionContext& context) const;
    void restore(const ImportCullingStateSnapshots& snapshot, const std::optional<ImportPhotoID>& id,
                 std::string_view label);

    WorkspaceController& controller_;
};

// The whole pass: the start status, every action of every repetition (a
// fresh context each) and the three closing steps, each through `step`;
// then `finished`. The plan is read from the controller's probe
// configuration once, at the start.
void runUIProbeReviewWorkflow(WorkspaceController& controller, UiProbeStepRunner step,
                              std::function<void()> finished);

// The pass of a probe run: its steps in the run's review list; at the end
// the workflow is no longer in progress and the run finishes without error.
void runUIProbeReviewWorkflow(UiProbeDriver& driver);

}  // namespace kelvora
