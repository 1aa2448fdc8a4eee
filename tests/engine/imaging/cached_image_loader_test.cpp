/*
 * Tests CachedImageLoader with every thread and clock under manual control. The main thread is a
 * ManualExecutor, start delays run on a ManualScheduler, and decodes run on a second
 * ManualExecutor. The fixture's ImageMemoryCache has a thumbnail decoder that counts calls per
 * file name and fails for names starting with "bad". Each test makes loaders with makeLoader and
 * calls load with a path or nullopt plus a keep-current flag. It then steps the pools with settle
 * or advances the scheduler, so the test fixes the order in which decodes finish and results are
 * published. Checks read the loader's state, the decode counts and the observer count.
 */
#include "engine/imaging/cached_image_loader.h"

#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {
namespace cached_image_loader_test {
namespace {

using std::filesystem::path;

// The main thread is a ManualExecutor, time a ManualScheduler, and decodes
// run on a ManualExecutor too, so every step happens when the test says so.
class CachedImageLoaderTest : public ::testing::Test {
protected:
    // The cache is given 16 << 30 bytes (16 GiB) of physical memory. The thumbnail decoder returns
    // a size-by-size gray image, and the whole-file decoder always fails, so only thumbnail
    // decodes can succeed.
    CachedImageLoaderTest()
        : cache_({.physicalMemoryBytes = 16LL << 30,
                  .thumbnailDecoder =
                      [this](const path& url, int size) -> std::optional<Image> {
                          // The decoder runs on whatever thread drains decodePool_, so the count
                          // map is guarded by the same mutex that decodes() takes.
                          std::lock_guard lock(mutex_);
                          ++decodes_[url.filename().string()];
                          // The count is raised before the failure check, so a failed decode still
                          // counts as one.
                          if (url.filename().string().starts_with("bad")) return std::nullopt;
                          return Image::allocate(size, size, Image::Format::gray8);
                      },
                  .wholeFileDecoder = [](const path&) -> std::optional<Image> { return std::nullopt; }}),
          hook_(mainThread_) {}

    std::shared_ptr<CachedImageLoader> makeLoader(int delayMs = 0) {
        // Every loader asks for 320-pixel images and shares the fixture's cache, scheduler and
        // decode pool, so tests can check one loader's work through the shared counters.
        auto loader = CachedImageLoader::create(320, delayMs, {&cache_, &scheduler_, &decodePool_});
        loader->setObserver([this] { ++notifications_; });
        return loader;
    }
    // Runs the queued decodes, then the main-thread results.
    void settle() {
        // Decodes must run first, because their results are queued on the main thread only when a
        // decode finishes; the reverse order would leave those results unrun.
        decodePool_.runAll();
        mainThread_.runAll();
    }
    int decodes(const std::string& name) {
        std::lock_guard lock(mutex_);
        // operator[] inserts zero for an unseen name, so a file that was never decoded reads 0.
        return decodes_[name];
    }

