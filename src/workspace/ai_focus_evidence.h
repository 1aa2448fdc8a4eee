#pragma once
// The content of the focus evidence panel for one review pair: a preview of
// a pre-cropped image shown whole, else a crop of the photo around the eye
// (or the head box's centre) inside the head box fitted to the panel's
// aspect ratio, else a loading placeholder while the image or the head is
// missing, else nothing. The viewer and Photo Review decide it here; the
// kit panel draws the record. Pure; any thread.

#include <optional>
#include <string>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/import_ai_focus_evidence_content.h"

namespace kelvora {

struct AIFocusEvidenceInputs {
    bool hasImage = false;            // the host has the photo's image
    bool hasPreCroppedImage = false;  // the host has a crop made for this pair
    std::optional<std::string> preCroppedTitle;
};

// Padding of the head box around its detection before it is fitted to the
// panel's aspect ratio.
inline constexpr double aiFocusEvidenceHeadPadding = 0.08;

ImportAIFocusEvidenceContent aiFocusEvidenceContent(const ImportAIPartPair& pair,
                                                    const ImportAIFocusEvidencePanelLayout& layout,
                                                    const AIFocusEvidenceInputs& inputs);

}  // namespace kelvora
