// Best Shots: the candidate list of the Photo Review burst list and how many
// of its cards the grid shows.

#include <algorithm>
#include <cmath>

#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

const std::vector<ImportBestShotCandidate>& WorkspaceModel::makeBestShotCandidates() const {
    return bestShotCandidates(burstsState_.bestShotsLimit, burstsState_.bestShotsSortOrder);
}

std::shared_ptr<const std::vector<ImportBestShotCandidate>> WorkspaceModel::sharedBestShotCandidates() const {
    makeBestShotCandidates();
    if (auto shared = caches_.bestShotCandidateCache.sharedCachedCandidates()) return shared;
    return std::make_shared<const std::vector<ImportBestShotCandidate>>();
}

const std::vector<ImportBestShotCandidate>& WorkspaceModel::bestShotCandidates(ImportBestShotsLimit limit,
                                                                               ImportBestShotsSortOrder sortOrder) const {
    const auto& bursts = primaryReviewBurstSummaries();
    // The candidate signature reads no marks: it is signed again only when
    // the scope's structure, the analyses, the burst-type filters or the
    // model moved (not after a mark).
    const BestShotSignatureInputs inputs{dateMatchedSignatures().structure, scanner_.aiAnalysesRevision(),
                                         revision(BurstsField::burstTypeFilters),
                                         revision(ScannerField::isScanning), currentModelVersion(),
                                         canUseSourceReviewBurstSummariesForCurrentScope()};
    if (!core_.isMemoizationEnabled() || !bestShotSignature_ || bestShotSignature_->first != inputs)
        bestShotSignature_.emplace(inputs, ImportBestShotCandidateSignature::make(bursts));
    const ImportBestShotCandidateCache::CacheKey key{
        .sourceSignature = bestShotSignature_->second,
        .analysisRevision = scanner_.aiAnalysesRevision(),
        .limit = limit,
        .sortOrder = sortOrder,
    };
    // The cache holds no marks: a rating or pick keeps the key, so the list
    // keeps the records it was built from (shown records are refreshed).
    return caches_.bestShotCandidateCache.candidates(key, [&] {
        ++bestShotCandidateBuilds_;
        return ImportGallerySorter::bestShotCandidates(bursts, limit, sortOrder, false, scanner_.aiAnalyses());
    });
}

std::int64_t WorkspaceModel::bestShotsInitialDisplayLimit() const {
    const double size = std::clamp(store_.settings().importThumbnailSize, 150.0, 340.0);
    return std::max<std::int64_t>(ImportGridNavigation::columnCount(burstsState_.gridViewportWidth, size), 8);
}

std::int64_t WorkspaceModel::bestShotsDisplayLimit(std::int64_t count) const {
    if (count < 1) return 0;
    const auto initial = bestShotsInitialDisplayLimit();
    const auto visible = burstsState_.bestShotsVisibleCandidateLimit;
    const auto wanted = visible >= 1 ? visible : initial;
    return std::min(count, std::max(initial, wanted));
}

}  // namespace kelvora
