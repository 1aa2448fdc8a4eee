// The classical eye and head detectors, and artifacts that name them in
// place of a network: loading, receipts, inference and the crop stages.

#include "engine/modelpacks/classical_part_detectors.h"
#include "engine/modelpacks/classical_search_filters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace classical_part_detectors_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Kind = ZuzazadeZidevBoxKind;
using Settings = ClassicalDetectorSettings;

struct Disk {
    int x, y, radius;
};

// Mid-grey plumage with dark pupils, each in a light ring (the iris).
Image plumage(int width, int height, const std::vector<Disk>& pupils) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = 120;
            for (const auto& d : pupils) {
                const double r = std::hypot(x - d.x, y - d.y);
                if (r <= d.radius) v = 15;
                else if (r <= 1.6 * d.radius) v = std::max<std::uint8_t>(v, 170);
            }
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return *image;
}

// A straight dark ridge (a twig or a feather edge) across the grey.
Image ridge(int width, int height, int x0, int thickness) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = (x >= x0 && x < x0 + thickness) ? 15 : 120;
    }
    return *image;
}

ClassicalDetectorImage view(const Image& image) { return {image.data(), image.width(), image.height(), image.stride()}; }

nlohmann::json descriptor(const std::string& kind, nlohmann::json parameters = nlohmann::json::object()) {
    return {{"kind", kind}, {"version", 1}, {"parameters", parameters}};
}

// ------------------------------------------------------------------ descriptions

TEST(ClassicalDetectorSettings, ReadsKindsAndDefaults) {
    auto eye = Settings::fromJson(descriptor("eye-blob"));
    ASSERT_TRUE(eye) << eye.error();
    EXPECT_EQ(eye->boxKind(), Kind::eye);
    EXPECT_EQ(eye->upperFraction, 1);  // no vertical prior for eyes
    auto head = Settings::fromJson(descriptor("head-from-eye", {{"headRadii", 8}, {"candidateCount", 2}}));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->boxKind(), Kind::head);
    EXPECT_EQ(head->headRadii, 8);
    EXPECT_EQ(head->candidateCount, 2);
    EXPECT_LT(head->upperFraction, 1);
}

TEST(ClassicalDetectorSettings, RefusesWhatItCannotRunAsGiven) {
    const std::vector<std::pair<const char*, nlohmann::json>> cases{
        {"not an object", nlohmann::json::array()},
        {"no kind", {{"version", 1}}},
        {"unknown kind", {{"kind", "ear-blob"}, {"version", 1}}},
        {"no version", {{"kind", "eye-blob"}}},
        {"future version", {{"kind", "eye-blob"}, {"version", 2}}},
        {"version as text", {{"kind", "eye-blob"}, {"version", "1"}}},
        {"parameters not an object", {{"kind", "eye-blob"}, {"version", 1}, {"parameters", 3}}},
        {"unknown parameter", descriptor("eye-blob", {{"radius", 4}})},
        {"negative enclosure weight", descriptor("eye-blob", {{"enclosureWeight", -1}})},
        {"negative iris weight", descriptor("eye-blob", {{"irisWeight", -1}})},
        {"parameter as text", descriptor("eye-blob", {{"minimumRadius", "4"}})},
        // Unbounded work: a pack must not ask for huge radii or many passes.
        {"radius beyond its bound", descriptor("eye-blob", {{"maximumRadius", 100000}})},
        {"too many radii", descriptor("eye-blob", {{"radiusCount", 1000}})},
        {"fractional count", descriptor("eye-blob", {{"candidateCount", 2.5}})},
        {"minimum above maximum", descriptor("eye-blob", {{"minimumRadius", 12}, {"maximumRadius", 6}})},
    };
    for (const auto& [name, d] : cases) {
        SCOPED_TRACE(name);
        auto settings = Settings::fromJson(d);
        ASSERT_FALSE(settings);
        EXPECT_FALSE(settings.error().empty());
    }
}

// ------------------------------------------------------------------ detection

TEST(ClassicalEyeDetector, FindsThePupilAndSizesItsBox) {
    const auto image = plumage(299, 299, {{160, 140, 8}});
    auto rows = ClassicalPartDetectors::detect(view(image), *Settings::fromJson(descriptor("eye-blob")));
    ASSERT_FALSE(rows.empty());
    const auto& top = rows.front();
    EXPECT_EQ(top.kind, Kind::eye);
    EXPECT_NEAR((top.box.x + top.box.width / 2) * 299, 160.5, 3);
    EXPECT_NEAR((top.box.y + top.box.height / 2) * 299, 140.5, 3);
    EXPECT_NEAR(top.box.width * 299 / 2, 8, 4);  // the circle of the blob
    EXPECT_GE(top.confidence, 0.35);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i].confidence, rows[i - 1].confidence);
}

TEST(ClassicalEyeDetector, EdgesRidgesAndFlatCropsAreNoEyes) {
    const auto settings = *Settings::fromJson(descriptor("eye-blob"));
    const std::vector<std::pair<const char*, Image>> cases{
        {"flat", test::solidImage(299, 299, 120, 120, 120)},
        {"ridge", ridge(299, 299, 140, 12)},
        {"half dark", ridge(299, 299, 150, 200)},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        for (const auto& r : ClassicalPartDetectors::detect(view(image), settings)) EXPECT_LT(r.confidence, 0.35);
    }
    // A dark blob cut by the crop's edge is never a confident eye.
    const auto cut = plumage(299, 299, {{3, 150, 10}});
    for (const auto& r : ClassicalPartDetectors::detect(view(cut), settings)) EXPECT_LT(r.confidence, 0.35);
}

