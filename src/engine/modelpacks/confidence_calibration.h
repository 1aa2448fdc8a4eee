#pragma once
// The calibration of a model's confidences: a monotone map per output (a
// classifier label or a detector kind), declared under "calibration" in an
// artifact's metadata.json, that turns the network's raw scores into
// probabilities before anything reads them. Two forms:
//
//   {"logistic": {"slope": a, "intercept": b}}
//       p = 1 / (1 + exp(-(a x logit(x) + b))), x clamped to [1e-6, 1 - 1e-6];
//       a > 0 (Platt scaling on the raw score's log-odds)
//   {"piecewiseLinear": [[x0, y0], [x1, y1], ...]}
//       linear between the points, constant beyond the ends; 2 to 64 points,
//       x strictly increasing, y never decreasing, all within [0, 1]
//   {"logisticWithContext": {"slope": a, "intercept": b,
//                            "context": {"head": w, "bird": w, "subject": w},
//                            "ceiling": c}}
//       p = min(c, 1 / (1 + exp(-(a x logit(x) + b + sum of w x value)))),
//       the values those of the stage's context (ConfidenceContext), each
//       within [0, 1] and 0 when the stage does not give it; a > 0, every
//       w >= 0 and c in (0, 1] (1 when absent), so the map never falls when
//       the raw score or any context value rises
//
// Pure values; any thread.

#include <array>
#include <expected>
#include <iterator>
#include <string_view>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvora {

// What the analysis already knows about a photo when it runs a stage, read by
// a calibration with context: the confidence of the head whose crop the eye
// stage searches, the photo's birdness ("bird"), the confidence of the
// subject the crop lies in. Each within [0, 1]; absent reads as 0.
struct ConfidenceContext {
    std::optional<double> head;
    std::optional<double> bird;
    std::optional<double> subject;

    // The context names of the format, in this order.
    static constexpr std::string_view names[] = {"head", "bird", "subject"};
    // The value of the k-th name, clamped into [0, 1]; 0 when absent.
    double value(std::size_t k) const;

    friend bool operator==(const ConfidenceContext&, const ConfidenceContext&) = default;
};

struct ConfidenceCalibration {
    static constexpr std::size_t maximumPoints = 64;

    static constexpr double maximumContextWeight = 100;

    enum class Form { logistic, piecewiseLinear, logisticWithContext };
    Form form = Form::logistic;
    double slope = 1;
    double intercept = 0;
    std::vector<std::pair<double, double>> points;
    // logisticWithContext: the weight of each context name (ConfidenceContext::names order) and the ceiling.
    std::array<double, std::size(ConfidenceContext::names)> contextWeights{};
    double ceiling = 1;

    // The calibrated value of a raw confidence in its context (read only by
    // the form with context); NaN stays NaN.
    double apply(double raw, const ConfidenceContext& context = {}) const;

    // One entry's object; the error text when it is no monotone map.
    static std::expected<ConfidenceCalibration, std::string> fromJson(const nlohmann::json& entry);
    nlohmann::json toJson() const;

    friend bool operator==(const ConfidenceCalibration&, const ConfidenceCalibration&) = default;
};

// The calibrations of an artifact's outputs by name.
using ConfidenceCalibrations = std::map<std::string, ConfidenceCalibration>;

// The metadata key that holds them.
inline constexpr std::string_view confidenceCalibrationKey = "calibration";

// The "calibration" object of a metadata map: none when the key is absent;
// an error text when it is not an object, when an entry is no monotone map,
// or when it names an output not in `outputNames`.
std::expected<ConfidenceCalibrations, std::string> confidenceCalibrations(const nlohmann::json& metadata,
                                                                          const std::vector<std::string>& outputNames);

}  // namespace kelvora
