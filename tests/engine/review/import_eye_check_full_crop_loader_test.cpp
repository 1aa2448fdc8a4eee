/*
 * Tests the full-crop loader, the cache and scheduler it shares, and the cost-limited crop cache.
 * The fixture installs a manual executor as the main thread. It builds a Shared whose render
 * function counts each call, blocks on a gate and then cuts real crops from a uniform gray bitmap.
 * Any load made before `open` therefore finds its render still running. `settle` opens the gate,
 * waits until both scheduler queues are idle and then drains the main thread, so finished results
 * reach the loaders. The tests cover cache hits, shared operations, preheat batching,
 * latest-request-wins, failures, released loaders, eviction by count and cost, and the scheduler's
 * minimum thread counts.
 */
#include "engine/review/import_eye_check_full_crop_loader.h"

#include <atomic>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "base/main_thread.h"
#include "engine/analysis/import_ai_part_pair.h"

namespace kelvora {
namespace import_eye_check_full_crop_loader_test {
namespace {

using Kind = ImportEyeCheckFocusKind;
using K = ZuzazadeZidevBoxKind;
using Lane = ImportEyeCheckFullCropScheduler::Lane;

// Builds a square box whose width and height both equal `size`, so one number sets the detection's
// extent.
ImportAIDetection det(K kind, double x, double y, double size, double confidence) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = size;
    d.box.height = size;
    d.confidence = confidence;
    d.source = "model";
    return d;
}

// The model version "zz-2" becomes part of every cache key, so crops from two analyses that differ
// only in it never share a key.
ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections,
                              ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    ImportAIAnalysis a;
    a.status = status;
    a.modelVersion = "zz-2";
    a.detections = std::move(detections);
    return a;
}

// Nested boxes: the subject spans 0.3 to 0.7, the head 0.45 to 0.55 and the eye 0.49 to 0.51,
// giving one reviewable pair at index 0.
ImportAIAnalysis bird() {
    return analysisWith({det(K::subject, 0.3, 0.3, 0.4, 0.9), det(K::head, 0.45, 0.35, 0.1, 0.9),
                         det(K::eye, 0.49, 0.39, 0.02, 0.8)});
}
// Has no eye, so an eye request on it renders nothing and ends in a failed key.
ImportAIAnalysis headOnly() { return analysisWith({det(K::head, 0.45, 0.35, 0.1, 0.9)}); }

// The URL doubles as the id, and the revision becomes the cache revision key, so "a" and "b" give
// different keys for the same analysis.
ImportMediaItem photo(const std::string& revision) {
    ImportMediaItem item;
    item.url = "/photos/" + revision + ".JPG";
    item.id = item.url;
    item.cacheRevisionKey = revision;
    return item;
}

// 240 x 160 lies inside the size limits and stays unchanged when normalised, so the crops come out
// 240 pixels wide.
constexpr ImportAIPixelSize kSize{240, 160};

// The main thread is a ManualExecutor; renders cut real crops out of a
// generated bitmap but wait at a gate the test opens, so every request made
// before `open` finds its render still in flight.
class ImportEyeCheckFullCropLoaderTest : public ::testing::Test {
protected:
    // The render increments `renders_` before it waits, so the count includes renders that are
    // still gated. `pairs.at` throws if the pair index is out of range.
    ImportEyeCheckFullCropLoaderTest()
        : hook_(mainThread_), gate_(gateOpener_.get_future().share()),
          shared_(std::make_unique<ImportEyeCheckFullCropLoader::Shared>(
              [this](const ImportMediaItem&, const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize size,
                     const std::vector<Kind>& kinds, int pairIndex) {
                  ++renders_;
                  gate_.wait();
                  const auto pairs = reviewPairs(*analysis);
                  return ImportEyeCheckFullCropRenderer::cropsOfPair(
                      bitmap_, "/decoded.jpg", pairs.at(pairIndex),
                      *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
              },
              2, 2)) {
        // Every row is set to 90, including the stride padding, so each crop cut from the bitmap
        // has known contents.
        bitmap_ = *Image::allocate(1000, 800, Image::Format::gray8);
        std::memset(bitmap_.mutableData(), 90, bitmap_.stride() * 800);
    }
    // The gate must open before `shared_` is reset. Otherwise a gated render never returns and the
    // reset waits forever. `runAll` then drains the results those renders posted.
    ~ImportEyeCheckFullCropLoaderTest() override {
        open();
        shared_.reset();  // waits for the renders still running
        mainThread_.runAll();
    }

    // A promise accepts `set_value` only once, and a second call throws. `opened_` lets `open` be
    // called any number of times.
    void open() {
        if (!opened_) gateOpener_.set_value();
        opened_ = true;
    }
    // Opens the gate, lets every render finish and runs the main thread.
    void settle() {
        // The order matters. Waiting for idle queues before opening the gate would block, and
        // running the main thread before the queues are idle could miss posted results.
        open();
        shared_->scheduler().interactiveQueue().waitIdle();
        shared_->scheduler().prefetchQueue().waitIdle();
        mainThread_.runAll();
    }
    std::shared_ptr<ImportEyeCheckFullCropLoader> makeLoader() {
        auto loader = ImportEyeCheckFullCropLoader::create(*shared_);
        loader->setObserver([this] { ++notifications_; });
        return loader;
    }
    // Dereferences the key, so it may only be used for inputs that have one. The pair index is
    // always 0 and the size is always kSize.
    static std::string key(const ImportMediaItem& item, const ImportAIAnalysis& analysis, Kind kind) {
        return *ImportEyeCheckFullCropRenderer::cacheKey(item, analysis, kSize, kind, 0);
    }
    // A crop with an empty summary. Only its pixel size matters to the cache tests.
    ImportEyeCheckFullCrop someCrop(int width, int height) {
        return {*Image::allocate(width, height, Image::Format::gray8), {}, "/x.jpg"};
    }

    ManualExecutor mainThread_;
    ScopedMainThreadHook hook_;
    std::promise<void> gateOpener_;
    // Declared after `gateOpener_`, because its initializer reads that promise's future.
    std::shared_future<void> gate_;
    bool opened_ = false;
    // Atomic because the render increments it on scheduler threads while the test thread reads it.
    std::atomic<int> renders_{0};
    Image bitmap_;
    int notifications_ = 0;
    std::unique_ptr<ImportEyeCheckFullCropLoader::Shared> shared_;
};

// On a cache hit the crop is published inside `load` itself: one notification, no operation and
// nothing queued on the main thread.
TEST_F(ImportEyeCheckFullCropLoaderTest, ACachedKeyIsPublishedAtOnceAndSchedulesNothing) {
    const auto item = photo("a");
    const auto crop = someCrop(240, 160);
    shared_->cache().set(crop, key(item, bird(), Kind::eye));
    auto loader = makeLoader();
    loader->load(item, bird(), kSize, Kind::eye, 0);
    EXPECT_EQ(loader->crop(), crop);
    EXPECT_EQ(loader->loadedKey(), key(item, bird(), Kind::eye));
    EXPECT_FALSE(loader->isLoading());
    EXPECT_EQ(notifications_, 1);
    EXPECT_EQ(shared_->createdOperationCount(), 0);
    EXPECT_EQ(mainThread_.pendingCount(), 0u);
}

// Both loads happen while the gate is shut. The second joins the first one's operation, so one
// render serves both loaders. The finished operation is then removed from the list and its crop
// stays cached.
TEST_F(ImportEyeCheckFullCropLoaderTest, TwoLoadersOnOneKeyShareOneOperationAndOneCrop) {
    const auto item = photo("a");
    auto first = makeLoader();
    auto second = makeLoader();
    first->load(item, bird(), kSize, Kind::eye, 0);
    second->load(item, bird(), kSize, Kind::eye, 0);
    EXPECT_TRUE(first->isLoading());
    EXPECT_FALSE(first->crop());
    EXPECT_EQ(shared_->createdOperationCount(), 1);
    settle();
    EXPECT_EQ(renders_, 1);
    ASSERT_TRUE(first->crop());
    EXPECT_EQ(first->crop(), second->crop());
    EXPECT_EQ(first->crop()->image.width(), 240);
    EXPECT_FALSE(second->isLoading());
    EXPECT_TRUE(shared_->cache().contains(key(item, bird(), Kind::eye)));
    EXPECT_TRUE(shared_->operations().empty());
}

// Preheat returns 3, one per kind of photo "a". Photo "b" has no analysis and adds no keys. All
// three keys go into one prefetch operation.
TEST_F(ImportEyeCheckFullCropLoaderTest, PreheatThenLoadRaisesThePrefetchOperation) {
    const auto item = photo("a");
    EXPECT_EQ(ImportEyeCheckFullCropLoader::preheat({{item, bird()}, {photo("b"), std::nullopt}}, kSize,
                                                    {Kind::subject, Kind::head, Kind::eye}, *shared_),
              3);
    auto operations = shared_->operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].keys.size(), 3u);
    EXPECT_EQ(operations[0].lane, Lane::prefetch);
    EXPECT_EQ(operations[0].priority, -4);
    EXPECT_FALSE(operations[0].userInitiated);

