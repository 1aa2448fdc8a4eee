/*
 * Checks how aiFocusEvidenceContent turns a head/eye part pair, a panel layout and the image
 * inputs into what the focus evidence panel shows. It covers the kind (preview, placeholder or
 * empty), the title, whether the source is pre-cropped, the display size, the crop box and the
 * focus point, and it checks the fixed panel sizes. The crop box comes from
 * ImportAICropGeometry::boxFitting on the head box, at the panel's aspect ratio with a 0.08
 * margin. The focus point is the eye's centre if there is an eye, else the head's centre.
 */
#include "workspace/ai_focus_evidence.h"

#include <gtest/gtest.h>

#include "engine/core/import_ai_crop_geometry.h"

namespace kelvora {
namespace ai_focus_evidence_test {
namespace {

using K = ZuzazadeZidevBoxKind;
using Kind = ImportAIFocusEvidenceContent::Kind;

ImportAIDetection det(K kind, double x, double y, double w, double h) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {x, y, w, h};
    // Every detection built here has the same 0.9 confidence, so only the kind and the box vary
    // between cases.
    d.confidence = 0.9;
    return d;
}

TEST(AIFocusEvidence, LayoutSizes) {
    const auto compact = ImportAIFocusEvidencePanelLayout::compact();
    EXPECT_EQ(compact.width, 236);
    EXPECT_EQ(compact.height, 147);
    // 236 + 2 × padding = 254 puts panelPadding at 9, which the height line repeats: 147 + 18 =
    // 165.
    EXPECT_EQ(compact.width + 2 * ImportAIFocusEvidencePanelLayout::panelPadding, 254);
    EXPECT_EQ(compact.height + 2 * ImportAIFocusEvidencePanelLayout::panelPadding, 165);
    EXPECT_EQ(ImportAIFocusEvidencePanelLayout::sidebar().width, 270);
    EXPECT_EQ(ImportAIFocusEvidencePanelLayout::sidebar().height, 168);
}

TEST(AIFocusEvidence, ContentChoice) {
    const auto head = det(K::head, 0.4, 0.2, 0.2, 0.1);
    const auto eye = det(K::eye, 0.44, 0.24, 0.02, 0.02);
    const ImportAIPartPair both{"p", std::nullopt, head, eye};
    const ImportAIPartPair headOnly{"p", std::nullopt, head, std::nullopt};
    const ImportAIPartPair eyeOnly{"p", std::nullopt, std::nullopt, eye};
    const ImportAIPartPair neither{"p", std::nullopt, std::nullopt, std::nullopt};
    const auto layout = ImportAIFocusEvidencePanelLayout::compact();
    const AIFocusEvidenceInputs image{.hasImage = true};
    const AIFocusEvidenceInputs noImage{};
    const AIFocusEvidenceInputs preCropped{.hasImage = true, .hasPreCroppedImage = true};
    // This input has no full image, yet it still gives a preview: a pre-cropped image is enough,
    // and its own title replaces the generated one.
    const AIFocusEvidenceInputs titled{.hasPreCroppedImage = true, .preCroppedTitle = "Head · 88"};

    struct Case {
        const char* name;
        ImportAIPartPair pair;
        AIFocusEvidenceInputs inputs;
        Kind kind;
        const char* title;
        bool preCropped;
    };
    // An eye alone gives a placeholder even with an image, and an empty pair gives an empty panel
    // with no title.
    for (const Case& c : {
             Case{"eye and head", both, image, Kind::preview, "Eye detail", false},
             Case{"head only", headOnly, image, Kind::preview, "Head detail", false},
             Case{"head without an image", headOnly, noImage, Kind::placeholder, "Loading head detail", false},
             Case{"eye without head", eyeOnly, image, Kind::placeholder, "Loading eye detail · 100%", false},
             Case{"neither", neither, image, Kind::empty, "", false},
             Case{"pre-cropped, eye", both, preCropped, Kind::preview, "Eye detail", true},
             Case{"pre-cropped, head only", headOnly, preCropped, Kind::preview, "Head detail", true},
             Case{"pre-cropped with its title", eyeOnly, titled, Kind::preview, "Head · 88", true},
         }) {
        SCOPED_TRACE(c.name);
        const auto content = aiFocusEvidenceContent(c.pair, layout, c.inputs);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.sourceIsPreCropped, c.preCropped);
        // The display size always follows the compact layout, 236 × 147, whatever the kind.
        EXPECT_EQ(content.displayWidth, 236);
        EXPECT_EQ(content.displayHeight, 147);
        if (c.preCropped) {
            // A pre-cropped source is already the crop, so the box spans the whole unit square and
            // no focus point is drawn.
            EXPECT_EQ(content.box, ZuzazadeZidevBox(0, 0, 1, 1));
            EXPECT_FALSE(content.focusPoint);
        }
    }

    // Eye: centred on the eye, inside the head box fitted to the panel.
    const auto onEye = aiFocusEvidenceContent(both, layout, image);
    // The box fits the head, not the eye, at ratio 236 / 147 ≈ 1.605, so the eye's surroundings
    // stay in view.
    EXPECT_EQ(onEye.box, ImportAICropGeometry::boxFitting(head.box, 236.0 / 147.0, 0.08));
    ASSERT_TRUE(onEye.focusPoint);
    // Eye centre: x = 0.44 + 0.02 / 2 = 0.45, y = 0.24 + 0.02 / 2 = 0.25.
    EXPECT_DOUBLE_EQ(onEye.focusPoint->x, 0.45);
    EXPECT_DOUBLE_EQ(onEye.focusPoint->y, 0.25);
    // Head only: centred on the head box.
    const auto onHead = aiFocusEvidenceContent(headOnly, layout, image);
    ASSERT_TRUE(onHead.focusPoint);
    // Head centre: x = 0.4 + 0.2 / 2 = 0.5, y = 0.2 + 0.1 / 2 = 0.25.
    EXPECT_DOUBLE_EQ(onHead.focusPoint->x, 0.5);
    EXPECT_DOUBLE_EQ(onHead.focusPoint->y, 0.25);
    // A full-width layout of no height still gives a finite ratio.
    const auto flat = aiFocusEvidenceContent(headOnly, ImportAIFocusEvidencePanelLayout::fullWidthCompact(300, 0), image);
    // With width 300 and height 0, the expected ratio is 300, the same as 300 over a height of
    // one, rather than an infinite value.
    EXPECT_EQ(flat.box, ImportAICropGeometry::boxFitting(head.box, 300.0, 0.08));
}

}  // namespace
}  // namespace ai_focus_evidence_test
}  // namespace kelvora
