#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/analysis/analysis_test_support.h"
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora {
namespace import_ai_crop_detail_test {
namespace {

namespace A = ImportAIAnalyzer;
using test::box;

// A grey image filled by `value(x, y)`.
template <class F> Image greyImage(int w, int h, F value) {
    Image img = *Image::allocate(w, h, Image::Format::gray8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.mutableRow(y)[x] = static_cast<std::uint8_t>(value(x, y));
    return img;
}

Image colourImage(int w, int h, Image::Format format, std::uint8_t value, std::uint8_t alpha = 255) {
    Image img = *Image::allocate(w, h, format);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.mutableRow(y);
        for (int x = 0; x < w * img.bytesPerPixel(); ++x) row[x] = value;
        if (img.hasAlpha())
            for (int x = 0; x < w; ++x) row[x * 4 + 3] = alpha;
    }
    return img;
}

// A colour image with a left-to-right ramp under fine noise (alpha varying
// too), so the grey crop's contrast stays inside the score's linear range:
// any changed grey byte changes the score.
Image rampImage(int w, int h, Image::Format format) {
    Image img = *Image::allocate(w, h, format);
    std::uint32_t seed = 2024;
    const int bytes = img.bytesPerPixel();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.mutableRow(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bytes; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>((seed >> 24) % 61) - 30;
                row[bytes * x + c] = static_cast<std::uint8_t>(c == 3 ? 100 + (x + y) % 156 : 80 + 100 * x / w + noise);
            }
    }
    return img;
}

// The grey a crop was scored on before: the colour image's pixels by
// cv::cvtColor (straight alpha premultiplied first, as on a zeroed bitmap),
// as a grey image whose crops are scaled without conversion.
Image greyOf(const Image& colour) {
    const Image source = colour.format() == Image::Format::rgba8
                             ? *colour.converted(Image::Format::rgba8Premultiplied)
                             : colour;
    Image grey = *Image::allocate(source.width(), source.height(), Image::Format::gray8);
    const cv::Mat from(source.height(), source.width(), CV_8UC(source.bytesPerPixel()),
                       const_cast<std::uint8_t*>(source.data()), source.stride());
    cv::Mat to(grey.height(), grey.width(), CV_8UC1, grey.mutableData(), grey.stride());
    cv::cvtColor(from, to, source.bytesPerPixel() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    return grey;
}

// A colour crop scores exactly as the grey image made from the whole photo
// first, in every colour format and at every kind of crop size: the grey is
// now made a few rows at a time inside the downscale.
TEST(ImportAICropDetailTest, ColourCropScoresAsItsGreyImage) {
    struct Case {
        const char* what;
        int w, h;
        ZuzazadeZidevBox box;
        bool alphaToo;  // also as straight and premultiplied RGBA
    };
    const std::vector<Case> cases{
        {"tiny", 100, 80, box(0.5, 0.5, 0.0001, 0.0001), true},
        {"two pixels at the edge", 100, 80, box(0.985, 0.2, 0.1, 0.5), true},
        {"odd, no scaling", 300, 200, box(0.1, 0.1, 0.37, 0.41), true},
        {"scale just under 1", 600, 400, box(0.0, 0.1, 513.0 / 600, 0.5), true},
        {"whole factors", 1024, 512, box(0, 0, 1, 1), true},
        {"odd, scaled", 1501, 999, box(0.013, 0.027, 0.77, 0.61), true},
        {"most of a 24 MP photo", 6000, 4000, box(0.05, 0.02, 0.9037, 0.97825), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image rgb = rampImage(c.w, c.h, Image::Format::rgb8);
        std::vector<Image> colours{rgb};
        if (c.alphaToo) {
            const Image rgba = rampImage(c.w, c.h, Image::Format::rgba8);
            colours.push_back(rgba);
            colours.push_back(*rgba.converted(Image::Format::rgba8Premultiplied));
        }
        for (const Image& colour : colours) {
            SCOPED_TRACE(std::string(toString(colour.format())));
            const auto expected = A::cropDetailQualityScore(greyOf(colour), c.box);
            const auto score = A::cropDetailQualityScore(colour, c.box);
            ASSERT_TRUE(expected && score);
            EXPECT_EQ(*score, *expected);
        }
    }
}

TEST(ImportAICropDetailTest, PixelRect) {
    struct Case {
        ZuzazadeZidevBox box;
        int w, h;
        A::PixelRect expected;
    };
    const std::vector<Case> cases{
        {box(0.25, 0.5, 0.5, 0.25), 400, 200, {100, 100, 200, 50}},
        {box(0.5, 0.5, 0.0001, 0.0001), 4000, 3000, {2000, 1500, 3, 3}},  // never below 3 pixels
        {box(0.10001, 0.2, 0.30001, 0.1), 1000, 10, {100, 2, 301, 3}},     // floor of the origin, ceil of the size
        {box(0.999, 0.0, 0.0001, 0.5), 4000, 3000, {3996, 0, 3, 1500}},
        {box(0.9995, 0.9995, 0.1, 0.1), 4000, 4000, {3998, 3998, 2, 2}},  // cut at the right and bottom edges
        {box(-0.2, -0.1, 0.5, 0.5), 100, 100, {0, 0, 50, 50}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(A::pixelRect(cases[i].box, cases[i].w, cases[i].h), cases[i].expected);
    }
    // A box right of the image gives a rectangle outside it: nothing to crop.
    const auto outside = A::pixelRect(box(1.5, 0, 0.1, 0.1), 100, 100);
    EXPECT_GE(outside.x + outside.width, 150);
    EXPECT_FALSE(A::cropDetailQualityScore(colourImage(100, 100, Image::Format::gray8, 1), box(1.5, 0, 0.1, 0.1)));
}

TEST(ImportAICropDetailTest, ComponentsOfSmallBuffers) {
    // 3 x 3: one interior pixel, a bright speck on black.
    const std::vector<std::uint8_t> speck{0, 0, 0, 0, 90, 0, 0, 0, 0};
    const auto c = A::cropDetailQualityComponents(speck, 3, 3);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->laplacianEdgeRatio, 1);  // |0 + 0 - 180 + 0 + 0 - 180| = 360
    EXPECT_EQ(c->gradientEdgeRatio, 0);   // neighbours equal on both axes
    EXPECT_EQ(c->noiseRatio, 1);
    EXPECT_NEAR(c->contrastDeviation, std::sqrt((8 * 10.0 * 10.0 + 80.0 * 80.0) / 9), 1e-9);

    EXPECT_FALSE(A::cropDetailQualityComponents(std::vector<std::uint8_t>(8, 0), 2, 4).has_value());
    EXPECT_FALSE(A::cropDetailQualityComponents(std::vector<std::uint8_t>(8, 0), 4, 2).has_value());
    // A buffer shorter than width x height is refused, not read past.
    EXPECT_FALSE(A::cropDetailQualityComponents(std::vector<std::uint8_t>(8, 0), 3, 3).has_value());
}

TEST(ImportAICropDetailTest, UniformCropScoresOnlyTheBalanceTerm) {
    // Every ratio and the deviation are 0: 8 x 0.85 = 6.8, in every pixel format
    // and also after the reduction to 512 pixels.
    const std::vector<Image> images{
        colourImage(40, 30, Image::Format::gray8, 128),
        colourImage(40, 30, Image::Format::rgb8, 77),
        colourImage(40, 30, Image::Format::rgba8, 200, 128),
        colourImage(40, 30, Image::Format::rgba8Premultiplied, 90),
        colourImage(1500, 700, Image::Format::rgb8, 10),
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const auto score = A::cropDetailQualityScore(images[i], box(0, 0, 1, 1));
        ASSERT_TRUE(score.has_value());
        EXPECT_NEAR(*score, 6.8, 1e-9);
    }
    EXPECT_FALSE(A::cropDetailQualityScore(images[0], std::nullopt).has_value());
    EXPECT_FALSE(A::cropDetailQualityScore(Image(), box(0, 0, 1, 1)).has_value());
}

TEST(ImportAICropDetailTest, SingleEdgeScoresAsComputedByHand) {
    // 20 x 20, left half 0, right half 200: in each of the 18 interior rows the
    // two pixels beside the edge have gradient 100 and Laplacian 200; the
    // deviation is 100. Lr = Gr = 36/324, no specks.
    const Image img = greyImage(20, 20, [](int x, int) { return x < 10 ? 0 : 200; });
    const double ratio = 36.0 / 324.0;
    const double expected = 19 * 1 + 31 * (ratio / 0.17) + 42 * 1 + 8;
    EXPECT_NEAR(*A::cropDetailQualityScore(img, box(0, 0, 1, 1)), expected, 1e-9);
}

TEST(ImportAICropDetailTest, SharpPatternScoresAboveItsBlurredCopy) {
    // Fine feather-like texture: a fixed pseudo-random pattern of 2-pixel cells.
    std::uint32_t seed = 12345;
    const Image sharp = greyImage(300, 200, [&](int x, int y) {
        (void)x;
        (void)y;
        seed = seed * 1664525u + 1013904223u;
        return 60 + (seed >> 24) % 140;
    });
    cv::Mat source(sharp.height(), sharp.width(), CV_8UC1, const_cast<std::uint8_t*>(sharp.data()), sharp.stride());
    cv::Mat blurredMat;
    cv::GaussianBlur(source, blurredMat, cv::Size(0, 0), 3.0);
    const Image blurred = greyImage(300, 200, [&](int x, int y) { return blurredMat.at<std::uint8_t>(y, x); });

    const auto sharpScore = A::cropDetailQualityScore(sharp, box(0.1, 0.1, 0.8, 0.8));
    const auto blurredScore = A::cropDetailQualityScore(blurred, box(0.1, 0.1, 0.8, 0.8));
    ASSERT_TRUE(sharpScore && blurredScore);
    EXPECT_GT(*sharpScore, *blurredScore + 20);
}

TEST(ImportAICropDetailTest, DetailScoreWeighsHeadAndSubject) {
    // Left half flat, right half textured: a head on the texture, a subject
    // on the flat part.
    const Image img = greyImage(200, 100, [](int x, int y) { return x < 100 ? 90 : ((x / 2 + y / 2) % 2) * 160; });
    const auto subject = box(0.05, 0.1, 0.3, 0.8);
    const auto head = box(0.6, 0.3, 0.2, 0.3);
    const auto subjectScore = A::cropDetailQualityScore(img, subject);
    const auto headScore = A::cropDetailQualityScore(img, head.expanded(0.2 * 0.3));
    ASSERT_TRUE(subjectScore && headScore);

    EXPECT_NEAR(*A::detailQualityScore(img, subject, head), 0.64 * *headScore + 0.36 * *subjectScore, 1e-9);
    EXPECT_NEAR(*A::detailQualityScore(img, subject, std::nullopt), *subjectScore, 1e-9);
    EXPECT_NEAR(*A::detailQualityScore(img, std::nullopt, head), *headScore, 1e-9);
    // A head that cannot be cropped (right of the image): the subject's score.
    EXPECT_NEAR(*A::detailQualityScore(img, subject, box(1.5, 0.2, 0.1, 0.1)), *subjectScore, 1e-9);
    EXPECT_FALSE(A::detailQualityScore(img, std::nullopt, std::nullopt).has_value());
    EXPECT_FALSE(A::detailQualityScore(img, box(2, 2, 0.1, 0.1), box(1.5, 0.2, 0.1, 0.1)).has_value());
}

}  // namespace
}  // namespace import_ai_crop_detail_test
}  // namespace kelvora
