#include "engine/analysis/import_ai_ranker.h"

#include <algorithm>
#include <cstdio>

#include "base/name_order.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora::ImportAIRanker {

namespace {

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

bool isTrusted(const ImportMediaItem& item) {
    return item.captureDate && isReliableForBurstGrouping(item.captureDateSource);
}

// What the burst order compares, taken once per photo.
struct OrderKey {
    bool trusted = false;
    std::optional<double> date;
    std::string nameKey;
    std::string pathKey;
};

OrderKey orderKey(const ImportMediaItem& item) {
    OrderKey key;
    key.trusted = isTrusted(item);
    if (item.captureDate) key.date = item.captureDate->secondsSinceReferenceDate;
    key.nameKey = nameSortKey(item.url.filename().native());
    key.pathKey = nameSortKey(item.url.native());
    return key;
}

// Whether `a` comes before `b` in the burst order.
bool comesBefore(const OrderKey& a, const OrderKey& b) {
    if (a.trusted && b.trusted) {
        if (*a.date != *b.date) return *a.date < *b.date;
        return a.nameKey < b.nameKey;
    }
    if (a.nameKey != b.nameKey) return a.nameKey < b.nameKey;
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date < *b.date;
    return a.pathKey < b.pathKey;
}

// Indices of the items in the burst order (`Items`: a photo vector or shared photos).
template <typename Items> std::vector<std::size_t> burstOrder(const Items& items, std::vector<OrderKey>& keys) {
    keys.clear();
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.push_back(orderKey(items[i]));
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    stableMergeSort(order, [&](std::size_t later, std::size_t earlier) { return comesBefore(keys[later], keys[earlier]); });
    return order;
}

bool joins(const ImportMediaItem& previous, const ImportMediaItem& item, double maxGap) {
    return isTrusted(previous) && isTrusted(item) &&
           item.captureDate->secondsSinceReferenceDate - previous.captureDate->secondsSinceReferenceDate <= maxGap;
}

// Bursts as index ranges over `order`: [start, end) pairs.
template <typename Items>
std::vector<std::pair<std::size_t, std::size_t>> groupRanges(const Items& items, const std::vector<std::size_t>& order,
                                                             double maxGap) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= order.size(); ++i) {
        if (i == order.size() || !joins(items[order[i - 1]], items[order[i]], maxGap)) {
            if (i > start) ranges.emplace_back(start, i);
            start = i;
        }
    }
    return ranges;
}

ImportAISuggestionStatus suggestionFor(const ImportAIAnalysis& analysis, double score, bool topOrSingle) {
    const bool eligible = analysis.status == ImportAIAnalysisStatus::complete && !analysis.hasUnsafeFallback() &&
                          !ImportAIAnalyzer::isLikelyNonBird(analysis.birdClassification);
    const bool reliable = ImportAIAnalyzer::isReliableAIBest(analysis.scores);
    if (!topOrSingle)
        return eligible && reliable && score >= 72 ? ImportAISuggestionStatus::keeperCandidate
                                                   : ImportAISuggestionStatus::notSuggested;
    if (score < 35) return ImportAISuggestionStatus::notSuggested;
    if (eligible && reliable && score >= 78) return ImportAISuggestionStatus::strongCandidate;
    if (eligible && reliable && score >= 58) return ImportAISuggestionStatus::keeperCandidate;
    return ImportAISuggestionStatus::lowConfidence;
}

// Photos read through pointers, indexed like a vector of them.
struct PointedItems {
    std::span<const ImportMediaItem* const> pointers;
    std::size_t size() const { return pointers.size(); }
    bool empty() const { return pointers.empty(); }
    const ImportMediaItem& operator[](std::size_t i) const { return *pointers[i]; }
};

std::string burstIdentifier(std::size_t position) {
    char text[32];
    std::snprintf(text, sizeof text, "burst-%04zu", position);
    return text;
}

}  // namespace

