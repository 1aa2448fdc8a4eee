// The cache trim after a heavy overlay: posted, never run on the caller.
#include "workspace/culling/heavy_overlay_trim.h"

#include <gtest/gtest.h>

#include "base/executor.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {
namespace heavy_overlay_trim_test {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;

TEST(HeavyOverlayTrim, ReturnsAtOnceAndEvictsOnThePoolToTheTarget) {
    // 1024 x 1024 grey squares at 4 bytes a pixel: 4 MiB each.
    ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30,
                            .thumbnailDecoder = [](const std::filesystem::path&, int) -> std::optional<Image> {
                                return Image::allocate(1024, 1024, Image::Format::gray8);
                            },
                            .wholeFileDecoder = [](const std::filesystem::path&) -> std::optional<Image> {
                                return std::nullopt;
                            }});
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(cache.loadImage("/v/" + std::to_string(i) + ".jpg", 1024));
    ASSERT_EQ(cache.snapshot().currentCostBytes, 160 * MiB);

    ManualExecutor pool;
    trimImageCacheAfterHeavyOverlay(pool, cache);
    trimImageCacheAfterHeavyOverlay(pool, cache);  // two quick closes
    EXPECT_EQ(cache.snapshot().currentCostBytes, 160 * MiB) << "nothing is evicted on the calling thread";
    EXPECT_EQ(pool.pendingCount(), 2u);

    pool.runAll();
    const auto snapshot = cache.snapshot();
    EXPECT_EQ(snapshot.currentCostBytes, ImageMemoryCache::memoryPressureTrimTarget(snapshot.limitBytes));
    EXPECT_EQ(snapshot.currentCostBytes, 64 * MiB);  // a quarter of the 256 MiB limit
}

}  // namespace
}  // namespace heavy_overlay_trim_test
}  // namespace kelvora
