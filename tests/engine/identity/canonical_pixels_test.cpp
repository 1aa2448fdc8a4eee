/*
 * Checks the canonical pixel pipeline. scaledSize bounds the long side, convertRow turns gray, RGB
 * and RGBA rows into premultiplied RGBA8, and downsampleRGBA8 picks nearest pixels. renderEvidence
 * area-averages a strided source down to the bound and, unless told not to, hashes the converted
 * rows with SHA-256 behind a prefix that names the size. EvidenceRenderer builds the same result
 * from rows fed in pieces. referenceAreaAverage spells out the weighted mean that every evidence
 * render must match byte for byte, on both the scalar and the vector row-sum paths.
 */
#include "engine/identity/canonical_pixels.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/sha256.h"

namespace kelvora::canonical_pixels {
namespace canonical_pixels_test {
namespace {

// Stores each pixel's x in bytes 0-1 and its y in bytes 2-3 as little-endian 16-bit values, so any
// sampled output pixel shows which source pixel it came from; this works for sizes up to 65535.
RGBA8Buffer coordinateBuffer(std::int64_t w, std::int64_t h) {
    RGBA8Buffer b{std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4)), w, h};
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            auto* p = &b.pixels[static_cast<std::size_t>((y * w + x) * 4)];
            p[0] = static_cast<std::uint8_t>(x & 0xff);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y & 0xff);
            p[3] = static_cast<std::uint8_t>(y >> 8);
        }
    return b;
}

// The long side becomes max and the short side is scaled by the same ratio, rounded to the nearest
// value with halves away from zero. No side drops below 1 or grows. For example, 4000 * 1024 /
// 6000 = 682.67, which gives 683.
TEST(CanonicalPixels, ScaledSizes) {
    struct Case {
        std::int64_t w, h, max;
        Size expected;
    } cases[] = {
        {6000, 4000, 1024, {1024, 683}},  // 682.67 rounds up
        {1024, 683, 256, {256, 171}},     // 170.75 rounds up
        {4000, 6000, 1024, {683, 1024}},
        {300, 200, 1024, {300, 200}},     // never enlarged
        {300, 200, 256, {256, 171}},
        {10000, 1, 1024, {1024, 1}},      // 0.1024 raised to 1
        {1, 10000, 256, {1, 256}},
        {1, 1, 1024, {1, 1}},
        {1024, 1024, 1024, {1024, 1024}},
        {2048, 3, 1024, {1024, 2}},       // 1.5 rounds away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} max {}", c.w, c.h, c.max));
        EXPECT_EQ(scaledSize(c.w, c.h, c.max), c.expected);
    }
}

TEST(CanonicalPixels, RowsPerStrip) {
    // The results follow floor(1048576 / width) held between 1 and 256: 1048576 / 6000 = 174.76
    // gives 174, 1048576 / 4097 = 255.94 gives 255, and 2000000 gives 0, raised to 1.
    EXPECT_EQ(fullVisualRowsPerStrip(6000), 174);
    EXPECT_EQ(fullVisualRowsPerStrip(4096), 256);
    EXPECT_EQ(fullVisualRowsPerStrip(4097), 255);
    EXPECT_EQ(fullVisualRowsPerStrip(1), 256);
    EXPECT_EQ(fullVisualRowsPerStrip(1048576), 1);
    EXPECT_EQ(fullVisualRowsPerStrip(2000000), 1);
}

// Decoding each output pixel's stored coordinates shows that output (x, y) takes source (x * W /
// w, y * H / h) with floor division. For example, x = 255 of a 300-wide source scaled to 256 reads
// source x 298.
TEST(CanonicalPixels, NearestNeighbourPrimary) {
    struct Case {
        std::int64_t w, h;
        Size expected;
    } cases[] = {{300, 200, {256, 171}}, {1024, 683, {256, 171}}, {1000, 3, {256, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
        auto source = coordinateBuffer(c.w, c.h);
        auto out = downsampleRGBA8(source, 256);
        // ASSERT ends the case at the first wrong size, so the pixel loop never indexes past a
        // short buffer.
        ASSERT_EQ((Size{out.width, out.height}), c.expected);
        ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width * out.height * 4));
        for (std::int64_t y = 0; y < out.height; ++y)
            for (std::int64_t x = 0; x < out.width; ++x) {
                const auto* p = &out.pixels[static_cast<std::size_t>((y * out.width + x) * 4)];
                ASSERT_EQ(p[0] | (p[1] << 8), x * c.w / out.width);
                ASSERT_EQ(p[2] | (p[3] << 8), y * c.h / out.height);
            }
    }
    // Long side exactly 256 (or less): the same buffer back.
    auto square = coordinateBuffer(256, 100);
    EXPECT_EQ(downsampleRGBA8(square, 256), square);
}

