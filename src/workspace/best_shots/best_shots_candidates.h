#pragma once
// BestShotsCandidates: the Best Shots candidates of the Photo Review burst
// list and how many of them the grid shows. The list is cached in the view
// caches' candidate cache per burst list, analysis revision and the two
// controls; its signature is kept under the scope's structure, the analyses,
// the burst-type filters, the scan flag and the model version, so a mark
// never signs the burst list again. Records hold the marks of the moment
// they were built. A miss goes to BestShotCandidateBuilder, which keeps the
// shots of every burst that did not move since its last build.
//
// Owned by WorkspaceModel (which offers the burst lists it reads); main
// thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/best_shots/best_shot_candidate_builder.h"

namespace kelvora {

class WorkspaceCore;
class WorkspaceModel;
struct BurstsState;

class BestShotsCandidates {
public:
    BestShotsCandidates(const WorkspaceCore& core, const BurstsState& bursts, const WorkspaceModel& model);
    BestShotsCandidates(const BestShotsCandidates&) = delete;
    BestShotsCandidates& operator=(const BestShotsCandidates&) = delete;

    // The list for the bursts slice's limit and order.
    const std::vector<ImportBestShotCandidate>& makeBestShotCandidates() const;
    // The same list, shared: it stays valid (and unchanged) after later
    // lookups replace the cache's current entry. Never null.
    std::shared_ptr<const std::vector<ImportBestShotCandidate>> sharedBestShotCandidates() const;
    // The same list for another limit and order, through the same cache.
    const std::vector<ImportBestShotCandidate>& bestShotCandidates(ImportBestShotsLimit limit,
                                                                   ImportBestShotsSortOrder sortOrder) const;
    // Candidate lists built since creation (cache misses).
    std::uint64_t bestShotCandidateBuildCount() const { return builds_; }
    // The builder behind the misses (what it chose and sorted again).
    const BestShotCandidateBuilder& builder() const { return builder_; }
    // The grid's column count, at least 8.
    std::int64_t bestShotsInitialDisplayLimit() const;
    // How many of `count` candidates the grid shows.
    std::int64_t bestShotsDisplayLimit(std::int64_t count) const;

private:
    const WorkspaceCore& core_;
    const BurstsState& bursts_;
    const WorkspaceModel& model_;
    mutable std::uint64_t builds_ = 0;
    mutable BestShotCandidateBuilder builder_;
    struct SignatureInputs {
        std::int64_t scopeStructure = 0;
        std::int64_t analysesRevision = 0;
        std::uint64_t burstTypeFiltersRevision = 0;
        std::uint64_t isScanningRevision = 0;
        std::string modelVersion;
        bool sourceScope = false;
        bool operator==(const SignatureInputs&) const = default;
    };
    mutable std::optional<std::pair<SignatureInputs, std::int64_t>> signature_;
};

}  // namespace kelvora
