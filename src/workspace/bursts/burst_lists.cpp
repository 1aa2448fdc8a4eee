#include "workspace/bursts/burst_lists.h"

#include <algorithm>
#include <ranges>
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
    explicit ChangedRecords(std::span<const ImportMediaItem> changed) {
        byID_.reserve(changed.size());
        for (const auto& item : changed) byID_[item.id.native()] = &item;
    }
    bool empty() const { return byID_.empty(); }
    const ImportMediaItem* find(const ImportMediaItem& item) const {
        const auto found = byID_.find(std::string_view(item.id.native()));
        return found == byID_.end() ? nullptr : found->second;
    }
    // Replaces `item` by its changed record; whether it did.
    bool replace(ImportMediaItem& item) const {
        const ImportMediaItem* record = find(item);
        if (!record || *record == item) return false;
        item = *record;
        return true;
    }

private:
    std::unordered_map<std::string_view, const ImportMediaItem*> byID_;
};

// The positions of the bursts that may hold one of `ids` (each once, in
// order) by the list's photo index; none when there is no index that
// describes `bursts` (then every burst is read).
template <typename IDs>
std::optional<std::vector<std::size_t>> indexedBursts(const std::vector<ImportBurstSummary>& bursts, const IDs& ids,
                                                      const ImportBurstPhotoIndex* index) {
    if (!index) return std::nullopt;
    std::vector<std::size_t> positions;
    for (const std::string_view id : ids)
        if (!index->positionsOf(id, bursts, positions)) return std::nullopt;
    std::ranges::sort(positions);
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

// The burst's earliest photo in capture order (the first of those that tie):
// what the capture-date burst order compares.
const ImportMediaItem* captureAnchor(const ImportBurstSummary& burst) {
    if (burst.items.empty()) return &burst.representativeItem.get();
    const ImportMediaItem* anchor = &burst.items.front();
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
        if (previous && ImportGallerySorter::compareCaptureThenFilename(*anchor, *previous)) return false;
        previous = anchor;
    }
    return true;
}

// Sorts `bursts` by `order` (then reversed when asked) exactly as
// ImportGallerySorter::sortedBursts does, moving the bursts instead of copying them.
void sortInPlace(std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order, bool isReversed,
                 const ImportAIAnalysesByID& analysesByID) {
    const auto positions = ImportGallerySorter::sortedBurstOrder(bursts, order, isReversed, analysesByID);
    std::vector<ImportBurstSummary> sorted;
    sorted.reserve(bursts.size());
    for (const auto position : positions) sorted.push_back(std::move(bursts[position]));
    bursts = std::move(sorted);
}

}  // namespace

std::vector<ImportBurstSummary> groupedSummaries(ImportItemsView items,
                                                 const ImportAIAnalysesByID& analysesByID, ImportBurstSortOrder order,
                                                 bool isReversed, bool itemsAreSortedForBurstGrouping) {
    // Over a shared list the summaries hold its entries: pointers, no photo copied.
    std::vector<ImportBurstSummary> grouped = ImportBurstSummarizer::summariesOfShared(
        items.sharedItems(), analysesByID, burstMaxGap, itemsAreSortedForBurstGrouping);
    // A grouping already in capture order is its own capture-date sort: no copy of every burst.
    if (order != ImportBurstSortOrder::captureDate || !isInCaptureOrder(grouped))
        sortInPlace(grouped, order, false, analysesByID);
    if (isReversed) std::reverse(grouped.begin(), grouped.end());
    return grouped;
}

bool canUseSourceScope(ImportDateFilterMode dateFilterMode, const std::set<std::string>& selectedReviewSessionIDs) {
    return dateFilterMode == ImportDateFilterMode::all && selectedReviewSessionIDs.empty();
}

std::vector<ImportBurstSummary> burstTypeFiltered(const std::vector<ImportBurstSummary>& bursts,
                                                  const std::set<ImportBurstTypeFilter>& filters,
                                                  const ImportAIAnalysesByID& analysesByID,
                                                  const std::string& modelVersion) {
    if (filters.empty()) return bursts;
    const auto buckets = ImportBurstTypeClassifier::buckets(bursts, analysesByID, modelVersion);
    std::vector<ImportBurstSummary> kept;
    for (const auto& burst : bursts)
        if (ImportBurstTypeClassifier::matches(burst, filters, buckets)) kept.push_back(burst);
    return kept;
}

