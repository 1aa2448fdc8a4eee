#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace kelvora {
namespace zuzazade_zidev_focus_measure_test {
namespace {

using Focus = ZuzazadeZidevFocusMeasure;
using Scale = ZuzazadeZidevEyeCropScale;

// A grey image whose value at (x, y) is f(x, y).
template <class F> Image greyImage(int w, int h, F f, Image::Format format = Image::Format::gray8) {
    auto img = Image::allocate(w, h, format);
    const int bpp = Image::bytesPerPixel(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bpp; ++c) img->mutableRow(y)[x * bpp + c] = c == 3 ? 255 : f(x, y);
    return *img;
}

Image checker(int w, int h, int cell, Image::Format format = Image::Format::gray8) {
    return greyImage(w, h, [cell](int x, int y) { return ((x / cell + y / cell) % 2) ? 220 : 30; }, format);
}

void expectBox(const ZuzazadeZidevBox& b, double x, double y, double w, double h) {
    EXPECT_NEAR(b.x, x, 1e-9);
    EXPECT_NEAR(b.y, y, 1e-9);
    EXPECT_NEAR(b.width, w, 1e-9);
    EXPECT_NEAR(b.height, h, 1e-9);
}

TEST(FocusMeasure, PixelRectTable) {
    struct Case {
        ZuzazadeZidevBox box;
        int W, H;
        ZuzazadeZidevPixelRect want;
    };
    auto raw = [](double x, double y, double w, double h) {
        ZuzazadeZidevBox b;
        b.x = x, b.y = y, b.width = w, b.height = h;
        return b;
    };
    const Case cases[] = {
        {raw(0.25, 0.25, 0.5, 0.5), 1000, 800, {250, 200, 500, 400}},
        {raw(0.999, 0, 0.001, 1), 1000, 1000, {999, 0, 1, 1000}},   // edge cuts the 3-pixel minimum
        {raw(0.5, 0.5, 0.0001, 0.0001), 1000, 1000, {500, 500, 3, 3}},  // never narrower than 3 pixels
        {raw(-0.1, -0.2, 0.5, 0.5), 100, 100, {0, 0, 50, 50}},
        {raw(1.2, 0, 0.5, 0.5), 100, 100, {120, 0, 0, 0}},              // past the edge: nothing to cut
        {raw(NAN, 0, 0.5, 0.5), 100, 100, {0, 0, 0, 0}},
        {raw(0, 0, 1e300, INFINITY), 100, 100, {0, 0, 100, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(Focus::pixelRect(c.box, c.W, c.H), c.want) << c.box.x << "," << c.box.width;

    const auto img = checker(100, 100, 4);
    EXPECT_FALSE(Focus::crop(img, raw(1.2, 0, 0.5, 0.5)));
    auto cut = Focus::crop(img, raw(0.9, 0.9, 0.5, 0.5));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width(), 10);
}

TEST(FocusMeasure, ConstrainedShiftsInsteadOfCutting) {
    // A box hanging off the container's right edge moves left by the overhang.
    expectBox(ZuzazadeZidevBox(0.7, 0.1, 0.2, 0.2).constrained(ZuzazadeZidevBox(0.2, 0.0, 0.6, 0.5)), 0.6, 0.1, 0.2, 0.2);
    // Larger than the container: shrunk to its size and placed at its corner.
    expectBox(ZuzazadeZidevBox(0.0, 0.0, 0.9, 0.9).constrained(ZuzazadeZidevBox(0.3, 0.3, 0.2, 0.4)), 0.3, 0.3, 0.2, 0.4);
}

TEST(FocusMeasure, ReadingSizeOnlyScalesDown) {
    EXPECT_EQ(Focus::readingSize(1280, 960), (ZuzazadeZidevPixelRect{0, 0, 640, 480}));
    EXPECT_EQ(Focus::readingSize(100, 100), (ZuzazadeZidevPixelRect{0, 0, 100, 100}));
    EXPECT_EQ(Focus::readingSize(1, 500), (ZuzazadeZidevPixelRect{0, 0, 3, 500}));
    EXPECT_EQ(Focus::readingSize(6000, 4), (ZuzazadeZidevPixelRect{0, 0, 640, 3}));
}

TEST(FocusMeasure, ComponentsMatchClosedForms) {
    // Too small for any interior pixel.
    std::vector<std::uint8_t> tiny(2 * 100, 7);
    EXPECT_FALSE(Focus::focusQualityComponents(tiny.data(), 2, 100));
    EXPECT_FALSE(Focus::focusQualityScore(tiny.data(), 2, 100));

    // Flat: every Laplacian is 0, so the reading is 0.
    std::vector<std::uint8_t> flat(50 * 40, 128);
    auto c = Focus::focusQualityComponents(flat.data(), 50, 40);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->laplacianVariance, 0);
    EXPECT_EQ(c->contrast, 0);
    EXPECT_EQ(*Focus::focusQualityScore(flat.data(), 50, 40), 0);

    // 3 x 3 with one bright centre: a single interior pixel, L = -4 x 100.
    std::vector<std::uint8_t> dot{0, 0, 0, 0, 100, 0, 0, 0, 0};
    c = Focus::focusQualityComponents(dot.data(), 3, 3);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->meanAbsoluteLaplacian, 400);
    EXPECT_DOUBLE_EQ(c->laplacianVariance, 0);  // one sample: no spread
    EXPECT_DOUBLE_EQ(c->strongLaplacianFraction, 1);
    EXPECT_DOUBLE_EQ(c->strongGradientFraction, 0);
    EXPECT_NEAR(c->contrast, std::sqrt(100.0 * 100 / 9 - (100.0 / 9) * (100.0 / 9)), 1e-9);

    // Vertical stripes 0/255: dxx alternates +-510, dyy is 0.
    std::vector<std::uint8_t> stripes(6 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) stripes[y * 6 + x] = x % 2 ? 255 : 0;
    c = Focus::focusQualityComponents(stripes.data(), 6, 4);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->horizontalCurvatureVariance, 510.0 * 510);
    EXPECT_DOUBLE_EQ(c->verticalCurvatureVariance, 0);
    EXPECT_DOUBLE_EQ(c->contrast, 127.5);
}

// The readings' statistics in plain doubles, element by element, and the
// noise median by a partial sort: what the fast forms must equal exactly.
ZuzazadeZidevFocusQualityComponents referenceComponents(const std::vector<std::uint8_t>& p, int w, int h) {
    const double n = double(w) * h;
    double sum = 0, squares = 0;
    for (auto v : p) sum += v;
    for (auto v : p) squares += (v - sum / n) * (v - sum / n);
    double sL = 0, sL2 = 0, sAbs = 0, sX = 0, sX2 = 0, sY = 0, sY2 = 0, strongL = 0, strongG = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const double c = p[y * w + x], l = p[y * w + x - 1], r = p[y * w + x + 1], u = p[(y - 1) * w + x],
                         d = p[(y + 1) * w + x];
            const double dxx = l + r - 2 * c, dyy = u + d - 2 * c, L = dxx + dyy, gx = (r - l) / 2, gy = (d - u) / 2;
            sL += L, sL2 += L * L, sAbs += std::abs(L), sX += dxx, sX2 += dxx * dxx, sY += dyy, sY2 += dyy * dyy;
            strongL += std::abs(L) >= 10;
            strongG += gx * gx + gy * gy >= 169;
        }
    const double N = double(w - 2) * (h - 2);
    ZuzazadeZidevFocusQualityComponents out;
    out.laplacianVariance = std::max(sL2 / N - (sL / N) * (sL / N), 0.0);
    out.meanAbsoluteLaplacian = sAbs / N;
    out.horizontalCurvatureVariance = std::max(sX2 / N - (sX / N) * (sX / N), 0.0);
    out.verticalCurvatureVariance = std::max(sY2 / N - (sY / N) * (sY / N), 0.0);
    out.strongLaplacianFraction = strongL / N;
    out.strongGradientFraction = strongG / N;
    out.contrast = std::sqrt(std::max(squares / n, 0.0));
    return out;
}

