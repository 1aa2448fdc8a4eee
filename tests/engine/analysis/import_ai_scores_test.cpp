/*
 * Tests how the analyzer builds a focus score record from a photo. makeScores takes a path, an
 * optional ready image, model detections, an optional fallback subject sharpness and a focus
 * measure, and fills every score field. A fake measure records each box and eye reading, so tests
 * can see which regions were measured, on which image and in what order. The pure score helpers
 * are checked on their own with worked numbers. The last tests follow the decode-and-retry path
 * and feed a built record into the recommendation verdict.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/analysis/analysis_test_support.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/imaging/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_ai_scores_test {
namespace {

namespace A = ImportAIAnalyzer;
using Kind = ZuzazadeZidevBoxKind;
using test::box;
using test::detection;

// A deterministic focus measure: box readings come from `boxReading`, eye
// readings from `eyeReading`; every call is recorded (one thread only).
class FakeFocusMeasure final : public ImportAIFocusMeasure {
public:
    // One recorded box reading: the image measured and the box it was asked about.
    struct BoxCall {
        Image image;
        std::optional<ZuzazadeZidevBox> box;
    };
    // One recorded eye reading with every argument, so tests can check the point, context boxes
    // and crop scale the analyzer passed.
    struct EyeCall {
        Image image;
        ZuzazadeZidevPoint point;
        std::optional<ZuzazadeZidevBox> head;
        std::optional<ZuzazadeZidevBox> subject;
        ZuzazadeZidevEyeCropScale scale;
    };

    // Gets the box and the 1-based call count, so a test can answer differently on a retry; by
    // default every reading gives none.
    std::function<std::optional<double>(const ZuzazadeZidevBox&, int call)> boxReading =
        [](const ZuzazadeZidevBox&, int) { return std::nullopt; };
    std::function<std::optional<double>(int call)> eyeReading = [](int) { return std::nullopt; };

    std::optional<double> focusScore(const Image& image, const std::optional<ZuzazadeZidevBox>& b) const override {
        // The call is appended before boxReading runs, so the first call sees count 1.
        boxCalls.push_back({image, b});
        return boxReading(*b, static_cast<int>(boxCalls.size()));
    }
    std::optional<double> focusScore(const Image& image, ZuzazadeZidevPoint point,
                                     const std::optional<ZuzazadeZidevBox>& head,
                                     const std::optional<ZuzazadeZidevBox>& subject,
                                     ZuzazadeZidevEyeCropScale scale) const override {
        eyeCalls.push_back({image, point, head, subject, scale});
        return eyeReading(static_cast<int>(eyeCalls.size()));
    }

    // Mutable because the overrides are const; tests read these after makeScores returns.
    mutable std::vector<BoxCall> boxCalls;
    mutable std::vector<EyeCall> eyeCalls;
};

// Readings keyed by the box they are taken on.
FakeFocusMeasure measureWith(std::vector<std::pair<ZuzazadeZidevBox, double>> boxes, std::optional<double> eye) {
    FakeFocusMeasure m;
    // Readings are matched by exact box equality, so any other box, such as one built by the
    // analyzer, gets no reading.
    m.boxReading = [boxes](const ZuzazadeZidevBox& b, int) -> std::optional<double> {
        for (const auto& [key, value] : boxes)
            if (key == b) return value;
        return std::nullopt;
    };
    // Every eye call gets the same reading.
    m.eyeReading = [eye](int) { return eye; };
    return m;
}

// A uniform gray rgb8 image: each row holds width × 3 bytes, all set to 100, so it has no texture
// at all.
Image flatImage(int w = 64, int h = 48) {
    Image img = *Image::allocate(w, h, Image::Format::rgb8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) img.mutableRow(y)[x] = 100;
    return img;
}

// Fine texture: a fixed pseudo-random pattern of 2-pixel cells.
Image texturedImage(int w = 400, int h = 300) {
    // A gray8 image filled in 2 × 2 cells from a linear congruential step with the fixed seed 7,
    // so every run gets the same pattern; the top byte maps each cell into 40 to 219.
    Image img = *Image::allocate(w, h, Image::Format::gray8);
    std::uint32_t seed = 7;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            seed = seed * 1664525u + 1013904223u;
            const auto v = static_cast<std::uint8_t>(40 + (seed >> 24) % 180);
            for (int dy = 0; dy < 2 && y + dy < h; ++dy)
                for (int dx = 0; dx < 2 && x + dx < w; ++dx) img.mutableRow(y + dy)[x + dx] = v;
        }
    return img;
}

// A path that cannot be read, so makeScores depends only on the given image, or has none.
const std::filesystem::path kNoFile = "/nonexistent/kelvora-test/none.jpg";

void expectNear(const std::optional<double>& actual, const std::optional<double>& expected, double tolerance = 1e-9) {
    // Presence must match before values are compared; an ASSERT failure here returns only from
    // this helper.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (actual) {
        EXPECT_NEAR(*actual, *expected, tolerance);
    }
}

TEST(ImportAIScoresTest, NoDetections) {
    FakeFocusMeasure measure;
    // With no detections, no field is set, the measure is never called, and the detail text falls
    // back to "No focus reading".
    const auto s = A::makeScores(kNoFile, flatImage(), {}, 300, measure);
    EXPECT_FALSE(s.subjectSharpness || s.headSharpness || s.eyeSharpness || s.subjectQualityScore ||
                 s.subjectAreaRatio || s.headAreaRatio || s.subjectScaleScore || s.detailQualityScore ||
                 s.subjectConfidence || s.headConfidence || s.eyeConfidence || s.technicalScore ||
                 s.legacyTechnicalScore || s.usableFocusScore || s.eyeFocusQuality || s.headFocusQuality ||
                 s.poseScore || s.cropSafetyScore || s.spaceInFrontRatio);
    EXPECT_FALSE(s.subjectCutOff || s.headVisible || s.eyeVisible);
    EXPECT_EQ(s.facingDirection, ImportAIFacingDirection::unknown);
    EXPECT_EQ(s.usableFocusBand, ImportAIUsableFocusBand::unknown);
    EXPECT_EQ(s.usableFocusDetail, "No focus reading");
    EXPECT_TRUE(measure.boxCalls.empty() && measure.eyeCalls.empty());
}

TEST(ImportAIScoresTest, UnreliableHeadIsFoundByTheContextualSearch) {
    const auto subjectBox = box(0.2, 0.2, 0.6, 0.6);
    const auto headBox = box(0.55, 0.25, 0.15, 0.15);
    const auto eyeBox = box(0.6, 0.3, 0.02, 0.02);
    // The head has confidence 0.44 and reads 800, the subject reads 200, and the eye reads 750.
    auto measure = measureWith({{subjectBox, 200}, {headBox, 800}}, 750);
    const auto s = A::makeScores(kNoFile, flatImage(),
                                 {detection(Kind::subject, subjectBox, 0.9), detection(Kind::head, headBox, 0.44),
                                  detection(Kind::eye, eyeBox, 0.8)},
                                 std::nullopt, measure);
    EXPECT_TRUE(s.headVisible);
    EXPECT_EQ(s.headConfidence, 0.44);
    EXPECT_EQ(s.headSharpness, 800);
    EXPECT_NEAR(*s.headAreaRatio, 0.15 * 0.15, 1e-12);
    ASSERT_EQ(measure.eyeCalls.size(), 1u);
    EXPECT_EQ(measure.eyeCalls[0].head, headBox);
    EXPECT_EQ(measure.eyeCalls[0].subject, subjectBox);
    EXPECT_EQ(measure.eyeCalls[0].scale, ZuzazadeZidevEyeCropScale::standard);
    // 0.61 is the centre of the eye box: 0.6 + 0.02 / 2.
    EXPECT_NEAR(measure.eyeCalls[0].point.x, 0.61, 1e-12);
    // Head centre 0.625 right of the subject centre 0.5: facing right.
    EXPECT_EQ(s.facingDirection, ImportAIFacingDirection::right);
    // The subject's right edge is at 0.2 + 0.6 = 0.8, leaving 0.2 of the frame ahead of a bird
    // that faces right.
    EXPECT_NEAR(*s.spaceInFrontRatio, 0.2, 1e-12);
    // The pose score is 82 + 18 × 0.2 / 0.22 ≈ 98.4.
    EXPECT_NEAR(*s.poseScore, 82 + 18 * (0.2 / 0.22), 1e-9);
    EXPECT_EQ(s.usableFocusBand, ImportAIUsableFocusBand::strong);

    // Without an eye the 0.44 head is not used at all.
    auto noEye = measureWith({{subjectBox, 200}, {headBox, 800}}, std::nullopt);
    const auto t = A::makeScores(
        kNoFile, flatImage(), {detection(Kind::subject, subjectBox, 0.9), detection(Kind::head, headBox, 0.44)},
        std::nullopt, noEye);
    EXPECT_FALSE(t.headVisible);
    EXPECT_FALSE(t.headConfidence || t.headSharpness);
}

TEST(ImportAIScoresTest, EyeWithoutHeadInfersTheHeadBox) {
    const auto subjectBox = box(0.3, 0.3, 0.4, 0.4);
    const auto eyeBox = box(0.49, 0.39, 0.02, 0.02);  // centre (0.5, 0.4)
    // The head box is inferred from the eye centre and the subject box, and the fake gives it 500,
    // so a head sharpness of 500 proves that the inferred box was measured.
    const auto inferred = A::inferredHeadBox(ZuzazadeZidevPoint(0.5, 0.4), subjectBox);
    auto measure = measureWith({{subjectBox, 150}, {inferred, 500}}, 300);
    const auto s = A::makeScores(kNoFile, flatImage(),
                                 {detection(Kind::subject, subjectBox, 0.9), detection(Kind::eye, eyeBox, 0.9)},
                                 std::nullopt, measure);
    EXPECT_TRUE(s.headVisible);
    // An inferred head has no detection, so it has no confidence.
    EXPECT_FALSE(s.headConfidence.has_value());
    EXPECT_EQ(s.headSharpness, 500);
    ASSERT_EQ(measure.eyeCalls.size(), 1u);
    EXPECT_EQ(measure.eyeCalls[0].head, inferred);
    // Eye chosen, facing unknown (head centred), head only inferred: pose 82.
    EXPECT_EQ(s.facingDirection, ImportAIFacingDirection::unknown);
    EXPECT_EQ(s.poseScore, 82);
    // With a detected head in the same place the pose is 90.
    auto withHead = measureWith({{subjectBox, 150}, {inferred, 500}}, 300);
    const auto t = A::makeScores(kNoFile, flatImage(),
                                 {detection(Kind::subject, subjectBox, 0.9), detection(Kind::eye, eyeBox, 0.9),
                                  detection(Kind::head, inferred, 0.8)},
                                 std::nullopt, withHead);
    // The same box found as a detection raises the pose score from 82 to 90.
    EXPECT_EQ(t.poseScore, 90);
    EXPECT_EQ(t.headConfidence, 0.8);
}

TEST(ImportAIScoresTest, FramingOfTheSubject) {
    struct Case {
        std::string name;
        ZuzazadeZidevBox subject;
        bool cutOff;
        std::optional<double> cropSafety;
    };
    // The expected scores fit a crop safety of 1250 × the smallest margin up to 0.04 (giving 50),
    // rising to 100 at 0.1: 0.012 gives 15, 0.0121 gives 15.125, and a right edge at 0.99 leaves
    // 0.01, which gives 12.5; a margin of 0.012 or less, or one past the edge, counts as cut off.
    const std::vector<Case> cases{
        {"x at 0.012 is cut off", box(0.012, 0.3, 0.3, 0.3), true, 15},
        {"x at 0.0121 is not", box(0.0121, 0.3, 0.3, 0.3), false, 15.125},
        {"right edge past 0.988", box(0.7, 0.3, 0.29, 0.3), true, 12.5},
        {"bottom edge past 0.988", box(0.3, 0.6, 0.3, 0.39), true, 12.5},
        {"top at 0.012", box(0.3, 0.012, 0.3, 0.3), true, 15},
        {"margins of 0.1", box(0.1, 0.1, 0.8, 0.8), false, 100},
        {"margin of 0.04", box(0.04, 0.2, 0.5, 0.5), false, 50},
        {"crossing the edge", box(-0.1, 0.2, 0.5, 0.5), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto measure = measureWith({}, std::nullopt);
        const auto s = A::makeScores(kNoFile, flatImage(), {detection(Kind::subject, c.subject, 0.9)}, std::nullopt,
                                     measure);
        EXPECT_EQ(s.subjectCutOff, c.cutOff);
        expectNear(s.cropSafetyScore, c.cropSafety);
    }
    // An absent subject box has no crop safety.
    EXPECT_FALSE(A::cropSafetyScore(std::nullopt).has_value());
}

TEST(ImportAIScoresTest, ReliabilityThresholdsAndFallbackSharpness) {
    const auto subjectBox = box(0.2, 0.2, 0.5, 0.5);
    // Subject at 0.39 is not reliable: no subject, and the fallback is unused.
    auto measure = measureWith({{subjectBox, 100}}, std::nullopt);
    // A confidence of 0.39 is below the subject threshold, so the subject, its reading and the
    // pose are all absent, and the fallback is not used either.
    auto s = A::makeScores(kNoFile, flatImage(), {detection(Kind::subject, subjectBox, 0.39)}, 250, measure);
    EXPECT_FALSE(s.subjectSharpness || s.subjectConfidence || s.poseScore);
    // At 0.4 it is; a reading that gives none falls back to the given value.
    s = A::makeScores(kNoFile, flatImage(), {detection(Kind::subject, subjectBox, 0.4)}, 250,
                      measureWith({}, std::nullopt));
    EXPECT_EQ(s.subjectSharpness, 250);
    EXPECT_EQ(s.subjectConfidence, 0.4);
    // A real reading wins over the fallback.
    s = A::makeScores(kNoFile, flatImage(), {detection(Kind::subject, subjectBox, 0.4)}, 250, measure);
    EXPECT_EQ(s.subjectSharpness, 100);
    // Eye at 0.34 is not chosen, at 0.35 it is.
    s = A::makeScores(kNoFile, flatImage(), {detection(Kind::eye, box(0.5, 0.5, 0.01, 0.01), 0.34)}, std::nullopt,
                      measureWith({}, 300));
    EXPECT_FALSE(s.eyeVisible);
    s = A::makeScores(kNoFile, flatImage(), {detection(Kind::eye, box(0.5, 0.5, 0.01, 0.01), 0.35)}, std::nullopt,
                      measureWith({}, 300));
    EXPECT_TRUE(s.eyeVisible);
    EXPECT_EQ(s.eyeSharpness, 300);
    // No subject: no pose, no crop safety, even with an eye.
    EXPECT_FALSE(s.poseScore || s.cropSafetyScore || s.subjectAreaRatio);
}

TEST(ImportAIScoresTest, NoFocusEvidenceCapsTheTechnicalScoreAt36) {
    const auto subjectBox = box(0.2, 0.2, 0.5, 0.5);
    // No image and an unreadable path, so nothing can be measured; the score comes only from
    // scale, pose and crop safety.
    const auto s = A::makeScores(kNoFile, std::nullopt, {detection(Kind::subject, subjectBox, 1.0)}, std::nullopt,
                                 measureWith({}, std::nullopt));
    EXPECT_EQ(s.usableFocusBand, ImportAIUsableFocusBand::unknown);
    EXPECT_FALSE(s.usableFocusScore.has_value());
    ASSERT_TRUE(s.technicalScore.has_value());
    // Scale, pose and crop safety remain; the cap is 36.
    EXPECT_LE(*s.technicalScore, 36);
    EXPECT_GT(*s.technicalScore, 0);
}

TEST(ImportAIScoresTest, SubjectScaleScore) {
    struct Case {
        std::optional<double> subject;
        std::optional<double> head;
        std::optional<double> expected;
    };
    // Areas are written as squared sides. Subject sides 0.035, 0.105 and 0.24 map to 15, 55 and
    // 100; head sides 0.012, 0.035 and 0.06 map to 15, 55 and 77.5. With both, the score is 0.68 ×
    // subject + 0.32 × head, and areas out of range clamp to 0 or 100.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {0.035 * 0.035, std::nullopt, 15},
        {0.105 * 0.105, std::nullopt, 55},
        {0.24 * 0.24, std::nullopt, 100},
        {0.07 * 0.07, std::nullopt, 35},  // half way along the smooth step
        {std::nullopt, 0.012 * 0.012, 15},
        {std::nullopt, 0.035 * 0.035, 55},
        {std::nullopt, 0.06 * 0.06, 77.5},
        {0.5, 0.5, 100},
        {0.24 * 0.24, 0.012 * 0.012, 0.68 * 100 + 0.32 * 15},
        {-1, std::nullopt, 0},
        {7, std::nullopt, 100},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        expectNear(A::subjectScaleScore(cases[i].subject, cases[i].head), cases[i].expected, 1e-6);
    }
}

TEST(ImportAIScoresTest, SubjectQualityScore) {
    // The expected weights show that a first argument of 320 counts as 100 and 0.5 counts as 50.
    // The fourth argument takes a 0.16 weight only when present and is clamped to 100 (140 gives
    // 100); the cut-off flag multiplies by 0.9; with nothing given, there is no score.
    expectNear(A::subjectQualityScore(320, 0.5, false, std::nullopt), (0.84 * 100 + 0.16 * 50) / 1.0);
    expectNear(A::subjectQualityScore(320, 0.5, false, 40), (0.68 * 100 + 0.16 * 40 + 0.16 * 50) / 1.0);
    expectNear(A::subjectQualityScore(320, 0.5, true, 40), 0.9 * (0.68 * 100 + 0.16 * 40 + 0.16 * 50));
    expectNear(A::subjectQualityScore(std::nullopt, std::nullopt, false, 140), 100);
    expectNear(A::subjectQualityScore(std::nullopt, 2.0, false, std::nullopt), 100);
    EXPECT_FALSE(A::subjectQualityScore(std::nullopt, std::nullopt, true, std::nullopt).has_value());
}

TEST(ImportAIScoresTest, TechnicalScoreCountsSubjectQualityAtMost82) {
    ImportAIScores s;
    s.eyeSharpness = 2500;
    s.eyeVisible = true;
    s.eyeConfidence = 1;
    s.headConfidence = 1;
    s.subjectScaleScore = 100;
    s.detailQualityScore = 100;
    s.subjectQualityScore = 100;
    s.poseScore = 100;
    s.cropSafetyScore = 100;
    // Strong eye evidence assesses to 100 with no cap, so the only loss below comes from the 82
    // limit on subject quality.
    const auto a = ImportAIUsableFocusScorer::assess(s);  // strong eye, score 100, no cap
    ASSERT_EQ(a.score, 100);
    // The weights sum to 1.00, so the first expected value is 100 × 0.96 + 82 × 0.04 = 99.28.
    const double w = 0.68 + 0.06 + 0.04 + 0.07 + 0.05 + 0.04 + 0.03 + 0.03;
    expectNear(A::technicalScore(s, a), (100 * (w - 0.04) + 82 * 0.04) / w);

    // Penalties for weak subject quality, scale and detail, then the cut-off.
    s.subjectQualityScore = 5;   // -3 (capped)
    s.subjectScaleScore = 48;    // -1.2
    s.detailQualityScore = 8;    // -4 (capped)
    s.subjectCutOff = true;
    const double mean = (100 * 0.68 + 100 * 0.06 + 100 * 0.04 + 48 * 0.07 + 8 * 0.05 + 5 * 0.04 + 100 * 0.03 +
                         100 * 0.03) / w;
    // The weighted mean is 87.96; subtracting 3 + 1.2 + 4 leaves 79.76, and the cut-off factor of
    // 0.88 gives about 70.19.
    expectNear(A::technicalScore(s, a), (mean - 3 - 1.2 - 4) * 0.88);

    // Head backup evidence doubles the head confidence's weight; the cap holds.
    ImportAIScores h;
    h.headSharpness = 2500;
    h.headConfidence = 0.5;
    const auto ha = ImportAIUsableFocusScorer::assess(h);
    // (74 × 0.68 + 50 × 0.08) / 0.76 ≈ 71.47, which stays below the head-only cap of 74.
    expectNear(A::technicalScore(h, ha), std::min((74 * 0.68 + 50 * 0.08) / 0.76, 74.0));

    // An empty record has neither evidence nor a score.
    EXPECT_FALSE(A::technicalScore(ImportAIScores{}, ImportAIUsableFocusScorer::assess(ImportAIScores{})));
}

TEST(ImportAIScoresTest, LegacyTechnicalScore) {
    // Eye visible, eye normalised 100: no ceiling; bonuses for quality and detail.
    A::LegacyTechnicalScoreInputs in;
    in.subjectSharpness = 320;
    in.headSharpness = 320;
    in.eyeSharpness = 320;
    in.subjectQualityScore = 100;
    in.subjectScaleScore = 80;
    in.detailQualityScore = 100;
    in.headConfidence = 1;
    in.eyeConfidence = 1;
    in.poseScore = 100;
    in.cropSafetyScore = 100;
    in.eyeVisible = true;
    expectNear(A::legacyTechnicalScore(in), 100);
    in.poseScore = 0;
    // These weights also sum to 1.00; with pose at 0, the expected score is 94 + 1.96 + 0.63 =
    // 96.59, and the bonuses stay under the 100 limit.
    const double w = 0.42 + 0.22 + 0.14 + 0.07 + 0.04 + 0.06 + 0.05;
    expectNear(A::legacyTechnicalScore(in), std::min(100.0, (100 * (w - 0.06)) / w + 1.96 + 0.63));
    // Soft eye (normalised 39, below 50): ceiling 56.
    in.eyeSharpness = 95;
    EXPECT_LE(*A::legacyTechnicalScore(in), 56);

    // Eye not visible: ceilings 44, 36, 30 by what else is known.
    struct Blind {
        std::optional<double> headConfidence;
        std::optional<double> subjectConfidence;
        bool cutOff;
        double expected;
    };
    // With no eye, the ceiling is 44 when a head confidence exists, 36 with only a subject
    // confidence, and 30 with neither; a cut-off subject lowers 30 to 26.4, the same 0.88 factor
    // used by technicalScore.
    for (const auto& c : {Blind{1, std::nullopt, false, 44}, Blind{std::nullopt, 0.9, false, 36},
                          Blind{std::nullopt, std::nullopt, false, 30}, Blind{std::nullopt, std::nullopt, true, 26.4}}) {
        SCOPED_TRACE(c.expected);
        A::LegacyTechnicalScoreInputs blind;
        blind.headConfidence = c.headConfidence;
        blind.subjectConfidence = c.subjectConfidence;
        blind.poseScore = 100;
        blind.subjectCutOff = c.cutOff;
        expectNear(A::legacyTechnicalScore(blind), c.expected);
    }

    // Penalties: quality 20 (-2.4), scale 28 (-4.8), detail 8 (-5.5 at most).
    A::LegacyTechnicalScoreInputs weak;
    weak.eyeSharpness = 500;
    weak.subjectQualityScore = 20;
    weak.subjectScaleScore = 28;
    weak.detailQualityScore = 8;
    weak.eyeVisible = true;
    // 100 - 2.4 - 4.8 - 5.5 = 87.3.
    expectNear(A::legacyTechnicalScore(weak), 100 - 2.4 - 4.8 - 5.5);

    A::LegacyTechnicalScoreInputs confidenceOnly;
    // A confidence alone, with no sharpness, gives no legacy score.
    confidenceOnly.subjectConfidence = 0.9;
    EXPECT_FALSE(A::legacyTechnicalScore(confidenceOnly).has_value());
}

// A model may report NaN or infinity. Such values count as absent, so the
// record stays finite and storable.
TEST(ImportAIScoresTest, NonFiniteInputsCountAsAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto subjectBox = box(0.2, 0.2, 0.5, 0.5);
    // The subject box reads NaN and the eye reads infinity, so both sharpness fields must stay
    // absent; the NaN fallback is not used either.
    auto measure = measureWith({{subjectBox, nan}}, inf);
    const auto s = A::makeScores(kNoFile, flatImage(),
                                 {detection(Kind::subject, subjectBox, 0.9, nan),
                                  detection(Kind::eye, box(0.4, 0.4, 0.02, 0.02), 0.9),
                                  detection(Kind::head, box(0.3, 0.3, 0.1, 0.1), nan),
                                  detection(Kind::subject, box(nan, 0.1, 0.5, 0.5), 1.0),
                                  detection(Kind::subject, box(1e308, 0.1, 1e308, 0.5), 1.0)},
                                 nan, measure);
    // The subject with a NaN box and the one whose right edge overflows to infinity are dropped;
    // only the first subject, with confidence 0.9, is kept.
    EXPECT_EQ(s.subjectConfidence, 0.9);  // the NaN and overflowing boxes were dropped
    EXPECT_FALSE(s.subjectSharpness.has_value());
    EXPECT_FALSE(s.eyeSharpness.has_value());
    EXPECT_EQ(s.usableFocusBand, ImportAIUsableFocusBand::unknown);

    ImportAIAnalysis record;
    record.status = ImportAIAnalysisStatus::complete;
    record.scores = s;
    // The encoder accepts the record, so no NaN or infinity reached any stored field.
    EXPECT_TRUE(record.encoded().has_value());
}

// The decode path: without a given image the file is decoded and turned
// upright; a reading that gives none is taken once more on a fresh decode.
TEST(ImportAIScoresTest, DecodesTheFileAndRetriesOnAFreshDecode) {
    test::ScopedTempDir dir;
    test::ScopedEnv storage("KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string());
    const auto path = dir / "photo.jpg";
    // Stored 80 x 60 with Orientation 6: upright it is 60 x 80.
    test::writeBytes(path, test::encodeJpeg(test::storedQuadrantImage(60, 80, ImageDisplayOrientation::right),
                                            {.exifOrientation = 6}));

    const auto subjectBox = box(0.1, 0.1, 0.8, 0.8);
    FakeFocusMeasure measure;
    // The first box reading gives none and the second gives 180, so a second call on a different
    // decode proves that the retry happened.
    measure.boxReading = [](const ZuzazadeZidevBox&, int call) -> std::optional<double> {
        if (call == 1) return std::nullopt;
        return 180;
    };
    const auto s = A::makeScores(path, std::nullopt, {detection(Kind::subject, subjectBox, 0.9)}, 50, measure);
    ASSERT_EQ(measure.boxCalls.size(), 2u);
    EXPECT_EQ(measure.boxCalls[0].image.width(), 60);
    EXPECT_EQ(measure.boxCalls[0].image.height(), 80);
    EXPECT_TRUE(test::hasUprightQuadrants(measure.boxCalls[0].image, 40));
    // The retry image is a new decode, not the same pixels; it is upright as well, at 60 wide.
    EXPECT_FALSE(measure.boxCalls[1].image.sharesPixelsWith(measure.boxCalls[0].image));
    EXPECT_EQ(measure.boxCalls[1].image.width(), 60);
    EXPECT_EQ(s.subjectSharpness, 180);
    // Detail is measured on the decoded image.
    expectNear(s.detailQualityScore, A::detailQualityScore(measure.boxCalls[0].image, subjectBox, std::nullopt));

    // A given image is used as it is; the retry still decodes the file.
    FakeFocusMeasure given;
    given.boxReading = measure.boxReading;
    const Image small = flatImage(10, 10);
    // A given 10 × 10 image is measured first as it is; only the retry decodes the file.
    A::makeScores(path, small, {detection(Kind::subject, subjectBox, 0.9)}, 50, given);
    ASSERT_EQ(given.boxCalls.size(), 2u);
    EXPECT_TRUE(given.boxCalls[0].image.sharesPixelsWith(small));
    EXPECT_EQ(given.boxCalls[1].image.width(), 60);

    // An unreadable file: no working image, no readings, no detail; the
    // subject takes the fallback reading.
    FakeFocusMeasure none;
    // An unreadable path with no image means no box reading is taken, so the subject gets the
    // fallback of 50 and there is no detail score.
    const auto u = A::makeScores(kNoFile, std::nullopt, {detection(Kind::subject, subjectBox, 0.9)}, 50, none);
    EXPECT_TRUE(none.boxCalls.empty());
    EXPECT_EQ(u.subjectSharpness, 50);
    EXPECT_FALSE(u.detailQualityScore.has_value());
}

// The score record feeds the recommendation texts: a sharp, well-framed bird
// with a strong eye reads "Keeper candidate".
TEST(ImportAIScoresTest, ScoresFeedTheVerdict) {
    const auto subjectBox = box(0.2, 0.2, 0.55, 0.6);
    const auto headBox = box(0.55, 0.25, 0.15, 0.15);
    const auto eyeBox = box(0.6, 0.3, 0.02, 0.02);
    // Strong readings for the head (1500) and eye (1400) on a textured image, so the detail score
    // is measured on real texture and not on a flat field.
    auto measure = measureWith({{subjectBox, 400}, {headBox, 1500}}, 1400);
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.scores = A::makeScores(kNoFile, texturedImage(),
                                    {detection(Kind::subject, subjectBox, 0.95), detection(Kind::head, headBox, 0.9),
                                     detection(Kind::eye, eyeBox, 0.9)},
                                    std::nullopt, measure);
    ASSERT_TRUE(analysis.scores.technicalScore.has_value());
    // 68 is the technical score at which the verdict table switches to "Keeper candidate".
    EXPECT_GE(*analysis.scores.technicalScore, 68);
    const auto verdict = ImportAIRecommendationText::photoVerdict(analysis);
    EXPECT_EQ(verdict.title, "Keeper candidate");
    EXPECT_EQ(verdict.score, analysis.scores.technicalScore);
    EXPECT_TRUE(A::isReliableAIBest(analysis.scores));
}

}  // namespace
}  // namespace import_ai_scores_test
}  // namespace kelvora
