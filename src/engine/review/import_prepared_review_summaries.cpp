#include "engine/review/import_prepared_review_summaries.h"

#include "engine/analysis/import_ai_ranker.h"
#include "engine/review/import_gallery_sorter_orders.h"

namespace kelvora::ImportScannerStatics {

std::vector<ImportBurstSummary> preparedReviewBurstSummaries(const std::vector<ImportMediaItem>& items,
                                                             const ImportAIAnalysesByID& analysesByID) {
    const auto bursts = ImportAIRanker::burstGroupsPreservingOrder(items, ImportAIRanker::defaultMaxGap);
    std::vector<ImportBurstSummary> summaries;
    summaries.reserve(bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i)
        if (auto summary = ImportBurstSummarizer::summary(static_cast<std::int64_t>(i), bursts[i], analysesByID))
            summaries.push_back(std::move(*summary));
    return ImportGallerySorter::sortedBursts(summaries, ImportBurstSortOrder::captureDate, false, analysesByID);
}

}  // namespace kelvora::ImportScannerStatics
