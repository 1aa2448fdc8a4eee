#pragma once
// The first-use guide header of the workspace: the rule that decides
// whether the strip with the read-only source notice and the three guide
// actions (Try Quickstart, Tour, Hide) is due, and its "Hide" action.
//
// The rule, in order: with a burst opened, only while the `emptyImport`
// tour shows; with no burst opened, while that tour shows; otherwise
// exactly while the settings field `importFirstUseGuideHidden` is false.
// The Review & Export screen never shows the strip (the content area adds
// that rule). Pure functions of the guidance, position and bursts states and the settings, and one write.
// Main thread only.

#include "engine/core/selvane_settings.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/guidance/guidance_state.h"
#include "workspace/position/position_state.h"

namespace kelvora {

class SelvaneSettingsStore;

bool shouldShowImportCullFirstUseHeader(const GuidanceState& guidance, const PositionState& position,
                                        const SelvaneSettings& settings);
// The strip as the content area shows it: never on the Review & Export screen.
bool showsImportCullFirstUseHeader(const GuidanceState& guidance, const PositionState& position,
                                   const BurstsState& bursts, const SelvaneSettings& settings);
// "Hide": sets `importFirstUseGuideHidden` and saves the settings at once;
// the choice holds across launches until the `emptyImport` tour clears it.
void hideImportFirstUseGuide(SelvaneSettingsStore& store);

}  // namespace kelvora
