/*
 * Implements the normalised point and box values. Their constructors clip into the unit square,
 * and the geometry helpers (grow, centre, fit inside another box) return new clipped values.
 * importPixelRect maps a box onto whole pixels of a given image. JSON writing goes through one
 * template per type, so the unordered and ordered forms share the same keys and order. Decoding
 * reads each required key in turn, stops at the first error and does not clip. The std::hash
 * specialisations mix hashDouble of each field, so values that are equal under the defaulted ==
 * hash alike.
 */
#include "engine/core/zuzazade_zidev_box.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

namespace kelvora {

namespace {

double clampUnit(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Shared by toJson and toOrderedJson; in ordered_json the keys keep insertion order, x then y.
template <class Json> Json pointJson(const ZuzazadeZidevPoint& p) {
    Json j = Json::object();
    j["x"] = p.x;
    j["y"] = p.y;
    return j;
}

template <class Json> Json boxJson(const ZuzazadeZidevBox& b) {
    Json j = Json::object();
    j["x"] = b.x;
    j["y"] = b.y;
    j["width"] = b.width;
    j["height"] = b.height;
    return j;
}

}  // namespace

ZuzazadeZidevPoint::ZuzazadeZidevPoint(double x, double y) : x(clampUnit(x)), y(clampUnit(y)) {}

nlohmann::json ZuzazadeZidevPoint::toJson() const { return pointJson<nlohmann::json>(*this); }
nlohmann::ordered_json ZuzazadeZidevPoint::toOrderedJson() const { return pointJson<nlohmann::ordered_json>(*this); }

json::JsonResult<ZuzazadeZidevPoint> ZuzazadeZidevPoint::fromJson(const nlohmann::json& value) {
    if (auto ok = json::expectObject(value, "point"); !ok) return std::unexpected(ok.error());
    auto x = json::required<double>(value, "x");
    if (!x) return std::unexpected(x.error());
    auto y = json::required<double>(value, "y");
    if (!y) return std::unexpected(y.error());
    // Built through the default constructor and field assignment, so decoded numbers are kept
    // unclipped.
    ZuzazadeZidevPoint p;
    p.x = *x;
    p.y = *y;
    return p;
}

ZuzazadeZidevBox::ZuzazadeZidevBox(double x, double y, double width, double height)
    : x(clampUnit(x)), y(clampUnit(y)) {
    // this->x is the already clipped member (the parameter x shadows it): x = 0.8 with width 0.5
    // gives width 0.2, and x = 1.3 clips to 1 with width 0.
    this->width = std::min(std::max(width, 0.0), 1.0 - this->x);
    this->height = std::min(std::max(height, 0.0), 1.0 - this->y);
}

ZuzazadeZidevBox ZuzazadeZidevBox::expanded(double margin) const {
    // Edges move outward, are clipped to 0 and 1, and become a size again: x 0.1, width 0.2,
    // margin 0.15 gives left 0, right 0.45, width 0.45.
    const double left = std::max(x - margin, 0.0);
    const double top = std::max(y - margin, 0.0);
    const double right = std::min((x + width) + margin, 1.0);
    const double bottom = std::min((y + height) + margin, 1.0);
    return ZuzazadeZidevBox(left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0));
}

ZuzazadeZidevPoint ZuzazadeZidevBox::centerPoint() const {
    return ZuzazadeZidevPoint(x + width * 0.5, y + height * 0.5);
}

ZuzazadeZidevBox ZuzazadeZidevBox::constrained(const ZuzazadeZidevBox& c) const {
    // Container x 0.2 width 0.5, box x 0.6 width 0.3: w = 0.3, left = min(0.2 + 0.5 - 0.3,
    // max(0.2, 0.6)) = 0.4.
    const double w = std::min(c.width, width);
    const double h = std::min(c.height, height);
    const double left = clampUnit(std::min(c.x + c.width - w, std::max(c.x, x)));
    const double top = clampUnit(std::min(c.y + c.height - h, std::max(c.y, y)));
    // Fields are set directly rather than through the clipping constructor, so width and height
    // are clipped here instead.
    ZuzazadeZidevBox out;
    out.x = left;
    out.y = top;
    out.width = std::min(1.0 - left, std::max(w, 0.0));
    out.height = std::min(1.0 - top, std::max(h, 0.0));
    return out;
}

ImportPixelRect ZuzazadeZidevBox::importPixelRect(int imageWidth, int imageHeight) const {
    if (imageWidth <= 0 || imageHeight <= 0) return {};
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return {};
    const double W = imageWidth;
    const double H = imageHeight;
    // Left and top are held inside the image first, so every value below is
    // at most the image size and fits an int.
    const double left = std::clamp(std::floor(W * x), 0.0, W);
    const double top = std::clamp(std::floor(H * y), 0.0, H);
    // W = 100, x = 0.995, width = 0.001: left = floor(99.5) = 99, the 0.1-pixel width rises to 3,
    // then is cut to 100 - 99 = 1.
    const double w = std::min(W - left, std::ceil(std::max(W * width, 3.0)));
    const double h = std::min(H - top, std::ceil(std::max(H * height, 3.0)));
    // Left and top are kept even when a size is zero, e.g. x = 1 gives left W and width 0.
    if (!(w > 0) || !(h > 0)) return {static_cast<int>(left), static_cast<int>(top), 0, 0};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(w), static_cast<int>(h)};
}

