// The window's side of the image loader: change-only signals, QImage without
// a copy, and AsyncCachedImage's keep and retry rules, with fake decoders,
// a manual decode pool and manual time.
#include <QListWidget>
#include <QPaintEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "engine/imaging/image_memory_cache.h"
#include "support/ui_time_driver.h"
#include "ui/kit/async_cached_image.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {
namespace async_cached_image_test {
namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

// Collects the regions a widget is asked to repaint.
struct PaintRegionRecorder : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        // Unions every paint region it sees; it returns false so that the paint still reaches the
        // viewport.
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

struct ImageFixture : ::testing::Test {
    // A manual scheduler is installed as the UI scheduler, and decodes wait in a manual executor,
    // so each test decides when time moves and when decodes run.
    ManualScheduler scheduler;
    ScopedUiScheduler uiScheduler{scheduler};
    UiTimeDriver time{scheduler};
    ManualExecutor decodePool;
    // The number of decoder calls per path, failed calls included.
    std::map<std::string, int> decodes;
    std::set<std::string> failing;
    // 8 << 30 gives 8 GiB of physical memory. Thumbnails go through decode() below, and the
    // whole-file decoder always returns nothing.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = std::int64_t{8} << 30,
        .thumbnailDecoder = [this](const Path& url, int size) { return decode(url, size); },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; },
    }};
    // Declared after the cache and the pool, so both exist when their addresses are taken here.
    CachedImageLoader::Environment environment{&cache, &scheduler, &decodePool};

    std::optional<Image> decode(const Path& url, int size) {
        ++decodes[url.string()];
        if (failing.contains(url.string())) return std::nullopt;
        // The width is the smaller of the requested size and 8, so a 64 request gives an 8 by 4
        // image.
        auto image = Image::allocate(std::min(size, 8), 4, Image::Format::rgba8);
        // stride times 4 rows covers every byte, padding included, so each channel reads 200.
        std::fill_n(image->mutableData(), image->stride() * 4, std::uint8_t{200});
        return image;
    }
    // Runs the decodes queued so far and delivers their results.
    void runDecodes() {
        // The first drain hands queued requests to the pool, runAll decodes them, and the second
        // drain delivers the results back on the UI side.
        UiTimeDriver::drain();
        decodePool.runAll();
        UiTimeDriver::drain();
    }
};

TEST_F(ImageFixture, LoaderObjectSignalsOnlyRealChangesAndSharesThePixels) {
    CachedImageLoaderObject loader(64, 0, environment);
    QSignalSpy image(&loader, &CachedImageLoaderObject::imageChanged);
    QSignalSpy url(&loader, &CachedImageLoaderObject::loadedURLChanged);
    QSignalSpy loading(&loader, &CachedImageLoaderObject::isLoadingChanged);
    QSignalSpy failed(&loader, &CachedImageLoaderObject::failedURLChanged);

    loader.load(Path("/a.jpg"), false);
    // load announces loading at once, with no image until the decode runs.
    EXPECT_EQ(loading.count(), 1);
    EXPECT_EQ(image.count(), 0);
    runDecodes();
    EXPECT_EQ(image.count(), 1);
    EXPECT_EQ(url.count(), 1);
    // Two changes: loading turned on at the load and off when the result landed.
    EXPECT_EQ(loading.count(), 2);
    ASSERT_TRUE(loader.hasImage());
    EXPECT_EQ(loader.image().constBits(), loader.loader().image()->data()) << "the QImage wraps the engine's pixels";
    EXPECT_EQ(loader.image().width(), 8);

    // The same URL again: the fast path, nothing changes.
    loader.load(Path("/a.jpg"), false);
    // 1 image + 1 url + 2 loading + 0 failed = 4, the same total as before, so the repeated load
    // emitted nothing.
    EXPECT_EQ(image.count() + url.count() + loading.count() + failed.count(), 4);

    failing.insert("/b.jpg");
    loader.load(Path("/b.jpg"), true);
    runDecodes();
    EXPECT_EQ(failed.count(), 1);
    // The failed load emits only failedURLChanged; the image and loadedURL from /a.jpg stay.
    EXPECT_EQ(image.count(), 1) << "the kept image stays";
    EXPECT_EQ(loader.loadedURL(), Path("/a.jpg"));
}

TEST_F(ImageFixture, AQImageOutlivesTheLoaderThatMadeIt) {
    QImage kept;
    {
        CachedImageLoaderObject loader(64, 0, environment);
        loader.load(Path("/a.jpg"), false);
        runDecodes();
        kept = loader.image();
    }
    // With the loader destroyed and the cache emptied, the kept QImage still reads red 200 from
    // the decode fill.
    cache.removeAll();
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(qRed(kept.pixel(0, 0)), 200);
}

