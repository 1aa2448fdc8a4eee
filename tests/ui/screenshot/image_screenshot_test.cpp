// A camera JPEG stored turned (EXIF orientation 6) goes through the real
// decoders and memory cache into AsyncCachedImage and onto the X server
// upright: each quadrant shows its colour where it belongs.
#include <QPainter>

#include <gtest/gtest.h>

#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/kit/async_cached_image.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {
namespace image_screenshot_test {
namespace {

// The JPEG stores its pixels turned and carries EXIF orientation 6. The view shows the photo
// upright with each colour in its own quadrant only if that tag is applied somewhere between the
// decoders, the memory cache and AsyncCachedImage.
TEST(ScreenshotImages, ADecodedPhotoShowsUprightWithItsColours) {
    test::ScopedTempDir folder;
    const auto photo = folder.path() / "IMG_0001.JPG";
    // The quadrants are stored for the right orientation and tagged 6. If the tag were ignored,
    // the loaded image would come out taller than wide instead of the 320 x 240 checked below.
    test::writeBytes(photo, test::encodeJpeg(test::storedQuadrantImage(320, 240, ImageDisplayOrientation::right),
                                             {.exifOrientation = 6}));
    // Both the UI scheduler and the decode pool are manual, so no load step runs until the test
    // drains or runs them.
    ManualScheduler scheduler;
    ScopedUiScheduler uiScheduler(scheduler);
    ManualExecutor decodePool;
    // The cache is told of 8 << 30 bytes, that is 8 GiB, of physical memory.
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{.physicalMemoryBytes = std::int64_t{8} << 30});

    AsyncCachedImage view({.maxPixelSize = 640}, {.cache = &cache, .scheduler = &scheduler, .decodePool = &decodePool});
    view.setPlaceholderPainter([](QPainter& painter, const QRect& r) { painter.fillRect(r, Qt::black); });
    view.setURL(photo);
    view.resize(320, 240);
    view.show();
    // The first drain lets the view queue its decode, runAll performs it, and the second drain
    // hands the result back on the UI side. Without that last drain, hasImage would still be
    // false.
    UiTimeDriver::drain();
    decodePool.runAll();
    UiTimeDriver::drain();
    ASSERT_TRUE(view.loader().hasImage());
    EXPECT_EQ(view.loader().image().size(), QSize(320, 240)) << "upright: wider than tall";

    const QImage shot = screenshot::showAndGrab(view, QStringLiteral("images"), QStringLiteral("decoded_photo"));
    ASSERT_FALSE(shot.isNull());
    // The ratio maps widget points to screenshot pixels. At a ratio of 2, the probe (180, 20, 120,
    // 80) becomes (360, 40, 240, 160).
    const qreal ratio = shot.width() / static_cast<qreal>(view.width());
    const struct {
        QRect quadrant;
        test::Rgb colour;
    } expected[] = {{QRect(20, 20, 120, 80), test::kTopLeft},
                    {QRect(180, 20, 120, 80), test::kTopRight},
                    {QRect(20, 140, 120, 80), test::kBottomLeft},
                    {QRect(180, 140, 120, 80), test::kBottomRight}};
    for (const auto& e : expected) {
        const QRect device(e.quadrant.topLeft() * ratio, e.quadrant.size() * ratio);
        // At least 90% of the probe's pixels must match the expected colour within the tolerance
        // of 12 given to shareOfColour.
        EXPECT_GT(screenshot::shareOfColour(shot, device, QColor(e.colour.r, e.colour.g, e.colour.b), 12), 0.9)
            << "quadrant at " << e.quadrant.x() << "," << e.quadrant.y();
    }
}

}  // namespace
}  // namespace image_screenshot_test
}  // namespace kelvora
