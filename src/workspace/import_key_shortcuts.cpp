/*
 * Builds the import workspace's six single-key shortcuts from the settings record, passing each
 * stored key through the settings' shortcut validation with the stored key itself as the fallback.
 */
#include "workspace/import_key_shortcuts.h"

#include "engine/core/selvane_settings.h"

namespace kelvora {

ImportKeyShortcuts ImportKeyShortcuts::from(const SelvaneSettings& settings) {
    const auto normalised = [](const std::string& stored) { return SelvaneSettings::validImportShortcut(stored, stored); };
    // Every field is named here, so none of them keeps its header default.
    return {.pick = normalised(settings.importShortcutPick),
            .compare = normalised(settings.importShortcutCompare),
            .toggleReviewSurface = normalised(settings.importShortcutToggleReviewSurface),
            .focus = normalised(settings.importShortcutFocus),
            .toggleNotPrioritized = normalised(settings.importShortcutToggleNotPrioritized),
            .markSuggestedKeepers = normalised(settings.importShortcutMarkSuggestedKeepers)};
}

}  // namespace kelvora
