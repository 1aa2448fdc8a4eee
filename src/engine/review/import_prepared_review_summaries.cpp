#include "engine/review/import_prepared_review_summaries.h"

#include "engine/analysis/import_ai_ranker.h"
#include "engine/review/import_gallery_sorter_orders.h"

namespace kelvora::ImportScannerStatics {

std::vector<ImportBurstSummary> preparedReviewBurstSummaries(const std::vector<ImportMediaItem>& items,
                                                             const ImportAIAnalysesByID& analysesByID) {
    auto bursts = ImportAIRanker::burstGroupsPreservingOrder(items, ImportAIRanker::defaultMaxGap);
    std::vector<ImportBurstSummary> summaries;
    summaries.reserve(bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        if (auto summary = ImportBurstSummarizer::summary(static_cast<std::int64_t>(i), bursts[i], analysesByID))
            summaries.push_back(std::move(*summary));
        // The summary holds its own copy: this one goes at once, not with the last burst.
        std::vector<ImportMediaItem>().swap(bursts[i]);
    }
    // The capture-date order looks only at each burst's earliest photo: the
    // sorter gets stand-ins holding just that photo and their position, and
    // the summaries are moved into its order instead of copied.
    std::vector<ImportBurstSummary> standIns(summaries.size());
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const auto& burstItems = summaries[i].items;
        ImportSharedItem anchor = summaries[i].representativeItem;
        if (!burstItems.empty()) {
            std::size_t at = 0;
            for (std::size_t k = 1; k < burstItems.size(); ++k)
                if (ImportGallerySorter::compareCaptureThenFilename(burstItems[k], burstItems[at])) at = k;
            anchor = burstItems.entry(at);
        }
        standIns[i].index = static_cast<std::int64_t>(i);
        standIns[i].items.push_back(anchor.entry() ? anchor.entry() : std::make_shared<const ImportMediaItem>());
    }
    standIns = ImportGallerySorter::sortedBursts(standIns, ImportBurstSortOrder::captureDate, false, analysesByID);
    std::vector<ImportBurstSummary> sorted;
    sorted.reserve(summaries.size());
    for (const auto& standIn : standIns) sorted.push_back(std::move(summaries[static_cast<std::size_t>(standIn.index)]));
    return sorted;
}

std::vector<ImportBurstSummary> preparedReviewBurstSummariesOfShared(std::span<const std::shared_ptr<const ImportMediaItem>> items,
                                                             const ImportAIAnalysesByID& analysesByID) {
    // The grouping rule of burstGroupsPreservingOrder: a photo joins the
    // burst when both its and the previous photo's dates are trusted and it
    // is at most the gap later (or any time earlier).
    auto trusted = [](const ImportMediaItem& item) {
        return item.captureDate && isReliableForBurstGrouping(item.captureDateSource);
    };
    auto joins = [&](const ImportMediaItem& previous, const ImportMediaItem& item) {
        return trusted(previous) && trusted(item) &&
               item.captureDate->secondsSinceReferenceDate - previous.captureDate->secondsSinceReferenceDate <=
                   ImportAIRanker::defaultMaxGap;
    };
    // The bursts are counted first, so the summaries take their room once.
    std::size_t burstCount = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i == 0 || !joins(*items[i - 1], *items[i])) ++burstCount;
    std::vector<ImportBurstSummary> summaries;
    summaries.reserve(burstCount);
    std::int64_t index = 0;
    for (std::size_t start = 0; start < items.size();) {
        std::size_t end = start + 1;
        while (end < items.size() && joins(*items[end - 1], *items[end])) ++end;
        // The summary holds the list's own entries: pointers, no photo copied.
        ImportSharedItems burst(ImportSharedItems::Entries(items.begin() + static_cast<std::ptrdiff_t>(start),
                                                           items.begin() + static_cast<std::ptrdiff_t>(end)));
        if (auto summary = ImportBurstSummarizer::summary(index, std::move(burst), analysesByID))
            summaries.push_back(std::move(*summary));
        ++index;
        start = end;
    }
    // The gallery's capture-date order of the bursts, read from the
    // summaries themselves; they are moved into it in place, a cycle of the
    // order at a time, so no second list of summaries is made.
    const auto order = ImportGallerySorter::sortedBurstOrder(summaries, ImportBurstSortOrder::captureDate, false,
                                                             analysesByID);
    std::vector<char> placed(summaries.size(), 0);
    for (std::size_t first = 0; first < summaries.size(); ++first) {
        if (placed[first]) continue;
        ImportBurstSummary held = std::move(summaries[first]);
        std::size_t to = first;
        while (true) {
            placed[to] = 1;
            const std::size_t from = order[to];
            if (from == first) {
                summaries[to] = std::move(held);
                break;
            }
            summaries[to] = std::move(summaries[from]);
            to = from;
        }
    }
    return summaries;
}

}  // namespace kelvora::ImportScannerStatics
