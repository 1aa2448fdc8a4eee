// The source controls, review-surface toggle, workflow guide and thumbnail
// size: texts, rules and the controller's actions.
#include "workspace/workspace_source_controls.h"

#include "workspace/review_export/review_export.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/blank_text.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/session_discovery_flow.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_normaliser.h"

namespace kelvora {

// Whitespace and newlines at both ends are dropped, so a path of only spaces counts as no source
// in the helpers below.
std::string trimmedSourceRootPath(std::string_view rootPath) {
    return std::string(trimmingWhitespaceAndNewlines(rootPath));
}

std::string currentSourceIconAccessibilityTitle(std::string_view rootPath) {
    return trimmedSourceRootPath(rootPath).empty() ? "No Source Selected" : "Current Source";
}

std::string currentSourceHelp(std::string_view rootPath) {
    std::string trimmed = trimmedSourceRootPath(rootPath);
    return trimmed.empty() ? std::string("No source selected") : trimmed;
}

std::string reviewSurfaceShortcutTitle(const SelvaneSettings& settings) {
    return importShortcutKeyTitle(settings.importShortcutToggleReviewSurface);
}

// When idle with no burst opened, the toggle is disabled only if there are no scoped review
// bursts; during a scan or with a burst open, it is disabled only when the scanner's list is
// empty.
bool reviewSurfaceToggleDisabled(const WorkspaceModel& model, const ScannerView& scanner, const BurstsState& state) {
    if (!scanner.isScanning() && !state.openedBurstID) return model.scopedReviewBurstSummaries().empty();
    return scanner.list().empty();
}

std::string reviewSurfacePickerHelp(bool isBestShotsSurface, const SelvaneSettings& settings) {
    const std::string key = reviewSurfaceShortcutTitle(settings);
    return isBestShotsSurface ? "Best Shots is active. Switch to Photo Review with " + key + "."
                              : "Photo Review is active. Switch to Best Shots with " + key + ".";
}

std::string reviewSurfaceToggleGroupHelp(const SelvaneSettings& settings) {
    return "Choose Photo Review or Best Shots. Shortcut: " + reviewSurfaceShortcutTitle(settings) + ".";
}

// Capture date and filename ascend by nature and the other orders descend; reversing flips that.
// Filename unreversed gives arrow.up, and aiScore reversed also gives arrow.up.
std::string sortDirectionSymbol(ImportPhotoSortOrder order, bool reversed) {
    const bool ascendingByNature = order == ImportPhotoSortOrder::captureDate || order == ImportPhotoSortOrder::filename;
    return ascendingByNature != reversed ? "arrow.up" : "arrow.down";
}

std::string sortPickerHelp(bool burstOpen) {
    return burstOpen ? "Sort photos inside this burst by Kelvora score, star rating, capture time, or filename."
                     : "Sort individual photos by capture time, filename, star rating, or Kelvora score.";
}

std::string sortOrderTitle(ImportPhotoSortOrder order) { return std::string(displayTitle(order)); }

std::string sortMenuCompactHelp(const WorkspaceModel& model) {
    return "Sort photos. Current: " + std::string(displayTitle(model.activePhotoSortOrder())) + ", " +
           model.activeSortDirectionTitle() + ".";
}

// The direction control is enabled for any order other than score, and for score only when score
// sort is available in the current context.
bool sortDirectionEnabled(const WorkspaceModel& model) {
    return model.activePhotoSortOrder() != ImportPhotoSortOrder::aiScore || model.scoreSortAvailableInCurrentContext();
}

// A NaN stored value falls back to the settings default; other values are clamped, so one below
// minimumThumbnailSize shows as the minimum.
double displayedThumbnailSize(double stored) {
    if (std::isnan(stored)) return SelvaneSettings{}.importThumbnailSize;
    return std::clamp(stored, minimumThumbnailSize, maximumThumbnailSize);
}

// Slider values are rounded before clamping, so 143.6 becomes 144 when that lies within range.
double storedThumbnailSize(double sliderValue) {
    if (std::isnan(sliderValue)) return SelvaneSettings{}.importThumbnailSize;
    return std::clamp(std::round(sliderValue), minimumThumbnailSize, maximumThumbnailSize);
}

void setThumbnailSizeFromSlider(SelvaneSettingsStore& store, double sliderValue) {
    const double size = storedThumbnailSize(sliderValue);
    // An unchanged rounded size skips the store update, so slider ticks within the same whole
    // number write nothing.
    if (store.settings().importThumbnailSize == size) return;
    store.update([size](SelvaneSettings& settings) { settings.importThumbnailSize = size; });
}

// ---------------------------------------------------------------- controller actions

WorkspaceSourceControlSeams& WorkspaceController::sourceControlSeams() {
    // Created once on first use and kept; the lambdas capture this, so the seams must not be
    // called once the controller is gone.
    if (!sourceControlSeams_) {
        sourceControlSeams_ = std::make_shared<WorkspaceSourceControlSeams>();
        // The parts of the workspace these controls drive; the chooser and
        // the file manager are set by their owners.
        auto& seams = *sourceControlSeams_;
        seams.discoverSessionsThenReviewOrSelect = [this](const std::string& sourcePath) {
            sessionDiscovery().discoverSessionsThenReviewOrSelect(std::filesystem::path(sourcePath));
        };
        seams.closeBurst = [this](ImportReviewSurfaceMode surface) { closeBurst(surface); };
        seams.scanCurrentSource = [this] { scanCurrentSource(); };
        seams.startPendingBurstReview = [this] { startPendingBurstReview(); };
        seams.showReviewExport = [this] { reviewExport().showReviewExport(); };
        seams.setScannerStatus = [this](const std::string& status) { scanner().setStatus(status); };
    }
    return *sourceControlSeams_;
}

// A missing chooser only traces, and a cancelled or empty choice changes nothing.
void WorkspaceController::chooseSource() {
    auto& seams = sourceControlSeams();
    if (!seams.chooseFolder) {
        trace("chooseFolder");
        return;
    }
    const std::optional<std::string> chosen = seams.chooseFolder();
    if (!chosen || chosen->empty()) return;
    // The new root is stored first, then the session flags and the last copy summary are reset,
    // and only then does discovery run on the chosen path.
    store_.update([&](SelvaneSettings& settings) { settings.rootPath = *chosen; });
    set<WorkspaceField::didRestoreImportSession>(false);
    set<WorkspaceField::didReviewBurstInSession>(false);
    set<WorkspaceField::importSummary>(std::nullopt);
    if (seams.discoverSessionsThenReviewOrSelect) {
        seams.discoverSessionsThenReviewOrSelect(*chosen);
    } else {
        trace("discoverSessionsThenReviewOrSelect");
    }
}

void WorkspaceController::openSourceInFinder() {
    const std::string& rootPath = store_.settings().rootPath;
    // Does nothing when no root path is stored.
    if (rootPath.empty()) return;
    auto& seams = sourceControlSeams();
    if (seams.revealFolder) {
        seams.revealFolder(rootPath);
    } else {
        trace("revealFolder");
    }
}

void WorkspaceController::openPrimaryPhotoReviewFromGrid() {
    // The return surface is recorded only when no burst is open, so opening again from inside a
    // burst keeps the surface recorded first.
    if (!burstsState_.openedBurstID) bursts_->set<BurstsField::returnSurfaceModeAfterOpenedBurst>(burstsState_.reviewSurfaceMode);
    bursts_->set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);
    ensurePrimaryPhotoReviewOpenedIfNeeded(true, false);
}

