#pragma once
// The auto-labeler: turns one photo into coherent subject, head and eye boxes,
// a sharpness reading of the subject, the bird classification and one record
// per model stage. Stages run in a fixed order, each feeding the next:
// birdness and subject on the whole image, head on crops around subjects, eye
// on crops around heads; the saliency finder stands in for a missing or empty
// subject stage. Free of state; any number of calls may run at once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora {

struct ZuzazadeZidevAutolabelResult {
    std::vector<ZuzazadeZidevSuggestedBox> suggestedBoxes;  // subjects, heads, eyes; each ranked from 0
    std::optional<double> sharpnessScore;                  // raw focus reading of the subject region
    std::optional<std::string> sharpnessLabel;              // never set by `analyze`
    std::optional<ImportAIBirdClassification> birdClassification;
    std::optional<std::string> modelVersion;               // the pipeline version
    std::vector<ImportAIStageExecution> stageExecutions;   // subject, head (when it runs), eye
    // Each eye the eye stage found (whole-image box and confidence) with the
    // context its confidence was read in; the calibration fit reads them.
    std::vector<std::pair<ZuzazadeZidevSuggestedBox, ConfidenceContext>> eyeContexts;
};

struct ZuzazadeZidevAutoLabelRequest {
    std::filesystem::path imageURL;
    std::optional<ZuzazadeZidevBox> existingSubjectBox;
    std::optional<ZuzazadeZidevBox> existingHeadBox;
    std::optional<std::filesystem::path> birdnessModelURL;
    // The photo's birdness when the caller already has it (then
    // `birdnessModelURL` is not run). A photo that is likely not a bird gets
    // no head or eye estimates.
    std::optional<ImportAIBirdClassification> birdClassification;
    std::optional<std::filesystem::path> modelURL;  // the subject model
    std::optional<std::filesystem::path> headModelURL;
    std::optional<std::filesystem::path> eyeModelURL;
    std::optional<Image> displayImage;  // already upright; used instead of decoding imageURL
    // The same photo reduced (upright), for the stages that look at all of it
    // (birdness, subject, saliency, a second look around the whole photo);
    // none: `displayImage` (or the decode) serves them too. The crops and
    // focus readings always read `displayImage`, which may be an on-demand
    // picture (on_demand_picture.h).
    std::optional<Image> wholeImage;
    bool allowModelFailureFallback = false;
    std::optional<ActiveModelArtifact> expectedSubjectArtifact;
    std::optional<ActiveModelArtifact> expectedHeadArtifact;
    std::optional<ActiveModelArtifact> expectedEyeArtifact;
};

class ZuzazadeZidevAutoLabeler {
public:
    // Version text of a run with no model part.
    static constexpr std::string_view fallbackPipelineVersion = "dovi-preview-saliency-motion-focus-v3";

    // The error of the first failing model stage is returned only when
    // `allowModelFailureFallback` is false.
    static std::expected<ZuzazadeZidevAutolabelResult, ZuzazadeZidevModelRunError> analyze(
        const ZuzazadeZidevAutoLabelRequest& request);

    // Parts joined with "+", repeats dropped (first kept); no parts give the fallback text.
    static std::string pipelineVersion(const std::vector<std::string>& parts);

    // The file decoded and turned upright (registered orientation, else the
    // file's own); none when it cannot be decoded.
    static std::optional<Image> uprightDecode(const std::filesystem::path& url);
};

}  // namespace kelvora
