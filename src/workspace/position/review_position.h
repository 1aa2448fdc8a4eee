#pragma once
// ReviewPosition: where the photographer is. It owns the opened burst, the
// burst selection, the photo selection with its anchor (the current photo
// is the scanner's `selectedID`, which only this folder writes), the
// photos viewed since the source was chosen, how the grid and the rail
// follow a selection, and whether the workspace has the keyboard. Every
// screen and slice moves the position through its verbs; nothing else
// writes these fields.
//
// The verbs come in three parts, each a class of this folder:
// `photos()` (the photo selection: clicks, ranges, toggles, Shift+arrows,
// and the one writer of the three photo values, which publishes the
// immediate highlight first), `burstSelection()` (the burst selection and
// its one writer) and `advance()` (where the selection goes after a
// decision: the three writes and the scroll only). On the position itself:
// opening and closing a burst, plain selection writes that publish nothing
// (a restore, a normalisation, a viewer step), the scroll request and the
// keyboard focus.
//
// What it reads beyond itself comes from the workspace core and, once
// connected, the model's lists; what it asks of others goes through
// `Hooks`, connected by the controller (until then each hook does nothing).
//
// Main thread only. The core must outlive the position.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/one_shot_slot.h"
#include "workspace/position/position_state.h"

namespace kelvora {

class BurstSelectionModel;
class ImportImmediateSelectionVisualState;
class ImportViewCaches;
class PhotoSelectionModel;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceCore;
class WorkspaceModel;
class WorkspaceSelectionAdvance;

class ReviewPosition final : public WorkspaceSliceState<PositionField> {
public:
    struct Hooks {
        // A photographer's move, which pauses a long analysis run.
        std::function<void()> notePhotoReviewInteractionForAI;
        // The detached window's state, and its sync with the workspace (`force`).
        std::function<ImportSecondaryReviewWindowState()> secondaryReviewWindowState;
        std::function<void(bool force)> syncSecondaryReviewContext;
        // Asks for the analysis a burst under review needs.
        std::function<void(const ImportBurstSummary&)> prepareBurstAIForReview;
    };

    explicit ReviewPosition(WorkspaceCore& core);
    ~ReviewPosition();
    ReviewPosition(const ReviewPosition&) = delete;
    ReviewPosition& operator=(const ReviewPosition&) = delete;

    // Once the model exists; the selection verbs read its lists.
    void connect(const WorkspaceModel& model, Hooks hooks);
    // Replaces what the position asks of others.
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // ------------------------------------------------------------ what it reads
    WorkspaceCore& core() const { return core_; }
    ScannerView& scanner() const;
    SelvaneSettingsStore& store() const;
    ImportViewCaches& caches() const;
    const WorkspaceModel& model() const { return *model_; }
    const Hooks& hooks() const { return hooks_; }
    bool isBurstOpen() const { return state().openedBurstID.has_value(); }

    // ------------------------------------------------------------ parts
    PhotoSelectionModel& photos() { return *photos_; }
    const PhotoSelectionModel& photos() const { return *photos_; }
    BurstSelectionModel& burstSelection() { return *burstSelection_; }
    WorkspaceSelectionAdvance& advance() { return *advance_; }

    // ------------------------------------------------------------ the opened burst
    // The opened burst and its selection as one burst, the photo selection untouched.
    void adoptOpenedBurst(const ImportBurstSummary& burst);
    // The opened burst's latest summary (a rescan or a regrouping).
    void refreshOpenedBurstSnapshot(const std::optional<ImportBurstSummary>& snapshot);
    // No burst is opened any more (the selections stay).
    void closeOpenedBurst();

    // ------------------------------------------------------------ plain writes
    // The burst selection's three values as given, without a highlight or
    // the inspector follow-up (a restore or a normalisation).
    void setBurstSelectionValues(const ImportTextSet& ids, const std::optional<std::string>& activeID,
                                 const std::optional<std::string>& anchorID);
    // The photo as the current, sole selected and anchor photo; with
    // `publish`, its highlight at once first.
    void selectPhotoAlone(const ImportPhotoID& id, bool publish = false);
    // The three photo values as given, with no highlight.
    void setPhotoSelectionValues(const ImportPhotoIDSet& ids, const std::optional<ImportPhotoID>& currentID,
                                 const std::optional<ImportPhotoID>& anchorID);
    // The current photo alone (the stored set and the anchor stay).
    void setCurrentPhoto(const std::optional<ImportPhotoID>& id);
    // No current photo, no stored set, no anchor.
    void clearPhotoSelection();

