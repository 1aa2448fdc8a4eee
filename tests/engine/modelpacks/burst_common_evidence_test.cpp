// Bursts judged on the evidence their frames share, through the whole chain
// the application runs (the built-in pack's analysis, then the burst
// ranking), at two sizes: 560 x 420 and a camera size of 2400 x 1800.
//
// Each burst is one bird cut-out (judgement_photos.h) shown on a crop of a
// real photo (darknet's photos, fetched by tools/fetch-negative-photos;
// blurred as a far background is), written as JPEG frames with shuffled
// names 0.15 s apart: the untouched frame and degraded copies of it. At the
// camera size the cut-out is enlarged at most 2.5 times into the larger frame
// (a bird that does not fill it) and the degradations are a quarter stronger.
// Kinds of burst, by turn:
// - reframe: untouched, reframed, blurred, noisy (8), motion-blurred across;
// - noise: untouched, noisy at 4, 8 and 14 grey levels, reframed;
// - motion: untouched, motion-blurred across and down, blurred, reframed;
// - eye-some: the eye covered in the blurred, reframed and noisy (4) copies,
//   visible in the untouched and the motion-blurred (down) one;
// - no-eye: the eye covered in every frame;
// - eye-hidden-sharp: the eye covered in the untouched and motion-blurred
//   frames, visible in the blurred, reframed and noisy (4) copies;
// (a bird without an annotated eye gets "mixed": untouched, reframed,
// motion-blurred down, noisy (14), blurred). Every frame is moved by a
// sub-pixel shift (resampled with Lanczos, never whole pixels); the reframed
// copy is cropped by 3 to 6 % and scaled back with bilinear resampling (a
// little softer); the eye's cover is a leaf-green patch with a soft edge, as
// a leaf nearer than the bird shows.
//
// Printed: every frame's rank, score and common-evidence focus, and per size
// a table of how often the untouched frame ranks ahead of each degraded one,
// for the fitted half of the birds (even positions, on which the ranking's
// parameters were chosen) and the held-back half apart. Gates: the untouched
// frame first in at least 95 % of the bursts the ranking ranks (an untouched
// frame in which the chain scores nothing, so that the ranking leaves it out,
// counts as a miss); no noisy frame above its untouched frame where both are
// ranked; the reframed copy (otherwise the untouched frame) above every
// blurred, motion-blurred and noisy frame in 90 % of the pairs where it is
// ranked. Skips without the photos or the pack.
//
// Beside it, bursts of real full-frame photographs (TheSharpFullFrameRanksFirst,
// described there).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/modelpacks/full_frame_birds.h"
#include "engine/modelpacks/judgement_photos.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "model_runtime_fixtures.h"
#include "support/imaging_fixtures.h"

