/*
 * Checks the photo decoders for JPEG, TIFF, HEIF and camera raw files that carry embedded JPEG
 * previews. Pixels come back in stored orientation; the tests turn them upright with applying and
 * the orientation read from metadata, then compare quadrant colours. Fixture files are written to
 * a per-test temporary directory and read back through ImportPhotoVisualDecoder::rawImage or the
 * photo_decoder functions. Further cases cover reduced-size decoding, row-progress callbacks,
 * limits on embedded previews and on progressive scans, and input that must be refused with one
 * error message.
 */
#include "engine/imaging/photo_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <tiffio.h>

#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace photo_decoder_test {
namespace {

using test::Bytes;

constexpr int kW = 64, kH = 48;  // upright size of every quadrant fixture
// The per-channel tolerance passed to hasUprightQuadrants for lossy JPEG; the lossless TIFF cases
// use 0.
constexpr int kJpegTolerance = 12;

class PhotoDecoderTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
};

TEST_F(PhotoDecoderTest, JpegWithEveryExifOrientationDecodesUnturnedAndRendersUpright) {
    for (std::uint32_t raw = 1; raw <= 8; ++raw) {
        const auto o = *imageDisplayOrientationFromRawValue(raw);
        SCOPED_TRACE(std::string(toString(o)));
        // The quadrants are stored so that turning by o shows them upright; for orientations 5 to
        // 8 the stored width and height are swapped.
        const Image stored = test::storedQuadrantImage(kW, kH, o);
        const auto path = dir / fmt::format("o{}.jpg", raw);
        test::writeBytes(path, test::encodeJpeg(stored, {.kind = test::JpegKind::rgb, .quality = 95, .exifOrientation = static_cast<int>(raw)}));

        auto decoded = ImportPhotoVisualDecoder::rawImage(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), stored.width());  // the decoder never turns
        EXPECT_EQ(decoded->height(), stored.height());
        EXPECT_EQ(metadataOrientation(path), o);
        const Image upright = applying(o, *decoded);
        EXPECT_EQ(upright.width(), kW);
        EXPECT_EQ(upright.height(), kH);
        EXPECT_TRUE(test::hasUprightQuadrants(upright, kJpegTolerance));
    }
}

TEST_F(PhotoDecoderTest, JpegColourModelsFollowTheFixedRules) {
    const Image upright = test::storedQuadrantImage(kW, kH, ImageDisplayOrientation::up);
    struct Case {
        test::JpegKind kind;
        Image::Format format;
        const char* name;
    } cases[] = {{test::JpegKind::rgb, Image::Format::rgb8, "baseline"},
                 {test::JpegKind::progressive, Image::Format::rgb8, "progressive"},
                 {test::JpegKind::cmykAdobe, Image::Format::rgb8, "cmyk"},
                 {test::JpegKind::gray, Image::Format::gray8, "gray"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".jpg");
        // No orientation tag is written here, so the decoded image must already be upright.
        test::writeBytes(path, test::encodeJpeg(upright, {.kind = c.kind, .quality = 95, .exifOrientation = std::nullopt}));
        auto image = ImportPhotoVisualDecoder::rawImage(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format(), c.format);
        if (c.kind == test::JpegKind::gray) {
            // luma of the top-left red quadrant: (230*306 + 20*601 + 20*117) / 1024 = 82.7
            EXPECT_NEAR(image->row(kH / 4)[kW / 4], 83, 4);
            // The bottom-right quadrant's grey level, with the same tolerance of 4.
            EXPECT_NEAR(image->row(3 * kH / 4)[3 * kW / 4], 240, 4);
        } else {
            EXPECT_TRUE(test::hasUprightQuadrants(*image, kJpegTolerance));
        }
    }
}

