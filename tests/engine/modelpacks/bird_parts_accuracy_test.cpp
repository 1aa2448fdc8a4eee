// Accuracy of the built-in classical head and eye detectors on real bird
// photos with hand annotations (tests/fixtures/bird-parts/). The photos are
// fetched into the setup cache by tools/fetch-bird-photos and
// tools/fetch-builtin-models; without them the tests skip and say why.
//
// Gates:
// - eye: on the eye-stage crop of each annotated head with a visible eye, the
//   top eye lies within 0.08 crop widths of an annotated eye in at least 14
//   of 17 crops;
// - head: on each whole photo as the subject crop, the estimated head's
//   centre lies inside the annotated head box in at least 18 of 35;
// - false eyes: on crops of the same size from each stamp's lower body, at
//   most 1 in 10 reaches the eye reliability mark 0.35 (calibrated);
// - the subject from the built-in subject model, then head and eye, put an
//   eye on the eagle within 0.08 crop widths of the annotated one.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace bird_parts_accuracy_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Rules = ZuzazadeZidevHeadEyeRules;
using Box = ZuzazadeZidevBox;
using Kind = ZuzazadeZidevBoxKind;

constexpr const char* kEagleSHA256 = "f95f57297fd51a6c5ddceb5ed6916fa759d1d65f402fee34c05b31a9608755c0";
constexpr double kEyeReach = 0.08;          // crop widths
constexpr double kReliableEye = 0.35;       // the analysis's reliability mark for eyes

fs::path fixtures() { return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "bird-parts"; }
fs::path classicalModels() { return fs::path(KELVORA_SOURCE_DIR) / "tools" / "classical-models"; }
fs::path builtInRoot() { return fs::path(KELVORA_SOURCE_DIR) / "resources" / "models" / "zuzazade-zidev"; }

std::optional<fs::path> setupCache() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "kelvora-setup";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "kelvora-setup";
    return std::nullopt;
}

struct Annotation {
    std::string name;
    Box head;                                  // fractions of the photo
    std::vector<ZuzazadeZidevPoint> eyes;      // fractions of the eye-stage crop of the head
};

std::vector<Annotation> annotations() {
    std::vector<Annotation> list;
    std::map<std::string, std::size_t> index;
    std::ifstream heads(fixtures() / "heads.txt");
    for (std::string line; std::getline(heads, line);) {
        std::istringstream in(line);
        Annotation a;
        double x0, y0, x1, y1;
        if (!(in >> a.name >> x0 >> y0 >> x1 >> y1)) continue;
        a.head = Box(x0, y0, x1 - x0, y1 - y0);
        index[a.name] = list.size();
        list.push_back(a);
    }
    std::ifstream eyes(fixtures() / "eyes.txt");
    for (std::string line; std::getline(eyes, line);) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        auto it = index.find(name);
        if (it == index.end()) continue;
        ZuzazadeZidevPoint p;
        while (in >> p.x >> p.y) list[it->second].eyes.push_back(p);
    }
    return list;
}

Image imageOf(const cv::Mat& rgb) {
    auto image = Image::allocate(rgb.cols, rgb.rows, Image::Format::rgb8);
    for (int y = 0; y < rgb.rows; ++y) std::copy_n(rgb.ptr<std::uint8_t>(y), 3 * rgb.cols, image->mutableRow(y));
    return *image;
}

// A stamp as it was shown when annotated: over a Gaussian-blurred (sigma 3)
// copy of the top-left 300 x 200 pixels of giraffe.jpg, resized to the
// stamp's size. Also gives the stamp's alpha.
struct Shown {
    Image image;
    cv::Mat alpha;
};