std::optional<std::vector<ImportBurstSummary>> filteredOverviewSummaries(
    const std::vector<ImportBurstSummary>& allBursts, const std::set<ImportBurstTypeFilter>& filters, bool isScanning,
    const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion) {
    if (allBursts.empty()) return std::vector<ImportBurstSummary>{};
    if (isScanning) {
        if (!filters.empty()) return std::nullopt;
        return allBursts;
    }
    return burstTypeFiltered(allBursts, filters, analysesByID, modelVersion);
}

std::optional<ImportBurstSummary> openedBurst(const std::optional<std::string>& openedBurstID,
                                              const std::optional<ImportBurstSummary>& snapshot,
                                              const std::vector<ImportBurstSummary>& allBursts) {
    if (!openedBurstID) return std::nullopt;
    if (snapshot && snapshot->id == *openedBurstID) return snapshot;
    for (const auto& burst : allBursts)
        if (burst.id == *openedBurstID) return burst;
    return std::nullopt;
}

std::optional<std::vector<ImportBurstSummary>> frozenNavigationSummaries(const std::vector<ImportBurstSummary>& allBursts,
                                                                         const SharedTextList& frozenIDs,
                                                                         const std::string& openedBurstID) {
    if (frozenIDs.empty()) return std::nullopt;
    std::unordered_map<std::string_view, const ImportBurstSummary*> byID;
    byID.reserve(allBursts.size());
    for (const auto& burst : allBursts) byID.emplace(burst.id, &burst);
    std::vector<ImportBurstSummary> mapped;
    bool holdsOpened = false;
    for (const auto& id : frozenIDs) {
        const auto found = byID.find(id);
        if (found == byID.end()) continue;
        holdsOpened = holdsOpened || id == openedBurstID;
        mapped.push_back(*found->second);
    }
    if (!holdsOpened) return std::nullopt;
    return mapped;
}

bool patchMarks(std::vector<ImportBurstSummary>& bursts, std::span<const ImportMediaItem> changed) {
    ImportSharedItems::Entries entries;
    entries.reserve(changed.size());
    for (const auto& item : changed) entries.push_back(std::make_shared<const ImportMediaItem>(item));
    return patchMarksOfShared(bursts, entries);
}

bool patchMarksOfShared(std::vector<ImportBurstSummary>& bursts, std::span<const ImportSharedItems::Entry> changed,
                        const ImportBurstPhotoIndex* index) {
    std::unordered_map<std::string_view, const ImportSharedItems::Entry*> byID;
    byID.reserve(changed.size());
    for (const auto& entry : changed) byID[entry->id.native()] = &entry;
    if (byID.empty()) return false;
    // The changed entry for `item` when its record differs; else null.
    const auto changedEntry = [&](const ImportMediaItem& item) -> const ImportSharedItems::Entry* {
        const auto found = byID.find(std::string_view(item.id.native()));
        if (found == byID.end()) return nullptr;
        const auto& entry = *found->second;
        return entry.get() == &item || *entry == item ? nullptr : &entry;
    };
    // Entries are replaced, never written: whoever holds the old ones keeps them unchanged.
    const auto patch = [&](ImportSharedItems& items) {
        bool touched = false;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (const auto* entry = changedEntry(items[i])) {
                items.replace(i, *entry);
                touched = true;
            }
        return touched;
    };
    const auto patchBurst = [&](ImportBurstSummary& burst) {
        if (!patch(burst.items)) return false;
        patch(burst.rankedItems);
        if (const auto* entry = changedEntry(burst.representativeItem)) burst.representativeItem = *entry;
        burst.pickedCount = 0;
        burst.rejectedCount = 0;
        for (const auto& item : burst.items) {
            if (item.isPicked) ++burst.pickedCount;
            if (item.isRejected) ++burst.rejectedCount;
        }
        return true;
    };
    bool any = false;
    // Only the bursts holding a changed photo, when the index knows them.
    if (const auto positions = indexedBursts(bursts, std::views::keys(byID), index)) {
        for (const auto position : *positions) any = patchBurst(bursts[position]) || any;
        return any;
    }
    for (auto& burst : bursts) any = patchBurst(burst) || any;
    return any;
}