TEST_F(PhotoDecoderTest, ReducedSizeUsesDctScalingAndFitsWithin) {
    // 800 x 600 fits 360 by 1/8 scaling? 100 x 75 is too small, so 4/8 (400 x 300) is decoded and reduced.
    const Image big = test::storedQuadrantImage(800, 600, ImageDisplayOrientation::up);
    const Bytes jpeg = test::encodeJpeg(big);
    // The expected width is min(800, max), so 2000 checks that no upscaling happens. For max = 50
    // the height is lround(37.5) = 38, since lround rounds halves away from zero.
    for (int max : {360, 100, 50, 800, 2000}) {
        SCOPED_TRACE(max);
        auto image = photo_decoder::decodeJPEG(jpeg, {.maxPixelSize = max});
        ASSERT_TRUE(image);
        const int expectedW = std::min(800, max);
        EXPECT_EQ(image->width(), expectedW);
        EXPECT_EQ(image->height(), std::lround(expectedW * 0.75));
        EXPECT_TRUE(test::hasUprightQuadrants(*image, kJpegTolerance));
    }
}

TEST_F(PhotoDecoderTest, FullSizeJpegDecodeAnnouncesItsRowsInOrder) {
    // This encoding is used only for the reduced-size call at the end.
    const Bytes jpeg = test::encodeJpeg(test::storedQuadrantImage(300, 203, ImageDisplayOrientation::up));
    for (auto kind : {test::JpegKind::rgb, test::JpegKind::cmykAdobe}) {
        const Bytes bytes = test::encodeJpeg(test::storedQuadrantImage(300, 203, ImageDisplayOrientation::up),
                                             {.kind = kind, .quality = 90, .exifOrientation = std::nullopt});
        std::vector<int> announced;
        Image seen;
        // The callback gets the image being filled and the count of rows ready so far. The first
        // image seen must share pixels with every later one and with the result, so the rows are
        // written in place into one buffer.
        auto image = photo_decoder::decodeJPEG(bytes, {}, [&](const Image& i, int rows) {
            if (seen.isNull()) seen = i;
            EXPECT_TRUE(seen.sharesPixelsWith(i));
            announced.push_back(rows);
        });
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->sharesPixelsWith(seen));
        ASSERT_GE(announced.size(), 2u);
        // The first announcement is 0 rows, the last is all 203 rows, and the counts never go
        // down.
        EXPECT_EQ(announced.front(), 0);
        EXPECT_EQ(announced.back(), 203);
        EXPECT_TRUE(std::is_sorted(announced.begin(), announced.end()));
    }
    // A reduced decode is not announced row by row.
    EXPECT_FALSE(photo_decoder::decodeJPEG(jpeg, {.maxPixelSize = 100}, [](const Image&, int) {}));
}

TEST_F(PhotoDecoderTest, TiffVariantsDecodeWithTheirOrientation) {
    struct Case {
        int bits, samples;
        bool planar;
        Image::Format format;
        int orientation;
    } cases[] = {{8, 3, false, Image::Format::rgb8, 6},   {16, 3, false, Image::Format::rgb8, 3},
                 {8, 4, false, Image::Format::rgba8, 8},  {16, 4, true, Image::Format::rgba8, 5},
                 {8, 1, false, Image::Format::gray8, 1},  {16, 1, false, Image::Format::gray8, 7}};
    for (const auto& c : cases) {
        const auto o = *imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(c.orientation));
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, orientation " << c.orientation);
        const auto path = dir / "t.tif";
        test::writeTiff(path, test::storedQuadrantImage(kW, kH, o), c.bits, c.samples, c.orientation, c.planar);
        auto decoded = ImportPhotoVisualDecoder::rawImage(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->format(), c.format);
        EXPECT_EQ(metadataOrientation(path), o);
        const Image upright = applying(o, *decoded);
        ASSERT_EQ(upright.width(), kW);
        ASSERT_EQ(upright.height(), kH);
        if (c.samples == 1) {
            EXPECT_EQ(upright.row(kH / 4)[kW / 4], 83);  // exact: lossless, 16-bit rounds back
            EXPECT_EQ(upright.row(3 * kH / 4)[3 * kW / 4], 240);
        } else {
            EXPECT_TRUE(test::hasUprightQuadrants(upright, 0));
            if (c.samples == 4) {
                // Byte 3 of row 0 is the first pixel's alpha, which must come through as 200.
                EXPECT_EQ(upright.row(0)[3], 200);
            }
        }
    }
}

