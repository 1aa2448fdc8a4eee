#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"

#include <gtest/gtest.h>

#include "model_runtime_fixtures.h"

namespace kelvora {
namespace zuzazade_zidev_head_eye_candidates_test {
namespace {

using R = ZuzazadeZidevHeadEyeRules;
using Box = ZuzazadeZidevBox;
using Head = ZuzazadeZidevHeadCandidate;
using Eye = ZuzazadeZidevHeadEyeCandidate;
using Kind = ZuzazadeZidevBoxKind;

void expectBox(const Box& b, double x, double y, double w, double h) {
    EXPECT_NEAR(b.x, x, 1e-9);
    EXPECT_NEAR(b.y, y, 1e-9);
    EXPECT_NEAR(b.width, w, 1e-9);
    EXPECT_NEAR(b.height, h, 1e-9);
}

ZuzazadeZidevSuggestedBox suggested(Kind kind, Box box, std::optional<double> confidence) {
    return {kind, box, confidence, "v", "test", 0};
}

Head head(Box box, std::optional<double> confidence = 0.8, std::int64_t index = 0) {
    return {box, suggested(Kind::head, box, confidence), index, std::nullopt};
}

Eye eye(const Head& h, ZuzazadeZidevPoint centre, std::optional<double> confidence, double side = 0.01) {
    return {h, suggested(Kind::eye, Box(centre.x - side / 2, centre.y - side / 2, side, side), confidence)};
}

// An eye whose calibrated confidence differs from the detector's own score.
Eye calibratedEye(const Head& h, ZuzazadeZidevPoint centre, double confidence, double detectorScore) {
    auto e = eye(h, centre, confidence);
    e.detectorScore = detectorScore;
    return e;
}

TEST(HeadEyeRules, CropGeometryWorkedValues) {
    const Box subject(0.5, 0.5, 0.2, 0.2);
    const Box crop = subject.expanded(0.03);
    expectBox(crop, 0.47, 0.47, 0.26, 0.26);
    expectBox(R::mappedOut(Box(0.5, 0.5, 0.5, 0.5), crop), 0.6, 0.6, 0.13, 0.13);
    expectBox(R::eyeCropBox(Box(0.9, 0.1, 0.1, 0.1)), 0.855, 0.055, 0.145, 0.19);
}

TEST(HeadEyeRules, EyeCompatibilityAndScore) {
    const auto h = head(Box(0.4, 0.4, 0.2, 0.2));
    const ZuzazadeZidevPoint middle(0.5, 0.5);
    // Centre of the head, confidence 1: 0.65 + 0.65.
    EXPECT_NEAR(R::eyeScore(eye(h, middle, 1.0), h.box), 1.3, 1e-12);
    EXPECT_NEAR(R::eyeScore(eye(h, middle, std::nullopt), h.box), 0.65 * 0.5 + 0.65, 1e-12);

    struct Case {
        Eye e;
        bool compatible;
    };
    const Case cases[] = {
        {eye(h, middle, 0.2), true},
        {eye(h, middle, 0.19), false},                           // too unsure, however well placed
        {eye(h, middle, std::nullopt), false},                   // no confidence
        {eye(h, ZuzazadeZidevPoint(0.4, 0.5), 0.9), false},      // on the edge: margin 0
        {eye(head(Box(0.4, 0.4, 0.2, 0.2), 0.8, 1), middle, 0.9), false},  // another head's crop
        // The floor reads the detector's own score: a calibration changes the
        // eye's value, not whether it is a candidate.
        {calibratedEye(h, middle, 0.05, 0.3), true},
        {calibratedEye(h, middle, 0.9, 0.19), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::compatibleEyeCandidates(h, {}, {c.e}).size(), c.compatible ? 1u : 0u)
            << c.e.eye.confidence.value_or(-1);
    EXPECT_NEAR(R::edgeMargin(ZuzazadeZidevPoint(0.4, 0.5), h.box), 0, 1e-12);
    // Outside every subject: dropped.
    EXPECT_TRUE(R::compatibleEyeCandidates(h, {Box(0.0, 0.0, 0.1, 0.1)}, {eye(h, middle, 0.9)}).empty());

    // Equal scores: the earlier is the best eye; a better one wins.
    const auto first = eye(h, ZuzazadeZidevPoint(0.5, 0.48), 0.6);
    const auto second = eye(h, ZuzazadeZidevPoint(0.48, 0.5), 0.6);
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {first, second}), first);
    const auto better = eye(h, middle, 0.7);
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {first, second, better}), better);
    EXPECT_FALSE(R::bestEyeCandidate(h, {}, {}));
}

