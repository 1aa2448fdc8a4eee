/*
 * Gives the full-screen viewer its moments and applies the viewer's moves to the workspace.
 * viewerMomentStacks is the single source of moments: the opened burst's computed stacks (or
 * stacks grouped on the spot from the scanner's analyses), reordered to the viewer's display order
 * only for the opened burst. refreshedMomentStack swaps in the model's current copy of each photo,
 * and viewerDefaultStackContext falls back to a one-photo moment when no moment holds the photo.
 * Both navigation entry points choose a target and then go through
 * setViewerMomentNavigationTarget, or, for a burst without moments, through
 * viewerBurstRepresentativeTarget, to write the selection, the active moment, the viewer content,
 * the scroll request and the secondary sync.
 */
#include "engine/core/import_ai_analysis.h"
#include "workspace/position/review_position.h"
#include "workspace/bursts/bursts_writes.h"
#include "workspace/bursts/viewer_moments.h"

#include <algorithm>
#include <cmath>

#include "base/main_thread.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/core/import_burst_top_limit.h"
#include "workspace/import_signatures.h"
#include "workspace/import_view_values.h"
#include "workspace/position/photo_selection.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_model.h"
#include "workspace/position/selection_advance.h"

namespace kelvora::ViewerMoments {

namespace {

// Linear scan comparing ids only, so a stale copy of a photo still counts as held; `Items` must
// hold ImportMediaItem values.
template <typename Items> bool holds(const Items& items, const ImportPhotoID& id) {
    return std::ranges::any_of(items, [&](const ImportMediaItem& i) { return i.id == id; });
}

// False when no burst is opened; otherwise compares only the burst ids, not the photos.
bool isOpened(const WorkspaceModel& model, const ImportBurstSummary& burst) {
    return model.position().state().openedBurstID && *model.position().state().openedBurstID == burst.id;
}

// The duration is measured anew at each call, from `startedAt` to now, rounded to the nearest
// millisecond, so the "main_turn" line logged a turn later shows a larger value than the
// "mutation" line.
void writeViewerTransition(std::string_view phase, const ViewerTransitionLog& values) {
    const auto milliseconds = std::llround(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - values.startedAt).count());
    ImportPerformanceDiagnostics::logEvent("viewer_transition", {{"action", values.action},
                                                                 {"phase", phase},
                                                                 {"filename", values.filename},
                                                                 {"items", values.items},
                                                                 {"stack_items", values.stackItems},
                                                                 {"duration_ms", std::int64_t{milliseconds}}});
}

}  // namespace

// Cases in order: no opened burst gives an empty list; score tools off gives the score-locked
// items; an empty compacted shortlist gives the filmstrip items; otherwise the compacted
// shortlist, followed by the compacted left-out photos only while `showOpenedBurstLeftOut` is set.
std::vector<ImportMediaItem> openedBurstViewerNavigationDisplayItems(const WorkspaceModel& model) {
    const auto opened = model.openedBurst();
    if (!opened) return {};
    if (!model.scoreTools().burstScoreToolsEnabled(*opened)) return model.openedBurstValues().openedBurstScoreLockedDisplayItems();
    const auto shortlist = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstShortlistItems());
    if (shortlist.empty()) return model.openedBurstValues().openedBurstFilmstripDisplayItems();
    auto result = shortlist;
    if (model.bursts().state().showOpenedBurstLeftOut) {
        const auto leftOut = model.openedBurstValues().compactedOpenedBurstDisplayItems(model.openedBurstValues().openedBurstLeftOutItems());
        result.insert(result.end(), leftOut.begin(), leftOut.end());
    }
    return result;
}

// For the opened burst, its computed similar stacks win when they are non-empty; an empty list
// (not yet computed, or another burst) is grouped on the spot from the burst's items and the
// scanner's analyses. Only the opened burst is reordered, against the same list the viewer
// navigates.
std::vector<ImportBurstStack> viewerMomentStacks(const WorkspaceModel& model, const ImportBurstSummary& burst) {
    const bool opened = isOpened(model, burst);
    std::vector<ImportBurstStack> source;
    if (opened) source = model.openedBurstValues().openedBurstSimilarStacks();
    if (source.empty()) source = ImportBurstStacker::stacksOfShared(burst.items, model.scanner().aiAnalyses());
    if (!opened) return source;
    return ImportMomentNavigator::displayOrderedStacks(openedBurstViewerNavigationDisplayItems(model), source);
}

// The representative is taken from the refreshed items by id, so it is the same copy the list
// holds; only when it is not among the items is it refreshed on its own.
ImportBurstStack refreshedMomentStack(const WorkspaceModel& model, const ImportBurstStack& stack) {
    ImportBurstStack refreshed = stack;
    for (auto& item : refreshed.items) item = model.refreshedItem(item);
    const auto representative =
        std::ranges::find(refreshed.items, stack.representativeItem.id, &ImportMediaItem::id);
    refreshed.representativeItem =
        representative != refreshed.items.end() ? *representative : model.refreshedItem(stack.representativeItem);
    return refreshed;
}