nlohmann::json ZuzazadeZidevBox::toJson() const { return boxJson<nlohmann::json>(*this); }
nlohmann::ordered_json ZuzazadeZidevBox::toOrderedJson() const { return boxJson<nlohmann::ordered_json>(*this); }

json::JsonResult<ZuzazadeZidevBox> ZuzazadeZidevBox::fromJson(const nlohmann::json& value) {
    if (auto ok = json::expectObject(value, "box"); !ok) return std::unexpected(ok.error());
    ZuzazadeZidevBox b;
    // Each pair points into b, so a successful read fills that field; the first key that fails
    // returns its error.
    for (auto [key, field] : {std::pair{"x", &b.x}, {"y", &b.y}, {"width", &b.width}, {"height", &b.height}}) {
        auto v = json::required<double>(value, key);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    return b;
}

}  // namespace kelvora

// Fields are mixed in declaration order; hashDouble hashes -0.0 like 0.0, matching the defaulted
// ==.
std::size_t std::hash<kelvora::ZuzazadeZidevPoint>::operator()(const kelvora::ZuzazadeZidevPoint& p) const noexcept {
    std::size_t seed = kelvora::hashDouble(p.x);
    kelvora::hashCombine(seed, kelvora::hashDouble(p.y));
    return seed;
}

std::size_t std::hash<kelvora::ZuzazadeZidevBox>::operator()(const kelvora::ZuzazadeZidevBox& b) const noexcept {
    std::size_t seed = kelvora::hashDouble(b.x);
    kelvora::hashCombine(seed, kelvora::hashDouble(b.y));
    kelvora::hashCombine(seed, kelvora::hashDouble(b.width));
    kelvora::hashCombine(seed, kelvora::hashDouble(b.height));
    return seed;
}

std::size_t std::hash<kelvora::ZuzazadeZidevSuggestedBox>::operator()(
    const kelvora::ZuzazadeZidevSuggestedBox& s) const noexcept {
    // Every field that the defaulted == compares is mixed in.
    std::size_t seed = std::hash<kelvora::ZuzazadeZidevBoxKind>{}(s.kind);
    kelvora::hashCombine(seed, std::hash<kelvora::ZuzazadeZidevBox>{}(s.box));
    // Presence is hashed too, so an absent confidence differs from 0.
    kelvora::hashCombine(seed, s.confidence ? 1 : 0);
    if (s.confidence) kelvora::hashCombine(seed, kelvora::hashDouble(*s.confidence));
    kelvora::hashCombine(seed, std::hash<std::string>{}(s.modelVersion));
    kelvora::hashCombine(seed, std::hash<std::string>{}(s.source));
    kelvora::hashCombine(seed, std::hash<std::int64_t>{}(s.rank));
    return seed;
}
