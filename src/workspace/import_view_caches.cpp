/*
 * Implements the workspace's bounded list caches. The burst summary cache keeps a current key and
 * shared list beside a vector of remembered entries, oldest first. Lookups and stores move a key
 * to the back, and pruning drops keys from the front, clearing the current pair when its key goes.
 * Patch queries scan newest first for an entry whose origin matches, so a caller can update that
 * list in place and then rekey it. The best-shot cache keeps a map by key plus a separate
 * use-order vector that pruning trims, and the session cache recomputes only when the item
 * revision changes.
 */
#include "workspace/import_view_caches.h"

#include <algorithm>

namespace kelvora {
namespace {

template <class T> const T& emptyValue() {
    // A function-local static, so the reference handed out when no current list is held stays
    // valid for the whole run.
    static const T empty;
    return empty;
}

}  // namespace

// ---------------------------------------------------------------- burst summaries

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::cachedSummaries() const {
    return cachedSummaries_ ? *cachedSummaries_ : emptyValue<std::vector<ImportBurstSummary>>();
}

std::vector<ImportBurstSummaryCache::CacheKey> ImportBurstSummaryCache::cachedSummarySetKeys() const {
    std::vector<CacheKey> keys;
    keys.reserve(cachedSummarySets_.size());
    for (const auto& entry : cachedSummarySets_) keys.push_back(entry.key);
    return keys;
}

const std::vector<ImportBurstSummary>* ImportBurstSummaryCache::lookup(const CacheKey& key) {
    // The current entry hits first and leaves the recency order untouched.
    if (cachedKey_ == key) return &cachedSummaries();
    for (auto entry = cachedSummarySets_.begin(); entry != cachedSummarySets_.end(); ++entry) {
        if (entry->key != key) continue;
        // The entry is moved out before the erase, because erasing invalidates the iterator.
        auto found = std::move(*entry);
        cachedSummarySets_.erase(entry);
        cachedKey_ = found.key;
        // The current pair and the remembered entry share one vector through the shared pointer.
        cachedSummaries_ = found.summaries;
        // Pushing to the back makes it the most recent set, so pruning, which drops from the
        // front, removes it last.
        cachedSummarySets_.push_back(std::move(found));
        return &cachedSummaries();
    }
    return nullptr;
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::storeEntry(Entry entry) {
    cachedKey_ = entry.key;
    cachedSummaries_ = entry.summaries;
    // Drops any earlier entry under the same key, so each key is held at most once and lookup can
    // stop at the first match.
    std::erase_if(cachedSummarySets_, [&](const Entry& held) { return held.key == entry.key; });
    cachedSummarySets_.push_back(std::move(entry));
    // Pruning runs after the push, so storing a ninth distinct set drops the front one; the new
    // entry sits at the back and stays current.
    pruneIfNeeded();
    return cachedSummaries();
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::store(const CacheKey& key,
                                                                     std::vector<ImportBurstSummary> summaries) {
    // Stored without an origin, so this entry is never offered by the patch queries.
    return storeEntry({key, std::make_shared<std::vector<ImportBurstSummary>>(std::move(summaries)), std::nullopt, nullptr});
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::store(const CacheKey& key,
                                                                     std::vector<ImportBurstSummary> summaries,
                                                                     const Origin& origin,
                                                                     ImportBurstPhotoIndex photoIndex) {
    return storeEntry({key, std::make_shared<std::vector<ImportBurstSummary>>(std::move(summaries)), origin,
                       std::make_shared<ImportBurstPhotoIndex>(std::move(photoIndex))});
}

std::optional<ImportBurstSummaryCache::Patchable> ImportBurstSummaryCache::patchable(const CacheKey& key,
                                                                                    std::int64_t structure) const {
    // Walks backwards so the most recently stored or looked-up match wins; the key's signature is
    // not compared, only its order, reversal and grouping flag.
    for (auto entry = cachedSummarySets_.rbegin(); entry != cachedSummarySets_.rend(); ++entry) {
        if (!entry->origin || entry->origin->structure != structure || !entry->summaries) continue;
        if (entry->key.order != key.order || entry->key.isReversed != key.isReversed ||
            entry->key.itemsAreSortedForBurstGrouping != key.itemsAreSortedForBurstGrouping)
            continue;
        return Patchable{entry->key, *entry->origin, entry->summaries, entry->photoIndex};
    }
    return std::nullopt;
}

std::optional<ImportBurstSummaryCache::Patchable> ImportBurstSummaryCache::patchableForPhotos(
    const CacheKey& key, std::int64_t photos) const {
    for (auto entry = cachedSummarySets_.rbegin(); entry != cachedSummarySets_.rend(); ++entry) {
        // The photos signature is optional, and an entry stored without one never equals `photos`,
        // so it is skipped.
        if (!entry->origin || entry->origin->photos != photos || !entry->summaries) continue;
        if (entry->key.order != key.order || entry->key.isReversed != key.isReversed ||
            entry->key.itemsAreSortedForBurstGrouping != key.itemsAreSortedForBurstGrouping)
            continue;
        return Patchable{entry->key, *entry->origin, entry->summaries, entry->photoIndex};
    }
    return std::nullopt;
}

void ImportBurstSummaryCache::rekey(const CacheKey& from, const CacheKey& to, const Origin& origin) {
    const auto found = std::ranges::find(cachedSummarySets_, from, &Entry::key);
    if (found == cachedSummarySets_.end()) return;
    // Copies only the shared pointers, so the list patched in place carries over without a copy.
    Entry entry{to, found->summaries, origin, found->photoIndex};
    cachedSummarySets_.erase(found);
    // The current pair is cleared only if it still points at `from`; storeEntry then makes `to`
    // current and drops any older entry already held under `to`.
    if (cachedKey_ == from) {
        cachedKey_.reset();
        cachedSummaries_.reset();
    }
    storeEntry(std::move(entry));
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::summaries(const CacheKey& key, const Build& build) {
    if (const auto* hit = lookup(key)) return *hit;
    // A null build stores an empty list under the key, so later lookups of that key hit the empty
    // list.
    return store(key, build ? build() : std::vector<ImportBurstSummary>{});
}

void ImportBurstSummaryCache::pruneIfNeeded() {
    // The loop still removes every extra set if more than one is over the limit.
    while (cachedSummarySets_.size() > maximumCachedSummarySets) {
        const CacheKey removed = cachedSummarySets_.front().key;
        cachedSummarySets_.erase(cachedSummarySets_.begin());
        if (cachedKey_ == removed) {
            cachedKey_.reset();
            cachedSummaries_.reset();
        }
    }
}

// ---------------------------------------------------------------- best-shot candidates

const ImportBestShotCandidateCache::Candidates& ImportBestShotCandidateCache::cachedCandidates() const {
    return cachedCandidates_ ? *cachedCandidates_ : emptyValue<Candidates>();
}

const ImportBestShotCandidateCache::Candidates* ImportBestShotCandidateCache::lookup(const CacheKey& key) {
    // The map is checked first, and a hit makes the key current and the most recently used.
    if (const auto found = cachedCandidatesByKey_.find(key); found != cachedCandidatesByKey_.end()) {
        cachedKey_ = key;
        cachedCandidates_ = found->second;
        noteRecentUse(key);
        return &cachedCandidates();
    }
    if (cachedKey_ == key) return &cachedCandidates();
    return nullptr;
}

const ImportBestShotCandidateCache::Candidates& ImportBestShotCandidateCache::store(const CacheKey& key,
                                                                                  Candidates candidates) {
    return store(key, std::make_shared<const Candidates>(std::move(candidates)));
}

const ImportBestShotCandidateCache::Candidates& ImportBestShotCandidateCache::store(const CacheKey& key,
                                                                                  SharedCandidates shared) {
    // A null list is swapped for an empty one, so after any store the current pointer is non-null.
    if (!shared) shared = std::make_shared<const Candidates>();
    cachedKey_ = key;
    cachedCandidates_ = shared;
    // Replaces any list already held under the same key.
    cachedCandidatesByKey_[key] = std::move(shared);
    noteRecentUse(key);
    pruneIfNeeded();
    return cachedCandidates();
}

const ImportBestShotCandidateCache::Candidates& ImportBestShotCandidateCache::candidates(const CacheKey& key,
                                                                                       const Build& build) {
    if (const auto* hit = lookup(key)) return *hit;
    return store(key, build ? build() : Candidates{});
}

void ImportBestShotCandidateCache::noteRecentUse(const CacheKey& key) {
    // Removes the key wherever it sits in the order, so each key appears there at most once.
    std::erase(cachedKeyOrder_, key);
    cachedKeyOrder_.push_back(key);
}

void ImportBestShotCandidateCache::pruneIfNeeded() {
    // The use order, not the map, drives eviction: storing a thirteenth distinct key drops the
    // least recently used key from both the order and the map.
    while (cachedKeyOrder_.size() > maximumCachedCandidateSets) {
        const CacheKey removed = cachedKeyOrder_.front();
        cachedKeyOrder_.erase(cachedKeyOrder_.begin());
        cachedCandidatesByKey_.erase(removed);
        if (cachedKey_ == removed) {
            cachedKey_.reset();
            cachedCandidates_.reset();
        }
    }
}

// ---------------------------------------------------------------- shoot sessions

const std::vector<ImportShootSession>& ImportReviewSessionOptionsCache::sessions(
    ImportItemsView items, std::int64_t itemRevision) {
    // Keyed by the revision alone, so the first call, which has no revision yet, always computes.
    if (cachedRevision_ && *cachedRevision_ == itemRevision) return cachedSessions_;
    cachedSessions_ = ImportSessionDiscovery::sessions(items.toVector(), gapThreshold);
    cachedRevision_ = itemRevision;
    // Counts only recomputations, not cache hits.
    ++computeCount_;
    return cachedSessions_;
}

}  // namespace kelvora