TEST_F(PhotoDecoderTest, HeifRotationIsAppliedOnceByOurRule) {
    // Without an HEVC encoder no HEIF fixture can be written, so the test is skipped rather than
    // failed.
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "libheif has no HEVC encoder here";
    for (std::uint32_t raw : {1u, 2u, 3u, 5u, 6u, 8u}) {
        const auto o = *imageDisplayOrientationFromRawValue(raw);
        SCOPED_TRACE(std::string(toString(o)));
        const auto path = dir / fmt::format("o{}.heic", raw);
        const Image stored = test::storedQuadrantImage(kW, kH, o);
        ASSERT_TRUE(test::writeHeif(path, stored, o));
        auto decoded = ImportPhotoVisualDecoder::rawImage(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), stored.width());  // libheif's own transformations are off
        EXPECT_EQ(decoded->height(), stored.height());
        EXPECT_EQ(metadataOrientation(path), o);
        const Image upright = applying(o, *decoded);
        EXPECT_EQ(upright.width(), kW);
        // HEIF uses a wider tolerance than JPEG.
        EXPECT_TRUE(test::hasUprightQuadrants(upright, 16));
    }
}

TEST_F(PhotoDecoderTest, RawFilesDecodeTheSmallestEmbeddedPreviewThatCoversTheRequest) {
    const Bytes small = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(160, 120, ImageDisplayOrientation::up)), 70000);
    const Bytes large = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(640, 480, ImageDisplayOrientation::up)), 300000);
    test::TiffBuilder tiff;
    tiff.setFirstIFD(8);
    // The large preview is placed right after the small one, with a 16-byte gap.
    const std::uint32_t smallAt = 4096, largeAt = smallAt + static_cast<std::uint32_t>(small.size()) + 16;
    // The first IFD, at offset 8, points at the large preview and links to the IFD at 200, which
    // points at the small one. The previews are thus listed largest first, so the decoder must
    // compare sizes rather than take the first it finds.
    tiff.ifd(8, {{0x201, 4, 1, largeAt}, {0x202, 4, 1, static_cast<std::uint32_t>(large.size())}}, 200);
    tiff.ifd(200, {{0x201, 4, 1, smallAt}, {0x202, 4, 1, static_cast<std::uint32_t>(small.size())}});
    tiff.raw(smallAt, small);
    tiff.raw(largeAt, large);
    const auto path = dir / "shot.NEF";
    test::writeBytes(path, tiff.bytes);

    auto full = ImportPhotoVisualDecoder::rawImage(path);
    ASSERT_TRUE(full);
    // Without a size limit the largest preview, 640 wide, is used.
    EXPECT_EQ(full->width(), 640);
    auto thumb = photo_decoder::decodePhotoFile(path, {.maxPixelSize = 150});
    ASSERT_TRUE(thumb);
    // 160 is the narrowest preview that still covers 150, so it is decoded and reduced.
    EXPECT_EQ(thumb->width(), 150);  // from the 160-wide preview
    auto view = photo_decoder::decodePhotoFile(path, {.maxPixelSize = 400});
    ASSERT_TRUE(view);
    // 160 does not cover 400, so the 640-wide preview is reduced instead.
    EXPECT_EQ(view->width(), 400);
    EXPECT_TRUE(test::hasUprightQuadrants(*view, kJpegTolerance));
}

