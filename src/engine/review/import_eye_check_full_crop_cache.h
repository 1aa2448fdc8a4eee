#pragma once
// The crop cache shared by every eye-check crop loader: key text to crop,
// least recently used first out, bounded by an entry count (240) and a total
// cost (160 MiB of crop pixels, 4 bytes a pixel). Nothing else reclaims it.
// Thread-safe; lookups count as uses.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/review/import_eye_check_full_crop_renderer.h"

namespace kelvora {

class ImportEyeCheckFullCropCache {
public:
    static constexpr std::size_t defaultCountLimit = 240;
    static constexpr std::int64_t defaultCostLimit = 167772160;

    explicit ImportEyeCheckFullCropCache(std::size_t countLimit = defaultCountLimit,
                                         std::int64_t costLimit = defaultCostLimit);

    std::optional<ImportEyeCheckFullCrop> crop(const std::string& key);
    bool contains(const std::string& key);
    // Stores `crop` under `key` (replacing an earlier entry), then drops the
    // least recently used entries, this one last, until both limits hold.
    void set(const ImportEyeCheckFullCrop& crop, const std::string& key);

    // max(1, 4 x width x height) of the crop image; a null image counts as
    // 1 x 1 pixel.
    static std::int64_t cost(const ImportEyeCheckFullCrop& crop);
    // The image's pixel size; none for a null image.
    static std::optional<std::pair<int, int>> pixelSize(const Image& image);

    std::size_t count() const;
    std::int64_t totalCost() const;

private:
    struct Entry {
        std::string key;
        ImportEyeCheckFullCrop crop;
        std::int64_t cost = 0;
    };
    void removeLocked(std::list<Entry>::iterator entry);

    const std::size_t countLimit_;
    const std::int64_t costLimit_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::int64_t totalCost_ = 0;
};

}  // namespace kelvora
