/*
 * Turns clicks on bursts into a burst selection, and times each click. Modifier flags choose
 * between a range, a toggle or a single burst. setBurstSelection then publishes the ids to the
 * immediate visual state, writes the selection fields of the bursts slice and clears any photo
 * selection, so bursts and photos are never selected together through this path. Afterwards the
 * secondary burst inspector is synced and may have its burst's AI analysis prepared. selectBurst
 * logs its duration twice: once right after the change, and once from a task posted to the main
 * thread.
 */
#include "workspace/bursts/burst_selection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "base/main_thread.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/culling/photo_selection.h"
#include "workspace/culling/immediate_selection_visual_state.h"
#include "workspace/culling/key_table.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/import_view_caches.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

// These values are captured before the selection changes, so `previous` is the burst selected
// before the click. The posted second log copies them.
struct BurstSelectionLogValues {
    std::string previous;
    std::string selected;
    std::int64_t summaries = 0;
    std::int64_t columns = 0;
    bool aiActive = false;
};

// Reports the time since `start`, rounded to whole milliseconds, together with the snapshot
// values.
void logBurstSelection(std::string_view phase, const BurstSelectionLogValues& values, SteadyClock::time_point start) {
    const auto milliseconds =
        std::llround(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    ImportPerformanceDiagnostics::logEvent("burst_selection", {{"phase", phase},
                                                               {"previous", values.previous},
                                                               {"selected", values.selected},
                                                               {"summaries", values.summaries},
                                                               {"columns", values.columns},
                                                               {"ai_active", values.aiActive},
                                                               {"duration_ms", std::int64_t{milliseconds}}});
}

// Returns the index of the first summary with this id, or nothing when the id is absent.
std::optional<std::size_t> position(const std::vector<ImportBurstSummary>& summaries, const std::string& id) {
    const auto found = std::ranges::find(summaries, id, &ImportBurstSummary::id);
    if (found == summaries.end()) return std::nullopt;
    return static_cast<std::size_t>(found - summaries.begin());
}

}  // namespace

// When no visual state was injected, the shared instance is used.
ImportImmediateSelectionVisualState& BurstSelectionModel::visualState() const {
    return visualState_ ? *visualState_ : ImportImmediateSelectionVisualState::shared();
}

void BurstSelectionModel::setBurstSelection(const ImportTextSet& ids, const std::optional<std::string>& activeID,
                                            const std::optional<std::string>& anchorID) {
    auto& scanner = c_.scanner;
    const auto& culling = c_.culling.state();
    // The early return below needs all three parts of the photo selection to be empty. Otherwise
    // clicking the already selected burst would leave a photo selection in place.
    const bool photoSelectionEmpty =
        !scanner.selectedID() && culling.selectedPhotoIDs.empty() && !culling.photoSelectionAnchorID;
    if (c_.bursts.state().selectedBurstIDs == ids && c_.bursts.state().selectedBurstID == activeID && c_.bursts.state().burstSelectionAnchorID == anchorID &&
        photoSelectionEmpty) {
        // Nothing changes, so only the inspector is synced.
        syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(true);
        return;
    }
    QSet<QString> identifiers;
    identifiers.reserve(static_cast<qsizetype>(ids.size()));
    for (const auto& id : ids) identifiers.insert(QString::fromStdString(id));
    // The visual state receives the ids before the slice fields change, so burst highlights can
    // update before the queued flush lands.
    visualState().publishIDs(identifiers, ImportImmediateSelectionScope::burst);
    // One unit, landing in one queued change flush.
    c_.bursts.set<BurstsField::selectedBurstIDs>(ids);
    c_.bursts.set<BurstsField::selectedBurstID>(activeID);
    c_.bursts.set<BurstsField::burstSelectionAnchorID>(anchorID);
    // Each photo-selection field is cleared only when it holds something, so fields that did not
    // change queue no writes.
    if (scanner.selectedID()) scanner.setSelectedID(std::nullopt);
    if (!culling.selectedPhotoIDs.empty()) c_.culling.set<CullingField::selectedPhotoIDs>({});
    if (culling.photoSelectionAnchorID) c_.culling.set<CullingField::photoSelectionAnchorID>(std::nullopt);
    syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(true);
}