    std::mutex mutex_;
    std::map<std::string, int> decodes_;
    ImageMemoryCache cache_;
    ManualExecutor mainThread_;
    ManualExecutor decodePool_;
    ManualScheduler scheduler_;
    // Members are built in declaration order, so the hook is made from an already constructed
    // mainThread_ and is destroyed before it.
    ScopedMainThreadHook hook_;
    int notifications_ = 0;
};

TEST_F(CachedImageLoaderTest, MissDecodesInTheBackgroundAndPublishesOnTheMainThread) {
    auto loader = makeLoader();
    // A miss queues exactly one decode and shows nothing until settle runs it.
    loader->load(path("/p/x.jpg"), false);
    EXPECT_TRUE(loader->isLoading());
    EXPECT_FALSE(loader->image());
    EXPECT_EQ(decodePool_.pendingCount(), 1u);
    settle();
    EXPECT_FALSE(loader->isLoading());
    ASSERT_TRUE(loader->image());
    EXPECT_EQ(loader->loadedURL(), path("/p/x.jpg"));

    // The fast path: the image shown is asked for again; nothing is scheduled.
    loader->load(path("/p/x.jpg"), false);
    // Neither the decode pool nor the scheduler gains work, because the requested path is already
    // the one shown.
    EXPECT_EQ(decodePool_.pendingCount(), 0u);
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
    EXPECT_FALSE(loader->isLoading());

    // A cache hit is published synchronously, without a background hop.
    ASSERT_TRUE(cache_.loadImage("/p/y.jpg", 320));
    loader->load(path("/p/y.jpg"), false);
    EXPECT_EQ(loader->loadedURL(), path("/p/y.jpg"));
    EXPECT_EQ(decodePool_.pendingCount(), 0u);
}

TEST_F(CachedImageLoaderTest, ReturningToTheShownImageSupersedesTheNewerRequest) {
    auto loader = makeLoader();
    // With keep-current set, the shown image stays while the later request for Y is pending.
    loader->load(path("/p/x.jpg"), true);
    settle();
    loader->load(path("/p/y.jpg"), true);  // Y starts decoding...
    loader->load(path("/p/x.jpg"), true);  // ...and the view goes back to X
    settle();
    EXPECT_EQ(loader->loadedURL(), path("/p/x.jpg")) << "Y's late result must not replace X";
    EXPECT_FALSE(loader->isLoading());
    EXPECT_EQ(decodes("y.jpg"), 0) << "a superseded request decodes nothing";
}

TEST_F(CachedImageLoaderTest, StartDelaySupersededWithinTheDelayDecodesOnlyTheSecondURL) {
    auto loader = makeLoader(250);
    loader->load(path("/p/a.jpg"), false);
    // Only 100 of the 250 ms have passed, so A's start is still waiting on the scheduler.
    scheduler_.advance(std::chrono::milliseconds(100));
    loader->load(path("/p/b.jpg"), false);
    EXPECT_EQ(decodePool_.pendingCount(), 0u) << "nothing starts before the delay";
    // B was asked for at 100 ms and is due at 350; advancing to 400 passes that point. A was
    // superseded before its start, so it decodes nothing.
    scheduler_.advance(std::chrono::milliseconds(300));
    settle();
    EXPECT_EQ(decodes("a.jpg"), 0);
    EXPECT_EQ(decodes("b.jpg"), 1);
    EXPECT_EQ(loader->loadedURL(), path("/p/b.jpg"));

    // -40 is clamped to 0, so the load below queues its decode at once.
    auto negative = makeLoader(-40);
    EXPECT_EQ(negative->startDelayMilliseconds(), 0);
    negative->load(path("/p/c.jpg"), false);
    // The earlier settle emptied the pool, so this one pending job is C's.
    EXPECT_EQ(decodePool_.pendingCount(), 1u) << "a negative delay acts as none";
}

TEST_F(CachedImageLoaderTest, FailuresAndEmptyRequests) {
    auto loader = makeLoader();
    loader->load(path("/p/x.jpg"), false);
    settle();

    // A failure with keep-current keeps the shown image.
    loader->load(path("/p/bad.jpg"), true);
    settle();
    EXPECT_EQ(loader->failedURL(), path("/p/bad.jpg"));
    EXPECT_EQ(loader->loadedURL(), path("/p/x.jpg"));
    EXPECT_TRUE(loader->image());

    // Without it the image goes.
    loader->load(path("/p/bad2.jpg"), false);
    settle();
    EXPECT_EQ(loader->failedURL(), path("/p/bad2.jpg"));
    EXPECT_FALSE(loader->image());
    EXPECT_FALSE(loader->loadedURL());

    // A failure arriving after a newer request changes nothing.
    loader->load(path("/p/bad3.jpg"), false);
    // Bad3's decode runs and queues its failure on the main thread. Z is requested before that
    // queue runs, so the failure arrives stale and is dropped.
    decodePool_.runAll();
    loader->load(path("/p/z.jpg"), false);
    mainThread_.runAll();
    EXPECT_FALSE(loader->failedURL());
    // Z's decode is queued but has not run yet, so the loader still reports loading.
    EXPECT_TRUE(loader->isLoading());
    settle();
    EXPECT_EQ(loader->loadedURL(), path("/p/z.jpg"));

    // A nullopt request with keep-current leaves Z shown. Without keep-current, the next request
    // clears both the image and loadedURL.
    loader->load(std::nullopt, true);
    EXPECT_EQ(loader->loadedURL(), path("/p/z.jpg"));
    EXPECT_TRUE(loader->image());
    EXPECT_FALSE(loader->isLoading());
    loader->load(std::nullopt, false);
    EXPECT_FALSE(loader->loadedURL());
    EXPECT_FALSE(loader->image());
}

// One loader's decode waits in the pool and the other's start waits on the scheduler. Both loaders
// are released before either runs, and neither decodes nor notifies.
TEST_F(CachedImageLoaderTest, ReleasedLoaderDecodesAndPublishesNothing) {
    auto loader = makeLoader();
    loader->load(path("/p/x.jpg"), false);
    auto delayed = makeLoader(100);
    delayed->load(path("/p/y.jpg"), false);
    // The two load calls have already notified, so the baseline is taken after them.
    const int before = notifications_;
    loader.reset();
    delayed.reset();
    scheduler_.advance(std::chrono::milliseconds(200));
    settle();
    EXPECT_EQ(decodes("x.jpg"), 0);
    EXPECT_EQ(decodes("y.jpg"), 0);
    EXPECT_EQ(notifications_, before);
}

TEST_F(CachedImageLoaderTest, ObserverRunsOncePerChangeAndNotForNoChange) {
    auto loader = makeLoader();
    loader->load(path("/p/x.jpg"), false);
    // The first notification marks the start of loading; the decode has not run yet.
    EXPECT_EQ(notifications_, 1);  // loading began
    settle();
    EXPECT_EQ(notifications_, 2);  // image published
    loader->load(path("/p/x.jpg"), false);
    EXPECT_EQ(notifications_, 2);  // fast path: nothing changed
}

}  // namespace
}  // namespace cached_image_loader_test
}  // namespace kelvora
