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
//
// Pure values; any thread.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvora {

struct ConfidenceCalibration {
    static constexpr std::size_t maximumPoints = 64;

    enum class Form { logistic, piecewiseLinear };
    Form form = Form::logistic;
    double slope = 1;
    double intercept = 0;
    std::vector<std::pair<double, double>> points;

    // The calibrated value of a raw confidence; NaN stays NaN.
    double apply(double raw) const;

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
