/*
 * Checks that a picture whose JPEG rows are decoded only when a region is asked for matches, byte
 * for byte, a whole decode turned by the same display orientation. It also checks that the
 * analysis pictures built on it have the expected sizes. Helpers build seeded noisy pixels, move
 * encoded bytes into a shared buffer, and make the on-demand picture from a row decoder over that
 * buffer. Each test calls ensure or ensureAll before reading pixels, and uses decodedRowCount to
 * see how much decoding was done, including for crops, damaged streams and several threads at
 * once.
 */
#include "engine/imaging/on_demand_picture.h"

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/photo_decoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace on_demand_picture_test {
namespace {

using test::Bytes;

// A noisy picture of odd size: every pixel differs from its neighbours, so a
// row taken from the wrong place, or decoded with the wrong context, shows.
Image noisyPicture(int w, int h, std::uint32_t seed) {
    // Rows are written byte by byte, w * 3 bytes each, because rgb8 holds three bytes per pixel.
    auto image = Image::allocate(w, h, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            image->mutableRow(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 200 + random() % 56);
    return *image;
}

// The bytes are moved into a shared const buffer, so the row decoder can hold a reference to the
// same bytes the test reads.
std::shared_ptr<const Bytes> shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

std::optional<Image> onDemand(const std::shared_ptr<const Bytes>& bytes, ImageDisplayOrientation o = ImageDisplayOrientation::up) {
    // The decoder gets both the bytes and the shared pointer that keeps them alive. It is null for
    // input that is not a JPEG (see the junk case below), and onDemand then gives nullopt.
    auto rows = photo_decoder::jpegRowDecoder(*bytes, bytes, true);
    if (!rows) return std::nullopt;
    return OnDemandPicture::make(std::move(rows), o);
}

// The rectangle of `a` equals that of `b`, byte for byte.
::testing::AssertionResult sameRect(const Image& a, const Image& b, int x, int y, int w, int h) {
    // Row offsets are only comparable when both images have the same layout, so a size or format
    // mismatch fails before any memcmp.
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format())
        return ::testing::AssertionFailure() << "sizes or formats differ";
    // Only the rectangle's span of each row is compared, for example w = 20 in rgb8 gives 60
    // bytes. The rectangle is not clipped, so callers must pass one that lies inside both images.
    const std::size_t bytes = static_cast<std::size_t>(w) * a.bytesPerPixel();
    for (int r = y; r < y + h; ++r)
        if (std::memcmp(a.row(r) + static_cast<std::size_t>(x) * a.bytesPerPixel(),
                        b.row(r) + static_cast<std::size_t>(x) * b.bytesPerPixel(), bytes) != 0)
            return ::testing::AssertionFailure() << "row " << r << " differs";
    return ::testing::AssertionSuccess();
}

TEST(OnDemandPicture, RegionsReadInAnyOrderEqualTheWholeDecodeForEveryKindAndOrientation) {
    // An odd size that is not a multiple of any JPEG block size, so the partial blocks at the
    // right and bottom edges are exercised.
    const Image picture = noisyPicture(203, 157, 1);
    struct Kind {
        const char* name;
        test::JpegOptions options;
    } kinds[] = {
        {"4:2:0", {.kind = test::JpegKind::rgb, .quality = 90}},
        {"4:2:2", {.kind = test::JpegKind::rgb, .quality = 90, .lumaHorizontalSampling = 2, .lumaVerticalSampling = 1}},
        {"4:4:4", {.kind = test::JpegKind::rgb, .quality = 90, .lumaHorizontalSampling = 1, .lumaVerticalSampling = 1}},
        {"grey", {.kind = test::JpegKind::gray, .quality = 90}},
        {"progressive", {.kind = test::JpegKind::progressive, .quality = 90}},
        {"cmyk", {.kind = test::JpegKind::cmykAdobe, .quality = 90}},
    };
    for (const auto& kind : kinds) {
        // Each kind is encoded once, and its whole decode is the reference for all eight
        // orientations.
        const auto bytes = shared(test::encodeJpeg(picture, kind.options));
        const auto whole = photo_decoder::decodeJPEG(*bytes);
        ASSERT_TRUE(whole);
        for (std::uint32_t raw = 1; raw <= 8; ++raw) {
            const auto o = *imageDisplayOrientationFromRawValue(raw);
            SCOPED_TRACE(fmt::format("{} {}", kind.name, toString(o)));
            // The on-demand picture must hold display-oriented pixels, so the reference is the
            // whole decode turned by o.
            const Image expected = applying(o, *whole);
            auto lazy = onDemand(bytes, o);
            ASSERT_TRUE(lazy);
            ASSERT_EQ(lazy->width(), expected.width());
            ASSERT_EQ(lazy->height(), expected.height());
            EXPECT_TRUE(OnDemandPicture::isOnDemand(*lazy));
            // Making the picture decodes no rows; all decoding waits for ensure.
            EXPECT_EQ(OnDemandPicture::decodedRowCount(*lazy), 0);
            // Lower first, then above it (the decoder starts over), then one
            // that overlaps both, then a sliver at each far edge.
            const int W = lazy->width(), H = lazy->height();
            // For the up orientation W = 203 and H = 157, so the first rectangle is (67, 78, 50,
            // 52). Orientations 5 to 8 swap these to W = 157 and H = 203.
            const int rects[][4] = {{W / 3, H / 2, W / 4, H / 3}, {5, 3, W / 2, H / 5},    {W / 4, H / 6, W / 2, H / 2},
                                    {W - 2, 0, 2, H},             {0, H - 1, W, 1},        {0, 0, 1, 1}};
            for (const auto& r : rects) {
                ASSERT_TRUE(OnDemandPicture::ensure(*lazy, r[0], r[1], r[2], r[3]));
                EXPECT_TRUE(sameRect(*lazy, expected, r[0], r[1], r[2], r[3]));
            }
            // Rows already decoded are not decoded again.
            const auto rows = OnDemandPicture::decodedRowCount(*lazy);
            // This is the same rectangle asked for first, so the count must not grow.
            ASSERT_TRUE(OnDemandPicture::ensure(*lazy, W / 3, H / 2, W / 4, H / 3));
            EXPECT_EQ(OnDemandPicture::decodedRowCount(*lazy), rows);
            ASSERT_TRUE(OnDemandPicture::ensureAll(*lazy));
            EXPECT_TRUE(sameRect(*lazy, expected, 0, 0, W, H));
        }
    }
}

TEST(OnDemandPicture, ACropFindsItsPictureAndOrdinaryImagesAreLeftAlone) {
    const auto bytes = shared(test::encodeJpeg(noisyPicture(120, 90, 2)));
    const auto whole = photo_decoder::decodeJPEG(*bytes);
    auto lazy = onDemand(bytes);
    ASSERT_TRUE(lazy && whole);
    // The crop at (40, 30), 50 x 40, is still on demand and refers back to the lazy picture.
    auto crop = lazy->cropped(40, 30, 50, 40);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(OnDemandPicture::isOnDemand(*crop));
    ASSERT_TRUE(OnDemandPicture::ensure(*crop, 10, 5, 20, 10));  // the picture's (50, 35, 20, 10)
    EXPECT_TRUE(sameRect(*lazy, *whole, 50, 35, 20, 10));
    // Only ten rows are counted, the rectangle's height, and not the 35 rows above it that the
    // decoder had to pass.
    EXPECT_EQ(OnDemandPicture::decodedRowCount(*lazy), 10);
    // Rectangles are clipped to the image they are asked of.
    EXPECT_TRUE(OnDemandPicture::ensure(*crop, -5, 35, 500, 500));
    EXPECT_TRUE(sameRect(*lazy, *whole, 40, 65, 50, 5));

    EXPECT_FALSE(OnDemandPicture::isOnDemand(*whole));
    // A plain decoded image needs nothing, so ensureAll succeeds and no rows are counted.
    EXPECT_TRUE(OnDemandPicture::ensureAll(*whole));
    EXPECT_EQ(OnDemandPicture::decodedRowCount(*whole), 0);
}

TEST(OnDemandPicture, ADamagedStreamFailsTheRowsItReachesAndStaysFailed) {
    // A photo cut off after two thirds of its bytes: the rows above the cut
    // decode, a region reaching past it fails (strict decode), and so does
    // every later one that needs undecoded rows; decoded rows stay readable.
    auto bytes = test::encodeJpeg(noisyPicture(160, 240, 3), {.kind = test::JpegKind::rgb, .quality = 95});
    // Keeps the first two thirds of the encoded bytes.
    bytes.resize(bytes.size() * 2 / 3);
    const auto cut = shared(std::move(bytes));
    auto lazy = onDemand(cut);
    ASSERT_TRUE(lazy);
    EXPECT_TRUE(OnDemandPicture::ensure(*lazy, 0, 0, 160, 16));
    EXPECT_FALSE(OnDemandPicture::ensure(*lazy, 0, 200, 160, 40));
    EXPECT_FALSE(OnDemandPicture::ensure(*lazy, 0, 20, 160, 10));
    // Rows 0 to 15 were decoded before the failure, so asking for them again still succeeds.
    EXPECT_TRUE(OnDemandPicture::ensure(*lazy, 0, 0, 160, 16));
    // No JPEG at all: no decoder.
    const auto junk = shared(Bytes(64, 0x42));
    // Sixty-four copies of one byte have no JPEG signature, so no row decoder is made.
    EXPECT_EQ(photo_decoder::jpegRowDecoder(*junk, junk, true), nullptr);
}

TEST(OnDemandPicture, RegionsAskedOnSeveralThreadsAtOnceAreEachDecodedOnce) {
    const auto bytes = shared(test::encodeJpeg(noisyPicture(300, 400, 4)));
    const auto whole = photo_decoder::decodeJPEG(*bytes);
    // Turned right, the 300 x 400 stored picture shows as 400 wide and 300 tall.
    auto lazy = onDemand(bytes, ImageDisplayOrientation::right);
    ASSERT_TRUE(lazy && whole);
    const Image expected = applying(ImageDisplayOrientation::right, *whole);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // For example, t = 1 and i = 2 give x = (53 + 34) % 350 = 87 and y = (29 + 22) %
                // 250 = 51. The rectangles overlap across threads.
                const int x = (t * 53 + i * 17) % 350, y = (t * 29 + i * 11) % 250;
                // The counter is atomic because all six threads may increment it at once.
                if (!OnDemandPicture::ensure(*lazy, x, y, 40, 30) || !sameRect(*lazy, expected, x, y,
                                                                              std::min(40, lazy->width() - x),
                                                                              std::min(30, lazy->height() - y)))
                    ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 400 is the stored picture's row count, so no row is counted twice however many threads asked
    // for it.
    EXPECT_LE(OnDemandPicture::decodedRowCount(*lazy), 400);
}

class AnalysisPicturesTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    // Sides that analysisPictures and picturesOf use when choosing how far the whole picture may
    // be reduced.
    ImportPhotoVisualDecoder::WholePictureSides sides{.longSide = 150, .shortSide = 60};
};

TEST_F(AnalysisPicturesTest, AJpegIsReducedByItsDctScaleAndReadAtFullSizeWhereAsked) {
    // 960 x 720 turned to 720 x 960: 1/4 keeps 240 x 180 (1/8 would give 120
    // on the long side), and the full-size picture decodes nothing until read.
    const auto path = dir / "photo.jpg";
    test::writeBytes(path, test::encodeJpeg(noisyPicture(960, 720, 5), {.kind = test::JpegKind::rgb, .quality = 90}));
    const auto pictures = ImportPhotoVisualDecoder::analysisPictures(path, ImageDisplayOrientation::right, sides);
    ASSERT_TRUE(pictures);
    // 960 / 4 = 240 and 720 / 4 = 180, turned right to 180 wide and 240 tall.
    EXPECT_EQ(pictures->whole.width(), 180);
    EXPECT_EQ(pictures->whole.height(), 240);
    // The reduced whole picture is decoded at once; only the full-size one waits.
    EXPECT_FALSE(OnDemandPicture::isOnDemand(pictures->whole));
    EXPECT_EQ(pictures->full.width(), 720);
    EXPECT_EQ(pictures->full.height(), 960);
    EXPECT_TRUE(OnDemandPicture::isOnDemand(pictures->full));
    EXPECT_EQ(OnDemandPicture::decodedRowCount(pictures->full), 0);
    // A whole full-size decode, turned the same way, serves as the reference for the lazy rows.
    const auto whole = ImportPhotoVisualDecoder::analysisImage(path, ImageDisplayOrientation::right);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(OnDemandPicture::ensure(pictures->full, 100, 300, 200, 100));
    EXPECT_TRUE(sameRect(pictures->full, *whole, 100, 300, 200, 100));
    // The same pictures from bytes already read.
    const auto read = shared(test::encodeJpeg(noisyPicture(960, 720, 5), {.kind = test::JpegKind::rgb, .quality = 90}));
    // This overload takes bytes already in memory and must give the same reduced picture as
    // reading the path.
    const auto fromBytes =
        ImportPhotoVisualDecoder::analysisPictures(*read, read, path, ImageDisplayOrientation::right, sides);
    ASSERT_TRUE(fromBytes);
    EXPECT_TRUE(sameRect(fromBytes->whole, pictures->whole, 0, 0, 180, 240));
}

TEST_F(AnalysisPicturesTest, SmallPhotosOtherFormatsAndDamageAreDecodedOrRefusedAsBefore) {
    // Too small for any reduction: one picture, decoded whole.
    const auto small = dir / "small.jpg";
    test::writeBytes(small, test::encodeJpeg(noisyPicture(90, 60, 6)));
    auto pictures = ImportPhotoVisualDecoder::analysisPictures(small, ImageDisplayOrientation::up, sides);
    ASSERT_TRUE(pictures);
    // At 90 x 60 no reduction keeps the long side at 150, so the whole and the full picture are
    // one and the same pixels.
    EXPECT_TRUE(pictures->whole.sharesPixelsWith(pictures->full));
    EXPECT_FALSE(OnDemandPicture::isOnDemand(pictures->full));
    // A TIFF is decoded whole.
    const auto tiff = dir / "photo.tif";
    // Writes an 8-bit, three-sample TIFF.
    test::writeTiff(tiff, noisyPicture(400, 300, 7), 8, 3);
    pictures = ImportPhotoVisualDecoder::analysisPictures(tiff, ImageDisplayOrientation::up, sides);
    ASSERT_TRUE(pictures);
    EXPECT_EQ(pictures->full.width(), 400);
    EXPECT_FALSE(OnDemandPicture::isOnDemand(pictures->full));
    // A JPEG cut short fails as damaged, as the whole decode does; a missing
    // file as unreadable.
    auto bytes = test::encodeJpeg(noisyPicture(960, 720, 8));
    // Keeps only the first half of the bytes.
    bytes.resize(bytes.size() / 2);
    const auto cut = dir / "cut.jpg";
    test::writeBytes(cut, bytes);
    const auto damaged = ImportPhotoVisualDecoder::analysisPictures(cut, ImageDisplayOrientation::up, sides);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().unreadableCause, UnreadableImageCause::damaged);
    const auto gone = ImportPhotoVisualDecoder::analysisPictures(dir / "gone.jpg", ImageDisplayOrientation::up, sides);
    ASSERT_FALSE(gone);
    // A missing file is reported as a read failure, not as damage.
    EXPECT_EQ(gone.error().unreadableCause, UnreadableImageCause::readFailed);
}

