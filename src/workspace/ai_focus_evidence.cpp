/*
 * Chooses the focus evidence panel's content in a fixed priority: a pre-cropped image shown whole,
 * a head-based crop of the photo, a loading placeholder, or empty; the panel's size is copied in
 * every case.
 */
#include "workspace/ai_focus_evidence.h"

#include <algorithm>

#include "engine/core/import_ai_crop_geometry.h"

namespace kelvora {

ImportAIFocusEvidenceContent aiFocusEvidenceContent(const ImportAIPartPair& pair,
                                                    const ImportAIFocusEvidencePanelLayout& layout,
                                                    const AIFocusEvidenceInputs& inputs) {
    ImportAIFocusEvidenceContent content;
    content.displayWidth = layout.width;
    content.displayHeight = layout.height;
    const bool hasEye = pair.eye.has_value();
    const std::string detailTitle = hasEye ? "Eye detail" : "Head detail";

    if (inputs.hasPreCroppedImage) {
        content.kind = ImportAIFocusEvidenceContent::Kind::preview;
        // The whole unit box shows the pre-cropped image uncropped; the host's title wins over the
        // eye or head title.
        content.box = ZuzazadeZidevBox(0, 0, 1, 1);
        content.title = inputs.preCroppedTitle.value_or(detailTitle);
        content.sourceIsPreCropped = true;
        return content;
    }
    if (inputs.hasImage && pair.head) {
        // Height is floored at 1 so a zero-height panel gives no division by zero, e.g. 320 by 0
        // gives aspect 320.
        const double aspect = layout.width / std::max(layout.height, 1.0);
        content.kind = ImportAIFocusEvidenceContent::Kind::preview;
        content.box = ImportAICropGeometry::boxFitting(pair.head->box, aspect, aiFocusEvidenceHeadPadding);
        if (const auto eyePoint = hasEye ? pair.eye->point() : std::nullopt)
            content.focusPoint = *eyePoint;
        else
            content.focusPoint = pair.head->box.centerPoint();
        content.title = detailTitle;
        return content;
    }
    // Reached with a head but no image, or an eye without a head.
    if (pair.head || hasEye) {
        content.kind = ImportAIFocusEvidenceContent::Kind::placeholder;
        content.title = hasEye ? "Loading eye detail · 100%" : "Loading head detail";
        return content;
    }
    content.kind = ImportAIFocusEvidenceContent::Kind::empty;
    return content;
}

}  // namespace kelvora