void WorkspaceController::showBestShotsSurface() {
    auto& seams = sourceControlSeams();
    // The grid restarts at its initial limit and unscrolled each time Best Shots is shown.
    bursts_->set<BurstsField::bestShotsVisibleCandidateLimit>(model_->bestShotsInitialDisplayLimit());
    bursts_->set<BurstsField::bestShotsGridHasUserScrolled>(false);
    // With a burst open, closing it with bestShots as the target does the switch; otherwise the
    // gallery and surface modes are set here, review export is hidden, and the selection is
    // normalised after the modes change.
    if (burstsState_.openedBurstID) {
        if (seams.closeBurst) {
            seams.closeBurst(ImportReviewSurfaceMode::bestShots);
        } else {
            trace("closeBurst(bestShots)");
        }
    } else {
        bursts_->set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
        bursts_->set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::bestShots);
        bursts_->set<BurstsField::showReviewExportScreen>(false);
        normaliser().normalizeSelection();
        culling_->set<CullingField::importHasFocus>(true);
    }
    // The status is set on both paths, whichever way the surface was switched.
    const std::string status = "Showing Best Shots from visible Bursts.";
    if (seams.setScannerStatus) {
        seams.setScannerStatus(status);
    } else {
        trace("setScannerStatus");
    }
}

void WorkspaceController::performWorkflowNextStep() {
    using Action = ImportCullWorkflowGuide::Action;
    auto& seams = sourceControlSeams();
    // The guide of this moment, not the one the button was drawn with.
    const auto run = [this](const std::function<void()>& slot, std::string_view name) {
        if (slot) {
            slot();
        } else {
            trace(name);
        }
    };
    // Choosing a source calls chooseSource directly rather than a seam; the two wait states and
    // completion do nothing.
    switch (model_->workflowGuide().action) {
    case Action::chooseSource: chooseSource(); break;
    case Action::scanSource: run(seams.scanCurrentSource, "scanCurrentSource"); break;
    case Action::analyzeAI: startAutomaticAIAnalysisIfNeeded("Workflow next step"); break;
    case Action::reviewPendingBursts: run(seams.startPendingBurstReview, "startPendingBurstReview"); break;
    case Action::reviewKeepers: run(seams.showReviewExport, "showReviewExport"); break;
    case Action::waitForScan:
    case Action::waitForAI:
    case Action::complete: break;
    }
}

}  // namespace kelvora
