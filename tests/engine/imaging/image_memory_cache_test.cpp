/*
 * Tests the image memory cache through injected dependencies: a counting fake decoder makes grey
 * squares and records its calls, and a helper builds dependencies for a given physical memory
 * size. The cases cover the automatic limit, reuse of a larger decode for a smaller request, one
 * decode shared by concurrent loads (for failures too), least-recently-used eviction and
 * memory-pressure trims, whole-file decoding for sizes of zero or less, preheat summaries and
 * their budget cut-off, and pressure readings driven by a manual scheduler. A last test uses the
 * real decoders on a generated JPEG.
 */
#include "engine/imaging/image_memory_cache.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace image_memory_cache_test {
namespace {

using std::filesystem::path;

// One mebibyte, 1048576 bytes.
constexpr std::int64_t MiB = 1024 * 1024;

// A cache whose decoder makes a grey square of the requested size (or of a
// fixed size per file) and counts its calls; files named "bad*" fail.
struct CountingDecoder {
    // Atomic because the concurrency tests run the decoder on several threads at once.
    std::atomic<int> calls{0};
    // Runs inside each decode before it returns; tests use it with latches to hold a decode open.
    std::function<void()> duringDecode;
    // When set, every decode yields a square of this side whatever size was asked, which fixes
    // each entry's cost.
    std::optional<int> fixedSide;

    ImageMemoryCache::ThumbnailDecoder thumbnail() {
        return [this](const path& url, int size) -> std::optional<Image> {
            ++calls;
            if (duringDecode) duringDecode();
            // Paths named "bad*" and sizes of zero or less fail, so the cache's fall-backs can be
            // tested.
            if (url.filename().string().starts_with("bad") || size <= 0) return std::nullopt;
            const int side = fixedSide.value_or(size);
            return Image::allocate(side, side, Image::Format::gray8);
        };
    }
};

// 16 GiB by default, which gives a 256 MiB limit; the whole-file decoder always fails unless a
// test replaces it.
ImageMemoryCache::Dependencies deps(CountingDecoder& decoder, std::int64_t physical = 16LL << 30) {
    return {.physicalMemoryBytes = physical,
            .thumbnailDecoder = decoder.thumbnail(),
            .wholeFileDecoder = [](const path&) -> std::optional<Image> { return std::nullopt; }};
}

TEST(ImageMemoryCacheTest, AutomaticLimitFollowsPhysicalMemoryWithinBounds) {
    // The limit is 2% of physical memory, kept between 128 and 256 MiB: 4 GiB would give about 86
    // MB and is raised to 128 MiB, 16 GiB would give about 344 MB and is lowered to 256 MiB, and
    // 10 GiB gives 2% truncated.
    EXPECT_EQ(ImageMemoryCache::automaticLimitBytes(4LL << 30), 134217728);
    EXPECT_EQ(ImageMemoryCache::automaticLimitBytes(16LL << 30), 268435456);
    EXPECT_EQ(ImageMemoryCache::automaticLimitBytes(10LL << 30), static_cast<std::int64_t>((10LL << 30) * 0.02));

    CountingDecoder decoder;
    ImageMemoryCache cache(deps(decoder, 16LL << 30));
    // After configure(3) the snapshot reports the automatic limit for the physical size given.
    cache.configure(3);
    EXPECT_EQ(cache.snapshot().limitBytes, 268435456);
    ImageMemoryCache small(deps(decoder, 4LL << 30));
    small.configure(3);
    EXPECT_EQ(small.snapshot().limitBytes, 134217728);
}

TEST(ImageMemoryCacheTest, ReuseWindowAnswersFromTheSmallestAdequateDecode) {
    CountingDecoder decoder;
    ImageMemoryCache cache(deps(decoder));
    ASSERT_TRUE(cache.loadImage("/p/a.jpg", 400));
    ASSERT_TRUE(cache.loadImage("/p/b.jpg", 481));
    ASSERT_TRUE(cache.loadImage("/p/c.jpg", 300));
    ASSERT_TRUE(cache.loadImage("/p/d.jpg", 400));
    ASSERT_TRUE(cache.loadImage("/p/d.jpg", 450));

    // A cached decode answers a request up to one and a half times its size: 320 x 1.5 = 480.
    EXPECT_TRUE(cache.image("/p/a.jpg", 320));   // 400 <= 480
    EXPECT_FALSE(cache.image("/p/b.jpg", 320));  // 481 > 480
    EXPECT_FALSE(cache.image("/p/c.jpg", 320));  // a smaller decode never answers
    // d holds decodes at 400 and 450, both within 480; the smaller, 400, is returned.
    auto chosen = cache.image("/p/d.jpg", 320);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->width(), 400);
    // The key is the standardised path: "." and ".." resolve, sizes differ.
    EXPECT_TRUE(cache.image("/p/x/../a.jpg", 400));
    // The key is the standardised path, "#", then the size.
    EXPECT_EQ(ImageMemoryCache::cacheKey("/p/./a.jpg", 320), "/p/a.jpg#320");
    // Five loads give five decodes; lookups with image() never decode.
    EXPECT_EQ(decoder.calls.load(), 5);
}

