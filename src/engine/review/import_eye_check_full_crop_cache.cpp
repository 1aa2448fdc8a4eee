/*
 * A thread-safe least-recently-used cache from key text to crops. The list holds entries most
 * recently used first, and the hash map points each key at its list node. `set` inserts at the
 * front and then evicts from the back until both the count limit and the cost limit hold. `crop`
 * and `contains` move a hit to the front. All state sits behind `mutex_`, and `removeLocked`
 * expects that lock to be held already.
 */
#include "engine/review/import_eye_check_full_crop_cache.h"

#include <algorithm>

namespace kelvora {

ImportEyeCheckFullCropCache::ImportEyeCheckFullCropCache(std::size_t countLimit, std::int64_t costLimit)
    : countLimit_(countLimit), costLimit_(costLimit) {}

std::optional<ImportEyeCheckFullCrop> ImportEyeCheckFullCropCache::crop(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    // Splicing moves the node without invalidating its iterator, so the index entry stays correct.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->crop;
}

bool ImportEyeCheckFullCropCache::contains(const std::string& key) { return crop(key).has_value(); }

void ImportEyeCheckFullCropCache::set(const ImportEyeCheckFullCrop& crop, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) removeLocked(found->second);
    const std::int64_t entryCost = cost(crop);
    entries_.push_front(Entry{key, crop, entryCost});
    index_.emplace(key, entries_.begin());
    totalCost_ += entryCost;
    // The new entry is evicted too if its cost alone exceeds the limit: 8000 x 6000 pixels costs
    // 192,000,000, which is over 167,772,160.
    while (!entries_.empty() && (entries_.size() > countLimit_ || totalCost_ > costLimit_))
        removeLocked(std::prev(entries_.end()));
}

void ImportEyeCheckFullCropCache::removeLocked(std::list<Entry>::iterator entry) {
    totalCost_ -= entry->cost;
    index_.erase(entry->key);
    entries_.erase(entry);
}

std::optional<std::pair<int, int>> ImportEyeCheckFullCropCache::pixelSize(const Image& image) {
    if (image.isNull()) return std::nullopt;
    return std::pair{image.width(), image.height()};
}

std::int64_t ImportEyeCheckFullCropCache::cost(const ImportEyeCheckFullCrop& crop) {
    const auto size = pixelSize(crop.image).value_or(std::pair{1, 1});
    // A 900 x 600 crop costs 4 x 540,000 = 2,160,000, and an empty non-null image costs 1.
    return std::max<std::int64_t>(1, std::int64_t{4} * size.first * size.second);
}

std::size_t ImportEyeCheckFullCropCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::int64_t ImportEyeCheckFullCropCache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

}  // namespace kelvora