    // ------------------------------------------------------------ keeping it valid
    // (position_normalisation.cpp; plain writes, no highlight)
    // The burst selection as the burst list changes: unlisted ids leave the
    // selected set and the anchor; a listed opened burst becomes the active,
    // sole selected and anchor burst (true: the caller follows it in the
    // list); an unlisted one is closed with the photo selection cleared,
    // `beforeClosingOpenedBurst` running first while it is still open; then
    // the active burst stays when listed, else the first selected burst
    // listed takes its place, else the list's first burst alone.
    bool keepBurstSelectionWithin(const std::vector<ImportBurstSummary>& summaries,
                                  const std::function<void()>& beforeClosingOpenedBurst);
    // No burst selected, none opened.
    void resetBurstSelection();
    // The photo selection within `visible`: unlisted ids leave the set and
    // the anchor; a listed current photo stays (and fills an empty set and
    // anchor), else the first selected photo listed, else the first listed
    // photo, becomes current and anchor. Nothing listed: no selection.
    void keepPhotoSelectionWithin(const std::vector<ImportMediaItem>& visible);
    // The same when the current photo stays listed, asking `listedOf` only
    // which of the selected photos, the anchor and the current photo the
    // list holds (none: it cannot tell). False, with nothing changed, when
    // the current photo is not among them: the caller then passes the list.
    bool keepPhotoSelectionAroundListedCurrent(
        const std::function<std::optional<ImportPhotoIDSet>(const ImportPhotoIDSet&)>& listedOf);

    // ------------------------------------------------------------ viewed photos
    // Adds the photo to the photos viewed since the source was chosen. The
    // set only grows, one photo per selection: it is changed in place (in
    // the flushed copy too) instead of copying a set as large as the source;
    // nothing fires, the revision tells the memoised reads.
    void noteViewedPhoto(const ImportPhotoID& id);
    // A new source: nothing viewed yet.
    void forgetViewedPhotos();

    // ------------------------------------------------------------ scrolling and focus
    // The grid's scroll request: set by each `navigation` selection request
    // under `photoScrollRequestRevision`, taken once by the grid (a second
    // take finds nothing until the next request).
    OneShotSlot<ImportPhotoScrollRequest>& gridPhotoScrollRequest() { return gridPhotoScrollRequest_; }
    const OneShotSlot<ImportPhotoScrollRequest>& gridPhotoScrollRequest() const { return gridPhotoScrollRequest_; }
    // Turns a selection change into scroll state: both centring flags follow
    // `origin == navigation`; only `navigation` makes a new grid scroll
    // request (with the next request revision). A missing id changes nothing.
    void requestPhotoSelectionScroll(const std::optional<ImportPhotoID>& id, ImportPhotoSelectionOrigin origin);
    // Whether the grid, or the rail, centres the selection on its next change.
    void setCentersGridSelection(bool centers);
    void setCentersRailSelection(bool centers);
    // The workspace widget takes, or gives up, the keyboard.
    void setKeyboardFocus(bool hasFocus);
    void takeKeyboardFocus() { setKeyboardFocus(true); }

    // ------------------------------------------------------------ the immediate highlight
    // The immediate highlight of the active photo selection (each photo's
    // identifier, scope photo), published by the lifecycle when the
    // scanner's photo, the selected photos or the opened burst change.
    void publishActivePhotoSelectionVisualState();
    // Where highlights go: the process-wide record, or one of the caller's
    // (which must outlive every queued publication).
    void setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) { visualState_ = state; }
    ImportImmediateSelectionVisualState& immediateSelectionVisualState() const;
    // The caller's record, or null for the process-wide one.
    ImportImmediateSelectionVisualState* visualStateTarget() const { return visualState_; }

private:
    // The photos keepPhotoSelectionWithin asks about: the selected ones, the anchor, the current one.
    ImportPhotoIDSet wantedPhotoIDs() const;
    // Steps shared by both: drops unlisted ids from the set and the anchor;
    // true (after filling an empty set and anchor) when the current photo is listed.
    bool keepListedPhotoSelection(const ImportPhotoIDSet& visibleIDs);
    friend class PhotoSelectionModel;
    friend class BurstSelectionModel;
    friend class WorkspaceSelectionAdvance;

    WorkspaceCore& core_;
    const WorkspaceModel* model_ = nullptr;
    Hooks hooks_;
    OneShotSlot<ImportPhotoScrollRequest> gridPhotoScrollRequest_;
    ImportImmediateSelectionVisualState* visualState_ = nullptr;
    std::unique_ptr<PhotoSelectionModel> photos_;
    std::unique_ptr<BurstSelectionModel> burstSelection_;
    std::unique_ptr<WorkspaceSelectionAdvance> advance_;
};

}  // namespace kelvora
