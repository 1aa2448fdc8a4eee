/*
 * Tests the prefetcher that schedules background preloads of full previews. It checks that a photo
 * is scheduled only once, that no more than 24 are accepted, that two preloads run at a time, how
 * photos are grouped into chunks by requested size, and the count budget taken from the memory
 * cache's limit. HeldPreloads stands in for the preload callback: it records each chunk's size and
 * blocks until released, so the tests can see how many preloads run at once. PrefetchBudgetTest
 * uses a real ImageMemoryCache with a stub decoder so that image costs are predictable. The last
 * test runs the real preload on RAW fixtures and checks what reaches the memory cache.
 */
#include "engine/imaging/raw_full_preview_prefetcher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/runtime/source_witness.h"
#include "engine/imaging/image_memory_cache.h"
#include "raw_preview_test_fixture.h"

namespace kelvora {
namespace raw_full_preview_prefetcher_test {
namespace {

using std::filesystem::path;

// Only url and cacheRevisionKey are set. The default key is a fixed 16-character hex string, for
// tests where the key plays no part.
ImportMediaItem item(const path& url, const std::string& key = "0123456789abcdef") {
    ImportMediaItem i;
    i.url = url;
    i.cacheRevisionKey = key;
    return i;
}

// The names differ by index, so the prefetcher treats each of the count items as a distinct photo.
std::vector<ImportMediaItem> photos(int count, const std::string& ext = "NEF") {
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < count; ++i) items.push_back(item("/card/DSC_" + std::to_string(i) + "." + ext));
    return items;
}

// Records each preload's chunk and holds it until released.
struct HeldPreloads {
    // Guards every field below, since the preloads run on the prefetcher's threads while the test
    // thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> chunkSizes;
    int running = 0;
    bool released = false;