TEST(AnalysisPicturesOfAnImage, BlocksAreTheLargestThatKeepTheSides) {
    const Image full = noisyPicture(1000, 600, 9);
    // Taking one pixel in eight gives 1000 x 600 to 125 x 75, exactly the sides, and the full
    // picture is the input itself.
    const auto eighth = ImportPhotoVisualDecoder::picturesOf(full, {.longSide = 125, .shortSide = 75});
    EXPECT_EQ(eighth.whole.width(), 125);
    EXPECT_EQ(eighth.whole.height(), 75);
    EXPECT_TRUE(eighth.full.sharesPixelsWith(full));
    // An eighth gives a short side of 75 < 76, a quarter gives a long side of 250 < 400, so a
    // half, 500 x 300, is the largest reduction that keeps both sides.
    const auto half = ImportPhotoVisualDecoder::picturesOf(full, {.longSide = 400, .shortSide = 76});
    EXPECT_EQ(half.whole.width(), 500);
    // Even a half gives a long side of 500 < 700, so there is no reduction and the whole picture
    // is the input.
    const auto none = ImportPhotoVisualDecoder::picturesOf(full, {.longSide = 700, .shortSide = 0});
    EXPECT_TRUE(none.whole.sharesPixelsWith(full));
}

}  // namespace
}  // namespace on_demand_picture_test
}  // namespace kelvora
