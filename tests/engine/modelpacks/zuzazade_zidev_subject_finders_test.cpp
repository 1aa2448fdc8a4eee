#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"

#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace zuzazade_zidev_subject_finders_test {
namespace {

using Finders = ZuzazadeZidevSubjectFinders;

ZuzazadeZidevBox raw(double x, double y, double w, double h) {
    ZuzazadeZidevBox b;
    b.x = x, b.y = y, b.width = w, b.height = h;
    return b;
}

TEST(SaliencySubject, ChoosesLargestEarliestAndExpands) {
    EXPECT_FALSE(Finders::chooseSalientObject({}));
    auto b = Finders::chooseSalientObject({raw(0.0, 0.0, 0.1, 0.1), raw(0.2, 0.3, 0.5, 0.6), raw(0.1, 0.1, 0.6, 0.5)});
    ASSERT_TRUE(b);
    // Equal areas: the earlier one, grown by 0.04.
    EXPECT_NEAR(b->x, 0.16, 1e-12);
    EXPECT_NEAR(b->y, 0.26, 1e-12);
    EXPECT_NEAR(b->width, 0.58, 1e-12);
    EXPECT_NEAR(b->height, 0.68, 1e-12);
    // Touching the right edge: keeps x, clipped to 1 - x.
    b = Finders::chooseSalientObject({raw(0.7, 0.2, 0.3, 0.3)});
    EXPECT_NEAR(b->x, 0.66, 1e-12);
    EXPECT_NEAR(b->width, 0.34, 1e-12);
}

TEST(SaliencySubject, ComponentsOfAThresholdedMap) {
    // Two blobs in an 10 x 10 map: bounding boxes normalised, label order.
    std::vector<std::uint8_t> map(100, 0);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 4; ++x) map[y * 10 + x] = 250;
    for (int y = 5; y < 10; ++y)
        for (int x = 6; x < 10; ++x) map[y * 10 + x] = 200;
    map[4 * 10 + 5] = 220;  // touches the second blob diagonally: 8-connected
    auto objects = Finders::salientObjects(map.data(), 10, 10);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_NEAR(objects[0].x, 0.1, 1e-12);
    EXPECT_NEAR(objects[0].width, 0.3, 1e-12);
    EXPECT_NEAR(objects[1].x, 0.5, 1e-12);
    EXPECT_NEAR(objects[1].y, 0.4, 1e-12);
    EXPECT_NEAR(objects[1].width, 0.5, 1e-12);
    EXPECT_NEAR(objects[1].height, 0.6, 1e-12);
}

TEST(SaliencySubject, BrightSquareOnDarkField) {
    const auto img = test::imageWithSquare(400, 300, 240, 90, 80, 255, 255, 255);
    auto box = Finders::detectSubjectBox(img);
    ASSERT_TRUE(box);
    // The square spans x 0.6-0.8, y 0.3-0.57; the box holds it with the 0.04 margin.
    const auto centre = box->centerPoint();
    EXPECT_NEAR(centre.x, 0.7, 0.06);
    EXPECT_NEAR(centre.y, 0.433, 0.06);
    EXPECT_LE(box->x, 0.6 - 0.02);
    EXPECT_GE(box->x + box->width, 0.8 + 0.02);
    EXPECT_LT(box->width, 0.5);

    // Nothing stands out, or nothing to look at.
    EXPECT_FALSE(Finders::detectSubjectBox(test::solidImage(200, 100, 90, 90, 90)));
    EXPECT_FALSE(Finders::detectSubjectBox(Image{}));
    EXPECT_FALSE(Finders::detectSubjectBox(test::solidImage(1, 100, 90, 90, 90)));
}

// The colour of one pixel of an RGB image.
std::array<int, 3> pixel(const Image& image, int x, int y) {
    const std::uint8_t* p = image.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

TEST(SecondLook, TheWholePhotoWithItsEdgesRepeated) {
    // Without a candidate: the whole photo grown by 0.2 of its size on every
    // side, the edge pixels repeated outward.
    auto photo = test::imageWithSquare(100, 50, 0, 0, 10, 200, 0, 0);  // red top-left corner on black
    auto look = Finders::secondLook(photo, std::nullopt);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->image.width(), 140);
    EXPECT_EQ(look->image.height(), 70);
    EXPECT_NEAR(look->region.x, -0.2, 1e-9);
    EXPECT_NEAR(look->region.y, -0.2, 1e-9);
    EXPECT_NEAR(look->region.width, 1.4, 1e-9);
    EXPECT_NEAR(look->region.height, 1.4, 1e-9);
    EXPECT_EQ(pixel(look->image, 0, 0), (std::array<int, 3>{200, 0, 0}));   // the corner, repeated
    EXPECT_EQ(pixel(look->image, 25, 15), (std::array<int, 3>{200, 0, 0}));  // the photo's own corner
    EXPECT_EQ(pixel(look->image, 139, 69), (std::array<int, 3>{0, 0, 0}));
    // A box over the whole second look is the whole photo.
    auto whole = Finders::fromSecondLook(raw(0, 0, 1, 1), look->region);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(whole->x, 0, 1e-9);
    EXPECT_NEAR(whole->width, 1, 1e-9);
    EXPECT_NEAR(whole->height, 1, 1e-9);
    // Nothing of a box in the repeated border lies in the photo.
    EXPECT_FALSE(Finders::fromSecondLook(raw(0, 0, 0.1, 0.1), look->region));
}