    // Loading a key that is already queued joins the prefetch operation instead of creating one.
    // The operation's priority rises from -4 to 8 and it is marked user-initiated, but it stays in
    // the prefetch lane.
    auto loader = makeLoader();
    loader->load(item, bird(), kSize, Kind::head, 0);
    EXPECT_EQ(shared_->createdOperationCount(), 1);
    operations = shared_->operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].priority, 8);
    EXPECT_TRUE(operations[0].userInitiated);
    EXPECT_EQ(operations[0].lane, Lane::prefetch);

    // That single render cut every kind in the operation, so all three keys are cached.
    settle();
    EXPECT_EQ(renders_, 1);
    ASSERT_TRUE(loader->crop());
    EXPECT_EQ(loader->crop()->summary.kind, Kind::head);
    for (Kind kind : {Kind::subject, Kind::head, Kind::eye})
        EXPECT_TRUE(shared_->cache().contains(key(item, bird(), kind)));
}

// The cached eye is skipped and the repeated head is counted once, leaving 2 keys: subject and
// head.
TEST_F(ImportEyeCheckFullCropLoaderTest, PreheatSkipsCachedKindsAndRepeats) {
    const auto item = photo("a");
    shared_->cache().set(someCrop(10, 10), key(item, bird(), Kind::eye));
    EXPECT_EQ(ImportEyeCheckFullCropLoader::preheat({{item, bird()}}, kSize,
                                                    {Kind::subject, Kind::eye, Kind::head, Kind::head}, *shared_),
              2);
    EXPECT_EQ(shared_->createdOperationCount(), 1);
    ASSERT_EQ(shared_->operations().size(), 1u);
    EXPECT_EQ(shared_->operations()[0].keys.size(), 2u);
    // Asking again while in flight queues nothing new.
    EXPECT_EQ(ImportEyeCheckFullCropLoader::preheat({{item, bird()}}, kSize, {Kind::subject, Kind::head}, *shared_), 0);
    settle();
    EXPECT_EQ(renders_, 1);
}

