#pragma once
// The bounded caches of the workspace's derived lists and the small support
// objects created with each workspace. Each cache keeps results under a key
// of the inputs they depend on (signatures, orders, filters): a lookup hits
// only on an equal key; stale entries are never cleared, only displaced.
// What a cache stores on a miss is built by the list's owner.
//
// Lists are held shared (`std::shared_ptr<const ...>`) so the current entry
// and the remembered sets of a bounded cache do not copy them.
//
// Main thread only; no locks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/import_burst_photo_index.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_burst_triage_bucket.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_workspace_list_orders.h"
#include "engine/sources/session_discovery.h"
#include "workspace/import_item_row_journal.h"
#include "workspace/import_items_view.h"
#include "workspace/import_view_values.h"

namespace kelvora {

using ImportSharedBurstSummaries = std::shared_ptr<const std::vector<ImportBurstSummary>>;

// Burst summary lists: the current entry and up to 8 remembered key sets,
// oldest first.
class ImportBurstSummaryCache {
public:
    struct CacheKey {
        std::int64_t signature = 0;  // an item-list signature
        ImportBurstSortOrder order = ImportBurstSortOrder::captureDate;
        bool isReversed = false;
        bool itemsAreSortedForBurstGrouping = false;
        bool operator==(const CacheKey&) const = default;
    };
    using Build = std::function<std::vector<ImportBurstSummary>()>;
    static constexpr std::size_t maximumCachedSummarySets = 8;

    // The list for `key`: the current entry, else a remembered set (which
    // becomes the most recent and current), else `build()` stored as new.
    const std::vector<ImportBurstSummary>& summaries(const CacheKey& key, const Build& build);
    // Lookup steps only: null on a miss.
    const std::vector<ImportBurstSummary>* lookup(const CacheKey& key);
    // Store step: the pair becomes current and the most recent set; then prunes.
    const std::vector<ImportBurstSummary>& store(const CacheKey& key, std::vector<ImportBurstSummary> summaries);

    // ------------------------------------------------------------ mark patches
    // Where a stored list came from: the structure signature of the grouped
    // photos (marks left out) and the point of the row journal it is current
    // at; with them, the photos signature (marks and analyses left out) and
    // the point of the analysis journal, for an analysis patch.
    struct Origin {
        std::int64_t structure = 0;
        ImportItemRowJournal::Point point;
        std::optional<std::int64_t> photos;
        ImportItemRowJournal::Point analysisPoint;
    };
    // A stored list that a mark-only change may bring up to date in place,
    // with its photo index (made with it; it follows the list when patched).
    struct Patchable {
        CacheKey key;
        Origin origin;
        std::shared_ptr<std::vector<ImportBurstSummary>> summaries;
        std::shared_ptr<ImportBurstPhotoIndex> photoIndex;
    };
    // Store step with the list's origin and photo index.
    const std::vector<ImportBurstSummary>& store(const CacheKey& key, std::vector<ImportBurstSummary> summaries,
                                                 const Origin& origin, ImportBurstPhotoIndex photoIndex = {});
    // The most recent set whose key has the order, reversal and grouping
    // flag of `key` and whose origin has `structure`; none otherwise.
    std::optional<Patchable> patchable(const CacheKey& key, std::int64_t structure) const;
    // The same for a change of marks and analyses: the most recent set whose
    // origin has the photos signature `photos`.
    std::optional<Patchable> patchableForPhotos(const CacheKey& key, std::int64_t photos) const;
    // Moves the set stored under `from` (patched in place) to `to`: it
    // becomes current and the most recent set with the new origin, and `from`
    // is dropped, so a later lookup of `from` (a mark undone) cannot return
    // the patched marks. Nothing happens when `from` is not held.
    void rekey(const CacheKey& from, const CacheKey& to, const Origin& origin);
    // While more than 8 sets are held, drops the oldest (and the current
    // entry with it when their keys are equal).
    void pruneIfNeeded();

