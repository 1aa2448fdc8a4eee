/*
 * Reads the pack's bird classifier into bird and not_bird confidences, and finds a fallback
 * subject by saliency. The saliency path works on a small grey copy of the photo: it computes a
 * spectral residual map, blurs it, normalises it to 8 bits, splits it into connected regions and
 * takes the largest one. The second look cuts a grown region around a candidate from the full
 * photo and scales it to at most secondLookMaximumSide on its longer side. It fills the parts
 * beyond the photo by repeating the edge pixels, and returns the region so that fromSecondLook can
 * map boxes back into the photo. Every function is static and keeps no state.
 */
#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "engine/imaging/area_resize.h"
#include "engine/imaging/on_demand_picture.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/runtime/file_log.h"

namespace kelvora {

std::optional<ImportAIBirdClassification> ZuzazadeZidevSubjectFinders::classifyBirdness(
    const Image& image, const std::optional<std::filesystem::path>& modelURL) {
    if (!modelURL) return std::nullopt;
    // A failed run is logged with the model path and error, and gives none rather than a partial
    // classification.
    auto result = ZuzazadeZidevCoreMLPredictor::classifyWithReceipt(image, *modelURL);
    if (!result) {
        BuildInfo::appendLog("Zuzazade Zidev birdness failed model=" + modelURL->string() +
                  " error=" + result.error().description());
        return std::nullopt;
    }
    const auto& list = result->classifications;
    if (list.empty()) return std::nullopt;
    // A label reported twice keeps its first (most confident) confidence.
    std::map<std::string, double> byLabel;
    for (const auto& c : list) byLabel.emplace(c.label, c.confidence);
    ImportAIBirdClassification out;
    // The label is whatever the classifier reported first, while the two confidences are found by
    // name, so they do not depend on the order of the list.
    out.label = list.front().label;
    // A label the classifier does not report leaves that confidence at the value
    // ImportAIBirdClassification starts with.
    if (auto it = byLabel.find("bird"); it != byLabel.end()) out.birdConfidence = it->second;
    if (auto it = byLabel.find("not_bird"); it != byLabel.end()) out.notBirdConfidence = it->second;
    out.modelVersion = ZuzazadeZidevCoreMLPredictor::modelVersion(*modelURL);
    out.source = "coreml";
    return out;
}

std::vector<ZuzazadeZidevBox> ZuzazadeZidevSubjectFinders::salientObjects(const std::uint8_t* saliency, int width,
                                                                         int height) {
    std::vector<ZuzazadeZidevBox> out;
    // A null or empty map gives no objects instead of wrapping an invalid buffer.
    if (saliency == nullptr || width <= 0 || height <= 0) return out;
    // Wraps the caller's bytes without copying, so they must hold height rows of exactly width
    // bytes with no padding. Only `binary` is written, never this buffer.
    cv::Mat map(height, width, CV_8UC1, const_cast<std::uint8_t*>(saliency));
    cv::Mat binary;
    // With THRESH_OTSU the threshold argument 0 is ignored. OpenCV picks the threshold from the
    // histogram, and pixels above it become 255.
    cv::threshold(map, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat labels, stats, centroids;
    // Uses 8-connectivity, so diagonal neighbours join one object. The count n includes the
    // background label 0.
    const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < n; ++i) {  // label 0 is the background
        ZuzazadeZidevBox b;
        b.x = static_cast<double>(stats.at<int>(i, cv::CC_STAT_LEFT)) / width;
        b.y = static_cast<double>(stats.at<int>(i, cv::CC_STAT_TOP)) / height;
        // The min keeps x + width within 1. For example, left 200 and width 56 on a 256 map give
        // 0.78125 + 0.21875 = 1.
        b.width = std::min(static_cast<double>(stats.at<int>(i, cv::CC_STAT_WIDTH)) / width, 1 - b.x);
        b.height = std::min(static_cast<double>(stats.at<int>(i, cv::CC_STAT_HEIGHT)) / height, 1 - b.y);
        out.push_back(b);
    }
    return out;
}

std::optional<ZuzazadeZidevBox> ZuzazadeZidevSubjectFinders::chooseSalientObject(
    const std::vector<ZuzazadeZidevBox>& objects) {
    const ZuzazadeZidevBox* best = nullptr;
    for (const auto& o : objects)
        if (!best || o.width * o.height > best->width * best->height) best = &o;
    if (!best) return std::nullopt;
    // Grows the box by 0.04 as ZuzazadeZidevBox::expanded defines.
    return best->expanded(0.04);
}

std::optional<ZuzazadeZidevBox> ZuzazadeZidevSubjectFinders::detectSubjectBox(const Image& image) {
    if (image.isNull() || image.width() < 2 || image.height() < 2) return std::nullopt;
    // Gives none when the picture's pixels cannot be made available, before any pixel is read.
    if (!OnDemandPicture::ensureAll(image)) return std::nullopt;
    try {
        // A small grey copy: the colour image scaled down by area, then luma.
        const double s = std::min(static_cast<double>(saliencyMapSide) / std::max(image.width(), image.height()), 1.0);
        const int w = std::max(static_cast<int>(s * image.width()), 2);
        const int h = std::max(static_cast<int>(s * image.height()), 2);
        // Wraps the image's own buffer and row stride with one 8-bit channel per byte of a pixel,
        // without a copy.
        const int type = CV_8UC(image.bytesPerPixel());
        cv::Mat src(image.height(), image.width(), type, image.mutableData(), image.stride());
        cv::Mat small;
        areaResize(src, small, cv::Size(w, h));
        cv::Mat grey;
        switch (image.format()) {
        case Image::Format::gray8: grey = small; break;
        case Image::Format::rgb8: cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY); break;
        // Any format other than gray8 and rgb8 is converted as four channels in RGBA order.
        default: cv::cvtColor(small, grey, cv::COLOR_RGBA2GRAY); break;
        }

        // A uniform picture has no salient region (its map is rounding noise).
        cv::Scalar mean, deviation;
        cv::meanStdDev(grey, mean, deviation);
        // Below one grey level of spread the photo counts as uniform.
        if (deviation[0] < 1.0) return std::nullopt;

        auto detector = cv::saliency::StaticSaliencySpectralResidual::create();
        cv::Mat map;
        if (!detector->computeSaliency(grey, map) || map.empty()) return std::nullopt;
        // Spectral residual lights up an object's edges and corners; smoothing
        // at about a quarter of the map joins them into one region.
        const int k = std::max(map.cols, map.rows) / 4 | 1;
        cv::GaussianBlur(map, map, cv::Size(k, k), 0);
        cv::Mat map8;
        cv::normalize(map, map8, 0, 255, cv::NORM_MINMAX, CV_8U);
        // salientObjects reads rows of exactly cols bytes, so a padded result is copied into a
        // continuous one.
        if (!map8.isContinuous()) map8 = map8.clone();
        double lo = 0, hi = 0;
        cv::minMaxLoc(map8, &lo, &hi);
        if (hi <= lo) return std::nullopt;  // nothing stands out
        return chooseSalientObject(salientObjects(map8.data, map8.cols, map8.rows));
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<ZuzazadeZidevSubjectFinders::SecondLook> ZuzazadeZidevSubjectFinders::secondLook(
    const Image& image, const std::optional<ZuzazadeZidevBox>& candidate) {
    if (image.isNull() || image.width() < 2 || image.height() < 2) return std::nullopt;
    const double W = image.width(), H = image.height();
    // Without a candidate the region is the whole photo.
    const ZuzazadeZidevBox box = candidate.value_or(ZuzazadeZidevBox(0, 0, 1, 1));
    // A non-finite box would make every pixel bound below undefined, so it gives none.
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height))
        return std::nullopt;
    // The grown region in pixels, at least the minimum side around its centre.
    double w = std::max(std::clamp(box.width, 0.0, 1.0) * W * (1 + 2 * secondLookMargin), double(secondLookMinimumSide));
    double h = std::max(std::clamp(box.height, 0.0, 1.0) * H * (1 + 2 * secondLookMargin), double(secondLookMinimumSide));
    // The centre is clamped into the photo, so the region always overlaps it.
    const double cx = std::clamp(box.x + box.width / 2, 0.0, 1.0) * W, cy = std::clamp(box.y + box.height / 2, 0.0, 1.0) * H;
    // The edges are rounded outward to whole pixels, and w and h are then recomputed from these
    // integer edges.
    const int left = static_cast<int>(std::floor(cx - w / 2)), top = static_cast<int>(std::floor(cy - h / 2));
    const int right = static_cast<int>(std::ceil(cx + w / 2)), bottom = static_cast<int>(std::ceil(cy + h / 2));
    w = right - left;
    h = bottom - top;
    // The part inside the photo, scaled once, then the edges repeated around it.
    const int inLeft = std::max(left, 0), inTop = std::max(top, 0);
    const int inRight = std::min(right, image.width()), inBottom = std::min(bottom, image.height());
    if (inRight <= inLeft || inBottom <= inTop) return std::nullopt;
    if (!OnDemandPicture::ensure(image, inLeft, inTop, inRight - inLeft, inBottom - inTop)) return std::nullopt;
    // For example, a 5600-pixel region gets scale 1024 / 5600 ≈ 0.18. Regions up to 1024 pixels
    // keep scale 1 and are never enlarged.
    const double scale = std::min(1.0, secondLookMaximumSide / std::max(w, h));
    // Rounds to the nearest pixel and never goes negative. Both the inside part and the borders
    // use this, so they shrink alike.
    const auto scaled = [&](double v) { return std::max(static_cast<int>(std::lround(v * scale)), 0); };
    try {
        const int type = CV_8UC(image.bytesPerPixel());
        const cv::Mat source(image.height(), image.width(), type, image.mutableData(), image.stride());
        const cv::Mat inside = source(cv::Rect(inLeft, inTop, inRight - inLeft, inBottom - inTop));
        cv::Mat small;
        const cv::Size target(std::max(scaled(inRight - inLeft), 1), std::max(scaled(inBottom - inTop), 1));
        // This path is taken only when the source is at least four times the target on both axes.
        if (inside.cols >= 4 * target.width && inside.rows >= 4 * target.height) {
            // Large photos: a bilinear pass to twice the size, then an exact
            // 2:1 area average (much faster than one fractional area resize).
            cv::Mat twice;
            cv::resize(inside, twice, cv::Size(2 * target.width, 2 * target.height), 0, 0, cv::INTER_LINEAR);
            areaResize(twice, small, target);
        } else {
            // At scale 1 the target equals the inside size, so the linear resize only copies.
            if (scale < 1)
                areaResize(inside, small, target);
            else
                cv::resize(inside, small, target, 0, 0, cv::INTER_LINEAR);
        }
        cv::Mat framed;
        // The border widths are the outside parts in scaled pixels: left − inLeft on the left, and
        // the same for the other sides.
        cv::copyMakeBorder(small, framed, scaled(inTop - top), scaled(bottom - inBottom), scaled(inLeft - left),
                           scaled(right - inRight), cv::BORDER_REPLICATE);
        auto out = Image::allocateOverwritten(framed.cols, framed.rows, image.format());  // every row copied below
        if (!out) return std::nullopt;
        const std::size_t rowBytes = static_cast<std::size_t>(framed.cols) * image.bytesPerPixel();
        // Copies row by row through mutableRow, so the output image keeps its own row layout,
        // which may differ from framed's.
        for (int y = 0; y < framed.rows; ++y) std::memcpy(out->mutableRow(y), framed.ptr(y), rowBytes);
        // The region as the pixels actually framed (rounding of the borders).
        const double fw = framed.cols / scale, fh = framed.rows / scale;
        // For example, left −100, inLeft 0 and scale 0.5 give a scaled border of 50 and fx = 0 −
        // 50 / 0.5 = −100.
        const double fx = inLeft - scaled(inLeft - left) / scale, fy = inTop - scaled(inTop - top) / scale;
        ZuzazadeZidevBox region;  // set field by field: it may reach beyond the photo
        region.x = fx / W;
        region.y = fy / H;
        region.width = fw / W;
        region.height = fh / H;
        return SecondLook{std::move(*out), region};
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<ZuzazadeZidevBox> ZuzazadeZidevSubjectFinders::fromSecondLook(const ZuzazadeZidevBox& found,
                                                                          const ZuzazadeZidevBox& region) {
    // Maps the second look's fractions through the region. For example, region x −0.1 and width
    // 0.5 with found x 0.4 and width 0.2 give x0 = 0.1 and x1 = 0.2.
    const double x0 = std::max(region.x + found.x * region.width, 0.0);
    const double y0 = std::max(region.y + found.y * region.height, 0.0);
    const double x1 = std::min(region.x + (found.x + found.width) * region.width, 1.0);
    const double y1 = std::min(region.y + (found.y + found.height) * region.height, 1.0);
    // An empty, inverted or NaN extent gives none.
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
    return ZuzazadeZidevBox(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace kelvora
