// The AI indicators of one photo: which detections the box layer draws and
// how they are titled, the focus callouts, the review card's texts and
// colours, and the marks kept per photo while a pane pans.
#include "workspace/ai_indicators.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/core/import_ai_indicator_geometry.h"
#include "engine/core/photo_viewport_geometry.h"
#include "engine/review/import_review_badges.h"
#include "support/ai_detection_fixtures.h"

namespace kelvora {
namespace ai_indicators_test {
namespace {

using K = ZuzazadeZidevBoxKind;
using CK = ImportAIFocusCalloutKind;

using test_support::detectionBox;

// Wraps the shared fixture with a fixed model name. Confidence and sharpness default to absent so
// tests can reach the "auto" titles and the "--" readings.
ImportAIDetection det(K kind, ZuzazadeZidevBox b, std::optional<double> confidence = std::nullopt,
                      std::optional<double> sharpness = std::nullopt, std::string source = "test") {
    return test_support::detection(kind, b, confidence, sharpness, source, "test-model");
}

// Status defaults to complete, because degraded and pending analyses draw nothing and would hide
// what each case checks.
ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections,
                              ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    ImportAIAnalysis a;
    a.sourcePath = "/photos/IMG_0001.CR3";
    a.status = status;
    a.detections = std::move(detections);
    return a;
}

// Keeps the titles in the order marks() returns them, so each expectation also checks the
// ordering.
std::vector<std::string> markTitles(const ImportAIAnalysis& analysis) {
    std::vector<std::string> out;
    for (const auto& m : ImportAIIndicators::marks(analysis).detectionMarks) out.push_back(m.labelTitle);
    return out;
}

// A bird: a subject holding a head holding an eye.
const ImportAIDetection subject = det(K::subject, detectionBox(0.2, 0.2, 0.5, 0.5), 0.87);
// The head (0.3–0.4, 0.25–0.35) lies inside the subject (0.2–0.7), and the eye (0.34–0.36,
// 0.28–0.30) lies inside the head, so each part nests in the next for pairing.
const ImportAIDetection head = det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.9);
const ImportAIDetection eye = det(K::eye, detectionBox(0.34, 0.28, 0.02, 0.02), 0.8);

// As the cases show, a lone part is drawn from confidence 0.4 for a subject, 0.45 for a head and
// 0.35 for an eye. A part below its threshold is drawn only when paired with a reliable part.
// Titles round to whole percent, so 0.3999 reads 40%. A lone eye brings an estimated head.
TEST(AIIndicatorsOverlay, WhichDetectionsAreDrawn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        ImportAIAnalysis analysis;
        std::vector<std::string> titles;
    } cases[] = {
        {"degraded draws nothing although it has boxes",
         analysisWith({subject, head, eye}, ImportAIAnalysisStatus::degraded), {}},
        {"pending draws nothing", analysisWith({subject}, ImportAIAnalysisStatus::pending), {}},
        {"no detections: nothing", analysisWith({}), {}},
        {"a subject at 0.4 is drawn", analysisWith({det(K::subject, detectionBox(0.1, 0.1, 0.3, 0.3), 0.4)}), {"Subject 40%"}},
        {"a subject at 0.3999 alone is not", analysisWith({det(K::subject, detectionBox(0.1, 0.1, 0.3, 0.3), 0.3999)}), {}},
        {"a subject at 0.3999 holding a reliable head is (paired)",
         analysisWith({det(K::subject, detectionBox(0.2, 0.2, 0.5, 0.5), 0.3999), head}), {"Subject 40%", "Head 90%"}},
        {"a head at 0.45 is drawn", analysisWith({det(K::head, detectionBox(0.1, 0.1, 0.1, 0.1), 0.45)}), {"Head 45%"}},
        {"a head at 0.44 alone is not", analysisWith({det(K::head, detectionBox(0.1, 0.1, 0.1, 0.1), 0.44)}), {}},
        {"a head at 0.44 around a reliable eye is (paired as its context)",
         analysisWith({det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.44), eye}), {"Head 44%", "Eye 80%"}},
        {"an eye at 0.35 is drawn, with an estimated head",
         analysisWith({det(K::eye, detectionBox(0.5, 0.5, 0.02, 0.02), 0.35)}), {"Head est.", "Eye 35%"}},
        {"an eye at 0.3499 alone is not", analysisWith({det(K::eye, detectionBox(0.5, 0.5, 0.02, 0.02), 0.3499)}), {}},
        {"reliable and paired parts are drawn once, subjects, heads, eyes",
         analysisWith({eye, head, subject}), {"Subject 87%", "Head 90%", "Eye 80%"}},
        {"a paired head without confidence reads auto",
         analysisWith({det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1)), eye}), {"Head auto", "Eye 80%"}},
        {"a box that is not finite or has a negative size is skipped",
         analysisWith({det(K::subject, detectionBox(nan, 0.1, 0.3, 0.3), 0.9), det(K::subject, detectionBox(0.1, 0.1, -0.3, 0.3), 0.9),
                       det(K::eye, detectionBox(0.5, 0.5, 0.02, std::numeric_limits<double>::infinity()), 0.9), head}),
         {"Head 90%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(markTitles(c.analysis), c.titles);
    }
}

