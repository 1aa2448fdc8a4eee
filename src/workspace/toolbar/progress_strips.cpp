/*
 * Builds the display texts of the toolbar's progress strips: the counts, fractions, metric titles
 * and accessible names for the scan, the RAW thumbnails and the analysis. Every function is pure
 * over a progress snapshot and a `now`. Fractions are held to 0…1 and rates divide by at least a
 * tenth of a second. backgroundTaskChips makes a chip only for a task that is active with at least
 * one item. Its second overload takes the preview chip from the first and then appends an analysis
 * chip built from a request-progress object.
 */
#include "workspace/toolbar/progress_strips.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kelvora::ImportProgressStripTexts {

namespace {

constexpr std::string_view aiChipHelp =
    "Kelvora is checking focus, subject detail, and burst candidates so you can review the strongest photos first. "
    "Originals stay untouched; RAW previews may be cached for faster review.";

// One test sends NaN, zero and negatives to 0: NaN → 0, 0.25 stays, 1.4 → 1.0.
double limited(double fraction) {
    if (!(fraction > 0)) return 0;  // NaN too
    return std::min(fraction, 1.0);
}

// Elapsed seconds since `startedAt`, never below 0; 0 without a start.
double elapsedSeconds(const std::optional<Date>& startedAt, Date now) {
    if (!startedAt) return 0;
    // A `now` earlier than the start gives 0, not a negative duration.
    return std::max(now.secondsSince(*startedAt), 0.0);
}

// count / max(elapsed, 0.1 s); 0 without a start.
double rate(std::int64_t count, const std::optional<Date>& startedAt, Date now) {
    if (!startedAt) return 0;
    // The 0.1 s floor keeps the first instants from spiking: 5 photos after 0.02 s read 50
    // photos/s, not 250.
    return static_cast<double>(count) / std::max(now.secondsSince(*startedAt), 0.1);
}

// One decimal: 12.345 → "12.3 photos/s".
std::string rateTitle(double value) { return fmt::format("{:.1f} photos/s", value); }

// Separators go only between parts, so an empty vector gives "" and there is no trailing
// separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// These are exactly the characters std::isspace accepts in the C locale, tested without depending
// on the current locale.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string rawPreviewProgressDetail(const ImportPreviewProgress& progress) {
    // Failed previews count as done: ready 7, failed 2, total 12 → "9/12 · failed 2".
    std::string text = fmt::format("{}/{}", progress.ready + progress.failed, progress.total);
    if (progress.failed >= 1) text += fmt::format(" · failed {}", progress.failed);
    return text;
}

double rawPreviewProgressFraction(const ImportPreviewProgress& progress) {
    // A total of zero or less gives 0 instead of a division by zero.
    if (progress.total <= 0) return 0;
    return limited(static_cast<double>(progress.ready + progress.failed) / static_cast<double>(progress.total));
}

std::string aiProgressCountTitle(const ImportAIProgress& progress) {
    return fmt::format("{}/{}", progress.processed, progress.total);
}

double aiProgressFraction(const ImportAIProgress& progress) {
    if (progress.total <= 0) return 0;
    return limited(static_cast<double>(progress.processed) / static_cast<double>(progress.total));
}

std::vector<std::string> aiProgressMetricTitles(const ImportAIProgress& progress, Date now) {
    std::vector<std::string> metrics;
    // At most five entries: rate, elapsed, remaining, cache and unreadable.
    metrics.reserve(5);
    metrics.push_back(rateTitle(rate(progress.processed, progress.startedAt, now)));
    metrics.push_back("elapsed " + ImportAIProgress::formatDuration(elapsedSeconds(progress.startedAt, now)));
    // An estimate wins. Without one, an active run shows "remaining estimating" and an inactive
    // run shows no remaining entry at all.
    if (const auto remaining = progress.estimatedRemainingSeconds(now))
        metrics.push_back("remaining " + ImportAIProgress::formatDuration(*remaining));
    else if (progress.isActive)
        metrics.emplace_back("remaining estimating");
    if (progress.cached > 0) metrics.push_back(fmt::format("cache {}", progress.cached));
    if (progress.failed > 0) metrics.push_back(fmt::format("unreadable {}", progress.failed));
    return metrics;
}

std::string scanProgressCountTitle(const ImportScanProgress& progress, std::size_t itemCount) {
    // The larger of the reported count and the listed items: found 40 with 52 items → "52 photos
    // found so far". A count of 1 drops the plural "s".
    const auto n = std::max<std::int64_t>(progress.found, static_cast<std::int64_t>(itemCount));
    if (n <= 0) return "Looking for supported photos";
    return fmt::format("{} photo{} found so far", n, n == 1 ? "" : "s");
}