TEST_F(ImageFixture, AsyncImageEndsOnTheWantedURL) {
    AsyncCachedImage view({.maxPixelSize = 64, .keepCurrentImageWhileLoading = true}, environment);
    view.setURL(Path("/x.jpg"));
    view.show();
    runDecodes();
    ASSERT_EQ(view.loader().loadedURL(), Path("/x.jpg"));

    // X, then Y, then at once X again: the view ends on X, and Y's result never lands.
    view.setURL(Path("/y.jpg"));
    EXPECT_TRUE(view.loader().hasImage()) << "X stays while Y loads";
    view.setURL(Path("/x.jpg"));
    // Y was set and replaced before any decode ran, so only X reaches the pool; advancing 2s lets
    // any delayed timer fire before the checks.
    runDecodes();
    time.advance(2s);
    runDecodes();
    EXPECT_EQ(view.loader().loadedURL(), Path("/x.jpg"));
    EXPECT_FALSE(view.loader().isLoading());
    EXPECT_EQ(decodes["/y.jpg"], 0) << "a superseded request decodes nothing";
}

TEST_F(ImageFixture, AsyncImageWhoseURLGoesAwayKeepsItsImageOnlyWhenAsked) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep" : "drop");
        AsyncCachedImage view({.maxPixelSize = 64, .keepCurrentImageWhenURLMissing = keep}, environment);
        view.setURL(Path("/x.jpg"));
        view.show();
        runDecodes();
        ASSERT_TRUE(view.loader().hasImage());
        // The URL goes away; whether image and loadedURL survive follows
        // keepCurrentImageWhenURLMissing, and in both cases loading stops.
        view.setURL(std::nullopt);
        time.advance(2s);
        EXPECT_EQ(view.loader().hasImage(), keep);
        EXPECT_EQ(view.loader().loadedURL().has_value(), keep);
        EXPECT_FALSE(view.loader().isLoading());
    }
}

TEST_F(ImageFixture, AFailedDecodeIsTriedThreeTimesWhileTheURLStays) {
    failing.insert("/bad.jpg");
    AsyncCachedImage view({.maxPixelSize = 64}, environment);
    view.setURL(Path("/bad.jpg"));
    view.show();
    runDecodes();
    EXPECT_EQ(decodes["/bad.jpg"], 1);
    // The retries come at 180ms and then at a further 650ms, three attempts in all; nothing more
    // comes even after 10s.
    time.advance(180ms);
    runDecodes();
    EXPECT_EQ(decodes["/bad.jpg"], 2);
    time.advance(650ms);
    runDecodes();
    EXPECT_EQ(decodes["/bad.jpg"], 3);
    time.advance(10s);
    runDecodes();
    EXPECT_EQ(decodes["/bad.jpg"], 3);
    EXPECT_EQ(view.loader().failedURL(), Path("/bad.jpg"));

    // A retry that finds a decode still running starts no second one; a
    // hidden view stops retrying.
    failing.insert("/slow.jpg");
    view.setURL(Path("/slow.jpg"));
    // The first decode was never run, so after 180ms the retry finds it pending and adds none (one
    // pending).
    time.advance(180ms);
    EXPECT_EQ(decodePool.pendingCount(), 1u);
    // Hidden before the pending decode fails, the view schedules no retry, so the count stays 1.
    view.hide();
    runDecodes();
    time.advance(10s);
    runDecodes();
    EXPECT_EQ(decodes["/slow.jpg"], 1);
}

TEST_F(ImageFixture, ADestroyedViewPublishesNothing) {
    auto view = std::make_unique<AsyncCachedImage>(AsyncCachedImage::Options{.maxPixelSize = 64}, environment);
    view->setURL(Path("/x.jpg"));
    view->show();
    // Destroyed before its decode ran; at most the already-queued decode may still run once, and
    // no result is published.
    view.reset();
    runDecodes();
    time.advance(2s);
    runDecodes();
    EXPECT_LE(decodes["/x.jpg"], 1);
}

