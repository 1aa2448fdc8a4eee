// The controller's keyboard entry and its key and selection collaborators,
// created on first use.
#include "workspace/burst_selection_model.h"
#include "workspace/immediate_selection_visual_state.h"
#include "workspace/import_key_table.h"
#include "workspace/keyboard_actions.h"
#include "workspace/photo_selection_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_action_seams.h"
#include "workspace/import_tour_logic.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

// Built once, on the first call; every seam captures this and forwards to a controller method, so
// the selection models and keyboard actions that receive these seams reach the controller through
// them.
WorkspaceActionSeams& WorkspaceController::actionSeams() {
    if (!actionSeams_) {
        actionSeams_ = std::make_unique<WorkspaceActionSeams>();
        actionSeams_->trace = [this](std::string_view name) { trace(name); };
        // Burst navigation is the burst opening's.
        actionSeams_->openBurst = [this](const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                                         const std::string& source, bool preserveTopLimitOverride,
                                         bool autoAnalyzeIfNeeded) {
            openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
        };
        // Repackages the controller's pair as an ImportBurstMoveTarget, moving both halves out; an
        // absent target stays nullopt.
        actionSeams_->openedBurstMoveTarget = [this](std::int64_t delta) -> std::optional<ImportBurstMoveTarget> {
            auto target = openedBurstMoveTarget(delta);
            if (!target) return std::nullopt;
            return ImportBurstMoveTarget{std::move(target->first), std::move(target->second)};
        };
        actionSeams_->notePhotoReviewInteractionForAI = [this] { notePhotoReviewInteractionForAI(); };
        actionSeams_->prepareBurstAIForReview = [this](const ImportBurstSummary& burst) { prepareBurstAIForReview(burst); };
        actionSeams_->openPrimaryPhotoReviewFromGrid = [this] { openPrimaryPhotoReviewFromGrid(); };
        actionSeams_->showBestShotsSurface = [this] { showBestShotsSurface(); };
        // The quickstart practice and the shortcut coach.
        installGuidanceSeams(*actionSeams_);
        actionSeams_->maybeStartMiniTour = [this](ImportOnboardingTourKind kind) { tourLogic().maybeStartMiniTour(kind); };
        actionSeams_->startImportTour = [this](std::optional<ImportOnboardingTourKind> kind, bool automatic) {
            startImportTour(kind, automatic);
        };
        actionSeams_->keepOpenedBurstShortlist = [this] { keepOpenedBurstShortlist(); };
        actionSeams_->openTopBurstCompare = [this](std::int64_t limit) { openTopBurstCompare(limit); };
    }
    return *actionSeams_;
}

PhotoSelectionModel& WorkspaceController::photoSelection() {
    if (!photoSelection_) {
        // Calling actionSeams() here builds the seams first if needed; the stored visual state is
        // handed over at once, so a state set before the model existed still reaches it.
        photoSelection_ = std::make_unique<PhotoSelectionModel>(*this, actionSeams());
        photoSelection_->setVisualState(visualState_);
    }
    return *photoSelection_;
}

BurstSelectionModel& WorkspaceController::burstSelection() {
    if (!burstSelection_) {
        burstSelection_ = std::make_unique<BurstSelectionModel>(*this, actionSeams());
        burstSelection_->setVisualState(visualState_);
    }
    return *burstSelection_;
}

// Calling the two getters forces both selection models to exist, and visualState_ is kept for
// models built later; with a null state, immediateSelectionVisualState() falls back to the shared
// one.
void WorkspaceController::setImmediateSelectionVisualState(ImportImmediateSelectionVisualState* state) {
    visualState_ = state;
    photoSelection().setVisualState(state);
    burstSelection().setVisualState(state);
}

ImportImmediateSelectionVisualState& WorkspaceController::immediateSelectionVisualState() const {
    return visualState_ ? *visualState_ : ImportImmediateSelectionVisualState::shared();
}

void WorkspaceController::publishActivePhotoSelectionVisualState() {
    trace("publishPhotoSelection");
    // The selection IDs become identifier strings, and the set drops duplicates before they are
    // published to the photo scope.
    QSet<QString> identifiers;
    for (const auto& id : model_->activePhotoSelectionIDs()) identifiers.insert(importPhotoIdentifier(id));
    immediateSelectionVisualState().publishIDs(identifiers, ImportImmediateSelectionScope::photo);
}

KeyboardActions& WorkspaceController::keyboardActions() {
    // Creating the actions also creates the seams and the photo selection model first, since both
    // are passed in.
    if (!keyboardActions_) keyboardActions_ = std::make_unique<KeyboardActions>(*this, actionSeams(), photoSelection());
    return *keyboardActions_;
}

// The flags are read once here, while the lambdas defer their checks until the key table asks;
// they capture the controller, model and actions by reference, so the returned state must be used
// within the call that built it.
ImportKeyState importKeyState(WorkspaceController& controller, KeyboardActions& actions) {
    const auto& model = controller.model();
    const auto& settings = controller.store().settings();
    // The shortcuts are read afresh: a change in the settings window applies to the next press.
    return {.shortcuts = ImportKeyShortcuts::from(settings),
            .opened = controller.state().openedBurstID.has_value(),
            .bestShots = model.isBestShotsSurface(),
            .columns = [&controller] {
                // The column step is computed from the current grid width and thumbnail size each
                // time it is asked, not from a stored value.
                return importKeyColumnStep(controller.state().gridViewportWidth,
                                           controller.store().settings().importThumbnailSize);
            },
            .hasScopedReviewBursts = [&model] { return !model.scopedReviewBurstSummaries().empty(); },
            .hasScannerItems = [&controller] { return !controller.scanner().list().empty(); },
            .showsOpenedBurstSplit = [&model] { return model.showsOpenedBurstSplit(); },
            .hasFocusedBestShotCandidate = [&actions] { return actions.focusedBestShotCandidate().has_value(); },
            .hasSelectedItem = [&model] { return model.selectedItem().has_value(); }};
}

bool WorkspaceController::handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    auto& actions = keyboardActions();
    // The table picks a row for the key, modifiers and fresh state, and performing that row
    // reports whether the key was handled.
    return performImportKeyRow(importKeyRow(key, modifiers, importKeyState(*this, actions)), actions);
}

bool WorkspaceController::claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    // Looks up the same row without performing it, so asking whether a key is claimed runs none of
    // its action.
    return importKeyRow(key, modifiers, importKeyState(*this, keyboardActions())).consumed;
}

}  // namespace kelvora
