#pragma once
// The focus measure the analysis scores read: raw sharpness of a region or
// of a crop around an eye, in the measure's own units (higher is sharper).
// The auto-labeler provides the real one; tests use a deterministic fake.

#include <optional>

#include "engine/core/import_ai_focus_map.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/core/zuzazade_zidev_eye_crop_scale.h"
#include "engine/imaging/image.h"

namespace kelvora {

// Implementations must be safe to call from several threads at once; they
// block only on their own computation and report failure as none.
class ImportAIFocusMeasure {
public:
    virtual ~ImportAIFocusMeasure() = default;

    // The reading of `box` in the upright image; an absent box reads the
    // central region (0.25, 0.25, 0.5, 0.5). None when the crop or its
    // rendering cannot be made.
    virtual std::optional<double> focusScore(const Image& image, const std::optional<ZuzazadeZidevBox>& box) const = 0;

    // The reading of a crop centred on `eyePoint`, sized from the head box
    // width, else the subject box width, else a fixed pixel size; `standard`
    // gives the larger crop. None when the eye crop gives no reading.
    virtual std::optional<double> focusScore(const Image& image, ZuzazadeZidevPoint eyePoint,
                                             const std::optional<ZuzazadeZidevBox>& headBox,
                                             const std::optional<ZuzazadeZidevBox>& subjectBox,
                                             ZuzazadeZidevEyeCropScale scale) const = 0;

    // The focus map of the whole upright image, which burst ranking compares
    // frames on; none when the measure keeps none (the default) or the image
    // is too small.
    virtual std::optional<ImportAIFocusMap> focusMap(const Image& image) const {
        (void)image;
        return std::nullopt;
    }
};

}  // namespace kelvora
