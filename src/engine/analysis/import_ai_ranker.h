#pragma once
// ImportAIRanker: groups the photos of a source into bursts (runs whose
// trusted capture times lie at most a gap apart) and ranks every burst,
// writing the burst fields of each analysis. The candidates of a burst (its
// complete, scored analyses) are ordered by their focus on the evidence they
// all share (ImportAIBurstEvidence: their focus maps read at the same places)
// when every candidate carries a comparable focus map, else by technical
// score; ties go to the sharper subject (a noise-matched reading), then to
// name order. Pure functions over values; any thread.
//
// The burst order (dates when both are trusted, else names, then dates, then
// full paths) is not transitive when trusted and untrusted dates mix, so it
// sorts with the stable merge sort, never std::sort. Names compare in the
// process locale's name order, through one sort key per photo; a caller that
// ranks the same list again and again keeps those keys in a NameKeyCache.
// Full paths (the last tie-break) are keyed only for the photos that reach it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_ai_burst_evidence.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"

namespace kelvora::ImportAIRanker {

// The gap every caller groups with, in seconds.
inline constexpr double defaultMaxGap = 2.0;

// The name sort keys of one list's photos, kept from one ranking of the list
// to the next: a row's key is made again only when the file name at that row
// changed, so the order is the same as with keys made afresh. One ranking at
// a time uses it (it is not safe to share between threads).
class NameKeyCache {
public:
    // Makes room for `rows` rows; rows from `rows` on are forgotten.
    void prepare(std::size_t rows) { rows_.resize(rows); }
    // The sort key of `name`, the file name of the photo at `row` (< the prepared rows).
    const std::string& nameKey(std::size_t row, std::string_view name);
    // The key last made for `row` (< the prepared rows).
    const std::string& key(std::size_t row) const;
    // Keys made since creation (for tests and benchmarks).
    std::size_t keysMade() const { return keysMade_; }

private:
    struct Row {
        std::string name;
        std::string key;
        bool made = false;
    };
    std::vector<Row> rows_;
    std::size_t keysMade_ = 0;
};

// Bursts in the given order: a photo joins the current burst when both its
// and the previous photo's dates are trusted and it is at most `maxGap`
// seconds later (or earlier) than the previous one.
std::vector<std::vector<ImportMediaItem>> burstGroupsPreservingOrder(const std::vector<ImportMediaItem>& items,
                                                                     double maxGap);
// The same, moving the photos of `items` into their bursts.
std::vector<std::vector<ImportMediaItem>> burstGroupsPreservingOrder(std::vector<ImportMediaItem>&& items,
                                                                     double maxGap);
// The same after a stable sort into the burst order.
std::vector<std::vector<ImportMediaItem>> burstGroups(const std::vector<ImportMediaItem>& items, double maxGap);
// The same two over shared photos: each burst holds the entries of `items`.
// Names of their own, so a braced list still picks the vector forms.
std::vector<ImportSharedItems> burstGroupsPreservingOrderOfShared(const ImportSharedItems& items, double maxGap);
std::vector<ImportSharedItems> burstGroupsOfShared(const ImportSharedItems& items, double maxGap);
// The items in the burst order.
std::vector<ImportMediaItem> sortedInBurstOrder(const std::vector<ImportMediaItem>& items);

// A copy of the map with the burst fields of every analysed item rewritten;
// analyses whose fields do not change stay shared with the input.
ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID);
// The same over photos held elsewhere (one pointer a photo, none null), for
// a list that is not kept as one vector: no photo is copied. A name of its
// own, so a braced list still picks the vector form.
ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              const ImportAIAnalysesByID& analysesByID);
// The same with the name keys of an earlier ranking of the same list.
ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              const ImportAIAnalysesByID& analysesByID, NameKeyCache& names);
// Both again, taking the map over instead of copying it: an analysis whose
// burst fields change is replaced in it, so the old one goes at once unless
// held elsewhere (20,000 cached analyses are not held twice while ranked).
ImportAIAnalysesByID rankedAnalyses(const std::vector<ImportMediaItem>& items, ImportAIAnalysesByID&& analysesByID);
ImportAIAnalysesByID rankedAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                              ImportAIAnalysesByID&& analysesByID);

// One list's grouping into bursts, for a caller that ranks the same list
// again and again and re-ranks only the bursts whose analyses changed: the
// rows in the burst order, cut into bursts. Burst p (0-based, as in the
// grouping) holds the rows order[starts[p]] .. order[starts[p + 1] - 1].
struct BurstPartition {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> starts;      // one more than the bursts (none for no photos)
    std::vector<std::uint32_t> burstOfRow;  // the burst of each row
    std::size_t burstCount() const { return starts.empty() ? 0 : starts.size() - 1; }
    bool operator==(const BurstPartition&) const = default;
};
// The grouping a ranking of `items` makes, keeping their name keys in
// `names` (which the ranking of its bursts reads).
BurstPartition burstPartitionOfPointers(std::span<const ImportMediaItem* const> items, NameKeyCache& names);
// Ranks the listed bursts of `partition` (positions, each once) in the map
// itself, exactly as a ranking of the whole list ranks them: `idOfRow` gives
// a row's photo id, `names` holds the keys the partition was made with.
// Returns the analyses it replaced, in the order replaced.
std::vector<std::shared_ptr<const ImportAIAnalysis>> rankBurstsInPlace(
    const BurstPartition& partition, const NameKeyCache& names, std::span<const std::uint32_t> bursts,
    const std::function<const std::filesystem::path&(std::size_t)>& idOfRow, ImportAIAnalysesByID& analysesByID);

// Why the ranking ordered a burst as it did: for each candidate of a burst
// whose candidates share evidence (ImportAIBurstEvidence), where the
// comparison is centred and the photo's focus on it. Bursts as
// rankedAnalyses groups them; photos of other bursts are not listed.
struct CommonEvidence {
    ImportAIBurstEvidence::Basis basis = ImportAIBurstEvidence::Basis::subject;
    double focus = 0;
    bool operator==(const CommonEvidence&) const = default;
};
std::map<std::filesystem::path, CommonEvidence> commonEvidence(const std::vector<ImportMediaItem>& items,
                                                               const ImportAIAnalysesByID& analysesByID);

// 0.3 × level + 0.7 × lead, 0…100; none for a burst of one or without a second score.
std::optional<double> burstWinnerConfidence(double topScore, std::optional<double> secondScore,
                                            std::int64_t burstSize);

}  // namespace kelvora::ImportAIRanker