TEST(CanonicalPixels, ConversionPremultipliesAndExpands) {
    // Colour is scaled by alpha / 255 and rounded to the nearest value: at alpha 128, 200 gives
    // 100.39, so 100, and 50 gives 25.1, so 25. Alpha 0 clears the colour, and at alpha 1, 254
    // gives 0.996, so 1.
    const std::uint8_t rgba[] = {200, 100, 50, 255, 200, 100, 50, 128, 255, 255, 255, 0, 1, 254, 255, 1};
    std::uint8_t out[16];
    convertRow(rgba, SourceLayout::rgba8, 4, out);
    const std::uint8_t expected[] = {200, 100, 50, 255, 100, 50, 25, 128, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), std::vector<std::uint8_t>(expected, expected + 16));

    // Gray is copied into R, G and B, and alpha is 255.
    const std::uint8_t gray[] = {0, 77};
    convertRow(gray, SourceLayout::gray8, 2, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{0, 0, 0, 255, 77, 77, 77, 255}));
    const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    convertRow(rgb, SourceLayout::rgb8, 2, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(CanonicalPixels, RGBRowsOfAnyWidthGetAlphaAndKeepEveryByte) {
    // Widths around the 16-pixel batches (whole batches, batches plus a tail,
    // tails alone; 18 and 19 pixels around the last wide batch, whose loads
    // reach three pixels past it), from an offset row so no load may run past
    // its end.
    for (const std::int64_t width : {1, 2, 15, 16, 17, 18, 19, 31, 32, 34, 35, 37, 48, 6000}) {
        SCOPED_TRACE(width);
        // One extra leading byte, with the row starting at offset 1, so the source is unaligned
        // and ends exactly at the last pixel.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3 + 1);
        // Bytes that differ from their neighbours, so a swapped, dropped or repeated byte changes
        // the output.
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 151) ^ (i >> 3));
        const std::uint8_t* row = rgb.data() + 1;
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(width) * 4);
        for (std::int64_t x = 0; x < width; ++x) {
            std::copy_n(row + x * 3, 3, expected.begin() + x * 4);
            expected[static_cast<std::size_t>(x * 4 + 3)] = 255;
        }
        // Four guard bytes of 0xAB past the row catch any store beyond width * 4.
        std::vector<std::uint8_t> out(expected.size() + 4, 0xAB);
        convertRow(row, SourceLayout::rgb8, width, out.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        EXPECT_EQ(out[expected.size()], 0xAB);  // nothing written past the row
    }
}