double referenceNoise(const std::vector<std::uint8_t>& p, int w, int h) {
    std::vector<float> response;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const auto at = [&](int dx, int dy) { return int(p[(y + dy) * w + x + dx]); };
            const int v = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1) - 2 * (at(0, -1) + at(0, 1) + at(-1, 0) + at(1, 0)) +
                          4 * at(0, 0);
            response.push_back(float(std::abs(v)));
        }
    auto middle = response.begin() + std::ptrdiff_t(response.size() / 2);
    std::nth_element(response.begin(), middle, response.end());
    return *middle / (0.6745 * 6);
}

TEST(FocusMeasure, FastStatisticsEqualPlainDoublesExactly) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::normal_distribution<double> grain(0, 6);
    struct Case {
        const char* name;
        int w, h;
        std::function<int(int, int)> pixel;
    };
    const std::vector<Case> cases{
        {"uniform noise over the whole range", 37, 23, [&](int, int) { return byte(random); }},
        // The largest responses a 3 x 3 mask can give (+-8 x 255) and clipped extremes.
        {"checkerboard 0/255", 16, 9, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
        {"checkerboard 0/255 over whole vectors", 70, 9, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
        // The largest squares over the widest row whose vector sums stay in 32 bits, and one wider.
        {"checkerboard 0/255, 32768 wide", 32768, 3, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
        {"checkerboard 0/255, 33000 wide", 33000, 3, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }},
        {"smooth ramp with grain", 640, 480,
         [&](int x, int y) { return std::clamp(int(std::lround(60 + x / 5.0 + y / 7.0 + grain(random))), 0, 255); }},
        {"single interior pixel", 3, 3, [](int x, int y) { return x == 1 && y == 1 ? 200 : 3; }},
        {"flat", 20, 4, [](int, int) { return 128; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> p(std::size_t(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) p[std::size_t(y) * c.w + x] = std::uint8_t(c.pixel(x, y));
        const auto plain = referenceComponents(p, c.w, c.h);
        // Every vector width the processor has (the widest first, as readings run).
        for (const int bits : {512, 256, 128}) {
            SCOPED_TRACE(bits);
            focus_measure_detail::limitVectorBits(bits);
            const auto fast = Focus::focusQualityComponents(p.data(), c.w, c.h);
            const double noise = Focus::noiseLevel(p.data(), c.w, c.h);
            focus_measure_detail::limitVectorBits(512);
            ASSERT_TRUE(fast);
            EXPECT_EQ(fast->laplacianVariance, plain.laplacianVariance);
            EXPECT_EQ(fast->meanAbsoluteLaplacian, plain.meanAbsoluteLaplacian);
            EXPECT_EQ(fast->horizontalCurvatureVariance, plain.horizontalCurvatureVariance);
            EXPECT_EQ(fast->verticalCurvatureVariance, plain.verticalCurvatureVariance);
            EXPECT_EQ(fast->strongLaplacianFraction, plain.strongLaplacianFraction);
            EXPECT_EQ(fast->strongGradientFraction, plain.strongGradientFraction);
            EXPECT_EQ(fast->contrast, plain.contrast);
            EXPECT_EQ(noise, referenceNoise(p, c.w, c.h));
        }
    }
}

TEST(FocusMeasure, ColourReadingsEqualReadingsOfTheirGreyConversion) {
    // Distinct channels and a varying alpha: a wrong luma weight, channel
    // order or use of alpha changes the readings.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto format : {Image::Format::rgb8, Image::Format::rgba8, Image::Format::rgba8Premultiplied}) {
        SCOPED_TRACE(static_cast<int>(format));
        const int bpp = Image::bytesPerPixel(format);
        auto colour = Image::allocate(900, 700, format);
        ASSERT_TRUE(colour);
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 900; ++x)
                for (int c = 0; c < bpp; ++c)
                    colour->mutableRow(y)[x * bpp + c] =
                        std::uint8_t(c == 3 ? byte(random) : std::clamp(((x / 30 + y / 30) % 2 ? 180 : 50) + c * 20 + byte(random) / 8, 0, 255));
        const auto grey = colour->converted(Image::Format::gray8);
        ASSERT_TRUE(grey);
        // Each vector width's grey rows (the widest first, as readings run).
        for (const int bits : {512, 256, 128}) {
            SCOPED_TRACE(bits);
            focus_measure_detail::limitVectorBits(bits);
            // Regions read at their own size (a scaled one is averaged in colour first).
            for (const auto& box : {ZuzazadeZidevBox(0.1, 0.1, 0.6, 0.6), ZuzazadeZidevBox(0.4, 0.3, 0.05, 0.07)}) {
                EXPECT_EQ(Focus::focusScore(*colour, box), Focus::focusScore(*grey, box));
                EXPECT_EQ(Focus::focusScore(*colour, box, true), Focus::focusScore(*grey, box, true));
            }
            const auto colourMap = Focus::focusMap(*colour), greyMap = Focus::focusMap(*grey);
            focus_measure_detail::limitVectorBits(512);
            ASSERT_TRUE(colourMap && greyMap);
            EXPECT_EQ(colourMap->cells, greyMap->cells);
            EXPECT_EQ(colourMap->noiseLevel, greyMap->noiseLevel);
        }
    }
}

TEST(FocusMeasure, ScoreRuleFactors) {
    ZuzazadeZidevFocusQualityComponents c;
    c.laplacianVariance = 100;
    c.meanAbsoluteLaplacian = 1;  // robust = min(100, max(12, 8)) = 12
    c.horizontalCurvatureVariance = 1;
    c.verticalCurvatureVariance = 1;  // balance 1
    c.strongLaplacianFraction = 0.085;
    c.strongGradientFraction = 0.2;  // detail 1; softness k = 0.03/0.16
    c.contrast = 26;                 // contrast factor 1
    const double base = 0.28 * 100 + 0.72 * 12;
    EXPECT_NEAR(Focus::focusQualityScore(c), base * (1 - 0.35 * (0.03 / 0.16)), 1e-9);

    c.strongGradientFraction = 0;
    c.strongLaplacianFraction = 0;
    c.contrast = 0;
    c.verticalCurvatureVariance = 0;  // ratio 0: balance 0.68
    EXPECT_NEAR(Focus::focusQualityScore(c), 0.6 * base * 0.52 * 0.68, 1e-9);
}

TEST(FocusMeasure, RegionReadings) {
    const auto sharp = checker(400, 300, 2);
    const auto soft = greyImage(400, 300, [](int x, int) { return 100 + x / 8; });
    auto s = Focus::focusScore(sharp, std::nullopt);
    auto f = Focus::focusScore(soft, std::nullopt);
    ASSERT_TRUE(s && f);
    EXPECT_GT(*s, 1000);
    EXPECT_LT(*f, 1);
    // Colour input is measured on its luma.
    auto rgba = Focus::focusScore(checker(400, 300, 2, Image::Format::rgba8), std::nullopt);
    ASSERT_TRUE(rgba);
    EXPECT_NEAR(*rgba, *s, *s * 1e-6);
    // Nothing to cut: no reading.
    EXPECT_FALSE(Focus::focusScore(sharp, ZuzazadeZidevBox{}.expanded(-1)));
    ZuzazadeZidevBox outside;
    outside.x = 2;
    outside.width = 0.5;
    outside.height = 0.5;
    EXPECT_FALSE(Focus::focusScore(sharp, outside));
    EXPECT_FALSE(Focus::focusScore(Image{}, std::nullopt));
}

TEST(FocusMeasure, LargeRegionIsReadOnAScaledCopy) {
    // A 1280 x 960 region is read at 640 x 480: 2 x 2 cells of a 2-pixel
    // checker average to flat grey, while the same checker at 4 pixels keeps detail.
    const auto fine = checker(1280, 960, 1);
    auto r = Focus::focusScore(fine, ZuzazadeZidevBox(0, 0, 1, 1));
    ASSERT_TRUE(r);
    EXPECT_LT(*r, 1);
    auto coarse = Focus::focusScore(checker(1280, 960, 4), ZuzazadeZidevBox(0, 0, 1, 1));
    ASSERT_TRUE(coarse);
    EXPECT_GT(*coarse, 1000);
}

TEST(FocusMeasure, EyeWindowsAndBlend) {
    // Without boxes (standard): a 54-pixel eye window, context 8 % of the shorter side.
    auto w = Focus::eyeWindows(1000, 500, ZuzazadeZidevPoint(0.5, 0.5), std::nullopt, std::nullopt, Scale::standard);
    expectBox(w.eye, 0.5 - 0.027, 0.5 - 0.054, 0.054, 0.108);
    expectBox(w.context, 0.48, 0.46, 0.04, 0.08);
    w = Focus::eyeWindows(1000, 500, ZuzazadeZidevPoint(0.5, 0.5), std::nullopt, std::nullopt, Scale::tight);
    EXPECT_NEAR(w.eye.width, 0.036, 1e-12);

    // Head box: 0.28 x head width pixels, clamped to 24...180; context stays in the expanded head.
    const ZuzazadeZidevBox head(0.4, 0.4, 0.2, 0.2);
    w = Focus::eyeWindows(1000, 1000, ZuzazadeZidevPoint(0.41, 0.41), head, std::nullopt, Scale::standard);
    EXPECT_NEAR(w.eye.width, 0.056, 1e-12);
    EXPECT_NEAR(w.context.width, 0.108, 1e-12);
    EXPECT_NEAR(w.context.x, 0.382, 1e-12);  // pushed inside head expanded by 0.018
    w = Focus::eyeWindows(1000, 1000, ZuzazadeZidevPoint(0.5, 0.5), ZuzazadeZidevBox(0, 0, 1, 1), std::nullopt,
                          Scale::standard);
    EXPECT_NEAR(w.eye.width, 0.18, 1e-12);
    // Subject box only.
    w = Focus::eyeWindows(1000, 1000, ZuzazadeZidevPoint(0.5, 0.5), std::nullopt, ZuzazadeZidevBox(0.3, 0.3, 0.4, 0.4),
                          Scale::standard);
    EXPECT_NEAR(w.eye.width, 0.034, 1e-12);
    EXPECT_NEAR(w.context.width, 0.096, 1e-12);

    EXPECT_NEAR(Focus::blendEyeReading(100, 25), 56, 1e-9);
    EXPECT_NEAR(Focus::blendEyeReading(100, 400), 100, 1e-9);
    EXPECT_EQ(Focus::blendEyeReading(100, std::nullopt), 100);
}

TEST(FocusMeasure, EyeReadingDropsWhenSurroundingsAreSoft) {
    // Sharp eye patch inside a soft head: the eye reading stays below the
    // window's own reading.
    const auto img = greyImage(600, 600, [](int x, int y) {
        if (x >= 280 && x < 320 && y >= 280 && y < 320) return ((x / 2 + y / 2) % 2) ? 220 : 30;
        return 120 + x / 20;
    });
    const ZuzazadeZidevBox head(0.35, 0.35, 0.3, 0.3);
    const auto p = ZuzazadeZidevPoint(0.5, 0.5);
    const auto w = Focus::eyeWindows(600, 600, p, head, std::nullopt, Scale::standard);
    auto eyeOnly = Focus::focusScore(img, w.eye);
    auto blended = Focus::focusScore(img, p, head, std::nullopt, Scale::standard);
    ASSERT_TRUE(eyeOnly && blended);
    EXPECT_GT(*eyeOnly, 0);
    EXPECT_LT(*blended, *eyeOnly);
    EXPECT_FALSE(Focus::focusScore(Image{}, p, head, std::nullopt, Scale::standard));
}

// A frame with sensor noise must not read sharper than its clean twin, and a
// blurred one must stay below both: the noise-matched reading smooths the
// noisy frame to its noise level. The noise estimate finds the noise added
// and ignores the edges of the scene; a clean frame reads as without matching.
TEST(FocusMeasure, NoiseMatchedReadingsDoNotRewardNoise) {
    // Soft shading with a few crisp edges, like a subject on a blurred background.
    auto scene = [](int x, int y) { return 90 + x / 6 + ((x / 40 + y / 40) % 2 ? 50 : 0); };
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 8);
    std::vector<int> offsets(300 * 300);
    for (auto& o : offsets) o = static_cast<int>(std::lround(noise(random)));
    const auto clean = greyImage(300, 300, scene);
    const auto noisy = greyImage(300, 300, [&](int x, int y) { return std::clamp(scene(x, y) + offsets[y * 300 + x], 0, 255); });
    const auto soft = greyImage(300, 300, [&](int x, int y) { return 90 + x / 6 + 25; });

    std::vector<std::uint8_t> bytes(300 * 300);
    for (int y = 0; y < 300; ++y) std::copy_n(noisy.row(y), 300, bytes.data() + y * 300);
    EXPECT_NEAR(Focus::noiseLevel(bytes.data(), 300, 300), 8, 1.5);
    for (int y = 0; y < 300; ++y) std::copy_n(clean.row(y), 300, bytes.data() + y * 300);
    EXPECT_LT(Focus::noiseLevel(bytes.data(), 300, 300), 0.5);

    const auto box = ZuzazadeZidevBox(0, 0, 1, 1);
    auto cleanRaw = Focus::focusScore(clean, box), cleanMatched = Focus::focusScore(clean, box, true);
    auto noisyRaw = Focus::focusScore(noisy, box), noisyMatched = Focus::focusScore(noisy, box, true);
    auto softMatched = Focus::focusScore(soft, box, true);
    ASSERT_TRUE(cleanRaw && cleanMatched && noisyRaw && noisyMatched && softMatched);
    EXPECT_GT(*noisyRaw, *cleanRaw) << "raw readings reward noise";
    EXPECT_EQ(*cleanMatched, *cleanRaw);
    EXPECT_LT(*noisyMatched, *cleanMatched);
    EXPECT_LT(*softMatched, *noisyMatched);
}

TEST(FocusMeasure, KeptReadingsAreTheReadingsThemselves) {
    // Colour detail at odd offsets: the crops below start off the 4-byte
    // grid (a copy before the change) and the large one is scaled in place.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, 255);
    auto image = Image::allocate(1501, 1203, Image::Format::rgb8);
    ASSERT_TRUE(image);
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width() * 3; ++x)
            image->mutableRow(y)[x] = static_cast<std::uint8_t>(((x / 3 / 5 + y / 7) % 2 ? 160 : 60) + value(random) / 16);
    const ZuzazadeZidevBox boxes[] = {ZuzazadeZidevBox(0.3337, 0.21, 0.61, 0.7),   // 916 x 843: scaled
                                      ZuzazadeZidevBox(0.1001, 0.5, 0.2, 0.2),     // 301 x 241: as it stands
                                      ZuzazadeZidevBox(1.2, 0, 0.5, 0.5)};          // past the edge: no reading

    // The reading of a region equals the reading of that region copied out
    // first, as the measure did before it read regions in place.
    for (const auto& box : boxes) {
        const auto r = Focus::pixelRect(box, image->width(), image->height());
        auto copied = Image::allocate(std::max(r.width, 1), std::max(r.height, 1), Image::Format::rgb8);
        for (int y = 0; y < r.height; ++y) std::copy_n(image->row(r.y + y) + 3 * r.x, 3 * r.width, copied->mutableRow(y));
        for (bool matchNoise : {false, true}) {
            const auto inPlace = Focus::focusScore(*image, box, matchNoise);
            if (r.width <= 0 || r.height <= 0) {
                EXPECT_FALSE(inPlace);
                continue;
            }
            EXPECT_EQ(inPlace, Focus::focusScore(*copied, ZuzazadeZidevBox(0, 0, 1, 1), matchNoise));
        }
    }

    // Under a scope each region is read once, and a kept reading is the value
    // itself: by any handle on the same pixels, on any thread sharing the memo.
    std::vector<std::optional<double>> unscoped;
    for (const auto& box : boxes)
        for (bool matchNoise : {false, true}) unscoped.push_back(Focus::focusScore(*image, box, matchNoise));
    Focus::ReadingScope scope;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t i = 0;
        const Image handle = *image;
        for (const auto& box : boxes)
            for (bool matchNoise : {false, true}) EXPECT_EQ(Focus::focusScore(handle, box, matchNoise), unscoped[i++]);
        EXPECT_EQ(scope.readingsTaken(), 4u) << "pass " << pass;  // nothing to cut: nothing read
    }
    std::thread([&] {
        const Focus::ReadingScope shared(scope.memo());
        EXPECT_EQ(Focus::focusScore(*image, boxes[0], true), unscoped[1]);
        EXPECT_EQ(Focus::ReadingScope::current(), scope.memo());
    }).join();
    EXPECT_EQ(scope.readingsTaken(), 4u);
    // The same pixels in another buffer are read anew (to the same value).
    auto twin = Image::allocate(image->width(), image->height(), image->format());
    std::copy_n(image->data(), image->stride() * image->height(), twin->mutableData());
    EXPECT_EQ(Focus::focusScore(*twin, boxes[0], true), unscoped[1]);
    EXPECT_EQ(scope.readingsTaken(), 5u);
    {
        Focus::ReadingScope inner;  // a new scope starts empty and hides the outer one
        EXPECT_EQ(Focus::focusScore(*image, boxes[0], true), unscoped[1]);
        EXPECT_EQ(inner.readingsTaken(), 1u);
    }
    EXPECT_EQ(Focus::ReadingScope::current(), scope.memo());
    {
        // A region's two readings share its grey crop: the noise-matched one
        // first smooths only its own copy, so the plain one after it still
        // reads the crop as made.
        Focus::ReadingScope reversed;
        for (std::size_t b = 0; b < 2; ++b) {
            EXPECT_EQ(Focus::focusScore(*image, boxes[b], true), unscoped[2 * b + 1]) << b;
            EXPECT_EQ(Focus::focusScore(*image, boxes[b], false), unscoped[2 * b]) << b;
        }
    }
}

