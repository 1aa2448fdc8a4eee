#include "workspace/culling/culling_slice.h"

#include "workspace/culling/compare_marks.h"
#include "workspace/culling/key_table.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/review_position.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"

namespace kelvora {

ImportKeyState importKeyState(CullingSlice& culling, KeyboardActions& actions) {
    const auto& model = culling.model();
    const auto& settings = culling.store().settings();
    // The shortcuts are read afresh: a change in the settings window applies to the next press.
    return {.shortcuts = ImportKeyShortcuts::from(settings),
            .opened = culling.position().isBurstOpen(),
            .bestShots = model.isBestShotsSurface(),
            .columns = [&culling] {
                return importKeyColumnStep(culling.bursts().state().gridViewportWidth,
                                           culling.store().settings().importThumbnailSize);
            },
            .hasScopedReviewBursts = [&model] { return !model.scopedReviewBurstSummaries().empty(); },
            .hasScannerItems = [&culling] { return !culling.scanner().list().empty(); },
            .showsOpenedBurstSplit = [&model] { return model.openedBurstValues().showsOpenedBurstSplit(); },
            .hasFocusedBestShotCandidate = [&actions] { return actions.focusedBestShotCandidate().has_value(); },
            .hasSelectedItem = [&culling] { return culling.position().photos().selectedItem().has_value(); }};
}

// Forwards each call to the connected provider; without one it reports the
// call's name to the trace and does nothing (a query answers "nothing").
class CullingSlice::ActionLinks final : public GuidanceActions,
                                       public BurstNavigationActions,
                                       public ReviewSurfaceControls {
public:
    explicit ActionLinks(const WorkspaceCore& core) : core_(core) {}

    GuidanceActions* guidance = nullptr;
    BurstNavigationActions* navigation = nullptr;
    ReviewSurfaceControls* surface = nullptr;

    void noteShortcutUsed(const std::string& action) override {
        if (ready(guidance, "noteShortcutUsed")) guidance->noteShortcutUsed(action);
    }
    void markQuickstartAction(ImportQuickstartStep step) override {
        if (ready(guidance, "markQuickstartAction")) guidance->markQuickstartAction(step);
    }
    void markPracticeKeeper(const std::optional<ImportPhotoID>& id) override {
        if (ready(guidance, "markPracticeKeeper")) guidance->markPracticeKeeper(id);
    }
    void showShortcutCoach(const std::string& action, const std::string& keyTitle,
                           const std::string& detail) override {
        if (ready(guidance, "showShortcutCoach")) guidance->showShortcutCoach(action, keyTitle, detail);
    }
    void maybeStartMiniTour(ImportOnboardingTourKind kind) override {
        if (ready(guidance, "maybeStartMiniTour")) guidance->maybeStartMiniTour(kind);
    }
    void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) override {
        if (ready(guidance, "startImportTour")) guidance->startImportTour(kind, automatic);
    }

    void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                   const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) override {
        if (ready(navigation, "openBurst"))
            navigation->openBurst(burst, list, source, preserveTopLimitOverride, autoAnalyzeIfNeeded);
    }
    std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) override {
        if (!ready(navigation, "openedBurstMoveTarget")) return std::nullopt;
        return navigation->openedBurstMoveTarget(delta);
    }
    void notePhotoReviewInteractionForAI() override {
        if (ready(navigation, "notePhotoReviewInteractionForAI")) navigation->notePhotoReviewInteractionForAI();
    }
    void prepareBurstAIForReview(const ImportBurstSummary& burst) override {
        if (ready(navigation, "prepareBurstAIForReview")) navigation->prepareBurstAIForReview(burst);
    }
    void adoptOpenedBurst(const ImportBurstSummary& burst) override {
        if (ready(navigation, "adoptOpenedBurst")) navigation->adoptOpenedBurst(burst);
    }
    ImportSecondaryReviewWindowState secondaryReviewWindowState() override {
        if (!ready(navigation, "secondaryReviewWindowState")) return {};
        return navigation->secondaryReviewWindowState();
    }

    void keepOpenedBurstShortlist() override {
        if (ready(surface, "keepOpenedBurstShortlist")) surface->keepOpenedBurstShortlist();
    }
    void openTopBurstCompare(std::int64_t limit) override {
        if (ready(surface, "openTopBurstCompare")) surface->openTopBurstCompare(limit);
    }
    void openPrimaryPhotoReviewFromGrid() override {
        if (ready(surface, "openPrimaryPhotoReviewFromGrid")) surface->openPrimaryPhotoReviewFromGrid();
    }
    void showBestShotsSurface() override {
        if (ready(surface, "showBestShotsSurface")) surface->showBestShotsSurface();
    }
    void cyclePrimaryPhotoFocusMode() override {
        if (ready(surface, "cyclePrimaryPhotoFocusMode")) surface->cyclePrimaryPhotoFocusMode();
    }
    void togglePrimaryPhotoZoom() override {
        if (ready(surface, "togglePrimaryPhotoZoom")) surface->togglePrimaryPhotoZoom();
    }
    void togglePrimaryAIIndicators() override {
        if (ready(surface, "togglePrimaryAIIndicators")) surface->togglePrimaryAIIndicators();
    }
    void toggleOpenedBurstLeftOutVisibility() override {
        if (ready(surface, "toggleOpenedBurstLeftOutVisibility")) surface->toggleOpenedBurstLeftOutVisibility();
    }
    void moveBestShotsFocusByKeyboard(std::int64_t step) override {
        if (ready(surface, "moveBestShotsFocusByKeyboard")) surface->moveBestShotsFocusByKeyboard(step);
    }

private:
    bool ready(const void* provider, std::string_view name) const {
        if (!provider) core_.trace(name);
        return provider != nullptr;
    }

    const WorkspaceCore& core_;
};

CullingSlice::CullingSlice(WorkspaceCore& core, ReviewPosition& position, BurstsSlice& bursts)
    : WorkspaceSliceState(core.flush(), CullingState{}),
      core_(core),
      position_(position),
      bursts_(bursts),
      links_(std::make_unique<ActionLinks>(core)),
      compare_(std::make_unique<CompareMarks>(*this)),
      keyboardActions_(std::make_unique<KeyboardActions>(*this, position.photos())) {}

CullingSlice::~CullingSlice() = default;

ScannerView& CullingSlice::scanner() const { return core_.scanner(); }
SelvaneSettingsStore& CullingSlice::store() const { return core_.store(); }
ImportViewCaches& CullingSlice::caches() const { return core_.caches(); }
ImportViewerSidebarContext* CullingSlice::viewerSidebarContext() const { return core_.viewerSidebarContext(); }

GuidanceActions& CullingSlice::guidanceActions() { return *links_; }
BurstNavigationActions& CullingSlice::burstNavigation() { return *links_; }
ReviewSurfaceControls& CullingSlice::surfaceControls() { return *links_; }
void CullingSlice::connectActions(GuidanceActions* provider) { links_->guidance = provider; }
void CullingSlice::connectActions(BurstNavigationActions* provider) { links_->navigation = provider; }
void CullingSlice::connectActions(ReviewSurfaceControls* provider) { links_->surface = provider; }

bool CullingSlice::handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    auto& actions = *keyboardActions_;
    return performImportKeyRow(importKeyRow(key, modifiers, importKeyState(*this, actions)), actions);
}

bool CullingSlice::claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    return importKeyRow(key, modifiers, importKeyState(*this, *keyboardActions_)).consumed;
}

}  // namespace kelvora
