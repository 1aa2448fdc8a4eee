// Bursts of near-identical frames judged by the whole analysis with the
// built-in pack: each burst is one real bird photo (judgement_photos.h) as an
// untouched frame and degraded copies of it (blurred, motion-blurred,
// defocused on the bird only, noisy; a stronger blur in bursts of six), every
// frame shifted by a few pixels, written as JPEG files with shuffled names and
// capture times 0.15 s apart. The analysis and the burst ranking run as in
// the app. The figures per degradation are printed. Gates: the untouched
// frame ranks first in at least 90 % of the bursts, and a noisy frame never
// ranks above it. Skips without the photos or the pack.

#include <algorithm>
#include <iostream>
#include <map>
#include <numeric>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/modelpacks/judgement_photos.h"
#include "model_runtime_fixtures.h"
#include "support/imaging_fixtures.h"

namespace kelvora {
namespace burst_judgement_test {
namespace {

namespace fs = std::filesystem;

constexpr int kBursts = 20;

enum class Degradation { untouched, blur, motion, defocus, noise, strongBlur };
constexpr const char* kNames[] = {"untouched", "blurred", "motion-blurred", "defocused on the bird", "noisy",
                                  "strongly blurred"};

cv::Mat degraded(const cv::Mat& rgb, const cv::Mat& alpha, Degradation d, std::mt19937& random) {
    cv::Mat out;
    switch (d) {
        case Degradation::untouched: out = rgb.clone(); break;
        case Degradation::blur: cv::GaussianBlur(rgb, out, cv::Size(0, 0), 1.5); break;
        case Degradation::strongBlur: cv::GaussianBlur(rgb, out, cv::Size(0, 0), 3); break;
        case Degradation::motion: {
            cv::Mat kernel = cv::Mat::zeros(1, 9, CV_32F);
            kernel.setTo(1.0 / 9);
            cv::filter2D(rgb, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            break;
        }
        case Degradation::defocus: {
            cv::Mat soft;
            cv::GaussianBlur(rgb, soft, cv::Size(0, 0), 2.5);
            out = rgb.clone();
            soft.copyTo(out, alpha > 64);
            break;
        }
        case Degradation::noise: {
            cv::Mat noise(rgb.size(), CV_32FC3);
            cv::Mat rgbF;
            rgb.convertTo(rgbF, CV_32FC3);
            std::normal_distribution<float> n(0, 10);
            for (auto it = noise.begin<cv::Vec3f>(); it != noise.end<cv::Vec3f>(); ++it) *it = {n(random), n(random), n(random)};
            cv::Mat sum = rgbF + noise;
            sum.convertTo(out, CV_8UC3);
            break;
        }
    }
    // A small shift, as between frames of a burst.
    std::uniform_int_distribution<int> shift(-3, 3);
    cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift(random), 0, 1, shift(random));
    cv::Mat shifted;
    cv::warpAffine(out, shifted, m, out.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    return shifted;
}

// The scored subject's box as left, top, right, bottom, and whether the
// cut-off rule (a box reaching 0.012 of an edge) holds for it; "-" without one.
std::string subjectBoxText(const ImportAIAnalysis& a) {
    const ImportAIDetection* best = nullptr;
    for (const auto& d : a.detections)
        if (d.kind == ZuzazadeZidevBoxKind::subject && d.confidence.value_or(0) >= 0.4 &&
            (!best || d.confidence.value_or(0) > best->confidence.value_or(0)))
            best = &d;
    if (!best) return "-";
    const auto& b = best->box;
    return fmt::format("[{:.3f} {:.3f} {:.3f} {:.3f}]{}", b.x, b.y, b.x + b.width, b.y + b.height,
                       a.scores.subjectCutOff ? " cut off" : "");
}

// The most confident subject detection, reliable or not; 0 without one.
double topSubject(const ImportAIAnalysis& a) {
    double top = 0;
    for (const auto& d : a.detections)
        if (d.kind == ZuzazadeZidevBoxKind::subject) top = std::max(top, d.confidence.value_or(0));
    return top;
}

class BurstJudgement : public test::ModelRuntimeTest {};

TEST_F(BurstJudgement, TheUntouchedFrameRanksFirst) {
    const fs::path release = test::builtInModelRelease();
    if (!fs::exists(release / "birdness.kmodel"))
        GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
    auto birds = judgement::birdPhotos();
    if (!birds) GTEST_SKIP() << birds.error();

    ImportAIAnalyzer::AnalysisModels models;
    models.birdness = release / "birdness.kmodel";
    models.subject = release / "subject.kmodel";
    models.head = release / "head.kmodel";
    models.eye = release / "eye.kmodel";

    std::mt19937 random(20261213);
    std::vector<ImportMediaItem> items;
    std::map<fs::path, std::pair<int, Degradation>> frameOf;  // id -> burst, degradation
    int burst = 0;
    for (const auto& bird : *birds) {
        if (bird.alpha.empty() || burst == kBursts) continue;  // cut-outs only: the defocus needs the bird's outline
        const cv::Mat rgb = judgement::matOf(bird.image);
        std::vector<Degradation> frames{Degradation::untouched, Degradation::blur, Degradation::motion,
                                        Degradation::defocus, Degradation::noise};
        const int size = 4 + burst % 3;
        if (size == 4) frames.erase(frames.begin() + 1 + burst / 3 % 4);
        if (size == 6) frames.push_back(Degradation::strongBlur);
        std::vector<int> numbers(frames.size());
        std::iota(numbers.begin(), numbers.end(), 0);
        std::ranges::shuffle(numbers, random);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const fs::path path = tmp / fmt::format("IMG_{:02d}{:02d}.JPG", burst, numbers[f]);
            test::writeBytes(path, test::encodeJpeg(judgement::imageOf(degraded(rgb, bird.alpha, frames[f], random))));
            ImportMediaItem item;
            item.url = item.id = path;
            item.captureDate = Date{1000.0 * burst + 0.15 * static_cast<double>(f)};
            item.captureDateSource = ImportCaptureDateSource::metadata;
            items.push_back(item);
            frameOf[path] = {burst, frames[f]};
        }
        ++burst;
    }
    ASSERT_EQ(burst, kBursts);

    ImportAIAnalysesByID analyses;
    for (const auto& item : items)
        analyses[item.id] = std::make_shared<const ImportAIAnalysis>(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models));
    const auto ranked = ImportAIRanker::rankedAnalyses(items, analyses);
    const auto evidence = ImportAIRanker::commonEvidence(items, ranked);