TEST(CanonicalPixels, AreaAverageIsExact) {
    // One row 0, 90, 180 to two columns: (0*2 + 90)/3 = 30 and (90 + 180*2)/3 = 150.
    std::vector<std::uint8_t> row = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
    // The fields are the data pointer, width 3, height 1, a stride of 12 bytes and the layout;
    // premultiplied RGBA needs no conversion, so the averages apply directly.
    PixelSource src{row.data(), 3, 1, 12, SourceLayout::rgba8Premultiplied};
    auto r = renderEvidence(src, 2);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->evidence.pixels, (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));

    // 2x2 to 1x1: the mean of 10, 20, 30, 41 is 25.25 -> 25; of 0,0,0,255 alpha 63.75 -> 64.
    std::vector<std::uint8_t> quad = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 41, 0, 0, 255};
    PixelSource q{quad.data(), 2, 2, 8, SourceLayout::rgba8Premultiplied};
    auto r2 = renderEvidence(q, 1);
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(r2->evidence.pixels, (std::vector<std::uint8_t>{25, 0, 0, 64}));

    // A uniform picture stays uniform at any scale.
    std::vector<std::uint8_t> flat(997 * 389 * 3, 0);
    for (std::size_t i = 0; i < flat.size(); i += 3) flat[i] = 7, flat[i + 1] = 128, flat[i + 2] = 250;
    PixelSource f{flat.data(), 997, 389, 997 * 3, SourceLayout::rgb8};
    // Passing false skips the full visual digest, which the next assertions confirm stays empty.
    auto r3 = renderEvidence(f, 256, false);
    ASSERT_TRUE(r3.has_value());
    // 389 * 256 / 997 = 99.88, which rounds to 100.
    EXPECT_EQ((Size{r3->evidence.width, r3->evidence.height}), (Size{256, 100}));
    EXPECT_FALSE(r3->fullVisualDigest.has_value());
    for (std::size_t i = 0; i < r3->evidence.pixels.size(); i += 4)
        ASSERT_EQ(std::vector<std::uint8_t>(r3->evidence.pixels.begin() + i, r3->evidence.pixels.begin() + i + 4),
                  (std::vector<std::uint8_t>{7, 128, 250, 255}));
}

TEST(CanonicalPixels, EvidenceWithinBoundKeepsPixelsAndDigestCoversAllRows) {
    // 6000 wide: strips of 174 rows, so 300 rows take two strips; a padded stride.
    const std::int64_t W = 6000, H = 300;
    // Eight padding bytes per row, so rows must be stepped by stride and the padding must not
    // reach the digest.
    const std::size_t stride = W * 3 + 8;
    std::vector<std::uint8_t> src(stride * H);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    std::vector<std::uint8_t> converted(static_cast<std::size_t>(W * H * 4));
    for (std::int64_t y = 0; y < H; ++y) convertRow(src.data() + y * stride, SourceLayout::rgb8, W, converted.data() + y * W * 4);

    auto r = renderEvidence({src.data(), W, H, stride, SourceLayout::rgb8}, 1024);
    ASSERT_TRUE(r.has_value());
    // 300 * 1024 / 6000 = 51.2, which gives 51.
    EXPECT_EQ((Size{r->evidence.width, r->evidence.height}), (Size{1024, 51}));
    Sha256 expected;
    // The expected digest is the prefix naming width and height, followed by every converted RGBA
    // row with no padding, across both strips in order.
    expected.update(std::string_view("kelvora-full-visual-rgba8-v1|width=6000|height=300|source-space|"));
    expected.update(converted);
    EXPECT_EQ(r->fullVisualDigest, expected.finishHex());
    // The standalone digest function must agree with the one renderEvidence produces.
    EXPECT_EQ(fullVisualDigest({src.data(), W, H, stride, SourceLayout::rgb8}), r->fullVisualDigest);

    // Within the bound the evidence is the converted image itself.
    auto same = renderEvidence({src.data(), 300, 200, stride, SourceLayout::rgb8}, 1024);
    ASSERT_TRUE(same.has_value());
    for (std::int64_t y = 0; y < 200; ++y)
        ASSERT_TRUE(std::equal(converted.begin() + y * W * 4, converted.begin() + y * W * 4 + 300 * 4,
                               same->evidence.pixels.begin() + y * 300 * 4));

    // 5000x1 gives 1024x1, because 1 * 1024 / 5000 = 0.2 is raised to 1.
    auto wide = renderEvidence({src.data(), 10000 / 2, 1, stride, SourceLayout::rgb8}, 1024);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ((Size{wide->evidence.width, wide->evidence.height}), (Size{1024, 1}));

    // A zero width and a null data pointer both fail with noPixels rather than producing an empty
    // image.
    EXPECT_EQ(renderEvidence({src.data(), 0, 10, stride, SourceLayout::rgb8}, 1024).error(), RenderFailure::noPixels);
    EXPECT_EQ(renderEvidence({nullptr, 10, 10, stride, SourceLayout::rgb8}, 1024).error(), RenderFailure::noPixels);
}

