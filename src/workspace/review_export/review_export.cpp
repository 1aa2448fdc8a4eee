#include "workspace/review_export/review_export.h"

#include "engine/core/import_burst_top_limit.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/copy_keepers_gate.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/copy/copy_keepers_texts.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/sessions/source_controls.h"

namespace kelvora {

ReviewExport::ReviewExport(WorkspaceController& controller, Executor* worker)
    : controller_(controller), model_(std::make_unique<ReviewExportModel>(controller.model(), worker)) {}

ReviewExport::~ReviewExport() = default;

ReviewExportActions& ReviewExport::actions() {
    if (!actions_) {
        auto& c = controller_;
        actions_ = std::make_unique<ReviewExportActions>(ReviewExportActions::Host{
            .scanner = c.scanner(),
            .bursts = c.bursts(),
            .culling = c.culling(),
            .model = c.model(),
            .settings = c.store(),
            .reviewStates = ImportBurstReviewStateStore::shared(),
            .openBurst =
                [&c](const std::string& burstID, const std::vector<ImportBurstSummary>& summaries) {
                    c.openBurst(burstID, summaries, false);
                },
            .openViewer =
                [&c](const ImportMediaItem& item, const std::optional<std::vector<ImportMediaItem>>& items,
                     const std::optional<ImportBurstStack>& stack, const ImportPhotoIDSet& leftOut) {
                    ViewerActions::openViewer(c, item, items, stack, leftOut);
                },
        });
    }
    return *actions_;
}

void ReviewExport::showReviewExport() {
    using B = BurstsField;
    using C = CullingField;
    auto& c = controller_;
    auto& bursts = c.bursts();
    c.reloadBurstReviewStates();
    bursts.set<B::showReviewExportScreen>(true);
    bursts.set<B::reviewExportFilter>(ImportReviewExportFilter::allKeepers);
    // The opened burst closes; going back does not reopen it.
    bursts.set<B::openedBurstID>(std::nullopt);
    bursts.set<B::openedBurstSnapshot>(std::nullopt);
    c.clearOpenedBurstNavigationContext();
    bursts.set<B::openedBurstAnchorItemIDs>({});
    bursts.set<B::showOpenedBurstScoreLockedAll>(false);
    bursts.set<B::activeOpenedBurstStackID>(std::nullopt);
    bursts.set<B::burstTopLimit>(fromString<ImportBurstTopLimit>(c.store().settings().importBurstTopLimit)
                                     .value_or(ImportBurstTopLimit::top5Percent));
    bursts.set<B::burstTopLimitUserOverride>(false);
    c.scanner().setSelectedID(std::nullopt);
    c.culling().set<C::selectedPhotoIDs>({});
    c.culling().set<C::photoSelectionAnchorID>(std::nullopt);
    c.culling().set<C::importHasFocus>(true);
}

CopyKeepersRun& ReviewExport::copyKeepers() {
    if (copyKeepers_) return *copyKeepers_;
    auto& c = controller_;
    // The gate of a real scanner; any other view's list is final at once.
    CopyKeepersRun::EarlierMarksGate gate = [&c](std::function<void(CopyKeepersRun::Items)> start,
                                                 std::function<void()> dropped) {
        if (auto* view = dynamic_cast<ImportScannerView*>(&c.scanner())) {
            return CopyKeepersGate::whenEarlierMarksMatched(view->scanner(), std::move(start), std::move(dropped));
        }
        start(c.scanner().list().shared());
        return true;
    };
    CopyKeepersRun::Inputs inputs{
        .fields = copyKeepersFieldsOf(c),
        .store = c.store(),
        .whenEarlierMarksMatched = std::move(gate),
        .exportBlocker = [this]() -> std::optional<std::string> {
            const ImportReviewExportSummary* summary = model_->summary();
            if (!summary) return std::string(copyKeepersAuditPendingText);
            return summary->exportBlocker();
        },
        .folders = [&c] { return c.sessions().folderAccess(); },
        .storedEditorCommand = [&c] { return c.store().defaults().value(photoEditorCommandKey); },
    };
    copyKeepers_ = std::make_unique<CopyKeepersRun>(std::move(inputs), CopyKeepersRun::Options{});
    return *copyKeepers_;
}

void ReviewExport::closeReviewExport() {
    controller_.bursts().set<BurstsField::showReviewExportScreen>(false);
    controller_.culling().set<CullingField::importHasFocus>(true);
}

}  // namespace kelvora
