#pragma once
// The zoom and pan state of a photo pane: a zoom preset, the centre in
// normalised image coordinates ((0, 0) top-left, (1, 1) bottom-right, (0.5,
// 0.5) the middle of the photo) and whether the pane may show empty margins
// around the photo. A zoom scale is points per image pixel: 1.0 shows one
// pixel of the photo's full-size image per point ("100%").
// Plain copyable values and pure functions; any thread.

#include <array>
#include <string_view>

#include "engine/core/enum_strings.h"

namespace kelvora {

// The zoom steps, in the order of the zoom picker and of stepping.
enum class PhotoZoomPreset { fit, twentyFive, fifty, sixtyFive, seventyFive, hundred, twoHundred };

template <> struct EnumStrings<PhotoZoomPreset> {
    using E = PhotoZoomPreset;
    static constexpr std::string_view typeName = "PhotoZoomPreset";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::fit, "fit"},
        {E::twentyFive, "twentyFive"},
        {E::fifty, "fifty"},
        {E::sixtyFive, "sixtyFive"},
        {E::seventyFive, "seventyFive"},
        {E::hundred, "hundred"},
        {E::twoHundred, "twoHundred"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// The text shown for a preset in zoom pickers and zoom chips: "Fit", "25%",
// "50%", "65%", "75%", "100%", "200%".
std::string_view title(PhotoZoomPreset preset);

// The fixed display scale of a preset: 0.25 ... 2.0. `fit` gives a nominal
// 1.0 that never positions an image: every layout rule uses the pane's fit
// scale for it.
double scale(PhotoZoomPreset preset);

namespace PhotoZoomPresets {

// The smallest preset other than `fit` whose scale is at least `atLeast`
// (clamped to 0...`maximumScale`; NaN counts as 0), among those whose scale
// is at most `maximumScale`; the largest allowed one when none reaches it;
// `hundred` when none is allowed (a maximum below 0.25).
PhotoZoomPreset nearestPreset(double atLeast, double maximumScale);

// The preset `direction` steps after `after` in picker order, stopping at
// `fit` and at `twoHundred`.
PhotoZoomPreset next(PhotoZoomPreset after, int direction);

}  // namespace PhotoZoomPresets

struct PhotoViewportPoint {
    double x = 0.5;
    double y = 0.5;
    bool operator==(const PhotoViewportPoint&) const = default;
};

// Owned by whoever embeds a pane. When a pane that shows an image writes
// one, `fit` is stored with centre (0.5, 0.5) and no empty margins, and any
// other preset with its centre clamped unless `allowsEmptyMargins` is set.
struct PhotoViewportTransform {
    PhotoZoomPreset preset = PhotoZoomPreset::fit;
    PhotoViewportPoint center;
    // When set, the centre is not clamped: the photo may sit off-centre with
    // an empty band inside the pane (so a subject at its border can be centred).
    bool allowsEmptyMargins = false;
    bool operator==(const PhotoViewportTransform&) const = default;
};

}  // namespace kelvora