// Dark plumage (V 50) meeting a bright beak (V 230) to the right of x0,
// with a black spot (V 0) of the radius just left of the meeting line (a
// nostril or the gape) and, elsewhere, the enclosed pupils given.
Image beakBase(int width, int height, int x0, Disk spot, const std::vector<Disk>& pupils) {
    auto image = plumage(width, height, pupils);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutableRow(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = row[3 * x];
            if (x >= x0) v = 230;
            else if (std::hypot(x - spot.x, y - spot.y) <= spot.radius) v = 0;
            else if (x > x0 - 60 && std::abs(y - spot.y) < 50) v = 50;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return image;
}

// The cues that tell a pupil from other dark spots: enclosed on every side,
// or bright on one side only, or measured where the ring leaves the image.
TEST(ClassicalPupilCues, EnclosureSeparatesAPupilFromASpotAtAnEdge) {
    const auto pupil = plumage(200, 200, {{100, 100, 8}});
    const auto enclosed = ClassicalPartDetectors::pupilCues(view(pupil), {100, 100, 8, 1});
    EXPECT_GT(enclosed.contrast, 0.4);
    EXPECT_GT(enclosed.enclosure, 0.3);  // the light iris all round
    EXPECT_NEAR(enclosed.core, 15 / 255.0, 1e-9);

    const auto edge = beakBase(200, 200, 120, {110, 100, 8}, {});
    const auto spot = ClassicalPartDetectors::pupilCues(view(edge), {110, 100, 8, 1});
    EXPECT_GT(spot.contrast, 0.2);     // bright beak on one side...
    EXPECT_LT(spot.enclosure, 0.25);   // ...dark plumage on the others
    EXPECT_LT(spot.enclosure, 0.5 * enclosed.enclosure);

    // A blob whose ring lies mostly outside the image, and no image: no cues.
    const auto corner = ClassicalPartDetectors::pupilCues(view(pupil), {2, 2, 8, 1});
    EXPECT_EQ(corner.contrast, 0);
    EXPECT_EQ(corner.enclosure, 0);
    EXPECT_EQ(ClassicalPartDetectors::pupilCues({}, {100, 100, 8, 1}).contrast, 0);
}

// Weighed by its enclosure, the pupil outranks a darker spot at the base of
// a bright beak that the blob search alone puts first.
TEST(ClassicalEyeDetector, EnclosureWeightPutsTheEnclosedPupilFirst) {
    const auto image = beakBase(299, 299, 200, {190, 150, 7}, {{50, 90, 7}});
    auto near = [](const ClassicalDetection& d, double x) { return std::abs((d.box.x + d.box.width / 2) * 299 - x) < 4; };
    const auto plain = ClassicalPartDetectors::detect(view(image), *Settings::fromJson(descriptor("eye-blob")));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(near(plain.front(), 190.5)) << "the spot leads without the cue";
    const auto weighed = ClassicalPartDetectors::detect(
        view(image), *Settings::fromJson(descriptor("eye-blob", {{"enclosureWeight", 2}})));
    ASSERT_FALSE(weighed.empty());
    EXPECT_TRUE(near(weighed.front(), 50.5));
    // Scores only fall: the enclosed pupil keeps most of its confidence.
    double pupilBefore = 0;
    for (const auto& d : plain)
        if (near(d, 50.5)) pupilBefore = d.confidence;
    EXPECT_GT(weighed.front().confidence, 0.8 * pupilBefore);
    EXPECT_LE(weighed.front().confidence, pupilBefore + 1e-12);
}

// Dark pupils in rings of one brightness (V = 170) on a face of `face`
// (RGB); each ring grey or orange.
Image ringedPupils(int width, int height, cv::Vec3b face, const std::vector<std::pair<Disk, bool>>& pupils) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            cv::Vec3b c = face;
            for (const auto& [d, orange] : pupils) {
                const double r = std::hypot(x - d.x, y - d.y);
                if (r <= d.radius) c = {15, 15, 15};
                else if (r <= 2 * d.radius) c = orange ? cv::Vec3b{170, 95, 30} : cv::Vec3b{170, 170, 170};
            }
            for (int k = 0; k < 3; ++k) row[3 * x + k] = c[k];
        }
    }
    return *image;
}

// A coloured iris lifts its pupil over a grey-ringed one of the same
// brightness that the centre prior puts first; a ring no more colourful
// than its face gets no lift.
TEST(ClassicalEyeDetector, IrisWeightLiftsAPupilInAColouredRing) {
    const auto image = ringedPupils(299, 299, {120, 120, 120}, {{{150, 150, 7}, false}, {{80, 110, 7}, true}});
    auto near = [](const ClassicalDetection& d, double x) { return std::abs((d.box.x + d.box.width / 2) * 299 - x) < 4; };
    const auto plain = ClassicalPartDetectors::detect(view(image), *Settings::fromJson(descriptor("eye-blob")));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(near(plain.front(), 150.5)) << "the centred pupil leads without the cue";
    const auto iris = *Settings::fromJson(descriptor("eye-blob", {{"irisWeight", 2}}));
    const auto lifted = ClassicalPartDetectors::detect(view(image), iris);
    ASSERT_FALSE(lifted.empty());
    EXPECT_TRUE(near(lifted.front(), 80.5));
    EXPECT_GT(lifted.front().confidence, plain.front().confidence);

    // The same orange ring on an orange face stands out in brightness only.
    const auto face = ringedPupils(299, 299, {170, 95, 30}, {{{150, 150, 7}, true}});
    const auto without = ClassicalPartDetectors::detect(view(face), *Settings::fromJson(descriptor("eye-blob")));
    const auto with = ClassicalPartDetectors::detect(view(face), iris);
    ASSERT_FALSE(without.empty());
    ASSERT_FALSE(with.empty());
    EXPECT_DOUBLE_EQ(with.front().confidence, without.front().confidence);
}

TEST(ClassicalEyeDetector, TinyAndEmptyImagesGiveNothing) {
    const auto settings = *Settings::fromJson(descriptor("eye-blob"));
    EXPECT_TRUE(ClassicalPartDetectors::detect({}, settings).empty());
    const auto tiny = test::solidImage(2, 2, 0, 0, 0);
    EXPECT_TRUE(ClassicalPartDetectors::detect(view(tiny), settings).empty());
}

