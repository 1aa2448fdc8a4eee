/*
 * Builds and updates the import review's burst lists. `groupedSummaries` groups photos into bursts
 * using `burstMaxGap`, summarises each burst and sorts the result. The filter functions narrow a
 * list by burst type or find the opened burst. The `patchMarks` and `patchAnalyses` overloads
 * rewrite lists in place when marks or analyses change and report whether anything moved. The
 * `orderReads*` predicates say whether an order depends on marks or analyses, and `resortPatched`
 * puts a patched list back in grouping order before sorting it again. WorkspaceCurrentMarks
 * copies, refreshes or checks burst summaries against the scanner's current records and recounts
 * picks and rejects from the items.
 */
#include "workspace/workspace_burst_lists.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/review/import_burst_type_classifier.h"
#include "engine/review/import_gallery_sorter_orders.h"

namespace kelvora::ImportBurstLists {

namespace {

// The changed records by the text of their id.
class ChangedRecords {
public:
    // The keys are views into the changed items' id strings, so the span passed here must outlive
    // this object. When an id appears twice, the later record wins.
    explicit ChangedRecords(std::span<const ImportMediaItem> changed) {
        byID_.reserve(changed.size());
        for (const auto& item : changed) byID_[item.id.native()] = &item;
    }
    bool empty() const { return byID_.empty(); }
    // Looks the item up by the text of its id. Returns null when the id was not among the changed
    // records.
    const ImportMediaItem* find(const ImportMediaItem& item) const {
        const auto found = byID_.find(std::string_view(item.id.native()));
        return found == byID_.end() ? nullptr : found->second;
    }
    // Replaces `item` by its changed record; whether it did.
    bool replace(ImportMediaItem& item) const {
        const ImportMediaItem* record = find(item);
        // An equal record counts as no replacement, so the callers' "any" flags turn true only on
        // a real difference.
        if (!record || *record == item) return false;
        item = *record;
        return true;
    }

private:
    // Holds pointers into the constructor's span and owns nothing.
    std::unordered_map<std::string_view, const ImportMediaItem*> byID_;
};

// The burst's earliest photo in capture order (the first of those that tie):
// what the capture-date burst order compares.
const ImportMediaItem* captureAnchor(const ImportBurstSummary& burst) {
    // An empty burst falls back to its representative item as the anchor.
    if (burst.items.empty()) return &burst.representativeItem;
    const ImportMediaItem* anchor = &burst.items.front();
    // The comparison is strict, so an equal later photo never replaces the anchor and the first of
    // a tie stays.
    for (std::size_t i = 1; i < burst.items.size(); ++i)
        if (ImportGallerySorter::compareCaptureThenFilename(burst.items[i], *anchor)) anchor = &burst.items[i];
    return anchor;
}

// Whether no burst's anchor comes before its predecessor's: a stable sort by
// capture date would then leave the list as it is.
bool isInCaptureOrder(const std::vector<ImportBurstSummary>& bursts) {
    const ImportMediaItem* previous = nullptr;
    for (const auto& burst : bursts) {
        const ImportMediaItem* anchor = captureAnchor(burst);
        // Equal anchors are not out of order, because a stable sort keeps ties where they are.
        // Anchors of 10:00, 10:00 and 10:05 give true; 10:05 followed by 10:00 gives false.
        if (previous && ImportGallerySorter::compareCaptureThenFilename(*anchor, *previous)) return false;
        previous = anchor;
    }
    return true;
}

// Sorts `bursts` by `order` (then reversed when asked) exactly as
// ImportGallerySorter::sortedBursts does, moving the bursts instead of copying them.
void sortInPlace(std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order, bool isReversed,
                 const ImportAIAnalysesByID& analysesByID) {
    // `positions` lists indexes into `bursts` in sorted order, and each burst is moved out of its
    // slot exactly once.
    const auto positions = ImportGallerySorter::sortedBurstOrder(bursts, order, isReversed, analysesByID);
    std::vector<ImportBurstSummary> sorted;
    sorted.reserve(bursts.size());
    for (const auto position : positions) sorted.push_back(std::move(bursts[position]));
    // The moved-from vector is replaced as a whole, so no moved-from burst stays visible to the
    // caller.
    bursts = std::move(sorted);
}

}  // namespace

std::vector<ImportBurstSummary> groupedSummaries(ImportItemsView items,
                                                 const ImportAIAnalysesByID& analysesByID, ImportBurstSortOrder order,
                                                 bool isReversed, bool itemsAreSortedForBurstGrouping) {
    std::vector<ImportBurstSummary> grouped;
    // When the items already come in burst-grouping order, grouping keeps that order and each
    // burst is summarised with its position as its index. Otherwise the summarizer groups the copy
    // itself.
    if (itemsAreSortedForBurstGrouping) {
        // One copy of the photos, moved into the bursts and on into their summaries.
        auto bursts = ImportAIRanker::burstGroupsPreservingOrder(items.toVector(), burstMaxGap);
        grouped.reserve(bursts.size());
        // A burst whose summary comes back empty is dropped. `grouped` can then be shorter than
        // `bursts`, and its indexes can skip values (0, 2, 3).
        for (std::size_t i = 0; i < bursts.size(); ++i)
            if (auto s = ImportBurstSummarizer::summary(static_cast<std::int64_t>(i), std::move(bursts[i]), analysesByID))
                grouped.push_back(std::move(*s));
    } else {
        grouped = ImportBurstSummarizer::summaries(items.toVector(), analysesByID, burstMaxGap, false);
    }
    // A grouping already in capture order is its own capture-date sort: no copy of every burst.
    if (order != ImportBurstSortOrder::captureDate || !isInCaptureOrder(grouped))
        sortInPlace(grouped, order, false, analysesByID);
    // The reversal is a separate pass, applied whether the sort ran or was skipped.
    if (isReversed) std::reverse(grouped.begin(), grouped.end());
    return grouped;
}

bool canUseSourceScope(ImportDateFilterMode dateFilterMode, const std::set<std::string>& selectedReviewSessionIDs) {
    // True only for the whole unfiltered scope: any date mode other than all, or any selected
    // session, rules it out.
    return dateFilterMode == ImportDateFilterMode::all && selectedReviewSessionIDs.empty();
}

std::vector<ImportBurstSummary> burstTypeFiltered(const std::vector<ImportBurstSummary>& bursts,
                                                  const std::set<ImportBurstTypeFilter>& filters,
                                                  const ImportAIAnalysesByID& analysesByID,
                                                  const std::string& modelVersion) {
    // With no filter set, the result is a full copy of the list.
    if (filters.empty()) return bursts;
    // The buckets are worked out once for the whole list. Each burst is then tested against them,
    // so the kept bursts keep their input order.
    const auto buckets = ImportBurstTypeClassifier::buckets(bursts, analysesByID, modelVersion);
    std::vector<ImportBurstSummary> kept;
    for (const auto& burst : bursts)
        if (ImportBurstTypeClassifier::matches(burst, filters, buckets)) kept.push_back(burst);
    return kept;
}

std::optional<std::vector<ImportBurstSummary>> filteredOverviewSummaries(
    const std::vector<ImportBurstSummary>& allBursts, const std::set<ImportBurstTypeFilter>& filters, bool isScanning,
    const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion) {
    // An empty input gives an empty list even while scanning with filters set.
    if (allBursts.empty()) return std::vector<ImportBurstSummary>{};
    if (isScanning) {
        // Type filters are not applied during a scan. With any filter set the result is nullopt,
        // which is distinct from an empty list. With no filter the full list is returned.
        if (!filters.empty()) return std::nullopt;
        return allBursts;
    }
    return burstTypeFiltered(allBursts, filters, analysesByID, modelVersion);
}

std::optional<ImportBurstSummary> openedBurst(const std::optional<std::string>& openedBurstID,
                                              const std::optional<ImportBurstSummary>& snapshot,
                                              const std::vector<ImportBurstSummary>& allBursts) {
    if (!openedBurstID) return std::nullopt;
    // A snapshot with a matching id is returned before the list is searched. An id found in
    // neither place yields nullopt.
    if (snapshot && snapshot->id == *openedBurstID) return snapshot;
    for (const auto& burst : allBursts)
        if (burst.id == *openedBurstID) return burst;
    return std::nullopt;
}

bool patchMarks(std::vector<ImportBurstSummary>& bursts, std::span<const ImportMediaItem> changed) {
    const ChangedRecords records(changed);
    if (records.empty()) return false;
    bool any = false;
    for (auto& burst : bursts) {
        bool touched = false;
        // `replace` is evaluated first, so every item is checked even after an earlier one was
        // touched.
        for (auto& item : burst.items) touched = records.replace(item) || touched;
        if (!touched) continue;
        any = true;
        // Ranked items and the representative are patched only in bursts that have a changed
        // member, and their results do not count toward `touched`.
        for (auto& item : burst.rankedItems) records.replace(item);
        records.replace(burst.representativeItem);
        // The counts are rebuilt from the items rather than adjusted. For example, a burst whose
        // two items are now picked and rejected ends with 1 and 1, whatever it held before.
        burst.pickedCount = 0;
        burst.rejectedCount = 0;
        for (const auto& item : burst.items) {
            if (item.isPicked) ++burst.pickedCount;
            if (item.isRejected) ++burst.rejectedCount;
        }
    }
    return any;
}

bool patchMarks(std::vector<ImportMediaItem>& items, std::span<const ImportMediaItem> changed) {
    const ChangedRecords records(changed);
    if (records.empty()) return false;
    bool any = false;
    // Again `replace` comes first, so no item is skipped once `any` is true.
    for (auto& item : items) any = records.replace(item) || any;
    return any;
}

bool patchMarks(std::vector<ImportMediaItem>& items,
                const std::function<const ImportMediaItem*(const ImportMediaItem&)>& current) {
    bool any = false;
    for (auto& item : items) {
        const ImportMediaItem* record = current(item);
        // Unlike the span overloads, only rating, pick and reject are compared, so a record
        // differing only in other fields is not copied. A null from `current` leaves the item as
        // it is.
        if (!record || (record->rating == item.rating && record->isPicked == item.isPicked &&
                        record->isRejected == item.isRejected))
            continue;
        // When marks differ, the whole record is copied, not just the three marks.
        item = *record;
        any = true;
    }
    return any;
}

// Only the rating burst order reads marks.
bool orderReadsMarks(ImportBurstSortOrder order) { return order == ImportBurstSortOrder::rating; }

// Only the rating photo order reads marks.
bool orderReadsMarks(ImportPhotoSortOrder order) { return order == ImportPhotoSortOrder::rating; }

bool patchAnalyses(std::vector<ImportBurstSummary>& bursts, std::span<const std::filesystem::path> analysedIDs,
                   const ImportAIAnalysesByID& analysesByID) {
    // Returns false at once when no ids were given.
    if (analysedIDs.empty()) return false;
    std::unordered_set<std::string_view> ids;
    ids.reserve(analysedIDs.size());
    // The set holds views into `analysedIDs`' strings, so it is only valid during this call.
    for (const auto& id : analysedIDs) ids.insert(id.native());
    bool any = false;
    for (auto& burst : bursts) {
        // A burst is redone when any one of its members' ids was analysed.
        const bool touched = std::ranges::any_of(
            burst.items, [&](const ImportMediaItem& item) { return ids.contains(std::string_view(item.id.native())); });
        if (!touched) continue;
        // The burst's photos keep their order and records; everything the
        // analyses decide (ranking, representative, counts, top figures) is
        // worked out again.
        auto summary = ImportBurstSummarizer::summary(burst.index, std::move(burst.items), analysesByID);
        if (!summary) continue;
        // The new summary is built with the burst's old index, so `resortPatched` can still
        // restore grouping order.
        burst = std::move(*summary);
        any = true;
    }
    return any;
}

bool orderReadsAnalyses(ImportBurstSortOrder order) {
    // Both the per-photo and the average score orders read analyses. Every other burst order does
    // not.
    return order == ImportBurstSortOrder::aiScore || order == ImportBurstSortOrder::averageAIScore;
}

// Only the AI score photo order reads analyses.
bool orderReadsAnalyses(ImportPhotoSortOrder order) { return order == ImportPhotoSortOrder::aiScore; }

void resortPatched(std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order, bool isReversed,
                   const ImportAIAnalysesByID& analysesByID) {
    // Burst indexes are distinct positions of one grouping, so this restores it exactly.
    stableMergeSort(bursts, [](const ImportBurstSummary& a, const ImportBurstSummary& b) { return a.index < b.index; });
    sortInPlace(bursts, order, false, analysesByID);
    // As in `groupedSummaries`, the reversal follows an unreversed sort.
    if (isReversed) std::reverse(bursts.begin(), bursts.end());
}

}  // namespace kelvora::ImportBurstLists