    // The lambda captures this, so a HeldPreloads must outlive any prefetcher it feeds. Each call
    // counts itself as running and notifies before it blocks, which lets waitRunning see it.
    RawFullPreviewPrefetcher::Preload preload() {
        return [this](const std::vector<ImportMediaItem>& chunk, int) {
            std::unique_lock lock(mutex);
            chunkSizes.push_back(chunk.size());
            ++running;
            changed.notify_all();
            // Every preload stays here until release() is called. A test that holds preloads must
            // therefore release them before the prefetcher's scope ends.
            changed.wait(lock, [&] { return released; });
            --running;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Returns once at least n preloads are parked in the held wait.
    void waitRunning(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running >= n; });
    }
};

TEST(RawFullPreviewPrefetcherTest, SchedulesOnceRunsTwoAtATimeAndDropsBeyondTwentyFour) {
    HeldPreloads held;
    {
        RawFullPreviewPrefetcher prefetcher(held.preload());
        auto five = photos(5);
        prefetcher.prefetch(five, 2400);
        prefetcher.prefetch(five, 2400);
        EXPECT_EQ(prefetcher.scheduledCount(), 5u) << "the same five photos are scheduled once";
        // Both run slots are now occupied, so every later request can only be queued while the
        // counts are checked.
        held.waitRunning(2);

        auto many = photos(30, "ARW");
        prefetcher.prefetch(many, 2400);
        // Five plus thirty photos are offered, but only nineteen of the new ones fit under the cap
        // of 24.
        EXPECT_EQ(prefetcher.scheduledCount(), 24u) << "requests beyond 24 photos are dropped";
        // Once the cap is reached, even a photo never seen before is dropped.
        prefetcher.prefetch({item("/card/late.NEF")}, 2400);
        EXPECT_EQ(prefetcher.scheduledCount(), 24u);
        {
            std::lock_guard lock(held.mutex);
            EXPECT_EQ(held.running, 2) << "at most two preloads run at once";
        }
        held.release();
    }
    // 5 -> 4 + 1; then 19 more -> 4, 4, 4, 4, 3.
    std::ranges::sort(held.chunkSizes);
    // Chunks finish on two threads in no fixed order, so both lists are compared sorted.
    EXPECT_EQ(held.chunkSizes, (std::vector<std::size_t>{1, 3, 4, 4, 4, 4, 4}));
}

// At 2400 px, ten photos split into 4, 4 and 2 (sorted: 2, 4, 4). At 12000 px each photo is its
// own chunk, giving ten chunks of one.
TEST(RawFullPreviewPrefetcherTest, ChunksOfFourBelowTwelveThousandPixelsElseOne) {
    for (auto [size, expected] : {std::pair{2400, std::vector<std::size_t>{2, 4, 4}},
                                  std::pair{12000, std::vector<std::size_t>(10, 1)}}) {
        SCOPED_TRACE(size);
        HeldPreloads held;
        // Released up front so no preload blocks; the end of the prefetcher's scope is the only
        // wait left.
        held.released = true;
        {
            RawFullPreviewPrefetcher prefetcher(held.preload());
            prefetcher.prefetch(photos(10), size);
        }
        std::ranges::sort(held.chunkSizes);
        EXPECT_EQ(held.chunkSizes, expected);
    }
}

// The real preload into a real cache of 256 MiB whose decoder answers every
// request with a 3:2 image at the requested size (about 14.6 MiB at 2400 px).
class PrefetchBudgetTest : public ::testing::Test {
protected:
    // 16 GiB of physical memory, for which the first budget test asserts a cache limit of 256 MiB.
    // Whole-file decoding always fails, so only the sized decoder fills the cache.
    ImageMemoryCache cache{{.physicalMemoryBytes = 16LL << 30,
                            .thumbnailDecoder = [](const path&, int size) -> std::optional<Image> {
                                return Image::allocate(size, size * 2 / 3, Image::Format::gray8);
                            },
                            .wholeFileDecoder = [](const path&) -> std::optional<Image> { return std::nullopt; }}};
    // Forty items give room for a current photo, 24 neighbours after it, and more still.
    std::vector<ImportMediaItem> shoot = photos(40, "JPG");
};

TEST_F(PrefetchBudgetTest, APrefetchOfTwentyFourKeepsTheCurrentPhotoAndItsNearestNeighbours) {
    ASSERT_EQ(cache.snapshot().limitBytes, 268435456);
    // Half of 256 MiB is 128 MiB, and at about 14.6 MiB per photo that holds 8 whole photos.
    EXPECT_EQ(RawFullPreviewPrefetcher::budgetCount(268435456, 2400), 8u);
    EXPECT_EQ(RawFullPreviewPrefetcher::budgetCount(268435456, 12000), 0u) << "one photo would take over half";
    // The current photo is loaded as the one on screen, which protects it from being evicted by
    // the prefetch that follows.
    ASSERT_TRUE(cache.loadOnScreenImage(shoot[0].url, 2400));
    {
        // An empty preload is passed together with the cache; the cache is what the budget is
        // taken from.
        RawFullPreviewPrefetcher prefetcher({}, &cache);
        const std::vector<ImportMediaItem> next24(shoot.begin() + 1, shoot.begin() + 25);
        prefetcher.prefetch(next24, 2400);
        EXPECT_LE(prefetcher.scheduledCount(), 8u) << "half the cache at 2400 px holds 8 photos";
    }
    // The photo on screen (index 0) and the eight nearest next ones (1 to 8) must all be present.
    for (int i = 0; i <= 8; ++i) EXPECT_TRUE(cache.image(shoot[i].url, 2400)) << "photo " << i;
    for (int i = 9; i < 25; ++i) EXPECT_FALSE(cache.image(shoot[i].url, 2400)) << "farther photo " << i;
}

// Around index 10 at 2400 px the budget of 8 takes 11, 9, 12, 8, 13, 7, 14 and 6. Around index 39
// at 12000 px the budget is zero, so nothing is added.
TEST_F(PrefetchBudgetTest, NeighboursAreScheduledNearestFirst) {
    std::mutex mutex;
    std::vector<std::string> preloaded;
    {
        RawFullPreviewPrefetcher prefetcher(
            [&](const std::vector<ImportMediaItem>& chunk, int) {
                std::lock_guard lock(mutex);
                for (const auto& photo : chunk) preloaded.push_back(photo.url.filename().string());
            },
            &cache);
        prefetcher.prefetchAround(shoot, 10, 2400);
        prefetcher.prefetchAround(shoot, 39, 12000);
    }
    // The sort is by string, so "DSC_11" comes before "DSC_6".
    std::ranges::sort(preloaded);
    EXPECT_EQ(preloaded, (std::vector<std::string>{"DSC_11.JPG", "DSC_12.JPG", "DSC_13.JPG", "DSC_14.JPG",
                                                   "DSC_6.JPG", "DSC_7.JPG", "DSC_8.JPG", "DSC_9.JPG"}))
        << "the next, the previous, the second next, ... up to the budget; none at 12000 px";
}

// Insertions never push out the photo on screen, however long ago it was
// loaded; a plain load has no such protection.
TEST_F(PrefetchBudgetTest, ThePhotoOnScreenSurvivesLaterInsertions) {
    for (const bool onScreen : {true, false}) {
        SCOPED_TRACE(onScreen ? "on screen" : "plain load");
        // Both the cache and the on-screen mark are reset, so each pass starts from nothing.
        cache.removeAll();
        cache.clearOnScreenImage();
        if (onScreen) {
            ASSERT_TRUE(cache.loadOnScreenImage(shoot[0].url, 2400));
        } else {
            ASSERT_TRUE(cache.loadImage(shoot[0].url, 2400));
        }
        // Twenty-nine more loads of about 14.6 MiB each pass 256 MiB, which forces evictions.
        for (int i = 1; i < 30; ++i) ASSERT_TRUE(cache.loadImage(shoot[i].url, 2400));
        EXPECT_EQ(static_cast<bool>(cache.image(shoot[0].url, 2400)), onScreen);
        EXPECT_LE(cache.snapshot().currentCostBytes, cache.snapshot().limitBytes);
        EXPECT_TRUE(cache.image(shoot[29].url, 2400));
    }
}

class PreloadFullPreviewsTest : public test::RawPreviewTest {};

// The preload feeds the real memory cache: a JPEG is decoded from its own
// file, a RAW photo from its prepared preview, an unpreparable RAW skipped,
// and two RAW photos sharing a stem are prepared one by one, outside the batch.
TEST_F(PreloadFullPreviewsTest, PreparesThenDecodesIntoTheMemoryCache) {
    std::filesystem::create_directories(photos() / "b");
    const path jpeg = photo("IMG_1.JPG", test::makeJpeg(640, 480, 3));
    const path nikon = nef("DSC_0001.NEF", test::makeJpeg(1200, 800, 4));
    const path twin = nef("b/DSC_0001.NEF", test::makeJpeg(1200, 800, 5));
    const path broken = photo("DSC_0009.DNG", "not a raw file");
    // value_or keeps the list buildable even for a file whose verified key cannot be made; such an
    // item then just fails to prepare.
    auto key = [](const path& p) { return makeVerifiedRevisionKey("ab", p).value_or("x"); };
    std::vector<ImportMediaItem> items{item(jpeg, key(jpeg)), item(nikon, key(nikon)), item(twin, key(twin)),
                                       item(broken, key(broken))};

    ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30});
    // Run synchronously at 400 px; every expectation below reads its results.
    RawFullPreviewPrefetcher::preloadFullPreviews(items, 400, cache);

    EXPECT_TRUE(cache.image(jpeg, 400));
    for (const auto& raw : {items[1], items[2]}) {
        auto preview = RawFullPreviewCache::rememberedFullPreviewURL(raw);
        ASSERT_TRUE(preview) << raw.url;
        EXPECT_TRUE(cache.image(*preview, 400));
    }
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreviewURL(items[3]));
    // Three images: the JPEG itself and one preview for each twin. Nothing was decoded for the
    // broken DNG.
    EXPECT_EQ(cache.snapshot().imageCount, 3);
    // Only the broken DNG went to exiftool, one by one (its stem is unique,
    // so as a batch of one); the twins never did.
    EXPECT_EQ(calls().find("DSC_0001"), std::string::npos);
}

}  // namespace
}  // namespace raw_full_preview_prefetcher_test
}  // namespace kelvora
