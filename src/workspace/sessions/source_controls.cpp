// The source controls, review-surface toggle, workflow guide and thumbnail
// size: texts and rules, and the source buttons' actions.
#include "workspace/sessions/source_controls.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/blank_text.h"
#include "workspace/folder_access.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"

namespace kelvora {

// Only the ends are trimmed; inner spaces stay.
std::string trimmedSourceRootPath(std::string_view rootPath) {
    return std::string(trimmingWhitespaceAndNewlines(rootPath));
}

std::string currentSourceIconAccessibilityTitle(std::string_view rootPath) {
    // A path of only white space counts as no source.
    return trimmedSourceRootPath(rootPath).empty() ? "No Source Selected" : "Current Source";
}

std::string currentSourceHelp(std::string_view rootPath) {
    std::string trimmed = trimmedSourceRootPath(rootPath);
    return trimmed.empty() ? std::string("No source selected") : trimmed;
}

std::string reviewSurfaceShortcutTitle(const SelvaneSettings& settings) {
    return importShortcutKeyTitle(settings.importShortcutToggleReviewSurface);
}

bool reviewSurfaceToggleDisabled(const WorkspaceModel& model, const ScannerView& scanner) {
    // Example: no scan, no open burst and an empty review scope gives disabled even when the
    // scanner holds photos.
    if (!scanner.isScanning() && !model.isBurstOpen()) return model.scopedReviewBurstSummaries().empty();
    return scanner.list().empty();
}

std::string reviewSurfacePickerHelp(bool isBestShotsSurface, const SelvaneSettings& settings) {
    const std::string key = reviewSurfaceShortcutTitle(settings);
    // With key "G": "Best Shots is active. Switch to Photo Review with G."
    return isBestShotsSurface ? "Best Shots is active. Switch to Photo Review with " + key + "."
                              : "Photo Review is active. Switch to Best Shots with " + key + ".";
}

std::string reviewSurfaceToggleGroupHelp(const SelvaneSettings& settings) {
    return "Choose Photo Review or Best Shots. Shortcut: " + reviewSurfaceShortcutTitle(settings) + ".";
}

double displayedThumbnailSize(double stored) {
    // Checked first because std::clamp returns NaN unchanged, as every comparison with NaN is
    // false.
    if (std::isnan(stored)) return SelvaneSettings{}.importThumbnailSize;
    return std::clamp(stored, minimumThumbnailSize, maximumThumbnailSize);
}

double storedThumbnailSize(double sliderValue) {
    if (std::isnan(sliderValue)) return SelvaneSettings{}.importThumbnailSize;
    // Example: 244.6 rounds to 245; 400 becomes 340; 90 becomes 150.
    return std::clamp(std::round(sliderValue), minimumThumbnailSize, maximumThumbnailSize);
}

void setThumbnailSizeFromSlider(SelvaneSettingsStore& store, double sliderValue) {
    const double size = storedThumbnailSize(sliderValue);
    // An equal value skips the update and its save.
    if (store.settings().importThumbnailSize == size) return;
    store.update([size](SelvaneSettings& settings) { settings.importThumbnailSize = size; });
}

// ---------------------------------------------------------------- the source buttons

void SessionsSlice::chooseSource() {
    // Without the window's folder access the request is only traced.
    if (!folderAccess_) {
        host_.core.trace("chooseFolder");
        return;
    }
    const std::optional<std::string> chosen = folderAccess_->chooseSourceFolder();
    // A dismissed chooser or an empty path changes nothing, not even the flags.
    if (!chosen || chosen->empty()) return;
    // The root path is stored before discovery starts, because the flow applies an outcome only
    // while its source still equals the settings' root path.
    host_.core.store().update([&](SelvaneSettings& settings) { settings.rootPath = *chosen; });
    // Both flags are reset so the new source gets its own restore and review state.
    set<SessionsField::didRestoreImportSession>(false);
    set<SessionsField::didReviewBurstInSession>(false);
    host_.legacy.clearCopySummary();
    discovery().discoverSessionsThenReviewOrSelect(std::filesystem::path(*chosen));
}

void SessionsSlice::openSourceInFinder() {
    const std::string& rootPath = host_.core.store().settings().rootPath;
    // Only an empty path is skipped; a path of spaces is passed on as is.
    if (rootPath.empty()) return;
    if (folderAccess_) {
        folderAccess_->revealFolder(rootPath);
    } else {
        host_.core.trace("revealFolder");
    }
}

}  // namespace kelvora