bool patchMarks(std::vector<ImportMediaItem>& items, std::span<const ImportMediaItem> changed) {
    const ChangedRecords records(changed);
    if (records.empty()) return false;
    bool any = false;
    for (auto& item : items) any = records.replace(item) || any;
    return any;
}

bool patchMarks(std::vector<ImportMediaItem>& items,
                const std::function<const ImportMediaItem*(const ImportMediaItem&)>& current) {
    bool any = false;
    for (auto& item : items) {
        const ImportMediaItem* record = current(item);
        if (!record || (record->rating == item.rating && record->isPicked == item.isPicked &&
                        record->isRejected == item.isRejected))
            continue;
        item = *record;
        any = true;
    }
    return any;
}

bool orderReadsMarks(ImportBurstSortOrder order) { return order == ImportBurstSortOrder::rating; }

bool orderReadsMarks(ImportPhotoSortOrder order) { return order == ImportPhotoSortOrder::rating; }

bool patchAnalyses(std::vector<ImportBurstSummary>& bursts, std::span<const std::string_view> analysedIDs,
                   const ImportAIAnalysesByID& analysesByID, const ImportBurstPhotoIndex* index) {
    if (analysedIDs.empty()) return false;
    const std::unordered_set<std::string_view> ids(analysedIDs.begin(), analysedIDs.end());
    // Only the bursts that may hold an analysed photo, when the index knows them.
    std::vector<std::size_t> positions;
    if (auto indexed = indexedBursts(bursts, ids, index)) {
        positions = std::move(*indexed);
    } else {
        positions.resize(bursts.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    }
    bool any = false;
    for (const auto position : positions) {
        auto& burst = bursts[position];
        const bool touched = std::ranges::any_of(
            burst.items, [&](const ImportMediaItem& item) { return ids.contains(std::string_view(item.id.native())); });
        if (!touched) continue;
        // The burst's photos keep their order and records; everything the
        // analyses decide (ranking, representative, counts, top figures) is
        // worked out again.
        auto summary = ImportBurstSummarizer::summary(burst.index, std::move(burst.items), analysesByID);
        if (!summary) continue;
        burst = std::move(*summary);
        any = true;
    }
    return any;
}

bool orderReadsAnalyses(ImportBurstSortOrder order) {
    return order == ImportBurstSortOrder::aiScore || order == ImportBurstSortOrder::averageAIScore;
}

bool orderReadsAnalyses(ImportPhotoSortOrder order) { return order == ImportPhotoSortOrder::aiScore; }

void resortPatched(std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order, bool isReversed,
                   const ImportAIAnalysesByID& analysesByID, ImportBurstPhotoIndex* photoIndex) {
    // Burst indexes are distinct positions of one grouping, so this restores it exactly.
    stableMergeSort(bursts, [](const ImportBurstSummary& a, const ImportBurstSummary& b) { return a.index < b.index; });
    sortInPlace(bursts, order, false, analysesByID);
    if (isReversed) std::reverse(bursts.begin(), bursts.end());
    if (photoIndex) photoIndex->follow(bursts);
}

}  // namespace kelvora::ImportBurstLists

namespace kelvora::WorkspaceCurrentMarks {

namespace {

// The scanner's current entry of `item`'s photo; null when it no longer holds it.
const ImportSharedItems::Entry* currentEntry(const ImportMediaItem& item, ScannerView& scanner) {
    if (const auto position = scanner.index(item.id); position && *position < scanner.list().size())
        return &scanner.list().entries()[*position];
    return nullptr;
}

// Puts the scanner's current entry in place of each photo of `items` whose
// record differs from it (`always`: of each photo the scanner holds).
void takeCurrent(ImportSharedItems& items, ScannerView& scanner, bool always) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* entry = currentEntry(items[i], scanner);
        if (entry && entry->get() != &items[i] && (always || !(**entry == items[i]))) items.replace(i, *entry);
    }
}