// `load` is called twice before the gate opens. Both renders then run, and after each main-thread
// task the loop checks that A's key never became the loaded one.
TEST_F(ImportEyeCheckFullCropLoaderTest, TheLatestRequestWinsAndEarlierCropsAreStillCached) {
    const auto a = photo("a");
    const auto b = photo("b");
    auto loader = makeLoader();
    loader->load(a, bird(), kSize, Kind::eye, 0);
    loader->load(b, bird(), kSize, Kind::eye, 0);
    open();
    shared_->scheduler().interactiveQueue().waitIdle();
    // A's result, whichever order the two arrive in, never shows.
    while (mainThread_.runOne()) EXPECT_NE(loader->loadedKey(), key(a, bird(), Kind::eye));
    EXPECT_EQ(loader->loadedKey(), key(b, bird(), Kind::eye));
    EXPECT_FALSE(loader->isLoading());
    EXPECT_TRUE(shared_->cache().contains(key(a, bird(), Kind::eye)));

    // `clear` stops the loading state at once. When the render later finishes, the loader stays
    // empty, but the crop is still cached.
    auto cleared = makeLoader();
    const auto c = photo("c");
    cleared->load(c, bird(), kSize, Kind::eye, 0);
    cleared->clear();
    EXPECT_FALSE(cleared->isLoading());
    // The gate is open already: wait for this render too.
    shared_->scheduler().interactiveQueue().waitIdle();
    mainThread_.runAll();
    EXPECT_FALSE(cleared->crop());
    EXPECT_FALSE(cleared->loadedKey());
    EXPECT_FALSE(cleared->failedKey());
    EXPECT_TRUE(shared_->cache().contains(key(c, bird(), Kind::eye)));
}

