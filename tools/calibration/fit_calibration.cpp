// Fits the built-in pack's confidence calibration on labelled real photos and
// prints it as JSON: {"birdness": {calibration object}, "subject": {...},
// "eye": {...}}, the "calibration" objects of those artifacts' metadata, and
// "head": {"upperFraction", "lowerFade", "logisticMidpoint"} and
// "eyeDetector": {"centreSigma"},
// the head and eye detectors' fitted priors. tools/fit-calibration
// writes it to tools/calibration/builtin-calibration.json, which
// tools/fetch-builtin-models puts into the pack.
//
// Photos: tests/engine/modelpacks/judgement_photos.h (birds and negatives
// from the setup cache). Every other photo of each list is held back; the fit
// uses the rest, and both halves are reported on stderr.
//
// - bird / not_bird: a logistic map on the log-odds of the raw bird score
//   through two operating points (fitOperatingPoints); not_bird gets the
//   mirrored map, so the two stay complementary.
// - subject: the same on each photo's top subject score; positives the photos
//   with an animal of the detector's classes (birds, mammals), negatives the
//   photos of other things (fish, insects, plants, objects). A photo where
//   the detector gives no box at its minimum score (read raw, as the
//   decoding reads it) scores 0.
// - the second look (the subject detector's look again at its best
//   candidate's region when the first finds no subject at the floor) is read
//   through the subject map; its figures are reported beside a map fitted on
//   the second-look scores alone.
// - head: the estimated head's upper-part prior (upperFraction, lowerFade of
//   the head detector's metadata), chosen from a small grid as the setting
//   whose chain puts the estimated head's centre on the annotated head in the
//   most birds of the fitted half (ties: the earlier setting of the grid);
// - the head's logisticMidpoint, chosen from a small grid as the setting that
//   keeps the most estimated heads on the annotated head of the fitted half,
//   then gives a real eye on the most birds of it (with the best setting of
//   the eye's grid), then has the fewest heads at the reliable-head mark
//   0.45 off it;
// - the eye detector's centreSigma, chosen from a small grid as the setting
//   whose chain (with the head just chosen) gives a real eye on the most
//   birds of the fitted half;
// - eye: the eyes the whole chain gives (birdness, subject, estimated head,
//   eye, with the maps just fitted and the eye read raw) on every photo, each
//   with the context the chain read it in (the head's confidence, the
//   photo's birdness, the subject's confidence) and labelled a real eye when
//   it lies within 0.08 crop widths of an annotated one and a false eye when
//   it lies outside the annotated head or on a photo without a bird (others,
//   inside a head but off its eye, are left out of the fit). The map is the
//   logistic map with context of the most likelihood on the fitted half,
//   its slope positive and context weights at least 0 (so it never falls
//   when the score or a context value rises), with a small ridge on each
//   term scaled by the term's spread. A map of the raw score alone, fitted
//   the same way, is reported beside it, both halves with their mean log
//   loss and reliability (per band of the map's value, the share of real
//   eyes). The chain is then run again with each map in the eye artifact
//   and judged by the eye gates as the accuracy test judges it; the map is
//   held under the eye floor 0.35 (its ceiling 0.34) while the chain does
//   not meet them with it (the estimates then never count as eye evidence).
//
// Deterministic: same photos and pack, same output.
//
// Usage: kelvora_fit_calibration RELEASE_DIR [--keep-priors]
//   RELEASE_DIR the converted pack's folder; --keep-priors keeps the pack's
//   head and eye priors instead of choosing them from the grids (quicker,
//   for refitting the maps alone).

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/judgement_photos.h"

namespace fs = std::filesystem;
using namespace kelvora;