    const std::optional<CacheKey>& cachedKey() const { return cachedKey_; }
    const std::vector<ImportBurstSummary>& cachedSummaries() const;
    const ImportSharedBurstSummaries& sharedCachedSummaries() const { return cachedSummaries_; }
    std::vector<CacheKey> cachedSummarySetKeys() const;

private:
    struct Entry {
        CacheKey key;
        // Held mutable (handed out const) so that a mark patch may update it in place.
        std::shared_ptr<std::vector<ImportBurstSummary>> summaries;
        std::optional<Origin> origin;
        std::shared_ptr<ImportBurstPhotoIndex> photoIndex;
    };
    const std::vector<ImportBurstSummary>& storeEntry(Entry entry);

    std::optional<CacheKey> cachedKey_;
    ImportSharedBurstSummaries cachedSummaries_;
    std::vector<Entry> cachedSummarySets_;
};

// The sorted photo list (one entry).
struct ImportSortedItemCache {
    struct CacheKey {
        std::int64_t signature = 0;
        ImportPhotoSortOrder order = ImportPhotoSortOrder::captureDate;
        bool isReversed = false;
        bool operator==(const CacheKey&) const = default;
    };
    std::optional<CacheKey> cachedKey;
    std::shared_ptr<const std::vector<ImportMediaItem>> cachedItems;
};

// The overview burst list (one entry).
struct ImportFilteredBurstSummaryCache {
    struct CacheKey {
        std::int64_t summarySignature = 0;
        std::int64_t reviewStatesSignature = 0;
        ImportBurstSortOrder order = ImportBurstSortOrder::captureDate;
        bool isReversed = false;
        ImportFilter filter = ImportFilter::all;
        std::set<ImportBurstTypeFilter> burstTypeFilters;
        std::string sourceRootPath;
        std::string modelVersion;
        bool isScanning = false;
        bool operator==(const CacheKey&) const = default;
    };
    std::optional<CacheKey> cachedKey;
    ImportSharedBurstSummaries cachedSummaries;
};

// The overview's counts behind the toolbar, the next-step guide and the
// burst-type filter counts.
struct ImportOverviewToolbarMetrics {
    struct FilterCounts {
        std::int64_t pending = 0;
        std::int64_t reviewed = 0;
        bool operator==(const FilterCounts&) const = default;
    };
    FilterCounts filterCounts;
    std::int64_t totalPhotoCount = 0;
    std::int64_t pendingAIPhotoCount = 0;
    std::int64_t pendingReviewBurstCount = 0;
    std::int64_t keeperCount = 0;
    std::int64_t realBurstCount = 0;
    std::int64_t largestBurstSize = 0;
    ImportAIRankingScorecard rankingScorecard;
    std::map<ImportBurstTriageBucket, std::int64_t> burstTypeCounts;
    bool operator==(const ImportOverviewToolbarMetrics&) const = default;
};

// The toolbar metrics (one entry).
struct ImportOverviewToolbarMetricsCache {
    struct CacheKey {
        std::int64_t summarySignature = 0;
        std::int64_t reviewStatesSignature = 0;
        ImportFilter filter = ImportFilter::all;
        std::string sourceRootPath;
        std::string modelVersion;
        bool operator==(const CacheKey&) const = default;
    };
    std::optional<CacheKey> cachedKey;
    std::optional<ImportOverviewToolbarMetrics> cachedMetrics;
};

// Best-shot candidate lists: the current entry and up to 12 key sets by
// recency of use.
class ImportBestShotCandidateCache {
public:
    struct CacheKey {
        std::int64_t sourceSignature = 0;  // a best-shot candidate signature
        std::int64_t analysisRevision = 0;  // the scanner's aiAnalysesRevision
        ImportBestShotsLimit limit = ImportBestShotsLimit::top1;
        ImportBestShotsSortOrder sortOrder = ImportBestShotsSortOrder::score;
        bool operator==(const CacheKey&) const = default;
        auto operator<=>(const CacheKey&) const = default;
    };
    using Candidates = std::vector<ImportBestShotCandidate>;
    using SharedCandidates = std::shared_ptr<const Candidates>;
    using Build = std::function<Candidates()>;
    static constexpr std::size_t maximumCachedCandidateSets = 12;

