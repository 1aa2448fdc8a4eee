/*
 * Writes and parses the detached review window's stored frame text, and picks the window's opening
 * rectangle and its display label. Parsing walks the text with two small readers that each consume
 * only what they accept and fail otherwise.
 */
#include "workspace/secondary/secondary_review_frame.h"

#include <algorithm>
#include <charconv>

namespace kelvora {

namespace {

// At most this many digits per number: no screen coordinate is longer, and
// the sum of an origin and a size stays inside an int.
constexpr std::size_t maximumDigits = 7;

// Reads `literal` at the front of `text`.
bool take(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) return false;
    text.remove_prefix(literal.size());
    return true;
}

// Accepts an optional minus and then 1 to 7 digits. "-12, 40" sets -12 and leaves ", 40"; "+5" or
// a run of eight digits fails and leaves the text unchanged.
bool takeNumber(std::string_view& text, int& value) {
    const bool negative = text.starts_with('-');
    const std::size_t start = negative ? 1 : 0;
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == start || end - start > maximumDigits) return false;
    // from_chars is handed the minus as well, so it yields the signed value directly.
    const auto result = std::from_chars(text.data(), text.data() + end, value);
    if (result.ec != std::errc{}) return false;
    text.remove_prefix(end);
    return true;
}

// On a 1440 x 900 screen at 0,0 this gives 1200 x 800 at 120,50. A 1024 x 768 screen is filled
// whole, at its own origin.
SecondaryReviewRect centred(const SecondaryReviewRect& screen) {
    const int width = std::min(secondaryReviewDefaultWidth, screen.width);
    const int height = std::min(secondaryReviewDefaultHeight, screen.height);
    return {screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2, width, height};
}

}  // namespace

// Edges that only touch do not count, and a zero or negative size on either side never intersects.
bool SecondaryReviewRect::intersects(const SecondaryReviewRect& other) const {
    return width > 0 && height > 0 && other.width > 0 && other.height > 0 && x < other.x + other.width &&
           other.x < x + width && y < other.y + other.height && other.y < y + height;
}

// Half-open: the left and top edges are inside, while x + width and y + height are outside.
bool SecondaryReviewRect::contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
}

std::string secondaryReviewFrameText(const SecondaryReviewRect& frame) {
    return "{{" + std::to_string(frame.x) + ", " + std::to_string(frame.y) + "}, {" + std::to_string(frame.width) +
           ", " + std::to_string(frame.height) + "}}";
}

std::optional<SecondaryReviewRect> parseSecondaryReviewFrame(std::string_view text) {
    SecondaryReviewRect frame;
    // The spacing must match exactly: "{{10, 20}, {300, 200}}" parses, while "{{10,20},{300,200}}"
    // or any trailing text does not.
    if (!take(text, "{{") || !takeNumber(text, frame.x) || !take(text, ", ") || !takeNumber(text, frame.y) ||
        !take(text, "}, {") || !takeNumber(text, frame.width) || !take(text, ", ") ||
        !takeNumber(text, frame.height) || !take(text, "}}") || !text.empty())
        return std::nullopt;
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    return frame;
}

SecondaryReviewRect secondaryReviewPlacement(std::string_view storedFrame, bool prefersSecondDisplay,
                                             const std::vector<SecondaryReviewRect>& screens) {
    if (const auto stored = parseSecondaryReviewFrame(storedFrame)) {
        const bool onScreen = std::ranges::any_of(screens, [&](const auto& s) { return s.intersects(*stored); });
        if (onScreen) return *stored;
    }
    // With no screens, any_of above finds nothing, so a stored frame is ignored and the window
    // sits at the origin with the default size.
    if (screens.empty()) return {0, 0, secondaryReviewDefaultWidth, secondaryReviewDefaultHeight};
    if (prefersSecondDisplay && screens.size() > 1) return centred(screens[1]);
    return centred(screens.front());
}

std::string secondaryReviewPlacementTitle(const SecondaryReviewRect& frame,
                                          const std::vector<SecondaryReviewRect>& screens) {
    // Uses the integer centre. A frame at 1800,140 sized 1200 x 800 has its centre at 2400,540.
    // That point lies on a screen at 1440,0 sized 1920 x 1080 and not on a primary of 1440 x 900,
    // so the result is "Second display".
    const int cx = frame.x + frame.width / 2;
    const int cy = frame.y + frame.height / 2;
    for (std::size_t i = 1; i < screens.size(); ++i)
        if (screens[i].contains(cx, cy) && !screens.front().contains(cx, cy)) return "Second display";
    return "Main display";
}

}  // namespace kelvora
