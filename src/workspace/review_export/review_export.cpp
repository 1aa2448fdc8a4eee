/*
 * Wires the Review & Export screen into the workspace. The audit model is built at construction,
 * while the actions and the Copy Keepers run are each built on first request and then reused, so
 * each accessor returns the same object on every later call. Entering the screen reloads the
 * review states, shows the screen, clears the opened burst's context and resets the top limit from
 * the settings. Leaving only hides the screen and gives culling the focus. Copy Keepers reads the
 * audit through the model, so export stays blocked until an audit has landed.
 */
#include "workspace/review_export/review_export.h"

#include "engine/core/import_burst_top_limit.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/copy_keepers_gate.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/copy/copy_keepers_texts.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/scanner_view.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// host_ is declared before model_, so the moved-in host is already in place when the model is
// built from its workspace model.
ReviewExport::ReviewExport(Host host, Executor* worker)
    : host_(std::move(host)), model_(std::make_unique<ReviewExportModel>(host_.model, worker)) {}

ReviewExport::~ReviewExport() = default;

ReviewExportActions& ReviewExport::actions() {
    if (!actions_) {
        // The review-state store is the shared one, not one named by the host, and the actions'
        // settings are the host's settings store.
        actions_ = std::make_unique<ReviewExportActions>(ReviewExportActions::Host{
            .scanner = host_.scanner,
            .bursts = host_.bursts,
            .culling = host_.culling,
            .model = host_.model,
            .settings = host_.store,
            .reviewStates = ImportBurstReviewStateStore::shared(),
            .openBurst = host_.openBurst,
            .openViewer = host_.openViewer,
        });
    }
    return *actions_;
}

void ReviewExport::showReviewExport() {
    auto& bursts = host_.bursts;
    // Reloaded before the screen is shown, so the states the screen reads are the stored ones.
    host_.reloadBurstReviewStates();
    bursts.setShowsReviewExport(true);
    // Every entry starts from the all-keepers filter, whatever filter was left when the screen
    // last closed.
    bursts.setReviewExportFilter(ImportReviewExportFilter::allKeepers);
    // The opened burst closes; going back does not reopen it.
    auto& position = bursts.position();
    position.closeOpenedBurst();
    bursts.navigation().clearOpenedBurstNavigationContext();
    bursts.forgetOpenedBurstAnchors();
    bursts.setShowsOpenedBurstScoreLockedAll(false);
    bursts.setActiveOpenedBurstStackID(std::nullopt);
    // An empty or unparseable stored limit falls back to the top 5 percent.
    bursts.resetBurstTopLimit(fromString<ImportBurstTopLimit>(host_.store.settings().importBurstTopLimit)
                                  .value_or(ImportBurstTopLimit::top5Percent));
    position.clearPhotoSelection();
    position.takeKeyboardFocus();
}

CopyKeepersRun& ReviewExport::copyKeepers() {
    if (copyKeepers_) return *copyKeepers_;
    auto& scanner = host_.scanner;
    // The gate of a real scanner; any other view's list is final at once.
    CopyKeepersRun::EarlierMarksGate gate = [&scanner](std::function<void(CopyKeepersRun::Items)> start,
                                                 std::function<void()> dropped) {
        // Only a real scanner view gates the start on its earlier marks, and its own answer is
        // passed back.
        if (auto* view = dynamic_cast<ImportScannerView*>(&scanner)) {
            return CopyKeepersGate::whenEarlierMarksMatched(view->scanner(), std::move(start), std::move(dropped));
        }
        // Any other view starts at once with its shared list and reports the start as taken.
        start(scanner.list().shared());
        return true;
    };
    CopyKeepersRun::Inputs inputs{
        .fields = copyKeepersFieldsOf(host_.legacy),
        .store = host_.store,
        .whenEarlierMarksMatched = std::move(gate),
        .exportBlocker = [this]() -> std::optional<std::string> {
            const ImportReviewExportSummary* summary = model_->summary();
            // With no audit landed yet, export is blocked with the audit-pending text; otherwise
            // the audit's own blocker decides.
            if (!summary) return std::string(copyKeepersAuditPendingText);
            return summary->exportBlocker();
        },
        .folders = [this] { return host_.sessions.folderAccess(); },
        .storedEditorCommand = [this] { return host_.store.defaults().value(photoEditorCommandKey); },
    };
    copyKeepers_ = std::make_unique<CopyKeepersRun>(std::move(inputs), CopyKeepersRun::Options{});
    return *copyKeepers_;
}

void ReviewExport::closeReviewExport() {
    host_.bursts.setShowsReviewExport(false);
    // Nothing from before the screen opened is restored; focus simply moves to culling.
    host_.culling.position().setKeyboardFocus(true);
}

}  // namespace kelvora