TEST(ImageMemoryCacheTest, ConcurrentLoadsOfOneKeyDecodeOnceAndShareThePixels) {
    CountingDecoder decoder;
    std::latch started(1);
    // Counts down once for each of the nine loads that join the first one's decode.
    std::latch joined(9);
    // The decode ends only once the nine other loads wait on its flight.
    decoder.duringDecode = [&] {
        started.count_down();
        joined.wait();
    };
    auto dependencies = deps(decoder);
    dependencies.joinedFlight = [&] { joined.count_down(); };
    ImageMemoryCache cache(dependencies);
    std::vector<std::optional<Image>> results(10);
    std::vector<std::jthread> threads;
    threads.emplace_back([&] { results[0] = cache.loadImage("/p/one.jpg", 320); });
    // Waits until the first decode has begun, so that the other nine find it in flight and join it
    // instead of starting their own.
    started.wait();
    for (int i = 1; i < 10; ++i) threads.emplace_back([&, i] { results[i] = cache.loadImage("/p/one.jpg", 320); });
    // Clearing the vector joins the jthreads, so every load has returned before the checks.
    threads.clear();
    EXPECT_EQ(decoder.calls.load(), 1);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->sharesPixelsWith(*results[0]));
    }
}

TEST(ImageMemoryCacheTest, UndecodableFileGivesNothingToEveryWaiterAndLeavesNoEntry) {
    CountingDecoder decoder;
    std::latch started(1), joined(1);
    decoder.duringDecode = [&] {
        started.count_down();
        joined.wait();
    };
    auto dependencies = deps(decoder);
    dependencies.joinedFlight = [&] { joined.count_down(); };
    ImageMemoryCache cache(dependencies);
    // second starts with a value, so it can only be empty if loadImage returned nothing to the
    // joined waiter.
    std::optional<Image> first, second{Image{}};
    std::jthread a([&] { first = cache.loadImage("/p/bad.jpg", 320); });
    started.wait();
    std::jthread b([&] { second = cache.loadImage("/p/bad.jpg", 320); });
    a.join();
    b.join();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // A failed decode leaves no entry for later loads to find.
    EXPECT_EQ(cache.snapshot().imageCount, 0);
}

TEST(ImageMemoryCacheTest, EvictionTrimAndOversizedInsert) {
    CountingDecoder decoder;
    ImageMemoryCache cache(deps(decoder));  // limit 256 MiB
    // 1024 x 1024 grey costs 4 MiB at 4 bytes per pixel.
    decoder.fixedSide = 1024;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(cache.loadImage("/p/" + std::to_string(i) + ".jpg", 1024));
    // 50 entries at 4 MiB each are 200 MiB, within the 256 MiB limit, so nothing was evicted.
    EXPECT_EQ(cache.snapshot().currentCostBytes, 200 * MiB);
    ASSERT_TRUE(cache.image("/p/0.jpg", 1024));  // now the most recent

    cache.trimForMemoryPressure();  // a quarter of 256 MiB, capped at 96 MiB
    // 64 MiB holds 16 entries: /p/0 (just used) and 49 down to 35; the oldest ones, /p/1 among
    // them, are evicted.
    EXPECT_EQ(cache.snapshot().currentCostBytes, 64 * MiB);
    EXPECT_TRUE(cache.image("/p/0.jpg", 1024)) << "the most recently used entries stay";
    EXPECT_FALSE(cache.image("/p/1.jpg", 1024));

    // An image larger than the whole budget survives its own insertion...
    decoder.fixedSide = 9000;  // 324 MB
    ASSERT_TRUE(cache.loadImage("/p/huge.jpg", 9000));
    auto snap = cache.snapshot();
    // Every other entry was evicted to make room, and the oversized one is still kept.
    EXPECT_EQ(snap.imageCount, 1);
    EXPECT_GT(snap.currentCostBytes, snap.limitBytes);
    // ...and the next trim can still evict it.
    cache.trimForMemoryPressure();
    // The trim target of 64 MiB is below 324 MB, so the oversized entry goes too.
    EXPECT_EQ(cache.snapshot().imageCount, 0);
    EXPECT_EQ(cache.snapshot().currentCostBytes, 0);
}