void BurstSelectionModel::selectBurst(const std::string& id, ModifierFlags flags) {
    const auto start = SteadyClock::now();
    const auto& settings = c_.store.settings();
    const BurstSelectionLogValues values{
        .previous = c_.bursts.state().selectedBurstID.value_or("none"),
        .selected = id,
        // The cache's last result, not a recomputed list.
        .summaries = static_cast<std::int64_t>(c_.caches.burstSummaryCache.cachedSummaries().size()),
        .columns = importKeyColumnStep(c_.bursts.state().gridViewportWidth, settings.importThumbnailSize),
        .aiActive = c_.scanner.aiProgress().isActive};
    // Turns off centring the grid on the selection for this change.
    c_.culling.set<CullingField::shouldCenterGridSelectionOnChange>(false);

    // Shift alone, with or without command, selects a range; the command flag is passed on to the
    // range function. Command alone toggles. Any use of control or option, or no modifier at all,
    // selects just this burst, which also becomes the active burst and the anchor.
    if (flags.shift && !flags.control && !flags.option) {
        selectBurstRange(id, flags.command);
    } else if (flags.command && !flags.shift && !flags.control && !flags.option) {
        toggleBurstSelection(id);
    } else {
        setBurstSelection({id}, id, id);
    }
    // Every branch, including one that changes nothing, counts as review interaction and gives the
    // import view focus.
    navigation_.notePhotoReviewInteractionForAI();
    c_.culling.set<CullingField::importHasFocus>(true);

    logBurstSelection("mutation", values, start);
    // The second log runs on a later turn of the main thread, so its duration also covers the work
    // queued by the change.
    postToMainThread([values, start] { logBurstSelection("main_turn", values, start); });
}

// The anchor is the stored anchor, otherwise the selected burst, otherwise the target itself.
// Example: with the anchor at index 5 and a click at index 2, indices 2 to 5 are selected, which
// is four bursts, with index 2 active and the anchor unchanged. A target that is not listed
// changes nothing; an anchor that is not listed gives a range of one burst.
void BurstSelectionModel::selectBurstRange(const std::string& to, bool) {
    const auto& summaries = c_.model.burstSummaries();
    const auto target = position(summaries, to);
    if (!target) return;
    const std::string anchor = c_.bursts.state().burstSelectionAnchorID.value_or(c_.bursts.state().selectedBurstID.value_or(to));
    const auto from = position(summaries, anchor).value_or(*target);
    ImportTextSet range;
    for (std::size_t i = std::min(from, *target); i <= std::max(from, *target); ++i) range.insert(summaries[i].id);
    setBurstSelection(range, to, anchor);
}

// Like a plain click, this replaces the selection with this one burst and makes it both active and
// anchor.
void BurstSelectionModel::toggleBurstSelection(const std::string& id) { setBurstSelection({id}, id, id); }

// Does nothing unless the secondary window is open in burst-inspector mode. After the sync, AI
// preparation only happens when requested and when the snapshots find a burst being inspected.
void BurstSelectionModel::syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(bool autoAnalyzeIfNeeded) {
    const auto window = navigation_.secondaryReviewWindowState();
    if (!window.isWindowOpen || window.mode != ImportSecondaryReviewMode::burstInspector) return;
    c_.syncSecondaryReview();
    if (!autoAnalyzeIfNeeded) return;
    const auto& model = c_.model;
    WorkspaceSecondarySnapshots::Sources sources;
    sources.selectedItem = [this] { return c_.culling.photoSelection().selectedItem(); };
    const WorkspaceSecondarySnapshots snapshots(model, std::move(sources));
    if (const auto burst = snapshots.secondaryReviewInspectedBurst())
        navigation_.prepareBurstAIForReview(*burst);
}

}  // namespace kelvora
