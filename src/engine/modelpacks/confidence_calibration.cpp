/*
 * Turns a model output's raw confidence into a calibrated probability, and reads and writes those
 * calibrations as JSON. fromJson checks one entry and builds a ConfidenceCalibration of one of
 * three forms. apply evaluates it: the two logistic forms work on the clamped score's log-odds,
 * and the piecewise form interpolates between the checked points. toJson writes a calibration back
 * in a form that fromJson reads as an equal value. confidenceCalibrations walks the metadata's
 * calibration object, checks each name against the model's outputs and stops at the first bad
 * entry.
 */
#include "engine/modelpacks/confidence_calibration.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kelvora {

namespace {
// Keeps the log-odds finite: an unclamped raw 0 would give log(0) and a raw 1 would divide by
// zero. With the clamp, logit(1e-6) is about -13.8.
constexpr double kEdge = 1e-6;

// Fails for NaN and for infinities as well as for values outside [0, 1], since std::isfinite is
// false for them.
bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }
}  // namespace

// The array is built in names order, so k indexes it as it indexes contextWeights. An out-of-range
// k, an absent value or NaN gives 0; a head of 1.4 reads as 1.
double ConfidenceContext::value(std::size_t k) const {
    const std::optional<double> values[] = {head, bird, subject};
    if (k >= std::size(values) || !values[k] || std::isnan(*values[k])) return 0;
    return std::clamp(*values[k], 0.0, 1.0);
}

double ConfidenceCalibration::apply(double raw, const ConfidenceContext& context) const {
    // NaN is returned here so it never reaches the interpolation below, where every comparison
    // with it would be false.
    if (std::isnan(raw)) return raw;
    if (form == Form::logistic || form == Form::logisticWithContext) {
        const double x = std::clamp(raw, kEdge, 1 - kEdge);
        // With slope 1 and intercept 0 the map is the identity: raw 0.8 gives t = ln 4 ≈ 1.386,
        // and the sigmoid returns 0.8.
        double t = slope * std::log(x / (1 - x)) + intercept;
        if (form == Form::logistic) return 1 / (1 + std::exp(-t));
        // Context values are added only for logisticWithContext. Weights are never negative, so a
        // rising value cannot lower t; a weight of 2 with head 0.5 adds 1.
        for (std::size_t k = 0; k < contextWeights.size(); ++k) t += contextWeights[k] * context.value(k);
        return std::min(ceiling, 1 / (1 + std::exp(-t)));
    }
    // fromJson guarantees at least two points in strictly increasing x, so front and back are
    // distinct, and scores at or beyond either end stay constant.
    if (raw <= points.front().first) return points.front().second;
    if (raw >= points.back().first) return points.back().second;
    // For a raw strictly between the ends, the first point with x above raw is neither begin nor
    // end, so upper - 1 is valid and x1 > x0. With points (0,0), (0.5,0.4), (1,1) and raw 0.75,
    // the result is 0.4 + 0.6 × 0.25 / 0.5 = 0.7.
    auto upper = std::ranges::upper_bound(points, raw, {}, &std::pair<double, double>::first);
    const auto& [x1, y1] = *upper;
    const auto& [x0, y0] = *(upper - 1);
    return y0 + (y1 - y0) * (raw - x0) / (x1 - x0);
}

