#include "engine/analysis/import_ai_ranker.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/name_order.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_burst_evidence.h"

namespace kelvora::ImportAIRanker {

namespace {

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

bool isTrusted(const ImportMediaItem& item) {
    return item.captureDate && isReliableForBurstGrouping(item.captureDateSource);
}

// The file name of `item` as a view into its path: the text after the last
// separator, as `filename()` gives it (that form is used for a path that
// ends in a separator, which has no name).
std::string_view fileNameOf(const ImportMediaItem& item) {
    const std::string& path = item.url.native();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    if (slash + 1 == path.size()) return {};
    return std::string_view(path).substr(slash + 1);
}

// What the burst order compares of one photo.
struct OrderKey {
    bool trusted = false;
    std::optional<double> date;
    const std::string* nameKey = nullptr;
};

// The burst order over the photos of `items` by index. The name keys come
// from `names` (kept between rankings or made for this one); the full
// paths' keys are made only for the photos whose names and dates tie.
template <typename Items> class BurstOrder {
public:
    BurstOrder(const Items& items, NameKeyCache& names) : items_(items) {
        keys_.reserve(items.size());
        names.prepare(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ImportMediaItem& item = items[i];
            OrderKey key;
            key.trusted = isTrusted(item);
            if (item.captureDate) key.date = item.captureDate->secondsSinceReferenceDate;
            key.nameKey = &names.nameKey(i, fileNameOf(item));
            keys_.push_back(key);
        }
    }

    const std::string& nameKey(std::size_t i) const { return *keys_[i].nameKey; }

    // Whether the photo at `a` comes before the one at `b`.
    bool operator()(std::size_t a, std::size_t b) {
        const OrderKey& ka = keys_[a];
        const OrderKey& kb = keys_[b];
        if (ka.trusted && kb.trusted) {
            if (*ka.date != *kb.date) return *ka.date < *kb.date;
            return *ka.nameKey < *kb.nameKey;
        }
        if (*ka.nameKey != *kb.nameKey) return *ka.nameKey < *kb.nameKey;
        if (ka.date.has_value() != kb.date.has_value()) return ka.date.has_value();
        if (ka.date && *ka.date != *kb.date) return *ka.date < *kb.date;
        return pathKey(a) < pathKey(b);
    }

    // Indices of the items in the burst order (a stable sort).
    std::vector<std::size_t> sorted() {
        std::vector<std::size_t> order(items_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        stableMergeSort(order, [this](std::size_t later, std::size_t earlier) { return (*this)(later, earlier); });
        return order;
    }

private:
    const std::string& pathKey(std::size_t i) {
        if (pathKeys_.empty()) pathKeys_.resize(items_.size());
        auto& key = pathKeys_[i];
        if (!key) key = nameSortKey(items_[i].url.native());
        return *key;
    }

    const Items& items_;
    std::vector<OrderKey> keys_;
    std::vector<std::optional<std::string>> pathKeys_;
};

// Indices of the items in the burst order (`Items`: a photo vector or shared photos).
template <typename Items> std::vector<std::size_t> burstOrder(const Items& items) {
    NameKeyCache names;
    return BurstOrder<Items>(items, names).sorted();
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

// The rank fields one ranking writes into an analysis (besides its burst id and size).
struct BurstFields {
    std::optional<std::int64_t> technicalRankInBurst;
    std::optional<double> burstRelativeScore;
    std::optional<double> burstPickScore;
    std::optional<double> burstWinnerMargin;
    std::optional<double> burstWinnerConfidence;
    std::optional<ImportAIDetection> burstEye;
    ImportAISuggestionStatus suggestion = ImportAISuggestionStatus::notSuggested;
    bool isTopCandidate = false;

    // Whether `analysis` holds these already.
    bool standIn(const ImportAIAnalysis& analysis) const {
        return analysis.technicalRankInBurst == technicalRankInBurst &&
               analysis.burstRelativeScore == burstRelativeScore && analysis.burstPickScore == burstPickScore &&
               analysis.burstWinnerMargin == burstWinnerMargin &&
               analysis.burstWinnerConfidence == burstWinnerConfidence && analysis.burstEye == burstEye &&
               analysis.suggestion == suggestion &&
               analysis.isTopCandidate == isTopCandidate;
    }
    void writeTo(ImportAIAnalysis& analysis) const {
        analysis.technicalRankInBurst = technicalRankInBurst;
        analysis.burstRelativeScore = burstRelativeScore;
        analysis.burstPickScore = burstPickScore;
        analysis.burstWinnerMargin = burstWinnerMargin;
        analysis.burstWinnerConfidence = burstWinnerConfidence;
        analysis.burstEye = burstEye;
        analysis.suggestion = suggestion;
        analysis.isTopCandidate = isTopCandidate;
    }
};

std::string burstIdentifier(std::size_t position) {
    char text[32];
    std::snprintf(text, sizeof text, "burst-%04zu", position);
    return text;
}

}  // namespace

const std::string& NameKeyCache::nameKey(std::size_t row, std::string_view name) {
    Row& kept = rows_[row];
    if (!kept.made || kept.name != name) {
        kept.name.assign(name);
        kept.key = nameSortKey(name);
        kept.made = true;
        ++keysMade_;
    }
    return kept.key;
}

const std::string& NameKeyCache::key(std::size_t row) const { return rows_[row].key; }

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
    std::vector<ImportMediaItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : burstOrder(items)) sorted.push_back(items[index]);
    return sorted;
}

std::vector<std::vector<ImportMediaItem>> burstGroups(const std::vector<ImportMediaItem>& items, double maxGap) {
    const auto order = burstOrder(items);
    std::vector<std::vector<ImportMediaItem>> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap)) {
        auto& burst = bursts.emplace_back();
        burst.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) burst.push_back(items[order[i]]);
    }
    return bursts;
}