// The search's blobs, bit for bit as first computed, on one thread or
// several, with the response computed in vectors or pixel by pixel, and with
// its per-thread working images reused from an earlier, larger search: a
// photo's analysis never depends on the machine or on what the thread
// searched before.
TEST(ClassicalPartSearch, BlobsAreExactAndIndependentOfThreads) {
    const auto image = plumage(299, 299, {{160, 140, 8}, {70, 210, 5}});
    const std::vector<std::pair<const char*, std::vector<ClassicalBlob>>> cases{
        {"eye-blob",
         {{0x1.4p+7, 0x1.18p+7, 0x1.8714cd80e9234p+2, 0x1.1539cc228bd34p-1},
          {0x1.18p+6, 0x1.a4p+7, 0x1.e6c3f9d2155fdp+1, 0x1.27a268be8ede9p-2},
          {0x1.1cp+7, 0x1.18p+7, 0x1.e6c3f9d2155fdp+1, 0x1.ce9c1e9934dddp-7},
          {0x1.4p+7, 0x1.3cp+7, 0x1.e6c3f9d2155fdp+1, 0x1.cc8b6de97735ep-7}}},
        {"head-from-eye",
         {{0x1.4p+7, 0x1.18p+7, 0x1.8714cd80e9234p+2, 0x1.9dc96752fc64bp-3},
          {0x1.4p+7, 0x1.ecp+6, 0x1.8p+1, 0x1.a27ae0a53f14ep-7},
          {0x1.62p+7, 0x1.18p+7, 0x1.8p+1, 0x1.9672b8839dd4bp-8},
          {0x1.1ep+7, 0x1.18p+7, 0x1.8p+1, 0x1.96722477b8c24p-8}}},
    };
    const int threadsBefore = cv::getNumThreads();
    const auto larger = plumage(400, 300, {{200, 100, 12}});
    (void)ClassicalPartDetectors::blobs(view(larger), *Settings::fromJson(descriptor("eye-blob")));
    for (const auto& [kind, expected] : cases) {
        const auto settings = *Settings::fromJson(descriptor(kind));
        for (int threads : {1, 4})
            for (int path = 0; path < 3; ++path) {
                const bool scalarOnly = path == 2;
                SCOPED_TRACE(std::string(kind) + " on " + std::to_string(threads) + " threads" +
                             (scalarOnly ? ", pixel by pixel" : path == 1 ? ", AVX2" : ""));
                cv::setNumThreads(threads);
                ClassicalPartDetectors::detail::useScalarResponseOnly(scalarOnly);
                ClassicalPartDetectors::detail::useSearchWithoutAvx512(path == 1);
                const auto found = ClassicalPartDetectors::blobs(view(image), settings);
                ASSERT_EQ(found.size(), expected.size());
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].x, expected[i].x);
                    EXPECT_EQ(found[i].y, expected[i].y);
                    EXPECT_EQ(found[i].radius, expected[i].radius);
                    EXPECT_EQ(found[i].score, expected[i].score);
                }
            }
    }
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
    ClassicalPartDetectors::detail::useSearchWithoutAvx512(false);
    cv::setNumThreads(threadsBefore);
}

// Grey plumage with a fixed-seed speckle, coloured and grey rings and
// pupils, some cut by the edges: work for every weighing of the search.
Image speckled(int width, int height, const std::vector<std::pair<Disk, bool>>& pupils, std::uint32_t seed) {
    auto image = ringedPupils(width, height, {110, 105, 95}, pupils);
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutableRow(y);
        for (int x = 0; x < 3 * width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>(std::clamp(int(row[x]) + int(state >> 27) - 16, 0, 255));
        }
    }
    return image;
}

// FNV-1a over the bits of every number of the blobs, in order.
std::uint64_t digest(const std::vector<double>& numbers) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (double v : numbers) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int k = 0; k < 8; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 0x100000001b3ull;
    }
    return h;
}

// The search with the built-in pack's weighings (enclosure and iris, the
// head's upper prior) on crops of odd sizes with blobs at the edges, and the
// pupil cues on a grid of places and radii reaching over every edge: bit for
// bit as first computed (a digest of every number), so a faster way to the
// same values cannot drift.
TEST(ClassicalPartSearch, WeighedSearchesAndCuesAreExact) {
    const nlohmann::json eye{{"candidateCount", 16}, {"centreSigma", 0.7},     {"enclosureWeight", 2},
                             {"irisWeight", 2},      {"maximumRadius", 20},    {"minimumRadius", 3},
                             {"radiusCount", 9},     {"logisticMidpoint", 0.3}};
    const nlohmann::json head{{"candidateCount", 16}, {"centreSigma", 100},  {"enclosureWeight", 2},
                              {"lowerFade", 0.06},    {"upperFraction", 0.1}, {"maximumRadiusFraction", 0.03},
                              {"minimumHeadFraction", 0.15}};
    const std::vector<std::pair<const char*, Image>> images{
        {"299 x 211", speckled(299, 211, {{{40, 50, 6}, true}, {{150, 100, 9}, false}, {{296, 200, 4}, true}}, 7)},
        {"173 x 299", speckled(173, 299, {{{86, 60, 12}, true}, {{3, 280, 5}, false}, {{120, 150, 3}, true}}, 11)},
        {"37 x 23", speckled(37, 23, {{{18, 11, 4}, true}}, 5)},
    };
    struct Expected {
        std::size_t eyes, heads;
        std::uint64_t eyeDigest, headDigest, cueDigest;
    };
    const std::vector<Expected> expected{
        {16, 16, 0x302b9c138359c3b4ull, 0x9551eed4c4cedf2bull, 0x2f6184b9ce9b8494ull},
        {16, 16, 0x1f12a07b4d862cd1ull, 0xfa122f67775bdfedull, 0xdba281e8873baea2ull},
        {5, 5, 0x20b3fb0cc5606f86ull, 0x8825ec5fd1d0424aull, 0x5b1be3fd08d1b8ecull},
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& [name, image] = images[i];
        SCOPED_TRACE(name);
        std::vector<std::size_t> counts;
        std::vector<std::uint64_t> digests;
        for (const auto& [kind, parameters] : {std::pair{"eye-blob", eye}, std::pair{"head-from-eye", head}}) {
            std::vector<double> numbers;
            const auto found = ClassicalPartDetectors::blobs(view(image), *Settings::fromJson(descriptor(kind, parameters)));
            for (const auto& b : found) numbers.insert(numbers.end(), {b.x, b.y, b.radius, b.score});
            counts.push_back(found.size());
            digests.push_back(digest(numbers));
        }
        std::vector<double> cues;
        for (double y = -3.5; y < image.height() + 4; y += image.height() / 7.0)
            for (double x = -2.25; x < image.width() + 4; x += image.width() / 9.0)
                for (double radius : {0.5, 1.0, 2.7, 6.0, 13.3, 30.0}) {
                    const auto c = ClassicalPartDetectors::pupilCues(view(image), {x, y, radius, 1});
                    cues.insert(cues.end(), {c.contrast, c.enclosure, c.core, c.highlight});
                }
        EXPECT_EQ(counts[0], expected[i].eyes);
        EXPECT_EQ(counts[1], expected[i].heads);
        EXPECT_EQ(digests[0], expected[i].eyeDigest);
        EXPECT_EQ(digests[1], expected[i].headDigest);
        EXPECT_EQ(digest(cues), expected[i].cueDigest);
    }
}

// Runs `filter` into a destination of `expected`'s size, with rows as wide
// as the image in the widest vectors the processor allows and in AVX2's
// alone, and with padded rows pixel by pixel, and expects `expected`'s bytes
// in every row.
template <class Filter>
void expectFilterGives(const cv::Mat& expected, Filter filter) {
    for (int path = 0; path < 3; ++path) {
        const int dstPadding = path == 2 ? 3 : 0;
        ClassicalPartDetectors::detail::useSearchWithoutAvx512(path == 1);
        ClassicalPartDetectors::detail::useScalarResponseOnly(path == 2);
        cv::Mat out(expected.rows, expected.cols + dstPadding, CV_32F, cv::Scalar(-99));
        filter(out.ptr<float>(), out.step1());
        ClassicalPartDetectors::detail::useSearchWithoutAvx512(false);
        for (int y = 0; y < expected.rows; ++y)
            ASSERT_EQ(std::memcmp(out.ptr<float>(y), expected.ptr<float>(y), sizeof(float) * expected.cols), 0)
                << "row " << y << (path == 2 ? ", padded destination, pixel by pixel" : path == 1 ? ", AVX2" : "");
    }
}

