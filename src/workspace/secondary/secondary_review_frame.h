#pragma once
// The detached review window's frame as the settings keep it, and where the
// window goes when it opens. The text is "{{x, y}, {w, h}}" in whole
// numbers; any other text, a zero or negative size, or a number too long to
// be a screen coordinate is no frame. Placement: a stored frame that meets
// a screen's available rectangle is used as it is; otherwise the window
// takes 1200 x 800 (less on a smaller screen), centred on the first screen
// after the primary when a second display is preferred and there is one,
// else on the primary.
//
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

struct SecondaryReviewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool intersects(const SecondaryReviewRect& other) const;
    bool contains(int px, int py) const;
    friend bool operator==(const SecondaryReviewRect&, const SecondaryReviewRect&) = default;
};

inline constexpr int secondaryReviewDefaultWidth = 1200;
inline constexpr int secondaryReviewDefaultHeight = 800;

std::string secondaryReviewFrameText(const SecondaryReviewRect& frame);
std::optional<SecondaryReviewRect> parseSecondaryReviewFrame(std::string_view text);

// `screens` are the screens' available rectangles, the primary first.
SecondaryReviewRect secondaryReviewPlacement(std::string_view storedFrame, bool prefersSecondDisplay,
                                             const std::vector<SecondaryReviewRect>& screens);

// "Main display" when the frame's centre lies on the primary screen (or on
// none), else "Second display".
std::string secondaryReviewPlacementTitle(const SecondaryReviewRect& frame,
                                          const std::vector<SecondaryReviewRect>& screens);

}  // namespace kelvora
