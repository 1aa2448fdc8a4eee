#pragma once
// The labelled real photos the built-in pack is calibrated and judged on,
// read from the setup cache (never from the checkout):
// - birds: the 35 annotated birds of tests/fixtures/bird-parts (34 tuxpaint
//   cut-outs and darknet's eagle.jpg), fetched by tools/fetch-bird-photos and
//   tools/fetch-builtin-models;
// - negatives: the photos of tests/fixtures/judgement/negatives.sha256
//   (tuxpaint cut-outs of other things, darknet's dog, horses, giraffe,
//   person, kite and scream), fetched by tools/fetch-negative-photos.
// Cut-outs are shown over a Gaussian-blurred (sigma 3) copy of the top-left
// 300 x 200 pixels of giraffe.jpg, resized to the cut-out's size.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"

namespace kelvora::judgement {

inline constexpr const char* eagleSHA256 = "f95f57297fd51a6c5ddceb5ed6916fa759d1d65f402fee34c05b31a9608755c0";

std::optional<std::filesystem::path> setupCache();

struct BirdAnnotation {
    std::string name;
    ZuzazadeZidevBox head;                   // fractions of the photo
    std::vector<ZuzazadeZidevPoint> eyes;    // fractions of the eye-stage crop of the head
};
std::vector<BirdAnnotation> birdAnnotations();

struct LabelledPhoto {
    std::string name;   // the bird's name, or the negative's path in its listing
    bool bird = false;
    // An animal of the subject model's classes (a bird or a mammal).
    bool subjectAnimal = false;
    Image image;        // 8-bit RGB, as shown
    cv::Mat alpha;      // the cut-out's alpha; empty for whole photos
};

Image imageOf(const cv::Mat& rgb);
cv::Mat matOf(const Image& rgb8);

// The 35 birds, annotation order; an error text naming what is missing.
std::expected<std::vector<LabelledPhoto>, std::string> birdPhotos();
// The negatives, listing order; an error text naming what is missing.
std::expected<std::vector<LabelledPhoto>, std::string> negativePhotos();

// The held-back split: every other photo of a list (odd positions) is held
// back from fitting.
inline bool heldBack(std::size_t index) { return index % 2 == 1; }

}  // namespace kelvora::judgement
