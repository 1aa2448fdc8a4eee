#pragma once
// Real full-frame bird photographs with hand marks, and bursts made of them,
// for the tests that follow a photo through the whole chain the application
// runs (scan, analysis, burst pass, the crops the rail and compare show):
// - the photos: the bird photos of Debian's gcompris-qt-data (fetched into
//   the setup cache by tools/fetch-full-frame-birds) and darknet's eagle.jpg
//   (tools/fetch-builtin-models);
// - the marks: tests/fixtures/full-frame-birds/marks.txt, one line a bird
//   (a photo of several birds has a line for each), the subject box, the head
//   box and the eye point in fractions of the photo (no eye where none shows);
// - frames: the photo untouched or changed as a burst's frames differ (the
//   bird defocused, motion blur, sensor noise, a reframed copy cropped by 3
//   to 6 % and scaled back), every frame moved by a sub-pixel shift, the
//   marks carried along; written as JPEG files whose EXIF holds the capture
//   time, so that the scan groups them into bursts.

#include <expected>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora::fullframe {

struct MarkedBird {
    ZuzazadeZidevBox subject;               // fractions of the photo
    ZuzazadeZidevBox head;                  // fractions of the photo
    std::optional<ZuzazadeZidevPoint> eye;  // none where the eye does not show
};

struct MarkedPhoto {
    std::string name;  // "<bundle>/<name>" as in the marks, e.g. "erase/kingfisher"
    cv::Mat rgb;       // 8-bit RGB
    std::vector<MarkedBird> birds;
    bool showsAnEye() const;
};

// The marked photos in the order of the marks; an error naming what is missing.
std::expected<std::vector<MarkedPhoto>, std::string> markedPhotos();

// Every other photo (odd positions) is held back from tuning.
inline bool heldBack(std::size_t index) { return index % 2 == 1; }

enum class Change { sharp, defocus, motion, noise, reframe };
std::string nameOf(Change change);

struct Frame {
    cv::Mat rgb;
    std::vector<MarkedBird> birds;  // the marks where they are in this frame
};

// The photo as one frame of a burst (see above).
Frame frameOf(const MarkedPhoto& photo, Change change, std::mt19937& random);

// Writes `rgb` as a JPEG (quality 92) whose EXIF capture time is `seconds`
// (whole and hundredths) after 2026-05-01 07:00:00.
void writeFrame(const std::filesystem::path& path, const cv::Mat& rgb, double seconds);

// Distance of `point` from the marked eye nearest to it, in widths of the
// eye stage's crop of that eye's head (the size-free measure of the eye
// gates); infinity when no bird shows an eye. `width`, `height`: the frame's
// pixels.
double eyeDistance(const std::vector<MarkedBird>& birds, ZuzazadeZidevPoint point, int width, int height);

}  // namespace kelvora::fullframe
