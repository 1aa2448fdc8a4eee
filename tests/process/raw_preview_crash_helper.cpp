// Prepares full previews of the NEF files in a folder, round after round, into
// a given cache folder, until it is killed: each round first as one batch
// (previews without provenance), then one by one on the identity route (each
// preview bound by a provenance record to its source's digest). Prints one
// line after each step, so the test that kills it with SIGKILL knows it is
// busy. engine_tests then checks that every preview the cache still serves
// is complete and matches its provenance.
//
// Usage: raw_preview_crash_test_helper CACHE_FOLDER PHOTO_FOLDER

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/work_pools.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/raw_full_preview_cache.h"

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;  // stops the workers before static objects go
    using kelvora::RawFullPreviewCache;
    if (argc != 3) return 2;
    const std::filesystem::path cache = argv[1];
    std::vector<std::filesystem::path> photos;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
        if (entry.path().extension() == ".NEF") photos.push_back(entry.path());
    std::ranges::sort(photos);
    std::vector<std::string> digests;
    for (const auto& photo : photos) {
        kelvora::UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
        auto hash = kelvora::sha256OfDescriptor(fd.get());
        if (!hash) return 3;
        digests.push_back(hash->hex);
    }
    kelvora::DiskPreviewCacheManager::shared().noteAllCachesCleared(0);  // no pruning meanwhile
    return RawFullPreviewCache::withFullPreviewCacheDirectory(cache, [&] {
        for (int round = 0;; ++round) {
            std::vector<kelvora::ImportMediaItem> items;
            for (const auto& photo : photos) {
                kelvora::ImportMediaItem item;
                item.url = photo;
                item.cacheRevisionKey = "batch" + std::to_string(round);
                items.push_back(item);
            }
            if (!RawFullPreviewCache::extractJpegFromRawBatch(items)) return 4;
            std::printf("batch %d\n", round);
            std::fflush(stdout);
            for (std::size_t i = 0; i < photos.size(); ++i) {
                if (!RawFullPreviewCache::prepareFullPreview(photos[i], "identity" + std::to_string(round), digests[i]))
                    return 5;
                std::printf("identity %d %zu\n", round, i);
                std::fflush(stdout);
            }
        }
        return 0;
    });
}
