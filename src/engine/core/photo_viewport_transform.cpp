/*
 * Maps each preset to its title and fixed scale, and walks the presets in picker order to search
 * or step through them. Values outside the enumeration fall back to "100%" and 1.0.
 */
#include "engine/core/photo_viewport_transform.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvora {

std::string_view title(PhotoZoomPreset preset) {
    switch (preset) {
        case PhotoZoomPreset::fit: return "Fit";
        case PhotoZoomPreset::twentyFive: return "25%";
        case PhotoZoomPreset::fifty: return "50%";
        case PhotoZoomPreset::sixtyFive: return "65%";
        case PhotoZoomPreset::seventyFive: return "75%";
        case PhotoZoomPreset::hundred: return "100%";
        case PhotoZoomPreset::twoHundred: return "200%";
    }
    return "100%";
}

double scale(PhotoZoomPreset preset) {
    switch (preset) {
        case PhotoZoomPreset::fit: return 1.0;
        case PhotoZoomPreset::twentyFive: return 0.25;
        case PhotoZoomPreset::fifty: return 0.5;
        case PhotoZoomPreset::sixtyFive: return 0.65;
        case PhotoZoomPreset::seventyFive: return 0.75;
        case PhotoZoomPreset::hundred: return 1.0;
        case PhotoZoomPreset::twoHundred: return 2.0;
    }
    return 1.0;
}

namespace PhotoZoomPresets {

PhotoZoomPreset nearestPreset(double atLeast, double maximumScale) {
    const double wanted = std::isnan(atLeast) ? 0.0 : atLeast;
    // Example: atLeast 0.7 with maximum 1.0 returns seventyFive. atLeast 3 is held to 1.0 and
    // returns hundred.
    const double target = std::min(std::max(wanted, 0.0), maximumScale);
    std::optional<PhotoZoomPreset> largestAllowed;
    for (PhotoZoomPreset preset : allCases<PhotoZoomPreset>()) {
        // The negated test also skips every preset when the maximum is NaN, which leaves hundred
        // as the result.
        if (preset == PhotoZoomPreset::fit || !(scale(preset) <= maximumScale)) continue;
        if (scale(preset) >= target) return preset;
        // Presets rise in scale after fit, so the last one kept is the largest allowed. With
        // maximum 0.6 and atLeast 0.6, that is fifty.
        largestAllowed = preset;
    }
    return largestAllowed.value_or(PhotoZoomPreset::hundred);
}

PhotoZoomPreset next(PhotoZoomPreset after, int direction) {
    const auto presets = allCases<PhotoZoomPreset>();
    const auto found = std::find(presets.begin(), presets.end(), after);
    if (found == presets.end()) return PhotoZoomPreset::hundred;
    const long long last = static_cast<long long>(presets.size()) - 1;
    // The position is clamped, not wrapped: next(fifty, -2) gives fit, and next(twoHundred, 1)
    // stays at twoHundred.
    const long long position = std::clamp(static_cast<long long>(found - presets.begin()) + direction, 0LL, last);
    return presets[static_cast<std::size_t>(position)];
}

}  // namespace PhotoZoomPresets
}  // namespace kelvora
