/*
 * Builds synthetic burst frames of real bird photos for the full-frame tests. markedPhotos reads
 * marks.txt, where each line gives a bird's subject and head boxes and an optional eye as
 * fractions of the photo, and groups consecutive lines into photos loaded from the setup cache.
 * frameOf applies one Change and then a sub-pixel shift, sending every mark through the same
 * affine map so the marks still line up with the new pixels. writeFrame stores a frame as a JPEG
 * with an EXIF capture time, and eyeDistance scores a found eye against the marks.
 */
#include "full_frame_birds.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/modelpacks/judgement_photos.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "support/exif_fixtures.h"
#include "support/imaging_fixtures.h"

namespace kelvora::fullframe {

namespace fs = std::filesystem;

namespace {

// The marks live in the source tree; the photos they describe live in the setup cache.
fs::path marksFile() { return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "full-frame-birds" / "marks.txt"; }

// Turns two corners into origin and size, the layout the boxes use.
ZuzazadeZidevBox boxOf(double x0, double y0, double x1, double y1) { return {x0, y0, x1 - x0, y1 - y0}; }

// `m` (2 x 3, pixels of the photo to pixels of the frame) on a point in fractions.
ZuzazadeZidevPoint mapped(const cv::Mat& m, ZuzazadeZidevPoint p, int width, int height) {
    // Scales fractions to pixels, applies the matrix, and scales back. With a shift of 0.5 and a
    // width of 1000, x = 0.1 becomes 100 px, then 100.5 px, then 0.1005.
    const double x = p.x * width, y = p.y * height;
    return {(m.at<double>(0, 0) * x + m.at<double>(0, 1) * y + m.at<double>(0, 2)) / width,
            (m.at<double>(1, 0) * x + m.at<double>(1, 1) * y + m.at<double>(1, 2)) / height};
}

// A box under a shift and scale, clipped to the frame.
ZuzazadeZidevBox mapped(const cv::Mat& m, const ZuzazadeZidevBox& b, int width, int height) {
    const auto a = mapped(m, {b.x, b.y}, width, height);
    const auto c = mapped(m, {b.x + b.width, b.y + b.height}, width, height);
    const double x0 = std::clamp(a.x, 0.0, 1.0), y0 = std::clamp(a.y, 0.0, 1.0);
    const double x1 = std::clamp(c.x, 0.0, 1.0), y1 = std::clamp(c.y, 0.0, 1.0);
    // The max keeps width and height at zero or above when clipping squeezes a box that lies
    // outside the frame.
    return boxOf(x0, y0, std::max(x0, x1), std::max(y0, y1));
}

cv::Mat motionBlurred(const cv::Mat& in, double angle, int length) {
    // The kernel is a line of `length` taps through the centre at `angle`. With angle 0 and length
    // 5, the taps fill row 2, columns 0 to 4.
    cv::Mat k = cv::Mat::zeros(length, length, CV_32F);
    const double c = (length - 1) / 2.0;
    for (int i = 0; i < length; ++i)
        k.at<float>(static_cast<int>(std::lround(c + (i - c) * std::sin(angle))),
                    static_cast<int>(std::lround(c + (i - c) * std::cos(angle)))) = 1;
    // Rounding can put two taps in one cell, so the kernel is divided by its actual sum to keep
    // overall brightness.
    k /= cv::sum(k)[0];
    cv::Mat out;
    // A depth of -1 keeps the input type, and replicating the border avoids dark edges.
    cv::filter2D(in, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return out;
}

// The birds out of focus, the rest of the photo as it was: each marked
// subject's box holds a soft-edged ellipse of blur.
cv::Mat defocused(const cv::Mat& rgb, const std::vector<MarkedBird>& birds) {
    const double W = rgb.cols, H = rgb.rows;
    cv::Mat mask = cv::Mat::zeros(rgb.size(), CV_32F);
    for (const auto& b : birds) {
        const cv::Point2d centre((b.subject.x + b.subject.width / 2) * W, (b.subject.y + b.subject.height / 2) * H);
        // These are semi-axes, so the ellipse spans 1.12 times the box each way and covers the
        // bird's outline.
        const cv::Size2d axes(0.56 * b.subject.width * W, 0.56 * b.subject.height * H);
        cv::ellipse(mask, centre, axes, 0, 0, 360, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
    }
    // Blurring the mask, with sigma at 1.5% of the width, gives the ellipse a soft edge.
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 0.015 * W);
    cv::Mat soft;
    // The blur strength scales with width but is never below 1.5 px.
    cv::GaussianBlur(rgb, soft, cv::Size(0, 0), std::max(1.5, 0.0015 * W));
    cv::Mat out = rgb.clone();
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // The 1.2 gain restores full blur inside the ellipse after the mask blur has lowered
            // it, capped at 1.
            const float a = std::min(1.0f, 1.2f * mask.at<float>(y, x));
            if (a <= 0) continue;
            auto& o = out.at<cv::Vec3b>(y, x);
            const auto s = soft.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) o[c] = cv::saturate_cast<std::uint8_t>(a * s[c] + (1 - a) * o[c]);
        }
    return out;
}

// Sensor-like noise: mostly the same in all channels, some colour.
cv::Mat noisy(const cv::Mat& rgb, double sigma, std::mt19937& random) {
    // Seeding OpenCV's generator from the caller's engine makes the noise repeatable for a given
    // seed.
    cv::RNG rng(random());
    cv::Mat grey(rgb.size(), CV_32F), colour(rgb.size(), CV_32FC3), f;
    rng.fill(grey, cv::RNG::NORMAL, 0, sigma);
    rng.fill(colour, cv::RNG::NORMAL, 0, 0.3 * sigma);
    cv::Mat greys;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, greys);
    rgb.convertTo(f, CV_32FC3);
    cv::Mat out;
    // Converting back to 8 bits saturates values pushed outside 0 to 255.
    cv::Mat(f + greys + colour).convertTo(out, CV_8UC3);
    return out;
}

}  // namespace

