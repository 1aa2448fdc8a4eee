#pragma once
// ToolbarActions: what the toolbar's buttons and menus do. The
// burst-quality filter, the opened burst's photo filter, the Best Shots
// limit and order (a change resets the grid to its first cards), the
// compare menus, the suggested keepers ("*"), the review-surface toggle and
// the workflow guide's next step. Their texts and rules are in
// toolbar_menus.h and sessions/source_controls.h.
//
// What it reads and runs of other parts comes in `Host`: the core, the
// slices (the quickstart's note of a photo filter goes through the culling
// slice's guidance), the model, the analysis request's progress, and the few
// operations the workspace composes. The controls read what they show through it and
// refresh on its flush's `changed`.
//
// Main thread only. Everything in `Host` must outlive it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "workspace/toolbar/toolbar_menus.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class Scheduler;
class ScannerView;
class SelvaneSettingsStore;
class SessionsSlice;
class WorkspaceChangeFlush;
struct BurstsState;
class WorkspaceCore;
class WorkspaceModel;
class WorkspaceNormaliser;
class AnalysisOrchestrator;
class BurstOpening;
class ReviewExport;
enum class GalleryCompareSlot;

class ToolbarActions {
public:
    struct Host {
        WorkspaceCore& core;
        BurstsSlice& bursts;
        CullingSlice& culling;
        SessionsSlice& sessions;
        WorkspaceModel& model;
        const ImportAnalysisRequestProgress& analysisProgress;
        // Closing the burst and the pending review, the scan, Review & Export (made on first use).
        std::function<BurstOpening&()> burstOpening;
        std::function<AnalysisOrchestrator&()> analysis;
        std::function<ReviewExport&()> reviewExport;
        std::function<WorkspaceNormaliser&()> normaliser;
        std::function<void()> notePhotoReviewInteractionForAI;
        std::function<void(bool force, bool allowDuringScan)> ensurePrimaryPhotoReviewOpened;
        // True when a run was requested.
        std::function<bool(std::string_view source)> startAutomaticAIAnalysis;
    };

    explicit ToolbarActions(Host host);
    ToolbarActions(const ToolbarActions&) = delete;
    ToolbarActions& operator=(const ToolbarActions&) = delete;

    // ------------------------------------------------------------ what the controls read
    const WorkspaceModel& model() const { return h_.model; }
    const BurstsState& bursts() const;
    const CullingSlice& culling() const { return h_.culling; }
    const ScannerView& scanner() const;
    SelvaneSettingsStore& store() const;
    Scheduler& scheduler() const;
    // Its `changed` ends each workspace flush in which some key fired.
    WorkspaceChangeFlush& flush() const;
    // What the photographer asked to analyse and how far it is.
    const ImportAnalysisRequestProgress& analysisRequestProgress() const { return h_.analysisProgress; }

    // ------------------------------------------------------------ filters
    void toggleBurstTypeFilter(ImportBurstTypeFilter filter);
    void setBurstPhotoFilter(ImportBurstPhotoFilter filter);
    void clearBurstPhotoFilter();
    void setBestShotsLimit(ImportBestShotsLimit limit);
    void setBestShotsSortOrder(ImportBestShotsSortOrder order);

    // ------------------------------------------------------------ compare and keepers
    // The actions menu's top-N items: the opened burst when it is still
    // `menuBurst`, else `menuBurst` opened with its compare.
    void compareTopOfBurst(const ImportBurstSummary& menuBurst, std::int64_t limit);
    void openComparePairFromMenu();
    void markSelectedForCompare(GalleryCompareSlot slot);
    void keepOpenedBurstShortlist();

    // ------------------------------------------------------------ surfaces and the guide
    void openPrimaryPhotoReviewFromGrid();
    void showBestShotsSurface();
    // Runs the workflow guide's action of this moment.
    void performWorkflowNextStep();

private:
    Host h_;
};

}  // namespace kelvora
