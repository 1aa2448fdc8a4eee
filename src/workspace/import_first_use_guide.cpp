/*
 * Decides whether the import cull screen shows its first-use header, from the showing tour, the
 * opened burst and the settings' hidden flag, and records the guide as hidden in one settings
 * write.
 */
#include "workspace/import_first_use_guide.h"

#include "workspace/selvane_settings_store.h"

namespace kelvora {

bool shouldShowImportCullFirstUseHeader(const WorkspaceState& state, const BurstsState& bursts,
                                        const SelvaneSettings& settings) {
    const bool emptyImportTourShows = state.showImportTour && state.importTourKind == ImportOnboardingTourKind::emptyImport;
    // With a burst opened, only a showing empty-import tour brings the header back, whatever the
    // hidden flag says.
    if (bursts.openedBurstID) return emptyImportTourShows;
    if (emptyImportTourShows) return true;
    return !settings.importFirstUseGuideHidden;
}

bool showsImportCullFirstUseHeader(const WorkspaceState& state, const BurstsState& bursts,
                                   const SelvaneSettings& settings) {
    // The Review & Export screen hides the header in every case.
    return !bursts.showReviewExportScreen && shouldShowImportCullFirstUseHeader(state, bursts, settings);
}

void hideImportFirstUseGuide(SelvaneSettingsStore& store) {
    store.update([](SelvaneSettings& settings) { settings.importFirstUseGuideHidden = true; });
}

}  // namespace kelvora
