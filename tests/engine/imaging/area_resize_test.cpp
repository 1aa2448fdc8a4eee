#include "engine/imaging/area_resize.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/modelpacks/judgement_photos.h"

namespace kelvora {
namespace area_resize_test {
namespace {

// Pixels of every value in a fixed order, so each weight meets odd and even
// sums and the rounding at 0.5 and at 255.
cv::Mat noise(int width, int height, int type, std::uint64_t seed) {
    cv::Mat m(height, width, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Runs `resize` into a destination already of the expected size and type,
// with at most 512-bit vectors (with and without byte permutes), 256- and
// 128-bit ones, on one thread and on several (the stripes then start at
// other rows), and expects `expected`'s bytes in that very buffer (nothing
// reallocated).
template <class Resize>
void expectEveryWayGives(const cv::Mat& expected, Resize resize) {
    const int threads = cv::getNumThreads();
    for (int way = 0; way < 4; ++way)
        for (int n : {1, 4}) {
            const int bits = way < 2 ? 512 : way == 2 ? 256 : 128;
            SCOPED_TRACE("at most " + std::to_string(bits) + "-bit vectors" + (way == 1 ? " without permutes" : "") +
                         ", threads " + std::to_string(n));
            cv::setNumThreads(n);
            area_resize_detail::limitVectorBits(bits);
            area_resize_detail::allowBytePermutes(way != 1);
            cv::Mat ours(expected.size(), expected.type(), cv::Scalar::all(7));
            const uchar* buffer = ours.data;
            resize(ours);
            area_resize_detail::limitVectorBits(512);
            area_resize_detail::allowBytePermutes(true);
            cv::setNumThreads(threads);
            ASSERT_EQ(ours.size(), expected.size());
            ASSERT_EQ(ours.type(), expected.type());
            EXPECT_EQ(ours.data, buffer);
            EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0);
        }
}

// areaResize gives cv::resize's bytes, every way it can run.
void expectSameAsOpenCV(const cv::Mat& src, cv::Size size) {
    cv::Mat expected;
    cv::resize(src, expected, size, 0, 0, cv::INTER_AREA);
    expectEveryWayGives(expected, [&](cv::Mat& ours) { areaResize(src, ours, size); });
}

struct Case {
    const char* what;
    int width, height, type;
    cv::Rect region;  // empty: the whole source
    cv::Size size;
};

TEST(AreaResize, MatchesOpenCVByteForByte) {
    const Case cases[] = {
        // A 24 MP photo to the sizes the analysis asks for.
        {"network input, aspect kept", 6000, 4000, CV_8UC3, {}, {416, 277}},
        {"network input, stretched", 6000, 4000, CV_8UC3, {}, {416, 416}},
        {"focus map", 6000, 4000, CV_8UC3, {}, {1536, 1024}},
        {"saliency map", 6000, 4000, CV_8UC3, {}, {256, 170}},
        {"grey crop detail", 6000, 4000, CV_8UC1, {}, {512, 341}},
        {"with alpha", 3001, 2001, CV_8UC4, {}, {416, 277}},
        // Regions of a larger matrix: rows a stride apart; the last ends at
        // the parent's last byte, so no read may pass a region's last pixel.
        {"region", 6000, 4000, CV_8UC3, {123, 457, 2345, 1789}, {1024, 781}},
        {"region at the end", 6000, 4000, CV_8UC3, {4999, 3001, 1001, 999}, {700, 500}},
        {"grey region at the end", 6000, 4000, CV_8UC1, {4999, 3001, 1001, 999}, {333, 250}},
        {"four-channel region at the end", 3001, 2001, CV_8UC4, {1999, 1000, 1002, 1001}, {701, 500}},
        // A few stripes of rows, each ending inside a pass of rows.
        {"stripes ending inside a pass", 1601, 1203, CV_8UC3, {598, 201, 1003, 1002}, {401, 334}},
        // Factors just above 1: nearly every cell is split in two.
        {"just above 1", 1001, 999, CV_8UC3, {}, {1000, 998}},
        {"grey just above 1", 101, 77, CV_8UC1, {}, {100, 76}},
        // Partial cells within a thousandth of a cell (dropped) and just over.
        {"thousandth rule across", 2001, 3, CV_8UC1, {}, {2000, 2}},
        {"thousandth rule down", 3, 2001, CV_8UC3, {}, {2, 2000}},
        {"thousandth rule, four channels", 1001, 1001, CV_8UC4, {}, {1000, 1000}},
        // Odd and tiny sizes, grey rows not a multiple of four or sixteen.
        {"odd grey", 37, 23, CV_8UC1, {}, {5, 7}},
        {"odd colour", 13, 11, CV_8UC3, {}, {3, 2}},
        {"to one pixel", 7, 5, CV_8UC3, {}, {1, 1}},
        {"one column", 1, 97, CV_8UC1, {}, {1, 13}},
        {"whole factor on one axis only", 600, 401, CV_8UC3, {}, {300, 200}},
        // Not this path: handed to cv::resize as they are.
        {"whole factors", 6000, 4000, CV_8UC3, {}, {300, 200}},
        {"upscale", 100, 80, CV_8UC3, {}, {150, 121}},
        {"up across, down the side", 300, 100, CV_8UC1, {}, {401, 51}},
        {"same size", 64, 48, CV_8UC3, {}, {64, 48}},
        {"float", 999, 777, CV_32FC1, {}, {333, 200}},
        {"16-bit", 999, 777, CV_16UC3, {}, {333, 200}},
        {"two channels", 999, 777, CV_8UC2, {}, {333, 200}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const cv::Mat whole = noise(c.width, c.height, c.type, 1000 + i);
        const cv::Mat src = c.region.empty() ? whole : whole(c.region);
        expectSameAsOpenCV(src, c.size);
    }
}

// Colour sources of row counts around the rows summed in one pass (two,
// four, or five of three channels) and of widths around the interleave's four
// pixels, to a column and a row fewer (two rows to each destination row,
// across pass boundaries), to about a third and to about a fifth (five and
// more rows to one). Each is a region ending at its parent's last byte, so
// its rows are a step apart and nothing may be read past its last pixel.
TEST(AreaResize, ColourSizesAroundPassesAndVectors) {
    int seed = 6000;
    for (int type : {CV_8UC3, CV_8UC4})
        for (int width : {2, 5, 6, 7, 8, 9, 13, 16, 17, 33})
            for (int height : {2, 4, 5, 6, 9, 10, 11, 14, 16, 21, 26}) {
                const cv::Mat whole = noise(width + 3, height + 2, type, ++seed);
                const cv::Mat src = whole(cv::Rect(3, 2, width, height));
                const cv::Size sizes[] = {{width - 1, height - 1},
                                          {(width + 2) / 3, (height + 2) / 3},
                                          {(width + 4) / 5, (height + 4) / 5}};
                for (const cv::Size size : sizes) {
                    SCOPED_TRACE(std::to_string(CV_MAT_CN(type)) + " channels, " + std::to_string(width) + "x" +
                                 std::to_string(height) + " to " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height));
                    expectSameAsOpenCV(src, size);
                }
            }
}

// Flat white and black areas: every sum lands on a whole value after rounding
// error, where a sum of 254.99998 or 255.00002 must round as OpenCV's does.
TEST(AreaResize, FlatAreasRoundAsOpenCV) {
    for (int value : {0, 1, 128, 254, 255}) {
        SCOPED_TRACE(value);
        expectSameAsOpenCV(cv::Mat(1003, 1501, CV_8UC3, cv::Scalar::all(value)), {416, 277});
        expectSameAsOpenCV(cv::Mat(1003, 1501, CV_8UC1, cv::Scalar::all(value)), {511, 340});
    }
}

// The source may be the destination itself, as with cv::resize.
TEST(AreaResize, ResizesInPlace) {
    cv::Mat m = noise(1001, 733, CV_8UC3, 7);
    cv::Mat expected;
    cv::resize(m, expected, {300, 211}, 0, 0, cv::INTER_AREA);
    areaResize(m, m, {300, 211});
    EXPECT_EQ(cv::norm(m, expected, cv::NORM_INF), 0.0);
}

// greyAreaResize gives the old two steps' bytes (the whole grey by
// cv::cvtColor, then areaResize), every way it can run (on several threads
// the stripes convert their first rows again).
void expectSameAsGreyThenResize(const cv::Mat& src, cv::Size size) {
    cv::Mat grey, expected;
    if (src.channels() == 1)
        grey = src;
    else
        cv::cvtColor(src, grey, src.channels() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    areaResize(grey, expected, size);
    expectEveryWayGives(expected, [&](cv::Mat& ours) { greyAreaResize(src, ours, size); });
}

// The crop detail's sizes: a crop of a photo to at most 512 pixels.
TEST(GreyAreaResize, MatchesGreyThenResize) {
    const Case cases[] = {
        {"most of a 24 MP photo", 6000, 4000, CV_8UC3, {300, 50, 5422, 3913}, {512, 369}},
        {"ending at the photo's last byte", 6000, 4000, CV_8UC3, {578, 87, 5422, 3913}, {512, 369}},
        {"a whole 24 MP photo", 6000, 4000, CV_8UC3, {}, {512, 341}},
        {"four channels, alpha ignored", 3001, 2001, CV_8UC4, {500, 250, 2001, 1501}, {512, 384}},
        {"four channels at the end", 3001, 2001, CV_8UC4, {1000, 500, 2001, 1501}, {512, 384}},
        {"grey source", 6000, 4000, CV_8UC1, {578, 87, 5422, 3913}, {512, 369}},
        {"scale just under 1", 600, 400, CV_8UC3, {0, 0, 513, 200}, {511, 199}},
        {"odd", 41, 29, CV_8UC3, {2, 3, 37, 23}, {5, 7}},
        {"tiny", 7, 5, CV_8UC4, {}, {3, 3}},
        {"rows fewer than a block", 900, 3, CV_8UC3, {}, {512, 2}},
        // Not the fractional path: the whole grey is made first.
        {"no scaling", 400, 300, CV_8UC3, {}, {400, 300}},
        {"whole factors", 1024, 512, CV_8UC3, {}, {512, 256}},
        {"upscale of a thin crop", 2, 40, CV_8UC3, {}, {3, 37}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const cv::Mat whole = noise(c.width, c.height, c.type, 2000 + i);
        expectSameAsGreyThenResize(c.region.empty() ? whole : whole(c.region), c.size);
    }
}

// Row widths around the conversion's and the interleave's vector lengths,
// each to one column and row fewer, so nearly every grey pixel reaches the
// result on its own weight.
TEST(GreyAreaResize, WidthsAroundVectorLengths) {
    for (int type : {CV_8UC3, CV_8UC4})
        for (int width : {15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 129}) {
            SCOPED_TRACE(std::to_string(CV_MAT_CN(type)) + " channels, width " + std::to_string(width));
            const cv::Mat whole = noise(width + 1, 21, type, 3000 + width);
            expectSameAsGreyThenResize(whole(cv::Rect(1, 1, width, 19)), {width - 1, 18});
        }
}

// The grey rows summed are cv::cvtColor's for every colour (all 2^24 in one
// 4096 x 4096 image, alpha varying), and for every row width up to a few
// vector lengths (the rows' tails), with each vector width.
TEST(GreyAreaResize, GreyIsCvtColorsForEveryColour) {
    cv::Mat rgb(4096, 4096, CV_8UC3), rgba(4096, 4096, CV_8UC4);
    for (int i = 0; i < 1 << 24; ++i) {
        const std::uint8_t r = i & 255, g = (i >> 8) & 255, b = (i >> 16) & 255;
        std::uint8_t* three = rgb.data + 3 * static_cast<std::size_t>(i);
        std::uint8_t* four = rgba.data + 4 * static_cast<std::size_t>(i);
        three[0] = four[0] = r;
        three[1] = four[1] = g;
        three[2] = four[2] = b;
        four[3] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<cv::Mat> sources{rgb, rgba};
    for (int width = 1; width <= 70; ++width) {
        sources.push_back(noise(width, 2, CV_8UC3, 4000 + width));
        sources.push_back(noise(width, 2, CV_8UC4, 5000 + width));
    }
    for (int bits : {512, 256, 128})
        for (const cv::Mat& src : sources) {
            SCOPED_TRACE("at most " + std::to_string(bits) + "-bit vectors, " + std::to_string(src.channels()) +
                         " channels, width " + std::to_string(src.cols));
            cv::Mat expected, ours;
            cv::cvtColor(src, expected, src.channels() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
            area_resize_detail::limitVectorBits(bits);
            area_resize_detail::greyOf(src, ours);
            area_resize_detail::limitVectorBits(512);
            ASSERT_EQ(ours.size(), expected.size());
            ASSERT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0);
        }
}

// Other depths and channel counts are refused, not misread.
TEST(GreyAreaResize, RefusesOtherTypes) {
    cv::Mat out;
    for (int type : {CV_8UC2, CV_16UC3, CV_32FC1}) {
        SCOPED_TRACE(type);
        EXPECT_THROW(greyAreaResize(cv::Mat(40, 30, type, cv::Scalar::all(1)), out, {10, 10}), cv::Exception);
    }
}

// A real photo (the giraffe the bird stamps are shown on) to the saliency
// map's, the network's and a small reading's sizes, in colour and grey.
TEST(AreaResize, RealPhotoMatchesOpenCV) {
    const auto cache = judgement::setupCache();
    const auto file = cache ? *cache / "bird-parts" / "giraffe.jpg" : std::filesystem::path();
    cv::Mat bgr = cache ? cv::imread(file.string(), cv::IMREAD_COLOR) : cv::Mat();
    if (bgr.empty()) GTEST_SKIP() << "no photo at " << file << "; tools/fetch-bird-photos fetches it";
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    for (const cv::Size size : {cv::Size(256, 256), cv::Size(416, 416), cv::Size(173, 97)}) {
        SCOPED_TRACE(size.width);
        expectSameAsOpenCV(bgr, size);
        expectSameAsOpenCV(grey, size);
    }
}

}  // namespace
}  // namespace area_resize_test
}  // namespace kelvora