TEST(AIIndicatorsOverlay, MarksCarryTheDetectionsGeometryAndColour) {
    const auto marks = ImportAIIndicators::marks(analysisWith({eye, head, subject})).detectionMarks;
    ASSERT_EQ(marks.size(), 3u);
    // The input order is eye, head, subject, but marks come out subject, head, eye, and each color
    // follows its kind.
    EXPECT_EQ(marks[0].id, subject.id());
    EXPECT_EQ(marks[0].box, subject.box);
    EXPECT_EQ(marks[0].color, ImportReviewColor::role(ImportReviewColor::Kind::cyan));
    // Only the eye carries a point. Subject and head marks are placed by their box alone.
    EXPECT_FALSE(marks[0].point);
    EXPECT_EQ(marks[1].color, ImportReviewColor::role(ImportReviewColor::Kind::orange));
    EXPECT_EQ(marks[2].color, ImportReviewColor::role(ImportReviewColor::Kind::standardGreen));
    EXPECT_EQ(marks[2].point, eye.point());
    // The titles come from the detection's own confidence title.
    auto estimated = det(K::head, detectionBox(0.1, 0.1, 0.1, 0.1), 0.9, std::nullopt, std::string(estimatedEyeContextSource));
    EXPECT_EQ(ImportAIIndicators::labelTitle(estimated), "Head est.");
    // No confidence reads "auto". A confidence of 0.875 rounds up to 88%.
    EXPECT_EQ(ImportAIIndicators::labelTitle(det(K::eye, detectionBox(0, 0, 0, 0))), "Eye auto");
    EXPECT_EQ(ImportAIIndicators::labelTitle(det(K::subject, detectionBox(0, 0, 0, 0), 0.875)), "Subject 88%");
}

// The workspace's marks through the geometry the layer uses: at fit and
// after zoom steps and pans each mark stays on its image point.
TEST(AIIndicatorsOverlay, MarksKeepTheirImagePointThroughZoomAndPan) {
    const auto marks = ImportAIIndicators::marks(analysisWith({eye, head, subject})).detectionMarks;
    // The pane and the image have different aspect ratios (1.6 and 1.5), so at fit the frame is
    // letterboxed. For example, a frame 1500 wide in the 1600 pane sits at x 50.
    const PhotoViewportSize pane{1600, 1000}, pixels{6000, 4000};
    for (const PhotoViewportTransform& t : {PhotoViewportGeometry::fitTransform(),
                                            PhotoViewportTransform{PhotoZoomPreset::fifty, {0.35, 0.3}, false},
                                            PhotoViewportTransform{PhotoZoomPreset::hundred, {0.6, 0.4}, false}}) {
        SCOPED_TRACE(toString(t.preset));
        const auto metrics = PhotoViewportGeometry::metrics(t, std::nullopt, pixels, pane);
        const auto frame = PhotoViewportGeometry::imageFrame(metrics.snapshot());
        if (t.preset == PhotoZoomPreset::fit) {
            EXPECT_NEAR(frame.x, (pane.width - frame.width) / 2, 1e-9);
            EXPECT_NEAR(frame.y, (pane.height - frame.height) / 2, 1e-9);
        }
        for (const auto& m : marks) {
            // Placement is relative to the image frame, so the frame's origin is added before
            // converting the centre back to image coordinates.
            const auto placed = ImportAIIndicatorGeometry::detectionMarkPlacement(m, {frame.width, frame.height});
            const PhotoViewportPoint centre{frame.x + placed.shape.x + placed.shape.width / 2,
                                            frame.y + placed.shape.y + placed.shape.height / 2};
            const auto image = PhotoViewportGeometry::normalizedImagePoint(centre, metrics);
            // A mark with a point must land on that point, and any other mark on its box centre.
            const ZuzazadeZidevPoint expected = m.point ? *m.point : m.box.centerPoint();
            EXPECT_NEAR(image.x, expected.x, 1e-9) << m.labelTitle;
            EXPECT_NEAR(image.y, expected.y, 1e-9) << m.labelTitle;
        }
    }
}