// The search's disk and ring means against cv::boxFilter (float result,
// normalised, reflected edges), bit for bit: sizes from one pixel up,
// windows of three and five pixels (summed apart from the others) and
// windows wider than the image, values of every magnitude and sign, and rows
// with padding on either side.
TEST(ClassicalPartSearch, BoxMeanIsTheBoxFilter) {
    const std::vector<std::pair<cv::Size, std::vector<int>>> cases{
        {{1, 1}, {1, 4}},     {{9, 1}, {1, 2, 3, 12}}, {{1, 7}, {1, 2, 5}},   {{2, 2}, {1, 3}},
        {{5, 3}, {1, 2, 6}},  {{37, 23}, {1, 2, 3, 4, 9, 30}},             {{299, 211}, {1, 2, 3, 5, 12, 18, 35}},
    };
    std::uint32_t state = 9;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (const auto& [size, radii] : cases)
        for (int kind = 0; kind < 2; ++kind) {
            // Blurred brightness (0...1), or values of wildly mixed magnitudes and signs.
            cv::Mat padded(size.height, size.width + 4, CV_32F);
            for (int y = 0; y < padded.rows; ++y)
                for (int x = 0; x < padded.cols; ++x)
                    padded.at<float>(y, x) =
                        kind == 0 ? static_cast<float>(next() >> 8) / 16777216.0f
                                  : std::ldexp(static_cast<float>(int(next() >> 16) - 32768), int(next() >> 27) - 24);
            const cv::Mat src = padded.colRange(1, 1 + size.width);
            for (int radius : radii) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", radius " +
                             std::to_string(radius) + (kind ? ", mixed values" : ""));
                cv::Mat expected;
                // A copy: on a region cv::boxFilter would read the parent's pixels around it.
                cv::boxFilter(src.clone(), expected, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1),
                              true, cv::BORDER_REFLECT);
                expectFilterGives(expected, [&](float* out, std::size_t step) {
                    ClassicalPartDetectors::detail::boxMean(src.ptr<float>(), src.step1(), out, step, size.width,
                                                            size.height, radius);
                });
            }
        }
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
}

// Floats for the filter tests from a fixed sequence: blurred brightness in
// (0, 1), or values of mixed magnitudes and signs. Never zero, so every sum
// keeps its sign, with exponents where quarters of differences stay normal.
cv::Mat filterTestFloats(int rows, int cols, bool mixed, std::uint32_t& state) {
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    cv::Mat m(rows, cols, CV_32F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<float>(y, x) = !mixed ? static_cast<float>((next() >> 8) | 1) / 16777216.0f
                                       : std::ldexp(static_cast<float>(int(next() >> 16) - 32768) + 0.5f,
                                                    int(next() >> 27) - 24);
    return m;
}

// The search's second derivatives against cv::Sobel (float result, ksize
// 3, scale 0.25, reflected edges), bit for bit: sizes from one pixel up,
// widths on both sides of every vector width (OpenCV sums the last pixels of
// a row in another order), blurred brightness and values of mixed
// magnitudes and signs, and rows with padding on either side.
TEST(ClassicalPartSearch, SecondDerivativesAreSobel) {
    std::vector<cv::Size> sizes{{1, 1}, {2, 2}, {3, 1}, {1, 5}, {2, 7}, {299, 299}, {211, 3}};
    for (int width : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 23, 24, 25, 31, 32, 33, 35, 63, 64, 65})
        sizes.push_back({width, width % 5 + 2});
    std::uint32_t state = 5;
    for (const auto& size : sizes)
        for (int kind = 0; kind < 2; ++kind) {
            const cv::Mat padded = filterTestFloats(size.height, size.width + 3, kind != 0, state);
            const cv::Mat src = padded.colRange(2, 2 + size.width);
            std::array<cv::Mat, 3> expected;
            const std::array<std::pair<int, int>, 3> orders{{{2, 0}, {0, 2}, {1, 1}}};
            for (std::size_t k = 0; k < 3; ++k)
                // A copy: on a region cv::Sobel would read the parent's pixels around it.
                cv::Sobel(src.clone(), expected[k], CV_32F, orders[k].first, orders[k].second, 3, 0.25, 0,
                          cv::BORDER_REFLECT);
            for (int dstPadding : {0, 3}) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                             (kind ? ", mixed values" : "") + (dstPadding ? ", padded, pixel by pixel" : ""));
                // Computed in vectors where the processor allows, and pixel by pixel.
                ClassicalPartDetectors::detail::useScalarResponseOnly(dstPadding != 0);
                std::array<cv::Mat, 3> out;
                for (auto& m : out) m = cv::Mat(size.height, size.width + dstPadding, CV_32F, cv::Scalar(-99));
                ClassicalPartDetectors::detail::secondDerivatives(src.ptr<float>(), src.step1(), out[0].ptr<float>(),
                                                                  out[1].ptr<float>(), out[2].ptr<float>(),
                                                                  out[0].step1(), size.width, size.height);
                for (std::size_t k = 0; k < 3; ++k)
                    for (int y = 0; y < size.height; ++y)
                        ASSERT_EQ(std::memcmp(out[k].ptr<float>(y), expected[k].ptr<float>(y), sizeof(float) * size.width), 0)
                            << "derivative " << k << ", row " << y;
            }
        }
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
}