std::expected<ConfidenceCalibration, std::string> ConfidenceCalibration::fromJson(const nlohmann::json& entry) {
    // An entry has exactly one key, which names its form; zero keys or several keys fail before
    // any form is looked up.
    if (!entry.is_object() || entry.size() != 1) return std::unexpected("must be an object with one form");
    ConfidenceCalibration c;
    if (auto it = entry.find("logistic"); it != entry.end()) {
        c.form = Form::logistic;
        // Requiring a size of two, together with finding both keys below, rules out any extra key.
        if (!it->is_object() || it->size() != 2) return std::unexpected("logistic needs exactly slope and intercept");
        auto s = it->find("slope"), i = it->find("intercept");
        if (s == it->end() || i == it->end() || !s->is_number() || !i->is_number())
            return std::unexpected("logistic needs a numeric slope and intercept");
        c.slope = s->get<double>();
        c.intercept = i->get<double>();
        // A positive slope keeps the map rising in the raw score; the bounds of 1000 keep it
        // finite.
        if (!std::isfinite(c.slope) || !std::isfinite(c.intercept) || c.slope <= 0 || c.slope > 1000 ||
            std::abs(c.intercept) > 1000)
            return std::unexpected("logistic slope must be in (0, 1000] and intercept in [-1000, 1000]");
        return c;
    }
    if (auto it = entry.find("logisticWithContext"); it != entry.end()) {
        c.form = Form::logisticWithContext;
        if (!it->is_object()) return std::unexpected("logisticWithContext must be an object");
        // Any key outside these four is rejected; of the four, only ceiling may be left out.
        for (const auto& [key, value] : it->items())
            if (key != "slope" && key != "intercept" && key != "context" && key != "ceiling")
                return std::unexpected("logisticWithContext has no \"" + key + "\"");
        auto s = it->find("slope"), i = it->find("intercept"), w = it->find("context");
        if (s == it->end() || i == it->end() || w == it->end() || !s->is_number() || !i->is_number() ||
            !w->is_object())
            return std::unexpected("logisticWithContext needs a numeric slope and intercept and a context object");
        c.slope = s->get<double>();
        c.intercept = i->get<double>();
        if (!std::isfinite(c.slope) || !std::isfinite(c.intercept) || c.slope <= 0 || c.slope > 1000 ||
            std::abs(c.intercept) > 1000)
            return std::unexpected("logisticWithContext slope must be in (0, 1000] and intercept in [-1000, 1000]");
        for (const auto& [name, weight] : w->items()) {
            // The index of the name in ConfidenceContext::names; the array's size means the name
            // was not found.
            const auto k = std::ranges::find(ConfidenceContext::names, name) - std::begin(ConfidenceContext::names);
            if (k == std::ssize(ConfidenceContext::names))
                return std::unexpected("context \"" + name + "\" is none of head, bird and subject");
            if (!weight.is_number() || !std::isfinite(weight.get<double>()) || weight.get<double>() < 0 ||
                weight.get<double>() > maximumContextWeight)
                return std::unexpected("context weights must be numbers in [0, 100]");
            // A name left out of the context object keeps the weight of 0 from the array's zero
            // initialisation.
            c.contextWeights[static_cast<std::size_t>(k)] = weight.get<double>();
        }
        // When ceiling is absent it stays 1, which never caps, since the sigmoid does not exceed
        // 1.
        if (auto ceiling = it->find("ceiling"); ceiling != it->end()) {
            if (!ceiling->is_number() || !std::isfinite(ceiling->get<double>()) || ceiling->get<double>() <= 0 ||
                ceiling->get<double>() > 1)
                return std::unexpected("logisticWithContext ceiling must be in (0, 1]");
            c.ceiling = ceiling->get<double>();
        }
        return c;
    }
    if (auto it = entry.find("piecewiseLinear"); it != entry.end()) {
        c.form = Form::piecewiseLinear;
        if (!it->is_array() || it->size() < 2 || it->size() > maximumPoints)
            return std::unexpected("piecewiseLinear needs 2 to 64 points");
        for (const auto& p : *it) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
                return std::unexpected("each point is [x, y]");
            const double x = p[0].get<double>(), y = p[1].get<double>();
            if (!unit(x) || !unit(y)) return std::unexpected("points lie within [0, 1]");
            // Each point is checked against the last accepted one. An equal y is allowed and gives
            // a flat segment; an equal x is not, which keeps the interpolation from dividing by
            // zero.
            if (!c.points.empty() && (x <= c.points.back().first || y < c.points.back().second))
                return std::unexpected("x must increase strictly and y must never decrease");
            c.points.emplace_back(x, y);
        }
        return c;
    }
    return std::unexpected("unknown form (logistic, piecewiseLinear or logisticWithContext)");
}

nlohmann::json ConfidenceCalibration::toJson() const {
    if (form == Form::logistic) return {{"logistic", {{"intercept", intercept}, {"slope", slope}}}};
    if (form == Form::logisticWithContext) {
        nlohmann::json weights = nlohmann::json::object();
        for (std::size_t k = 0; k < contextWeights.size(); ++k)
            if (contextWeights[k] > 0) weights[std::string(ConfidenceContext::names[k])] = contextWeights[k];
        nlohmann::json body = {{"context", weights}, {"intercept", intercept}, {"slope", slope}};
        if (ceiling < 1) body["ceiling"] = ceiling;
        return {{"logisticWithContext", body}};
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [x, y] : points) list.push_back({x, y});
    return {{"piecewiseLinear", list}};
}

std::expected<ConfidenceCalibrations, std::string> confidenceCalibrations(const nlohmann::json& metadata,
                                                                          const std::vector<std::string>& outputNames) {
    ConfidenceCalibrations out;
    // Metadata that is not an object, or that has no calibration key, gives an empty map rather
    // than an error.
    if (!metadata.is_object()) return out;
    auto it = metadata.find(confidenceCalibrationKey);
    if (it == metadata.end()) return out;
    if (!it->is_object()) return std::unexpected("The calibration must be an object of outputs.");
    for (const auto& [name, entry] : it->items()) {
        // The name is checked before its entry is parsed, so an unknown output is reported even
        // when its entry is also malformed.
        if (std::ranges::find(outputNames, name) == outputNames.end())
            return std::unexpected("The calibration names \"" + name + "\", which is no output of the model.");
        auto c = ConfidenceCalibration::fromJson(entry);
        if (!c) return std::unexpected("The calibration of \"" + name + "\" " + c.error() + ".");
        out.emplace(name, std::move(*c));
    }
    return out;
}

}  // namespace kelvora