// A bird facing the camera: its bill's base, dark and ringed by a white or
// pale face, sits at the head's centre between the two eyes, which lie off
// the centre by nature. Read alone, the centre's place outscores either eye.
TEST(HeadEyeRules, AFaceSeenFromTheFrontShowsAnEyeNotTheBill) {
    const auto h = head(Box(0.4, 0.4, 0.2, 0.2));
    const auto bill = eye(h, ZuzazadeZidevPoint(0.5, 0.5), 0.75, 0.035);
    const auto left = eye(h, ZuzazadeZidevPoint(0.44, 0.5), 0.72, 0.015);
    const auto right = eye(h, ZuzazadeZidevPoint(0.56, 0.505), 0.70, 0.015);
    EXPECT_GT(R::eyeScore(bill, h.box), R::eyeScore(left, h.box));
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {bill, left, right}), left);
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {right, bill}), bill);  // one eye alone is no pair
    const auto scores = R::eyeScores({bill, left, right}, h.box);
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_NEAR(scores[0], 0.65 * 0.75, 1e-12);   // the face's centre: no credit for its place
    EXPECT_NEAR(scores[1], 0.65 * 0.72 + 0.65, 1e-12);  // placed as the pair's middle

    // Two blobs that are no pair of eyes leave the centre's blob first.
    struct Case {
        const char* what;
        Eye other;
    };
    const Case cases[] = {
        {"not level", eye(h, ZuzazadeZidevPoint(0.56, 0.56), 0.70, 0.015)},
        {"unlike in size", eye(h, ZuzazadeZidevPoint(0.56, 0.5), 0.70, 0.04)},
        {"too close together", eye(h, ZuzazadeZidevPoint(0.48, 0.5), 0.70, 0.015)},
        {"too far apart", eye(h, ZuzazadeZidevPoint(0.63, 0.5), 0.70, 0.015)},
    };
    for (const auto& c : cases) EXPECT_EQ(R::bestEyeCandidate(h, {}, {bill, left, c.other}), bill) << c.what;
    // Level and alike are read in pixels: on a photo twice as wide as high an
    // eye box is twice as high as wide in the photo's units, and a right eye
    // 0.04 of the height lower is 0.02 of the width, level with a left eye
    // 0.12 of the width away.
    const auto wide = [&](ZuzazadeZidevPoint p, double confidence, double side) {
        auto e = eye(h, p, confidence, side);
        e.eye.box = Box(p.x - side / 2, p.y - side, side, 2 * side);
        return e;
    };
    const auto wideBill = wide(ZuzazadeZidevPoint(0.5, 0.52), 0.75, 0.035);
    const auto wideLeft = wide(ZuzazadeZidevPoint(0.44, 0.5), 0.72, 0.015);
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {wideBill, wideLeft, wide(ZuzazadeZidevPoint(0.56, 0.54), 0.70, 0.015)}),
              wideLeft);
    EXPECT_EQ(R::bestEyeCandidate(h, {}, {wideBill, wideLeft, wide(ZuzazadeZidevPoint(0.56, 0.58), 0.70, 0.015)}),
              wideBill);

    // A level pair with nothing between them is scored as before.
    const auto above = eye(h, ZuzazadeZidevPoint(0.5, 0.45), 0.6, 0.015);
    const auto pairOnly = R::eyeScores({left, right, above}, h.box);
    EXPECT_NEAR(pairOnly[0], R::eyeScore(left, h.box), 1e-12);
    EXPECT_NEAR(pairOnly[2], R::eyeScore(above, h.box), 1e-12);
}