bool MarkedPhoto::showsAnEye() const {
    return std::ranges::any_of(birds, [](const MarkedBird& b) { return b.eye.has_value(); });
}

// Fails on the first problem: no cache folder, an unreadable marks file, a malformed line, a
// missing photo, or no photos at all. Lines that share a name with the line before them add birds
// to the same photo.
std::expected<std::vector<MarkedPhoto>, std::string> markedPhotos() {
    const auto cache = judgement::setupCache();
    if (!cache) return std::unexpected("no home folder for the setup cache");
    std::ifstream marks(marksFile());
    if (!marks) return std::unexpected(marksFile().string() + " cannot be read");
    std::vector<MarkedPhoto> out;
    for (std::string line; std::getline(marks, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream in(line);
        std::string name, ex, ey;
        double s[4], h[4];
        // Each line has a name, four subject corners, four head corners and the eye's x and y.
        // Both eye tokens must be present even when x is "-".
        if (!(in >> name >> s[0] >> s[1] >> s[2] >> s[3] >> h[0] >> h[1] >> h[2] >> h[3] >> ex >> ey))
            return std::unexpected("a line of the marks cannot be read: " + line);
        MarkedBird bird{boxOf(s[0], s[1], s[2], s[3]), boxOf(h[0], h[1], h[2], h[3]), std::nullopt};
        if (ex != "-") bird.eye = ZuzazadeZidevPoint{std::stod(ex), std::stod(ey)};
        if (out.empty() || out.back().name != name) {
            // darknet/eagle is stored under its digest as a JPEG; the other photos are WebP files
            // in full-frame-birds.
            const fs::path file = name == "darknet/eagle" ? *cache / (std::string(judgement::eagleSHA256) + ".jpg")
                                                          : *cache / "full-frame-birds" / (name + ".webp");
            const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
            if (bgr.empty())
                return std::unexpected("photo " + file.string() +
                                       " is missing: tools/fetch-full-frame-birds and tools/fetch-builtin-models fetch it");
            MarkedPhoto photo;
            photo.name = name;
            // imread returns BGR; the frames and marks work in RGB.
            cv::cvtColor(bgr, photo.rgb, cv::COLOR_BGR2RGB);
            out.push_back(std::move(photo));
        }
        out.back().birds.push_back(bird);
    }
    if (out.empty()) return std::unexpected(marksFile().string() + " marks no photo");
    return out;
}

std::string nameOf(Change change) {
    switch (change) {
        case Change::sharp: return "sharp";
        case Change::defocus: return "bird defocused";
        case Change::motion: return "motion-blurred";
        case Change::noise: return "noisy";
        case Change::reframe: return "reframed";
    }
    // Reached only for a value outside the listed cases.
    return "?";
}

Frame frameOf(const MarkedPhoto& photo, Change change, std::mt19937& random) {
    const int W = photo.rgb.cols, H = photo.rgb.rows;
    cv::Mat c = photo.rgb.clone();
    // m follows the photo-to-frame mapping through every step, so the marks can be moved at the
    // end.
    cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);  // photo pixels to frame pixels
    std::uniform_real_distribution<double> u(0, 1);
    switch (change) {
        case Change::defocus: c = defocused(c, photo.birds); break;
        // An odd kernel length, at least 5: for W = 4000 it is lround(10) * 2 + 1 = 21 taps, at
        // 0.15 rad.
        case Change::motion: c = motionBlurred(c, 0.15, std::max(5, static_cast<int>(std::lround(0.0025 * W)) * 2 + 1)); break;
        case Change::reframe: {
            const double z = 1.03 + 0.03 * u(random);
            const double x = W * (1 - 1 / z) * (0.3 + 0.4 * u(random));
            const double y = H * (1 - 1 / z) * (0.3 + 0.4 * u(random));
            // A zoom of 1.03 to 1.06 about an offset placed 30% to 70% into the spare margin, so
            // the view stays inside the photo. For W = 1000 and z = 1.05 the margin is 47.6 px, x
            // lies between 14.3 and 33.3, and photo pixel x maps to frame pixel 0.
            m = (cv::Mat_<double>(2, 3) << z, 0, -x * z, 0, z, -y * z);
            cv::warpAffine(c, c, m, c.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            break;
        }
        default: break;
    }
    // A sub-pixel shift between frames, never by whole pixels.
    std::uniform_real_distribution<double> fraction(0.2, 0.8), whole(-1, 1);
    // round(whole) is -1, 0 or 1 and the fraction is 0.2 to 0.8, so dx lies between -0.8 and 1.8
    // and is never a whole number; dy works the same way with the opposite sign.
    const double dx = std::round(whole(random)) + fraction(random), dy = std::round(whole(random)) - fraction(random);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    Frame f;
    // Lanczos interpolation carries the fractional shift with little softening.
    cv::warpAffine(c, f.rgb, shift, c.size(), cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);
    // Noise is added after the shift so it is not smoothed by the interpolation.
    if (change == Change::noise) f.rgb = noisy(f.rgb, 8, random);
    // The shift is folded into m so the marks follow both the change and the shift.
    m.at<double>(0, 2) += dx;
    m.at<double>(1, 2) += dy;
    for (const auto& b : photo.birds) {
        MarkedBird moved{mapped(m, b.subject, W, H), mapped(m, b.head, W, H), std::nullopt};
        if (b.eye) moved.eye = mapped(m, *b.eye, W, H);
        f.birds.push_back(moved);
    }
    return f;
}

// Seconds count from 07:00:00 on a fixed day. For 3725.5 s, whole = 3725 gives 08:02:05 with 50
// hundredths as the sub-second field.
void writeFrame(const fs::path& path, const cv::Mat& rgb, double seconds) {
    test::JpegOptions options;
    options.quality = 92;
    test::Bytes jpeg = test::encodeJpeg(judgement::imageOf(rgb), options);
    const auto whole = static_cast<long>(std::floor(seconds));
    const auto hundredths = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 100));
    const test::ExifCaptureDate date{fmt::format("2026:05:01 {:02}:{:02}:{:02}", 7 + whole / 3600, whole / 60 % 60, whole % 60),
                                     fmt::format("{:02}", hundredths), ""};
    const test::Bytes tiff = test::exifTiff(date);
    test::Bytes app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    // The APP1 length counts its own two bytes, the six-byte Exif header and the TIFF, but not the
    // marker, and is stored big-endian.
    const std::size_t length = 2 + 6 + tiff.size();
    app1[2] = static_cast<std::uint8_t>(length >> 8), app1[3] = static_cast<std::uint8_t>(length);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment goes right after the two start-of-image bytes.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    test::writeBytes(path, jpeg);
}

// For each bird with an eye, the pixel distance from the point to the marked eye is divided by the
// pixel width of that bird's eye crop, and the smallest wins. With no eye marked the result is
// infinity.
double eyeDistance(const std::vector<MarkedBird>& birds, ZuzazadeZidevPoint point, int width, int height) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& b : birds) {
        if (!b.eye) continue;
        const auto crop = ZuzazadeZidevHeadEyeRules::eyeCropBox(b.head);
        best = std::min(best, std::hypot((point.x - b.eye->x) * width, (point.y - b.eye->y) * height) /
                                  (crop.width * width));
    }
    return best;
}

}  // namespace kelvora::fullframe