std::optional<double> burstWinnerConfidence(double topScore, std::optional<double> secondScore,
                                            std::int64_t burstSize) {
    if (burstSize < 2 || !secondScore) return std::nullopt;
    const double level = clamp((topScore - 58) / 42 * 100, 0, 100);
    const double margin = clamp(std::max(topScore - *secondScore, 0.0) / 18 * 100, 0, 100);
    return clamp(0.3 * level + 0.7 * margin, 0, 100);
}

std::vector<std::vector<ImportMediaItem>> burstGroupsPreservingOrder(const std::vector<ImportMediaItem>& items,
                                                                     double maxGap) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::vector<ImportMediaItem>> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap))
        bursts.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                            items.begin() + static_cast<std::ptrdiff_t>(end));
    return bursts;
}

std::vector<std::vector<ImportMediaItem>> burstGroupsPreservingOrder(std::vector<ImportMediaItem>&& items,
                                                                     double maxGap) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::vector<ImportMediaItem>> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap))
        bursts.emplace_back(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
                            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
    return bursts;
}

std::vector<ImportSharedItems> burstGroupsPreservingOrderOfShared(const ImportSharedItems& items, double maxGap) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<ImportSharedItems> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap))
        bursts.emplace_back(ImportSharedItems::Entries(items.entries().begin() + static_cast<std::ptrdiff_t>(start),
                                                       items.entries().begin() + static_cast<std::ptrdiff_t>(end)));
    return bursts;
}

std::vector<ImportMediaItem> sortedInBurstOrder(const std::vector<ImportMediaItem>& items) {
    std::vector<OrderKey> keys;
    std::vector<ImportMediaItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : burstOrder(items, keys)) sorted.push_back(items[index]);
    return sorted;
}

std::vector<std::vector<ImportMediaItem>> burstGroups(const std::vector<ImportMediaItem>& items, double maxGap) {
    std::vector<OrderKey> keys;
    const auto order = burstOrder(items, keys);
    std::vector<std::vector<ImportMediaItem>> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap)) {
        auto& burst = bursts.emplace_back();
        burst.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) burst.push_back(items[order[i]]);
    }
    return bursts;
}

std::vector<ImportSharedItems> burstGroupsOfShared(const ImportSharedItems& items, double maxGap) {
    std::vector<OrderKey> keys;
    const auto order = burstOrder(items, keys);
    std::vector<ImportSharedItems> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap)) {
        auto& burst = bursts.emplace_back();
        burst.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) burst.push_back(items.entry(order[i]));
    }
    return bursts;
}