TEST(CanonicalPixels, DigestAndEvidenceOverManyStripsMatchASingleThreadedPass) {
    // Five strips of 174 rows and a short sixth: the strips hashed on the
    // helper thread alternate between two buffers, each reused while the
    // other is hashed; every byte must still reach the digest in order.
    const std::int64_t W = 6000, H = 174 * 5 + 11;
    // A stride of exactly W * 4 bytes in straight-alpha RGBA, so conversion premultiplies every
    // row before hashing.
    const std::size_t stride = W * 4;
    std::vector<std::uint8_t> src(stride * H);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    Sha256 expected;
    // The reference hash is fed one converted row at a time on this thread, which fixes the byte
    // order the strip-by-strip renderer must reproduce.
    expected.update(fmt::format("kelvora-full-visual-rgba8-v1|width={}|height={}|source-space|", W, H));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(W) * 4);
    for (std::int64_t y = 0; y < H; ++y) {
        convertRow(src.data() + y * stride, SourceLayout::rgba8, W, row.data());
        expected.update(row);
    }
    auto withDigest = renderEvidence({src.data(), W, H, stride, SourceLayout::rgba8}, 1024);
    auto withoutDigest = renderEvidence({src.data(), W, H, stride, SourceLayout::rgba8}, 1024, false);
    ASSERT_TRUE(withDigest && withoutDigest);
    EXPECT_EQ(withDigest->fullVisualDigest, expected.finishHex());
    // The evidence must not depend on whether the digest is computed.
    EXPECT_EQ(withDigest->evidence, withoutDigest->evidence);
    EXPECT_FALSE(withoutDigest->fullVisualDigest);
}

// The weighted mean written out pixel by pixel: the exact definition the
// evidence downscale must meet (overlaps on the common axes as weights).
std::vector<std::uint8_t> referenceAreaAverage(const std::vector<std::uint8_t>& rgba, std::int64_t W, std::int64_t H,
                                               std::int64_t w, std::int64_t h) {
    // Places both grids on a common axis of W * w units, where source pixel sx spans [sx * w, (sx
    // + 1) * w) and target x spans [x * W, (x + 1) * W). Each source pixel is weighted by the
    // product of its x and y overlaps with the target pixel, all in integers.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4));
    // The length of the intersection of two half-open intervals, or 0 when they are disjoint.
    auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint64_t sum = 0;
                // Starts at floor(y * H / h), the first source row that can overlap target row y,
                // and stops once a row begins at or past the target's end.
                for (std::int64_t sy = y * H / h; sy < H && sy * h < (y + 1) * H; ++sy)
                    for (std::int64_t sx = x * W / w; sx < W && sx * w < (x + 1) * W; ++sx)
                        sum += static_cast<std::uint64_t>(overlap(sx * w, (sx + 1) * w, x * W, (x + 1) * W) *
                                                          overlap(sy * h, (sy + 1) * h, y * H, (y + 1) * H)) *
                               rgba[static_cast<std::size_t>((sy * W + sx) * 4 + c)];
                // The weights for one target pixel sum to W * H; adding half of that before
                // dividing rounds halves up.
                const std::uint64_t total = static_cast<std::uint64_t>(W * H);
                out[static_cast<std::size_t>((y * w + x) * 4 + c)] = static_cast<std::uint8_t>((sum + total / 2) / total);
            }
    return out;
}

TEST(CanonicalPixels, AreaAverageMatchesTheWeightedMeanWrittenOut) {
    // Scales just under 1 (every weight partial), odd ratios both ways, and a
    // reduction to one row and one column.
    struct Case {
        std::int64_t W, H, maxPixelSize;
    } cases[] = {{1100, 900, 1024}, {37, 23, 10}, {301, 7, 100}, {9, 700, 5}, {64, 64, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} to {}", c.W, c.H, c.maxPixelSize));
        std::vector<std::uint8_t> src(static_cast<std::size_t>(c.W * c.H * 4));
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
        auto r = renderEvidence({src.data(), c.W, c.H, static_cast<std::size_t>(c.W) * 4, SourceLayout::rgba8Premultiplied},
                                c.maxPixelSize, false);
        ASSERT_TRUE(r.has_value());
        // The target size comes from scaledSize, the same bound renderEvidence applies.
        const Size target = scaledSize(c.W, c.H, c.maxPixelSize);
        EXPECT_EQ(r->evidence.pixels, referenceAreaAverage(src, c.W, c.H, target.width, target.height));
    }
}