// The search's blur against cv::GaussianBlur (float, Size(0, 0), reflected
// edges), bit for bit, in place: sizes from one pixel up, widths on both
// sides of the vector widths (8 and 16) and of the blocks of eight vectors
// (63 and 127: a last block of eight), kernels wider than the image, the
// search's own steps of sigma, values of mixed magnitudes and signs, and
// padded rows.
TEST(ClassicalPartSearch, GaussianBlurIsOpenCVs) {
    const std::vector<cv::Size> sizes{{1, 1},   {1, 6},   {5, 1},  {2, 9},  {3, 2},  {7, 5},  {8, 9},
                                      {9, 13},  {15, 4},  {31, 17}, {33, 40}, {41, 3}, {63, 2}, {64, 3},
                                      {65, 4},  {71, 5},  {125, 3}, {129, 3}, {211, 37}, {299, 299},
                                      {16, 7},  {17, 6},  {127, 4}, {128, 5}};
    const std::vector<double> sigmas{0.3, 0.8, 1.6547, 2.1213, 3.37, 5.0, 9.25};
    std::uint32_t state = 13;
    for (const auto& size : sizes)
        for (int kind = 0; kind < 2; ++kind) {
            const cv::Mat padded = filterTestFloats(size.height, size.width + 3, kind != 0, state);
            for (double sigma : sigmas) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", sigma " +
                             std::to_string(sigma) + (kind ? ", mixed values" : ""));
                cv::Mat expected = padded.colRange(1, 1 + size.width).clone();
                cv::GaussianBlur(expected, expected, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
                // Vectors of sixteen floats with the column pass two rows at
                // a time where the processor allows, vectors of eight one
                // row at a time, and pixel by pixel.
                for (int path = 0; path < 3; ++path) {
                    const bool scalarOnly = path == 2;
                    ClassicalPartDetectors::detail::useScalarResponseOnly(scalarOnly);
                    ClassicalPartDetectors::detail::useSearchWithoutAvx512(path == 1);
                    cv::Mat image = padded.clone();
                    cv::Mat inside = image.colRange(1, 1 + size.width);
                    ClassicalPartDetectors::detail::gaussianBlur(inside.ptr<float>(), inside.step1(), size.width,
                                                                 size.height, sigma);
                    for (int y = 0; y < size.height; ++y) {
                        ASSERT_EQ(std::memcmp(inside.ptr<float>(y), expected.ptr<float>(y), sizeof(float) * size.width), 0)
                            << "row " << y << (path == 2 ? ", pixel by pixel" : path == 1 ? ", without AVX-512" : "");
                        // The padding is left as it was.
                        ASSERT_EQ(image.at<float>(y, 0), padded.at<float>(y, 0));
                        ASSERT_EQ(image.at<float>(y, size.width + 1), padded.at<float>(y, size.width + 1));
                    }
                }
            }
        }
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
    ClassicalPartDetectors::detail::useSearchWithoutAvx512(false);
}

// The search's local-maximum window against cv::dilate with a square
// element, bit for bit: sizes from one pixel to wider than the window, odd
// shapes, windows reaching past every edge, ties and negative values, and
// rows with padding on either side.
TEST(ClassicalPartSearch, WindowMaximumIsDilation) {
    const std::vector<std::pair<cv::Size, std::vector<int>>> cases{
        {{1, 1}, {0, 1, 5}},          {{7, 1}, {1, 3, 9}},   {{1, 9}, {1, 2, 20}}, {{5, 3}, {1, 2, 4}},
        {{37, 23}, {1, 3, 7, 20, 40}}, {{64, 64}, {1, 16}}, {{299, 211}, {3, 4, 6, 8, 11, 14, 20}},
    };
    std::uint32_t state = 3;
    for (const auto& [size, radii] : cases) {
        // Values on a coarse grid (ties are common), a quarter of them negative.
        cv::Mat padded(size.height, size.width + 5, CV_32F);
        for (int y = 0; y < padded.rows; ++y)
            for (int x = 0; x < padded.cols; ++x) {
                state = state * 1664525u + 1013904223u;
                padded.at<float>(y, x) = static_cast<float>(int(state >> 26) - 16) * 0.125f;
            }
        const cv::Mat src = padded.colRange(2, 2 + size.width);
        for (int radius : radii) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", radius " +
                         std::to_string(radius));
            cv::Mat expected;
            // A copy: on a region cv::dilate would read the parent's pixels around it.
            cv::dilate(src.clone(), expected, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1)));
            expectFilterGives(expected, [&](float* out, std::size_t step) {
                ClassicalPartDetectors::detail::windowMaximum(src.ptr<float>(), src.step1(), out, step, size.width,
                                                              size.height, radius);
            });
        }
    }
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
}

