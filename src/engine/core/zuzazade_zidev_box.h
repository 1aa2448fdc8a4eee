#pragma once
// Image geometry in normalised coordinates: fractions of the analysed image's
// width and height, origin at the top-left corner, y growing downwards, 1 the
// full width or height. Plain values; any thread may create, copy and compare.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/enum_strings.h"
#include "engine/core/value_hash.h"

namespace kelvora {

// Which part of the animal a region marks.
enum class ZuzazadeZidevBoxKind { subject, head, eye };

template <> struct EnumStrings<ZuzazadeZidevBoxKind> {
    using E = ZuzazadeZidevBoxKind;
    static constexpr std::string_view typeName = "ZuzazadeZidevBoxKind";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::subject, "subject"},
        {E::head, "head"},
        {E::eye, "eye"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// A point; the two-number constructor clips each coordinate into 0...1, field
// assignment and decoding do not.
struct ZuzazadeZidevPoint {
    double x = 0;
    double y = 0;

    ZuzazadeZidevPoint() = default;
    ZuzazadeZidevPoint(double x, double y);

    // Numbers compare as numbers: 0.0 equals -0.0, a NaN equals nothing.
    friend bool operator==(const ZuzazadeZidevPoint&, const ZuzazadeZidevPoint&) = default;

    // {"x": .., "y": ..}; both keys required, numbers taken as stored.
    nlohmann::json toJson() const;
    nlohmann::ordered_json toOrderedJson() const;
    static json::JsonResult<ZuzazadeZidevPoint> fromJson(const nlohmann::json& value);
};

// A rectangle of whole pixels of an image: left edge, top edge, width, height.
struct ImportPixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const ImportPixelRect&, const ImportPixelRect&) = default;
};

// A rectangle: left edge, top edge, width, height. The four-number constructor
// clips the box into the unit square (never past the right or bottom edge,
// never a negative size); field assignment and decoding do not clip.
struct ZuzazadeZidevBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    ZuzazadeZidevBox() = default;
    ZuzazadeZidevBox(double x, double y, double width, double height);

    // Grown by `margin` on every side (shrunk for a negative one, down to zero
    // size), then clipped.
    ZuzazadeZidevBox expanded(double margin) const;
    // The centre, clipped into the unit square.
    ZuzazadeZidevPoint centerPoint() const;
    // Shrunk to at most the container's size on each axis, then pushed inside
    // it (its left or top edge winning when the box is still larger), then
    // clipped into the unit square.
    ZuzazadeZidevBox constrained(const ZuzazadeZidevBox& container) const;
    // The whole pixels the box covers in an image of `imageWidth` x
    // `imageHeight`: left and top rounded down (not below 0), each side at
    // least 3 pixels (rounded up), cut at the right and bottom edges. Empty
    // when the box starts at or beyond the right or bottom edge, for an empty
    // image, and for a box with a field that is not a number or infinite.
    ImportPixelRect importPixelRect(int imageWidth, int imageHeight) const;

    friend bool operator==(const ZuzazadeZidevBox&, const ZuzazadeZidevBox&) = default;

    // {"x", "y", "width", "height"}; all four keys required, numbers taken as
    // stored; other keys ignored.
    nlohmann::json toJson() const;
    nlohmann::ordered_json toOrderedJson() const;
    static json::JsonResult<ZuzazadeZidevBox> fromJson(const nlohmann::json& value);
};

// One region proposed by a model stage. No JSON form.
struct ZuzazadeZidevSuggestedBox {
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::subject;
    ZuzazadeZidevBox box;
    std::optional<double> confidence;  // absent when the stage gives none
    std::string modelVersion;          // model or method that produced the box
    std::string source;                // short name of the producing stage
    std::int64_t rank = 0;             // ordinal among the producer's boxes of this kind

    friend bool operator==(const ZuzazadeZidevSuggestedBox&, const ZuzazadeZidevSuggestedBox&) = default;
};

}  // namespace kelvora

template <> struct std::hash<kelvora::ZuzazadeZidevPoint> {
    std::size_t operator()(const kelvora::ZuzazadeZidevPoint& p) const noexcept;
};
template <> struct std::hash<kelvora::ZuzazadeZidevBox> {
    std::size_t operator()(const kelvora::ZuzazadeZidevBox& b) const noexcept;
};
template <> struct std::hash<kelvora::ZuzazadeZidevSuggestedBox> {
    std::size_t operator()(const kelvora::ZuzazadeZidevSuggestedBox& b) const noexcept;
};