// The id joins index and revision key; for example, index 4 with key "r7" gives "stack-4-r7". The
// best score is the pick score when that tests true, else the technical score. Without an
// analysis, score and rank keep their defaults; confidence is low in every case.
ImportBurstStack singlePhotoViewerStack(const WorkspaceModel& model, const ImportMediaItem& item, std::int64_t index) {
    const auto current = model.refreshedItem(item);
    const auto& analyses = model.scanner().aiAnalyses();
    const auto found = analyses.find(current.id);
    const ImportAIAnalysis* analysis = found != analyses.end() ? found->second.get() : nullptr;
    ImportBurstStack stack;
    stack.id = "stack-" + std::to_string(index) + "-" + current.cacheRevisionKey;
    stack.index = index;
    stack.items = {current};
    stack.representativeItem = current;
    if (analysis) {
        stack.bestScore = analysis->burstPickScore ? analysis->burstPickScore : analysis->scores.technicalScore;
        stack.bestRank = analysis->technicalRankInBurst;
    }
    stack.confidence = ImportBurstStackConfidence::low;
    return stack;
}

// None when no burst is opened or the photo is not in it. The first moment holding the photo wins;
// a photo in no moment gets a one-photo moment indexed by its position in the opened burst's
// items.
std::optional<ImportBurstStack> viewerDefaultStackContext(const WorkspaceModel& model, const ImportMediaItem& item) {
    const auto opened = model.openedBurst();
    if (!opened || !holds(opened->items, item.id)) return std::nullopt;
    for (const auto& stack : viewerMomentStacks(model, *opened))
        if (holds(stack.items, item.id)) return refreshedMomentStack(model, stack);
    const auto position = std::ranges::find(opened->items, item.id, &ImportMediaItem::id);
    const auto index = position == opened->items.end() ? 0 : position - opened->items.begin();
    return singlePhotoViewerStack(model, item, index);
}

ImportViewerMomentNavigationResult setViewerMomentNavigationTarget(
    BurstsSlice& bursts, const ImportBurstStack& stack,
    const std::optional<ImportViewerBurstCrossing>& burstCrossing) {
    const auto& c = bursts.collaborators();
    const WorkspaceModel& model = c.model;
    const auto refreshed = refreshedMomentStack(model, stack);
    const auto item = model.refreshedItem(refreshed.representativeItem);
    // Read before the selection and viewer change, so the left-out set handed over matches the
    // moment being shown.
    const auto leftOut = model.openedBurstValues().openedBurstLeftOutIDSet();

    bursts.position().selectPhotoAlone(item.id, true);

    bursts.setActiveOpenedBurstStackID(refreshed.id);
    c.showInViewer(item, refreshed.items, refreshed, leftOut);

    bursts.position().requestPhotoSelectionScroll(item.id, ImportPhotoSelectionOrigin::navigation);
    c.syncSecondaryReviewContext(true);
    // The result repeats exactly what was passed to `showInViewer`, plus the crossing when the
    // move entered another burst.
    return {item, refreshed.items, refreshed, leftOut, burstCrossing};
}

std::optional<ImportViewerMomentNavigationResult> viewerMomentNavigationTarget(BurstsSlice& bursts,
                                                                               const ImportPhotoID& currentItemID,
                                                                               std::int64_t direction) {
    // Zero asks for no move, so nothing is selected or shown.
    if (direction == 0) return std::nullopt;
    const WorkspaceModel& model = bursts.collaborators().model;
    const auto opened = model.openedBurst();
    if (!opened) return std::nullopt;
    const auto moments = viewerMomentStacks(model, *opened);
    if (moments.empty()) return std::nullopt;
    // Only the sign is passed on; for example, direction -3 becomes -1. The active moment id
    // serves when the current photo is not found in any moment.
    const auto target = ImportMomentNavigator::target(currentItemID, model.bursts().state().activeOpenedBurstStackID,
                                                      moments, direction < 0 ? -1 : 1);
    if (!target) return std::nullopt;
    // The move stays inside the opened burst, so no crossing is reported.
    return setViewerMomentNavigationTarget(bursts, moments[*target], std::nullopt);
}