namespace kelvora {
namespace burst_common_evidence_test {
namespace {

namespace fs = std::filesystem;

// Camera-size bursts: enough for a figure, few enough for a CI run.
constexpr int kCameraBursts = 14;

enum class Change { untouched, blur, motionAcross, motionDown, noise4, noise8, noise14, reframe };

std::string nameOf(Change c, bool covered) {
    static const char* names[] = {"untouched", "blurred", "motion-blurred across", "motion-blurred down",
                                  "noisy (4)", "noisy (8)",  "noisy (14)",            "reframed"};
    return std::string(names[static_cast<int>(c)]) + (covered ? ", eye covered" : "");
}

bool isNoise(Change c) { return c == Change::noise4 || c == Change::noise8 || c == Change::noise14; }

struct FrameKind {
    Change change;
    bool covered = false;
};

test::JpegOptions jpegQuality() {
    test::JpegOptions o;
    o.quality = 92;
    return o;
}

// A crop of a real photo behind the bird.
struct Background {
    const char* file;  // in the setup cache
    cv::Rect area;     // with nothing the subject detector would take for a subject
};
const Background kBackgrounds[] = {
    {"bird-parts/giraffe.jpg", {0, 0, 300, 200}},           // trees
    {"negatives/darknet/kite.jpg", {700, 560, 652, 340}},   // waves
    {"negatives/darknet/horses.jpg", {0, 400, 773, 112}},   // dry grass
    {"negatives/darknet/dog.jpg", {300, 420, 468, 156}},    // porch boards
    {"negatives/darknet/giraffe.jpg", {300, 0, 200, 150}},  // foliage
};

struct Scene {
    cv::Mat rgb;                    // the untouched frame before its shift
    std::vector<cv::Point2d> eyes;  // pixels
    double headWidth = 0;           // pixels
};

Scene compose(const judgement::LabelledPhoto& bird, const judgement::BirdAnnotation& a, const cv::Mat& background,
              cv::Size frame, double largest, std::mt19937& random) {
    Scene s;
    cv::Mat bg;
    cv::resize(background, bg, frame, 0, 0, frame.width > background.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    cv::GaussianBlur(bg, bg, cv::Size(0, 0), 2.0 * frame.width / 560);
    const cv::Mat rgb = judgement::matOf(bird.image);
    const double scale = std::min({0.78 * frame.height / rgb.rows, 0.62 * frame.width / rgb.cols, largest});
    const int interpolation = scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA;
    cv::Mat b, m;
    cv::resize(rgb, b, cv::Size(), scale, scale, interpolation);
    cv::resize(bird.alpha, m, b.size(), 0, 0, scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    std::uniform_real_distribution<double> u(0, 1);
    const int x0 = static_cast<int>((frame.width - b.cols) * (0.15 + 0.7 * u(random)));
    const int y0 = static_cast<int>((frame.height - b.rows) * (0.25 + 0.5 * u(random)));
    s.rgb = bg;
    for (int y = 0; y < b.rows; ++y)
        for (int x = 0; x < b.cols; ++x) {
            const double alpha = m.at<std::uint8_t>(y, x) / 255.0;
            auto& o = s.rgb.at<cv::Vec3b>(y0 + y, x0 + x);
            const auto c = b.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) o[k] = cv::saturate_cast<std::uint8_t>(alpha * c[k] + (1 - alpha) * o[k]);
        }
    const auto crop = ZuzazadeZidevHeadEyeRules::eyeCropBox(a.head);
    for (const auto& e : a.eyes)
        s.eyes.push_back({x0 + (crop.x + crop.width * e.x) * b.cols, y0 + (crop.y + crop.height * e.y) * b.rows});
    s.headWidth = a.head.width * b.cols;
    return s;
}

// A leaf in front of the eye: leaf green, a little soft at its edge.
void cover(cv::Mat& rgb, const Scene& s) {
    const double r = std::max(3.0, 0.22 * s.headWidth);
    cv::Mat mask = cv::Mat::zeros(rgb.size(), CV_32F);
    for (const auto& e : s.eyes)
        cv::ellipse(mask, e, cv::Size2d(r, r * 0.8), 30, 0, 360, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(1.0, 0.2 * r));
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const float a = std::min(1.0f, mask.at<float>(y, x) * 1.3f);
            if (a <= 0) continue;
            auto& o = rgb.at<cv::Vec3b>(y, x);
            const cv::Vec3d leaf(70 + 12 * std::sin(x * 0.21), 102 + 10 * std::sin(y * 0.17), 42);
            for (int c = 0; c < 3; ++c) o[c] = cv::saturate_cast<std::uint8_t>(a * leaf[c] + (1 - a) * o[c]);
        }
}

cv::Mat motionBlurred(const cv::Mat& in, double angle, int length) {
    cv::Mat k = cv::Mat::zeros(length, length, CV_32F);
    const double c = (length - 1) / 2.0;
    for (int i = 0; i < length; ++i)
        k.at<float>(static_cast<int>(std::lround(c + (i - c) * std::sin(angle))),
                    static_cast<int>(std::lround(c + (i - c) * std::cos(angle)))) = 1;
    k /= cv::sum(k)[0];
    cv::Mat out;
    cv::filter2D(in, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return out;
}

// Sensor-like noise: mostly the same in all channels, some colour.
cv::Mat noisy(const cv::Mat& rgb, double sigma, std::mt19937& random) {
    cv::RNG rng(random());
    cv::Mat grey(rgb.size(), CV_32F), colour(rgb.size(), CV_32FC3), f;
    rng.fill(grey, cv::RNG::NORMAL, 0, sigma);
    rng.fill(colour, cv::RNG::NORMAL, 0, 0.3 * sigma);
    cv::Mat greys;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, greys);
    rgb.convertTo(f, CV_32FC3);
    cv::Mat out;
    cv::Mat(f + greys + colour).convertTo(out, CV_8UC3);
    return out;
}

// `strength` 1 at the small size, 1.25 at the camera size.
cv::Mat frameOf(const Scene& scene, FrameKind kind, double strength, std::mt19937& random) {
    cv::Mat c = scene.rgb.clone();
    if (kind.covered) cover(c, scene);
    std::uniform_real_distribution<double> u(0, 1);
    const int length = strength > 1 ? 9 : 7;
    switch (kind.change) {
        case Change::blur: cv::GaussianBlur(c, c, cv::Size(0, 0), 1.2 * strength); break;
        case Change::motionAcross: c = motionBlurred(c, 0.15, length); break;
        case Change::motionDown: c = motionBlurred(c, 1.35, length); break;
        case Change::reframe: {
            const double z = 1.03 + 0.03 * u(random);
            const double x = c.cols * (1 - 1 / z) * (0.3 + 0.4 * u(random));
            const double y = c.rows * (1 - 1 / z) * (0.3 + 0.4 * u(random));
            const cv::Mat m = (cv::Mat_<double>(2, 3) << z, 0, -x * z, 0, z, -y * z);
            cv::warpAffine(c, c, m, c.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            break;
        }
        default: break;
    }
    // A sub-pixel shift between frames, never by whole pixels.
    std::uniform_real_distribution<double> fraction(0.2, 0.8), whole(-1, 1);
    const double dx = std::round(whole(random)) + fraction(random), dy = std::round(whole(random)) - fraction(random);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(c, out, m, c.size(), cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);
    if (kind.change == Change::noise4) out = noisy(out, 4, random);
    if (kind.change == Change::noise8) out = noisy(out, 8, random);
    if (kind.change == Change::noise14) out = noisy(out, 14, random);
    return out;
}

std::vector<FrameKind> burstOf(int turn, bool hasEye, std::string& kind) {
    using C = Change;
    switch (turn % 6) {
        case 0: kind = "reframe"; return {{C::untouched}, {C::reframe}, {C::blur}, {C::noise8}, {C::motionAcross}};
        case 1: kind = "noise"; return {{C::untouched}, {C::noise4}, {C::noise8}, {C::noise14}, {C::reframe}};
        case 2: kind = "motion"; return {{C::untouched}, {C::motionAcross}, {C::motionDown}, {C::blur}, {C::reframe}};
        default: break;
    }
    if (!hasEye) {
        kind = "mixed";
        return {{C::untouched}, {C::reframe}, {C::motionDown}, {C::noise14}, {C::blur}};
    }
    if (turn % 6 == 3) {
        kind = "eye-some";
        return {{C::untouched}, {C::blur, true}, {C::reframe, true}, {C::motionDown}, {C::noise4, true}};
    }
    if (turn % 6 == 4) {
        kind = "no-eye";
        return {{C::untouched, true}, {C::blur, true}, {C::reframe, true}, {C::noise8, true}, {C::motionAcross, true}};
    }
    kind = "eye-hidden-sharp";
    return {{C::untouched, true}, {C::blur}, {C::reframe}, {C::motionDown, true}, {C::noise4}};
}

// How one size's bursts are made.
struct SizeSpec {
    cv::Size frame;
    double largest = 0;        // enlargement of a cut-out at most
    double strength = 1;       // of the blurs
    int bursts = 0;            // at most
    int smallestCutOut = 0;    // longer side of the cut-outs taken, at least
};

struct Frame {
    int burst = 0;
    bool heldBack = false;
    FrameKind kind;
    ImportMediaItem item;
};

struct Tally {
    // Bursts with a ranked frame; the untouched frame first in them, not
    // ranked at all in them (the chain scored nothing in it); bursts with no
    // ranked frame.
    int judged = 0, first = 0, untouchedUnranked = 0, unjudged = 0;
    int noisyAhead = 0, reframedAhead = 0, reframedPairs = 0;
    std::map<std::string, std::pair<int, int>> ahead;  // degradation -> (untouched ahead, frames)
};

class BurstCommonEvidence : public test::ModelRuntimeTest {
protected:
    fs::path release = test::builtInModelRelease();
    std::vector<judgement::LabelledPhoto> birds;
    std::vector<judgement::BirdAnnotation> annotations = judgement::birdAnnotations();
    std::vector<cv::Mat> backgrounds;

    void SetUp() override {
        test::ModelRuntimeTest::SetUp();
        if (!fs::exists(release / "birdness.kmodel"))
            GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
        auto photos = judgement::birdPhotos();
        if (!photos) GTEST_SKIP() << photos.error();
        birds = std::move(*photos);
        const auto cache = judgement::setupCache();
        for (const auto& b : kBackgrounds) {
            cv::Mat bgr = cache ? cv::imread((*cache / b.file).string(), cv::IMREAD_COLOR) : cv::Mat();
            if (bgr.cols < b.area.x + b.area.width || bgr.rows < b.area.y + b.area.height)
                GTEST_SKIP() << b.file << " is missing from the setup cache; run tools/fetch-negative-photos";
            cv::Mat rgb;
            cv::cvtColor(bgr(b.area), rgb, cv::COLOR_BGR2RGB);
            backgrounds.push_back(rgb);
        }
    }

    // Writes the bursts of one size and returns their frames.
    std::vector<Frame> write(const fs::path& folder, const SizeSpec& size, std::mt19937& random) {
        fs::create_directories(folder);
        std::vector<Frame> frames;
        int burst = 0;
        for (std::size_t i = 0; i < birds.size() && burst < size.bursts; ++i) {
            const auto& bird = birds[i];
            if (bird.alpha.empty()) continue;  // cut-outs only: the eagle has no background to show
            if (std::max(bird.alpha.cols, bird.alpha.rows) < size.smallestCutOut) continue;
            const Scene scene =
                compose(bird, annotations[i], backgrounds[i % backgrounds.size()], size.frame, size.largest, random);
            std::string kind;
            // Birds come in pairs, one fitted and one held back: a kind a pair.
            const auto kinds = burstOf(burst / 2, !scene.eyes.empty(), kind);
            std::vector<int> numbers(kinds.size());
            std::iota(numbers.begin(), numbers.end(), 0);
            std::ranges::shuffle(numbers, random);
            for (std::size_t f = 0; f < kinds.size(); ++f) {
                Frame frame{burst, judgement::heldBack(i), kinds[f], {}};
                const fs::path path = folder / fmt::format("IMG_{:02d}{:02d}.JPG", burst, numbers[f]);
                test::writeBytes(path, test::encodeJpeg(judgement::imageOf(frameOf(scene, kinds[f], size.strength, random)),
                                                        jpegQuality()));
                frame.item.url = frame.item.id = path;
                frame.item.captureDate = Date{1000.0 * burst + 0.15 * static_cast<double>(f)};
                frame.item.captureDateSource = ImportCaptureDateSource::metadata;
                frames.push_back(std::move(frame));
            }
            std::cout << fmt::format("burst {:2}: {} ({}), {}\n", burst, bird.name,
                                     judgement::heldBack(i) ? "held back" : "fitted", kind);
            ++burst;
        }
        return frames;
    }

    // Analyses every photo on two workers and ranks them, as the app does.
    ImportAIAnalysesByID analysedAndRanked(const std::vector<ImportMediaItem>& items) {
        ImportAIAnalyzer::AnalysisModels models;
        models.birdness = release / "birdness.kmodel";
        models.subject = release / "subject.kmodel";
        models.head = release / "head.kmodel";
        models.eye = release / "eye.kmodel";
        std::vector<std::shared_ptr<const ImportAIAnalysis>> results(items.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 2; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < items.size();)
                    results[i] = std::make_shared<const ImportAIAnalysis>(
                        ImportAIAnalyzer::analyzeWithoutCacheIdentity(items[i], models));
            });
        for (auto& w : workers) w.join();
        ImportAIAnalysesByID analyses;
        for (std::size_t i = 0; i < items.size(); ++i) analyses[items[i].id] = results[i];
        return ImportAIRanker::rankedAnalyses(items, analyses);
    }