std::vector<ImportSharedItems> burstGroupsOfShared(const ImportSharedItems& items, double maxGap) {
    const auto order = burstOrder(items);
    std::vector<ImportSharedItems> bursts;
    for (auto [start, end] : groupRanges(items, order, maxGap)) {
        auto& burst = bursts.emplace_back();
        burst.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) burst.push_back(items.entry(order[i]));
    }
    return bursts;
}

namespace {

// Reusable room for ranking one burst after another.
template <typename Found> struct BurstScratch {
    struct Candidate {
        std::size_t item;      // row of the photo
        std::size_t position;  // within the burst
        double score;
        // Breaks ties of the score (for example photos capped alike for
        // having only subject evidence): the sharper subject ranks first.
        std::optional<double> subjectSharpness;
        const ImportAIAnalysis* analysis;
        // The frame's focus on the ground all the burst's frames share
        // (ImportAIBurstEvidence); when the burst has it, it orders the frames.
        std::optional<double> commonFocus;
        // The eye the burst agrees on, where this frame's own lies elsewhere.
        std::optional<ImportAIDetection> agreedEye;
    };
    std::vector<Found> found;
    std::vector<Candidate> candidates;
    std::vector<const ImportAIAnalysis*> compared;
    std::vector<std::optional<std::size_t>> rankAtPosition;
};

// Ranks the burst of the rows `order[start]` .. `order[end - 1]` (in the
// burst order), the `p`th of the grouping (0-based), over `analyses` (a map,
// const or not), and calls `change(found, ranked)` for each analysis whose
// burst fields differ from what the ranking gives them, with its place in
// the map and its ranked copy. `idOf(row)` and `nameKeyOf(row)` read a
// photo's id and name key. Nothing else of an analysis is read but what the
// ranking needs, and analyses whose fields stand are not copied.
template <typename Order, typename IdOf, typename NameKeyOf, typename Map, typename Scratch, typename Change>
void rankBurst(const Order& order, std::size_t start, std::size_t end, std::size_t p, const IdOf& idOf,
               const NameKeyOf& nameKeyOf, Map& analyses, Scratch& scratch, Change& change) {
    const auto size = static_cast<std::int64_t>(end - start);
    auto& found = scratch.found;
    auto& candidates = scratch.candidates;
    auto& rankAtPosition = scratch.rankAtPosition;
    using Candidate = typename Scratch::Candidate;

    // One look-up a photo: its place in the map, or the map's end.
    found.clear();
    candidates.clear();
    for (std::size_t i = start; i < end; ++i) {
        const std::size_t index = order[i];
        auto at = analyses.find(idOf(index));
        if (at != analyses.end() && !at->second) at = analyses.end();
        found.push_back(at);
        if (at == analyses.end()) continue;
        const ImportAIAnalysis& analysis = *at->second;
        if (analysis.status == ImportAIAnalysisStatus::complete && analysis.scores.technicalScore)
            candidates.push_back({index, i - start, *analysis.scores.technicalScore, analysis.scores.subjectSharpness,
                                  &analysis, std::nullopt, std::nullopt});
    }
    // Frames that share evidence are ordered by their focus on it: what a
    // detector found in one frame and not in another does not decide.
    auto& compared = scratch.compared;
    compared.clear();
    for (const Candidate& c : candidates) compared.push_back(c.analysis);
    if (auto comparison = ImportAIBurstEvidence::compare(compared))
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            candidates[c].commonFocus = comparison->focus[c];
            candidates[c].agreedEye = std::move(comparison->agreedEye[c]);
        }
    stableMergeSort(candidates, [&](const Candidate& later, const Candidate& earlier) {
        if (later.commonFocus && earlier.commonFocus) {
            if (*later.commonFocus != *earlier.commonFocus) return *later.commonFocus > *earlier.commonFocus;
        } else if (later.score != earlier.score) {
            return later.score > earlier.score;
        }
        if (later.subjectSharpness != earlier.subjectSharpness)
            return later.subjectSharpness.value_or(-1) > earlier.subjectSharpness.value_or(-1);
        return nameKeyOf(later.item) < nameKeyOf(earlier.item);
    });
    const std::size_t n = candidates.size();
    rankAtPosition.assign(end - start, std::nullopt);
    for (std::size_t r = 0; r < n; ++r) rankAtPosition[candidates[r].position] = r;
    const double top = n ? candidates[0].score : 0;  // read only when there is a candidate
    const std::optional<double> second = n >= 2 ? std::optional<double>(candidates[1].score) : std::nullopt;

