// Damaged photos: viewing shows what decodes, identity renders refuse them.

#include <gtest/gtest.h>

#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/photo_decoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace corrupt_data_decoding_test {
namespace {

using test::Bytes;

// A maxPixelSize of 0 and failOnCorruptData make the strict decode that identity renders use.
constexpr photo_decoder::DecodeOptions kStrict{.maxPixelSize = 0, .failOnCorruptData = true};

// An uncompressed 8-bit RGB TIFF with its directory before the pixels, so a
// cut keeps the directory and loses rows.
Bytes stripTiff(int width, int height) {
    test::TiffBuilder tiff;
    // Pixels start at offset 256, which leaves room for the directory that starts at offset 8.
    const std::uint32_t data = 256;
    // For the 120×90 image used below, that is 32,400 bytes of RGB.
    const std::uint32_t size = static_cast<std::uint32_t>(width * height * 3);
    tiff.ifd(8, {{256, 4, 1, static_cast<std::uint32_t>(width)},
                 {257, 4, 1, static_cast<std::uint32_t>(height)},
                 {258, 3, 1, 8},
                 {259, 3, 1, 1},
                 {262, 3, 1, 2},
                 {273, 4, 1, data},
                 {277, 3, 1, 3},
                 {278, 4, 1, static_cast<std::uint32_t>(height)},
                 {279, 4, 1, size}});
    Bytes pixels(size);
    // Each byte is i * 7 wrapped to 8 bits, so rows differ and a partial decode is visible.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    tiff.raw(data, pixels);
    tiff.setFirstIFD(8);
    return tiff.bytes;
}

TEST(CorruptDataDecoding, ViewingShowsWhatDecodesIdentityRendersRefuse) {
    const Bytes jpeg = test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up));
    const Bytes progressive = test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up),
                                               {.kind = test::JpegKind::progressive, .quality = 90, .exifOrientation = std::nullopt});
    const Bytes tiff = stripTiff(120, 90);
    // The cut keeps floor(size × kept) bytes from the start, so a TIFF cut to 60 % keeps its
    // directory at offset 8 and loses the end of its strip.
    auto cut = [](const Bytes& b, double kept) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(b.size()) * kept));
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* file;
    } cases[] = {
        {"baseline JPEG cut to 30 %", cut(jpeg, 0.3), "cut.jpg"},
        {"progressive JPEG cut to 50 %", cut(progressive, 0.5), "cut-progressive.jpg"},
        {"TIFF cut to 60 %", cut(tiff, 0.6), "cut.tif"},
    };
    test::ScopedTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.file;
        test::writeBytes(path, c.bytes);
        // The lenient decode returns whatever rows decoded; the strict one must refuse the same
        // damaged file.
        EXPECT_TRUE(ImportPhotoVisualDecoder::rawImage(path));
        EXPECT_FALSE(ImportPhotoVisualDecoder::rawImage(path, kStrict));
    }
    // Intact files decode the same either way.
    for (const auto& whole : {jpeg, progressive, tiff}) {
        // Sniffing the bytes picks an extension that matches the contents.
        const auto path = dir / (photo_decoder::sniff(whole) == photo_decoder::FileKind::tiff ? "whole.tif" : "whole.jpg");
        test::writeBytes(path, whole);
        auto lenient = ImportPhotoVisualDecoder::rawImage(path);
        auto strict = ImportPhotoVisualDecoder::rawImage(path, kStrict);
        ASSERT_TRUE(lenient && strict);
        // The comparison covers stride × height bytes, so row padding must match too, not only the
        // visible pixels.
        EXPECT_EQ(std::vector<std::uint8_t>(strict->data(), strict->data() + strict->stride() * strict->height()),
                  std::vector<std::uint8_t>(lenient->data(), lenient->data() + lenient->stride() * lenient->height()));
    }
}

}  // namespace
}  // namespace corrupt_data_decoding_test
}  // namespace kelvora
