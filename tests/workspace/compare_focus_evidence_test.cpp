/*
 * Tests the focus-evidence helpers for the compare pane: pill text and colour, the three metric
 * pills taken from an AI analysis, and the crop-box layout, state and tooltip. The helpers `det`
 * and `analysisOf` build a finished analysis from hand-placed detections, so each case only varies
 * the boxes, confidences and sharpness.
 */
#include "workspace/compare_focus_evidence.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace compare_focus_evidence_test {
namespace {

namespace cfe = compare_focus_evidence;
using K = ZuzazadeZidevBoxKind;
using Color = ImportReviewColor::Kind;

ImportAIDetection det(K kind, double x, double y, double size, std::optional<double> confidence,
                      std::optional<double> sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    // The box is square, `size` on each side, with its origin at (x, y).
    d.box = {x, y, size, size};
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "model";
    return d;
}

ImportAIAnalysis analysisOf(std::vector<ImportAIDetection> detections) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "zz-2";
    a.detections = std::move(detections);
    return a;
}

TEST(CompareFocusEvidence, PillTextAndColourFromTheUnroundedValue) {
    struct Case {
        std::optional<double> value;
        const char* text;
        Color colour;
    };
    // Text is rounded but colour follows the unrounded value: 81.6 shows "82" yet stays yellow,
    // and 61.9 and 61.5 show "62" yet are orange, while exactly 62 is yellow and 82 is green. A
    // missing value and NaN both give "--" in the secondary colour.
    for (const Case& c : {Case{82, "82", Color::standardGreen}, Case{62, "62", Color::yellow},
                          Case{61.9, "62", Color::orange}, Case{81.6, "82", Color::yellow},
                          Case{61.5, "62", Color::orange}, Case{std::nullopt, "--", Color::secondary},
                          Case{std::numeric_limits<double>::quiet_NaN(), "--", Color::secondary}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfe::valueText(c.value), c.text);
        EXPECT_EQ(cfe::valueColor(c.value).kind, c.colour);
    }
}

TEST(CompareFocusEvidence, PillsComeFromTheBestReviewPair) {
    struct Case {
        const char* name;
        std::optional<ImportAIAnalysis> analysis;
        const char* eye;
        const char* head;
        const char* confidence;
    };
    // Heads default to sharpness 500, which these cases expect as "72"; eyes always have sharpness
    // 700, which they expect as "82".
    const auto head = [](std::optional<double> confidence, std::optional<double> sharpness = 500) {
        return det(K::head, 0.4, 0.3, 0.2, confidence, sharpness);
    };
    const auto eye = [](std::optional<double> confidence) { return det(K::eye, 0.48, 0.38, 0.02, confidence, 700); };
    // The confidence pill takes the eye's confidence when it has one, otherwise the head's: "head
    // and eye" shows 95, and an eye without confidence beside a 0.8 head shows 80. An eye without
    // confidence gives no eye focus, and with no head every pill is "--".
    const std::vector<Case> cases = {
        {"no analysis", std::nullopt, "--", "--", "--"},
        {"no pair", analysisOf({det(K::subject, 0.1, 0.1, 0.5, 0.9, 100)}), "--", "--", "--"},
        {"head and eye", analysisOf({head(0.8), eye(0.95)}), "82", "72", "95"},
        {"eye without confidence, head 0.8", analysisOf({head(0.8), eye(std::nullopt)}), "--", "72", "80"},
        {"eye without confidence, no head", analysisOf({eye(std::nullopt)}), "--", "--", "--"},
        {"eye without head", analysisOf({eye(0.9)}), "82", "--", "90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pills = cfe::metricPills(c.analysis);
        EXPECT_EQ(pills[0].title, "Eye focus");
        EXPECT_EQ(pills[1].title, "Head focus");
        EXPECT_EQ(pills[2].title, "Conf");
        EXPECT_EQ(cfe::valueText(pills[0].value), c.eye);
        EXPECT_EQ(cfe::valueText(pills[1].value), c.head);
        EXPECT_EQ(cfe::valueText(pills[2].value), c.confidence);
    }
}

TEST(CompareFocusEvidence, LayoutCropBoxAndTooltip) {
    // The `true` layout is smaller in both the box height and the requested crop pixel size.
    EXPECT_EQ(cfe::layout(false).cropBoxHeight, 72);
    EXPECT_EQ(cfe::layout(false).cropPixelSize, (ImportAIPixelSize{184, 104}));
    EXPECT_EQ(cfe::layout(true).cropBoxHeight, 58);
    EXPECT_EQ(cfe::layout(true).cropPixelSize, (ImportAIPixelSize{150, 84}));

    struct Case {
        bool hasCrop, loading, hasAnalysis;
        cfe::CropBox box;
        const char* tooltip;
    };
    const cfe::CropFacts head{"Head", "78", "91%"};
    // A crop wins even while loading; loading shows only without a crop; otherwise a missing
    // analysis comes before "no focus crop".
    for (const Case& c : {
             Case{true, false, true, cfe::CropBox::crop,
                  "Head detail crop from the cached full preview, focus 78, confidence 91%."},
             Case{true, true, true, cfe::CropBox::crop,
                  "Head detail crop from the cached full preview, focus 78, confidence 91%."},
             Case{false, true, true, cfe::CropBox::loading,
                  "Building the cached head detail crop for this compare pane."},
             Case{false, false, false, cfe::CropBox::noAnalysis,
                  "AI scoring must finish before comparing focus evidence."},
             Case{false, false, true, cfe::CropBox::noFocusCrop,
                  "AI did not find a reliable head crop for this photo."},
         }) {
        SCOPED_TRACE(c.tooltip);
        EXPECT_EQ(cfe::cropBox(c.hasCrop, c.loading, c.hasAnalysis), c.box);
        // Only cases with a crop pass the head facts, which fill the tooltip's name, focus and
        // confidence.
        EXPECT_EQ(cfe::helpTitle(c.hasCrop ? std::optional(head) : std::nullopt, c.loading, c.hasAnalysis),
                  c.tooltip);
    }
}

}  // namespace
}  // namespace compare_focus_evidence_test
}  // namespace kelvora
