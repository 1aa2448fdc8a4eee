// Judgement of the built-in pack on real photos (judgement_photos.h): the
// calibrated birdness, and the eye found through the whole chain the analysis
// runs (birdness, subject, estimated head, eye). Without the photos or the
// pack the tests skip and say why.
//
// Gates:
// - birdness: at most 2 of the 35 birds "likely non-bird"; at most 1 in 10
//   negatives labelled "bird"; eagle.jpg blurred by 2 px still a bird;
// - eyes: while the pack's eye estimates can reach the eye floor 0.35 (count
//   as eye evidence), the chain's top eye lies within 0.08 crop widths of an
//   annotated eye in at least 12 of the 16 cut-outs with one, an eye of 0.35
//   or more lies outside the annotated head in at most 1 of the 34 cut-outs,
//   none on darknet's dog, giraffe, kite, horses and person, and the eagle's
//   eye reaches 0.35. A pack whose eye calibration keeps every estimate under
//   the floor (the built-in pack: tools/fit-calibration holds its map under
//   0.35 while the chain misses these gates) must give no eye of 0.35 or
//   more anywhere; its figures are printed, for the fitted and the held-back
//   half apart, with where the estimated head and the eye estimate (read
//   without the eye calibration) land, and the
//   built-in pack's fitted priors must keep what they reached: the estimated
//   head centred on the annotated head in at least 24 of 35 birds and the
//   eye estimate read raw within reach in at least 12 of 16.