namespace {

// The burst's ranked photos cut by the top limit, as the viewer lists them.
std::vector<ImportMediaItem> topLimitedRankedItems(const ImportBurstSummary& burst, ImportBurstTopLimit limit) {
    // The percentages are taken of the burst's item count, not of the ranked count. A percentage
    // that yields fewer than one photo keeps the whole ranked list, as do `all` and
    // `scoreThreshold`. The resize only shrinks: top5 on three ranked photos keeps all three.
    std::vector<ImportMediaItem> ranked(burst.rankedItems.begin(), burst.rankedItems.end());
    const auto size = static_cast<std::int64_t>(burst.items.size());
    std::int64_t count = static_cast<std::int64_t>(ranked.size());
    const auto percent = [&](double fraction) {
        const auto n = percentageLimit(fraction, size);
        return n < 1 ? static_cast<std::int64_t>(ranked.size()) : n;
    };
    switch (limit) {
        case ImportBurstTopLimit::top1: count = 1; break;
        case ImportBurstTopLimit::top3: count = 3; break;
        case ImportBurstTopLimit::top5: count = 5; break;
        case ImportBurstTopLimit::top5Percent: count = percent(0.05); break;
        case ImportBurstTopLimit::top20Percent: count = percent(0.2); break;
        case ImportBurstTopLimit::top50Percent: count = percent(0.5); break;
        case ImportBurstTopLimit::all:
        case ImportBurstTopLimit::scoreThreshold: break;
    }
    if (count < static_cast<std::int64_t>(ranked.size())) ranked.resize(static_cast<std::size_t>(count));
    return ranked;
}

}  // namespace

std::optional<ImportViewerMomentNavigationResult> viewerBoundaryMomentNavigationTarget(
    BurstsSlice& bursts, std::int64_t direction) {
    const auto& c = bursts.collaborators();
    auto& opening = bursts.opening();
    // The neighbouring burst in `direction` with the value passed to `openBurst`; none leaves
    // everything unchanged.
    const auto target = opening.openedBurstMoveTarget(direction);
    if (!target) return std::nullopt;
    const ImportBurstSummary& burst = target->first;
    const auto& analyses = c.scanner.aiAnalyses();
    // The Moments now, so the viewer lands in one without waiting for the background grouping.
    auto stacks = ImportBurstStacker::stacksOfShared(burst.items, analyses);
    // The moments are grouped before the opening and written after it, so once the burst is open
    // its state holds these moments, a key signed over the same items and analyses, and no
    // computation in progress.
    opening.openBurst(burst, target->second, std::string("viewer_moment"), true, true);
    writesTo(bursts).set<BurstsField::openedBurstStackKey>(ImportBurstStackComputationKey{
        .burstID = burst.id, .signature = ImportItemListSignature::make(ImportItemsView(burst.items), analyses)});
    writesTo(bursts).set<BurstsField::openedBurstStacks>(ImportBurstStackList(std::move(stacks)));
    writesTo(bursts).set<BurstsField::isComputingOpenedBurstStacks>(false);

    const WorkspaceModel& model = c.model;
    // Read back through the common path, so the order matches what plain Left/Right will step
    // through inside the new burst.
    const auto moments = viewerMomentStacks(model, burst);
    // Moving backwards lands on the last moment, any other direction on the first; no moments
    // leaves no target moment.
    const ImportBurstStack* moment = moments.empty() ? nullptr : direction < 0 ? &moments.back() : &moments.front();
    // The moment title counts from one: a moment with index 0 is shown as "Moment 1".
    const ImportViewerBurstCrossing crossing{
        .direction = direction,
        .burstTitle = burst.title(),
        .momentTitle = moment ? std::optional("Moment " + std::to_string(moment->index + 1)) : std::nullopt,
        .photoCount = static_cast<std::int64_t>(burst.items.size())};
    if (moment) return setViewerMomentNavigationTarget(bursts, *moment, crossing);

    // Reached only when no moment exists; the representative is shown instead.
    return viewerBurstRepresentativeTarget(bursts, burst, crossing);
}

ImportViewerMomentNavigationResult viewerBurstRepresentativeTarget(BurstsSlice& bursts,
                                                                   const ImportBurstSummary& burst,
                                                                   const ImportViewerBurstCrossing& crossing) {
    const auto& c = bursts.collaborators();
    const WorkspaceModel& model = c.model;
    // Only the representative is refreshed from the scanner; the listed ranked photos are used as
    // the summary holds them.
    const ImportMediaItem item = model.refreshedItem(burst.representativeItem);
    auto items = topLimitedRankedItems(burst, bursts.state().burstTopLimit);
    bursts.position().selectPhotoAlone(item.id, true);
    // No moment is active, so no stack context and an empty left-out set are shown.
    bursts.setActiveOpenedBurstStackID(std::nullopt);
    c.showInViewer(item, items, std::nullopt, {});
    bursts.position().requestPhotoSelectionScroll(item.id, ImportPhotoSelectionOrigin::navigation);
    c.syncSecondaryReviewContext(true);
    return ImportViewerMomentNavigationResult{item, std::move(items), std::nullopt, {}, crossing};
}

// Logs once now and once on the next main-thread turn; the lambda holds its own copy of `values`,
// so the caller's struct need not outlive the call.
void logViewerTransition(const ViewerTransitionLog& values) {
    writeViewerTransition("mutation", values);
    postToMainThread([values] { writeViewerTransition("main_turn", values); });
}

}  // namespace kelvora::ViewerMoments
