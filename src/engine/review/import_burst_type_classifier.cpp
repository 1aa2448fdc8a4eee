/*
 * Sorts bursts into triage buckets. `verdict` keeps only complete analyses from the current model
 * version. It asks for analysis when any photo lacks one, marks no bird signal when non-bird
 * evidence wins or bird anatomy is missing, and otherwise scores the burst by its best comparable
 * technical score. `buckets` ranks the scored bursts from highest score down, takes the best and
 * worst cuts from `rankedCuts`, and splits the rest by the mean score. `countsOfVerdicts` arrives
 * at the same counts without sorting.
 */
#include "engine/review/import_burst_type_classifier.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/count_text.h"
#include "base/name_order.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/core/import_ai_analysis.h"

namespace kelvora::ImportBurstTypeClassifier {
namespace {

using Analyses = std::vector<const ImportAIAnalysis*>;

// Null unless the entry exists, is non-null, comes from `modelVersion` and is complete, so
// analyses from older models count as missing.
const ImportAIAnalysis* currentCompleted(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID,
                                         const std::string& modelVersion) {
    const auto found = analysesByID.find(item.id);
    if (found == analysesByID.end() || !found->second) return nullptr;
    const ImportAIAnalysis& analysis = *found->second;
    if (analysis.modelVersion != modelVersion || analysis.status != ImportAIAnalysisStatus::complete) return nullptr;
    return &analysis;
}

// Keeps the order of `burst.items` and drops photos without a current analysis. `verdict` compares
// the sizes to notice those gaps.
Analyses currentCompletedAnalyses(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                  const std::string& modelVersion) {
    Analyses analyses;
    for (const auto& item : burst.items) {
        if (const auto* analysis = currentCompleted(item, analysesByID, modelVersion)) analyses.push_back(analysis);
    }
    return analyses;
}

// The part must be visible. A detection box of that kind then decides alone, and a missing
// confidence fails it. For example, with the eye threshold of 0.35, a detection at 0.3 fails even
// if the score's confidence is 0.9. With no detection, the score confidence decides, then any
// sharpness value.
bool hasReliablePart(const ImportAIAnalysis& a, ZuzazadeZidevBoxKind kind, bool visible,
                     const std::optional<double>& confidence, const std::optional<double>& sharpness,
                     double threshold) {
    if (!visible) return false;
    if (const auto detection = a.bestDetection(kind)) {
        return detection->confidence && *detection->confidence >= threshold;
    }
    if (confidence) return *confidence >= threshold;
    return sharpness.has_value();
}

bool hasReliableEye(const ImportAIAnalysis& a) {
    return hasReliablePart(a, ZuzazadeZidevBoxKind::eye, a.scores.eyeVisible, a.scores.eyeConfidence,
                           a.scores.eyeSharpness, 0.35);
}

bool hasReliableHead(const ImportAIAnalysis& a) {
    return hasReliablePart(a, ZuzazadeZidevBoxKind::head, a.scores.headVisible, a.scores.headConfidence,
                           a.scores.headSharpness, 0.45);
}

bool hasReliableAnatomy(const ImportAIAnalysis& a) { return hasReliableEye(a) || hasReliableHead(a); }

bool isNotBirdVerdict(const ImportAIAnalysis& a) {
    const auto& c = a.birdClassification;
    // A missing confidence counts as 0, so a "not_bird" label with neither confidence still counts
    // as a verdict.
    return c && c->label == "not_bird" && c->birdConfidence.value_or(0) <= c->notBirdConfidence.value_or(0);
}

// A strong not-bird verdict or a clear not-bird margin.
bool isDecidedNotBird(const ImportAIAnalysis& a) {
    if (!isNotBirdVerdict(a)) return false;
    const auto& c = *a.birdClassification;
    if (c.notBirdConfidence && *c.notBirdConfidence >= 0.95) return true;
    const double notBird = c.notBirdConfidence.value_or(0);
    // Not-bird 0.7 with bird 0.5 gives a margin of 0.2 and is decided; 0.7 with 0.6 is not.
    return notBird >= 0.6 && notBird - c.birdConfidence.value_or(0) >= 0.15;
}

bool isSuggested(const ImportAIAnalysis& a) {
    return a.suggestion == ImportAISuggestionStatus::keeperCandidate ||
           a.suggestion == ImportAISuggestionStatus::strongCandidate;
}

// Without a decided verdict, a not-bird label or a missing classification counts as non-bird
// evidence only when no eye or head is reliable.
bool hasNonBirdEvidence(const ImportAIAnalysis& a) {
    if (isDecidedNotBird(a)) return true;
    if (isNotBirdVerdict(a) || !a.birdClassification) return !hasReliableAnatomy(a);
    return false;
}

bool hasBirdEvidence(const ImportAIAnalysis& a) {
    if (isDecidedNotBird(a)) return false;
    if (isNotBirdVerdict(a) || !a.birdClassification) return hasReliableAnatomy(a);
    // With a bird-leaning classification, a suggested frame counts as bird evidence when the
    // analyzer calls the classification likely bird.
    return hasReliableAnatomy(a) || (isSuggested(a) && ImportAIAnalyzer::isLikelyBird(a.birdClassification));
}

// Any frame with bird evidence cancels the signal. Otherwise 6 non-bird frames of 7 give 0.857 and
// pass, while 5 of 6 give 0.833 and fail.
bool hasDominantNonBirdSignal(const Analyses& analyses) {
    if (analyses.empty()) return false;
    std::size_t nonBird = 0;
    for (const auto* a : analyses) {
        if (hasBirdEvidence(*a)) return false;
        if (hasNonBirdEvidence(*a)) ++nonBird;
    }
    return static_cast<double>(nonBird) / static_cast<double>(analyses.size()) >= 0.85;
}

// True when the classifier calls at least one frame likely bird, but no frame has reliable
// anatomy, a suggestion or the top-candidate flag.
bool hasNoReliableBirdAnatomySignal(const Analyses& analyses) {
    if (analyses.empty()) return false;
    bool likelyBird = false;
    for (const auto* a : analyses) {
        if (hasReliableAnatomy(*a) || isSuggested(*a) || a->isTopCandidate) return false;
        likelyBird = likelyBird || ImportAIAnalyzer::isLikelyBird(a->birdClassification);
    }
    return likelyBird;
}

// Looks in order at the first ranked item with a finite current technical score, then the burst's
// top score, then the highest finite score among `analyses`. Empty means `verdict` asks for
// analysis.
std::optional<double> bestComparableScore(const ImportBurstSummary& burst, const Analyses& analyses,
                                          const ImportAIAnalysesByID& analysesByID, const std::string& modelVersion) {
    for (const auto& item : burst.rankedItems) {
        const auto* a = currentCompleted(item, analysesByID, modelVersion);
        if (a && a->scores.technicalScore && std::isfinite(*a->scores.technicalScore)) return a->scores.technicalScore;
    }
    if (burst.topScore && std::isfinite(*burst.topScore)) return burst.topScore;
    std::optional<double> best;
    for (const auto* a : analyses) {
        const auto& score = a->scores.technicalScore;
        if (score && std::isfinite(*score) && (!best || *score > *best)) best = score;
    }
    return best;
}

// Points into the `bursts` vector passed to `buckets`, so it is valid only during that call.
struct ScoreableBurst {
    const ImportBurstSummary* burst;
    double score;
};

}  // namespace

BurstVerdict verdict(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                     const std::string& modelVersion) {
    using Kind = BurstVerdict::Kind;
    const Analyses analyses = currentCompletedAnalyses(burst, analysesByID, modelVersion);
    // An empty burst, or one where any photo lacks a current complete analysis, still needs
    // analysis.
    if (analyses.size() < burst.items.size() || burst.items.empty()) return {Kind::needsAI};
    const bool allNonBird = std::ranges::all_of(analyses, [](const auto* a) { return hasNonBirdEvidence(*a); });
    if (allNonBird || hasDominantNonBirdSignal(analyses) || hasNoReliableBirdAnatomySignal(analyses))
        return {Kind::noBirdSignal};
    if (const auto score = bestComparableScore(burst, analyses, analysesByID, modelVersion))
        return {Kind::scored, *score};
    return {Kind::needsAI};
}

namespace {

// The sizes of the ranked buckets among `n` scored bursts.
struct RankedCuts {
    std::int64_t best = 0;
    std::int64_t worst = 0;
};

// `worst` never exceeds `best` or the places left after it, and stays at least 0. So with n 2 and
// best 1, worst is 1 and no middle places remain.
RankedCuts rankedCuts(std::int64_t n) {
    const std::int64_t best = percentCount(25, n);
    return {best, std::max<std::int64_t>(0, std::min(best, n - best))};
}

}  // namespace

BucketsByBurstID buckets(const std::vector<ImportBurstSummary>& bursts, const ImportAIAnalysesByID& analysesByID,
                         const std::string& modelVersion) {
    BucketsByBurstID result;
    result.reserve(bursts.size());
    std::vector<ScoreableBurst> scored;
    for (const auto& burst : bursts) {
        const BurstVerdict v = verdict(burst, analysesByID, modelVersion);
        switch (v.kind) {
            case BurstVerdict::Kind::needsAI: result[burst.id] = ImportBurstTriageBucket::needsAI; break;
            case BurstVerdict::Kind::noBirdSignal: result[burst.id] = ImportBurstTriageBucket::noBirdSignal; break;
            case BurstVerdict::Kind::scored: scored.push_back({&burst, v.score}); break;
        }
    }
    if (scored.empty()) return result;

    // The sum runs in the bursts' own order, before sorting, so the mean matches the one
    // `countsOfVerdicts` sums in list order.
    double sum = 0;
    for (const auto& s : scored) sum += s.score;
    const double mean = sum / static_cast<double>(scored.size());

    // Highest score first; ties go to the lower burst index, then the burst id in name order, so
    // the cuts do not depend on input order.
    stableMergeSort(scored, [](const ScoreableBurst& a, const ScoreableBurst& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.burst->index != b.burst->index) return a.burst->index < b.burst->index;
        return nameLess(a.burst->id, b.burst->id);
    });
    const auto n = static_cast<std::int64_t>(scored.size());
    const auto [best, worst] = rankedCuts(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto& s = scored[static_cast<std::size_t>(i)];
        ImportBurstTriageBucket bucket;
        // `best` is tested first, and `worst` is at most n − best, so the two cuts never overlap.
        if (i < best) bucket = ImportBurstTriageBucket::bestBursts;
        else if (i >= n - worst) bucket = ImportBurstTriageBucket::worstBursts;
        else if (s.score >= mean) bucket = ImportBurstTriageBucket::aboveAverage;
        else bucket = ImportBurstTriageBucket::belowAverage;
        result[s.burst->id] = bucket;
    }
    return result;
}