TEST(CanonicalPixels, RowSumPathsMatchTheWeightedMeanInEveryLayout) {
    // Both row-sum paths (plain loops, and 256-bit vectors where the processor
    // has them) against the written-out mean of the converted rows: opaque
    // layouts summed without alpha, widths off the vector sizes, no scaling,
    // rows crossing two target rows, and runs of 257 and 258 whole rows of 0
    // or 255 in one target row, where 16-bit sums must be folded just in time;
    // 25 ones among 49 pixels, whose mean rounds to 1 only when the quotient
    // estimated with the reciprocal of 49 is corrected.
    enum class Fill { noise, zero, full, stripes, ones25 };
    struct Case {
        std::int64_t W, H, maxPixelSize;
        SourceLayout layout;
        Fill fill;
    } cases[] = {
        {37, 23, 10, SourceLayout::rgb8, Fill::noise},
        {1001, 5, 100, SourceLayout::rgb8, Fill::noise},
        {301, 7, 100, SourceLayout::gray8, Fill::noise},
        {33, 17, 64, SourceLayout::rgb8, Fill::noise},      // within the bound: no scaling
        {35, 19, 64, SourceLayout::rgba8, Fill::noise},     // likewise, straight alpha
        {1100, 900, 1024, SourceLayout::rgba8, Fill::noise},
        {299, 131, 97, SourceLayout::rgba8Premultiplied, Fill::noise},
        {67, 1030, 4, SourceLayout::rgb8, Fill::full},      // whole-row runs of 257
        {5, 517, 2, SourceLayout::rgb8, Fill::full},        // runs of 258
        {5, 517, 2, SourceLayout::gray8, Fill::full},
        {5, 517, 2, SourceLayout::rgba8Premultiplied, Fill::full},
        {5, 517, 2, SourceLayout::rgba8, Fill::full},
        {41, 517, 2, SourceLayout::rgb8, Fill::zero},
        {41, 1030, 4, SourceLayout::rgba8Premultiplied, Fill::stripes},
        {7, 7, 1, SourceLayout::rgb8, Fill::ones25},
        {7, 7, 1, SourceLayout::rgba8Premultiplied, Fill::ones25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} to {}, layout {}, fill {}", c.W, c.H, c.maxPixelSize,
                                 static_cast<int>(c.layout), static_cast<int>(c.fill)));
        // RGBA and premultiplied RGBA both take 4 bytes per pixel.
        const std::size_t bytesPerPixel = c.layout == SourceLayout::gray8  ? 1
                                          : c.layout == SourceLayout::rgb8 ? 3
                                                                           : 4;
        // Five padding bytes, so neither the stride nor the row length lines up with the vector
        // widths.
        const std::size_t stride = static_cast<std::size_t>(c.W) * bytesPerPixel + 5;
        std::vector<std::uint8_t> src(stride * static_cast<std::size_t>(c.H));
        for (std::size_t i = 0; i < src.size(); ++i) {
            // The row-major index of the pixel that byte i belongs to; the ones25 fill uses it to
            // set all bytes of the first 25 pixels.
            const std::size_t pixel = i / stride * static_cast<std::size_t>(c.W) + i % stride / bytesPerPixel;
            switch (c.fill) {
            case Fill::noise: src[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11); break;
            case Fill::zero: src[i] = 0; break;
            case Fill::full: src[i] = 255; break;
            // Whole rows alternate: every third source row is 0 and the others are 255.
            case Fill::stripes: src[i] = (i / stride) % 3 == 0 ? 0 : 255; break;
            // 25 of the 49 pixels are 1, so the mean 25 / 49 = 0.51 must round to 1.
            case Fill::ones25: src[i] = pixel < 25 ? 1 : 0; break;
            }
        }
        // The reference averages rows converted by convertRow, so only the downscale is compared.
        std::vector<std::uint8_t> converted(static_cast<std::size_t>(c.W * c.H * 4));
        for (std::int64_t y = 0; y < c.H; ++y)
            convertRow(src.data() + static_cast<std::size_t>(y) * stride, c.layout, c.W,
                       converted.data() + static_cast<std::size_t>(y * c.W * 4));
        const Size target = scaledSize(c.W, c.H, c.maxPixelSize);
        const auto expected = referenceAreaAverage(converted, c.W, c.H, target.width, target.height);
        // Each case runs first with the row sums forced onto plain loops and then on the default
        // path.
        for (const bool scalarOnly : {true, false}) {
            SCOPED_TRACE(scalarOnly ? "plain loops" : "vectors");
            detail::useScalarRowSums(scalarOnly);
            auto r = renderEvidence({src.data(), c.W, c.H, stride, c.layout}, c.maxPixelSize, false);
            // The flag is reset before the ASSERT below, so an early return cannot leave later
            // tests on plain loops.
            detail::useScalarRowSums(false);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ((Size{r->evidence.width, r->evidence.height}), target);
            EXPECT_EQ(r->evidence.pixels, expected);
        }
    }
}