std::vector<std::string> calloutTitles(const std::vector<ImportAIFocusCallout>& callouts) {
    std::vector<std::string> out;
    for (const auto& c : callouts) out.push_back(c.title);
    return out;
}

TEST(AIIndicatorsCallouts, WhichPartsGetACallout) {
    ImportAIScores scaled;
    scaled.subjectScaleScore = 64;
    const auto withScores = [](ImportAIAnalysis a, ImportAIScores s) {
        a.scores = s;
        return a;
    };
    // This eye is far outside the head, and its 0.2 confidence is below the eye threshold, yet it
    // is the analysis's only eye and supplies the eye callout.
    const auto farEye = det(K::eye, detectionBox(0.9, 0.9, 0.02, 0.02), 0.2, 150);
    const struct {
        const char* what;
        ImportAIAnalysis analysis;
        std::vector<std::string> titles;
    } cases[] = {
        {"nothing detected", analysisWith({}), {}},
        {"the whole bird with a scale score",
         withScores(analysisWith({det(K::subject, detectionBox(0.2, 0.2, 0.5, 0.5), 0.87, 320),
                                  det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.9, 40),
                                  det(K::eye, detectionBox(0.34, 0.28, 0.02, 0.02), 0.8, 240)}),
                    scaled),
         {"Eye sharpness 88", "Head sharpness 28", "Subject sharpness 100", "Subject scale 64"}},
        {"a first pair without an eye takes the best eye of the whole analysis",
         analysisWith({det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.9, 150), farEye}),
         {"Eye sharpness 50", "Head sharpness 50"}},
        {"a lone low-confidence head still gets its callout",
         analysisWith({det(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.1)}), {"Head sharpness --"}},
        {"no subject: no scale callout although a score is stored", withScores(analysisWith({head}), scaled),
         {"Head sharpness --"}},
        {"an undrawable box gets no callout",
         analysisWith({det(K::head, detectionBox(std::numeric_limits<double>::quiet_NaN(), 0.25, 0.1, 0.1), 0.9)}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto callouts = focusCallouts(c.analysis);
        EXPECT_EQ(calloutTitles(callouts), c.titles);
        std::set<std::string_view> kinds;
        // The id works as a set key, so a repeated callout kind would fail the insert.
        for (const auto& callout : callouts) EXPECT_TRUE(kinds.insert(callout.id()).second) << "kinds are unique";
        EXPECT_LE(callouts.size(), 4u);
    }
}