std::map<ImportBurstTriageBucket, std::int64_t> countsOfVerdicts(std::span<const BurstVerdict> verdicts) {
    std::map<ImportBurstTriageBucket, std::int64_t> result;
    // Seeds every bucket with 0, so each one appears in the result.
    for (const auto bucket : EnumStrings<ImportBurstTriageBucket>::allCases) result[bucket] = 0;
    std::int64_t n = 0;
    double sum = 0;
    for (const auto& v : verdicts) {
        switch (v.kind) {
            case BurstVerdict::Kind::needsAI: ++result[ImportBurstTriageBucket::needsAI]; break;
            case BurstVerdict::Kind::noBirdSignal: ++result[ImportBurstTriageBucket::noBirdSignal]; break;
            case BurstVerdict::Kind::scored:
                ++n;
                sum += v.score;
                break;
        }
    }
    if (n == 0) return result;
    const double mean = sum / static_cast<double>(n);
    // Ranked best first, the scores at or above the mean are the first
    // `atLeastMean` places; the middle places among them are above average.
    std::int64_t atLeastMean = 0;
    for (const auto& v : verdicts)
        if (v.kind == BurstVerdict::Kind::scored && v.score >= mean) ++atLeastMean;
    const auto [best, worst] = rankedCuts(n);
    // For example, n 8 with best 2, worst 2 and 5 scores at or above the mean gives min(5, 6) − 2
    // = 3 above. That leaves 8 − 2 − 2 − 3 = 1 below, as `buckets` would assign.
    const std::int64_t above = std::max<std::int64_t>(0, std::min(atLeastMean, n - worst) - best);
    result[ImportBurstTriageBucket::bestBursts] = best;
    result[ImportBurstTriageBucket::worstBursts] = worst;
    result[ImportBurstTriageBucket::aboveAverage] = above;
    result[ImportBurstTriageBucket::belowAverage] = n - best - worst - above;
    return result;
}