// The blob response of a row with AVX-512, with AVX2 and pixel by pixel:
// the same bytes, over widths on both sides of 4, 8 and 16 pixels and their
// multiples, and pixels whose darkness is exactly 0, below 0 or barely
// above, whose trace is 0 or below, whose determinant is negative, and NaN
// or infinite derivatives and means, at many places in a vector. No float
// past the row is written.
TEST(ClassicalPartSearch, ResponseRowIsTheSameEveryWay) {
    struct Pixel {
        float xx, yy, xy, innerMean, outerMean;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Pixel> special{
        {0.01f, 0.02f, 0.001f, 0.3f, 0.5f},                     // dark and bending upwards
        {0.01f, 0.02f, 0.001f, 0.4f, 0.4f},                     // darkness exactly 0
        {0.01f, 0.02f, 0.001f, 0.4f, std::nextafter(0.4f, 1.f)}, // darkness barely above 0
        {0.01f, 0.02f, 0.001f, 0.5f, 0.3f},                     // lighter than its ring
        {-0.01f, -0.02f, 0.f, 0.3f, 0.5f},                      // trace below 0
        {0.01f, -0.01f, 0.f, 0.3f, 0.5f},                       // trace 0, isotropy -inf
        {0.f, 0.f, 0.f, 0.3f, 0.5f},                            // isotropy 0 / 0
        {0.01f, 0.02f, 0.05f, 0.3f, 0.5f},                      // determinant below 0
        {0.01f, 0.02f, nan, 0.3f, 0.5f},                        // NaN isotropy where the trace is above 0
        {nan, 0.02f, 0.001f, 0.3f, 0.5f},                       // NaN trace
        {0.01f, 0.02f, 0.001f, nan, 0.5f},                      // NaN means
        {0.01f, 0.02f, 0.001f, 0.3f, nan},
        {inf, 1.f, 0.f, 0.3f, 0.5f},                            // isotropy inf / inf
        {3e38f, 3e38f, 0.f, 0.3f, 0.5f},                        // the float trace overflows
        {0.01f, 0.02f, inf, 0.3f, 0.5f},                        // determinant -inf
        {-inf, 0.02f, 0.f, 0.3f, 0.5f},
        {0.01f, 0.02f, 0.001f, -inf, 0.5f},                     // infinite means
        {0.01f, 0.02f, 0.001f, inf, 0.5f},
        {0.01f, 0.02f, 0.001f, 0.3f, inf},
        {0.01f, 0.02f, 0.001f, 0.3f, -inf},
        {0.01f, 0.02f, 0.001f, inf, inf},
        {-0.f, 0.f, -0.f, -0.f, 0.f},
    };
    // {sigma squared, contrast weight, inner area, outer area}: the smallest
    // and largest boxes a search uses, weights whose products round, and 0.
    const std::vector<ClassicalPartDetectors::detail::ResponseTerms> terms{
        {2.7225, 1.3, 9, 25}, {9.61, 0.7, 49, 121}, {16.81, 0.0, 81, 289}, {4096.0, 2.1, 13225, 51529}};
    std::vector<int> widths{1, 2, 3, 4, 5, 6, 7, 299};
    for (int w : {8, 16, 24, 32, 48, 64})
        for (int d : {-1, 0, 1}) widths.push_back(w + d);
    std::uint32_t state = 17;
    const auto uniform = [&](float low, float high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    int nans = 0, positives = 0, zeros = 0;
    for (int width : widths)
        for (std::size_t shift = 0; shift < 3; ++shift) {
            // Rows one float past an aligned start; two in three pixels of
            // plausible blurred values, half of them dark, the rest special.
            std::array<std::vector<float>, 5> in;
            for (auto& v : in) v.assign(static_cast<std::size_t>(width) + 1, 0.f);
            for (int x = 0; x < width; ++x) {
                const auto i = static_cast<std::size_t>(x) + 1;
                Pixel p;
                if ((x + shift) % 3 == 0) {
                    p = special[(static_cast<std::size_t>(x) / 3 + shift * 7) % special.size()];
                } else {
                    p = {uniform(-0.05f, 0.05f), uniform(-0.05f, 0.05f), uniform(-0.02f, 0.02f), uniform(0, 1), 0};
                    p.outerMean = p.innerMean + uniform(-0.2f, 0.2f);
                }
                in[0][i] = p.xx, in[1][i] = p.yy, in[2][i] = p.xy, in[3][i] = p.innerMean, in[4][i] = p.outerMean;
            }
            for (const auto& t : terms) {
                SCOPED_TRACE("width " + std::to_string(width) + ", shift " + std::to_string(shift) + ", areas " +
                             std::to_string(t.innerArea) + " and " + std::to_string(t.outerArea));
                std::array<std::vector<float>, 3> out;
                for (int path = 0; path < 3; ++path) {
                    // AVX-512 where the processor has it, AVX2, pixel by pixel.
                    ClassicalPartDetectors::detail::useScalarResponseOnly(path == 2);
                    ClassicalPartDetectors::detail::useSearchWithoutAvx512(path == 1);
                    auto& o = out[static_cast<std::size_t>(path)];
                    o.assign(static_cast<std::size_t>(width) + 17, -99.f);
                    ClassicalPartDetectors::detail::responseRow(
                        {in[0].data() + 1, in[1].data() + 1, in[2].data() + 1, in[3].data() + 1, in[4].data() + 1,
                         o.data() + 1},
                        width, t);
                    EXPECT_EQ(o[0], -99.f);
                    for (std::size_t i = static_cast<std::size_t>(width) + 1; i < o.size(); ++i)
                        ASSERT_EQ(o[i], -99.f) << "written past the row, path " << path;
                }
                for (int x = 0; x < width; ++x) {
                    const auto i = static_cast<std::size_t>(x) + 1;
                    const auto bits = std::bit_cast<std::uint32_t>(out[2][i]);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[0][i]), bits) << "AVX-512 at pixel " << x;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[1][i]), bits) << "AVX2 at pixel " << x;
                    nans += std::isnan(out[2][i]), positives += out[2][i] > 0, zeros += bits == 0;
                }
            }
        }
    // The table reaches all three kinds of result.
    EXPECT_GT(nans, 0);
    EXPECT_GT(positives, 0);
    EXPECT_GT(zeros, 0);
    ClassicalPartDetectors::detail::useScalarResponseOnly(false);
    ClassicalPartDetectors::detail::useSearchWithoutAvx512(false);
}

TEST(ClassicalHeadEstimator, PrefersTheUpperEyeAndDrawsASquareHead) {
    // Two equal pupils; the one low in the subject crop is a spot on the belly.
    const auto image = plumage(400, 300, {{300, 240, 5}, {120, 60, 5}});
    auto rows = ClassicalPartDetectors::detect(view(image), *Settings::fromJson(descriptor("head-from-eye")));
    ASSERT_FALSE(rows.empty());
    const auto& head = rows.front();
    EXPECT_EQ(head.kind, Kind::head);
    EXPECT_NEAR((head.box.x + head.box.width / 2) * 400, 120.5, 3);
    EXPECT_NEAR((head.box.y + head.box.height / 2) * 300, 60.5, 3);
    EXPECT_NEAR(head.box.width * 400, head.box.height * 300, 1e-6);  // square in pixels
    EXPECT_GE(head.box.width * 400, 0.1 * 400 - 1e-9);               // at least a tenth of the crop
    EXPECT_GT(head.confidence, 0.08);  // kept by the detector decoding
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LT(rows[1].confidence, head.confidence);
}

// ------------------------------------------------------------------ artifacts

class ClassicalArtifact : public test::ModelRuntimeTest {
protected:
    fs::path make(const std::string& name, const std::string& kind, nlohmann::json parameters = nlohmann::json::object()) {
        const fs::path folder = tmp / "classical" / (name + ".kmodel");
        fs::create_directories(folder);
        nlohmann::json md{{"version", name + "-v1"}, {"classicalDetector", descriptor(kind, std::move(parameters))}};
        test::writeFile(folder / "metadata.json", md.dump());
        return folder;
    }
};

TEST_F(ClassicalArtifact, RunsWhereANetworkWouldWithItsReceiptAndVersion) {
    const auto eye = make("eye-classical", "eye-blob");
    const auto expected = test::artifactOf("eye", eye);
    const auto image = plumage(200, 200, {{90, 110, 6}});
    auto r = P::predictWithReceipt(image, eye, std::set{Kind::eye}, &expected, ImportAIAnalysisStage::eye);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(r->receipt.artifactSHA256, expected.sha256);
    EXPECT_FALSE(r->receipt.usedCPUFallback);
    ASSERT_FALSE(r->suggestions.empty());
    const auto& top = r->suggestions.front();
    EXPECT_EQ(top.kind, Kind::eye);
    EXPECT_EQ(top.modelVersion, "eye-classical-v1");
    EXPECT_EQ(top.rank, 0);
    EXPECT_NEAR(top.box.centerPoint().x, 90.5 / 200, 0.02);
    EXPECT_NEAR(top.box.centerPoint().y, 110.5 / 200, 0.02);
    EXPECT_EQ(P::modelVersion(eye), "eye-classical-v1");
    // Another kind asked of it finds nothing; it is no classifier.
    auto heads = P::predict(image, eye, std::set{Kind::head});
    ASSERT_TRUE(heads);
    EXPECT_TRUE(heads->empty());
    EXPECT_FALSE(P::classifyWithReceipt(image, eye));
}

