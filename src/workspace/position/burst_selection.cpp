/*
 * Implements the burst selection writes and clicks for the review position. A click enters
 * selectBurst, which captures log values and picks the range, toggle or single path from the
 * modifier flags. Each path ends in setBurstSelection, the only place that writes the active
 * burst, the selected bursts and the anchor. That writer first publishes the burst highlight to
 * the immediate visual state. It then writes the burst values and clears the scanner's selected
 * photo, the selected photo set and the photo anchor. Last, it lets the secondary window's burst
 * inspector follow.
 */
#include "workspace/position/burst_selection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "base/main_thread.h"
#include "engine/core/modifier_flags.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/import_view_caches.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/position_writes.h"
#include "workspace/position/review_position.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Captured once before the selection changes, so the mutation line and the later main-turn line
// report the same previous burst and counts.
struct BurstSelectionLogValues {
    std::string previous;
    std::string selected;
    std::int64_t summaries = 0;
    std::int64_t columns = 0;
    bool aiActive = false;
};

// Writes one "burst_selection" event whose duration is the time from `start` to now, rounded to
// whole milliseconds (12.6 ms logs as 13).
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

// Index of the burst with `id`, found by linear search; none when it is absent, which callers use
// either to stop or to fall back to the target.
std::optional<std::size_t> position(const std::vector<ImportBurstSummary>& summaries, const std::string& id) {
    const auto found = std::ranges::find(summaries, id, &ImportBurstSummary::id);
    if (found == summaries.end()) return std::nullopt;
    return static_cast<std::size_t>(found - summaries.begin());
}

}  // namespace

void BurstSelectionModel::setBurstSelection(const ImportTextSet& ids, const std::optional<std::string>& activeID,
                                            const std::optional<std::string>& anchorID) {
    auto& scanner = position_.scanner();
    const auto& state = position_.state();
    // The early return also needs the photo side empty. With equal burst values and a photo still
    // selected, the method must go on and clear that photo selection.
    const bool photoSelectionEmpty =
        !scanner.selectedID() && state.selectedPhotoIDs.empty() && !state.photoSelectionAnchorID;
    if (state.selectedBurstIDs == ids && state.selectedBurstID == activeID && state.burstSelectionAnchorID == anchorID &&
        photoSelectionEmpty) {
        syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(true);
        return;
    }
    // The highlight is published before the state write, so native views switch at once, ahead of
    // the redraw from the real selection.
    QSet<QString> identifiers;
    identifiers.reserve(static_cast<qsizetype>(ids.size()));
    for (const auto& id : ids) identifiers.insert(QString::fromStdString(id));
    position_.immediateSelectionVisualState().publishIDs(identifiers, ImportImmediateSelectionScope::burst);
    // One unit, landing in one queued change flush.
    position_.setBurstSelectionValues(ids, activeID, anchorID);
    // Each photo-side clear is written only when there is something to clear, so an already empty
    // photo selection adds no writes to the flush.
    if (scanner.selectedID()) scanner.setSelectedID(std::nullopt);
    if (!state.selectedPhotoIDs.empty()) writesTo(position_).set<PositionField::selectedPhotoIDs>({});
    if (state.photoSelectionAnchorID) writesTo(position_).set<PositionField::photoSelectionAnchorID>(std::nullopt);
    // Runs on both the unchanged and the written path with auto-analysis on, so the inspector
    // follows even when nothing was written.
    syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(true);
}

void BurstSelectionModel::selectBurst(const std::string& id, ModifierFlags flags) {
    const auto start = SteadyClock::now();
    // `previous` is read before the change, so it holds the old active burst, or "none" when there
    // was none.
    const BurstSelectionLogValues values{
        .previous = position_.state().selectedBurstID.value_or("none"),
        .selected = id,
        // The cache's last result, not a recomputed list.
        .summaries = static_cast<std::int64_t>(position_.caches().burstSummaryCache.cachedSummaries().size()),
        .columns = position_.model().gridColumnStep(),
        .aiActive = position_.scanner().aiProgress().isActive};
    position_.setCentersGridSelection(false);

    // Shift with or without Command takes a range, and Command is passed on as the second
    // argument. Command with no other modifier goes to toggleBurstSelection. Any other mix,
    // Control or Option included, selects the burst alone.
    if (flags.shift && !flags.control && !flags.option) {
        selectBurstRange(id, flags.command);
    } else if (flags.command && !flags.shift && !flags.control && !flags.option) {
        toggleBurstSelection(id);
    } else {
        setBurstSelection({id}, id, id);
    }
    if (const auto& note = position_.hooks().notePhotoReviewInteractionForAI) note();
    position_.takeKeyboardFocus();

    logBurstSelection("mutation", values, start);
    // The second line is posted to the main thread, so its duration also covers the rest of the
    // current turn; the values and start are copied into the closure.
    postToMainThread([values, start] { logBurstSelection("main_turn", values, start); });
}

void BurstSelectionModel::selectBurstRange(const std::string& to, bool) {
    const auto& summaries = position_.model().burstSummaries();
    const auto target = position(summaries, to);
    if (!target) return;
    const auto& state = position_.state();
    // The anchor falls back to the active burst, then to `to` itself. An anchor that is no longer
    // listed counts as the target, so the range is then just `to`. Example: with bursts A,B,C,D
    // and anchor B, a click on D selects B,C,D with D active and B still the anchor.
    const std::string anchor = state.burstSelectionAnchorID.value_or(state.selectedBurstID.value_or(to));
    const auto from = position(summaries, anchor).value_or(*target);
    ImportTextSet range;
    for (std::size_t i = std::min(from, *target); i <= std::max(from, *target); ++i) range.insert(summaries[i].id);
    setBurstSelection(range, to, anchor);
}

// Selects the burst alone, with itself as active and anchor, the same result as a plain click.
void BurstSelectionModel::toggleBurstSelection(const std::string& id) { setBurstSelection({id}, id, id); }

// Returns early without the window-state hook, or when the secondary window is closed or in
// another mode. The context sync runs before the optional analysis. The inspected burst comes from
// a snapshot that reads its selected item through the photo selection model.
void BurstSelectionModel::syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(bool autoAnalyzeIfNeeded) {
    const auto& hooks = position_.hooks();
    if (!hooks.secondaryReviewWindowState) return;
    const auto window = hooks.secondaryReviewWindowState();
    if (!window.isWindowOpen || window.mode != ImportSecondaryReviewMode::burstInspector) return;
    if (hooks.syncSecondaryReviewContext) hooks.syncSecondaryReviewContext(true);
    if (!autoAnalyzeIfNeeded) return;
    WorkspaceSecondarySnapshots::Sources sources;
    sources.selectedItem = [this] { return position_.photos().selectedItem(); };
    const WorkspaceSecondarySnapshots snapshots(position_.model(), std::move(sources));
    // AI preparation happens only when the snapshot yields an inspected burst and the hook is set.
    if (const auto burst = snapshots.secondaryReviewInspectedBurst())
        if (hooks.prepareBurstAIForReview) hooks.prepareBurstAIForReview(*burst);
}

}  // namespace kelvora