void takeCurrent(ImportSharedItem& item, ScannerView& scanner, bool always) {
    const auto* entry = currentEntry(item, scanner);
    if (entry && entry->get() != &item.get() && (always || !(**entry == item.get()))) item = *entry;
}

void recount(ImportBurstSummary& summary) {
    std::int64_t picked = 0;
    std::int64_t rejected = 0;
    for (const auto& item : summary.items) {
        if (item.isPicked) ++picked;
        if (item.isRejected) ++rejected;
    }
    summary.pickedCount = picked;
    summary.rejectedCount = rejected;
}

}  // namespace


ImportBurstSummary burst(const ImportBurstSummary& summary, ScannerView& scanner) {
    ImportBurstSummary result = summary;
    takeCurrent(result.items, scanner, true);
    takeCurrent(result.rankedItems, scanner, true);
    takeCurrent(result.representativeItem, scanner, true);
    recount(result);
    return result;
}

std::vector<ImportBurstSummary> bursts(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    std::vector<ImportBurstSummary> result;
    result.reserve(summaries.size());
    for (const auto& summary : summaries) result.push_back(burst(summary, scanner));
    return result;
}

void refresh(std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    for (auto& summary : summaries) {
        takeCurrent(summary.items, scanner, false);
        takeCurrent(summary.rankedItems, scanner, false);
        takeCurrent(summary.representativeItem, scanner, false);
        recount(summary);
    }
}

// Summaries made from the scanner's list hold that list's own entries, so a
// photo whose entry the list still holds is current without a comparison of
// records; only the others are compared with the scanner's record. An entry
// is looked for where the last one of its kind was found next (summaries
// made in the list's order walk it in step), then at its id's position; the
// entries sorted by address are made only for a photo that differs from the
// scanner's record and is not found so (a list repeating an id holds it
// elsewhere).
// Bursts up to this size look for a photo among their own entries by address.
constexpr std::size_t ownEntriesScanLimit = 32;

bool isCurrent(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    const auto& list = scanner.list();
    const auto& entries = list.entries();
    std::vector<const ImportMediaItem*> held;
    bool heldMade = false;
    const auto heldAnywhere = [&](const ImportMediaItem& item) {
        if (!heldMade) {
            held.reserve(entries.size());
            for (const auto& entry : entries) held.push_back(entry.get());
            std::ranges::sort(held);
            heldMade = true;
        }
        return std::ranges::binary_search(held, &item);
    };
    const auto same = [&](const ImportMediaItem& item, std::size_t& next) {
        if (next < entries.size() && entries[next].get() == &item) {
            ++next;
            return true;
        }
        if (const auto at = list.position(item.id); at && entries[*at].get() == &item) {
            next = *at + 1;
            return true;
        }
        const auto position = scanner.index(item.id);
        return !position || item == scanner.list()[*position] || heldAnywhere(item);
    };
    std::size_t nextItem = 0;
    std::size_t nextRanked = 0;
    std::size_t nextRepresentative = 0;
    for (const auto& summary : summaries) {
        std::int64_t picked = 0;
        std::int64_t rejected = 0;
        for (const auto& item : summary.items) {
            if (!same(item, nextItem)) return false;
            if (item.isPicked) ++picked;
            if (item.isRejected) ++rejected;
        }
        if (picked != summary.pickedCount || rejected != summary.rejectedCount) return false;
        // The ranked photos and the representative are mostly the burst's
        // own entries, just checked: those need no second lookup by id.
        const auto checked = [&summary](const ImportMediaItem& item) {
            const auto& own = summary.items.entries();
            if (own.size() > ownEntriesScanLimit) return false;
            return std::ranges::any_of(own, [&item](const auto& entry) { return entry.get() == &item; });
        };
        for (const auto& item : summary.rankedItems)
            if (!checked(item) && !same(item, nextRanked)) return false;
        if (const auto& representative = summary.representativeItem.get();
            !checked(representative) && !same(representative, nextRepresentative))
            return false;
    }
    return true;
}

}  // namespace kelvora::WorkspaceCurrentMarks
