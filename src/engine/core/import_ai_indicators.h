#pragma once
// What the AI indicator layers and the AI review card show, as plain values
// the workspace computes from an analysis and the widget kit draws: one mark
// per detection (a box, or a ring for an eye, with its label), up to four
// focus callouts, and the review card's texts and colours. Coordinates are
// normalised image coordinates (fractions of the image, origin top-left, y
// down). Plain values; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/enum_strings.h"
#include "engine/core/import_review_color.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

// One detection as the box layer draws it.
struct ImportAIDetectionMark {
    std::string id;  // the detection's id
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::subject;
    ZuzazadeZidevBox box;  // finite, with a size of at least 0 on each axis
    // An eye's centre, clamped to 0...1: the eye is drawn as a ring there.
    std::optional<ZuzazadeZidevPoint> point;
    std::string labelTitle;
    ImportReviewColor color;

    bool operator==(const ImportAIDetectionMark&) const = default;
};

// The role of a focus callout, in drawing order.
enum class ImportAIFocusCalloutKind { eyeSharpness, headSharpness, subjectSharpness, subjectScale };

template <> struct EnumStrings<ImportAIFocusCalloutKind> {
    using E = ImportAIFocusCalloutKind;
    static constexpr std::string_view typeName = "ImportAIFocusCalloutKind";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::eyeSharpness, "eyeSharpness"},
        {E::headSharpness, "headSharpness"},
        {E::subjectSharpness, "subjectSharpness"},
        {E::subjectScale, "subjectScale"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// One callout: a dot on `anchor` joined to a fixed-size label.
struct ImportAIFocusCallout {
    ImportAIFocusCalloutKind kind = ImportAIFocusCalloutKind::eyeSharpness;
    std::string title;  // prefix and score, e.g. "Eye sharpness 87"
    ZuzazadeZidevPoint anchor;
    ImportReviewColor color;
    double dotSize = 8;  // points

    // The kind's stored string: a list of callouts holds each kind once.
    std::string_view id() const { return toString(kind); }
    bool operator==(const ImportAIFocusCallout&) const = default;
};

// The review card of one photo's analysis.
struct ImportAIReviewCardContent {
    // "brain.head.profile" for a complete analysis, "clock" otherwise.
    std::string symbolName;
    std::string headlineTitle;
    ImportReviewColor headlineColor;
    std::string reason;
    std::string help;  // also the card's tooltip
    ImportReviewColor badgeColor;
    std::string accessibilityTitle;

    bool operator==(const ImportAIReviewCardContent&) const = default;
};

}  // namespace kelvora
