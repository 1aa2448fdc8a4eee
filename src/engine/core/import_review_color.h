#pragma once
// A colour as the engine and the workspace state it: a named role that the
// widget layer maps onto its palette and the window's named colours
// (`style::color`), or explicit sRGB or HSB components (all 0...1), each
// with an opacity. Plain value; any thread.

namespace kelvora {

struct ImportReviewColor {
    // The named roles: the platform's standard system colours, the
    // palette's secondary foreground, its accent and the control background.
    enum class Kind {
        standardGreen,
        standardRed,
        secondary,
        rgb,
        hsb,
        accent,
        cyan,
        orange,
        controlBackground,
        yellow,
        mint,
    };
    Kind kind = Kind::secondary;
    double first = 0, second = 0, third = 0;  // red, green, blue or hue, saturation, brightness
    double opacity = 1;

    static ImportReviewColor role(Kind kind, double opacity = 1) { return {kind, 0, 0, 0, opacity}; }
    static ImportReviewColor rgb(double r, double g, double b) { return {Kind::rgb, r, g, b, 1}; }
    static ImportReviewColor hsb(double h, double s, double v) { return {Kind::hsb, h, s, v, 1}; }
    // The same colour at `opacity` times its own.
    ImportReviewColor withOpacity(double factor) const {
        ImportReviewColor c = *this;
        c.opacity *= factor;
        return c;
    }
    bool operator==(const ImportReviewColor&) const = default;
};

}  // namespace kelvora
