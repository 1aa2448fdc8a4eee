#pragma once

// A viewer image pipeline for tests: the loaders, waits and preparations run
// on the test's own scheduler and pool, EXIF reads find nothing, and the
// preheats and RAW prefetches do nothing.

#include <filesystem>
#include <optional>
#include <vector>

#include "workspace/viewer/viewer_image_pipeline.h"

namespace kelvora::test_support {

inline ViewerImagePipeline::Environment inertViewerEnvironment(ImageMemoryCache& cache, Scheduler& scheduler,
                                                               Executor& pool) {
    ViewerImagePipeline::Environment env;
    env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &pool};
    env.scheduler = &scheduler;
    env.preparationPool = &pool;
    env.readExif = [](const std::filesystem::path&) { return std::optional<PhotoExifSummary>{}; };
    env.exifPool = &pool;
    env.memoryCache = &cache;
    env.preheatImages = [](const std::vector<std::filesystem::path>&, int) {};
    env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
    return env;
}

}  // namespace kelvora::test_support
