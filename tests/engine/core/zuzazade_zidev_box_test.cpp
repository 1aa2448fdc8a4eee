/*
 * Checks the clipping rules of the normalised box and point types. The four-argument constructors
 * clamp every value into the 0 to 1 square, while plain field assignment and fromJson keep values
 * as given, which lets rawBox feed out-of-range boxes into expanded and centerPoint to check that
 * those clamp their own results. Equality and std::hash treat -0.0 as 0.0 and NaN as unequal, and
 * the suggested-box type also compares rank and whether a confidence is present.
 */
#include "engine/core/zuzazade_zidev_box.h"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace kelvora {
namespace zuzazade_zidev_box_test {
namespace {

// A box with its fields as given, without the constructor's clipping.
ZuzazadeZidevBox rawBox(double x, double y, double w, double h) {
    ZuzazadeZidevBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    return b;
}

// Compares each field on its own with EXPECT_DOUBLE_EQ, so a failure names the field that differs.
void expectBox(const ZuzazadeZidevBox& actual, const ZuzazadeZidevBox& expected) {
    EXPECT_DOUBLE_EQ(actual.x, expected.x);
    EXPECT_DOUBLE_EQ(actual.y, expected.y);
    EXPECT_DOUBLE_EQ(actual.width, expected.width);
    EXPECT_DOUBLE_EQ(actual.height, expected.height);
}

TEST(ZuzazadeZidevBoxTest, ConstructorClipsIntoUnitSquare) {
    // x -0.25 is clamped to 0, width 2 to 1 (0 + 1 still ends at 1), and height -1 to 0.
    expectBox(ZuzazadeZidevBox(-0.25, 0.5, 2, -1), rawBox(0, 0.5, 1, 0));
    // The width is cut so the box ends at 1: 0.75 + 0.5 = 1.25, so width becomes 0.25, and the
    // height likewise.
    expectBox(ZuzazadeZidevBox(0.75, 0.75, 0.5, 0.5), rawBox(0.75, 0.75, 0.25, 0.25));
    // An origin past the square is clamped to 1, which leaves no room and gives zero width and
    // height.
    expectBox(ZuzazadeZidevBox(1.5, 2, 1, 1), rawBox(1, 1, 0, 0));
    // Assignment keeps what it is given.
    ZuzazadeZidevBox b(0.5, 0.5, 0.5, 0.5);
    // Direct assignment bypasses the clamp, so a width of 3 stays 3.
    b.width = 3;
    EXPECT_EQ(b.width, 3);

    // The point constructor clamps each coordinate: -1 becomes 0 and 1.5 becomes 1.
    const ZuzazadeZidevPoint p(-1, 1.5);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 1);
}

TEST(ZuzazadeZidevBoxTest, Expanded) {
    struct Case {
        ZuzazadeZidevBox box;
        double margin;
        ZuzazadeZidevBox expected;
    };
    // The margin is added on all four sides and the result is clamped. In the second case, 0.75 -
    // 0.125 = 0.625 and the far edge 1.125 stops at 1, giving width 0.375. In the fourth case both
    // edges, 1.375 and 1.875, clamp to 1. A negative margin shrinks the box: 0.125 - 2 * 0.125
    // would be negative, so the width becomes 0.
    const std::vector<Case> cases{
        {rawBox(0.25, 0.5, 0.25, 0.25), 0.125, rawBox(0.125, 0.375, 0.5, 0.5)},
        {rawBox(0.75, 0.75, 0.25, 0.25), 0.125, rawBox(0.625, 0.625, 0.375, 0.375)},  // far edges stop at 1
        {rawBox(0.0625, 0, 0.25, 0.25), 0.125, rawBox(0, 0, 0.4375, 0.375)},          // near edges stop at 0
        {rawBox(1.5, 0.25, 0.25, 0.25), 0.125, rawBox(1, 0.125, 0, 0.5)},             // right of the image
        {rawBox(0.25, 0.25, 0.5, 0.5), -0.125, rawBox(0.375, 0.375, 0.25, 0.25)},
        {rawBox(0.25, 0.25, 0.125, 0.125), -0.125, rawBox(0.375, 0.375, 0, 0)},       // never negative
        {rawBox(0, 0, 1, 1), 0.3, rawBox(0, 0, 1, 1)},
    };
    for (const auto& c : cases) {
        // Labels any failure with the input box and margin.
        SCOPED_TRACE(testing::Message() << c.box.x << "," << c.box.y << "," << c.box.width << "," << c.box.height
                                        << " by " << c.margin);
        expectBox(c.box.expanded(c.margin), c.expected);
    }
}

TEST(ZuzazadeZidevBoxTest, CenterPointIsClipped) {
    // The raw centre x is 0.875 + 0.25 = 1.125, clamped to 1. In the next line, -0.5 + 0.125
    // clamps to 0 and y is 0.5 + 0.125 = 0.625.
    EXPECT_EQ(rawBox(0.875, 0.25, 0.5, 0.25).centerPoint(), ZuzazadeZidevPoint(1, 0.375));
    EXPECT_EQ(rawBox(-0.5, 0.5, 0.25, 0.25).centerPoint(), ZuzazadeZidevPoint(0, 0.625));
    // Built through the constructor, the first box is clipped before its centre is taken.
    EXPECT_EQ(ZuzazadeZidevBox(0.875, 0.25, 0.5, 0.25).centerPoint(), ZuzazadeZidevPoint(0.9375, 0.375));
}

TEST(ZuzazadeZidevBoxTest, JsonTakesNumbersAsStoredAndRequiresEveryKey) {
    // fromJson keeps 2, -1 and 5 unclamped and ignores the extra key z.
    auto decoded = ZuzazadeZidevBox::fromJson(nlohmann::json::parse(R"({"x":2,"y":-1,"width":5,"height":5,"z":"ignored"})"));
    ASSERT_TRUE(decoded);
    expectBox(*decoded, rawBox(2, -1, 5, 5));

    // Each input is refused: a missing height, a null, a string, a boolean, or an array in place
    // of an object.
    for (const char* bad : {R"({"x":0,"y":0,"width":1})", R"({"x":0,"y":0,"width":1,"height":null})",
                            R"({"x":0,"y":0,"width":1,"height":"1"})", R"({"x":0,"y":0,"width":1,"height":true})",
                            R"([0,0,1,1])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ZuzazadeZidevBox::fromJson(nlohmann::json::parse(bad)));
    }

    const auto box = rawBox(0.125, 0.5, 0.25, 1);
    // toOrderedJson keeps the order x, y, width, height, while toJson gives keys in
    // nlohmann::json's default sorted order.
    EXPECT_EQ(json::write(box.toOrderedJson()).value(), R"({"x":0.125,"y":0.5,"width":0.25,"height":1})");
    EXPECT_EQ(json::write(box.toJson()).value(), R"({"height":1,"width":0.25,"x":0.125,"y":0.5})");
    // A toJson round trip gives an equal box.
    EXPECT_EQ(ZuzazadeZidevBox::fromJson(box.toJson()), box);

    // A point decoded from JSON is not clamped either (1.5, -2), and it needs both keys.
    auto point = ZuzazadeZidevPoint::fromJson(nlohmann::json::parse(R"({"x":1.5,"y":-2})"));
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, 1.5);
    EXPECT_EQ(point->y, -2);
    EXPECT_FALSE(ZuzazadeZidevPoint::fromJson(nlohmann::json::parse(R"({"x":1})")));
    EXPECT_EQ(json::write(ZuzazadeZidevPoint(0.25, 0.75).toOrderedJson()).value(), R"({"x":0.25,"y":0.75})");
}

TEST(ZuzazadeZidevBoxTest, KindStrings) {
    EXPECT_EQ(fromString<ZuzazadeZidevBoxKind>("eye"), ZuzazadeZidevBoxKind::eye);
    // Matching is case-sensitive, both in fromString and in decodeEnum.
    EXPECT_FALSE(fromString<ZuzazadeZidevBoxKind>("Eye"));
    EXPECT_FALSE(decodeEnum<ZuzazadeZidevBoxKind>(nlohmann::json("HEAD")));
    std::vector<std::string> listed;
    for (auto k : allCases<ZuzazadeZidevBoxKind>()) listed.emplace_back(toString(k));
    EXPECT_EQ(listed, (std::vector<std::string>{"subject", "head", "eye"}));
}

TEST(ZuzazadeZidevBoxTest, EqualityAndHashing) {
    const auto zero = rawBox(0, 0, 0.5, 0.5);
    const auto negativeZero = rawBox(-0.0, -0.0, 0.5, 0.5);
    // Doubles compare numerically, so a -0.0 origin equals 0.0, and the hashes must agree with
    // that equality.
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(std::hash<ZuzazadeZidevBox>{}(zero), std::hash<ZuzazadeZidevBox>{}(negativeZero));
    EXPECT_EQ(std::hash<ZuzazadeZidevPoint>{}(ZuzazadeZidevPoint{}),
              std::hash<ZuzazadeZidevPoint>{}(rawBox(-0.0, -0.0, 0, 0).centerPoint()));

    const auto nan = rawBox(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0);
    // NaN never compares equal, so a box with a NaN field is unequal even to itself.
    EXPECT_NE(nan, nan);

    ZuzazadeZidevSuggestedBox a{ZuzazadeZidevBoxKind::head, ZuzazadeZidevBox(0.1, 0.2, 0.3, 0.4), 0.0, "v1", "head",
                                0};
    auto otherRank = a;
    otherRank.rank = 1;
    auto noConfidence = a;
    noConfidence.confidence.reset();
    auto same = a;
    // A confidence of -0.0 equals 0.0, so this copy counts as the same box.
    same.confidence = -0.0;
    EXPECT_EQ(a, same);
    EXPECT_NE(a, otherRank);
    EXPECT_NE(a, noConfidence);
    // a and same fall into one entry, while a different rank and a missing confidence each stay
    // distinct, so there are 3 elements.
    std::unordered_set<ZuzazadeZidevSuggestedBox> set{a, same, otherRank, noConfidence};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace zuzazade_zidev_box_test
}  // namespace kelvora
