#include "engine/modelpacks/confidence_calibration.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kelvora {

namespace {
constexpr double kEdge = 1e-6;

bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }
}  // namespace

double ConfidenceCalibration::apply(double raw) const {
    if (std::isnan(raw)) return raw;
    if (form == Form::logistic) {
        const double x = std::clamp(raw, kEdge, 1 - kEdge);
        const double t = slope * std::log(x / (1 - x)) + intercept;
        return 1 / (1 + std::exp(-t));
    }
    if (raw <= points.front().first) return points.front().second;
    if (raw >= points.back().first) return points.back().second;
    auto upper = std::ranges::upper_bound(points, raw, {}, &std::pair<double, double>::first);
    const auto& [x1, y1] = *upper;
    const auto& [x0, y0] = *(upper - 1);
    return y0 + (y1 - y0) * (raw - x0) / (x1 - x0);
}

std::expected<ConfidenceCalibration, std::string> ConfidenceCalibration::fromJson(const nlohmann::json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::unexpected("must be an object with one form");
    ConfidenceCalibration c;
    if (auto it = entry.find("logistic"); it != entry.end()) {
        c.form = Form::logistic;
        if (!it->is_object() || it->size() != 2) return std::unexpected("logistic needs exactly slope and intercept");
        auto s = it->find("slope"), i = it->find("intercept");
        if (s == it->end() || i == it->end() || !s->is_number() || !i->is_number())
            return std::unexpected("logistic needs a numeric slope and intercept");
        c.slope = s->get<double>();
        c.intercept = i->get<double>();
        if (!std::isfinite(c.slope) || !std::isfinite(c.intercept) || c.slope <= 0 || c.slope > 1000 ||
            std::abs(c.intercept) > 1000)
            return std::unexpected("logistic slope must be in (0, 1000] and intercept in [-1000, 1000]");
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
            if (!c.points.empty() && (x <= c.points.back().first || y < c.points.back().second))
                return std::unexpected("x must increase strictly and y must never decrease");
            c.points.emplace_back(x, y);
        }
        return c;
    }
    return std::unexpected("unknown form (logistic or piecewiseLinear)");
}

nlohmann::json ConfidenceCalibration::toJson() const {
    if (form == Form::logistic) return {{"logistic", {{"intercept", intercept}, {"slope", slope}}}};
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [x, y] : points) list.push_back({x, y});
    return {{"piecewiseLinear", list}};
}

std::expected<ConfidenceCalibrations, std::string> confidenceCalibrations(const nlohmann::json& metadata,
                                                                          const std::vector<std::string>& outputNames) {
    ConfidenceCalibrations out;
    if (!metadata.is_object()) return out;
    auto it = metadata.find(confidenceCalibrationKey);
    if (it == metadata.end()) return out;
    if (!it->is_object()) return std::unexpected("The calibration must be an object of outputs.");
    for (const auto& [name, entry] : it->items()) {
        if (std::ranges::find(outputNames, name) == outputNames.end())
            return std::unexpected("The calibration names \"" + name + "\", which is no output of the model.");
        auto c = ConfidenceCalibration::fromJson(entry);
        if (!c) return std::unexpected("The calibration of \"" + name + "\" " + c.error() + ".");
        out.emplace(name, std::move(*c));
    }
    return out;
}

}  // namespace kelvora
