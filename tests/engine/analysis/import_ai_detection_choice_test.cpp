#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/analysis_test_support.h"
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora {
namespace import_ai_detection_choice_test {
namespace {

namespace A = ImportAIAnalyzer;
using Kind = ZuzazadeZidevBoxKind;
using test::box;
using test::detection;

void expectBox(const ZuzazadeZidevBox& actual, const ZuzazadeZidevBox& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

TEST(ImportAIDetectionChoiceTest, NormalizedSharpness) {
    struct Case {
        std::optional<double> raw;
        std::optional<double> expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt}, {-5, 0}, {0, 0},     {20, 14},   {40, 28},    {95, 39},
        {150, 50},                    {195, 69}, {240, 88}, {280, 94}, {320, 100}, {5000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw ? std::to_string(*c.raw) : "none");
        const auto got = A::normalizedSharpness(c.raw);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9);
        }
    }
}

TEST(ImportAIDetectionChoiceTest, DetectionQuality) {
    EXPECT_NEAR(A::detectionQuality(detection(Kind::eye, box(0, 0, 0.1, 0.1), 0.9)), 23.4, 1e-12);
    EXPECT_NEAR(A::detectionQuality(detection(Kind::eye, box(0, 0, 0.1, 0.1), std::nullopt, 150)), 37, 1e-12);
    EXPECT_NEAR(A::detectionQuality(detection(Kind::eye, box(0, 0, 0.1, 0.1), 1.7, 400)), 100, 1e-12);
    EXPECT_EQ(A::detectionQuality(detection(Kind::eye, box(0, 0, 0.1, 0.1))), 0);
}

// Sharpness that gives detection quality `q` at confidence `c`.
double sharpnessFor(double q, double c) {
    const double n = (q - 26 * c) / 0.74;  // normalised sharpness wanted, 50...88 here
    return 150 + (n - 50) * 90 / 38;
}

TEST(ImportAIDetectionChoiceTest, BestDetectionTieRules) {
    EXPECT_FALSE(A::bestDetection(Kind::eye, {}).has_value());
    EXPECT_FALSE(A::bestDetection(Kind::eye, {detection(Kind::head, box(0, 0, 0.1, 0.1), 0.9)}).has_value());

    // Equal quality and confidence: the larger box.
    const auto small = detection(Kind::eye, box(0.1, 0.1, 0.02, 0.02), 0.8, 200, 1);
    const auto large = detection(Kind::eye, box(0.5, 0.5, 0.03, 0.03), 0.8, 200, 2);
    EXPECT_EQ(A::bestDetection(Kind::eye, {small, large})->rank, 2);
    // Equal in every test: the first one stays first.
    EXPECT_EQ(A::bestDetection(Kind::eye, {small, small})->rank, 1);

    // Qualities 60.3 and 60.0 are within 0.5: the confidence decides.
    const auto higherQuality = detection(Kind::eye, box(0, 0, 0.1, 0.1), 0.5, sharpnessFor(60.3, 0.5), 1);
    const auto higherConfidence = detection(Kind::eye, box(0, 0, 0.1, 0.1), 0.6, sharpnessFor(60.0, 0.6), 2);
    ASSERT_NEAR(A::detectionQuality(higherQuality), 60.3, 1e-9);
    ASSERT_NEAR(A::detectionQuality(higherConfidence), 60.0, 1e-9);
    EXPECT_EQ(A::bestDetection(Kind::eye, {higherQuality, higherConfidence})->rank, 2);
    // Qualities 61.0 and 60.0 are not: the quality decides.
    const auto clearlyBetter = detection(Kind::eye, box(0, 0, 0.1, 0.1), 0.5, sharpnessFor(61.0, 0.5), 3);
    EXPECT_EQ(A::bestDetection(Kind::eye, {higherConfidence, clearlyBetter})->rank, 3);
    // Other kinds are ignored; the order of the input does not matter here.
    EXPECT_EQ(A::bestDetection(Kind::eye, {detection(Kind::head, box(0, 0, 1, 1), 1.0, 400), clearlyBetter,
                                           higherConfidence})
                  ->rank,
              3);
}

// Three eyes whose qualities lie within 0.5 of each other pairwise in a
// chain but not end to end, with confidences ordering them the other way:
// the predicate is cyclic. The choice must still be one of them, without
// fault (this test also runs under the sanitizers).
TEST(ImportAIDetectionChoiceTest, BestDetectionSurvivesCyclicOrdering) {
    std::vector<ImportAIDetection> eyes;
    for (int i = 0; i < 60; ++i) {
        const double q = 60.0 + 0.3 * (i % 3);      // 60.0, 60.3, 60.6
        const double c = 0.7 - 0.01 * (i % 3);      // higher quality, lower confidence
        eyes.push_back(detection(Kind::eye, box(0.01 * (i % 7), 0, 0.05, 0.05), c, sharpnessFor(q, c), i));
    }
    const auto best = A::bestDetection(Kind::eye, eyes);
    ASSERT_TRUE(best.has_value());
    EXPECT_GE(best->rank, 0);
    EXPECT_LT(best->rank, 60);
}

TEST(ImportAIDetectionChoiceTest, ContextualHeadRanking) {
    const auto eye = detection(Kind::eye, box(0.49, 0.49, 0.02, 0.02), 0.9);  // centre (0.5, 0.5)
    // Heads of 0.2 x 0.2 whose centres lie 0.100 and 0.105 to the right.
    const auto nearLowQuality = detection(Kind::head, box(0.5, 0.4, 0.2, 0.2), 0.5, std::nullopt, 1);
    const auto farHighQuality = detection(Kind::head, box(0.505, 0.4, 0.2, 0.2), 0.6, std::nullopt, 2);
    EXPECT_EQ(A::bestContextualHead(eye, {nearLowQuality, farHighQuality}, std::nullopt)->rank, 2);

    // Equal quality: the smaller box, even when slightly farther.
    const auto bigNear = detection(Kind::head, box(0.5, 0.39, 0.2, 0.22), 0.5, std::nullopt, 3);
    const auto smallFar = detection(Kind::head, box(0.51, 0.41, 0.19, 0.18), 0.5, std::nullopt, 4);
    EXPECT_EQ(A::bestContextualHead(eye, {bigNear, smallFar}, std::nullopt)->rank, 4);

    // Equal area too: the higher confidence (quality apart by at most 0.5).
    const auto lessSure = detection(Kind::head, box(0.45, 0.45, 0.1, 0.1), 0.50, std::nullopt, 5);
    const auto surer = detection(Kind::head, box(0.45, 0.45, 0.1, 0.1), 0.51, std::nullopt, 6);
    EXPECT_EQ(A::bestContextualHead(eye, {lessSure, surer}, std::nullopt)->rank, 6);

    // Distances more than 0.01 apart: the nearer, whatever its quality.
    const auto farBest = detection(Kind::head, box(0.53, 0.35, 0.3, 0.3), 1.0, 400, 7);
    EXPECT_EQ(A::bestContextualHead(eye, {farBest, nearLowQuality}, std::nullopt)->rank, 1);

    // Any confidence counts, also none; eyes outside the widened box do not.
    const auto noConfidence = detection(Kind::head, box(0.45, 0.45, 0.1, 0.1), std::nullopt, std::nullopt, 8);
    EXPECT_EQ(A::bestContextualHead(eye, {noConfidence}, std::nullopt)->rank, 8);
    // Head 0.1 wide reaches 0.035 beyond its edges: 0.534 holds the eye at 0.5.
    EXPECT_TRUE(A::bestContextualHead(eye, {detection(Kind::head, box(0.534, 0.45, 0.1, 0.1))}, std::nullopt));
    EXPECT_FALSE(A::bestContextualHead(eye, {detection(Kind::head, box(0.536, 0.45, 0.1, 0.1))}, std::nullopt));
    EXPECT_FALSE(A::bestContextualHead(eye, {detection(Kind::subject, box(0.45, 0.45, 0.1, 0.1))}, std::nullopt));
}

TEST(ImportAIDetectionChoiceTest, ContextualHeadMustBelongToTheSubject) {
    // The subject covers the upper half; a head 0.25 x 1.0 whose centre lies
    // below the subject widened by 0.04 qualifies only by its overlap.
    const auto subject = detection(Kind::subject, box(0, 0, 1, 0.5), 0.9);
    const auto eye = detection(Kind::eye, box(0.37, 0.29, 0.02, 0.02), 0.9);
    const auto at45 = detection(Kind::head, box(0.25, 0.05, 0.25, 1.0), 0.9, std::nullopt, 45);
    const auto at44 = detection(Kind::head, box(0.25, 0.06, 0.25, 1.0), 0.9, std::nullopt, 44);
    ASSERT_GT(at45.box.centerPoint().y, 0.54);
    ASSERT_GT(at44.box.centerPoint().y, 0.54);
    EXPECT_EQ(A::bestContextualHead(eye, {at45}, subject)->rank, 45);
    EXPECT_FALSE(A::bestContextualHead(eye, {at44}, subject).has_value());
    // Without a subject both qualify.
    EXPECT_TRUE(A::bestContextualHead(eye, {at44}, std::nullopt).has_value());
    // A head whose centre lies within the widened subject qualifies at once.
    const auto centred = detection(Kind::head, box(0.3, 0.2, 0.15, 0.15), 0.2, std::nullopt, 1);
    EXPECT_EQ(A::bestContextualHead(eye, {at44, centred}, subject)->rank, 1);
}

TEST(ImportAIDetectionChoiceTest, Constrained) {
    struct Case {
        std::string name;
        ZuzazadeZidevBox self;
        ZuzazadeZidevBox container;
        ZuzazadeZidevBox expected;
    };
    const std::vector<Case> cases{
        {"inside stays", box(0.3, 0.3, 0.1, 0.1), box(0.2, 0.2, 0.5, 0.5), box(0.3, 0.3, 0.1, 0.1)},
        {"pushed right and down", box(0.1, 0.05, 0.1, 0.1), box(0.2, 0.2, 0.5, 0.5), box(0.2, 0.2, 0.1, 0.1)},
        {"pushed left and up", box(0.65, 0.68, 0.1, 0.1), box(0.2, 0.2, 0.5, 0.5), box(0.6, 0.6, 0.1, 0.1)},
        {"shrunk to the container", box(0.0, 0.1, 0.9, 0.9), box(0.2, 0.2, 0.5, 0.25), box(0.2, 0.2, 0.5, 0.25)},
        {"container beyond the image", box(0.95, 0.9, 0.1, 0.2), box(0.5, 0.5, 0.8, 0.8), box(0.95, 0.9, 0.05, 0.1)},
        {"negative size becomes zero", box(0.3, 0.3, -0.1, 0.1), box(0, 0, 1, 1), box(0.3, 0.3, 0, 0.1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectBox(c.self.constrained(c.container), c.expected);
    }
}

TEST(ImportAIDetectionChoiceTest, InferredHeadBox) {
    expectBox(A::inferredHeadBox(ZuzazadeZidevPoint(0.5, 0.5), std::nullopt), box(0.4616, 0.46, 0.08, 0.08));
    expectBox(A::inferredHeadBox(ZuzazadeZidevPoint(0.99, 0.99), std::nullopt), box(0.9516, 0.95, 0.0484, 0.05));
    expectBox(A::inferredHeadBox(ZuzazadeZidevPoint(0.01, 0.02), std::nullopt), box(0, 0, 0.08, 0.08));

    // Small subject: the lower width bound, height max(0.028, 0.0252).
    const auto small = A::inferredHeadBox(ZuzazadeZidevPoint(0.5, 0.5), box(0.45, 0.45, 0.1, 0.1));
    expectBox(small, box(0.5 - 0.48 * 0.035, 0.486, 0.035, 0.028));
    // Large subject: the upper bounds, then kept inside the subject.
    const auto large = A::inferredHeadBox(ZuzazadeZidevPoint(0.12, 0.5), box(0.1, 0.1, 0.9, 0.9));
    expectBox(large, box(0.1, 0.41, 0.18, 0.18));
    // A wide flat subject: the head height follows 0.72 x width.
    const auto flat = A::inferredHeadBox(ZuzazadeZidevPoint(0.5, 0.5), box(0.1, 0.4, 0.5, 0.2));
    expectBox(flat, box(0.5 - 0.48 * 0.11, 0.4604, 0.11, 0.0792));
}

TEST(ImportAIDetectionChoiceTest, InferredFacingDirection) {
    const auto subject = box(0.3, 0.3, 0.4, 0.4);  // centre x 0.50
    struct Case {
        std::optional<ZuzazadeZidevBox> subject;
        std::optional<ZuzazadeZidevBox> head;
        ImportAIFacingDirection expected;
    };
    const std::vector<Case> cases{
        {subject, box(0.47, 0.3, 0.1, 0.1), ImportAIFacingDirection::unknown},  // centre 0.52
        {subject, box(0.49, 0.3, 0.1, 0.1), ImportAIFacingDirection::right},    // centre 0.54
        {subject, box(0.41, 0.3, 0.1, 0.1), ImportAIFacingDirection::left},     // centre 0.46
        {std::nullopt, box(0.49, 0.3, 0.1, 0.1), ImportAIFacingDirection::unknown},
        {subject, std::nullopt, ImportAIFacingDirection::unknown},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(A::inferredFacingDirection(cases[i].subject, cases[i].head), cases[i].expected);
    }
}

}  // namespace
}  // namespace import_ai_detection_choice_test
}  // namespace kelvora