namespace {

double logit(double p) {
    p = std::clamp(p, 1e-6, 1 - 1e-6);
    return std::log(p / (1 - p));
}

struct Sample {
    double z;     // log-odds of the raw score
    bool positive;
    std::string name;
};

// A quantile of the log-odds of one class: the midpoint between the values
// ranked `k` and `k + 1`, so that exactly k samples lie on one side.
double between(std::vector<double> z, std::size_t k) {
    std::ranges::sort(z);
    k = std::min(k, z.size() - 1);
    if (k == 0) return z[0] - 0.5;
    return (z[k - 1] + z[k]) / 2;
}

std::vector<double> logOdds(const std::vector<Sample>& samples, bool positive) {
    std::vector<double> z;
    for (const auto& s : samples)
        if (s.positive == positive) z.push_back(s.z);
    return z;
}

// The logistic map through two operating points of the fitted half: the
// raw score under which at most `positiveShare` of the positives fall maps
// to `low`, the raw score over which at most `negativeShare` of the negatives
// lie maps to `high`. A log-likelihood fit cannot give both where the raw
// scores of the classes overlap; these points are what the analysis's rules
// read. Without room between the points, the slope falls back to 1 through
// the lower point.
std::pair<double, double> fitOperatingPoints(const std::vector<Sample>& samples, double positiveShare, double low,
                                             double negativeShare, double high) {
    const auto positives = logOdds(samples, true), negatives = logOdds(samples, false);
    const double zLow = between(positives, static_cast<std::size_t>(positiveShare * positives.size()));
    double zHigh = between(negatives, negatives.size() - static_cast<std::size_t>(negativeShare * negatives.size()));
    double a = 1;
    if (zHigh > zLow + 1e-3) a = (logit(high) - logit(low)) / (zHigh - zLow);
    a = std::clamp(a, 0.05, 50.0);
    return {a, logit(low) - a * zLow};
}

void report(const char* what, const std::vector<Sample>& samples, double a, double b, double positiveMark,
            double negativeMark) {
    int positives = 0, negatives = 0, positivesBelow = 0, negativesAbove = 0;
    double loss = 0;
    for (const auto& s : samples) {
        const double p = 1 / (1 + std::exp(-(a * s.z + b)));
        loss -= std::log(std::clamp(s.positive ? p : 1 - p, 1e-12, 1.0));
        if (s.positive) {
            ++positives;
            positivesBelow += p <= positiveMark;
        } else {
            ++negatives;
            negativesAbove += p >= negativeMark;
        }
    }
    std::cerr << fmt::format("  {:<10} positives {:>3}, at or under {:.2f}: {:>2};  negatives {:>3}, at or over {:.2f}: "
                             "{:>2};  mean log loss {:.3f}\n",
                             what, positives, positiveMark, positivesBelow, negatives, negativeMark, negativesAbove,
                             loss / std::max<std::size_t>(samples.size(), 1));
}

// A copy of an artifact folder with its calibration replaced.
fs::path copyWithCalibration(const fs::path& artifact, const fs::path& into, const nlohmann::json& calibration) {
    const fs::path copy = into / artifact.filename();
    fs::remove_all(copy);
    fs::copy(artifact, copy, fs::copy_options::recursive);
    auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(copy);
    if (!metadata) throw std::runtime_error("no metadata in " + artifact.string());
    if (calibration.is_null()) metadata->erase(std::string(confidenceCalibrationKey));
    else (*metadata)[std::string(confidenceCalibrationKey)] = calibration;
    fs::remove(copy / "metadata.json");
    std::ofstream(copy / "metadata.json") << metadata->dump(2) << "\n";
    return copy;
}


double rounded(double v) { return std::round(v * 1e4) / 1e4; }

// The eye floor of the scores, and the ceiling of the eye map while the chain
// does not meet the eye gates with it.
constexpr double kEyeFloor = 0.35;
constexpr double kHeldUnderFloor = 0.34;

// One eye the chain gave: its raw score and the context the chain read it
// in, whether it is a real eye, whether its photo was held back, and whether
// it lies outside the annotated head of a bird (false eyes on birds) or on a
// photo without a bird.
struct EyeSample {
    double raw;
    ConfidenceContext context;
    bool real;
    bool held;
    bool onBird;
    std::string name;
    bool leftOut = false;  // inside the annotated head but off its eye: neither real nor false
};

// The eye map: a logistic map on the raw score's log-odds and the context
// values, with a positive slope and weights of at least 0, so it never
// falls when the raw score or a context value rises.
ConfidenceCalibration eyeMap(double slope, double intercept, const std::array<double, 3>& weights,
                             double ceiling = 1) {
    ConfidenceCalibration c;
    c.form = ConfidenceCalibration::Form::logisticWithContext;
    c.slope = slope;
    c.intercept = intercept;
    c.contextWeights = weights;
    c.ceiling = ceiling;
    return c;
}

// The maximum-likelihood map of the samples (real eye or not) under those
// bounds, with a small ridge on the slope and weights so that a context that
// happens to separate a handful of samples does not run off: projected
// coordinate-wise Newton steps on the convex log loss, a fixed number of
// sweeps from a fixed start, so the same samples give the same map.
ConfidenceCalibration fitEyeMap(const std::vector<EyeSample>& samples, bool withContext) {
    constexpr std::size_t kTerms = 5;  // slope, intercept, head, bird, subject
    constexpr double kRidge = 1;       // on each term scaled by its spread over the samples
    std::vector<std::array<double, kTerms>> x;
    std::vector<double> y;
    for (const auto& e : samples) {
        if (e.leftOut) continue;
        x.push_back({logit(e.raw), 1.0, e.context.value(0), e.context.value(1), e.context.value(2)});
        y.push_back(e.real ? 1.0 : 0.0);
    }
    // The ridge weighs each term's coefficient by the variance of its term,
    // so a context whose values spread little (the calibrated birdness lies
    // within a few tenths) is held no more than the raw score.
    std::array<double, kTerms> ridge{};
    for (std::size_t k = 0; k < kTerms; ++k) {
        if (k == 1 || x.empty()) continue;
        double mean = 0, square = 0;
        for (const auto& row : x) mean += row[k] / static_cast<double>(x.size());
        for (const auto& row : x) square += (row[k] - mean) * (row[k] - mean) / static_cast<double>(x.size());
        ridge[k] = kRidge * square;
    }
    std::array<double, kTerms> theta{1, 0, 0, 0, 0};
    const std::array<double, kTerms> lower{0.01, -1000, 0, 0, 0};
    const double most = withContext ? ConfidenceCalibration::maximumContextWeight : 0;
    const std::array<double, kTerms> upper{50, 1000, most, most, most};
    std::vector<double> t(x.size());
    auto linear = [&] {
        for (std::size_t i = 0; i < x.size(); ++i) {
            t[i] = 0;
            for (std::size_t k = 0; k < kTerms; ++k) t[i] += theta[k] * x[i][k];
        }
    };
    linear();
    for (int sweep = 0; sweep < 400; ++sweep)
        for (std::size_t k = 0; k < kTerms; ++k) {
            double g = ridge[k] * theta[k], h = ridge[k] + 1e-9;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double p = 1 / (1 + std::exp(-t[i]));
                g += (p - y[i]) * x[i][k];
                h += p * (1 - p) * x[i][k] * x[i][k];
            }
            const double next = std::clamp(theta[k] - g / h, lower[k], upper[k]);
            const double step = next - theta[k];
            theta[k] = next;
            for (std::size_t i = 0; i < x.size(); ++i) t[i] += step * x[i][k];
        }
    return eyeMap(rounded(theta[0]), rounded(theta[1]), {rounded(theta[2]), rounded(theta[3]), rounded(theta[4])});
}

