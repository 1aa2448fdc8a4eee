#pragma once
// What the keys, the photo and burst selections and the review surfaces ask
// of parts built after the culling slice: the guidance (shortcut coach,
// quickstart practice, tours), the burst navigation (opening and moving
// between bursts, the analysis pause, the secondary window's state) and the
// review surfaces' own controls. The workspace builds the providers before
// the culling slice and passes them to its constructor.
//
// Main thread only. A provider must outlive the slice or be replaced first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_secondary_review_mode.h"
#include "workspace/onboarding_tour.h"
#include "workspace/import_view_values.h"

namespace kelvora {

struct ModifierFlags;

// A burst to open and the list it is moved through.
struct ImportBurstMoveTarget {
    ImportBurstSummary burst;
    std::vector<ImportBurstSummary> list;
};

class GuidanceActions {
public:
    virtual void noteShortcutUsed(const std::string& action) = 0;
    virtual void markQuickstartAction(ImportQuickstartStep step) = 0;
    virtual void markPracticeKeeper(const std::optional<ImportPhotoID>& id) = 0;
    virtual void showShortcutCoach(const std::string& action, const std::string& keyTitle,
                                   const std::string& detail) = 0;
    virtual void maybeStartMiniTour(ImportOnboardingTourKind kind) = 0;
    // Starts an onboarding tour (none: the kind that suits the current
    // screen); the first-use header's "Tour" passes none, not automatic.
    virtual void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) = 0;

protected:
    ~GuidanceActions() = default;
};

class BurstNavigationActions {
public:
    virtual void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                           const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) = 0;
    // A keyboard move's opening, its analysis preparation left for the
    // pause while the key repeats.
    virtual void openBurstByKey(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list) = 0;
    // The burst `delta` steps from the opened one in its list (none: no such burst).
    virtual std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) = 0;
    virtual void notePhotoReviewInteractionForAI() = 0;
    virtual void prepareBurstAIForReview(const ImportBurstSummary& burst) = 0;
    // `burst`, just made the opened burst by the caller, takes Photo Review's
    // list as its navigation context and its photos as the anchors.
    virtual void adoptOpenedBurst(const ImportBurstSummary& burst) = 0;
    virtual ImportSecondaryReviewWindowState secondaryReviewWindowState() = 0;

protected:
    ~BurstNavigationActions() = default;
};

// The Best Shots card with the keyboard focus, which the key table reads
// and moves (BestShots, made on first use).
class BestShotsFocus {
public:
    virtual std::optional<ImportBestShotCandidate> focusedBestShotCandidate() const = 0;
    virtual void focusBestShotCandidate(const ImportBestShotCandidate& candidate,
                                        std::optional<ModifierFlags> modifiers) = 0;

protected:
    ~BestShotsFocus() = default;
};

class ReviewSurfaceControls {
public:
    // Opened-burst tools and surfaces.
    virtual void keepOpenedBurstShortlist() = 0;
    virtual void openTopBurstCompare(std::int64_t limit) = 0;
    virtual void openPrimaryPhotoReviewFromGrid() = 0;
    virtual void showBestShotsSurface() = 0;
    // The main photo, the left-out photos and the Best Shots cards.
    virtual void cyclePrimaryPhotoFocusMode() = 0;
    virtual void togglePrimaryPhotoZoom() = 0;
    virtual void togglePrimaryAIIndicators() = 0;
    virtual void toggleOpenedBurstLeftOutVisibility() = 0;
    virtual void moveBestShotsFocusByKeyboard(std::int64_t step) = 0;

protected:
    ~ReviewSurfaceControls() = default;
};

}  // namespace kelvora