// A head-only analysis has no eye crop. The loader records the key as failed and caches nothing.
TEST_F(ImportEyeCheckFullCropLoaderTest, FailuresAndMissingKeys) {
    const auto item = photo("a");
    auto loader = makeLoader();
    loader->load(item, headOnly(), kSize, Kind::eye, 0);
    settle();
    EXPECT_EQ(loader->failedKey(), key(item, headOnly(), Kind::eye));
    EXPECT_FALSE(loader->crop());
    EXPECT_FALSE(loader->isLoading());
    EXPECT_FALSE(shared_->cache().contains(key(item, headOnly(), Kind::eye)));

    // A shown crop, then an analysis still processing: empty, nothing scheduled.
    loader->load(item, bird(), kSize, Kind::eye, 0);
    // The gate is still open from the earlier `settle`, so waiting for the queue and draining the
    // main thread is enough.
    shared_->scheduler().interactiveQueue().waitIdle();
    mainThread_.runAll();
    ASSERT_TRUE(loader->crop());
    const auto created = shared_->createdOperationCount();
    // An analysis that is still processing has no key. The loader drops the shown crop and
    // schedules nothing.
    loader->load(item, analysisWith(bird().detections, ImportAIAnalysisStatus::processing), kSize, Kind::eye, 0);
    EXPECT_FALSE(loader->crop());
    EXPECT_FALSE(loader->loadedKey());
    EXPECT_FALSE(loader->isLoading());
    EXPECT_FALSE(loader->failedKey());
    EXPECT_EQ(shared_->createdOperationCount(), created);
}

// Dropping the last reference to a loader does not cancel its render. The result still lands in
// the cache.
TEST_F(ImportEyeCheckFullCropLoaderTest, AReleasedLoaderPublishesNothingButTheCropIsCached) {
    const auto item = photo("a");
    auto loader = makeLoader();
    loader->load(item, bird(), kSize, Kind::subject, 0);
    loader.reset();
    settle();
    EXPECT_TRUE(shared_->cache().contains(key(item, bird(), Kind::subject)));
}

TEST(ImportEyeCheckFullCropCacheTest, CostsAndLimits) {
    auto crop = [](int w, int h) {
        return ImportEyeCheckFullCrop{*Image::allocate(w, h, Image::Format::gray8), {}, "/x.jpg"};
    };
    // Cost is four per pixel, even for one-byte gray images: 500 x 400 gives 800000 and 10 x 10
    // gives 400. An empty crop still costs 4.
    EXPECT_EQ(ImportEyeCheckFullCropCache::cost(crop(500, 400)), 800000);
    EXPECT_EQ(ImportEyeCheckFullCropCache::cost(ImportEyeCheckFullCrop{}), 4);

    // A cost limit of 2^30 never triggers here, so only the count limit of 2 evicts entries.
    ImportEyeCheckFullCropCache byCount(2, 1 << 30);
    byCount.set(crop(1, 1), "a");
    byCount.set(crop(1, 1), "b");
    EXPECT_TRUE(byCount.contains("a"));  // now "b" is the oldest use
    byCount.set(crop(1, 1), "c");
    EXPECT_TRUE(byCount.contains("a"));
    EXPECT_FALSE(byCount.contains("b"));
    EXPECT_EQ(byCount.count(), 2u);

    // Count limit 240 and cost limit 1000. Three 400-cost crops exceed the cost limit, so the
    // oldest one is evicted.
    ImportEyeCheckFullCropCache byCost(240, 1000);
    byCost.set(crop(10, 10), "a");  // 400
    byCost.set(crop(10, 10), "b");  // 800
    byCost.set(crop(10, 10), "c");  // 1200: "a" goes
    EXPECT_FALSE(byCost.contains("a"));
    EXPECT_EQ(byCost.totalCost(), 800);
    byCost.set(crop(10, 10), "b");  // a replacement is counted once
    EXPECT_EQ(byCost.totalCost(), 800);
    // A crop that exceeds the limit on its own is not kept.
    byCost.set(crop(20, 20), "big");  // 1600 alone exceeds the limit
    EXPECT_FALSE(byCost.contains("big"));
    EXPECT_LE(byCost.totalCost(), 1000);
}

// Counts of 0 and -3 are both raised to one thread, and each queue's name ends with its lane.
TEST(ImportEyeCheckFullCropSchedulerTest, CountsBelowOneRunOneOperationAtATime) {
    ImportEyeCheckFullCropScheduler scheduler(0, -3);
    EXPECT_EQ(scheduler.interactiveQueue().threadCount(), 1u);
    EXPECT_EQ(scheduler.prefetchQueue().threadCount(), 1u);
    EXPECT_TRUE(scheduler.interactiveQueue().name().ends_with(".import-eye-check-full-crop.interactive"));
    EXPECT_TRUE(scheduler.prefetchQueue().name().ends_with(".import-eye-check-full-crop.prefetch"));
}

}  // namespace
}  // namespace import_eye_check_full_crop_loader_test
}  // namespace kelvora