std::optional<Shown> shownStamp(const fs::path& photos, const std::string& name) {
    cv::Mat stamp = cv::imread((photos / (name + ".png")).string(), cv::IMREAD_UNCHANGED);
    cv::Mat giraffe = cv::imread((photos / "giraffe.jpg").string(), cv::IMREAD_COLOR);
    if (stamp.empty() || stamp.channels() != 4 || giraffe.cols < 300 || giraffe.rows < 200) return std::nullopt;
    cv::Mat background;
    cv::GaussianBlur(giraffe(cv::Rect(0, 0, 300, 200)), background, cv::Size(0, 0), 3);
    cv::resize(background, background, stamp.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat rgb(stamp.size(), CV_8UC3), alpha(stamp.size(), CV_8U);
    for (int y = 0; y < stamp.rows; ++y)
        for (int x = 0; x < stamp.cols; ++x) {
            const auto s = stamp.at<cv::Vec4b>(y, x);  // BGRA
            const auto b = background.at<cv::Vec3b>(y, x);
            const double a = s[3] / 255.0;
            cv::Vec3b out;
            for (int c = 0; c < 3; ++c) out[2 - c] = cv::saturate_cast<std::uint8_t>(a * s[c] + (1 - a) * b[c]);
            rgb.at<cv::Vec3b>(y, x) = out;
            alpha.at<std::uint8_t>(y, x) = s[3];
        }
    return Shown{imageOf(rgb), alpha};
}

double eyeDistance(ZuzazadeZidevPoint found, const std::vector<ZuzazadeZidevPoint>& eyes, double aspect) {
    // Crop widths; `aspect` is the crop's height over its width.
    double best = INFINITY;
    for (const auto& e : eyes) best = std::min(best, std::hypot(found.x - e.x, (found.y - e.y) * aspect));
    return best;
}

class BirdPartsAccuracy : public test::ModelRuntimeTest {
protected:
    fs::path photos;
    fs::path eagle;
    fs::path headModel = classicalModels() / "head.kmodel";
    // The eye detector read without its calibration: the calibrated scores
    // (the share of real eyes among the whole chain's eyes, under 0.35
    // everywhere) leave out eyes under 0.2, and these tests measure where
    // the detector puts its eye, not how sure it may be.
    fs::path eyeModel;
    std::vector<Annotation> birds = annotations();

    void SetUp() override {
        test::ModelRuntimeTest::SetUp();
        ASSERT_EQ(birds.size(), 35u);
        auto cache = setupCache();
        if (!cache) GTEST_SKIP() << "no home folder for the setup cache; the bird photos cannot be found";
        photos = *cache / "bird-parts";
        eagle = *cache / (std::string(kEagleSHA256) + ".jpg");
        for (const auto& b : birds) {
            const fs::path file = b.name == "eagle" ? eagle : photos / (b.name + ".png");
            if (!fs::is_regular_file(file))
                GTEST_SKIP() << "bird photo " << file << " is missing: tools/fetch-bird-photos and "
                             << "tools/fetch-builtin-models fetch the Debian packages tuxpaint-stamps-default and darknet";
        }
        if (!fs::is_regular_file(photos / "giraffe.jpg")) GTEST_SKIP() << "giraffe.jpg is missing; run tools/fetch-bird-photos";
        eyeModel = tmp.path() / "raw" / "eye.kmodel";
        fs::create_directories(eyeModel);
        auto metadata = P::compiledMetadata(classicalModels() / "eye.kmodel");
        ASSERT_TRUE(metadata);
        metadata->erase("calibration");
        std::ofstream(eyeModel / "metadata.json") << metadata->dump();
    }

    std::optional<Shown> shown(const Annotation& b) {
        if (b.name != "eagle") return shownStamp(photos, b.name);
        auto image = ImportPhotoVisualDecoder::rawImage(eagle);
        if (!image) return std::nullopt;
        return Shown{*image, {}};
    }

    // The top eye of the eye detector on a crop of the image, in crop fractions.
    std::optional<ZuzazadeZidevSuggestedBox> topEye(const Image& image, const Box& crop,
                                                   const std::optional<fs::path>& model = std::nullopt) {
        auto cut = ZuzazadeZidevFocusMeasure::crop(image, crop);
        if (!cut) return std::nullopt;
        auto r = P::predict(*cut, model ? *model : eyeModel, std::set{Kind::eye});
        if (!r || r->empty()) return std::nullopt;
        return r->front();
    }
};

TEST_F(BirdPartsAccuracy, EyesHeadsAndFalseEyesMeetTheirGates) {
    int eyeCrops = 0, eyesFound = 0, headsFound = 0, bodyCrops = 0, falseEyes = 0;
    for (const auto& b : birds) {
        SCOPED_TRACE(b.name);
        auto photo = shown(b);
        ASSERT_TRUE(photo);
        const Image& image = photo->image;

        // Head: the whole photo is the subject crop.
        auto heads = Rules::predictHeadsFromSubjectCrop(image, Box(0, 0, 1, 1), headModel, nullptr);
        ASSERT_TRUE(heads) << heads.error().description();
        const bool headHit = !heads->candidates.empty() &&
                             Rules::inside(heads->candidates.front().box.centerPoint(), b.head, 0);
        headsFound += headHit;
        if (!heads->candidates.empty()) {
            EXPECT_EQ(heads->candidates.front().suggestion->source, "estimated-eye-context");
        }

        // Eye: the eye-stage crop of the annotated head.
        const Box crop = Rules::eyeCropBox(b.head);
        const auto px = ZuzazadeZidevFocusMeasure::pixelRect(crop, image.width(), image.height());
        std::string eyeText = "-";
        if (!b.eyes.empty()) {
            ++eyeCrops;
            auto eye = topEye(image, crop);
            const double d = eye ? eyeDistance(eye->box.centerPoint(), b.eyes, double(px.height) / px.width) : INFINITY;
            eyesFound += d <= kEyeReach;
            eyeText = fmt::format("{:.3f} c={:.2f}", d, eye ? eye->confidence.value_or(0) : 0.0);
        }

        // False eyes: a crop of the eye crop's size from the lower body.
        std::string bodyText;
        if (!photo->alpha.empty()) {
            const cv::Moments m = cv::moments(photo->alpha, true);
            const cv::Rect bounds = cv::boundingRect(photo->alpha);
            const double cx = m.m10 / m.m00, cy = bounds.y + 0.75 * bounds.height;
            const int left = std::clamp(int(cx - px.width / 2.0), 0, image.width() - px.width);
            const int top = std::clamp(int(cy - px.height / 2.0), 0, image.height() - px.height);
            const Box body(double(left) / image.width(), double(top) / image.height(),
                           double(px.width) / image.width(), double(px.height) / image.height());
            // Read as the pack reads it: the mark is for calibrated scores.
            auto eye = topEye(image, body, classicalModels() / "eye.kmodel");
            const double c = eye ? eye->confidence.value_or(0) : 0;
            ++bodyCrops;
            falseEyes += c >= kReliableEye;
            bodyText = fmt::format("body c={:.2f}", c);
        }
        std::cout << fmt::format("  {:<24} head {}  eye {}  {}\n", b.name, headHit ? "in " : "out", eyeText, bodyText);
    }
    std::cout << fmt::format("bird parts: eye {}/{}, head {}/{}, false eyes {}/{}\n", eyesFound, eyeCrops, headsFound,
                             birds.size(), falseEyes, bodyCrops);
    EXPECT_EQ(eyeCrops, 17);
    EXPECT_GE(eyesFound, 14);
    EXPECT_GE(headsFound, 18);
    EXPECT_LE(falseEyes * 10, bodyCrops);
}

// The whole chain on the eagle: the built-in subject model's subject, the
// estimated head in its crop, the eye in the head's crop.
TEST_F(BirdPartsAccuracy, EagleGetsItsEyeThroughTheWholeChain) {
    if (!fs::exists(builtInRoot() / "current-release.json"))
        GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
    const auto pack = ZuzazadeZidevModelRegistry{builtInRoot()}.resolveActiveModelPack();
    ASSERT_TRUE(pack) << pack.error().description();
    const fs::path subjectModel = pack->subject.url;
    const Annotation& b = birds.back();
    ASSERT_EQ(b.name, "eagle");
    auto image = ImportPhotoVisualDecoder::rawImage(eagle);
    ASSERT_TRUE(image) << image.error().description();

    ZuzazadeZidevAutoLabelRequest q;
    q.imageURL = eagle;
    q.displayImage = *image;
    q.modelURL = subjectModel;
    q.headModelURL = headModel;
    q.eyeModelURL = eyeModel;
    auto r = ZuzazadeZidevAutoLabeler::analyze(q);
    ASSERT_TRUE(r) << r.error().description();
    for (const auto& s : r->stageExecutions) {
        SCOPED_TRACE(toString(s.stage));
        EXPECT_FALSE(s.failureKind) << s.detail.value_or("");
    }
    std::optional<ZuzazadeZidevSuggestedBox> head, eye;
    for (const auto& s : r->suggestedBoxes) {
        if (s.kind == Kind::head && !head) head = s;
        if (s.kind == Kind::eye && !eye) eye = s;
    }
    ASSERT_TRUE(head);
    EXPECT_EQ(head->source, "estimated-eye-context");
    ASSERT_TRUE(eye);
    // The annotated eye, from the annotated head's eye crop into the photo.
    const Box crop = Rules::eyeCropBox(b.head);
    const ZuzazadeZidevPoint annotated{crop.x + crop.width * b.eyes[0].x, crop.y + crop.height * b.eyes[0].y};
    const auto found = eye->box.centerPoint();
    const double d = std::hypot((found.x - annotated.x) * image->width(), (found.y - annotated.y) * image->height()) /
                     (crop.width * image->width());
    std::cout << fmt::format("eagle: eye {:.3f} crop widths from the annotated one, confidence {:.2f}\n", d,
                             eye->confidence.value_or(0));
    EXPECT_LE(d, kEyeReach);
}

}  // namespace
}  // namespace bird_parts_accuracy_test
}  // namespace kelvora