TEST(AIIndicatorsCallouts, AnchorsColoursAndDots) {
    ImportAIScores scores;
    scores.subjectScaleScore = 10;
    // The subject's box runs from y 0.6 to 1.2, past the image's bottom edge, which exercises the
    // clamp on the scale anchor.
    auto analysis = analysisWith({det(K::subject, detectionBox(0.2, 0.6, 0.5, 0.6), 0.87), head, eye});
    analysis.scores = scores;
    const auto callouts = focusCallouts(analysis);
    ASSERT_EQ(callouts.size(), 4u);
    // Eye anchor (0.35, 0.29) = 0.34 + 0.01, 0.28 + 0.01. Head anchor (0.35, 0.30) = 0.3 + 0.05,
    // 0.25 + 0.05. The subject's centre y is 0.6 + 0.3 = 0.9.
    const struct {
        CK kind;
        double x, y;
        ImportReviewColor::Kind colour;
        double dot;
    } expected[] = {
        {CK::eyeSharpness, 0.35, 0.29, ImportReviewColor::Kind::standardGreen, 8},
        {CK::headSharpness, 0.35, 0.30, ImportReviewColor::Kind::orange, 9},
        // The subject's centre (0.45, 0.9) and its lower edge clamped to 1.
        {CK::subjectSharpness, 0.45, 0.9, ImportReviewColor::Kind::cyan, 9},
        {CK::subjectScale, 0.45, 1.0, ImportReviewColor::Kind::mint, 7},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(callouts[i].kind, expected[i].kind);
        // A callout's id is the string form of its kind, the same key the uniqueness check uses.
        EXPECT_EQ(callouts[i].id(), toString(expected[i].kind));
        EXPECT_NEAR(callouts[i].anchor.x, expected[i].x, 1e-12);
        EXPECT_NEAR(callouts[i].anchor.y, expected[i].y, 1e-12);
        EXPECT_EQ(callouts[i].color, ImportReviewColor::role(expected[i].colour));
        EXPECT_EQ(callouts[i].dotSize, expected[i].dot);
    }
}

// Readings of 0 and below read 0, and 320 and above read 100. A detection's own reading wins over
// the stored score (150 with 240 stored reads 50). A stored 240 reads 88, the same as a reading of
// 240. With neither, the text is "--".
TEST(AIIndicatorsCallouts, ReadingsScoresAndFallbacks) {
    // The detection's own reading on the 0...100 curve, else the stored score.
    const struct {
        std::optional<double> reading;
        std::optional<double> stored;
        const char* text;
    } readings[] = {
        {40, {}, "28"},   {150, {}, "50"}, {240, {}, "88"}, {320, {}, "100"}, {1000, {}, "100"},
        {0, {}, "0"},     {-5, {}, "0"},   {{}, 240, "88"}, {{}, {}, "--"},   {150, 240, "50"},
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.text);
        auto analysis = analysisWith({det(K::eye, detectionBox(0.5, 0.5, 0.02, 0.02), 0.9, r.reading)});
        // The stored eye sharpness is consulted only when the detection has no reading of its own.
        analysis.scores.eyeSharpness = r.stored;
        const auto callouts = focusCallouts(analysis);
        ASSERT_FALSE(callouts.empty());
        EXPECT_EQ(callouts.front().title, std::string("Eye sharpness ") + r.text);
    }
    // Scores shown as stored round halves away from zero; the subject's
    // quality stands in for a missing sharpness.
    const struct {
        std::optional<double> quality;
        double scale;
        const char* sharpness;
        const char* scaleText;
    } stored[] = {{87.5, 87.5, "Subject sharpness 88", "Subject scale 88"},
                  {86.5, 86.5, "Subject sharpness 87", "Subject scale 87"},
                  {{}, 0, "Subject sharpness --", "Subject scale 0"}};
    for (const auto& s : stored) {
        SCOPED_TRACE(s.sharpness);
        auto analysis = analysisWith({det(K::subject, detectionBox(0.2, 0.2, 0.5, 0.5), 0.9)});
        analysis.scores.subjectQualityScore = s.quality;
        analysis.scores.subjectScaleScore = s.scale;
        EXPECT_EQ(calloutTitles(focusCallouts(analysis)), (std::vector<std::string>{s.sharpness, s.scaleText}));
    }
}

TEST(AIIndicatorsCallouts, DegradedAnalysesShowNoCallouts) {
    // Degraded hides the callouts. The same head and eye in a complete analysis give two callouts.
    EXPECT_TRUE(ImportAIIndicators::marks(analysisWith({head, eye}, ImportAIAnalysisStatus::degraded))
                    .focusCallouts.empty());
    EXPECT_EQ(ImportAIIndicators::marks(analysisWith({head, eye})).focusCallouts.size(), 2u);
}