TEST(ImageMemoryCacheTest, MemoryPressureTrimTargetIsAQuarterCappedAt96MiB) {
    struct Case {
        std::int64_t limit;
        std::int64_t target;
    };
    const Case cases[] = {
        {0, 0},                                         // an empty budget trims to empty
        {ImageMemoryCache::gigabyte, 96 * MiB},         // a quarter would be 256 MiB: capped
        {256 * MiB, 64 * MiB},                          // the automatic maximum
        {384 * MiB + 3, 96 * MiB},                      // the cap is reached exactly
        {7, 1},                                         // integer division
        {-4 * MiB, 0},                                  // never below zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(ImageMemoryCache::memoryPressureTrimTarget(c.limit), c.target);
    }
}

TEST(ImageMemoryCacheTest, RemoveAllKeepsTheLimitAndZeroOrNegativeSizeDecodesWholeFile) {
    CountingDecoder decoder;
    auto d = deps(decoder);
    // Every whole-file decode yields a 3000 x 2000 RGB image.
    d.wholeFileDecoder = [](const path&) { return Image::allocate(3000, 2000, Image::Format::rgb8); };
    ImageMemoryCache cache(d);
    cache.configure(1);
    auto full = cache.loadImage("/p/full.jpg", 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 3000) << "size 0 is not resized";
    EXPECT_TRUE(cache.image("/p/full.jpg", 0));
    auto reduced = cache.loadImage("/p/other.jpg", -5);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width(), 3000);

    // A thumbnail failure falls back to the whole file, reduced to the size.
    auto fallback = cache.loadImage("/p/bad-thumb.jpg", 300);
    ASSERT_TRUE(fallback);
    // 3000 x 2000 reduced so its longer side is 300 gives 300 x 200.
    EXPECT_EQ(fallback->width(), 300);
    EXPECT_EQ(fallback->height(), 200);

    const auto limit = cache.snapshot().limitBytes;
    cache.removeAll();
    // The limit survives removeAll, and the snapshot's other three counts are zero.
    EXPECT_EQ(cache.snapshot(), (ImageMemoryCacheSnapshot{limit, 0, 0, 0}));
}

TEST(ImageMemoryCacheTest, ManyHitsKeepTheMarkListBounded) {
    CountingDecoder decoder;
    ImageMemoryCache cache(deps(decoder));
    ASSERT_TRUE(cache.loadImage("/p/a.jpg", 100));
    ASSERT_TRUE(cache.loadImage("/p/b.jpg", 100));
    // 100000 alternating hits on two entries; the test then checks that an insert still evicts
    // both correctly.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(cache.image(i % 2 ? "/p/a.jpg" : "/p/b.jpg", 100));
    decoder.fixedSide = 1 << 13;  // 256 MiB: the insert evicts every other entry
    ASSERT_TRUE(cache.loadImage("/p/big.jpg", 8192));
    EXPECT_FALSE(cache.image("/p/a.jpg", 100));
    EXPECT_FALSE(cache.image("/p/b.jpg", 100));
    EXPECT_EQ(cache.snapshot().imageCount, 1);
}

// Three paths with one duplicate give 3, 0, 2, 1: two decodes start and the repeated path is
// counted separately.
TEST(ImageMemoryCacheTest, PreheatCountsCachedScheduledAndInFlight) {
    CountingDecoder decoder;
    std::latch release(1);
    // Holds each decode open, so the repeated path meets the first one still in flight.
    decoder.duringDecode = [&] { release.wait(); };
    ImageMemoryCache cache(deps(decoder));
    auto summary = cache.preheatImages({"/p/a.jpg", "/p/a.jpg", "/p/b.jpg"}, 320);
    EXPECT_EQ(summary, (ImageMemoryPreheatSummary{3, 0, 2, 1}));
    release.count_down();
    while (cache.snapshot().preheatingCount > 0) std::this_thread::yield();
    // The finished 320 decode answers a request for 300, as 320 lies within the 450 reuse window.
    EXPECT_EQ(cache.preheatImages({"/p/a.jpg"}, 300), (ImageMemoryPreheatSummary{1, 1, 0, 0}));
}

