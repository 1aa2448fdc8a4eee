#pragma once
// Operations that the keyboard, the photo selection and the burst selection
// call but that other parts of the workspace provide: opening bursts and the
// analysis pause (burst navigation), the shortcut coach and the quickstart,
// the review surfaces' own controls, the switch between Photo Review and
// Best Shots, and the state of the secondary review window. Each is a
// function slot; an empty slot reports its name to the controller's trace
// and does nothing (a query answers "nothing"), so the keys work before
// every provider exists and tests can record each call.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_secondary_review_mode.h"
#include "workspace/guidance/onboarding_tour.h"
#include "workspace/import_view_values.h"

namespace kelvora {

// A burst to open and the list it is moved through.
struct ImportBurstMoveTarget {
    ImportBurstSummary burst;
    std::vector<ImportBurstSummary> list;
};

// What the secondary review window reports: open or not, and its mode.
struct ImportSecondaryReviewWindowState {
    bool isWindowOpen = false;
    ImportSecondaryReviewMode mode = ImportSecondaryReviewMode::burstInspector;
};

struct WorkspaceActionSeams {
    // Burst navigation.
    std::function<void(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                       const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded)>
        openBurst;
    std::function<std::optional<ImportBurstMoveTarget>(std::int64_t delta)> openedBurstMoveTarget;
    std::function<void()> notePhotoReviewInteractionForAI;
    std::function<void(const ImportBurstSummary& burst)> prepareBurstAIForReview;
    std::function<ImportSecondaryReviewWindowState()> secondaryReviewWindowState;

    // Shortcut coach, quickstart and mini tours.
    std::function<void(const std::string& action)> noteShortcutUsed;
    std::function<void(ImportQuickstartStep step)> markQuickstartAction;
    std::function<void(const std::optional<ImportPhotoID>& id)> markPracticeKeeper;
    std::function<void(const std::string& action, const std::string& keyTitle, const std::string& detail)>
        showShortcutCoach;
    std::function<void(ImportOnboardingTourKind kind)> maybeStartMiniTour;
    // Starts an onboarding tour (none: the kind that suits the current
    // screen); the first-use header's "Tour" passes none, not automatic.
    std::function<void(std::optional<ImportOnboardingTourKind> kind, bool automatic)> startImportTour;

    // Opened-burst tools and surfaces.
    std::function<void()> keepOpenedBurstShortlist;
    std::function<void(std::int64_t limit)> openTopBurstCompare;
    std::function<void()> openPrimaryPhotoReviewFromGrid;
    std::function<void()> showBestShotsSurface;

    // Controls of the review surfaces.
    std::function<void()> cyclePrimaryPhotoFocusMode;
    std::function<void()> togglePrimaryPhotoZoom;
    std::function<void()> togglePrimaryAIIndicators;
    std::function<void()> toggleOpenedBurstLeftOutVisibility;
    std::function<void(std::int64_t step)> moveBestShotsFocusByKeyboard;

    // Told the name of each call that found its slot empty (the controller's trace).
    std::function<void(std::string_view)> trace;

    // Calls `slot`, or reports `name` and answers a default value when it is empty.
    template <class R, class... P, class... A>
    R invoke(const std::function<R(P...)>& slot, std::string_view name, A&&... args) const {
        if (slot) return slot(std::forward<A>(args)...);
        if (trace) trace(name);
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

}  // namespace kelvora