TEST(AIIndicatorsCard, SymbolHeadlineColourBadgeAndSpokenText) {
    auto complete = analysisWith({head, eye});
    complete.scores.technicalScore = 82;
    auto degraded = complete;
    degraded.status = ImportAIAnalysisStatus::degraded;

    // A complete analysis gets the brain symbol and a gold headline. Headline, reason and help are
    // taken unchanged from combinedSummary with the same context.
    const auto card = ImportAICombinedReviewCard::content(complete, std::string("Best of 5"), 75, "IMG_0001.CR3",
                                                          std::string("Moment 3"));
    const auto summary = ImportAIRecommendationText::combinedSummary(complete, std::string("Best of 5"));
    EXPECT_EQ(card.symbolName, "brain.head.profile");
    EXPECT_EQ(card.headlineColor, ImportReviewColor::rgb(1.0, 0.84, 0.42));
    EXPECT_EQ(card.headlineTitle, summary.headlineTitle);
    EXPECT_TRUE(card.headlineTitle.starts_with("Best of 5")) << card.headlineTitle;
    EXPECT_EQ(card.reason, summary.reason);
    EXPECT_EQ(card.help, summary.help);
    // The badge color depends on the analysis, the summary's tone and the score passed in (75
    // here, none for the degraded card).
    EXPECT_EQ(card.badgeColor, ImportReviewScoreColor::reviewBadgeColor(complete, summary.tone, 75));
    // The format is headline, reason, then file name and context joined by a comma, each sentence
    // ending in a period.
    EXPECT_EQ(card.accessibilityTitle,
              summary.headlineTitle + ". " + summary.reason + ". IMG_0001.CR3, Moment 3.");

    const auto waiting = ImportAICombinedReviewCard::content(degraded, std::nullopt, std::nullopt, "IMG_0001.CR3", {});
    EXPECT_EQ(waiting.symbolName, "clock");
    // A degraded analysis shows a clock and a white headline at 0.92 opacity.
    EXPECT_EQ(waiting.headlineColor, ImportReviewColor::rgb(1, 1, 1).withOpacity(0.92));
    const auto degradedSummary = ImportAIRecommendationText::combinedSummary(degraded, std::nullopt);
    EXPECT_EQ(waiting.badgeColor, ImportReviewScoreColor::reviewBadgeColor(degraded, degradedSummary.tone, std::nullopt));

    // An empty context counts as absent.
    for (const std::optional<std::string>& context : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(ImportAICombinedReviewCard::accessibilityTitle("H", "R", "IMG_0001.CR3", context),
                  "H. R. IMG_0001.CR3.");
    }
    EXPECT_EQ(ImportAICombinedReviewCard::accessibilityTitle("H", "R", "IMG_0001.CR3", std::string("C")),
              "H. R. IMG_0001.CR3, C.");
}

TEST(AIIndicatorsCache, BuildsOncePerPhotoAndRevision) {
    // The cache builds marks once per photo ID and revision. builds() counts how many times it
    // actually ran ImportAIIndicators::marks.
    ImportAIIndicatorMarksCache cache;
    const auto bird = analysisWith({subject, head, eye});
    const ImportAIIndicatorMarksCache::Key key{"/photos/IMG_0001.CR3", 7};
    const auto& first = cache.marks(key, &bird);
    EXPECT_EQ(first, ImportAIIndicators::marks(bird));
    // A pan asks again on every frame: no new pairing.
    for (int frame = 0; frame < 60; ++frame) cache.marks(key, &bird);
    EXPECT_EQ(cache.builds(), 1u);
    // Another revision or photo builds again; no analysis gives no marks.
    auto changed = bird;
    changed.status = ImportAIAnalysisStatus::degraded;
    // Revision 8 of the same photo builds again (2). The degraded status then yields no detection
    // marks.
    EXPECT_TRUE(cache.marks({key.photoID, 8}, &changed).detectionMarks.empty());
    // A null analysis is a build too (3) and gives empty marks.
    EXPECT_TRUE(cache.marks({"/photos/IMG_0002.CR3", 8}, nullptr).focusCallouts.empty());
    EXPECT_EQ(cache.marks(key, &bird).detectionMarks.size(), 3u);
    // Returning to revision 7 builds again, making 4, so an earlier key is not kept once another
    // has been asked for.
    EXPECT_EQ(cache.builds(), 4u);
}

}  // namespace
}  // namespace ai_indicators_test
}  // namespace kelvora