#include <cmath>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/judgement_photos.h"
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace judgement_accuracy_test {
namespace {

namespace fs = std::filesystem;
using Kind = ZuzazadeZidevBoxKind;
using Rules = ZuzazadeZidevHeadEyeRules;

constexpr double kEyeReach = 0.08;     // crop widths
constexpr double kReliableEye = 0.35;  // the eye floor of the scores

class JudgementAccuracy : public test::ModelRuntimeTest {
protected:
    fs::path release = test::builtInModelRelease();
    std::vector<judgement::LabelledPhoto> birds, negatives;

    void SetUp() override {
        test::ModelRuntimeTest::SetUp();
        if (!fs::exists(release / "birdness.kmodel"))
            GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
        auto b = judgement::birdPhotos();
        if (!b) GTEST_SKIP() << b.error();
        auto n = judgement::negativePhotos();
        if (!n) GTEST_SKIP() << n.error();
        birds = std::move(*b);
        negatives = std::move(*n);
    }

    std::optional<ImportAIBirdClassification> birdness(const Image& image) {
        return ZuzazadeZidevSubjectFinders::classifyBirdness(image, release / "birdness.kmodel");
    }

    // The chain as the analysis runs it: birdness first; a confident non-bird
    // stops there; then subject, head and eye with the birdness given.
    std::vector<ZuzazadeZidevSuggestedBox> chainEyes(const Image& image, std::optional<ZuzazadeZidevSuggestedBox>* head = nullptr,
                                                     const std::optional<fs::path>& eyeModel = std::nullopt) {
        const auto bird = birdness(image);
        // The analysis stops at a confident non-bird.
        if (bird && bird->label == "not_bird" && bird->notBirdConfidence.value_or(0) >= ImportAIAnalyzer::nonBirdSkipThreshold &&
            bird->birdConfidence.value_or(0) <= *bird->notBirdConfidence)
            return {};
        ZuzazadeZidevAutoLabelRequest q;
        q.imageURL = "/nonexistent/photo.jpg";
        q.displayImage = image;
        q.modelURL = release / "subject.kmodel";
        q.headModelURL = release / "head.kmodel";
        q.eyeModelURL = eyeModel ? *eyeModel : release / "eye.kmodel";
        q.birdClassification = bird;
        q.allowModelFailureFallback = true;
        auto r = ZuzazadeZidevAutoLabeler::analyze(q);
        EXPECT_TRUE(r) << (r ? "" : r.error().description());
        std::vector<ZuzazadeZidevSuggestedBox> eyes;
        if (r)
            for (const auto& s : r->suggestedBoxes) {
                if (s.kind == Kind::eye) eyes.push_back(s);
                if (head && s.kind == Kind::head && !*head) *head = s;
            }
        std::ranges::stable_sort(eyes, [](const auto& a, const auto& b) {
            return a.confidence.value_or(0) > b.confidence.value_or(0);
        });
        if (!eyes.empty() && !eyeModel) highestEye = std::max(highestEye, eyes.front().confidence.value_or(0));
        return eyes;
    }

    double highestEye = 0;

    // The eye artifact without its calibration, for where the estimates land.
    fs::path rawEyeModel() {
        const fs::path copy = tmp.path() / "raw" / "eye.kmodel";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::copy(release / "eye.kmodel", copy, fs::copy_options::recursive);
            auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(copy);
            EXPECT_TRUE(metadata);
            if (metadata) metadata->erase(std::string(confidenceCalibrationKey));
            fs::remove(copy / "metadata.json");
            std::ofstream(copy / "metadata.json") << (metadata ? metadata->dump() : "{}");
        }
        return copy;
    }

    // Whether the eye artifact's calibration lets any estimate reach the floor.
    bool estimatesReachTheFloor() {
        auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(release / "eye.kmodel");
        if (!metadata) return true;
        auto calibrations = confidenceCalibrations(*metadata, {"eye"});
        if (!calibrations || !calibrations->contains("eye")) return true;
        return calibrations->at("eye").apply(1.0, ConfidenceContext{1.0, 1.0, 1.0}) >= kReliableEye;
    }
};

Image blurred(const Image& image, double sigma) {
    cv::Mat m = judgement::matOf(image), out;
    cv::GaussianBlur(m, out, cv::Size(0, 0), sigma);
    return judgement::imageOf(out);
}

TEST_F(JudgementAccuracy, BirdnessSeparatesBirdsFromOtherPhotos) {
    int likelyNonBirds = 0, labelledBirds = 0;
    for (const auto& p : birds) {
        const auto c = birdness(p.image);
        ASSERT_TRUE(c) << p.name;
        likelyNonBirds += ImportAIAnalyzer::isLikelyNonBird(c);
        std::cout << fmt::format("  {:<40} bird {:.3f} {}\n", p.name, c->birdConfidence.value_or(-1),
                                 ImportAIAnalyzer::isLikelyNonBird(c) ? "likely non-bird" : "");
    }
    std::vector<std::string> falseBirds;
    for (const auto& p : negatives) {
        const auto c = birdness(p.image);
        ASSERT_TRUE(c) << p.name;
        if (c->label == "bird") falseBirds.push_back(fmt::format("{} ({:.2f})", p.name, c->birdConfidence.value_or(-1)));
    }
    labelledBirds = static_cast<int>(falseBirds.size());
    const auto& eagle = birds.back();
    ASSERT_EQ(eagle.name, "eagle");
    const auto blurredEagle = birdness(blurred(eagle.image, 2));
    ASSERT_TRUE(blurredEagle);
    std::cout << fmt::format("birdness: {}/{} birds likely non-bird; {}/{} negatives labelled bird; eagle blurred 2 px: "
                             "bird {:.3f}\n",
                             likelyNonBirds, birds.size(), labelledBirds, negatives.size(),
                             blurredEagle->birdConfidence.value_or(-1));
    for (const auto& f : falseBirds) std::cout << "  labelled bird: " << f << "\n";
    EXPECT_EQ(birds.size(), 35u);
    EXPECT_LE(likelyNonBirds, 2);
    EXPECT_LE(labelledBirds * 10, static_cast<int>(negatives.size()));
    EXPECT_TRUE(ImportAIAnalyzer::isLikelyBird(blurredEagle)) << "label " << blurredEagle->label;
}

TEST_F(JudgementAccuracy, EyesThroughTheWholeChainMeetTheirGates) {
    const auto annotations = judgement::birdAnnotations();
    ASSERT_EQ(annotations.size(), birds.size());
    // Per half (0 fitted, 1 held back): birds with an annotated eye, eyes
    // within reach, raw estimates within reach, estimated heads on the head.
    int withEye[2]{}, eyesFound[2]{}, estimatesFound[2]{}, headsOnHead[2]{}, stampsOf[2]{};
    int stamps = 0, eyesOutsideHead = 0;
    std::optional<double> eagleEye;
    const fs::path rawEye = rawEyeModel();
    for (std::size_t i = 0; i < birds.size(); ++i) {
        const auto& p = birds[i];
        const auto& a = annotations[i];
        const int half = judgement::heldBack(i);
        std::optional<ZuzazadeZidevSuggestedBox> head;
        const auto eyes = chainEyes(p.image, &head);
        const auto estimates = chainEyes(p.image, nullptr, rawEye);
        const Image& image = p.image;
        const auto crop = Rules::eyeCropBox(a.head);
        auto distance = [&](const std::vector<ZuzazadeZidevSuggestedBox>& list) {
            double d = INFINITY;
            if (list.empty()) return d;
            const auto c = list.front().box.centerPoint();
            const double px = (c.x - crop.x) / crop.width, py = (c.y - crop.y) / crop.height;
            const double aspect = crop.height * image.height() / (crop.width * image.width());
            for (const auto& e : a.eyes) d = std::min(d, std::hypot(px - e.x, (py - e.y) * aspect));
            return d;
        };
        const bool headOnHead = head && Rules::inside(head->box.centerPoint(), a.head, 0);
        headsOnHead[half] += headOnHead;
        ++stampsOf[half];
        std::string text = "-";
        if (!a.eyes.empty() && p.name != "eagle") {
            ++withEye[half];
            const double d = distance(eyes), raw = distance(estimates);
            eyesFound[half] += d <= kEyeReach;
            estimatesFound[half] += raw <= kEyeReach;
            text = fmt::format("{:.3f} c={:.2f} (estimate {:.3f} raw {:.2f})", d,
                               eyes.empty() ? 0.0 : eyes.front().confidence.value_or(0), raw,
                               estimates.empty() ? 0.0 : estimates.front().confidence.value_or(0));
        }
        bool outside = false;
        for (const auto& e : eyes)
            if (e.confidence.value_or(0) >= kReliableEye && !Rules::inside(e.box.centerPoint(), a.head, 0.03))
                outside = true;
        if (p.name == "eagle") {
            // The eagle's annotated eye, from the head's eye crop into the photo.
            const auto crop = Rules::eyeCropBox(a.head);
            const ZuzazadeZidevPoint annotated{crop.x + crop.width * a.eyes[0].x, crop.y + crop.height * a.eyes[0].y};
            for (const auto& e : eyes) {
                const auto c = e.box.centerPoint();
                const double d = std::hypot((c.x - annotated.x) * image.width(), (c.y - annotated.y) * image.height()) /
                                 (crop.width * image.width());
                if (d <= kEyeReach) eagleEye = std::max(eagleEye.value_or(0), e.confidence.value_or(0));
            }
        } else {
            ++stamps;
            eyesOutsideHead += outside;
        }
        std::cout << fmt::format("  {:<24} head {:<4} eye {}{}{}\n", p.name,
                                 head ? (headOnHead ? "on" : "off") : "none", text,
                                 outside ? "  eye outside the head" : "", half ? "  (held back)" : "");
    }
    std::vector<std::string> falseEyes;
    for (const auto& p : negatives) {
        if (!p.name.starts_with("darknet/") || p.name == "darknet/scream.jpg") continue;
        const auto eyes = chainEyes(p.image);
        const double top = eyes.empty() ? 0 : eyes.front().confidence.value_or(0);
        std::cout << fmt::format("  {:<24} top eye {:.2f}\n", p.name, top);
        if (top >= kReliableEye) falseEyes.push_back(p.name);
    }
    for (int half : {0, 1})
        std::cout << fmt::format("eye chain, {} half: eye within {} crop widths {}/{} (estimates read raw {}/{}); "
                                 "estimated head centred on the annotated head {}/{}\n",
                                 half ? "held-back" : "fitted", kEyeReach, eyesFound[half], withEye[half],
                                 estimatesFound[half], withEye[half], headsOnHead[half], stampsOf[half]);
    std::cout << fmt::format("eye chain: {}/{} within {} crop widths (estimates read raw {}/{}); {}/{} with an eye >= "
                             "{} outside the head; {} of the darknet photos with one; eagle's eye {:.2f}; highest eye "
                             "anywhere {:.2f}\n",
                             eyesFound[0] + eyesFound[1], withEye[0] + withEye[1], kEyeReach,
                             estimatesFound[0] + estimatesFound[1], withEye[0] + withEye[1], eyesOutsideHead, stamps,
                             kReliableEye, falseEyes.size(), eagleEye.value_or(0), highestEye);
    EXPECT_EQ(withEye[0] + withEye[1], 16);
    if (!estimatesReachTheFloor()) {
        EXPECT_LT(highestEye, kReliableEye) << "the eye calibration keeps estimates under the floor";
        EXPECT_GE(headsOnHead[0] + headsOnHead[1], 24);
        EXPECT_GE(estimatesFound[0] + estimatesFound[1], 12);
        return;
    }
    EXPECT_GE(eyesFound[0] + eyesFound[1], 12);
    EXPECT_LE(eyesOutsideHead, 1);
    EXPECT_TRUE(falseEyes.empty()) << fmt::format("{}", fmt::join(falseEyes, ", "));
    EXPECT_GE(eagleEye.value_or(0), kReliableEye);
}

}  // namespace
}  // namespace judgement_accuracy_test
}  // namespace kelvora
