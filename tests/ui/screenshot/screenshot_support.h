#pragma once
// Helpers of the screenshot suites: show a window on the Xvfb screen, grab
// what the X server shows into ui-screenshots/<suite>/<name>.png in the
// build tree, and check colours, brightness and the dumped controls.

#include <functional>

#include <QImage>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "engine/imaging/image.h"

namespace kelvora::screenshot {

// Shows `window`, waits until the server has exposed and painted it, grabs
// it from the screen and writes the PNG. Returns the grabbed image (in the
// window's device pixels).
QImage showAndGrab(QWidget& window, const QString& suite, const QString& name);

// Mean luminance (0...255, Rec. 601) inside `area` of `image`.
double meanLuminance(const QImage& image, const QRect& area);
// Share (0...1) of the pixels in `area` within `tolerance` of `colour`.
double shareOfColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 6);

// Failure messages for every dumped control (visible, with a geometry) that
// lies outside the window or overlaps a visible sibling control of the dump
// (nested controls may overlap their ancestors). Empty when all is well.
std::vector<std::string> layoutProblems(const nlohmann::ordered_json& dump, const QSize& window);

// A 4000 x 3000 chart: a blue-to-orange ramp, a 100-pixel grid with every
// fifth line bold and labelled with its pixel coordinate, and concentric
// rings around the middle, so both the whole frame and 1:1 detail read.
QImage testChart();

// The picture as the engine's RGBA image (for decoders and crop renderers the
// suites fake).
Image imageOf(const QImage& picture);

// Runs the event loop until `done` holds, at most `milliseconds`; false on time-out.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000);

}  // namespace kelvora::screenshot