// With the rails' start delay a decode starts only for a URL a row on screen
// still shows when the delay ends; a row scrolled away costs a timer, and
// its next paint asks again.
TEST_F(ImageFixture, PaintedImageRequestsDelayStartsDecodesOnlyForRowsStillShown) {
    PaintedImageRequests requests(&cache, &decodePool);
    // Asks made through this object wait 25ms on the manual scheduler before any decode starts.
    requests.setStartDelay(25ms, &scheduler);
    QListWidget list;
    list.resize(200, 120);
    // Each row carries /p0.jpg to /p59.jpg under UserRole; at a height of 120 only the first few
    // rows are on screen.
    for (int i = 0; i < 60; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("row %1").arg(i), &list);
        item->setData(Qt::UserRole, QStringLiteral("/p%1.jpg").arg(i));
    }
    list.show();
    requests.setShownPredicate(
        [&list](const Path& url) { return PaintedImageRequests::viewShows(list, Qt::UserRole, url); });
    UiTimeDriver::drain();

    // Row 0 stays on screen; row 50 was only painted while scrolling past.
    EXPECT_EQ(requests.image(Path("/p0.jpg"), 64), std::nullopt);
    EXPECT_EQ(requests.image(Path("/p50.jpg"), 64), std::nullopt);
    // Asking twice for /p0.jpg within the delay still starts one decode; /p50.jpg is off screen
    // when the delay ends, so it is dropped.
    EXPECT_EQ(requests.image(Path("/p0.jpg"), 64), std::nullopt);
    time.advance(24ms);
    runDecodes();
    EXPECT_TRUE(decodes.empty()) << "nothing before the delay ends";
    // The 25th millisecond ends the delay: 24ms started nothing.
    time.advance(1ms);
    runDecodes();
    EXPECT_EQ(decodes["/p0.jpg"], 1) << "exactly one decode for the row still shown";
    EXPECT_EQ(decodes.count("/p50.jpg"), 0u);
    EXPECT_EQ(requests.startedDecodeCount(), 1u);
    EXPECT_EQ(requests.droppedDelayedCount(), 1u);
    EXPECT_FALSE(requests.isLoading(Path("/p50.jpg"), 64)) << "the next paint asks again";

    // A shown row scrolled away within the delay starts nothing.
    EXPECT_EQ(requests.image(Path("/p1.jpg"), 64), std::nullopt);
    // /p1.jpg was on screen when asked for but scrolled away before the delay ended; /p59.jpg
    // comes into view at the bottom.
    list.scrollToBottom();
    UiTimeDriver::drain();
    time.advance(25ms);
    runDecodes();
    EXPECT_EQ(decodes.count("/p1.jpg"), 0u);
    EXPECT_EQ(requests.image(Path("/p59.jpg"), 64), std::nullopt);
    time.advance(25ms);
    runDecodes();
    EXPECT_EQ(decodes["/p59.jpg"], 1) << "scrolled into view, it loads";
}

TEST_F(ImageFixture, PaintedRequestsDecodeOncePerURLAndRepaintOnlyItsRows) {
    PaintedImageRequests requests(&cache, &decodePool);
    QListWidget list;
    list.resize(200, 400);
    for (int i = 0; i < 50; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("row %1").arg(i), &list);
        // Rows cycle through /p0.jpg, /p1.jpg and /p2.jpg, so each URL is shown by every third
        // row.
        item->setData(Qt::UserRole, QStringLiteral("/p%1.jpg").arg(i % 3));
    }
    list.show();
    // Ties imageReady to repainting the rows whose UserRole holds the ready URL.
    requests.repaintRowsShowing(&list, Qt::UserRole);
    QSignalSpy ready(&requests, &PaintedImageRequests::imageReady);
    UiTimeDriver::drain();
    PaintRegionRecorder painted;
    // Installed after the first drain, so only repaints caused by later results are recorded.
    list.viewport()->installEventFilter(&painted);

    EXPECT_EQ(requests.image(Path("/p1.jpg"), 64), std::nullopt);
    EXPECT_EQ(requests.image(Path("/p1.jpg"), 64), std::nullopt);
    EXPECT_TRUE(requests.isLoading(Path("/p1.jpg"), 64));
    runDecodes();
    EXPECT_EQ(decodes["/p1.jpg"], 1) << "a repeated ask joins the running decode";
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toString(), QStringLiteral("/p1.jpg"));
    // Only the rows showing /p1.jpg (rows 1, 4, 7, ...) were repainted.
    EXPECT_TRUE(painted.region.contains(list.visualItemRect(list.item(1))));
    EXPECT_TRUE(painted.region.contains(list.visualItemRect(list.item(4))));
    // Rows 0 and 2 hold other URLs and get no repaint.
    EXPECT_FALSE(painted.region.intersects(list.visualItemRect(list.item(0))));
    EXPECT_FALSE(painted.region.intersects(list.visualItemRect(list.item(2))));
    EXPECT_TRUE(requests.image(Path("/p1.jpg"), 64).has_value());

    failing.insert("/p2.jpg");
    requests.image(Path("/p2.jpg"), 64);
    runDecodes();
    // The second ask after the failure queues nothing; forgetFailures below clears the record, and
    // the next ask decodes again.
    requests.image(Path("/p2.jpg"), 64);
    runDecodes();
    EXPECT_EQ(decodes["/p2.jpg"], 1) << "a failed request is not repeated on every paint";
    requests.forgetFailures();
    requests.image(Path("/p2.jpg"), 64);
    runDecodes();
    EXPECT_EQ(decodes["/p2.jpg"], 2);
}

}  // namespace
}  // namespace async_cached_image_test
}  // namespace kelvora