    // Lookup then, on a miss, build and store (the candidate builder's rule).
    const Candidates& candidates(const CacheKey& key, const Build& build);
    // Lookup steps only: a remembered key becomes current and most recent;
    // else an equal current key hits unchanged; else null.
    const Candidates* lookup(const CacheKey& key);
    // Store step: current, remembered, most recent, then pruned.
    const Candidates& store(const CacheKey& key, Candidates candidates);
    // The same for a list already shared (null stores an empty list).
    const Candidates& store(const CacheKey& key, SharedCandidates candidates);
    // Moves `key` to the most recent end of the use order.
    void noteRecentUse(const CacheKey& key);
    // While more than 12 keys are held, forgets the least recently used
    // (and the current entry with it when their keys are equal).
    void pruneIfNeeded();

    const std::optional<CacheKey>& cachedKey() const { return cachedKey_; }
    const Candidates& cachedCandidates() const;
    // The current list as held by the cache (null without a current entry):
    // a reader that keeps it keeps the list alive past later lookups.
    const SharedCandidates& sharedCachedCandidates() const { return cachedCandidates_; }
    const std::vector<CacheKey>& cachedKeyOrder() const { return cachedKeyOrder_; }
    bool holds(const CacheKey& key) const { return cachedCandidatesByKey_.contains(key); }

private:
    std::optional<CacheKey> cachedKey_;
    SharedCandidates cachedCandidates_;
    std::map<CacheKey, SharedCandidates> cachedCandidatesByKey_;
    std::vector<CacheKey> cachedKeyOrder_;
};

// Shoot sessions of the scanner's items, under its itemsRevision alone
// (sound because every assignment and mark raises that revision).
class ImportReviewSessionOptionsCache {
public:
    static constexpr double gapThreshold = 4500;
    const std::vector<ImportShootSession>& sessions(ImportItemsView items,
                                                    std::int64_t itemRevision);
    const std::optional<std::int64_t>& cachedRevision() const { return cachedRevision_; }
    // Sessions computed since creation (for tests).
    std::uint64_t computeCount() const { return computeCount_; }

private:
    std::optional<std::int64_t> cachedRevision_;
    std::vector<ImportShootSession> cachedSessions_;
    std::uint64_t computeCount_ = 0;
};

// The focused Best Shots card and the grid's scroll action. Changing it
// re-renders nothing and posts no flush; its revision rises with every
// change of the focus so derived values that read it can tell.
class ImportBestShotsFocusState {
public:
    const std::optional<std::filesystem::path>& selectedItemID() const { return selectedItemID_; }
    const std::optional<std::string>& selectedBurstID() const { return selectedBurstID_; }
    void setSelectedItemID(std::optional<std::filesystem::path> id) {
        if (id == selectedItemID_) return;
        selectedItemID_ = std::move(id);
        ++revision_;
    }
    void setSelectedBurstID(std::optional<std::string> id) {
        if (id == selectedBurstID_) return;
        selectedBurstID_ = std::move(id);
        ++revision_;
    }
    std::uint64_t revision() const { return revision_; }

    // The grid's scroll action (not part of the focus).
    std::function<void(const std::filesystem::path&)> scrollToItem;

private:
    std::optional<std::filesystem::path> selectedItemID_;
    std::optional<std::string> selectedBurstID_;
    std::uint64_t revision_ = 0;
};

// Every cache and support object of one workspace.
struct ImportViewCaches {
    ImportBurstSummaryCache burstSummaryCache;
    ImportSortedItemCache sortedItemCache;
    ImportFilteredBurstSummaryCache filteredBurstSummaryCache;
    ImportOverviewToolbarMetricsCache overviewToolbarMetricsCache;
    ImportBestShotCandidateCache bestShotCandidateCache;
    ImportReviewSessionOptionsCache reviewSessionOptionsCache;
    ImportDateOptionsCache dateOptionsCache;
    ImportBestShotsFocusState bestShotsFocusState;
};

}  // namespace kelvora