TEST(SecondLook, ASmallCandidateIsSeenLargerAndItsBoxesMapBack) {
    // A green square of 40 px at (600, 300) in a 1000 x 800 photo.
    auto photo = test::imageWithSquare(1000, 800, 600, 300, 40, 0, 200, 0);
    const auto candidate = raw(0.6, 0.375, 0.04, 0.05);
    auto look = Finders::secondLook(photo, candidate);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->image.width(), 56);  // 40 px grown by 8 on each side
    EXPECT_EQ(look->image.height(), 56);
    EXPECT_EQ(pixel(look->image, 28, 28), (std::array<int, 3>{0, 200, 0}));
    EXPECT_EQ(pixel(look->image, 2, 2), (std::array<int, 3>{0, 0, 0}));
    // The square as found in the second look maps back onto the candidate.
    auto back = Finders::fromSecondLook(raw(8.0 / 56, 8.0 / 56, 40.0 / 56, 40.0 / 56), look->region);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 0.6, 1e-9);
    EXPECT_NEAR(back->y, 0.375, 1e-9);
    EXPECT_NEAR(back->width, 0.04, 1e-9);
    EXPECT_NEAR(back->height, 0.05, 1e-9);
}

TEST(SecondLook, BoundedWhateverThePhotosSizeAndNeverEmpty) {
    // A large photo's second look is scaled to the maximum side.
    auto large = test::solidImage(4000, 3000, 10, 20, 30);
    auto look = Finders::secondLook(large, std::nullopt);
    ASSERT_TRUE(look);
    EXPECT_LE(std::max(look->image.width(), look->image.height()), Finders::secondLookMaximumSide + 1);
    EXPECT_GE(std::max(look->image.width(), look->image.height()), Finders::secondLookMaximumSide - 2);
    EXPECT_NEAR(look->region.width, 1.4, 0.01);
    // A candidate of a few pixels still gives the minimum side around it; one
    // of no size or outside the photo too (centred on its clamped centre).
    auto small = test::solidImage(200, 200, 10, 20, 30);
    for (const auto& candidate : {raw(0.5, 0.5, 0.01, 0.01), raw(0.3, 0.3, 0, 0), raw(2, 2, 0.5, 0.5)}) {
        auto tiny = Finders::secondLook(small, candidate);
        ASSERT_TRUE(tiny);
        EXPECT_GE(tiny->image.width(), Finders::secondLookMinimumSide);
        EXPECT_GE(tiny->image.height(), Finders::secondLookMinimumSide);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Finders::secondLook(small, raw(nan, 0, 1, 1)));
    EXPECT_FALSE(Finders::secondLook(Image{}, std::nullopt));
}

TEST(SaliencySubject, BoxFeedsTheFocusReading) {
    // The fallback subject box is a region the focus measure can read.
    const auto img = test::imageWithSquare(400, 300, 240, 90, 80, 255, 255, 255);
    auto box = Finders::detectSubjectBox(img);
    ASSERT_TRUE(box);
    auto reading = ZuzazadeZidevFocusMeasure::focusScore(img, *box);
    ASSERT_TRUE(reading);
    EXPECT_GT(*reading, 0);
}

class Birdness : public test::ModelRuntimeTest {};

TEST_F(Birdness, ReadsBirdAndNotBird) {
    EXPECT_FALSE(Finders::classifyBirdness(test::solidImage(100, 100, 255, 0, 0), std::nullopt));

    auto red = Finders::classifyBirdness(test::solidImage(300, 300, 255, 0, 0), model("birdness.kmodel"));
    ASSERT_TRUE(red);
    EXPECT_EQ(red->label, "bird");
    ASSERT_TRUE(red->birdConfidence && red->notBirdConfidence);
    EXPECT_GT(*red->birdConfidence, 0.99);
    EXPECT_NEAR(*red->birdConfidence + *red->notBirdConfidence, 1, 1e-6);
    EXPECT_EQ(red->source, "coreml");
    EXPECT_EQ(red->modelVersion, ZuzazadeZidevCoreMLPredictor::modelVersion(model("birdness.kmodel")));

    // "bird" and another label: no not-bird confidence, label the top class.
    test::setMetadata(model("birdness.kmodel"), "classLabels", {"bird", "perch"});
    ZuzazadeZidevCoreMLPredictor::clearCache();
    auto other = Finders::classifyBirdness(test::solidImage(300, 300, 0, 0, 255), model("birdness.kmodel"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->label, "perch");
    EXPECT_TRUE(other->birdConfidence);
    EXPECT_FALSE(other->notBirdConfidence);

    // A failing run gives no classification.
    EXPECT_FALSE(Finders::classifyBirdness(test::solidImage(300, 300, 0, 0, 255), model("broken.kmodel")));
    EXPECT_FALSE(Finders::classifyBirdness(test::solidImage(300, 300, 0, 0, 255), model("absent.kmodel")));
}

}  // namespace
}  // namespace zuzazade_zidev_subject_finders_test
}  // namespace kelvora
