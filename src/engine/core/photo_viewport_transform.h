#pragma once
// The zoom and pan state of a photo pane: a zoom preset, the centre in
// normalised image coordinates ((0.5, 0.5) is the middle of the photo) and
// whether the pane may show empty margins around the photo.

#include <array>
#include <string_view>

#include "engine/core/enum_strings.h"

namespace kelvora {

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

struct PhotoViewportPoint {
    double x = 0.5;
    double y = 0.5;
    bool operator==(const PhotoViewportPoint&) const = default;
};

struct PhotoViewportTransform {
    PhotoZoomPreset preset = PhotoZoomPreset::fit;
    PhotoViewportPoint center;
    bool allowsEmptyMargins = false;
    bool operator==(const PhotoViewportTransform&) const = default;
};

}  // namespace kelvora
