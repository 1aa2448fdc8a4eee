/*
 * Implements the helper functions declared beside the shared enumerations: mapping a burst-type
 * filter to its triage bucket, classifying analysis statuses as failures, and listing the photo
 * filters the workspace shows.
 */
#include "engine/core/shared_enumerations.h"

namespace kelvora {

std::optional<ImportBurstTriageBucket> matchingBucket(ImportBurstTypeFilter filter) {
    switch (filter) {
    case ImportBurstTypeFilter::all: return std::nullopt;
    case ImportBurstTypeFilter::bestBursts: return ImportBurstTriageBucket::bestBursts;
    case ImportBurstTypeFilter::aboveAverage: return ImportBurstTriageBucket::aboveAverage;
    case ImportBurstTypeFilter::belowAverage: return ImportBurstTriageBucket::belowAverage;
    case ImportBurstTypeFilter::worstBursts: return ImportBurstTriageBucket::worstBursts;
    case ImportBurstTypeFilter::needsAI: return ImportBurstTriageBucket::needsAI;
    case ImportBurstTypeFilter::noBirdSignal: return ImportBurstTriageBucket::noBirdSignal;
    }
    // Reached only by a value outside the declared cases, such as one cast from an integer,
    // because every listed case returns inside the switch.
    return std::nullopt;
}

bool isFailure(ImportAIAnalysisStatus status) {
    return status == ImportAIAnalysisStatus::retryableFailure || status == ImportAIAnalysisStatus::permanentFailure;
}

std::span<const ImportFilter> importFilterVisibleCases() {
    // Static constexpr storage keeps the returned span valid after the function returns.
    static constexpr std::array<ImportFilter, 1> visible{ImportFilter::all};
    return visible;
}

}  // namespace kelvora