TEST(HeadEyeRules, FocusQualityAndHeadScore) {
    struct Case {
        double raw, want;
    };
    for (auto c : {Case{0, 0}, Case{80, 50}, Case{320, 100}, Case{500, 100}, Case{-3, 0}})
        EXPECT_NEAR(R::focusQuality(c.raw), c.want, 1e-9) << c.raw;

    const auto h = head(Box(0.4, 0.4, 0.2, 0.2), 0.7);
    const auto e = eye(h, ZuzazadeZidevPoint(0.5, 0.5), 1.0);
    ZuzazadeZidevHeadFocusMetricsMap none;
    EXPECT_NEAR(R::headScore(h, std::nullopt, none), 0.7, 1e-12);
    EXPECT_NEAR(R::headScore({h.box, std::nullopt, 0, std::nullopt}, std::nullopt, none), 0.5, 1e-12);
    EXPECT_NEAR(R::headScore(h, e, none), 0.7 + 1 + 1.3, 1e-12);
    // An eye but no eye reading: the eye terms add nothing and 0.42 is taken off.
    ZuzazadeZidevHeadFocusMetricsMap metrics;
    metrics.set(h, {50.0, std::nullopt});
    EXPECT_NEAR(R::headScore(h, e, metrics), 0.7 + 1 + 1.3 + 0.7 - 0.42, 1e-12);
    metrics.set(h, {std::nullopt, 80.0});
    EXPECT_NEAR(R::headScore(h, e, metrics), 0.7 + 1 + 1.3 + 0.8 * 2.6, 1e-12);
    EXPECT_EQ(metrics.entries.size(), 1u);
}

TEST(HeadEyeRules, HeadCandidatesSuppressionAndChoice) {
    // Six head suggestions: the four most confident, numbered 0 to 3.
    std::vector<ZuzazadeZidevSuggestedBox> s;
    for (double c : {0.1, 0.9, 0.5, 0.3, 0.7, 0.2}) s.push_back(suggested(Kind::head, Box(c, 0, 0.1, 0.1), c));
    s.push_back(suggested(Kind::eye, Box(0, 0, 0.1, 0.1), 1.0));
    auto heads = R::eyeHeadCandidates(std::nullopt, s);
    ASSERT_EQ(heads.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heads[i].sourceIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(heads[i].suggestion->confidence, (std::array{0.9, 0.7, 0.5, 0.3})[i]);
    }
    auto given = R::eyeHeadCandidates(Box(0.1, 0.1, 0.2, 0.2), s);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_FALSE(given[0].suggestion);

    // Two apart heads whose best eyes sit 0.02 apart: the lower scorer goes.
    const auto a = head(Box(0.30, 0.30, 0.10, 0.10), 0.9, 0);
    const auto b = head(Box(0.39, 0.30, 0.10, 0.10), 0.6, 1);
    const auto ea = eye(a, ZuzazadeZidevPoint(0.38, 0.35), 0.9);
    const auto eb = eye(b, ZuzazadeZidevPoint(0.40, 0.35), 0.9);
    ASSERT_LT(R::iou(a.box, b.box), 0.35);
    auto kept = R::nonMaxSuppressedHeadCandidates({b, a}, {}, {ea, eb}, {});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], a);
    // Without eyes both stay, in score order.
    kept = R::nonMaxSuppressedHeadCandidates({b, a}, {}, {}, {});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], a);

    EXPECT_EQ(R::bestHeadCandidate({b, a}, std::nullopt, {}, {}), a);
    EXPECT_EQ(R::bestHeadCandidate({b, a}, std::nullopt, {eb}, {}), b);  // its eye outweighs confidence
    EXPECT_FALSE(R::bestHeadCandidate({}, std::nullopt, {}, {}));
}

