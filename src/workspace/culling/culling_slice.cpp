/*
 * Builds the facts the key table reads for one press and runs the culling slice's key presses
 * through that table; it also wires the slice's parts and forwards its workspace reads to the
 * core. One ImportKeyState builder serves both handling a press and asking whether a press would
 * be claimed, so both answers come from the same rules. Cheap facts are read at once, while
 * costlier ones are lambdas that only the rows asking them evaluate.
 */
#include "workspace/culling/culling_slice.h"

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/key_table.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/review_position.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"

namespace kelvora {

// The lambdas capture `culling`, `model` and `actions` by reference, so the state must be used
// while those live; both callers use it within one expression. `model()` reads the peers, so
// connectPeers must have run first.
ImportKeyState importKeyState(CullingSlice& culling, KeyboardActions& actions) {
    const auto& model = culling.model();
    const auto& settings = culling.store().settings();
    // The shortcuts are read afresh: a change in the settings window applies to the next press.
    return {.shortcuts = ImportKeyShortcuts::from(settings),
            .opened = culling.position().isBurstOpen(),
            .bestShots = model.isBestShotsSurface(),
            .columns = [&culling] {
                // Reads the bursts slice's grid width and the current thumbnail size at the moment
                // a vertical row asks; the clamp and the minimum of 1 are applied in
                // importKeyColumnStep.
                return importKeyColumnStep(culling.bursts().state().gridViewportWidth,
                                           culling.store().settings().importThumbnailSize);
            },
            .hasScopedReviewBursts = [&model] { return !model.scopedReviewBurstSummaries().empty(); },
            .hasScannerItems = [&culling] { return !culling.scanner().list().empty(); },
            .showsOpenedBurstSplit = [&model] { return model.openedBurstValues().showsOpenedBurstSplit(); },
            .hasFocusedBestShotCandidate = [&actions] { return actions.focusedBestShotCandidate().has_value(); },
            .hasSelectedItem = [&culling] { return culling.position().photos().selectedItem().has_value(); }};
}

// Members are built in declaration order, so compare_ and keyboardActions_, which take `*this`,
// come after the references and provider pointers. The providers are kept as pointers so
// connectActions can swap them later.
CullingSlice::CullingSlice(WorkspaceCore& core, ReviewPosition& position, BurstsSlice& bursts, Actions actions)
    : WorkspaceSliceState(core.flush(), CullingState{}),
      core_(core),
      position_(position),
      bursts_(bursts),
      guidance_(&actions.guidance),
      navigation_(&actions.navigation),
      surface_(&actions.surface),
      compare_(std::make_unique<CompareMarks>(*this)),
      keyboardActions_(std::make_unique<KeyboardActions>(*this, position.photos())) {}

// Defined here, where CompareMarks and KeyboardActions are complete types, as destroying their
// unique_ptr members requires.
CullingSlice::~CullingSlice() = default;

// These reads forward to the workspace core, which owns the scanner, the settings store, the
// caches and the sidebar context.
ScannerView& CullingSlice::scanner() const { return core_.scanner(); }
SelvaneSettingsStore& CullingSlice::store() const { return core_.store(); }
ImportViewCaches& CullingSlice::caches() const { return core_.caches(); }
ImportViewerSidebarContext* CullingSlice::viewerSidebarContext() const { return core_.viewerSidebarContext(); }

// Maps the press to a row and performs it. The result is the row's consumed flag, which can be
// true even when the row does nothing, as for Return with no selected photo.
bool CullingSlice::handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    auto& actions = *keyboardActions_;
    return performImportKeyRow(importKeyRow(key, modifiers, importKeyState(*this, actions)), actions);
}

// Computes the same row as handleImportKey would for the current state but performs nothing, so
// the window's claim always agrees with the handling.
bool CullingSlice::claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    return importKeyRow(key, modifiers, importKeyState(*this, *keyboardActions_)).consumed;
}

}  // namespace kelvora