namespace {

// Ranks `result` in place: an analysis whose burst fields change is replaced
// in the map (the scores the ranking reads never change), so the one it
// replaces goes at once unless someone else holds it.
template <typename Items> ImportAIAnalysesByID rankedAnalysesOf(const Items& items, ImportAIAnalysesByID result) {
    if (items.empty()) return result;
    std::vector<OrderKey> keys;
    const auto order = burstOrder(items, keys);
    const auto ranges = groupRanges(items, order, defaultMaxGap);

    struct Candidate {
        std::size_t item;  // index into `items`
        std::size_t position;  // within the burst
        double score;
        // Breaks ties of the score (for example photos capped alike for
        // having only subject evidence): the sharper subject ranks first.
        std::optional<double> subjectSharpness;
    };
    for (std::size_t p = 0; p < ranges.size(); ++p) {
        const auto [start, end] = ranges[p];
        const std::string burstID = burstIdentifier(p + 1);
        const auto size = static_cast<std::int64_t>(end - start);

        std::vector<Candidate> candidates;
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t index = order[i];
            auto found = result.find(items[index].id);
            if (found == result.end() || !found->second) continue;
            const ImportAIAnalysis& analysis = *found->second;
            if (analysis.status == ImportAIAnalysisStatus::complete && analysis.scores.technicalScore)
                candidates.push_back({index, i - start, *analysis.scores.technicalScore, analysis.scores.subjectSharpness});
        }
        stableMergeSort(candidates, [&](const Candidate& later, const Candidate& earlier) {
            if (later.score != earlier.score) return later.score > earlier.score;
            if (later.subjectSharpness != earlier.subjectSharpness)
                return later.subjectSharpness.value_or(-1) > earlier.subjectSharpness.value_or(-1);
            return keys[later.item].nameKey < keys[earlier.item].nameKey;
        });
        const std::size_t n = candidates.size();
        std::vector<std::optional<std::size_t>> rankAtPosition(end - start);
        for (std::size_t r = 0; r < n; ++r) rankAtPosition[candidates[r].position] = r;
        const std::optional<double> top = n ? std::optional<double>(candidates[0].score) : std::nullopt;
        const std::optional<double> second = n >= 2 ? std::optional<double>(candidates[1].score) : std::nullopt;

        for (std::size_t i = start; i < end; ++i) {
            const std::size_t index = order[i];
            auto found = result.find(items[index].id);
            if (found == result.end() || !found->second) continue;
            ImportAIAnalysis ranked = *found->second;
            ranked.burstID = burstID;
            ranked.burstSize = size;
            ranked.technicalRankInBurst.reset();
            ranked.burstRelativeScore.reset();
            ranked.burstPickScore.reset();
            ranked.burstWinnerMargin.reset();
            ranked.burstWinnerConfidence.reset();
            ranked.suggestion = ImportAISuggestionStatus::notSuggested;
            ranked.isTopCandidate = false;

            if (const auto rank = rankAtPosition[i - start]) {
                const std::size_t rankIndex = *rank;
                const double x = candidates[rankIndex].score;
                ranked.technicalRankInBurst = static_cast<std::int64_t>(rankIndex + 1);
                if (size >= 2 && n >= 2) {
                    const auto r = static_cast<std::int64_t>(rankIndex + 1);
                    if (r == 1) {
                        ranked.burstRelativeScore = 100.0;
                    } else {
                        const double scorePart = 0.9 * clamp(100 - 100 * std::max(*top - x, 0.0) / 18, 0, 100);
                        const double rankPart =
                            0.1 * 100 * static_cast<double>(size - std::min(size, r)) / static_cast<double>(size - 1);
                        ranked.burstRelativeScore = clamp(scorePart + rankPart, 0, 100);
                    }
                    const double t = clamp((x - 50) / 30, 0, 1);
                    const double base = clamp(x * (t * t * (3 - 2 * t)), 0, 100);
                    ranked.burstPickScore = clamp(base - std::min(0.4 * static_cast<double>(rankIndex), 12.0), 0, 100);
                }
                if (rankIndex == 0) {
                    if (n >= 2 && size >= 2) ranked.burstWinnerMargin = std::max(x - *second, 0.0);
                    ranked.burstWinnerConfidence = burstWinnerConfidence(x, second, size);
                    const bool confident =
                        !ranked.burstWinnerConfidence ||
                        (*ranked.burstWinnerConfidence >= 45 && (!ranked.burstPickScore || *ranked.burstPickScore >= 45));
                    ranked.isTopCandidate = size >= 2 && ranked.status == ImportAIAnalysisStatus::complete &&
                                            !ranked.hasUnsafeFallback() &&
                                            !ImportAIAnalyzer::isLikelyNonBird(ranked.birdClassification) &&
                                            ImportAIAnalyzer::isReliableAIBest(ranked.scores) && confident;
                }
                ranked.suggestion = suggestionFor(ranked, x, rankIndex == 0 || size == 1);
            }
            if (!(ranked == *found->second)) found->second = std::make_shared<const ImportAIAnalysis>(std::move(ranked));
        }
    }
    return result;
}

}  // namespace

ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
    return rankedAnalysesOf(items, analysesByID);
}

ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              const ImportAIAnalysesByID& analysesByID) {
    return rankedAnalysesOf(PointedItems{items}, analysesByID);
}

ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, ImportAIAnalysesByID&& analysesByID) {
    return rankedAnalysesOf(items, std::move(analysesByID));
}

ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              ImportAIAnalysesByID&& analysesByID) {
    return rankedAnalysesOf(PointedItems{items}, std::move(analysesByID));
}

}  // namespace kelvora::ImportAIRanker