TEST_F(ClassicalArtifact, EveryByteOfItsDescriptionIsInTheDigest) {
    const auto eye = make("eye-classical", "eye-blob");
    const auto expected = test::artifactOf("eye", eye);
    test::setMetadata(eye, "classicalDetector", descriptor("eye-blob", {{"logisticMidpoint", 0.1}}));
    P::clearCache();
    auto r = P::predictWithReceipt(plumage(100, 100, {{50, 50, 4}}), eye, std::set{Kind::eye}, &expected,
                                   ImportAIAnalysisStage::eye);
    ASSERT_FALSE(r);
    EXPECT_EQ(P::stageFailureKind(r.error()), ImportAIStageFailureKind::integrityMismatch);
}

TEST_F(ClassicalArtifact, AnUnrunnableDescriptionFailsTheLoad) {
    const auto bad = make("eye-classical", "eye-blob", {{"radiusCount", 0}});
    auto r = P::predict(plumage(100, 100, {}), bad, std::set{Kind::eye});
    ASSERT_FALSE(r);
    EXPECT_EQ(P::stageFailureKind(r.error()), ImportAIStageFailureKind::modelLoad);
    EXPECT_NE(r.error().description().find("radiusCount"), std::string::npos);

    // A 4096-pixel input would make every crop a long filtering run.
    const auto huge = make("head-classical", "head-from-eye");
    test::setMetadata(huge, "inputShape", {1, 3, 4096, 4096});
    auto h = P::predict(plumage(100, 100, {}), huge, std::set{Kind::head});
    ASSERT_FALSE(h);
    EXPECT_EQ(P::stageFailureKind(h.error()), ImportAIStageFailureKind::modelLoad);
}

TEST_F(ClassicalArtifact, RunsOnTheCPUWhateverUnitsAreAsked) {
    const auto eye = make("eye-classical", "eye-blob");
    P::useComputeUnits(ZuzazadeZidevCoreMLComputeUnits::all);
    auto r = P::predictWithReceipt(plumage(100, 100, {}), eye, std::nullopt);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(r->receipt.requestedComputeUnits, ZuzazadeZidevCoreMLComputeUnits::all);
    EXPECT_EQ(r->receipt.executedComputeUnits, ZuzazadeZidevCoreMLComputeUnits::cpuOnly);
    EXPECT_FALSE(r->receipt.usedCPUFallback);  // not a fallback: the CPU is its only target
}

TEST_F(ClassicalArtifact, SmokeTestRefusesADetectorInstalledForAnotherKind) {
    ActiveModelPack pack;
    pack.birdness = test::artifactOf("birdness", model("birdness.kmodel"));
    pack.subject = test::artifactOf("subject", model("subject.kmodel"));
    pack.head = test::artifactOf("head", make("head-classical", "head-from-eye"));
    pack.eye = test::artifactOf("eye", make("eye-classical", "eye-blob"));
    auto ok = P::strictlyLoadAndSmokeModels(pack);
    EXPECT_TRUE(ok) << ok.error().description();
    pack.eye = pack.head;
    auto swapped = P::strictlyLoadAndSmokeModels(pack);
    ASSERT_FALSE(swapped);
    ASSERT_TRUE(swapped.error().coreML);
    EXPECT_EQ(swapped.error().coreML->kind, ZuzazadeZidevCoreMLError::Case::activationSmokeModelStageMismatch);
}

// The head estimate feeds the eye stage's crop, and the auto-labeler keeps it
// marked as an estimate through to its result.
TEST_F(ClassicalArtifact, EstimatedHeadFeedsTheEyeStage) {
    const auto headModel = make("head-classical", "head-from-eye");
    const auto eyeModel = make("eye-classical", "eye-blob");
    const auto image = plumage(400, 300, {{150, 90, 4}});
    const ZuzazadeZidevBox subject(0.2, 0.1, 0.6, 0.8);

    auto heads = ZuzazadeZidevHeadEyeRules::predictHeadsFromSubjectCrop(image, subject, headModel, nullptr);
    ASSERT_TRUE(heads) << heads.error().description();
    ASSERT_FALSE(heads->candidates.empty());
    const auto& head = heads->candidates.front();
    EXPECT_EQ(head.suggestion->source, "estimated-eye-context");
    EXPECT_TRUE(ZuzazadeZidevHeadEyeRules::inside({150.5 / 400, 90.5 / 300}, head.box, 0));

    auto eyes = ZuzazadeZidevHeadEyeRules::predictEyesFromHeadCrops(image, {head}, eyeModel, nullptr);
    ASSERT_TRUE(eyes) << eyes.error().description();
    ASSERT_FALSE(eyes->candidates.empty());
    EXPECT_EQ(eyes->candidates.front().eye.source, "coreml-eye-crop");
    EXPECT_NEAR(eyes->candidates.front().eye.box.centerPoint().x, 150.5 / 400, 0.01);
    EXPECT_NEAR(eyes->candidates.front().eye.box.centerPoint().y, 90.5 / 300, 0.01);

    ZuzazadeZidevAutoLabelRequest q;
    q.displayImage = image;
    q.existingSubjectBox = subject;
    q.modelURL = model("subject.kmodel");
    q.headModelURL = headModel;
    q.eyeModelURL = eyeModel;
    q.expectedHeadArtifact = test::artifactOf("head", headModel);
    q.expectedEyeArtifact = test::artifactOf("eye", eyeModel);
    auto r = ZuzazadeZidevAutoLabeler::analyze(q);
    ASSERT_TRUE(r) << r.error().description();
    for (const auto& s : r->stageExecutions) {
        SCOPED_TRACE(toString(s.stage));
        EXPECT_FALSE(s.failureKind);
        EXPECT_TRUE(s.executedModelVersion);
    }
    bool sawHead = false, sawEye = false;
    for (const auto& b : r->suggestedBoxes) {
        if (b.kind == Kind::head) {
            sawHead = true;
            EXPECT_EQ(b.source, "estimated-eye-context");
        }
        sawEye |= b.kind == Kind::eye;
    }
    EXPECT_TRUE(sawHead);
    EXPECT_TRUE(sawEye);
}


