/*
 * Evaluates the first-use strip rule from the guidance, position, bursts and settings values, and
 * performs the rule's one settings write.
 */
#include "workspace/guidance/first_use_guide.h"

#include "workspace/selvane_settings_store.h"

namespace kelvora {

bool shouldShowImportCullFirstUseHeader(const GuidanceState& guidance, const PositionState& position,
                                        const SelvaneSettings& settings) {
    const bool emptyImportTourShows = guidance.showImportTour && guidance.importTourKind == ImportOnboardingTourKind::emptyImport;
    // With a burst opened the hidden flag is never read, so the strip shows only for the
    // emptyImport tour even if the guide was never hidden.
    if (position.openedBurstID) return emptyImportTourShows;
    if (emptyImportTourShows) return true;
    return !settings.importFirstUseGuideHidden;
}

bool showsImportCullFirstUseHeader(const GuidanceState& guidance, const PositionState& position,
                                   const BurstsState& bursts, const SelvaneSettings& settings) {
    return !bursts.showReviewExportScreen && shouldShowImportCullFirstUseHeader(guidance, position, settings);
}

void hideImportFirstUseGuide(SelvaneSettingsStore& store) {
    // The update closure changes only this one field.
    store.update([](SelvaneSettings& settings) { settings.importFirstUseGuideHidden = true; });
}

}  // namespace kelvora