    std::optional<std::string> burstID;  // made once a photo of the burst has an analysis
    for (std::size_t i = start; i < end; ++i) {
        const auto at = found[i - start];
        if (at == analyses.end()) continue;
        const ImportAIAnalysis& current = *at->second;
        if (!burstID) burstID = burstIdentifier(p + 1);

        // The burst fields as the ranking writes them.
        BurstFields fields;
        if (const auto rank = rankAtPosition[i - start]) {
            const std::size_t rankIndex = *rank;
            const double x = candidates[rankIndex].score;
            fields.technicalRankInBurst = static_cast<std::int64_t>(rankIndex + 1);
            if (size >= 2 && n >= 2) {
                const auto r = static_cast<std::int64_t>(rankIndex + 1);
                if (r == 1) {
                    fields.burstRelativeScore = 100.0;
                } else {
                    const double scorePart = 0.9 * clamp(100 - 100 * std::max(top - x, 0.0) / 18, 0, 100);
                    const double rankPart =
                        0.1 * 100 * static_cast<double>(size - std::min(size, r)) / static_cast<double>(size - 1);
                    fields.burstRelativeScore = clamp(scorePart + rankPart, 0, 100);
                }
                const double t = clamp((x - 50) / 30, 0, 1);
                const double base = clamp(x * (t * t * (3 - 2 * t)), 0, 100);
                fields.burstPickScore = clamp(base - std::min(0.4 * static_cast<double>(rankIndex), 12.0), 0, 100);
            }
            if (rankIndex == 0) {
                if (n >= 2 && size >= 2) fields.burstWinnerMargin = std::max(x - *second, 0.0);
                fields.burstWinnerConfidence = burstWinnerConfidence(x, second, size);
                const bool confident =
                    !fields.burstWinnerConfidence ||
                    (*fields.burstWinnerConfidence >= 45 && (!fields.burstPickScore || *fields.burstPickScore >= 45));
                fields.isTopCandidate = size >= 2 && current.status == ImportAIAnalysisStatus::complete &&
                                        !current.hasUnsafeFallback() &&
                                        !ImportAIAnalyzer::isLikelyNonBird(current.birdClassification) &&
                                        ImportAIAnalyzer::isReliableAIBest(current.scores) && confident;
            }
            fields.suggestion = suggestionFor(current, x, rankIndex == 0 || size == 1);
            fields.burstEye = candidates[rankIndex].agreedEye;
        }
        if (current.burstID == burstID && current.burstSize == size && fields.standIn(current)) continue;
        ImportAIAnalysis ranked = current;
        ranked.burstID = burstID;
        ranked.burstSize = size;
        fields.writeTo(ranked);
        change(at, std::make_shared<const ImportAIAnalysis>(std::move(ranked)));
    }
}

// Ranks every burst of `items` over `analyses` (see rankBurst).
template <typename Items, typename Map, typename Change>
void rankInto(const Items& items, Map& analyses, NameKeyCache& names, Change&& change) {
    if (items.empty()) return;
    BurstOrder<Items> burstOrdering(items, names);
    const auto order = burstOrdering.sorted();
    const auto ranges = groupRanges(items, order, defaultMaxGap);
    const auto idOf = [&items](std::size_t row) -> const std::filesystem::path& { return items[row].id; };
    const auto nameKeyOf = [&burstOrdering](std::size_t row) -> const std::string& {
        return burstOrdering.nameKey(row);
    };
    BurstScratch<decltype(analyses.find(items[0].id))> scratch;
    for (std::size_t p = 0; p < ranges.size(); ++p)
        rankBurst(order, ranges[p].first, ranges[p].second, p, idOf, nameKeyOf, analyses, scratch, change);
}