TEST_F(PhotoDecoderTest, AtMostFourEmbeddedPreviewsAreDecodedPerFile) {
    // Five distinct previews whose headers promise 4000 x 3000 but hold no
    // image, then a good small one: decoding stops after four failures.
    test::TiffBuilder tiff;
    tiff.setFirstIFD(8);
    Bytes hollow{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0x0B, 0xB8, 0x0F, 0xA0, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    hollow.insert(hollow.end(), {0xFF, 0xD9});
    hollow = test::padJpeg(hollow, 70000);
    const Bytes good = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(160, 120, ImageDisplayOrientation::up)), 70000);
    std::uint32_t at = 8192;
    // Writes an IFD at ifdAt that points at the JPEG at the running offset and links to next,
    // where 0 ends the chain. It then moves the offset past the data plus a 16-byte gap.
    const auto place = [&](std::uint32_t ifdAt, const Bytes& jpeg, std::uint32_t next) {
        tiff.ifd(ifdAt, {{0x201, 4, 1, at}, {0x202, 4, 1, static_cast<std::uint32_t>(jpeg.size())}}, next);
        tiff.raw(at, jpeg);
        at += static_cast<std::uint32_t>(jpeg.size()) + 16;
    };
    // With three hollow previews the good one is the fourth tried and decodes; with four, the
    // limit is spent before the good one is reached.
    for (int count : {3, 4}) {
        SCOPED_TRACE(count);
        tiff = test::TiffBuilder();
        tiff.setFirstIFD(8);
        at = 8192;
        // IFDs are 64 bytes apart: 8, 72, 136, and so on.
        for (int i = 0; i < count; ++i) place(8 + 64 * i, hollow, 8 + 64 * (i + 1));
        place(8 + 64 * count, good, 0);
        const auto path = dir / "hollow.nef";
        test::writeBytes(path, tiff.bytes);
        EXPECT_EQ(photo_decoder::decodePhotoFile(path).has_value(), count < 4);
    }
}

TEST_F(PhotoDecoderTest, RafPreviewWithAnExifThumbnailDecodes) {
    // The RAF's preview carries its EXIF thumbnail in APP1; the marker scan
    // must not end the preview at the thumbnail's end marker.
    const Bytes thumbnail = test::encodeJpeg(test::storedQuadrantImage(32, 24, ImageDisplayOrientation::up));
    // The APP1 payload is the Exif identifier followed by a complete thumbnail JPEG, including its
    // own end marker.
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    const Bytes main = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(320, 240, ImageDisplayOrientation::up)), 70000);
    // A JPEG segment length is big-endian and counts its own two bytes, hence the + 2.
    Bytes preview{0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>((app1.size() + 2) >> 8),
                  static_cast<std::uint8_t>(app1.size() + 2)};
    preview.insert(preview.end(), app1.begin(), app1.end());
    // The main JPEG is appended without its first two bytes, its start marker, so the preview is
    // one stream with the thumbnail nested inside APP1.
    preview.insert(preview.end(), main.begin() + 2, main.end());
    const auto path = dir / "DSCF0001.RAF";
    test::writeBytes(path, test::makeRaf(preview));
    auto image = ImportPhotoVisualDecoder::rawImage(path);
    ASSERT_TRUE(image);
    // Width 320 shows that the main image was decoded, not the 32-wide thumbnail.
    EXPECT_EQ(image->width(), 320);
}

TEST_F(PhotoDecoderTest, BigTiffIsRecognisedByContent) {
    const auto path = dir / "big.tif";
    // In libtiff, the 8 in the mode string asks for a BigTIFF file rather than a classic TIFF.
    TIFF* tif = TIFFOpen(path.c_str(), "w8");
    ASSERT_TRUE(tif);
    const auto stored = test::storedQuadrantImage(kW, kH, ImageDisplayOrientation::right);
    auto rgb = stored.converted(Image::Format::rgb8);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb->width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb->height());
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, 6);
    for (int y = 0; y < rgb->height(); ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb->row(y)), y, 0), 1);
    TIFFClose(tif);

    auto image = photo_decoder::decodePhotoFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(metadataOrientation(path), ImageDisplayOrientation::right);
    // The TIFF is lossless, so a small tolerance of 4 is enough.
    EXPECT_TRUE(test::hasUprightQuadrants(applying(metadataOrientation(path), *image), 4));
}

