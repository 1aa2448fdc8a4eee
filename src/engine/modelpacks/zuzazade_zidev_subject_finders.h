#pragma once
// Two small auto-labeler steps that make no stage records: the birdness check
// (how strongly the pack's classifier says "bird" and "not_bird" for the whole
// photo) and the saliency subject finder, the fallback that supplies the most
// prominent region as the subject when the subject model is missing or finds
// nothing. Free of state; neither throws.

#include <filesystem>
#include <optional>

#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"

namespace kelvora {

class ZuzazadeZidevSubjectFinders {
public:
    // The birdness classification of the upright image; none without a model,
    // when the classifier reports nothing, or when the run fails (logged).
    // Runs with no expected artifact: the analysis engine checks the pack's
    // birdness stage itself.
    static std::optional<ImportAIBirdClassification> classifyBirdness(
        const Image& image, const std::optional<std::filesystem::path>& modelURL);

    // The largest salient object's box (earliest among equal areas), grown by
    // 0.04 on every side; none when the image is null, too small or nothing
    // stands out.
    static std::optional<ZuzazadeZidevBox> detectSubjectBox(const Image& image);

    // Bounding boxes of the salient objects of a saliency map (8-bit, one byte
    // per pixel, rows of `width` bytes), normalised, top-left origin, in
    // component label order.
    static std::vector<ZuzazadeZidevBox> salientObjects(const std::uint8_t* saliency, int width, int height);
    // The choice among salient objects: largest area, earliest among equals,
    // expanded by 0.04.
    static std::optional<ZuzazadeZidevBox> chooseSalientObject(const std::vector<ZuzazadeZidevBox>& objects);

    // Side the saliency map is computed at: images are scaled to this longer
    // side first (spectral residual works on a small copy anyway).
    static constexpr int saliencyMapSide = 256;
};

}  // namespace kelvora
