// Fits the built-in pack's confidence calibration on labelled real photos and
// prints it as JSON: {"birdness": {calibration object}, "subject": {...}}, the
// "calibration" objects of those artifacts' metadata. tools/fit-calibration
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
//   photos of other things (fish, insects, plants, objects). Raw scores under
//   the decoder's threshold are read through a temporary gentle map and
//   inverted.
//
// Deterministic: same photos and pack, same output.
//
// Usage: kelvora_fit_calibration RELEASE_DIR   (the converted pack's folder)

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/work_pools.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/judgement_photos.h"

namespace fs = std::filesystem;
using namespace kelvora;

namespace {

// The temporary map the subject scores are read through: gentle enough that
// every raw score above 1e-4 clears the decoder's 0.12, and invertible.
constexpr double kReadSlope = 0.1;
constexpr double kReadIntercept = 4;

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

}  // namespace

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;  // stops the workers before static objects go
    if (argc != 2) {
        std::cerr << "usage: kelvora_fit_calibration RELEASE_DIR\n";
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
    const fs::path subject = copyWithCalibration(
        release / "subject.kmodel", work,
        {{"subject", {{"logistic", {{"slope", kReadSlope}, {"intercept", kReadIntercept}}}}}});

    std::vector<Sample> birdFit, birdHeld, subjectFit, subjectHeld;
    auto add = [&](const std::vector<judgement::LabelledPhoto>& photos) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const auto& p = photos[i];
            double raw = 0;
            if (auto c = ZuzazadeZidevCoreMLPredictor::classifyWithReceipt(p.image, birdness))
                for (const auto& k : c->classifications)
                    if (k.label == "bird") raw = k.confidence;
            double top = 0;
            if (auto s = ZuzazadeZidevCoreMLPredictor::predict(p.image, subject, std::set{ZuzazadeZidevBoxKind::subject}))
                if (!s->empty()) top = 1 / (1 + std::exp(-(logit(*s->front().confidence) - kReadIntercept) / kReadSlope));
            const bool held = judgement::heldBack(i);
            (held ? birdHeld : birdFit).push_back({logit(raw), p.bird, p.name});
            // Non-mammal animals are neither: the detector has no class for them.
            const bool otherAnimal = !p.subjectAnimal && p.name.starts_with("animals/");
            if (!otherAnimal) (held ? subjectHeld : subjectFit).push_back({logit(top), p.subjectAnimal, p.name});
            std::cerr << fmt::format("  {:<48} bird {:.4f}  subject {:.4f}{}\n", p.name, raw, top, held ? "  (held back)" : "");
        }
    };
    add(*birds);
    add(*negatives);
    fs::remove_all(work);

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

    auto round = [](double v) { return std::round(v * 1e4) / 1e4; };
    nlohmann::json out;
    out["birdness"] = {{"bird", {{"logistic", {{"intercept", round(bb)}, {"slope", round(ba)}}}}},
                       {"not_bird", {{"logistic", {{"intercept", round(-bb)}, {"slope", round(ba)}}}}}};
    out["subject"] = {{"subject", {{"logistic", {{"intercept", round(sb)}, {"slope", round(sa)}}}}}};
    std::cout << out.dump(2) << "\n";
    return 0;
}