namespace kelvora::WorkspaceCurrentMarks {

namespace {

ImportMediaItem current(const ImportMediaItem& item, ScannerView& scanner) {
    // Falls back to the item as given when the scanner has no index for its id, or when the index
    // is past the end of the list.
    if (const auto position = scanner.index(item.id); position && *position < scanner.list().size())
        return scanner.list()[*position];
    return item;
}

}  // namespace


ImportBurstSummary burst(const ImportBurstSummary& summary, ScannerView& scanner) {
    // Works on a copy, so the given summary is left unchanged.
    ImportBurstSummary result = summary;
    std::int64_t picked = 0;
    std::int64_t rejected = 0;
    for (auto& item : result.items) {
        item = current(item, scanner);
        if (item.isPicked) ++picked;
        if (item.isRejected) ++rejected;
    }
    // Ranked items and the representative are refreshed too, but only `items` feed the pick and
    // reject counts.
    for (auto& item : result.rankedItems) item = current(item, scanner);
    result.representativeItem = current(result.representativeItem, scanner);
    // For example, three items with two now picked give a pickedCount of 2, whatever the summary
    // stored.
    result.pickedCount = picked;
    result.rejectedCount = rejected;
    return result;
}

std::vector<ImportBurstSummary> bursts(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    std::vector<ImportBurstSummary> result;
    result.reserve(summaries.size());
    for (const auto& summary : summaries) result.push_back(burst(summary, scanner));
    return result;
}

void refresh(std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    const auto update = [&](ImportMediaItem& item) {
        if (const auto position = scanner.index(item.id)) {
            const auto& held = scanner.list()[*position];
            // Assigns only when the record differs, which spares the copy of an equal item. Ids
            // the scanner does not index keep their stored record.
            if (!(item == held)) item = held;
        }
    };
    for (auto& summary : summaries) {
        std::int64_t picked = 0;
        std::int64_t rejected = 0;
        for (auto& item : summary.items) {
            update(item);
            if (item.isPicked) ++picked;
            if (item.isRejected) ++rejected;
        }
        for (auto& item : summary.rankedItems) update(item);
        update(summary.representativeItem);
        summary.pickedCount = picked;
        summary.rejectedCount = rejected;
    }
}

bool isCurrent(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    const auto same = [&](const ImportMediaItem& item) {
        const auto position = scanner.index(item.id);
        // An id the scanner does not index counts as current.
        return !position || item == scanner.list()[*position];
    };
    for (const auto& summary : summaries) {
        std::int64_t picked = 0;
        std::int64_t rejected = 0;
        for (const auto& item : summary.items) {
            if (!same(item)) return false;
            if (item.isPicked) ++picked;
            if (item.isRejected) ++rejected;
        }
        // Stale counts fail the check even when every item matches. For example, two picked items
        // stored with a pickedCount of 1 are not current.
        if (picked != summary.pickedCount || rejected != summary.rejectedCount) return false;
        // The ranked items and the representative must match as well. The first mismatch returns
        // false.
        if (!std::ranges::all_of(summary.rankedItems, same) || !same(summary.representativeItem)) return false;
    }
    return true;
}

}  // namespace kelvora::WorkspaceCurrentMarks