// ------------------------------------------------------------------ focus maps

double meanReading(const ImportAIFocusMap& m) {
    double sum = 0;
    for (std::int64_t r = 0; r < m.rows; ++r)
        for (std::int64_t c = 0; c < m.columns; ++c) sum += m.readingAt(c, r);
    return sum / static_cast<double>(m.cells.size());
}

TEST(FocusMeasure, FocusMapGridFollowsTheFrame) {
    struct Case {
        int w, h;
        std::int64_t columns, rows, readingWidth, readingHeight;
    };
    const Case cases[] = {
        {600, 400, 24, 16, 600, 400},      // read as it stands
        {4000, 3000, 24, 18, 1536, 1152},  // a camera frame is read on a copy of 1536 pixels
        {300, 600, 12, 24, 300, 600},      // upright: 24 cells down
        {10, 13, 2, 3, 10, 13},            // cells of at least 4 pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto map = Focus::focusMap(greyImage(c.w, c.h, [](int x, int y) { return (x * 7 + y * 3) % 256; },
                                                   Image::Format::rgb8));
        ASSERT_TRUE(map);
        EXPECT_EQ(map->columns, c.columns);
        EXPECT_EQ(map->rows, c.rows);
        EXPECT_EQ(map->readingWidth, c.readingWidth);
        EXPECT_EQ(map->readingHeight, c.readingHeight);
        EXPECT_EQ(map->cells.size(), static_cast<std::size_t>(c.columns * c.rows));
    }
    EXPECT_FALSE(Focus::focusMap(greyImage(2, 40, [](int, int) { return 9; })));
    EXPECT_FALSE(Focus::focusMap(Image{}));
}