// Ranks `result` in place: an analysis whose burst fields change is replaced
// in the map (the scores the ranking reads never change), so the one it
// replaces goes at once unless someone else holds it.
template <typename Items>
ImportAIAnalysesByID rankedAnalysesOf(const Items& items, ImportAIAnalysesByID result, NameKeyCache* names) {
    NameKeyCache own;
    rankInto(items, result, names ? *names : own,
             [](auto at, std::shared_ptr<const ImportAIAnalysis> ranked) { at->second = std::move(ranked); });
    return result;
}

}  // namespace

ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
    return rankedAnalysesOf(items, analysesByID, nullptr);
}

ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              const ImportAIAnalysesByID& analysesByID) {
    return rankedAnalysesOf(PointedItems{items}, analysesByID, nullptr);
}

ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              const ImportAIAnalysesByID& analysesByID, NameKeyCache& names) {
    return rankedAnalysesOf(PointedItems{items}, analysesByID, &names);
}

BurstPartition burstPartitionOfPointers(std::span<const ImportMediaItem* const> items, NameKeyCache& names) {
    BurstPartition partition;
    if (items.empty()) return partition;
    const PointedItems pointed{items};
    BurstOrder<PointedItems> ordering(pointed, names);
    const auto order = ordering.sorted();
    const auto ranges = groupRanges(pointed, order, defaultMaxGap);
    partition.order.assign(order.begin(), order.end());
    partition.starts.reserve(ranges.size() + 1);
    partition.burstOfRow.resize(items.size());
    for (std::size_t p = 0; p < ranges.size(); ++p) {
        const auto [start, end] = ranges[p];
        partition.starts.push_back(static_cast<std::uint32_t>(start));
        for (std::size_t i = start; i < end; ++i) partition.burstOfRow[order[i]] = static_cast<std::uint32_t>(p);
    }
    partition.starts.push_back(static_cast<std::uint32_t>(items.size()));
    return partition;
}

std::vector<std::shared_ptr<const ImportAIAnalysis>> rankBurstsInPlace(
    const BurstPartition& partition, const NameKeyCache& names, std::span<const std::uint32_t> bursts,
    const std::function<const std::filesystem::path&(std::size_t)>& idOfRow, ImportAIAnalysesByID& analysesByID) {
    std::vector<std::shared_ptr<const ImportAIAnalysis>> replaced;
    auto change = [&replaced](auto at, std::shared_ptr<const ImportAIAnalysis> ranked) {
        replaced.push_back(std::exchange(at->second, std::move(ranked)));
    };
    const auto nameKeyOf = [&names](std::size_t row) -> const std::string& { return names.key(row); };
    BurstScratch<ImportAIAnalysesByID::iterator> scratch;
    for (const std::uint32_t p : bursts)
        rankBurst(partition.order, partition.starts[p], partition.starts[p + 1], p, idOfRow, nameKeyOf, analysesByID,
                  scratch, change);
    return replaced;
}

std::map<std::filesystem::path, CommonEvidence> commonEvidence(const std::vector<ImportMediaItem>& items,
                                                               const ImportAIAnalysesByID& analysesByID) {
    std::map<std::filesystem::path, CommonEvidence> out;
    for (const auto& burst : burstGroups(items, defaultMaxGap)) {
        // The candidates in burst order, as the ranking takes them.
        std::vector<const ImportAIAnalysis*> candidates;
        std::vector<const std::filesystem::path*> ids;
        for (const auto& item : burst) {
            const auto found = analysesByID.find(item.id);
            if (found == analysesByID.end() || !found->second) continue;
            const ImportAIAnalysis& analysis = *found->second;
            if (analysis.status != ImportAIAnalysisStatus::complete || !analysis.scores.technicalScore) continue;
            candidates.push_back(&analysis);
            ids.push_back(&item.id);
        }
        if (const auto comparison = ImportAIBurstEvidence::compare(candidates))
            for (std::size_t i = 0; i < ids.size(); ++i) out[*ids[i]] = {comparison->basis, comparison->focus[i]};
    }
    return out;
}

ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, ImportAIAnalysesByID&& analysesByID) {
    return rankedAnalysesOf(items, std::move(analysesByID), nullptr);
}

ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              ImportAIAnalysesByID&& analysesByID) {
    return rankedAnalysesOf(PointedItems{items}, std::move(analysesByID), nullptr);
}

}  // namespace kelvora::ImportAIRanker
