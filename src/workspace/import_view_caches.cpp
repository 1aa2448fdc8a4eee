#include "workspace/import_view_caches.h"

#include <algorithm>

namespace kelvora {
namespace {

template <class T> const T& emptyValue() {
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
    for (const auto& [key, summaries] : cachedSummarySets_) keys.push_back(key);
    return keys;
}

const std::vector<ImportBurstSummary>* ImportBurstSummaryCache::lookup(const CacheKey& key) {
    if (cachedKey_ == key) return &cachedSummaries();
    for (auto entry = cachedSummarySets_.begin(); entry != cachedSummarySets_.end(); ++entry) {
        if (entry->first != key) continue;
        auto found = std::move(*entry);
        cachedSummarySets_.erase(entry);
        cachedKey_ = found.first;
        cachedSummaries_ = found.second;
        cachedSummarySets_.push_back(std::move(found));
        return &cachedSummaries();
    }
    return nullptr;
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::store(const CacheKey& key,
                                                                     std::vector<ImportBurstSummary> summaries) {
    auto shared = std::make_shared<const std::vector<ImportBurstSummary>>(std::move(summaries));
    cachedKey_ = key;
    cachedSummaries_ = shared;
    std::erase_if(cachedSummarySets_, [&](const auto& entry) { return entry.first == key; });
    cachedSummarySets_.emplace_back(key, std::move(shared));
    pruneIfNeeded();
    return cachedSummaries();
}

const std::vector<ImportBurstSummary>& ImportBurstSummaryCache::summaries(const CacheKey& key, const Build& build) {
    if (const auto* hit = lookup(key)) return *hit;
    return store(key, build ? build() : std::vector<ImportBurstSummary>{});
}

void ImportBurstSummaryCache::pruneIfNeeded() {
    while (cachedSummarySets_.size() > maximumCachedSummarySets) {
        const CacheKey removed = cachedSummarySets_.front().first;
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
    auto shared = std::make_shared<const Candidates>(std::move(candidates));
    cachedKey_ = key;
    cachedCandidates_ = shared;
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
    std::erase(cachedKeyOrder_, key);
    cachedKeyOrder_.push_back(key);
}

void ImportBestShotCandidateCache::pruneIfNeeded() {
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
    const std::vector<ImportMediaItem>& items, std::int64_t itemRevision) {
    if (cachedRevision_ && *cachedRevision_ == itemRevision) return cachedSessions_;
    cachedSessions_ = ImportSessionDiscovery::sessions(items, gapThreshold);
    cachedRevision_ = itemRevision;
    ++computeCount_;
    return cachedSessions_;
}

}  // namespace kelvora
