#pragma once
// Sorts every burst into one of six triage buckets for the burst-type filter:
// bursts still needing analysis, bursts without a bird worth reviewing, and
// the scored bursts split into best, above average, below average and worst
// by their best frame. Pure functions; any thread.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_burst_triage_bucket.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora::ImportBurstTypeClassifier {

using BucketsByBurstID = std::unordered_map<std::string, ImportBurstTriageBucket>;

// What one burst's own photos say before the bursts are ranked against each
// other: it still needs analysis, it shows no bird worth reviewing, or it is
// scored by its best frame (`score`, finite) and takes part in the ranking.
struct BurstVerdict {
    enum class Kind { needsAI, noBirdSignal, scored };
    Kind kind = Kind::needsAI;
    double score = 0;
    bool operator==(const BurstVerdict&) const = default;
};

// The verdict of one burst; reads only that burst's photos and analyses.
BurstVerdict verdict(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                     const std::string& modelVersion);
// The number of bursts in each of the six buckets, 0 included, from the
// verdicts of every burst in list order (the mean of the scores is summed
// in that order). Equal to `counts` over the same bursts.
std::map<ImportBurstTriageBucket, std::int64_t> countsOfVerdicts(std::span<const BurstVerdict> verdicts);

// One entry for every burst, keyed by burst id.
BucketsByBurstID buckets(const std::vector<ImportBurstSummary>& bursts, const ImportAIAnalysesByID& analysesByID,
                         const std::string& modelVersion);
// The number of bursts in each of the six buckets, 0 included.
std::map<ImportBurstTriageBucket, std::int64_t> counts(const std::vector<ImportBurstSummary>& bursts,
                                                       const ImportAIAnalysesByID& analysesByID,
                                                       const std::string& modelVersion);
// Whether the burst passes the selected filters (OR-combined; `all` alone or none passes everything).
bool matches(const ImportBurstSummary& burst, const std::set<ImportBurstTypeFilter>& filters,
             const BucketsByBurstID& bucketsByBurstID);

}  // namespace kelvora::ImportBurstTypeClassifier
