#include "workspace/culling/culling_slice.h"

#include "workspace/culling/compare_marks.h"
#include "workspace/culling/immediate_selection_visual_state.h"
#include "workspace/culling/key_table.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/culling/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

ImportKeyState importKeyState(WorkspaceController& controller, KeyboardActions& actions) {
    const auto& model = controller.model();
    const auto& settings = controller.store().settings();
    // The shortcuts are read afresh: a change in the settings window applies to the next press.
    return {.shortcuts = ImportKeyShortcuts::from(settings),
            .opened = controller.bursts().state().openedBurstID.has_value(),
            .bestShots = model.isBestShotsSurface(),
            .columns = [&controller] {
                return importKeyColumnStep(controller.bursts().state().gridViewportWidth,
                                           controller.store().settings().importThumbnailSize);
            },
            .hasScopedReviewBursts = [&model] { return !model.scopedReviewBurstSummaries().empty(); },
            .hasScannerItems = [&controller] { return !controller.scanner().list().empty(); },
            .showsOpenedBurstSplit = [&model] { return model.showsOpenedBurstSplit(); },
            .hasFocusedBestShotCandidate = [&actions] { return actions.focusedBestShotCandidate().has_value(); },
            .hasSelectedItem = [&controller] { return controller.culling().photoSelection().selectedItem().has_value(); }};
}

CullingSlice::CullingSlice(WorkspaceCore& core, WorkspaceController& controller, const WorkspaceActionSeams& seams)
    : WorkspaceSliceState(core.flush(), CullingState{}),
      core_(core),
      controller_(controller),
      photoSelection_(std::make_unique<PhotoSelectionModel>(controller, seams)),
      compare_(std::make_unique<CompareMarks>(controller)),
      keyboardActions_(std::make_unique<KeyboardActions>(controller, seams, *photoSelection_)) {}

CullingSlice::~CullingSlice() = default;

void CullingSlice::requestPhotoSelectionScroll(const std::optional<ImportPhotoID>& id,
                                               ImportPhotoSelectionOrigin origin) {
    if (!id) return;
    const bool navigation = origin == ImportPhotoSelectionOrigin::navigation;
    set<CullingField::shouldCenterGridSelectionOnChange>(navigation);
    set<CullingField::shouldCenterPrimaryPhotoRailSelectionOnChange>(navigation);
    if (!navigation) return;
    const auto revision = state().photoScrollRequestRevision + 1;
    set<CullingField::photoScrollRequestRevision>(revision);
    gridPhotoScrollRequest_.set(ImportPhotoScrollRequest{*id, revision});
}

bool CullingSlice::handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    auto& actions = *keyboardActions_;
    return performImportKeyRow(importKeyRow(key, modifiers, importKeyState(controller_, actions)), actions);
}

bool CullingSlice::claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    return importKeyRow(key, modifiers, importKeyState(controller_, *keyboardActions_)).consumed;
}

void CullingSlice::noteViewedPhoto(const ImportPhotoID& id) {
    if (state().viewedImportPhotoIDs.contains(id.native())) return;
    mutateWithFlushedCopy<CullingField::viewedImportPhotoIDs>(
        [&](ImportViewedPhotoIDSet& viewed) { viewed.insert(id.native()); });
}

void CullingSlice::publishActivePhotoSelectionVisualState() {
    core_.trace("publishPhotoSelection");
    QSet<QString> identifiers;
    for (const auto& id : photoSelection_->activePhotoSelectionIDs()) identifiers.insert(importPhotoIdentifier(id));
    immediateSelectionVisualState().publishIDs(identifiers, ImportImmediateSelectionScope::photo);
}

void CullingSlice::setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) {
    visualState_ = state;
    photoSelection_->setVisualState(state);
}

ImportImmediateSelectionVisualState& CullingSlice::immediateSelectionVisualState() const {
    return visualState_ ? *visualState_ : ImportImmediateSelectionVisualState::shared();
}

}  // namespace kelvora
