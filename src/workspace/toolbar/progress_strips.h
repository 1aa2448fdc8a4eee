#pragma once
// The texts of the workspace's two progress strips: the background tasks
// strip (one chip for visible RAW thumbnail work, one for an analysis run)
// and the scan progress strip. Pure functions of the scanner's progress
// records, its photo count, the settings' source path and the current time;
// numbers are plain decimals and rates "%.1f photos/s", whatever the user's
// locale. Main thread in practice.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/core/import_progress.h"
#include "workspace/analysis_request_progress.h"

namespace kelvora {

// One task chip of the background tasks strip.
struct ImportBackgroundTaskChip {
    std::string title;
    std::string systemImage;
    double fraction = 0;  // 0...1
    std::string detail;
    std::vector<std::string> metrics;
    std::string help;
    std::string accessibilityIdentifier;

    bool operator==(const ImportBackgroundTaskChip&) const = default;
};

// What the scan progress strip shows.
struct ImportScanProgressStripContent {
    std::string countTitle;
    std::string sourceTitle;  // without the "Source: " prefix
    std::vector<std::string> metrics;

    bool operator==(const ImportScanProgressStripContent&) const = default;
};

namespace ImportProgressStripTexts {

inline constexpr std::string_view backgroundTasksTitle = "Background tasks";
inline constexpr std::string_view backgroundTasksSymbol = "clock.arrow.circlepath";
inline constexpr std::string_view backgroundTasksHelp = "These tasks run locally and do not modify originals.";
inline constexpr std::string_view backgroundTasksIdentifier = "dovi.import.background-tasks";
inline constexpr std::string_view rawPreviewChipIdentifier = "dovi.import.preview-progress";
inline constexpr std::string_view aiChipIdentifier = "dovi.import.ai-progress";
inline constexpr std::string_view scanTitle = "Scanning source";
inline constexpr std::string_view scanSymbol = "magnifyingglass.circle.fill";
inline constexpr std::string_view scanHelp = "Kelvora is scanning this source locally. Originals stay read-only.";
inline constexpr std::string_view scanIdentifier = "dovi.import.scan-progress";

// "(ready + failed)/total", then " · failed N" when N >= 1.
std::string rawPreviewProgressDetail(const ImportPreviewProgress& progress);
// (ready + failed) / total, limited to 0...1 (0 for a total of 0).
double rawPreviewProgressFraction(const ImportPreviewProgress& progress);
// "processed/total".
std::string aiProgressCountTitle(const ImportAIProgress& progress);
// processed / total, limited to 0...1 (0 for a total of 0).
double aiProgressFraction(const ImportAIProgress& progress);
// Rate, elapsed, remaining (or "remaining estimating" while active), then
// "cache N" and "unreadable N" when above 0.
std::vector<std::string> aiProgressMetricTitles(const ImportAIProgress& progress, Date now);

// "Looking for supported photos", or "N photo(s) found so far" with N the
// larger of `found` and the scanner's photo count.
std::string scanProgressCountTitle(const ImportScanProgress& progress, std::size_t itemCount);
// Rate (of `found` alone), elapsed, then "remaining estimating" while active.
std::vector<std::string> scanProgressMetricTitles(const ImportScanProgress& progress, Date now);
// The source path trimmed: "No source selected" when empty, else its last
// component (a trailing slash ignored), else the trimmed path itself.
std::string scanProgressSourceTitle(std::string_view rootPath);

// The chips present now, in strip order: RAW thumbnails while that work is
// active with a total, then the analysis run while it is active with a total.
std::vector<ImportBackgroundTaskChip> backgroundTaskChips(const ImportPreviewProgress& preview,
                                                          const ImportAIProgress& ai, Date now);
// The same with the analysis chip read from the request's record (what the
// photographer asked to analyse, over its paused and resumed runs): present
// while it is active with a total; its fraction, detail and metrics are the
// record's own, as the status strip shows them.
std::vector<ImportBackgroundTaskChip> backgroundTaskChips(const ImportPreviewProgress& preview,
                                                          const ImportAnalysisRequestProgress& analysis);
ImportScanProgressStripContent scanProgressStrip(const ImportScanProgress& progress, std::size_t itemCount,
                                                 std::string_view rootPath, Date now);

// A chip as one accessibility element: title, a space, detail, a space,
// the metrics joined by ", ".
std::string chipAccessibleName(const ImportBackgroundTaskChip& chip);
// "Scanning source, <count title>, <metrics joined by ", ">".
std::string scanProgressAccessibleName(const ImportScanProgressStripContent& content);

}  // namespace ImportProgressStripTexts

}  // namespace kelvora
