#include "workspace/review_export/review_export.h"

#include "engine/core/import_burst_top_limit.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

ReviewExport::ReviewExport(WorkspaceController& controller, Executor* worker)
    : controller_(controller), model_(std::make_unique<ReviewExportModel>(controller.model(), worker)) {}

ReviewExport::~ReviewExport() = default;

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

void ReviewExport::closeReviewExport() {
    controller_.bursts().set<BurstsField::showReviewExportScreen>(false);
    controller_.culling().set<CullingField::importHasFocus>(true);
}

}  // namespace kelvora
