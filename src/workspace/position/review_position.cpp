/*
 * Implements the position's verbs as writes into its state table through `set`, except the current
 * photo, which is written to the scanner. The constructor hands the slice state the core's flush,
 * so these writes join that change flush, and builds the three parts around `*this`. The advance
 * part reads the visible list through `model()`, which dereferences `model_`, so `connect` must
 * run before it reads. Each photo write sets the scanner's photo first, then the stored set, then
 * the anchor. Highlights go to the caller's record when one is set, else the process-wide one.
 */
#include "workspace/position/review_position.h"

#include <QSet>
#include <QString>

#include "workspace/position/burst_selection.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/selection_advance.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"

namespace kelvora {

// `photos_`, `burstSelection_` and `advance_` are declared after `core_` and `model_`, so they are
// built last and may keep a reference to the position. The lambda defers `model()` until the
// advance part first asks for the list.
ReviewPosition::ReviewPosition(WorkspaceCore& core)
    : WorkspaceSliceState(core.flush(), PositionState{}),
      core_(core),
      photos_(std::make_unique<PhotoSelectionModel>(*this)),
      burstSelection_(std::make_unique<BurstSelectionModel>(*this)),
      advance_(std::make_unique<WorkspaceSelectionAdvance>(
          *this, [this]() -> const std::vector<ImportMediaItem>& { return model().visibleItems(); })) {}

// Defined here, where the part classes are complete, because the `unique_ptr` members need their
// full types to be destroyed.
ReviewPosition::~ReviewPosition() = default;

void ReviewPosition::connect(const WorkspaceModel& model, Hooks hooks) {
    model_ = &model;
    hooks_ = std::move(hooks);
}

ScannerView& ReviewPosition::scanner() const { return core_.scanner(); }
SelvaneSettingsStore& ReviewPosition::store() const { return core_.store(); }
ImportViewCaches& ReviewPosition::caches() const { return core_.caches(); }

// ---------------------------------------------------------------- the opened burst

void ReviewPosition::adoptOpenedBurst(const ImportBurstSummary& burst) {
    set<PositionField::openedBurstID>(burst.id);
    set<PositionField::openedBurstSnapshot>(burst);
    setBurstSelectionValues(ImportTextSet{burst.id}, burst.id, burst.id);
}

void ReviewPosition::refreshOpenedBurstSnapshot(const std::optional<ImportBurstSummary>& snapshot) {
    set<PositionField::openedBurstSnapshot>(snapshot);
}

void ReviewPosition::closeOpenedBurst() {
    set<PositionField::openedBurstID>(std::nullopt);
    set<PositionField::openedBurstSnapshot>(std::nullopt);
}

// ---------------------------------------------------------------- plain writes

void ReviewPosition::setBurstSelectionValues(const ImportTextSet& ids, const std::optional<std::string>& activeID,
                                             const std::optional<std::string>& anchorID) {
    set<PositionField::selectedBurstIDs>(ids);
    set<PositionField::selectedBurstID>(activeID);
    set<PositionField::burstSelectionAnchorID>(anchorID);
}

void ReviewPosition::selectPhotoAlone(const ImportPhotoID& id, bool publish) {
    // The highlight is published before the values are written, so it shows before the change
    // handlers run.
    if (publish) photos_->publishPhotoSelectionVisualState({id}, ImportSelectionVisualDelivery::immediate);
    setPhotoSelectionValues(ImportPhotoIDSet{id}, id, id);
}

void ReviewPosition::setPhotoSelectionValues(const ImportPhotoIDSet& ids, const std::optional<ImportPhotoID>& currentID,
                                             const std::optional<ImportPhotoID>& anchorID) {
    scanner().setSelectedID(currentID);
    set<PositionField::selectedPhotoIDs>(ids);
    set<PositionField::photoSelectionAnchorID>(anchorID);
}

void ReviewPosition::setCurrentPhoto(const std::optional<ImportPhotoID>& id) { scanner().setSelectedID(id); }

void ReviewPosition::clearPhotoSelection() { setPhotoSelectionValues({}, std::nullopt, std::nullopt); }

// ---------------------------------------------------------------- viewed photos

void ReviewPosition::noteViewedPhoto(const ImportPhotoID& id) {
    // A photo already viewed returns early, with no state change and no flush. The lookup uses the
    // path's native text, the form the set stores.
    if (state().viewedImportPhotoIDs.contains(id.native())) return;
    mutateWithFlushedCopy<PositionField::viewedImportPhotoIDs>(
        [&](ImportViewedPhotoIDSet& viewed) { viewed.insert(id.native()); });
}

void ReviewPosition::forgetViewedPhotos() { set<PositionField::viewedImportPhotoIDs>({}); }

// ---------------------------------------------------------------- scrolling and focus

void ReviewPosition::requestPhotoSelectionScroll(const std::optional<ImportPhotoID>& id,
                                                 ImportPhotoSelectionOrigin origin) {
    if (!id) return;
    // Example: with the revision at 4, a `navigation` origin sets both centring flags, raises the
    // revision to 5 and leaves {id, 5} in the grid's slot. A `grid` origin clears both flags and
    // makes no request.
    const bool navigation = origin == ImportPhotoSelectionOrigin::navigation;
    set<PositionField::shouldCenterGridSelectionOnChange>(navigation);
    set<PositionField::shouldCenterPrimaryPhotoRailSelectionOnChange>(navigation);
    if (!navigation) return;
    const auto revision = state().photoScrollRequestRevision + 1;
    set<PositionField::photoScrollRequestRevision>(revision);
    gridPhotoScrollRequest_.set(ImportPhotoScrollRequest{*id, revision});
}

void ReviewPosition::setCentersGridSelection(bool centers) {
    set<PositionField::shouldCenterGridSelectionOnChange>(centers);
}

void ReviewPosition::setCentersRailSelection(bool centers) {
    set<PositionField::shouldCenterPrimaryPhotoRailSelectionOnChange>(centers);
}

void ReviewPosition::setKeyboardFocus(bool hasFocus) { set<PositionField::importHasFocus>(hasFocus); }

// ---------------------------------------------------------------- the immediate highlight

void ReviewPosition::publishActivePhotoSelectionVisualState() {
    core_.trace("publishPhotoSelection");
    QSet<QString> identifiers;
    // The active selection is the Best Shots card in focus, else the stored set, else the current
    // photo. It is turned into one identifier per photo.
    for (const auto& id : photos_->activePhotoSelectionIDs()) identifiers.insert(importPhotoIdentifier(id));
    immediateSelectionVisualState().publishIDs(identifiers, ImportImmediateSelectionScope::photo);
}

ImportImmediateSelectionVisualState& ReviewPosition::immediateSelectionVisualState() const {
    // A null `visualState_` means no caller record is set, so the shared record is used.
    return visualState_ ? *visualState_ : ImportImmediateSelectionVisualState::shared();
}

}  // namespace kelvora