    // The same over the frames of the cut-out bursts, printing every frame.
    ImportAIAnalysesByID analyseAndRank(const std::vector<Frame>& frames) {
        std::vector<ImportMediaItem> items;
        for (const auto& f : frames) items.push_back(f.item);
        auto ranked = analysedAndRanked(items);
        const auto evidence = ImportAIRanker::commonEvidence(items, ranked);
        for (const auto& f : frames) {
            const auto& a = *ranked.at(f.item.id);
            const auto shared = evidence.find(f.item.id);
            std::cout << fmt::format(
                "  burst {:2} {:<32} {:<9} rank {:>2} score {:5.1f} {:<26} eye {:<4} subject sharpness {}\n", f.burst,
                nameOf(f.kind.change, f.kind.covered), std::string(toString(a.status)),
                a.technicalRankInBurst ? std::to_string(*a.technicalRankInBurst) : "-",
                a.scores.technicalScore.value_or(-1),
                shared == evidence.end() ? std::string("ranked by score")
                                         : fmt::format("{} focus {:.1f}", ImportAIBurstEvidence::toString(shared->second.basis),
                                                       shared->second.focus),
                a.scores.eyeConfidence ? fmt::format("{:.2f}", *a.scores.eyeConfidence) : "-",
                a.scores.subjectSharpness ? fmt::format("{:.0f}", *a.scores.subjectSharpness) : "-");
        }
        return ranked;
    }
};

// The figures of one size: per half (0 fitted, 1 held back).
std::array<Tally, 2> tally(const std::vector<Frame>& frames, const ImportAIAnalysesByID& ranked) {
    std::array<Tally, 2> halves;
    std::map<int, std::vector<const Frame*>> bursts;
    for (const auto& f : frames) bursts[f.burst].push_back(&f);
    const auto rankOf = [&](const Frame* f) { return ranked.at(f->item.id)->technicalRankInBurst.value_or(99); };
    for (const auto& [b, members] : bursts) {
        Tally& t = halves[members.front()->heldBack ? 1 : 0];
        if (std::ranges::none_of(members, [&](const Frame* f) { return rankOf(f) != 99; })) {
            ++t.unjudged;
            continue;
        }
        const Frame* untouched = *std::ranges::find_if(members, [](const Frame* f) {
            return f->kind.change == Change::untouched;
        });
        const auto u = rankOf(untouched);
        ++t.judged;
        t.first += u == 1;
        t.untouchedUnranked += u == 99;
        // The reframed copy, when it is otherwise the untouched frame and ranked.
        const Frame* reframed = nullptr;
        for (const Frame* f : members)
            if (f->kind.change == Change::reframe && !f->kind.covered && !untouched->kind.covered && rankOf(f) != 99)
                reframed = f;
        for (const Frame* f : members) {
            if (f == untouched) continue;
            auto& [aheadOf, count] = t.ahead[nameOf(f->kind.change, f->kind.covered)];
            aheadOf += u < rankOf(f);
            ++count;
            // Noise against the untouched frame where the ranking compared them.
            if (isNoise(f->kind.change) && u != 99) t.noisyAhead += rankOf(f) < u;
            if (reframed && f != reframed) {
                ++t.reframedPairs;
                t.reframedAhead += rankOf(reframed) < rankOf(f);
            }
        }
    }
    return halves;
}

void print(const std::string& size, const std::array<Tally, 2>& halves) {
    std::cout << fmt::format("\n{}: the untouched frame first in {}/{} bursts (fitted half) and {}/{} (held back); "
                             "of the misses, the chain scored nothing in the untouched frame in {} and {}; bursts "
                             "with no frame scored: {} and {}\n",
                             size, halves[0].first, halves[0].judged, halves[1].first, halves[1].judged,
                             halves[0].untouchedUnranked, halves[1].untouchedUnranked, halves[0].unjudged,
                             halves[1].unjudged);
    std::cout << fmt::format("  {:<42} {:>14} {:>14}\n", "untouched frame ahead of the", "fitted", "held back");
    std::map<std::string, std::array<std::pair<int, int>, 2>> rows;
    for (int h = 0; h < 2; ++h)
        for (const auto& [name, counts] : halves[h].ahead) rows[name][h] = counts;
    for (const auto& [name, counts] : rows)
        std::cout << fmt::format("  {:<42} {:>14} {:>14}\n", name + " frame",
                                 fmt::format("{}/{}", counts[0].first, counts[0].second),
                                 fmt::format("{}/{}", counts[1].first, counts[1].second));
    std::cout << fmt::format("  {:<42} {:>14} {:>14}\n", "reframed copy ahead of degraded ones",
                             fmt::format("{}/{}", halves[0].reframedAhead, halves[0].reframedPairs),
                             fmt::format("{}/{}", halves[1].reframedAhead, halves[1].reframedPairs));
}

TEST_F(BurstCommonEvidence, TheUntouchedFrameRanksFirstAtBothSizes) {
    std::mt19937 random(86);
    const auto small = write(tmp / "small", {{560, 420}, 100, 1, 100, 0}, random);
    // Cut-outs large enough to be enlarged at most 2.5 times.
    const auto camera = write(tmp / "camera", {{2400, 1800}, 2.5, 1.25, kCameraBursts, 180}, random);
    const auto smallHalves = tally(small, analyseAndRank(small));
    const auto cameraHalves = tally(camera, analyseAndRank(camera));
    print("560 x 420", smallHalves);
    print("2400 x 1800", cameraHalves);

    int judged = 0, first = 0, noisyAhead = 0, reframedAhead = 0, reframedPairs = 0;
    for (const auto* halves : {&smallHalves, &cameraHalves})
        for (const Tally& t : *halves) {
            judged += t.judged;
            first += t.first;
            noisyAhead += t.noisyAhead;
            reframedAhead += t.reframedAhead;
            reframedPairs += t.reframedPairs;
        }
    std::cout << fmt::format("both sizes: the untouched frame first in {}/{} ranked bursts ({:.0f} %)\n", first,
                             judged, 100.0 * first / std::max(judged, 1));
    ASSERT_GT(judged, 30);
    EXPECT_GE(first * 100, judged * 95);
    EXPECT_EQ(noisyAhead, 0);
    EXPECT_GE(reframedAhead * 10, reframedPairs * 9);
}

// Bursts of real full-frame photographs (full_frame_birds.h) at their own
// size: the sharp photo, the bird defocused, motion blur, sensor noise and a
// copy cropped by 3 to 6 % and scaled back, every frame moved by a sub-pixel
// shift, 0.15 s apart with shuffled names. Printed per burst: every frame's
// rank, score and common-evidence focus; per half of the photos (fitted,
// held back): how often the sharp frame ranks first and ahead of each other
// frame. Gate: the sharp frame first in all bursts but at most one.
TEST_F(BurstCommonEvidence, TheSharpFullFrameRanksFirst) {
    auto photos = fullframe::markedPhotos();
    if (!photos) GTEST_SKIP() << photos.error();
    using fullframe::Change;
    const Change kinds[] = {Change::sharp, Change::defocus, Change::motion, Change::noise, Change::reframe};
    std::mt19937 random(4102);
    std::vector<ImportMediaItem> items;
    std::map<fs::path, std::pair<std::size_t, Change>> frameOf;  // id -> photo, change
    fs::create_directories(tmp / "full-frame");
    for (std::size_t p = 0; p < photos->size(); ++p) {
        std::vector<int> numbers(std::size(kinds));
        std::iota(numbers.begin(), numbers.end(), 0);
        std::ranges::shuffle(numbers, random);
        for (std::size_t f = 0; f < std::size(kinds); ++f) {
            const fs::path path = tmp / "full-frame" / fmt::format("IMG_{:02d}{:02d}.JPG", p, numbers[f]);
            fullframe::writeFrame(path, fullframe::frameOf((*photos)[p], kinds[f], random).rgb, 0);
            ImportMediaItem item;
            item.url = item.id = path;
            item.captureDate = Date{1000.0 * static_cast<double>(p) + 0.15 * static_cast<double>(f)};
            item.captureDateSource = ImportCaptureDateSource::metadata;
            items.push_back(item);
            frameOf[path] = {p, kinds[f]};
        }
    }
    const auto ranked = analysedAndRanked(items);
    const auto evidence = ImportAIRanker::commonEvidence(items, ranked);

    std::map<std::size_t, std::map<Change, std::int64_t>> ranks;
    for (const auto& item : items) {
        const auto& a = *ranked.at(item.id);
        const auto [p, change] = frameOf.at(item.id);
        ranks[p][change] = a.technicalRankInBurst.value_or(99);
        const auto shared = evidence.find(item.id);
        std::cout << fmt::format("  {:<38} {:<14} rank {:>2} score {:5.1f} {:<24} eye {:<4} subject sharpness {}\n",
                                 (*photos)[p].name, fullframe::nameOf(change), ranks[p][change],
                                 a.scores.technicalScore.value_or(-1),
                                 shared == evidence.end()
                                     ? std::string("ranked by score")
                                     : fmt::format("{} focus {:.1f}", ImportAIBurstEvidence::toString(shared->second.basis),
                                                   shared->second.focus),
                                 a.scores.eyeConfidence ? fmt::format("{:.2f}", *a.scores.eyeConfidence) : "-",
                                 a.scores.subjectSharpness ? fmt::format("{:.0f}", *a.scores.subjectSharpness) : "-");
    }
    std::array<int, 2> first{}, bursts{};
    std::array<std::map<Change, std::pair<int, int>>, 2> ahead;  // change -> (sharp ahead, frames)
    for (const auto& [p, byChange] : ranks) {
        const int half = fullframe::heldBack(p) ? 1 : 0;
        const auto sharp = byChange.at(Change::sharp);
        ++bursts[half];
        first[half] += sharp == 1;
        for (const auto& [change, r] : byChange) {
            if (change == Change::sharp) continue;
            ahead[half][change].first += sharp < r;
            ++ahead[half][change].second;
        }
    }
    std::cout << fmt::format("full-frame bursts: the sharp frame first in {}/{} (fitted half) and {}/{} (held back)\n",
                             first[0], bursts[0], first[1], bursts[1]);
    for (const Change change : kinds) {
        if (change == Change::sharp) continue;
        std::cout << fmt::format("  sharp frame ahead of the {:<16} {:>5} {:>5}\n", fullframe::nameOf(change) + " frame",
                                 fmt::format("{}/{}", ahead[0][change].first, ahead[0][change].second),
                                 fmt::format("{}/{}", ahead[1][change].first, ahead[1][change].second));
    }
    ASSERT_GE(bursts[0] + bursts[1], 10);
    EXPECT_GE(first[0] + first[1], bursts[0] + bursts[1] - 1);
}

}  // namespace
}  // namespace burst_common_evidence_test
}  // namespace kelvora
