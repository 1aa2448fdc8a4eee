// Fine-detail measure of the head and subject crops: each crop is rendered
// small and grey, then edge, gradient and noise pixels and the contrast are
// counted and mapped to a 0...100 score. OpenCV stays inside this file.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/imaging/area_resize.h"
#include "engine/imaging/on_demand_picture.h"

namespace kelvora::ImportAIAnalyzer {

namespace {

// Takes the lower bound first, so if lo exceeds hi the result is hi; a NaN v comes back as lo.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Cap on the long side of the grey rendering: a 2048×1024 crop is rendered at 512×256, while a
// 300×200 crop keeps its size because the scale is capped at 1.
constexpr double kLongestSide = 512;

// The crop as 8-bit grey, at most 512 pixels on its long side. Transparent
// pixels count as drawn over black, as on a zeroed bitmap. None when the
// rectangle misses the image or memory runs out.
std::optional<cv::Mat> greyCrop(const Image& image, const PixelRect& rect) {
    // The rectangle must lie wholly inside the image. A NaN coordinate fails the comparisons below
    // and is refused as well.
    if (image.isNull()) return std::nullopt;
    if (!(rect.width >= 1 && rect.height >= 1 && rect.x >= 0 && rect.y >= 0)) return std::nullopt;
    if (rect.x + rect.width > image.width() || rect.y + rect.height > image.height()) return std::nullopt;
    const int x = static_cast<int>(rect.x);
    const int y = static_cast<int>(rect.y);
    const int w = static_cast<int>(rect.width);
    const int h = static_cast<int>(rect.height);

    // The region must be made available through OnDemandPicture before it is viewed; if that
    // fails, the crop is given up.
    if (!OnDemandPicture::ensure(image, x, y, w, h)) return std::nullopt;
    std::optional<Image> crop = image.view(x, y, w, h);  // read in place, not copied
    if (!crop) return std::nullopt;
    // Premultiplying scales colour by alpha, so a fully transparent pixel becomes zero in every
    // channel and turns into black grey.
    if (crop->format() == Image::Format::rgba8) {
        crop = crop->converted(Image::Format::rgba8Premultiplied);
        if (!crop) return std::nullopt;
    }

    // Example: a 1024×600 crop gets scale 0.5 and a 512×300 target. A 200×100 crop gets min(2.56,
    // 1) = 1 and keeps its size, which selects the plain grey conversion below.
    const double scale = std::min(kLongestSide / std::max(w, h), 1.0);
    // At least 3 pixels per side, so the 3×3 neighbourhood walk in cropDetailQualityComponents has
    // an interior row and column. For example, a 2000×4 crop scales to 512×1, which is raised to
    // 512×3.
    const int targetWidth = std::max(3, static_cast<int>(scale * w));
    const int targetHeight = std::max(3, static_cast<int>(scale * h));

    // OpenCV reports failures such as a failed allocation by throwing cv::Exception; these are
    // turned into none.
    try {
        // Wraps the crop's own bytes with its row stride and copies nothing. The const_cast only
        // satisfies cv::Mat's constructor; nothing writes through the pointer.
        const cv::Mat wrapped(crop->height(), crop->width(), CV_8UC(crop->bytesPerPixel()),
                              const_cast<std::uint8_t*>(crop->data()), crop->stride());
        cv::Mat out;
        if (targetWidth == w && targetHeight == h) {
            // Small enough as it is: a fresh grey matrix, rows without padding.
            switch (crop->format()) {
                case Image::Format::gray8: out = wrapped.clone(); break;
                case Image::Format::rgb8: cv::cvtColor(wrapped, out, cv::COLOR_RGB2GRAY); break;
                case Image::Format::rgba8:
                case Image::Format::rgba8Premultiplied: cv::cvtColor(wrapped, out, cv::COLOR_RGBA2GRAY); break;
            }
        } else {
            // Converted to grey a few rows at a time as the average reads them.
            greyAreaResize(wrapped, out, cv::Size(targetWidth, targetHeight));
        }
        // cropDetailQualityComponents reads the matrix as one packed span of rows×cols bytes, so
        // padded rows would misalign every row after the first.
        if (!out.isContinuous()) out = out.clone();
        return out;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Maps a box given in fractions of the image to whole pixels. Example: W=1000, H=800 and box
// (0.25, 0.5, 0.1, 0.6) gives x=250, y=400 and w=100. The height is h=480, but it is clipped to
// 800−400, giving 250,400,100,400. Width and height are raised to 3 pixels before clipping. A
// negative origin is moved to 0 without shortening the box.
PixelRect pixelRect(const ZuzazadeZidevBox& box, int imageWidth, int imageHeight) {
    const double W = imageWidth;
    const double H = imageHeight;
    const double x = std::max(0.0, std::floor(W * box.x));
    const double y = std::max(0.0, std::floor(H * box.y));
    const double w = std::ceil(std::max(3.0, W * box.width));
    const double h = std::ceil(std::max(3.0, H * box.height));
    double left = x;
    double top = y;
    double right = x + std::min(W - x, w);
    double bottom = y + std::min(H - y, h);
    // Smallest integral rectangle holding it (edges are integral already
    // unless a coordinate was not finite).
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    left = std::floor(left);
    top = std::floor(top);
    right = std::ceil(right);
    bottom = std::ceil(bottom);
    return PixelRect{left, top, right - left, bottom - top};
}

// Needs at least a 3×3 image. The span must hold width×height grey bytes packed row by row.
std::optional<CropDetailQualityComponents> cropDetailQualityComponents(std::span<const std::uint8_t> pixels,
                                                                       int width, int height) {
    if (width <= 2 || height <= 2) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Divides rather than multiplying w×h, so a huge width or height cannot overflow the size
    // check.
    if (pixels.size() / w < h) return std::nullopt;
    const double count = static_cast<double>(w * h);

    double sum = 0;
    for (std::size_t i = 0; i < w * h; ++i) sum += pixels[i];
    const double mean = sum / count;
    double squares = 0;
    for (std::size_t i = 0; i < w * h; ++i) {
        const double d = pixels[i] - mean;
        squares += d * d;
    }
    CropDetailQualityComponents c;
    // Population standard deviation of the grey levels: 0 for a flat crop, at most 127.5.
    c.contrastDeviation = std::sqrt(std::max(squares / count, 0.0));

    std::size_t laplacianEdges = 0;
    std::size_t gradientEdges = 0;
    std::size_t specks = 0;
    // Visits only interior pixels, the ones with all four neighbours. The gradient uses halved
    // central differences; the Laplacian is the absolute four-neighbour sum.
    for (std::size_t row = 1; row + 1 < h; ++row) {
        const std::uint8_t* up = pixels.data() + (row - 1) * w;
        const std::uint8_t* mid = up + w;
        const std::uint8_t* down = mid + w;
        for (std::size_t col = 1; col + 1 < w; ++col) {
            const int centre = mid[col];
            const int left = mid[col - 1];
            const int right = mid[col + 1];
            const int above = up[col];
            const int below = down[col];
            const double gx = (right - left) / 2.0;
            const double gy = (below - above) / 2.0;
            const double gradient = std::sqrt(gx * gx + gy * gy);
            const int laplacian = std::abs(left + right - 2 * centre + above + below - 2 * centre);
            // A pixel can count in several tallies. A lone pixel 20 levels above a flat surround
            // has gx=gy=0 and a Laplacian of 80, so it counts as a Laplacian edge and as a speck,
            // but not as a gradient edge.
            if (laplacian >= 10) ++laplacianEdges;
            if (gradient >= 13) ++gradientEdges;
            if (gradient < 7 && laplacian >= 12) ++specks;
        }
    }
    // Each ratio is over the (w−2)×(h−2) interior pixels, so it lies in 0...1.
    const double interior = static_cast<double>((w - 2) * (h - 2));
    c.laplacianEdgeRatio = laplacianEdges / interior;
    c.gradientEdgeRatio = gradientEdges / interior;
    c.noiseRatio = specks / interior;
    return c;
}

// Combines the components into a 0...100 score. Example: a gradient ratio of 0.17, a Laplacian
// ratio of 0.075 and a deviation of 29 give edge=contrast=texture=1. Balance is then
// 8×clamp(0.18/0.0585)=8, the base is 19+31+42+8=100, and with no specks the score is 100.
std::optional<double> cropDetailQualityScore(const Image& image, const std::optional<ZuzazadeZidevBox>& box) {
    if (!box) return std::nullopt;
    const auto grey = greyCrop(image, pixelRect(*box, image.width(), image.height()));
    if (!grey) return std::nullopt;
    const auto c = cropDetailQualityComponents(
        std::span<const std::uint8_t>(grey->data, grey->total()), grey->cols, grey->rows);
    if (!c) return std::nullopt;

    const double lr = c->laplacianEdgeRatio;
    const double gr = c->gradientEdgeRatio;
    const double edge = clamp(gr / 0.17, 0, 1);
    const double contrast = clamp((c->contrastDeviation - 5) / 24, 0, 1);
    const double texture = clamp(lr / 0.075, 0, 1);
    // Balance falls when Laplacian edges far outnumber gradient edges, the pattern of fine noise
    // rather than real edges. It is worth at most 8 points.
    const double balance = 8 * clamp((gr + 0.01) / std::max(0.78 * lr, 0.01), 0, 1);
    // Only specks beyond a quarter of the gradient-edge ratio are penalised. An excess of 0.052 or
    // more removes the full 30 %.
    const double noisePenalty = 0.3 * clamp((c->noiseRatio - 0.25 * gr) / 0.052, 0, 1);
    const double base = std::min(19 * contrast + 31 * edge + 42 * texture + balance, 100.0);
    // The second factor lies between 0.85 and 1: a crop with neither contrast nor gradient edges
    // loses up to 15 % more.
    const double score = (1 - noisePenalty) * (1 - 0.15 * (1 - std::max(contrast, 0.85 * edge))) * base;
    return clamp(score, 0, 100);
}

// Weighted mean of the head and subject crop scores, with the head crop grown by a margin of 20 %
// of its longer side. Example: head 80 and subject 50 give (0.64×80 + 0.36×50)/1 = 69.2. If one
// crop cannot be scored, the other's score alone is returned, because the sum is divided by the
// weights actually used.
std::optional<double> detailQualityScore(const Image& image, const std::optional<ZuzazadeZidevBox>& subjectBox,
                                         const std::optional<ZuzazadeZidevBox>& headBox) {
    double sum = 0;
    double weight = 0;
    if (headBox) {
        const double margin = 0.2 * std::max(headBox->width, headBox->height);
        if (const auto head = cropDetailQualityScore(image, headBox->expanded(margin))) {
            sum += 0.64 * clamp(*head, 0, 100);
            weight += 0.64;
        }
    }
    if (subjectBox) {
        if (const auto subject = cropDetailQualityScore(image, subjectBox)) {
            const double w = headBox ? 0.36 : 1.0;
            sum += w * clamp(*subject, 0, 100);
            weight += w;
        }
    }
    // None only when neither crop could be scored.
    if (weight <= 0) return std::nullopt;
    return clamp(sum / weight, 0, 100);
}

}  // namespace kelvora::ImportAIAnalyzer
