/*
 * Lists the bursts slice's fields as type, name and default triples, which
 * KELVORA_WORKSPACE_STATE_TABLE expands under the name Bursts. Readers use them as members of the
 * state (such as `bursts_.openedBurstStackKey` in OpenedBurstValues), and writers name them as
 * BurstsField enumerators through `writesTo(...).set<...>`. The moment fields are shared state.
 * MomentStacksRefresh writes the stack key, the stacks, the active stack id and the computing
 * flag. OpenedBurstValues accepts the stored stacks only while their key equals the current one.
 * OpenedBurstLeftOut flips `showOpenedBurstLeftOut`.
 */
#pragma once
// The bursts slice's stored values with their defaults: the filters and
// review surfaces, the opened burst and its display, its keep-rule draft,
// the burst selection, Review & Export, Best Shots, the analysis
// scheduling and the rail layout. One state table (see state_table.h);
// BurstsSlice holds it. `rangeStart` and `rangeEnd` start at the local day
// the workspace was made (BurstsSlice::initialState).
//
// Main thread; a plain value otherwise.

#include <map>
#include <set>
#include <string>

#include "base/date.h"
#include "engine/core/import_burst_top_limit.h"
#include "engine/review/import_burst_review_state.h"
#include "engine/review/import_review_export_summary.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

using ImportBurstTypeFilterSet = std::set<ImportBurstTypeFilter>;
// Review state per burst id (as loaded for the current source).
using ImportBurstReviewStates = std::map<std::string, ImportBurstReviewState>;

// X(type, name, default).
#define KELVORA_BURSTS_STATE_FIELDS(X)                                                                       \
    /* Filters and surfaces */                                                                            \
    X(ImportFilter, filter, ImportFilter::all)                                                            \
    X(ImportBurstTypeFilterSet, burstTypeFilters, {})                                                     \
    X(ImportReviewSurfaceMode, reviewSurfaceMode, ImportReviewSurfaceMode::photoReview)                   \
    X(ImportReviewSurfaceMode, returnSurfaceModeAfterOpenedBurst, ImportReviewSurfaceMode::photoReview)   \
    X(ImportBestShotsLimit, bestShotsLimit, ImportBestShotsLimit::top1)                                   \
    X(ImportBestShotsSortOrder, bestShotsSortOrder, ImportBestShotsSortOrder::score)                      \
    X(std::optional<ImportBurstPhotoFilter>, burstPhotoFilter, std::nullopt)                              \
    X(ImportGalleryMode, galleryMode, ImportGalleryMode::bursts)                                          \
    X(ImportBurstTopLimit, burstTopLimit, ImportBurstTopLimit::top5Percent)                               \
    X(bool, burstTopLimitUserOverride, false)                                                             \
    X(ImportTextSet, selectedReviewSessionIDs, {})                                                        \
    X(ImportDateFilterMode, dateFilterMode, ImportDateFilterMode::all)                                    \
    X(std::string, selectedDateKey, {})                                                                   \
    X(Date, rangeStart, {})                                                                               \
    X(Date, rangeEnd, {})                                                                                 \
    X(ImportBurstOverviewReviewMode, burstOverviewReviewMode, ImportBurstOverviewReviewMode::normal)      \
    /* Opened burst and its display */                                                                    \
    X(ImportSharedBurstSummaryList, openedBurstNavigationSummaries, {})                                   \
    X(ImportTextList, openedBurstNavigationIDs, {})                                                       \
    X(std::optional<std::int64_t>, openedBurstNavigationIndex, std::nullopt)                              \
    X(ImportPhotoIDSet, openedBurstAnchorItemIDs, {})                                                     \
    X(std::optional<std::string>, openedBurstAwaitingScanCompletionAI, std::nullopt)                      \
    X(bool, showOpenedBurstLeftOut, true)                                                                 \
    X(bool, showOpenedBurstScoreLockedAll, false)                                                         \
    X(std::optional<double>, openedBurstLeftOutPanelResizeStartHeight, std::nullopt)                      \
    X(std::optional<std::string>, activeOpenedBurstStackID, std::nullopt)                                 \
    X(std::optional<ImportBurstStackComputationKey>, openedBurstStackKey, std::nullopt)                   \
    X(ImportBurstStackList, openedBurstStacks, {})                                                        \
    X(bool, isComputingOpenedBurstStacks, false)                                                          \
    X(bool, isDeferringBestShotsOpenedBurstTeardown, false)                                               \
    /* Keep-rule draft of the opened burst */                                                             \
    X(std::optional<std::string>, burstRuleDraftBurstID, std::nullopt)                                    \
    X(std::optional<std::int64_t>, burstRuleDraftMinimumAIScore, std::nullopt)                            \
    X(std::optional<std::int64_t>, burstRuleDraftKeepPercent, std::nullopt)                               \
    X(std::optional<std::int64_t>, burstRuleDraftMinimumKeepers, std::nullopt)                            \
    X(std::optional<std::int64_t>, burstRuleDraftMaximumKeepers, std::nullopt)                            \
    X(std::optional<ImportBurstRuleScoreDraftSource>, burstRuleDraftScoreSource, std::nullopt)            \
    X(std::optional<ImportViewTaskHandle>, burstRuleCommitTask, std::nullopt)                             \
    X(bool, isEditingBurstScoreSlider, false)                                                             \
    X(bool, isEditingKeeperPercentSlider, false)                                                          \
    /* Review & Export and Copy Keepers */                                                                \
    X(bool, showReviewExportScreen, false)                                                                \
    X(ImportBurstReviewStates, burstReviewStates, {})                                                     \
    X(ImportReviewExportFilter, reviewExportFilter, ImportReviewExportFilter::allKeepers)                 \
    X(std::string, reviewExportSearchText, {})                                                            \
    X(bool, reviewExportKeeperGroupsExpanded, true)                                                       \
    X(bool, reviewExportWarningsExpanded, true)                                                           \
    X(bool, reviewExportNoKeeperGroupsExpanded, false)                                                    \
    /* Best Shots */                                                                                      \
    X(std::int64_t, bestShotsVisibleCandidateLimit, 0)                                                    \
    X(bool, bestShotsGridHasUserScrolled, false)                                                          \
    /* Analysis scheduling and background work */                                                         \
    X(std::optional<QueuedBurstAIAnalysis>, queuedBurstAIAnalysis, std::nullopt)                          \
    X(std::optional<ImportAutomaticAIAnalysisSignature>, automaticAIAnalysisSignature, std::nullopt)      \
    X(std::optional<ImportViewTaskHandle>, automaticAIResumeTask, std::nullopt)                           \
    X(std::optional<ImportViewTaskHandle>, openedBurstBackgroundWarmupTask, std::nullopt)                 \
    X(std::optional<ImportViewTaskHandle>, deferredOpenedBurstCleanupTask, std::nullopt)                  \
    /* Layout */                                                                                          \
    X(double, gridViewportWidth, 0)

// `openedBurstStackKey` starts empty, so no stored stacks count until a refresh accepts a
// grouping. `isComputingOpenedBurstStacks` is true from the start of a refresh until its closing.
// A null `burstPhotoFilter` gives the filmstrip an empty filter set. `showOpenedBurstLeftOut`
// starts true, so the Not prioritized section begins expanded. `showOpenedBurstScoreLockedAll`
// false lets the score-locked preview be cut to its grid-based limit while the burst is not
// review-ready. `gridViewportWidth` starts at 0 until the layout reports a width.
KELVORA_WORKSPACE_STATE_TABLE(Bursts, bursts, KELVORA_BURSTS_STATE_FIELDS)

}  // namespace kelvora