TEST(HeadEyeRules, SubjectAssociation) {
    const Box s1(0.0, 0.0, 0.3, 0.3), s2(0.5, 0.5, 0.4, 0.4);
    Head h{Box(0.6, 0.6, 0.1, 0.1), std::nullopt, 0, std::nullopt};
    EXPECT_EQ(R::associatedSubjectBox(h, {s1, s2}), s2);
    EXPECT_FALSE(R::associatedSubjectBox(h, {}));
    EXPECT_FALSE(R::associatedSubjectBox(h, {s1}));
    h.subjectBox = Box(0.01, 0.0, 0.3, 0.3);  // same subject as s1 (IoU high)
    EXPECT_EQ(R::associatedSubjectBox(h, {s2, s1}), s1);
}

class HeadEyeCrops : public test::ModelRuntimeTest {};

TEST_F(HeadEyeCrops, CropStagesMapBoxesBackAndFeedTheEyeStage) {
    const auto image = test::solidImage(400, 300, 80, 80, 80);
    const Box subject(0.5, 0.5, 0.2, 0.2);
    auto heads = R::predictHeadsFromSubjectCrop(image, subject, model("head.kmodel"), nullptr);
    ASSERT_TRUE(heads) << heads.error().description();
    ASSERT_FALSE(heads->candidates.empty());
    ASSERT_TRUE(heads->receipt);
    const Box crop = subject.expanded(0.03);
    for (std::size_t i = 0; i < heads->candidates.size(); ++i) {
        const auto& c = heads->candidates[i];
        EXPECT_EQ(c.sourceIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(c.subjectBox, subject);
        EXPECT_EQ(c.suggestion->source, "coreml-head-subject-crop");
        EXPECT_GE(c.box.x, crop.x - 1e-9);
        EXPECT_LE(c.box.x + c.box.width, crop.x + crop.width + 1e-9);
    }
    // The head candidates feed the eye crops: one receipt per head.
    auto eyes = R::predictEyesFromHeadCrops(image, heads->candidates, model("eye.kmodel"), nullptr);
    ASSERT_TRUE(eyes) << eyes.error().description();
    EXPECT_EQ(eyes->receipts.size(), heads->candidates.size());
    ASSERT_FALSE(eyes->candidates.empty());
    EXPECT_EQ(eyes->candidates[0].head, heads->candidates[0]);
    EXPECT_EQ(eyes->candidates[0].eye.source, "coreml-eye-crop");
    EXPECT_EQ(eyes->candidates[0].eye.kind, Kind::eye);

    // No heads: the model is not touched; a broken model's error is passed on.
    auto empty = R::predictEyesFromHeadCrops(image, {}, model("absent.kmodel"), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->receipts.empty());
    EXPECT_FALSE(R::predictHeadsFromSubjectCrop(image, subject, model("broken.kmodel"), nullptr));
    // A subject that cannot be cut gives no candidates and no receipt.
    Box outside;
    outside.x = 1.5;
    outside.width = 0.1;
    outside.height = 0.1;
    auto none = R::predictHeadsFromSubjectCrop(image, outside, model("head.kmodel"), nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->candidates.empty());
    EXPECT_FALSE(none->receipt);

    // Metrics for the found heads on the real image.
    auto metrics = R::headFocusMetrics(heads->candidates, {subject}, eyes->candidates, image);
    EXPECT_EQ(metrics.entries.size(), heads->candidates.size());
    EXPECT_TRUE(R::headFocusMetrics(heads->candidates, {subject}, eyes->candidates, Image{}).entries.empty());
}

}  // namespace
}  // namespace zuzazade_zidev_head_eye_candidates_test
}  // namespace kelvora
