#pragma once
// CullingSlice: the core loop of culling. It owns the culling part of the
// workspace state (culling_state.h: the photo selection and its scrolling,
// the viewer and the main photo of Photo Review, the rail review modes,
// compare, the keyboard focus), the photo selection, the keyboard actions
// behind the key table, the compare marks, and the grid's one-shot scroll
// request. `handleImportKey` runs the key table (key_table.h) for one key
// press against the keyboard actions. The guidance, the burst navigation and
// the review surfaces' controls (culling_actions.h) are connected once the
// workspace has built their providers; until then each call is traced and
// does nothing.
//
// Main thread only.

#include <memory>
#include <optional>

#include "base/one_shot_slot.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {

class CompareMarks;
class ImportImmediateSelectionVisualState;
class KeyboardActions;
class PhotoSelectionModel;
class WorkspaceController;
class WorkspaceCore;

class CullingSlice final : public WorkspaceSliceState<CullingField> {
public:
    CullingSlice(WorkspaceCore& core, WorkspaceController& controller);
    ~CullingSlice();
    CullingSlice(const CullingSlice&) = delete;
    CullingSlice& operator=(const CullingSlice&) = delete;

    PhotoSelectionModel& photoSelection() { return *photoSelection_; }
    const PhotoSelectionModel& photoSelection() const { return *photoSelection_; }
    KeyboardActions& keyboardActions() { return *keyboardActions_; }
    CompareMarks& compare() { return *compare_; }
    const CompareMarks& compare() const { return *compare_; }

    // The connected providers (a stand-in that traces each call while none
    // is); the references stay valid across connections.
    GuidanceActions& guidanceActions();
    BurstNavigationActions& burstNavigation();
    ReviewSurfaceControls& surfaceControls();
    // Connects a provider (null: back to the tracing stand-in).
    void connectActions(GuidanceActions* provider);
    void connectActions(BurstNavigationActions* provider);
    void connectActions(ReviewSurfaceControls* provider);

    // The grid's scroll request: set by each `navigation` selection request
    // under `photoScrollRequestRevision`, taken once by the grid (a second
    // take finds nothing until the next request).
    OneShotSlot<ImportPhotoScrollRequest>& gridPhotoScrollRequest() { return gridPhotoScrollRequest_; }
    const OneShotSlot<ImportPhotoScrollRequest>& gridPhotoScrollRequest() const { return gridPhotoScrollRequest_; }
    // Turns a selection change into scroll state: both centring flags follow
    // `origin == navigation`; only `navigation` makes a new grid scroll
    // request (with the next request revision). A missing id changes nothing.
    void requestPhotoSelectionScroll(const std::optional<ImportPhotoID>& id, ImportPhotoSelectionOrigin origin);

    // Runs the key table for one key press (none: a key with no mapping);
    // true when the press was consumed.
    bool handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);
    // Whether the key table would consume the press (runs nothing): the
    // window keeps such keys from menu and action shortcuts.
    bool claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);

    // Adds the photo to the photos viewed since the source was chosen. The
    // set only grows, one photo per selection: it is changed in place (in
    // the flushed copy too) instead of copying a set as large as the
    // source; nothing fires, the revision tells the memoised reads.
    void noteViewedPhoto(const ImportPhotoID& id);

    // The immediate highlight of the active photo selection (each photo's
    // identifier, scope photo), published by the lifecycle when the
    // scanner's photo, the selected photos or the opened burst change.
    void publishActivePhotoSelectionVisualState();
    // Where the immediate highlight goes: the process-wide record, or one of
    // the caller's (the photo selection follows).
    void setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state);
    ImportImmediateSelectionVisualState& immediateSelectionVisualState() const;
    // The caller's record, or null for the process-wide one.
    ImportImmediateSelectionVisualState* visualStateTarget() const { return visualState_; }

private:
    class ActionLinks;

    WorkspaceCore& core_;
    WorkspaceController& controller_;
    OneShotSlot<ImportPhotoScrollRequest> gridPhotoScrollRequest_;
    std::unique_ptr<ActionLinks> links_;
    std::unique_ptr<PhotoSelectionModel> photoSelection_;
    std::unique_ptr<CompareMarks> compare_;
    std::unique_ptr<KeyboardActions> keyboardActions_;
    ImportImmediateSelectionVisualState* visualState_ = nullptr;
};

}  // namespace kelvora