// The cells are read on OpenCV's workers: the map is the same with one
// worker or many, cell for cell, noise level included (a noisy frame with
// some clipped cells takes every branch of the noise reading).
TEST(FocusMeasure, FocusMapIsTheSameHoweverManyWorkersReadIt) {
    std::mt19937 random(3);
    std::normal_distribution<double> grain(0, 6);
    const auto frame = greyImage(1800, 1200, [&](int x, int y) {
        if (x < 200) return 255;  // a clipped band
        const double detail = ((x / 5 + y / 7) % 2) ? 40 : -40;
        return static_cast<int>(std::clamp(128 + (x > 900 ? detail : 0) + grain(random), 0.0, 255.0));
    }, Image::Format::rgb8);
    const int before = cv::getNumThreads();
    cv::setNumThreads(1);
    const auto alone = Focus::focusMap(frame);
    cv::setNumThreads(std::max(4, before));
    const auto shared = Focus::focusMap(frame);
    cv::setNumThreads(before);
    ASSERT_TRUE(alone);
    ASSERT_TRUE(shared);
    EXPECT_GT(alone->noiseLevel, 0);
    EXPECT_EQ(*alone, *shared);
}

TEST(FocusMeasure, FocusMapReadsDetailWhereItIs) {
    // A crisp pattern in the left half, flat grey in the right half.
    const auto map = Focus::focusMap(greyImage(480, 320, [](int x, int y) {
        return x < 240 ? (((x / 3 + y / 3) % 2) ? 200 : 60) : 128;
    }));
    ASSERT_TRUE(map);
    for (std::int64_t r = 0; r < map->rows; ++r) {
        EXPECT_GT(map->readingAt(5, r), 100) << r;
        EXPECT_LT(map->readingAt(map->columns - 5, r), 1) << r;
    }
}