std::map<ImportBurstTriageBucket, std::int64_t> counts(const std::vector<ImportBurstSummary>& bursts,
                                                       const ImportAIAnalysesByID& analysesByID,
                                                       const std::string& modelVersion) {
    std::vector<BurstVerdict> verdicts;
    verdicts.reserve(bursts.size());
    for (const auto& burst : bursts) verdicts.push_back(verdict(burst, analysesByID, modelVersion));
    return countsOfVerdicts(verdicts);
}

// `all` is ignored; if nothing else is selected, every burst passes. Otherwise a burst without a
// bucket entry fails, and one selected filter whose `matchingBucket` equals the burst's bucket is
// enough.
bool matches(const ImportBurstSummary& burst, const std::set<ImportBurstTypeFilter>& filters,
             const BucketsByBurstID& bucketsByBurstID) {
    std::set<ImportBurstTypeFilter> selected = filters;
    selected.erase(ImportBurstTypeFilter::all);
    if (selected.empty()) return true;
    const auto found = bucketsByBurstID.find(burst.id);
    if (found == bucketsByBurstID.end()) return false;
    return std::ranges::any_of(selected, [&](ImportBurstTypeFilter filter) { return matchingBucket(filter) == found->second; });
}

}  // namespace kelvora::ImportBurstTypeClassifier
