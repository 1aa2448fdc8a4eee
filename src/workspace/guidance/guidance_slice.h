#pragma once
// GuidanceSlice: what shows the photographer around. It owns the guidance
// part of the workspace state (guidance_state.h: the onboarding tour, the
// shortcut coach's toast, the quickstart practice), the tour logic, the
// quickstart practice and the shortcut coach (each made on first use), and
// the resets behind the empty states' buttons (empty_states.cpp). It is the
// guidance the keys and review surfaces call (culling_actions.h); the coach's
// and the quickstart's calls report their names to the trace first.
//
// What it reads and runs of other parts comes in `Host`: the core, the
// bursts and culling slices, the model, the values no slice holds yet (the
// copy, which the tour reads) and the pending session choice, and the few
// operations the workspace composes (the source chooser, opening a burst,
// Review & Export).
//
// Main thread only. Everything in `Host` must outlive the slice.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workspace/culling/culling_actions.h"
#include "workspace/guidance/guidance_state.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class QuickstartPractice;
class ReviewExport;
class ShortcutCoach;
struct SessionsState;
class TourLogic;
class WorkspaceCore;
class WorkspaceModel;
struct WorkspaceState;

class GuidanceSlice final : public WorkspaceSliceState<GuidanceField>, public GuidanceActions {
public:
    // The tour overlay scrolled to step `index`.
    void setTourStep(std::int64_t index) { set<GuidanceField::importTourStepIndex>(index); }
    struct Host {
        WorkspaceCore& core;
        // The copy's values the tour reads.
        const WorkspaceState& legacy;
        // Whether a session choice is pending (the tour reads it).
        const SessionsState& sessions;
        BurstsSlice& bursts;
        CullingSlice& culling;
        WorkspaceModel& model;
        // No tour starts while the UI workflow probe runs.
        bool underProbe = false;
        std::function<void()> chooseSource;
        std::function<void()> showReviewExport;
        std::function<void(bool force, bool allowDuringScan)> ensurePrimaryPhotoReviewOpened;
        // Opens a burst of `list` (analysing it when needed).
        std::function<void(const std::string& burstID, const std::vector<ImportBurstSummary>& list)> openBurstInList;
        // Opens a burst of Photo Review's list by id (analysing it when needed).
        std::function<void(const std::string& burstID)> openBurst;
        std::function<ReviewExport&()> reviewExport;
        std::function<void()> normalizeSelection;
    };

    explicit GuidanceSlice(Host host);
    ~GuidanceSlice();
    GuidanceSlice(const GuidanceSlice&) = delete;
    GuidanceSlice& operator=(const GuidanceSlice&) = delete;

    const Host& host() const { return host_; }
    TourLogic& tourLogic();
    QuickstartPractice& quickstartPractice();
    ShortcutCoach& shortcutCoach();

    // ------------------------------------------------------------ GuidanceActions
    void noteShortcutUsed(const std::string& action) override;
    void markQuickstartAction(ImportQuickstartStep step) override;
    void markPracticeKeeper(const std::optional<ImportPhotoID>& id) override;
    void showShortcutCoach(const std::string& action, const std::string& keyTitle,
                           const std::string& detail) override;
    void maybeStartMiniTour(ImportOnboardingTourKind kind) override;
    void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) override;

    // ------------------------------------------------------------ the empty states' resets
    // (empty_states.cpp)
    // "<surface>-<isScanning>-<first Photo Review burst id or none>".
    std::string primaryPhotoReviewOpeningTaskID() const;
    std::string primaryPhotoReviewEmptyDescription() const;
    void resetAllFilters();
    void resetPhotoFilter();
    void resetGalleryMode();
    void resetDateFilter();
    void clearBurstQualityFiltersForPhotoReview();
    void showAllBurstsInBestShots();

private:
    Host host_;
    std::unique_ptr<TourLogic> tourLogic_;
    std::unique_ptr<QuickstartPractice> quickstartPractice_;
    std::unique_ptr<ShortcutCoach> shortcutCoach_;
};

}  // namespace kelvora