std::vector<std::string> scanProgressMetricTitles(const ImportScanProgress& progress, Date now) {
    std::vector<std::string> metrics;
    metrics.reserve(3);
    metrics.push_back(rateTitle(rate(progress.found, progress.startedAt, now)));
    metrics.push_back("elapsed " + ImportAIProgress::formatDuration(elapsedSeconds(progress.startedAt, now)));
    // A scan never estimates its remaining time; the placeholder appears only while the scan is
    // active.
    if (progress.isActive) metrics.emplace_back("remaining estimating");
    return metrics;
}

std::string scanProgressSourceTitle(std::string_view rootPath) {
    while (!rootPath.empty() && isTrimmed(rootPath.front())) rootPath.remove_prefix(1);
    while (!rootPath.empty() && isTrimmed(rootPath.back())) rootPath.remove_suffix(1);
    if (rootPath.empty()) return "No source selected";
    // Trailing slashes are stripped from a copy, so `rootPath` keeps the trimmed text for the
    // fallback below: " /media/card/DCIM/ " → "DCIM".
    std::string_view path = rootPath;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Reached only when the path is all slashes: "///" is returned as it stands.
    if (component.empty()) return std::string(rootPath);
    return std::string(component);
}

std::vector<ImportBackgroundTaskChip> backgroundTaskChips(const ImportPreviewProgress& preview,
                                                          const ImportAIProgress& ai, Date now) {
    std::vector<ImportBackgroundTaskChip> chips;
    // Shown only while thumbnails are being built and there is at least one to build.
    if (preview.isActive && preview.total >= 1) {
        chips.push_back({.title = "Visible RAW thumbnails",
                         .systemImage = "photo.on.rectangle",
                         .fraction = rawPreviewProgressFraction(preview),
                         .detail = rawPreviewProgressDetail(preview),
                         .metrics = {},
                         .help = "Builds thumbnails only for RAW cards visible on screen. Originals are never modified.",
                         .accessibilityIdentifier = std::string(rawPreviewChipIdentifier)});
    }
    if (ai.isActive && ai.total >= 1) {
        chips.push_back({.title = "Kelvora analysis",
                         .systemImage = "brain.head.profile",
                         .fraction = aiProgressFraction(ai),
                         .detail = aiProgressCountTitle(ai),
                         .metrics = aiProgressMetricTitles(ai, now),
                         .help = std::string(aiChipHelp),
                         .accessibilityIdentifier = std::string(aiChipIdentifier)});
    }
    return chips;
}

std::vector<ImportBackgroundTaskChip> backgroundTaskChips(const ImportPreviewProgress& preview,
                                                          const ImportAnalysisRequestProgress& analysis) {
    // The preview chip comes from the first overload, given an empty AI progress and a default
    // date. The analysis chip below is built from the request progress instead.
    auto chips = backgroundTaskChips(preview, ImportAIProgress{}, Date{});
    // Same gate as the AI chip. Its fraction, count and metrics come from the request progress's
    // own methods.
    if (analysis.isActive && analysis.total >= 1) {
        chips.push_back({.title = "Kelvora analysis",
                         .systemImage = "brain.head.profile",
                         .fraction = analysis.fraction(),
                         .detail = analysis.countTitle(),
                         .metrics = analysis.metricTitles(),
                         .help = std::string(aiChipHelp),
                         .accessibilityIdentifier = std::string(aiChipIdentifier)});
    }
    return chips;
}

ImportScanProgressStripContent scanProgressStrip(const ImportScanProgress& progress, std::size_t itemCount,
                                                 std::string_view rootPath, Date now) {
    return {.countTitle = scanProgressCountTitle(progress, itemCount),
            .sourceTitle = scanProgressSourceTitle(rootPath),
            .metrics = scanProgressMetricTitles(progress, now)};
}

std::string chipAccessibleName(const ImportBackgroundTaskChip& chip) {
    // Spoken as title, detail and comma-joined metrics. With no metrics the name ends in a space.
    return chip.title + " " + chip.detail + " " + joined(chip.metrics, ", ");
}

std::string scanProgressAccessibleName(const ImportScanProgressStripContent& content) {
    // For example "Scanning source, 52 photos found so far, 12.3 photos/s, elapsed …, remaining
    // estimating".
    return "Scanning source, " + content.countTitle + ", " + joined(content.metrics, ", ");
}

}  // namespace kelvora::ImportProgressStripTexts