TEST(CanonicalPixels, RowsFedInPiecesGiveTheWholeImageRender) {
    // Pieces of uneven sizes (a decoder's 16-row batches, single rows, more
    // than a strip) over images with a short last strip, a small image and a
    // single row, in each source layout.
    struct Case {
        std::int64_t W, H;
        SourceLayout layout;
        std::size_t bytesPerPixel;
    } cases[] = {{6000, 174 * 2 + 5, SourceLayout::rgb8, 3},
                 {1500, 701, SourceLayout::gray8, 1},
                 {1300, 257, SourceLayout::rgba8, 4},
                 {5, 3, SourceLayout::rgb8, 3},
                 {1030, 1, SourceLayout::rgba8Premultiplied, 4}};
    // Piece sizes are cycled; 300 rows is more than one 174-row strip of a 6000-wide image.
    const std::int64_t pieces[] = {16, 1, 7, 300, 16, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.W, c.H));
        const std::size_t stride = static_cast<std::size_t>(c.W) * c.bytesPerPixel + 4;
        std::vector<std::uint8_t> src(stride * static_cast<std::size_t>(c.H));
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 40503u) >> 5);
        auto whole = renderEvidence({src.data(), c.W, c.H, stride, c.layout}, 1024);
        ASSERT_TRUE(whole.has_value());

        // The renderer is told the size, layout and bound up front; rows then go in through add
        // and the result comes from finish.
        auto renderer = EvidenceRenderer::make(c.W, c.H, c.layout, 1024);
        ASSERT_TRUE(renderer.has_value());
        std::int64_t y = 0;
        for (std::size_t k = 0; y < c.H; ++k) {
            // The last piece is cut to the rows left, so the total never passes H here.
            const std::int64_t n = std::min(pieces[k % std::size(pieces)], c.H - y);
            renderer->add(src.data() + static_cast<std::size_t>(y) * stride, stride, n);
            y += n;
            // rowsAdded counts the rows accepted so far.
            EXPECT_EQ(renderer->rowsAdded(), y);
        }
        renderer->add(src.data(), stride, 5);  // past the last row: ignored
        EXPECT_EQ(renderer->rowsAdded(), c.H);
        auto pieced = renderer->finish();
        ASSERT_TRUE(pieced.has_value());
        EXPECT_EQ(pieced->evidence, whole->evidence);
        // The digest must match too, so strips filled from uneven pieces must hash the same bytes
        // in the same order.
        EXPECT_EQ(pieced->fullVisualDigest, whole->fullVisualDigest);
    }

    // A renderer missing rows renders nothing.
    std::vector<std::uint8_t> row(600 * 3, 9);
    auto partial = EvidenceRenderer::make(600, 400, SourceLayout::rgb8, 1024);
    ASSERT_TRUE(partial.has_value());
    // Adds 399 of the 400 rows from one row buffer, so finish has an incomplete image and fails.
    partial->add(row.data(), 0, 399);
    EXPECT_EQ(partial->finish().error(), RenderFailure::noPixels);
    // make itself refuses a zero width with noPixels.
    EXPECT_EQ(EvidenceRenderer::make(0, 4, SourceLayout::rgb8, 1024).error(), RenderFailure::noPixels);
}

}  // namespace
}  // namespace canonical_pixels_test
}  // namespace kelvora::canonical_pixels
