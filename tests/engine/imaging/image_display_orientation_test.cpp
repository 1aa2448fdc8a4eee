/*
 * Tests the display orientation type in three layers: how raw values 1 to 8, enum cases and names
 * map to one another; how applying an orientation moves pixels, checked against an explicit
 * coordinate table for gray, RGB and RGBA images, along with pixel sharing for up and composition
 * of two orientations; and how the orientation is read from file metadata. The metadata tests
 * build files in a temporary folder: TIFF-structured raws whose first IFD disagrees with their
 * embedded JPEG, a RAF that points to a JPEG, a CR3, and JPEGs with missing, invalid or valid EXIF
 * values, which must read as up when the value is absent or out of range.
 */
#include "engine/imaging/image_display_orientation.h"

#include <cstring>

#include <gtest/gtest.h>

#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/photo_metadata.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace image_display_orientation_test {
namespace {

using O = ImageDisplayOrientation;

// 0 and 9 lie outside the range 1 to 8; every value inside it must round-trip through rawValue and
// through its name.
TEST(ImageDisplayOrientationTest, RawValuesAndNames) {
    EXPECT_EQ(imageDisplayOrientationFromRawValue(0), std::nullopt);
    EXPECT_EQ(imageDisplayOrientationFromRawValue(9), std::nullopt);
    EXPECT_EQ(imageDisplayOrientationFromRawValue(1), O::up);
    EXPECT_EQ(imageDisplayOrientationFromRawValue(8), O::left);
    for (std::uint32_t raw = 1; raw <= 8; ++raw) {
        const O o = *imageDisplayOrientationFromRawValue(raw);
        EXPECT_EQ(rawValue(o), raw);
        EXPECT_EQ(imageDisplayOrientationFromString(toString(o)), o);
    }
    EXPECT_EQ(toString(O::rightMirrored), "rightMirrored");
    // Names are matched by exact case, so "Up" is rejected.
    EXPECT_EQ(imageDisplayOrientationFromString("Up"), std::nullopt);
}

// Pixel (x, y) of a stored image carries x and y in its bytes; `where`
// maps each upright position back to the stored one by the table.
struct Mapping {
    O o;
    // Given an output position and the stored width and height, sx returns the stored column to
    // read and sy the stored row.
    int (*sx)(int x, int y, int w, int h);
    int (*sy)(int x, int y, int w, int h);
};

TEST(ImageDisplayOrientationTest, ApplyingFollowsTheTableForEveryFormat) {
    // For right, output (x, y) reads stored (y, h - 1 - x), so with h = 23 the output's top-left
    // pixel comes from stored (0, 22), the bottom-left.
    const Mapping mappings[] = {
        {O::upMirrored, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int) { return y; }},
        {O::down, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int h) { return h - 1 - y; }},
        {O::downMirrored, [](int x, int, int, int) { return x; }, [](int, int y, int, int h) { return h - 1 - y; }},
        {O::leftMirrored, [](int, int y, int, int) { return y; }, [](int x, int, int, int) { return x; }},
        {O::right, [](int, int y, int, int) { return y; }, [](int x, int, int, int h) { return h - 1 - x; }},
        {O::rightMirrored, [](int, int y, int w, int) { return w - 1 - y; }, [](int x, int, int, int h) { return h - 1 - x; }},
        {O::left, [](int, int y, int w, int) { return w - 1 - y; }, [](int x, int, int, int) { return x; }},
    };
    const int w = 37, h = 23;  // odd sizes: rgb8 rows carry stride padding
    for (auto format : {Image::Format::gray8, Image::Format::rgb8, Image::Format::rgba8}) {
        auto stored = Image::allocate(w, h, format);
        const int bpp = stored->bytesPerPixel();
        // Even channels hold x + 7c and odd channels hold y, truncated to a byte, so rgb8 pixel
        // (5, 3) holds 5, 3, 19 and gray8 holds only x.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < bpp; ++c) stored->mutableRow(y)[x * bpp + c] = static_cast<std::uint8_t>(c % 2 ? y : x + 7 * c);
        for (const auto& m : mappings) {
            SCOPED_TRACE(testing::Message() << toString(format) << " " << toString(m.o));
            const Image out = applying(m.o, *stored);
            ASSERT_EQ(out.format(), format);
            // The four orientations that swap dimensions turn the 37 x 23 image into 23 x 37.
            ASSERT_EQ(out.width(), swapsDimensions(m.o) ? h : w);
            ASSERT_EQ(out.height(), swapsDimensions(m.o) ? w : h);
            int mismatches = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const int sx = m.sx(x, y, w, h), sy = m.sy(x, y, w, h);
                    // Compares the whole pixel at the position the table names and counts
                    // mismatches, so each format and orientation reports one total.
                    if (std::memcmp(out.row(y) + x * bpp, stored->row(sy) + sx * bpp, static_cast<std::size_t>(bpp)) != 0)
                        ++mismatches;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(ImageDisplayOrientationTest, UpReturnsTheSameImageAndLargeTurnsSwapSides) {
    auto image = Image::allocate(4000, 3000, Image::Format::rgb8);
    // Clears stride times height bytes, so padding bytes are also zero.
    std::memset(image->mutableData(), 0, image->stride() * 3000);
    // Only the stored top-left byte is non-zero, which makes its new position easy to find.
    image->mutableRow(0)[0] = 9;
    // Up gives back an image on the same pixel buffer rather than a copy.
    EXPECT_TRUE(applying(O::up, *image).sharesPixelsWith(*image));
    const Image right = applying(O::right, *image);
    EXPECT_EQ(right.width(), 3000);
    EXPECT_EQ(right.height(), 4000);
    EXPECT_EQ(right.row(0)[(3000 - 1) * 3], 9);  // stored top-left ends top-right
    const Image down = applying(O::down, *image);
    EXPECT_EQ(down.width(), 4000);
    EXPECT_EQ(down.row(2999)[3999 * 3], 9);  // first row is now the last, reversed
}

TEST(ImageDisplayOrientationTest, ComposingHeifTransformsMatchesApplyingInTurn) {
    auto image = Image::allocate(5, 3, Image::Format::gray8);
    // Writes 0 to 14 row by row (row i / 5, column i % 5), so every pixel of the 5 x 3 image
    // differs.
    for (int i = 0; i < 15; ++i) image->mutableData()[i / 5 * image->stride() + i % 5] = static_cast<std::uint8_t>(i);
    for (std::uint32_t a = 1; a <= 8; ++a)
        for (std::uint32_t b = 1; b <= 8; ++b) {
            // Casts raw values directly to the enum and covers all 64 ordered pairs.
            const O first = static_cast<O>(a), then = static_cast<O>(b);
            const Image stepwise = applying(then, applying(first, *image));
            const Image composed = applying(photo_metadata::composeOrientations(first, then), *image);
            // Rows are compared over width bytes only (gray8 has one byte per pixel), so stride
            // padding is ignored.
            ASSERT_EQ(stepwise.width(), composed.width());
            for (int y = 0; y < stepwise.height(); ++y)
                ASSERT_EQ(std::memcmp(stepwise.row(y), composed.row(y), static_cast<std::size_t>(stepwise.width())), 0)
                    << a << " then " << b;
        }
}

class MetadataOrientationTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    std::filesystem::path write(const std::string& name, const test::Bytes& bytes) {
        test::writeBytes(dir / name, bytes);
        return dir / name;
    }
    // A 16 x 16 upright JPEG; nullopt writes no EXIF orientation at all.
    test::Bytes jpeg(std::optional<int> orientation) {
        auto image = test::storedQuadrantImage(16, 16, O::up);
        return test::encodeJpeg(image, {.kind = test::JpegKind::rgb, .quality = 90, .exifOrientation = orientation});
    }
    // A TIFF-structured file whose IFD0 says `ifd0` and which embeds a JPEG
    // whose EXIF says `exif`.
    test::Bytes tiffRaw(int ifd0, int exif, bool big = false) {
        test::TiffBuilder t(big);
        // The embedded JPEG is padded to 70000 bytes.
        const test::Bytes embedded = test::padJpeg(jpeg(exif), 70000);
        // The first IFD sits at offset 8, right after the header, and the JPEG is placed at offset
        // 512.
        t.setFirstIFD(8);
        // The first entry carries ifd0; the other two give offset 512 and the embedded JPEG's byte
        // length, while that JPEG's own EXIF says exif, so each result shows which source won.
        t.ifd(8, {{0x112, 3, 1, static_cast<std::uint32_t>(ifd0)}, {0x201, 4, 1, 512},
                  {0x202, 4, 1, static_cast<std::uint32_t>(embedded.size())}});
        t.raw(512, embedded);
        return t.bytes;
    }
};

TEST_F(MetadataOrientationTest, NikonFilesTrustOnlyTheirFirstIFD) {
    // IFD0 says 8 and the JPEG says 6: the result is left, from 8.
    EXPECT_EQ(metadataOrientation(write("a.nef", tiffRaw(8, 6))), O::left);
    // IFD0's 9 is invalid, and the result is up rather than the JPEG's 6.
    EXPECT_EQ(metadataOrientation(write("b.NRW", tiffRaw(9, 6))), O::up);
    EXPECT_EQ(metadataOrientation(write("c.nef", tiffRaw(6, 1, true))), O::right);
}

TEST_F(MetadataOrientationTest, OtherTiffStructuredRawFilesUseTheirFirstIFDToo) {
    EXPECT_EQ(metadataOrientation(write("a.cr2", tiffRaw(6, 1))), O::right);
    EXPECT_EQ(metadataOrientation(write("a.dng", tiffRaw(8, 1))), O::left);
    // ORF and RW2 carry another magic number than 42 in an otherwise plain TIFF header.
    auto orf = tiffRaw(6, 1);
    // Overwrites header bytes 2 and 3, where the plain TIFF magic number 42 would be.
    orf[2] = 'R', orf[3] = 'O';
    EXPECT_EQ(metadataOrientation(write("a.orf", orf)), O::right);
    auto rw2 = tiffRaw(8, 1);
    rw2[2] = 0x55, rw2[3] = 0;
    EXPECT_EQ(metadataOrientation(write("a.rw2", rw2)), O::left);
}

TEST_F(MetadataOrientationTest, RafUsesItsEmbeddedJpegsExif) {
    const test::Bytes embedded = jpeg(8);
    // A 100-byte header followed by the JPEG.
    test::Bytes raf(100 + embedded.size(), 0);
    std::memcpy(raf.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
    const std::uint32_t offset = 100, length = static_cast<std::uint32_t>(embedded.size());
    // Stores the offset at byte 84 and the length at byte 88, most significant byte first: the
    // shift 24 - 8i takes the top byte at i = 0.
    for (int i = 0; i < 4; ++i) {
        raf[84 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        raf[88 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    std::copy(embedded.begin(), embedded.end(), raf.begin() + 100);
    // The value 8 comes from the embedded JPEG's EXIF.
    EXPECT_EQ(metadataOrientation(write("a.raf", raf)), O::left);
}

TEST_F(MetadataOrientationTest, Cr3ReadsItsCmt1Block) {
    // An ISO base media file like HEIF, but its orientation is the TIFF
    // Orientation of the "CMT1" block in Canon's metadata box.
    EXPECT_EQ(metadataOrientation(write("a.cr3", test::makeCr3(8))), O::left);
    // Without an orientation in the block, the result is up.
    EXPECT_EQ(metadataOrientation(write("b.cr3", test::makeCr3(std::nullopt))), O::up);
}

TEST_F(MetadataOrientationTest, MissingOrInvalidOrientationIsUp) {
    EXPECT_EQ(metadataOrientation(write("none.jpg", jpeg(std::nullopt))), O::up);
    // 0 and 9 are out of range and read as up, while 6 reads as right.
    EXPECT_EQ(metadataOrientation(write("zero.jpg", jpeg(0))), O::up);
    EXPECT_EQ(metadataOrientation(write("nine.jpg", jpeg(9))), O::up);
    EXPECT_EQ(metadataOrientation(write("six.jpg", jpeg(6))), O::right);
    // 100 bytes of 7 form no known format and give up.
    EXPECT_EQ(metadataOrientation(write("junk.jpg", test::Bytes(100, 7))), O::up);
    EXPECT_EQ(metadataOrientation(dir / "missing.jpg"), O::up);
    // A directory, like a missing file, gives up instead of an error.
    EXPECT_EQ(metadataOrientation(dir.path()), O::up);
}

}  // namespace
}  // namespace image_display_orientation_test
}  // namespace kelvora
