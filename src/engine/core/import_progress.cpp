/*
 * Builds the one-line progress texts of a scan and an analysis run from counts and a time the
 * caller passes in. Each detailTitle collects its parts in order: count, rate, elapsed time,
 * remaining time, then counters. It joins them with a middle-dot separator. Rates divide by an
 * elapsed span floored at 0.1 s, so a run that has just started never divides by zero.
 * formatDuration makes the compact s/m/h text that both the elapsed and remaining parts use.
 */
#include "engine/core/import_progress.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/number_format.h"

namespace kelvora {

namespace {

// A space, U+00B7 MIDDLE DOT, a space.
constexpr std::string_view separator = " \xC2\xB7 ";

// Elapsed seconds with short and negative spans counted as 0.1 s, for rates.
double rateSpan(Date now, Date startedAt) { return std::max(now.secondsSince(startedAt), 0.1); }

// The separator goes before every part but the first. This relies on each part here being
// non-empty, so `out` is empty only before the first one.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string rateText(double rate) { return formatFixed(rate, 1) + " photos/s"; }

// A `now` before `startedAt` is clamped to 0 s, which formatDuration shows as "1s".
std::string elapsedText(Date now, Date startedAt) {
    return "elapsed " + ImportAIProgress::formatDuration(std::max(now.secondsSince(startedAt), 0.0));
}

}  // namespace

std::optional<double> ImportScanProgress::photosPerSecond(Date now) const {
    if (!startedAt) return std::nullopt;
    // For example, 250 found after 10 s gives 25.0 photos/s.
    return static_cast<double>(found) / rateSpan(now, *startedAt);
}

std::string ImportScanProgress::detailTitle(Date now) const {
    std::vector<std::string> parts;
    if (found < 1)
        parts.emplace_back("Looking for supported photos");
    else
        parts.push_back(formatInteger(found) + (found == 1 ? " photo" : " photos") + " found so far");
    // The rate appears whenever a start is set, even with nothing found yet ("0.0 photos/s").
    if (auto rate = photosPerSecond(now)) parts.push_back(rateText(*rate));
    if (startedAt) parts.push_back(elapsedText(now, *startedAt));
    // A scan never computes a remaining time; while active it only says it is estimating.
    if (isActive) parts.emplace_back("remaining estimating");
    return joined(parts);
}

std::optional<double> ImportAIProgress::itemsPerSecond(Date now) const {
    if (!startedAt) return std::nullopt;
    return static_cast<double>(processed) / rateSpan(now, *startedAt);
}

std::optional<double> ImportAIProgress::estimatedRemainingSeconds(Date now) const {
    // `processed >= total` also covers a run with a total of 0.
    if (processed >= total || !startedAt) return std::nullopt;
    const double rate = static_cast<double>(processed) / rateSpan(now, *startedAt);
    // Rejects a rate of 0 (nothing processed yet) as well as NaN.
    if (!(rate > 0)) return std::nullopt;
    // For example, 30 of 120 done after 60 s gives a rate of 0.5 and 90 / 0.5 = 180 s, shown as
    // "3m".
    return static_cast<double>(total - processed) / rate;
}

std::string ImportAIProgress::detailTitle(Date now) const {
    std::vector<std::string> parts;
    parts.push_back(formatInteger(processed) + "/" + formatInteger(total));
    if (auto rate = itemsPerSecond(now)) parts.push_back(rateText(*rate));
    if (startedAt) parts.push_back(elapsedText(now, *startedAt));
    // A numeric estimate wins; without one, an active run says "estimating" and an inactive one
    // shows no remaining part.
    if (auto remaining = estimatedRemainingSeconds(now))
        parts.push_back("remaining " + formatDuration(*remaining));
    else if (isActive)
        parts.emplace_back("remaining estimating");
    // Each counter is shown only when it is positive.
    if (cached > 0) parts.push_back("cache " + formatInteger(cached));
    if (failed > 0) parts.push_back("unreadable " + formatInteger(failed));
    if (degraded > 0) parts.push_back("partial " + formatInteger(degraded));
    return joined(parts);
}

std::string ImportAIProgress::formatDuration(double seconds) {
    if (std::isnan(seconds)) seconds = 0;
    const double n = roundHalfAwayFromZero(seconds);
    // Negative results clamp to "1s"; 59.4 rounds to 59 and gives "59s", while 59.5 rounds to 60
    // and falls through to minutes.
    if (n <= 59) return formatInteger(static_cast<std::int64_t>(std::max(n, 1.0))) + "s";
    // For example, 90 s gives 1.5, which rounds to "2m".
    const double m = roundHalfAwayFromZero(n / 60);
    if (m <= 59) return formatInteger(static_cast<std::int64_t>(m)) + "m";
    // For example, 150 minutes gives "2.5h"; 3570 s gives 59.5 minutes, which rounds to 60 and
    // shows as "1.0h".
    return formatFixed(m / 60, 1) + "h";
}

}  // namespace kelvora