TEST(ImageMemoryCacheTest, PreheatStopsAtEightyFivePercentOfTheLimit) {
    CountingDecoder decoder;
    ImageMemoryCache cache(deps(decoder, 4LL << 30));  // limit 128 MiB
    // 3300 x 3300 x 4 = 43,560,000 bytes; three of them, 130.68 MB, exceed 85% of 134,217,728
    // (about 114 MB).
    decoder.fixedSide = 3300;                          // 43.56 MB each
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.loadImage("/p/" + std::to_string(i) + ".jpg", 3000));
    ASSERT_GE(cache.snapshot().currentCostBytes, static_cast<std::int64_t>(134217728 * 0.85));
    const int before = decoder.calls.load();
    // Both paths are counted but none is scheduled, and the decoder is not called.
    EXPECT_EQ(cache.preheatImages({"/p/x.jpg", "/p/y.jpg"}, 320), (ImageMemoryPreheatSummary{2, 0, 0, 0}));
    EXPECT_EQ(decoder.calls.load(), before);
}

TEST(ImageMemoryCacheTest, MemoryPressureTrimsOncePerCrossing) {
    CountingDecoder decoder;
    // Time moves only when advance is called, so the periodic memory check runs at chosen moments.
    ManualScheduler scheduler;
    std::atomic<std::int64_t> available{50};
    auto d = deps(decoder);
    d.scheduler = &scheduler;
    // Reports the current value of available against 100; the test changes available between
    // advances.
    d.readMemory = [&] { return std::optional<SystemMemoryReading>({available.load(), 100}); };
    ImageMemoryCache cache(d);
    cache.configure(1);
    decoder.fixedSide = 1024;
    auto fill = [&] {
        // 40 entries at 4 MiB are 160 MiB, under the limit, so the fill alone evicts nothing.
        for (int i = 0; i < 40; ++i) (void)cache.loadImage("/p/" + std::to_string(i) + ".jpg", 1024);
    };
    fill();
    // Two seconds let the periodic check run once with 50 available, which causes no trim.
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(cache.snapshot().currentCostBytes, 160 * MiB) << "no pressure, no trim";

    available = 9;
    scheduler.advance(std::chrono::seconds(2));
    // At 9 the cache is trimmed to its 64 MiB target.
    EXPECT_EQ(cache.snapshot().currentCostBytes, 64 * MiB);
    fill();
    scheduler.advance(std::chrono::seconds(2));
    // A refill while the reading stays low is not trimmed again.
    EXPECT_EQ(cache.snapshot().currentCostBytes, 160 * MiB) << "still the same crossing";
    available = 12;  // between the two thresholds: not yet re-armed
    scheduler.advance(std::chrono::seconds(2));
    available = 9;
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(cache.snapshot().currentCostBytes, 160 * MiB);
    // 20 re-arms the check, so the next drop to 5 trims again.
    available = 20;
    scheduler.advance(std::chrono::seconds(2));
    available = 5;
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(cache.snapshot().currentCostBytes, 64 * MiB) << "a new crossing trims again";
}

// The real decoders: a generated JPEG is decoded at the size asked for and
// turned upright by its own orientation.
TEST(ImageMemoryCacheTest, RealDecoderReturnsAnUprightReducedImage) {
    test::ScopedTempDir dir;
    const path file = dir.path() / "turned.jpg";
    // The stored pixels are turned right and the EXIF says 6, so decoding must turn them upright.
    const auto bytes = test::encodeJpeg(test::storedQuadrantImage(800, 600, ImageDisplayOrientation::right),
                                        {.exifOrientation = 6});
    test::writeFile(file, std::string(bytes.begin(), bytes.end()));
    // Only the physical memory is given, so the cache uses its real decoders.
    ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30});
    auto image = cache.loadImage(file, 200);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::max(image->width(), image->height()), 200);
    EXPECT_EQ(image->width(), 200);
    // 800 x 600 upright, reduced so its longer side is 200, gives 200 x 150.
    EXPECT_EQ(image->height(), 150);
    EXPECT_TRUE(test::hasUprightQuadrants(*image, 40));
    // A missing file yields no image.
    EXPECT_FALSE(cache.loadImage(dir.path() / "missing.jpg", 200));
}

}  // namespace
}  // namespace image_memory_cache_test
}  // namespace kelvora