    // Rank of each frame; the untouched frame against each degraded one.
    std::map<int, std::map<Degradation, std::int64_t>> ranks;
    for (const auto& item : items) {
        const auto& a = *ranked.at(item.id);
        const auto [b, d] = frameOf.at(item.id);
        ranks[b][d] = a.technicalRankInBurst.value_or(99);
        const auto shared = evidence.find(item.id);
        std::cout << fmt::format("  burst {:2} {:<22} {:<16} rank {} score {:5.1f} {} bird {:.2f} subject {} (top {:.2f}) head {} eye {} sharpness {} box {}\n", b,
                                 std::string(toString(a.status)),
                                 kNames[static_cast<int>(d)], ranks[b][d], a.scores.technicalScore.value_or(-1),
                                 shared == evidence.end()
                                     ? std::string("by score")
                                     : fmt::format("{} focus {:.1f} (noise {:.2f})",
                                                   ImportAIBurstEvidence::toString(shared->second.basis),
                                                   shared->second.focus, a.focusMap ? a.focusMap->noiseLevel : -1.0),
                                 a.birdClassification ? a.birdClassification->birdConfidence.value_or(-1) : -1.0,
                                 a.scores.subjectConfidence ? fmt::format("{:.2f}", *a.scores.subjectConfidence) : "-",
                                 topSubject(a), a.scores.headConfidence ? fmt::format("{:.2f}", *a.scores.headConfidence) : "-",
                                 a.scores.eyeConfidence ? fmt::format("{:.2f}", *a.scores.eyeConfidence) : "-",
                                 a.scores.subjectSharpness ? fmt::format("{:.0f}", *a.scores.subjectSharpness) : "-",
                                 subjectBoxText(a));
    }
    int first = 0, scored = 0, noisyAhead = 0;
    std::map<Degradation, std::pair<int, int>> beaten;  // degradation -> (untouched ahead, bursts)
    for (const auto& [b, byFrame] : ranks) {
        const auto untouched = byFrame.at(Degradation::untouched);
        first += untouched == 1;
        scored += untouched != 99;
        if (auto noisy = byFrame.find(Degradation::noise); noisy != byFrame.end())
            noisyAhead += untouched != 99 && noisy->second < untouched;
        for (const auto& [d, r] : byFrame) {
            if (d == Degradation::untouched) continue;
            beaten[d].first += untouched < r;
            ++beaten[d].second;
        }
    }
    std::cout << fmt::format("bursts: the untouched frame first in {}/{} ({:.0f} %); it has a score in {} and is "
                             "first in {} of those\n",
                             first, kBursts, 100.0 * first / kBursts, scored, first);
    for (const auto& [d, counts] : beaten)
        std::cout << fmt::format("  ahead of the {} frame in {}/{}\n", kNames[static_cast<int>(d)], counts.first,
                                 counts.second);
    EXPECT_GE(first * 10, kBursts * 9);
    EXPECT_EQ(noisyAhead, 0);
}

}  // namespace
}  // namespace burst_judgement_test
}  // namespace kelvora
