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

    // The subject detector's second look, taken when its first finds no
    // subject at the subject floor: the region of its best candidate (the
    // whole photo without one) grown by `secondLookMargin` of its size on
    // every side, beyond the photo's edges filled by repeating its edge
    // pixels. A small bird is seen larger; a bird that fills the photo is seen
    // with some surroundings, which the detector needs to be sure of it.
    static constexpr double secondLookMargin = 0.2;
    // The subject floor of the scores: a first look without a subject at
    // this confidence takes the second.
    static constexpr double secondLookBelow = 0.4;
    // Longer side of the second look's image (at least twice the detector's
    // input, so the region is still reduced by the detector's own resize);
    // bounds its memory whatever the photo's size.
    static constexpr int secondLookMaximumSide = 1024;
    // The region's sides are at least this many of the photo's pixels.
    static constexpr int secondLookMinimumSide = 32;
    struct SecondLook {
        Image image;
        // The region in the photo's fractions; may reach beyond 0 and 1.
        ZuzazadeZidevBox region;
    };
    // None for a null image or when the copy cannot be made.
    static std::optional<SecondLook> secondLook(const Image& image, const std::optional<ZuzazadeZidevBox>& candidate);
    // A box found in the second look's image, in the photo's fractions and
    // clipped to it; none when nothing of it lies in the photo.
    static std::optional<ZuzazadeZidevBox> fromSecondLook(const ZuzazadeZidevBox& found, const ZuzazadeZidevBox& region);
};

}  // namespace kelvora
