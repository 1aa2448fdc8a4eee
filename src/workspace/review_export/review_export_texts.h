#pragma once
// The Review & Export screen's texts and selections as pure functions of the
// audit (ImportReviewExportSummary) and the screen's view state: the header
// caption, the eight summary metrics, the filter titles and the display
// groups (search, then filter), the "Showing" caption, the status line and
// the destination rule the window adds to the copy's own.
//
// Pure; any thread (QString is used only as a value).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/import_review_export_summary.h"

namespace kelvora {

// The keeper count of every group, before any filter or search.
std::int64_t reviewExportKeeperCount(const ImportReviewExportSummary& summary);
// "0 keepers selected. Export scope: all scanned photos.", "1 keeper selected. ...".
std::string reviewExportCaption(const ImportReviewExportSummary& summary);

// One cell of the summary grid.
struct ReviewExportMetric {
    std::string title;
    std::string value;
    std::string symbol;
    bool operator==(const ReviewExportMetric&) const = default;
};
// The eight cells in grid order ("Total photos" ... "AI completeness").
std::array<ReviewExportMetric, 8> reviewExportMetrics(const ImportReviewExportSummary& summary);

// "All keepers", "Warnings", "Unreviewed", "No-keeper groups", "Needs review".
std::string_view reviewExportFilterTitle(ImportReviewExportFilter filter);
// Whether the filter keeps the group (the screen's table of the cases).
bool reviewExportFilterKeeps(ImportReviewExportFilter filter, const ImportReviewExportGroup& group);
// The positions in `groups` of those the search and then the filter keep,
// in input order. The search is trimmed of white space and line breaks; a
// blank search keeps every group; otherwise the group's title or a keeper's
// file name must contain it, case-insensitively and literally.
std::vector<std::size_t> reviewExportDisplayGroups(const std::vector<ImportReviewExportGroup>& groups,
                                                   ImportReviewExportFilter filter, std::string_view searchText);
// "Showing 3 of 12 source review groups."
std::string reviewExportShowingCaption(std::size_t shown, std::size_t total);

// The collapse button: "Collapse groups" / "chevron.up" while expanded,
// "Expand groups" / "chevron.down" otherwise.
std::string_view reviewExportCollapseTitle(bool expanded);
std::string_view reviewExportCollapseSymbol(bool expanded);

// The bottom block's status line: the copy status, else the blocker, else
// the warnings hint; none when there is nothing to say.
struct ReviewExportStatusLine {
    enum class Tone { secondary, red, orange };
    std::string text;
    Tone tone = Tone::secondary;
    bool operator==(const ReviewExportStatusLine&) const = default;
};
inline constexpr std::string_view reviewExportWarningsHint =
    "Warnings will not block export; review them before copying keepers.";
std::optional<ReviewExportStatusLine> reviewExportStatusLine(std::string_view importStatus,
                                                             const ImportReviewExportSummary& summary);

// What the window refuses beyond the copy's own rules: a destination that is
// not blank and does not start with "/" (a leading blank or "~" included),
// which the copy would resolve against the working folder of the process.
inline constexpr std::string_view reviewExportRelativeDestinationIssue = "Choose an absolute destination folder.";
std::optional<std::string> reviewExportWindowDestinationIssue(std::string_view destinationPath);
// Sets the summary's destination and its issue: the window's rule above,
// else the copy's own (computed as `make` computes it). Reads the mount
// table for removable volumes unless `removableVolumeRoots` is given.
void setReviewExportDestination(ImportReviewExportSummary& summary, const std::string& destinationPath,
                                const std::optional<std::vector<std::filesystem::path>>& removableVolumeRoots =
                                    std::nullopt);

}  // namespace kelvora