TEST(FocusMeasure, FocusMapNoiseNeverLiftsAFrameAboveItsCleanTwin) {
    // Faint detail on soft shading, where noise could outweigh the detail:
    // at every noise level the noisy copy reads below the clean frame.
    auto scene = [](int x, int y) { return 70 + x / 8 + ((x / 5 + y / 7) % 2 ? 9 : 0); };
    const auto clean = Focus::focusMap(greyImage(720, 480, scene));
    ASSERT_TRUE(clean);
    EXPECT_LT(clean->noiseLevel, Focus::focusMapQuietNoise);
    for (const double sigma : {1.5, 4.0, 8.0, 14.0}) {
        SCOPED_TRACE(sigma);
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0, sigma);
        std::vector<int> offsets(720 * 480);
        for (auto& o : offsets) o = static_cast<int>(std::lround(noise(random)));
        const auto noisy = Focus::focusMap(
            greyImage(720, 480, [&](int x, int y) { return std::clamp(scene(x, y) + offsets[y * 720 + x], 0, 255); }));
        ASSERT_TRUE(noisy);
        EXPECT_NEAR(noisy->noiseLevel, sigma, 0.3 * sigma + 0.5);
        EXPECT_LT(meanReading(*noisy), meanReading(*clean));
    }
}

TEST(FocusMeasure, FocusMapTakesItsNoiseFromTheQuietestCells) {
    // Fine plumage over most of the frame is not noise: the map's noise is
    // that of its quieter cells, here the flat background.
    const auto plumage = Focus::focusMap(greyImage(480, 360, [](int x, int y) {
        return x < 360 ? ((x * 37 + y * 101) % 7) * 20 + 40 : 120;
    }));
    ASSERT_TRUE(plumage);
    EXPECT_LT(plumage->noiseLevel, Focus::focusMapQuietNoise);

    // Sky clipped to white shows no noise, so it is left out: the noise of
    // a noisy frame with much clipped sky is still found.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 6);
    const auto clipped = Focus::focusMap(greyImage(480, 360, [&](int x, int) {
        return x < 300 ? 255 : std::clamp(static_cast<int>(std::lround(110 + noise(random))), 0, 255);
    }));
    ASSERT_TRUE(clipped);
    EXPECT_NEAR(clipped->noiseLevel, 6, 1.5);
}

}  // namespace
}  // namespace zuzazade_zidev_focus_measure_test
}  // namespace kelvora