TEST_F(PhotoDecoderTest, UnreadableInputFailsWithTheDecoderError) {
    const Bytes good = test::encodeJpeg(test::storedQuadrantImage(kW, kH, ImageDisplayOrientation::up));
    // A SOF that declares 65,000 x 65,000 pixels: refused before any pixel buffer is allocated.
    Bytes huge = good;
    // In a baseline SOF segment the marker is followed by a two-byte length and a precision byte,
    // so bytes i+5..i+6 hold the height and i+7..i+8 the width. The loop bound keeps all four
    // writes inside the buffer.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD, huge[i + 8] = 0xE8;
            break;
        }
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty.jpg", {}},
        {"garbage.jpg", Bytes(4096, 0x5A)},                          // no known signature
        {"header-only.jpg", Bytes(good.begin(), good.begin() + 20)},  // cut inside the headers
        {"huge.jpg", huge},
        {"bad.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},  // TIFF header with an empty first IFD
        {"bad.heic", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0}},
        {"noembedded.nef", Bytes(100000, 0x00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        test::writeBytes(path, c.bytes);
        auto result = ImportPhotoVisualDecoder::rawImage(path);
        ASSERT_FALSE(result);
        // Every failure must give this one message, ending with the file's path.
        EXPECT_EQ(result.error().description(), "Could not read image for Core ML: " + path.string());
    }
    EXPECT_FALSE(ImportPhotoVisualDecoder::rawImage(dir / "missing.jpg"));
    EXPECT_FALSE(ImportPhotoVisualDecoder::rawImage(dir.path()));  // a directory
    // Opening a FIFO for reading waits for a writer, so the check that follows shows rawImage
    // refuses such a file instead of opening it.
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(ImportPhotoVisualDecoder::rawImage(dir / "fifo.jpg"));  // refused, does not block
}

TEST_F(PhotoDecoderTest, ProgressiveJpegWithEndlessScansIsRefused) {
    // The last scan of a progressive JPEG repeated 600 times: each repetition
    // is another pass over the image, a classic decoding-time bomb.
    const Bytes progressive = test::encodeJpeg(test::storedQuadrantImage(kW, kH, ImageDisplayOrientation::up),
                                               {.kind = test::JpegKind::progressive, .quality = 90, .exifOrientation = std::nullopt});
    std::size_t lastScan = 0;
    // Keeps the position of the last SOS marker, where the final scan starts.
    for (std::size_t i = 2; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
    ASSERT_GT(lastScan, 0u);
    // The scan runs from that marker up to, but not including, the stream's last two bytes, its
    // end marker.
    const Bytes scan(progressive.begin() + static_cast<std::ptrdiff_t>(lastScan), progressive.end() - 2);
    // The bomb is the stream without its end marker, followed by 600 copies of the final scan and
    // then the end marker again.
    Bytes bomb(progressive.begin(), progressive.end() - 2);
    for (int i = 0; i < 600; ++i) bomb.insert(bomb.end(), scan.begin(), scan.end());
    bomb.push_back(0xFF), bomb.push_back(0xD9);
    // The unaltered stream decodes, so the refusal below comes from the repeated scans alone.
    EXPECT_TRUE(photo_decoder::decodeJPEG(progressive));
    EXPECT_FALSE(photo_decoder::decodeJPEG(bomb));
}

TEST_F(PhotoDecoderTest, TruncatedJpegBodyStillDecodesLikeTheSystemDecoder) {
    // Cut inside the entropy-coded data: the decoder fills the rest rather than failing.
    const Bytes good = test::encodeJpeg(test::storedQuadrantImage(800, 600, ImageDisplayOrientation::up));
    const auto path = dir / "cut.jpg";
    // Drops the last quarter of the bytes, which cuts inside the entropy-coded data.
    test::writeBytes(path, Bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(good.size() / 4)));
    auto image = ImportPhotoVisualDecoder::rawImage(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 800);
    // Row 10 lies in the top-left quadrant, above the cut, and its first byte must equal that
    // quadrant's red value exactly.
    EXPECT_EQ(image->row(10)[0], test::kTopLeft.r);  // rows before the cut are intact
}

}  // namespace
}  // namespace photo_decoder_test
}  // namespace kelvora
