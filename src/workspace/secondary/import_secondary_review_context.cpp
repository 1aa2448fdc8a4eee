/*
 * Converts the burst inspector's crop modes to and from their stored text, and gives each review
 * surface its picker title and symbol name. The text table and the enum share one order, and each
 * switch covers the four surfaces.
 */
#include "workspace/secondary/import_secondary_review_context.h"

#include <array>

namespace kelvora {

namespace {

// Index i holds the raw value of enum value i, so toRawValue and the parser below both depend on
// this order matching the enum.
constexpr std::array<std::string_view, 4> focusModeRawValues{"normal", "head", "eye", "sheet"};

}  // namespace

std::string_view toRawValue(ImportSecondaryBurstFocusMode mode) {
    return focusModeRawValues[static_cast<std::size_t>(mode)];
}

// A linear search for an exact match: "eye" gives the eye mode, while "Eye" or "eyes" give none.
std::optional<ImportSecondaryBurstFocusMode> secondaryBurstFocusMode(std::string_view rawValue) {
    for (std::size_t i = 0; i < focusModeRawValues.size(); ++i)
        if (focusModeRawValues[i] == rawValue) return static_cast<ImportSecondaryBurstFocusMode>(i);
    return std::nullopt;
}

std::string_view secondaryReviewModeTitle(ImportSecondaryReviewMode mode) {
    switch (mode) {
        case ImportSecondaryReviewMode::burstInspector: return "Burst";
        case ImportSecondaryReviewMode::loupe: return "Loupe";
        case ImportSecondaryReviewMode::compare: return "Compare";
        case ImportSecondaryReviewMode::focusSheet: return "Focus";
    }
    // Reached only by a value outside the four cases, which gets an empty view.
    return {};
}

std::string_view secondaryReviewModeSymbol(ImportSecondaryReviewMode mode) {
    switch (mode) {
        case ImportSecondaryReviewMode::burstInspector: return "square.stack.3d.up";
        case ImportSecondaryReviewMode::loupe: return "rectangle.inset.filled.and.person.filled";
        case ImportSecondaryReviewMode::compare: return "rectangle.split.2x1";
        case ImportSecondaryReviewMode::focusSheet: return "square.grid.3x3";
    }
    return {};
}

}  // namespace kelvora