void reportEyes(const char* what, const std::vector<EyeSample>& eyes, bool held, const ConfidenceCalibration& map,
                bool withContext) {
    int real = 0, falseOnBirds = 0, falseOnOthers = 0, falseAtFloor = 0, realAtFloor = 0;
    double expected = 0, loss = 0;
    int n = 0;
    for (const auto& e : eyes) {
        if (e.held != held || e.leftOut) continue;
        const double p = map.apply(e.raw, withContext ? e.context : ConfidenceContext{});
        ++n;
        expected += p;
        loss -= std::log(std::clamp(e.real ? p : 1 - p, 1e-12, 1.0));
        if (e.real) {
            ++real;
            realAtFloor += p >= kEyeFloor;
        } else {
            (e.onBird ? falseOnBirds : falseOnOthers) += 1;
            falseAtFloor += p >= kEyeFloor;
        }
    }
    std::cerr << fmt::format("  {:<10} eyes {:>3}: real {:>2} (expected by the map {:.1f}), false {:>2} on birds outside "
                             "the head and {:>2} on other photos;  at or over 0.35: real {}, false {};  mean log loss "
                             "{:.3f}\n",
                             what, n, real, expected, falseOnBirds, falseOnOthers, realAtFloor, falseAtFloor,
                             loss / std::max(n, 1));
    // Reliability: per band of the map's value, the eyes in it, the mean
    // value and the share that are real.
    constexpr double bands[] = {0, 0.1, 0.2, 0.35, 0.5, 1.0001};
    std::string line;
    for (std::size_t b = 0; b + 1 < std::size(bands); ++b) {
        int count = 0, reals = 0;
        double sum = 0;
        for (const auto& e : eyes) {
            if (e.held != held || e.leftOut) continue;
            const double p = map.apply(e.raw, withContext ? e.context : ConfidenceContext{});
            if (p < bands[b] || p >= bands[b + 1]) continue;
            ++count;
            sum += p;
            reals += e.real;
        }
        line += fmt::format("  [{:.2f}, {:.2f}): {:>2} eyes, mean {:.2f}, real {:.2f};", bands[b], std::min(bands[b + 1], 1.0),
                            count, count ? sum / count : 0.0, count ? static_cast<double>(reals) / count : 0.0);
    }
    std::cerr << fmt::format("  {:<10} reliability:{}\n", what, line);
}

}  // namespace

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;  // stops the workers before static objects go
    const bool keepPriors = argc == 3 && std::string_view(argv[2]) == "--keep-priors";
    if (argc != 2 && !keepPriors) {
        std::cerr << "usage: kelvora_fit_calibration RELEASE_DIR [--keep-priors]\n";
        return 2;
    }
    const fs::path release = argv[1];
    auto birds = judgement::birdPhotos();
    auto negatives = judgement::negativePhotos();
    if (!birds || !negatives) {
        std::cerr << "fit-calibration: " << (birds ? negatives.error() : birds.error()) << "\n";
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / fmt::format("kelvora-fit-calibration-{}", ::getpid());
    fs::create_directories(work);
    const fs::path birdness = copyWithCalibration(release / "birdness.kmodel", work, nullptr);
    const fs::path subject = copyWithCalibration(release / "subject.kmodel", work, nullptr);

    std::vector<Sample> birdFit, birdHeld, subjectFit, subjectHeld;
    // Each photo's raw top subject score at the first look and at the second
    // (taken when the first's calibrated score is under the floor).
    struct Looks {
        double first;
        double second;
        bool positive;
        bool held;
    };
    std::vector<Looks> looks;
    auto add = [&](const std::vector<judgement::LabelledPhoto>& photos) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const auto& p = photos[i];
            double raw = 0;
            if (auto c = ZuzazadeZidevCoreMLPredictor::classifyWithReceipt(p.image, birdness))
                for (const auto& k : c->classifications)
                    if (k.label == "bird") raw = k.confidence;
            double top = 0;
            std::optional<ZuzazadeZidevBox> best;
            if (auto s = ZuzazadeZidevCoreMLPredictor::predict(p.image, subject, std::set{ZuzazadeZidevBoxKind::subject}))
                if (!s->empty()) {
                    top = *s->front().confidence;
                    best = s->front().box;
                }
            double second = 0;
            if (auto look = ZuzazadeZidevSubjectFinders::secondLook(p.image, best))
                if (auto s = ZuzazadeZidevCoreMLPredictor::predict(look->image, subject, std::set{ZuzazadeZidevBoxKind::subject}))
                    if (!s->empty()) second = *s->front().confidence;
            const bool held = judgement::heldBack(i);
            (held ? birdHeld : birdFit).push_back({logit(raw), p.bird, p.name});
            // Non-mammal animals are neither: the detector has no class for them.
            const bool otherAnimal = !p.subjectAnimal && p.name.starts_with("animals/");
            if (!otherAnimal) {
                (held ? subjectHeld : subjectFit).push_back({logit(top), p.subjectAnimal, p.name});
                looks.push_back({logit(top), logit(second), p.subjectAnimal, held});
            }
            std::cerr << fmt::format("  {:<48} bird {:.4f}  subject {:.4f}{}\n", p.name, raw, top, held ? "  (held back)" : "");
        }
    };
    add(*birds);
    add(*negatives);

    // Birdness: at most 1 in 17 birds under 0.4 ("likely non-bird" from
    // not_bird 0.6), at most 8 % of the negatives at 0.5 or more ("bird").
    const auto [ba, bb] = fitOperatingPoints(birdFit, 1.0 / 17, 0.4, 0.08, 0.5);
    // Subject: at most 1 in 17 animals under the subject floor 0.4, at most a
    // quarter of the other photos over 0.5.
    const auto [sa, sb] = fitOperatingPoints(subjectFit, 1.0 / 17, 0.4, 0.25, 0.5);
    std::cerr << fmt::format("bird: slope {:.4f} intercept {:.4f}; subject: slope {:.4f} intercept {:.4f}\n", ba, bb, sa,
                             sb);
    std::cerr << "fitted half (bird: positives at or under 0.40 are \"likely non-bird\", negatives at or over 0.50 are "
                 "labelled \"bird\"; subject: the 0.40 floor):\n";
    report("bird", birdFit, ba, bb, 0.4, 0.5);
    report("subject", subjectFit, sa, sb, 0.4, 0.4);
    std::cerr << "held-back half:\n";
    report("bird", birdHeld, ba, bb, 0.4, 0.5);
    report("subject", subjectHeld, sa, sb, 0.4, 0.4);

    // The second look: taken where the first look's calibrated top score is
    // under the floor; its scores read through the subject map, and through a
    // map fitted on them alone by the same rule, for comparison.
    std::vector<Sample> secondFit, secondHeld;
    for (const auto& l : looks)
        if (1 / (1 + std::exp(-(sa * l.first + sb))) < ZuzazadeZidevSubjectFinders::secondLookBelow)
            (l.held ? secondHeld : secondFit).push_back({l.second, l.positive, ""});
    const auto [la, lb] = fitOperatingPoints(secondFit, 1.0 / 17, 0.4, 0.25, 0.5);
    std::cerr << fmt::format("second look (photos whose first look has no subject at 0.40): own map slope {:.4f} "
                             "intercept {:.4f}\n",
                             la, lb);
    std::cerr << "  through the subject map:\n";
    report("fitted", secondFit, sa, sb, 0.4, 0.4);
    report("held back", secondHeld, sa, sb, 0.4, 0.4);
    std::cerr << "  through its own map:\n";
    report("fitted", secondFit, la, lb, 0.4, 0.4);
    report("held back", secondHeld, la, lb, 0.4, 0.4);

    // Eyes through the whole chain, with the maps just fitted and the eye
    // read raw. The copies go to a folder of their own: loaded models are
    // kept by path.
    const fs::path chain = work / "chain";
    fs::create_directories(chain);
    const fs::path fittedBirdness = copyWithCalibration(
        release / "birdness.kmodel", chain,
        {{"bird", {{"logistic", {{"intercept", rounded(bb)}, {"slope", rounded(ba)}}}}},
         {"not_bird", {{"logistic", {{"intercept", rounded(-bb)}, {"slope", rounded(ba)}}}}}});
    const fs::path fittedSubject = copyWithCalibration(
        release / "subject.kmodel", chain, {{"subject", {{"logistic", {{"intercept", rounded(sb)}, {"slope", rounded(sa)}}}}}});
    fs::path rawEye;  // the eye copy the chain reads, set per grid setting below
    // The chain's result on one photo with a given head artifact; none when
    // the birdness stops it or the chain fails.
    auto chainResult = [&](const Image& image, const fs::path& head) -> std::optional<ZuzazadeZidevAutolabelResult> {
        const auto bird = ZuzazadeZidevSubjectFinders::classifyBirdness(image, fittedBirdness);
        if (bird && bird->label == "not_bird" &&
            bird->notBirdConfidence.value_or(0) >= ImportAIAnalyzer::nonBirdSkipThreshold &&
            bird->birdConfidence.value_or(0) <= *bird->notBirdConfidence)
            return std::nullopt;
        ZuzazadeZidevAutoLabelRequest q;
        q.imageURL = "/nonexistent/photo.jpg";
        q.displayImage = image;
        q.modelURL = fittedSubject;
        q.headModelURL = head;
        q.eyeModelURL = rawEye;
        q.birdClassification = bird;
        q.allowModelFailureFallback = true;
        if (auto r = ZuzazadeZidevAutoLabeler::analyze(q)) return std::move(*r);
        return std::nullopt;
    };
    auto chainBoxes = [&](const Image& image, const fs::path& head) {
        auto r = chainResult(image, head);
        return r ? std::move(r->suggestedBoxes) : std::vector<ZuzazadeZidevSuggestedBox>{};
    };

    // The eye detector read raw with the k-th centreSigma of its grid, in a
    // copy of its own (loaded models are kept by path). The head's grid runs
    // with the first, so a second fit starts where the first did.
    std::vector<double> eyeGrid{0.3, 0.4, 0.5, 0.7, 1.0};
    // With --keep-priors, each grid holds only the pack's own setting.
    auto packParameter = [&](const char* artifact, const char* name) {
        auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(release / artifact);
        if (!metadata) throw std::runtime_error(std::string("no metadata in ") + artifact);
        return (*metadata)["classicalDetector"]["parameters"][name].get<double>();
    };
    if (keepPriors) eyeGrid = {packParameter("eye.kmodel", "centreSigma")};
    auto eyeCopy = [&](std::size_t k) {
        const fs::path folder = work / fmt::format("eye-{}", k);
        fs::create_directories(folder);
        const fs::path eye = copyWithCalibration(release / "eye.kmodel", folder, nullptr);
        auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(eye);
        if (!metadata) throw std::runtime_error("no metadata in the eye artifact");
        (*metadata)["classicalDetector"]["parameters"]["centreSigma"] = eyeGrid[k];
        fs::remove(eye / "metadata.json");
        std::ofstream(eye / "metadata.json") << metadata->dump(2) << "\n";
        return eye;
    };
    rawEye = eyeCopy(0);

    // The head prior: each setting of the grid in a copy of its own (loaded
    // models are kept by path), judged by where the chain's head lands.
    const auto annotations = judgement::birdAnnotations();
    std::vector<std::pair<double, double>> headGrid{{0.10, 0.03}, {0.10, 0.06}, {0.10, 0.10}, {0.15, 0.03},
                                                          {0.15, 0.06}, {0.15, 0.10}, {0.20, 0.03}, {0.20, 0.06},
                                                          {0.20, 0.10}, {0.25, 0.06}, {0.35, 0.12}};
    if (keepPriors)
        headGrid = {{packParameter("head.kmodel", "upperFraction"), packParameter("head.kmodel", "lowerFade")}};
    // The head's midpoints to choose from (below); the prior's grid runs with
    // the first, so a second fit starts where the first did.
    std::vector<double> midpointGrid{0.30, 0.35, 0.40, 0.45, 0.50, 0.55};
    if (keepPriors) midpointGrid = {packParameter("head.kmodel", "logisticMidpoint")};
    fs::path fittedHead;
    std::pair<double, double> chosenPrior;
    int bestOnHead = -1;
    std::cerr << "head: estimated head centred on the annotated head, fitted / held-back half:\n";
    for (std::size_t k = 0; k < headGrid.size(); ++k) {
        const auto [upper, fade] = headGrid[k];
        const fs::path folder = work / fmt::format("head-{}", k);
        fs::create_directories(folder);
        const fs::path head = folder / "head.kmodel";
        fs::copy(release / "head.kmodel", head, fs::copy_options::recursive);
        auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(head);
        if (!metadata) throw std::runtime_error("no metadata in the head artifact");
        (*metadata)["classicalDetector"]["parameters"]["upperFraction"] = upper;
        (*metadata)["classicalDetector"]["parameters"]["lowerFade"] = fade;
        (*metadata)["classicalDetector"]["parameters"]["logisticMidpoint"] = midpointGrid.front();
        fs::remove(head / "metadata.json");
        std::ofstream(head / "metadata.json") << metadata->dump(2) << "\n";
        int onHead[2]{}, count[2]{};
        for (std::size_t i = 0; i < birds->size() && i < annotations.size(); ++i) {
            const int half = judgement::heldBack(i);
            ++count[half];
            for (const auto& b : chainBoxes((*birds)[i].image, head))
                if (b.kind == ZuzazadeZidevBoxKind::head) {
                    onHead[half] += ZuzazadeZidevHeadEyeRules::inside(b.box.centerPoint(), annotations[i].head, 0);
                    break;
                }
        }
        std::cerr << fmt::format("  upperFraction {:.2f} lowerFade {:.2f}: {}/{}, {}/{}\n", upper, fade, onHead[0],
                                 count[0], onHead[1], count[1]);
        if (onHead[0] > bestOnHead) {
            bestOnHead = onHead[0];
            fittedHead = head;
            chosenPrior = headGrid[k];
        }
    }
    std::cerr << fmt::format("head: chosen upperFraction {:.2f} lowerFade {:.2f}\n", chosenPrior.first,
                             chosenPrior.second);

    // Birds of each half with an annotated eye (count) and those on which the
    // chain, with this head and the current raw eye, gives a real eye (real).
    auto birdsWithARealEye = [&](const fs::path& head) {
        std::array<int, 2> real{}, count{};
        for (std::size_t i = 0; i < birds->size() && i < annotations.size(); ++i) {
            const auto& a = annotations[i];
            if (a.eyes.empty()) continue;
            const int half = judgement::heldBack(i);
            ++count[half];
            const auto& image = (*birds)[i].image;
            const auto crop = ZuzazadeZidevHeadEyeRules::eyeCropBox(a.head);
            const double aspect = crop.height * image.height() / (crop.width * image.width());
            for (const auto& b : chainBoxes(image, head)) {
                if (b.kind != ZuzazadeZidevBoxKind::eye) continue;
                const auto c = b.box.centerPoint();
                const double px = (c.x - crop.x) / crop.width, py = (c.y - crop.y) / crop.height;
                bool near = false;
                for (const auto& e : a.eyes) near |= std::hypot(px - e.x, (py - e.y) * aspect) <= 0.08;
                real[half] += near;
                if (near) break;
            }
        }
        return std::pair{real, count};
    };

    // The head's logistic midpoint, chosen with the prior just chosen: of the
    // settings that keep the most estimated heads on the annotated head of
    // the fitted birds, the one whose chain gives a real eye on the most
    // fitted birds (with the best centreSigma of the eye's grid: the head is
    // there to lead to the eye), then the one with the fewest heads at the
    // reliable-head mark 0.45 that lie off it (the earlier one on a tie). A
    // head under 0.2 is dropped, so a higher midpoint loses heads; a lower
    // one lets wrong heads pass the mark.
    double chosenMidpoint = midpointGrid.front();
    {
        std::tuple<int, int, int> best{-1, -1, 0};
        fs::path chosen;
        std::cerr << "head: on the annotated head, and at 0.45 off it, fitted / held-back half:\n";
        for (std::size_t k = 0; k < midpointGrid.size(); ++k) {
            const fs::path folder = work / fmt::format("head-midpoint-{}", k);
            fs::create_directories(folder);
            const fs::path head = folder / "head.kmodel";
            fs::copy(fittedHead, head, fs::copy_options::recursive);
            auto metadata = ZuzazadeZidevCoreMLPredictor::compiledMetadata(head);
            if (!metadata) throw std::runtime_error("no metadata in the head artifact");
            (*metadata)["classicalDetector"]["parameters"]["logisticMidpoint"] = midpointGrid[k];
            fs::remove(head / "metadata.json");
            std::ofstream(head / "metadata.json") << metadata->dump(2) << "\n";
            int onHead[2]{}, reliableOff[2]{};
            for (std::size_t i = 0; i < birds->size() && i < annotations.size(); ++i) {
                const int half = judgement::heldBack(i);
                for (const auto& b : chainBoxes((*birds)[i].image, head))
                    if (b.kind == ZuzazadeZidevBoxKind::head) {
                        const bool on = ZuzazadeZidevHeadEyeRules::inside(b.box.centerPoint(), annotations[i].head, 0);
                        onHead[half] += on;
                        reliableOff[half] += !on && b.confidence.value_or(0) >= 0.45;
                        break;
                    }
            }
            std::array<int, 2> eyes{};
            for (std::size_t e = 0; e < eyeGrid.size(); ++e) {
                rawEye = eyeCopy(e);
                const auto real = birdsWithARealEye(head).first;
                if (real[0] > eyes[0]) eyes = real;
            }
            std::cerr << fmt::format("  logisticMidpoint {:.2f}: on {}, {}; real eye {}, {}; at 0.45 off {}, {}\n",
                                     midpointGrid[k], onHead[0], onHead[1], eyes[0], eyes[1], reliableOff[0],
                                     reliableOff[1]);
            const std::tuple<int, int, int> score{onHead[0], eyes[0], -reliableOff[0]};
            if (score > best) {
                best = score;
                chosenMidpoint = midpointGrid[k];
                chosen = head;
            }
        }
        fittedHead = chosen;
        std::cerr << fmt::format("head: chosen logisticMidpoint {:.2f}\n", chosenMidpoint);
    }

    // The eye detector's pull to the centre of the estimated head's crop
    // (its centreSigma), chosen likewise with the head just chosen: the
    // setting whose chain gives a real eye (within 0.08 crop widths of an
    // annotated one) on the most fitted birds, the earlier one on a tie.
    double chosenSigma = eyeGrid.front();
    int bestReal = -1;
    std::cerr << "eye: birds with a real eye, fitted / held-back half:\n";
    for (std::size_t k = 0; k < eyeGrid.size(); ++k) {
        rawEye = eyeCopy(k);
        const auto [real, count] = birdsWithARealEye(fittedHead);
        std::cerr << fmt::format("  centreSigma {:.2f}: {}/{}, {}/{}\n", eyeGrid[k], real[0], count[0], real[1], count[1]);
        if (real[0] > bestReal) {
            bestReal = real[0];
            chosenSigma = eyeGrid[k];
        }
    }
    std::cerr << fmt::format("eye: chosen centreSigma {:.2f}\n", chosenSigma);
    rawEye = work / fmt::format("eye-{}", std::ranges::find(eyeGrid, chosenSigma) - eyeGrid.begin()) / "eye.kmodel";

    // Each eye the chain gives (read raw) with the context it was read in.
    auto chainEyes = [&](const Image& image) {
        std::vector<std::pair<ZuzazadeZidevSuggestedBox, ConfidenceContext>> eyes;
        if (auto r = chainResult(image, fittedHead))
            for (const auto& b : r->suggestedBoxes) {
                if (b.kind != ZuzazadeZidevBoxKind::eye) continue;
                const auto c = std::ranges::find_if(r->eyeContexts, [&](const auto& e) {
                    return e.first.box == b.box && e.first.confidence == b.confidence;
                });
                eyes.emplace_back(b, c == r->eyeContexts.end() ? ConfidenceContext{} : c->second);
            }
        return eyes;
    };
    using Rules = ZuzazadeZidevHeadEyeRules;
    std::vector<EyeSample> eyes;
    int leftOut = 0;
    for (std::size_t i = 0; i < birds->size() && i < annotations.size(); ++i) {
        const auto& p = (*birds)[i];
        const auto& a = annotations[i];
        const auto crop = Rules::eyeCropBox(a.head);
        const double aspect = crop.height * p.image.height() / (crop.width * p.image.width());
        for (const auto& [e, context] : chainEyes(p.image)) {
            const auto c = e.box.centerPoint();
            const double px = (c.x - crop.x) / crop.width, py = (c.y - crop.y) / crop.height;
            double d = INFINITY;
            for (const auto& eye : a.eyes) d = std::min(d, std::hypot(px - eye.x, (py - eye.y) * aspect));
            const bool real = d <= 0.08;
            const bool offEye = !real && Rules::inside(c, a.head, 0.03);
            leftOut += offEye;
            eyes.push_back({e.confidence.value_or(0), context, real, judgement::heldBack(i), true, p.name, offEye});
        }
    }
    for (std::size_t i = 0; i < negatives->size(); ++i)
        for (const auto& [e, context] : chainEyes((*negatives)[i].image))
            eyes.push_back(
                {e.confidence.value_or(0), context, false, judgement::heldBack(i), false, (*negatives)[i].name});
    std::vector<EyeSample> eyeFit;
    for (const auto& e : eyes)
        if (!e.held) eyeFit.push_back(e);
    for (const auto& e : eyes)
        std::cerr << fmt::format("  eye {:<44} raw {:.3f} head {:.3f} bird {:.3f} subject {:.3f} {}{}\n", e.name, e.raw,
                                 e.context.value(0), e.context.value(1), e.context.value(2),
                                 e.real       ? "real"
                                 : e.leftOut  ? "in the head, off its eye (left out)"
                                 : e.onBird   ? "false, outside the head"
                                              : "false, no bird",
                                 e.held ? "  (held back)" : "");
    // The raw score alone, fitted the same way, for comparison.
    const auto rawOnly = fitEyeMap(eyeFit, false);
    auto eyeCalibration = fitEyeMap(eyeFit, true);
    std::cerr << fmt::format("eye: {} eyes inside an annotated head but off its eye left out\n", leftOut);
    std::cerr << fmt::format("eye map of the raw score alone: {}\n", rawOnly.toJson().dump());
    reportEyes("fitted", eyes, false, rawOnly, false);
    reportEyes("held back", eyes, true, rawOnly, false);
    std::cerr << fmt::format("eye map with context: {}\n", eyeCalibration.toJson().dump());
    reportEyes("fitted", eyes, false, eyeCalibration, true);
    reportEyes("held back", eyes, true, eyeCalibration, true);
    // Estimated eyes count as eye evidence only once the chain meets the eye
    // gates with the map, read as the accuracy test reads them: the whole
    // chain run again with the map in the eye artifact, on the birds and on
    // darknet's photos. Over the 16 birds with an annotated eye besides the
    // eagle, the chain's most confident eye lies within 0.08 crop widths of an
    // annotated one on at least 12; of the 34 cut-outs, at most one has an eye
    // of 0.35 or more outside its annotated head; darknet's dog, giraffe,
    // kite, horses and person get no eye of 0.35 or more; the eagle's eye
    // reaches 0.35. Until then the map is held just under the floor.
    int gateRuns = 0;
    auto gates = [&](const ConfidenceCalibration& map) {
        const fs::path folder = work / fmt::format("gate-{}", gateRuns++);
        fs::create_directories(folder);
        const fs::path chosenEye = rawEye;
        rawEye = copyWithCalibration(chosenEye, folder, {{"eye", map.toJson()}});
        auto sortedEyes = [&](const Image& image) {
            std::vector<ZuzazadeZidevSuggestedBox> list;
            for (auto& b : chainBoxes(image, fittedHead))
                if (b.kind == ZuzazadeZidevBoxKind::eye) list.push_back(std::move(b));
            std::ranges::stable_sort(list, [](const auto& a, const auto& b) {
                return a.confidence.value_or(0) > b.confidence.value_or(0);
            });
            return list;
        };
        int located[2]{}, withEye[2]{}, outside = 0;
        double eagle = 0;
        for (std::size_t i = 0; i < birds->size() && i < annotations.size(); ++i) {
            const auto& p = (*birds)[i];
            const auto& a = annotations[i];
            const auto list = sortedEyes(p.image);
            const auto crop = Rules::eyeCropBox(a.head);
            const double w = p.image.width(), h = p.image.height();
            if (p.name == "eagle") {
                for (const auto& e : list) {
                    const auto c = e.box.centerPoint();
                    for (const auto& eye : a.eyes)
                        if (std::hypot((c.x - crop.x - crop.width * eye.x) * w, (c.y - crop.y - crop.height * eye.y) * h) /
                                (crop.width * w) <= 0.08)
                            eagle = std::max(eagle, e.confidence.value_or(0));
                }
                continue;
            }
            bool out = false;
            for (const auto& e : list)
                out |= e.confidence.value_or(0) >= kEyeFloor && !Rules::inside(e.box.centerPoint(), a.head, 0.03);
            outside += out;
            if (a.eyes.empty()) continue;
            const int half = judgement::heldBack(i);
            ++withEye[half];
            if (list.empty()) continue;
            const auto c = list.front().box.centerPoint();
            const double px = (c.x - crop.x) / crop.width, py = (c.y - crop.y) / crop.height;
            const double aspect = crop.height * h / (crop.width * w);
            bool near = false;
            for (const auto& eye : a.eyes) near |= std::hypot(px - eye.x, (py - eye.y) * aspect) <= 0.08;
            located[half] += near;
        }
        std::vector<std::string> darknet;
        for (const auto& p : *negatives) {
            if (!p.name.starts_with("darknet/") || p.name == "darknet/scream.jpg") continue;
            const auto list = sortedEyes(p.image);
            if (!list.empty() && list.front().confidence.value_or(0) >= kEyeFloor) darknet.push_back(p.name);
        }
        rawEye = chosenEye;
        const int locatedAll = located[0] + located[1];
        const bool hold = locatedAll >= 12 && outside <= 1 && darknet.empty() && eagle >= kEyeFloor;
        std::cerr << fmt::format("  top eye within 0.08 crop widths on {} of {} birds ({} of {} fitted, {} of {} held "
                                 "back); cut-outs with an eye at 0.35 outside the head {}; darknet's photos with one "
                                 "{}; eagle's eye {:.3f}: gates {}\n",
                                 locatedAll, withEye[0] + withEye[1], located[0], withEye[0], located[1], withEye[1],
                                 outside, darknet.size(), eagle, hold ? "met" : "unmet");
        return hold;
    };
    std::cerr << "eye gates through the whole chain with the map of the raw score alone:\n";
    gates(rawOnly);
    std::cerr << "eye gates through the whole chain with the map with context:\n";
    const bool gatesHold = gates(eyeCalibration);
    if (!gatesHold) std::cerr << fmt::format("the eye map is held at {} at most\n", kHeldUnderFloor);
    if (!gatesHold) eyeCalibration.ceiling = kHeldUnderFloor;
    fs::remove_all(work);

    auto round = [](double v) { return rounded(v); };
    nlohmann::json out;
    out["birdness"] = {{"bird", {{"logistic", {{"intercept", round(bb)}, {"slope", round(ba)}}}}},
                       {"not_bird", {{"logistic", {{"intercept", round(-bb)}, {"slope", round(ba)}}}}}};
    out["subject"] = {{"subject", {{"logistic", {{"intercept", round(sb)}, {"slope", round(sa)}}}}}};
    out["eye"] = {{"eye", eyeCalibration.toJson()}};
    out["head"] = {{"upperFraction", chosenPrior.first}, {"lowerFade", chosenPrior.second},
                   {"logisticMidpoint", chosenMidpoint}};
    out["eyeDetector"] = {{"centreSigma", chosenSigma}};
    std::cout << out.dump(2) << "\n";
    return 0;
}