// The closer look: a small eye low in a large subject (a flying bird's) is a
// pixel or so where the head stage looks, and lies where that stage's
// estimates are not taken; the eye model's tiles at the photo's resolution
// find it, and the head set around it is kept only when the eye stage is
// sure of its eye. A subject crop near the model's input size gets no
// closer look.
TEST_F(ClassicalArtifact, TheCloserLookFindsASmallEyeLowInALargeSubject) {
    const auto headModel = make("head-classical", "head-from-eye");
    const auto eyeModel = make("eye-classical", "eye-blob");
    // Every eye read far under the reliable floor, whatever its own score.
    const auto doubtfulEye = make("eye-doubtful", "eye-blob");
    test::setMetadata(doubtfulEye, "calibration",
                      {{"eye", {{"logisticWithContext", {{"slope", 1}, {"intercept", -12}, {"context", {{"bird", 1}}}}}}}});
    const ZuzazadeZidevBox subject(0.1, 0.1, 0.8, 0.8);
    struct Case {
        const char* name;
        int width, height;
        fs::path eye;
        bool found;
    };
    const Case cases[] = {
        {"large photo", 1600, 1200, eyeModel, true},
        {"large photo, the eye stage unsure", 1600, 1200, doubtfulEye, false},
        {"photo near the input size", 400, 300, eyeModel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pupil at four fifths of the subject's height, 6 pixels in
        // radius at 1600 (scaled with the photo).
        const int px = c.width * 55 / 100, py = c.height * 74 / 100, radius = std::max(2, c.width * 6 / 1600);
        ZuzazadeZidevAutoLabelRequest q;
        q.displayImage = plumage(c.width, c.height, {{px, py, radius}});
        q.existingSubjectBox = subject;
        q.modelURL = model("subject.kmodel");
        q.headModelURL = headModel;
        q.eyeModelURL = c.eye;
        q.birdClassification = ImportAIBirdClassification{"bird", 0.9, 0.1, "birdness-v1", "test"};
        auto r = ZuzazadeZidevAutoLabeler::analyze(q);
        ASSERT_TRUE(r) << r.error().description();
        std::optional<ZuzazadeZidevSuggestedBox> head, eye;
        for (const auto& b : r->suggestedBoxes) {
            if (b.kind == Kind::head && !head) head = b;
            if (b.kind == Kind::eye && !eye) eye = b;
        }
        const ZuzazadeZidevPoint pupil{(px + 0.5) / c.width, (py + 0.5) / c.height};
        if (!c.found) {
            EXPECT_FALSE(eye && std::hypot(eye->box.centerPoint().x - pupil.x, eye->box.centerPoint().y - pupil.y) < 0.01);
            EXPECT_FALSE(head && ZuzazadeZidevHeadEyeRules::inside(pupil, head->box, 0));
            continue;
        }
        ASSERT_TRUE(eye && head);
        EXPECT_NEAR(eye->box.centerPoint().x, pupil.x, 0.004);
        EXPECT_NEAR(eye->box.centerPoint().y, pupil.y, 0.004);
        EXPECT_GE(*eye->confidence, ZuzazadeZidevHeadEyeRules::reliableEyeConfidence);
        EXPECT_EQ(head->source, "estimated-eye-context");
        EXPECT_TRUE(ZuzazadeZidevHeadEyeRules::inside(pupil, head->box, 0));
        const auto eyeRecord = std::ranges::find(r->stageExecutions, ImportAIAnalysisStage::eye, &ImportAIStageExecution::stage);
        ASSERT_NE(eyeRecord, r->stageExecutions.end());
        EXPECT_FALSE(eyeRecord->failureKind);
        EXPECT_EQ(eyeRecord->executedModelVersion, "eye-classical-v1");
    }
}

// The eye stage reads its confidence in what the chain knows: each head's
// crop with that head's confidence, the photo's birdness and the subject's
// confidence, through the eye artifact's calibration with context; the
// result names the context of each eye.
TEST_F(ClassicalArtifact, TheEyeStageReadsItsConfidenceInTheChainsContext) {
    const auto headModel = make("head-classical", "head-from-eye");
    const auto rawEye = make("eye-raw", "eye-blob");
    const auto eyeModel = make("eye-classical", "eye-blob");
    test::setMetadata(eyeModel, "calibration",
                      {{"eye", {{"logisticWithContext",
                                 {{"slope", 1}, {"intercept", -3}, {"context", {{"head", 1}, {"bird", 4}, {"subject", 0.5}}}}}}}});
    const auto image = plumage(400, 300, {{150, 90, 4}});
    const ZuzazadeZidevBox subject(0.2, 0.1, 0.6, 0.8);
    auto run = [&](const fs::path& eye, double bird, std::optional<ZuzazadeZidevBox> drawnHead = std::nullopt) {
        ZuzazadeZidevAutoLabelRequest q;
        q.displayImage = image;
        q.existingSubjectBox = subject;
        q.existingHeadBox = drawnHead;
        q.modelURL = model("subject.kmodel");
        q.headModelURL = headModel;
        q.eyeModelURL = eye;
        q.birdClassification = ImportAIBirdClassification{"bird", bird, 1 - bird, "birdness-v1", "test"};
        auto r = ZuzazadeZidevAutoLabeler::analyze(q);
        EXPECT_TRUE(r) << r.error().description();
        return r ? *r : ZuzazadeZidevAutolabelResult{};
    };
    const auto raw = run(rawEye, 0.9);
    ASSERT_FALSE(raw.eyeContexts.empty());
    const auto map = [&](double x, const ConfidenceContext& c) {
        return 1 / (1 + std::exp(-(std::log(x / (1 - x)) - 3 + *c.head + 4 * *c.bird + 0.5 * *c.subject)));
    };
    double previous = 0;
    for (double bird : {0.55, 0.9}) {
        SCOPED_TRACE(bird);
        const auto r = run(eyeModel, bird);
        ASSERT_EQ(r.eyeContexts.size(), raw.eyeContexts.size());
        for (std::size_t i = 0; i < r.eyeContexts.size(); ++i) {
            const auto& [eye, context] = r.eyeContexts[i];
            ASSERT_TRUE(context.head && context.bird && context.subject);
            EXPECT_EQ(*context.bird, bird);
            EXPECT_EQ(*context.subject, 1.0) << "the photographer's subject";
            EXPECT_EQ(eye.box, raw.eyeContexts[i].first.box) << "the context does not move the eye";
            EXPECT_NEAR(*eye.confidence, map(*raw.eyeContexts[i].first.confidence, context), 1e-6);
        }
        // The eye shown belongs to the head shown: read with that head's confidence.
        std::optional<double> head, eye;
        for (const auto& b : r.suggestedBoxes) {
            if (b.kind == Kind::head) head = b.confidence;
            if (b.kind == Kind::eye) eye = b.confidence;
        }
        ASSERT_TRUE(head && eye);
        const auto shown = std::ranges::find_if(r.eyeContexts, [&](const auto& e) { return e.first.confidence == eye; });
        ASSERT_NE(shown, r.eyeContexts.end());
        EXPECT_EQ(shown->second.head, head);
        EXPECT_GT(*eye, previous) << "a likelier bird lifts the eye";
        previous = *eye;
    }
    // A head the photographer drew counts as certain.
    const ZuzazadeZidevBox drawn(0.3, 0.2, 0.15, 0.2);
    const auto r = run(eyeModel, 0.9, drawn);
    ASSERT_FALSE(r.eyeContexts.empty());
    EXPECT_EQ(r.eyeContexts.front().second.head, 1.0);
}

}  // namespace
}  // namespace classical_part_detectors_test
}  // namespace kelvora
