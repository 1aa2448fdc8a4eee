#include "workspace/best_shots/best_shots_candidates.h"

#include <algorithm>

#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

BestShotsCandidates::BestShotsCandidates(const WorkspaceCore& core, const BurstsState& bursts,
                                         const WorkspaceModel& model)
    : core_(core), bursts_(bursts), model_(model) {}

const std::vector<ImportBestShotCandidate>& BestShotsCandidates::makeBestShotCandidates() const {
    return bestShotCandidates(bursts_.bestShotsLimit, bursts_.bestShotsSortOrder);
}

std::shared_ptr<const std::vector<ImportBestShotCandidate>> BestShotsCandidates::sharedBestShotCandidates() const {
    makeBestShotCandidates();
    if (auto shared = core_.caches().bestShotCandidateCache.sharedCachedCandidates()) return shared;
    return std::make_shared<const std::vector<ImportBestShotCandidate>>();
}

const std::vector<ImportBestShotCandidate>& BestShotsCandidates::bestShotCandidates(
    ImportBestShotsLimit limit, ImportBestShotsSortOrder sortOrder) const {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    const auto& scanner = core_.scanner();
    // The candidate signature reads no marks: it is signed again only when
    // the scope's structure, the analyses, the burst-type filters or the
    // model moved (not after a mark).
    const SignatureInputs inputs{model_.dateMatchedSignatures().structure, scanner.aiAnalysesRevision(),
                                 model_.revision(BurstsField::burstTypeFilters),
                                 model_.revision(ScannerField::isScanning), core_.currentModelVersion(),
                                 model_.canUseSourceReviewBurstSummariesForCurrentScope()};
    if (!core_.isMemoizationEnabled() || !signature_ || signature_->first != inputs)
        signature_.emplace(inputs, ImportBestShotCandidateSignature::make(bursts));
    const ImportBestShotCandidateCache::CacheKey key{
        .sourceSignature = signature_->second,
        .analysisRevision = scanner.aiAnalysesRevision(),
        .limit = limit,
        .sortOrder = sortOrder,
    };
    // The cache holds no marks: a rating or pick keeps the key, so the list
    // keeps the records it was built from (shown records are refreshed).
    auto& cache = core_.caches().bestShotCandidateCache;
    if (const auto* hit = cache.lookup(key)) return *hit;
    // A miss: the builder chooses again only the bursts that moved since
    // its last build for this limit (each analysis is a new revision).
    ++builds_;
    return cache.store(key, builder_.build(bursts, limit, sortOrder, scanner.aiAnalyses()));
}

std::int64_t BestShotsCandidates::bestShotsInitialDisplayLimit() const {
    const double size = std::clamp(core_.store().settings().importThumbnailSize, 150.0, 340.0);
    return std::max<std::int64_t>(ImportGridNavigation::columnCount(bursts_.gridViewportWidth, size), 8);
}

std::int64_t BestShotsCandidates::bestShotsDisplayLimit(std::int64_t count) const {
    if (count < 1) return 0;
    const auto initial = bestShotsInitialDisplayLimit();
    const auto visible = bursts_.bestShotsVisibleCandidateLimit;
    const auto wanted = visible >= 1 ? visible : initial;
    return std::min(count, std::max(initial, wanted));
}

}  // namespace kelvora
