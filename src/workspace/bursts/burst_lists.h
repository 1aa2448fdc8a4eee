#pragma once
// The workspace's burst lists as pure functions: grouping a scope's photos
// into bursts (2.0 s gap) in an overview order, the burst-type filter of
// Photo Review and of the overview, which list the overview may take from
// the whole source, the opened burst, and the mark patch that brings a
// cached grouping or sorted photo list up to date after a culling mark
// without grouping again. The workspace model caches the results.
// Pure; main thread in practice.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_photo_index.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/import_items_view.h"
#include "workspace/scanner_view.h"
#include "workspace/shared_text_list.h"
#include "workspace/workspace_photo_scopes.h"

namespace kelvora::ImportBurstLists {

// Consecutive capture times within one burst lie at most this far apart.
inline constexpr double burstMaxGap = 2.0;

// The grouping of `items` into bursts, stably sorted by `order` with the
// analyses, then reversed as a whole when `isReversed`.
std::vector<ImportBurstSummary> groupedSummaries(ImportItemsView items,
                                                 const ImportAIAnalysesByID& analysesByID, ImportBurstSortOrder order,
                                                 bool isReversed, bool itemsAreSortedForBurstGrouping);

// The overview may use the whole source's bursts: no date mode and no session chosen.
bool canUseSourceScope(ImportDateFilterMode dateFilterMode, const std::set<std::string>& selectedReviewSessionIDs);

// The bursts passing the burst-type filters (all of them for an empty set),
// in order, bucketed with the analyses and the model version.
std::vector<ImportBurstSummary> burstTypeFiltered(const std::vector<ImportBurstSummary>& bursts,
                                                  const std::set<ImportBurstTypeFilter>& filters,
                                                  const ImportAIAnalysesByID& analysesByID,
                                                  const std::string& modelVersion);

// The overview's filtered list over `allBursts`. While scanning, an active
// burst-type filter gives an empty list that is not to be cached (none) and
// no filter gives every burst; otherwise the burst-type filter applies.
std::optional<std::vector<ImportBurstSummary>> filteredOverviewSummaries(
    const std::vector<ImportBurstSummary>& allBursts, const std::set<ImportBurstTypeFilter>& filters, bool isScanning,
    const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion);

// The opened burst: none without an id; the snapshot while its id matches;
// else the burst of `allBursts` with that id, or none.
std::optional<ImportBurstSummary> openedBurst(const std::optional<std::string>& openedBurstID,
                                              const std::optional<ImportBurstSummary>& snapshot,
                                              const std::vector<ImportBurstSummary>& allBursts);

// The list to move through while a burst is open that the visible list has
// lost: the bursts of `allBursts` listed by `frozenIDs` (the list frozen
// when it was opened), in that order, when they still hold the opened
// burst; none (the visible list applies) otherwise.
std::optional<std::vector<ImportBurstSummary>> frozenNavigationSummaries(const std::vector<ImportBurstSummary>& allBursts,
                                                                         const SharedTextList& frozenIDs,
                                                                         const std::string& openedBurstID);

// ---------------------------------------------------------------- mark patches
// A change that moved only culling marks (the list's structure is the same)
// is brought into cached lists by replacing the changed photos' records.
// `changed` holds the scanner's current records of the changed photos.
// With the list's photo index (made with the grouping) only the bursts
// holding those photos are read; without it, or when it no longer describes
// the list, every burst is.

// Replaces the records in every burst's items, ranked items and
// representative, and recounts `pickedCount` and `rejectedCount` of the
// bursts touched. Returns whether anything was replaced.
bool patchMarks(std::vector<ImportBurstSummary>& bursts, std::span<const ImportMediaItem> changed);
// The same with the changed photos' entries (the scanner's list's): the
// bursts take these entries in place of the old ones, which stay as they
// were for whoever still holds them. A name of its own, so `{}` still picks
// the form above.
bool patchMarksOfShared(std::vector<ImportBurstSummary>& bursts, std::span<const ImportSharedItems::Entry> changed,
                        const ImportBurstPhotoIndex* index = nullptr);
// Replaces the records in a photo list. Returns whether anything was replaced.
bool patchMarks(std::vector<ImportMediaItem>& items, std::span<const ImportMediaItem> changed);

// Replaces every record whose marks differ from the current record that
// `current` finds for it (null: the photo is gone; it stays). Returns whether
// anything was replaced.
bool patchMarks(std::vector<ImportMediaItem>& items,
                const std::function<const ImportMediaItem*(const ImportMediaItem&)>& current);

// Whether an order reads culling marks (then a patched list is sorted again).
bool orderReadsMarks(ImportBurstSortOrder order);
bool orderReadsMarks(ImportPhotoSortOrder order);

// ---------------------------------------------------------------- analysis patches
// A change that replaced the analyses of some photos (the photos themselves,
// and so the grouping, the same) is brought into a cached grouping by
// summarising again each burst that holds one of them, from its own photos
// and `analysesByID`: equal to the burst a fresh grouping gives.
// `analysedIDs`: the photos whose analysis changed (views of their ids, read
// during the call only). Returns whether any burst was summarised again.
// `index`: the list's photo index, as for a mark patch.
bool patchAnalyses(std::vector<ImportBurstSummary>& bursts, std::span<const std::string_view> analysedIDs,
                   const ImportAIAnalysesByID& analysesByID, const ImportBurstPhotoIndex* index = nullptr);

// Whether an order reads the analyses (then a patched list is sorted again).
bool orderReadsAnalyses(ImportBurstSortOrder order);
bool orderReadsAnalyses(ImportPhotoSortOrder order);

// Sorts a patched grouping again, equal to grouping afresh: back to the
// grouping's own order (`index`), then by `order`, reversed when asked.
// The list's photo index, when given, follows the bursts to their new places.
void resortPatched(std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order, bool isReversed,
                   const ImportAIAnalysesByID& analysesByID, ImportBurstPhotoIndex* photoIndex = nullptr);

}  // namespace kelvora::ImportBurstLists

namespace kelvora::WorkspaceCurrentMarks {

// The burst with each photo (items, ranked items, representative) replaced by
// the scanner's current record of it; a photo the scanner no longer holds
// stays as it is. `pickedCount` and `rejectedCount` are counted again.
ImportBurstSummary burst(const ImportBurstSummary& summary, ScannerView& scanner);
std::vector<ImportBurstSummary> bursts(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner);
// The same, in place, rewriting only the records that differ.
void refresh(std::vector<ImportBurstSummary>& summaries, ScannerView& scanner);
// Whether `refresh` would leave every burst as it is (then a shared list
// need not be copied to be refreshed).
bool isCurrent(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner);


}  // namespace kelvora::WorkspaceCurrentMarks
