/*
 * Derives the Review & Export screen's texts and group selections from an audit and the view
 * state. One keeper count feeds both the caption and the metrics grid. The display groups apply
 * the trimmed search and then the filter, giving positions in `summary.groups` in their original
 * order. The status line picks the first available of the import status, the export blocker and
 * the warnings hint. The destination setter applies the window's absolute-path rule before the
 * copy's own rules.
 */
#include "workspace/review_export/review_export_texts.h"

#include <QString>

#include "base/blank_text.h"
#include "base/number_format.h"

namespace kelvora {

std::int64_t reviewExportKeeperCount(const ImportReviewExportSummary& summary) {
    std::int64_t count = 0;
    // The sum runs over every group, so the caption and the "Keepers" metric always agree.
    for (const auto& group : summary.groups) count += static_cast<std::int64_t>(group.keepers.size());
    return count;
}

std::string reviewExportCaption(const ImportReviewExportSummary& summary) {
    const auto count = reviewExportKeeperCount(summary);
    // Only a count of exactly 1 takes the singular; 0 reads "0 keepers".
    return formatInteger(count) + (count == 1 ? " keeper" : " keepers") +
           " selected. Export scope: all scanned photos.";
}

std::array<ReviewExportMetric, 8> reviewExportMetrics(const ImportReviewExportSummary& summary) {
    // This order is the grid order. The count cells format integers, while the destination and AI
    // cells take titles the summary already formats.
    return {{
        {"Total photos", formatInteger(summary.totalPhotos), "photo.on.rectangle"},
        {"Review groups", formatInteger(static_cast<std::int64_t>(summary.groups.size())), "rectangle.stack"},
        {"Keepers", formatInteger(reviewExportKeeperCount(summary)), "checkmark.seal.fill"},
        {"Unreviewed", formatInteger(summary.unreviewedGroupCount()), "circle.dotted"},
        {"Reviewed", formatInteger(summary.reviewedGroupCount()), "checkmark.circle.fill"},
        {"Groups with warnings", formatInteger(summary.groupsWithWarningsCount()), "exclamationmark.triangle.fill"},
        {"Destination", summary.destinationTitle(), "folder"},
        {"AI completeness", summary.aiCompletenessTitle(), "brain.head.profile"},
    }};
}

std::string_view reviewExportFilterTitle(ImportReviewExportFilter filter) {
    switch (filter) {
    case ImportReviewExportFilter::allKeepers: return "All keepers";
    case ImportReviewExportFilter::warnings: return "Warnings";
    case ImportReviewExportFilter::unreviewed: return "Unreviewed";
    case ImportReviewExportFilter::noKeeperGroups: return "No-keeper groups";
    case ImportReviewExportFilter::needsReview: return "Needs review";
    }
    // Reached only for a value outside the listed enumerators; it falls back to the first title.
    return "All keepers";
}

bool reviewExportFilterKeeps(ImportReviewExportFilter filter, const ImportReviewExportGroup& group) {
    switch (filter) {
    // A group passes under "All keepers" only if it has at least one keeper.
    case ImportReviewExportFilter::allKeepers: return !group.keepers.empty();
    case ImportReviewExportFilter::warnings: return !group.warningReasons.empty();
    case ImportReviewExportFilter::unreviewed: return group.reviewState != ImportBurstReviewState::reviewed;
    case ImportReviewExportFilter::noKeeperGroups: return group.keepers.empty();
    case ImportReviewExportFilter::needsReview:
        // A reviewed group still needs review when any of its photos lacks an AI analysis; any
        // group that is not reviewed always does.
        return group.missingAIPhotoCount > 0 || group.reviewState != ImportBurstReviewState::reviewed;
    }
    // An unlisted filter value keeps no group.
    return false;
}

namespace {

// Matches the group title or the file-name part of any keeper's id, using Qt's case-insensitive
// comparison on decoded text.
bool reviewExportSearchKeeps(const ImportReviewExportGroup& group, const QString& needle) {
    if (QString::fromStdString(group.title()).contains(needle, Qt::CaseInsensitive)) return true;
    for (const auto& card : group.keepers) {
        const auto name = card.item.id.filename();
        if (QString::fromStdString(name.string()).contains(needle, Qt::CaseInsensitive)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::size_t> reviewExportDisplayGroups(const std::vector<ImportReviewExportGroup>& groups,
                                                   ImportReviewExportFilter filter, std::string_view searchText) {
    // Trimming comes first, so a search of only spaces or line breaks leaves the needle empty and
    // keeps every group.
    const auto trimmed = trimmingWhitespaceAndNewlines(searchText);
    const QString needle = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        // A group must pass the search and then the filter; kept positions stay in input order.
        if (!needle.isEmpty() && !reviewExportSearchKeeps(group, needle)) continue;
        if (reviewExportFilterKeeps(filter, group)) shown.push_back(i);
    }
    return shown;
}

std::string reviewExportShowingCaption(std::size_t shown, std::size_t total) {
    return "Showing " + formatInteger(static_cast<std::int64_t>(shown)) + " of " +
           formatInteger(static_cast<std::int64_t>(total)) + " source review groups.";
}

std::string_view reviewExportCollapseTitle(bool expanded) { return expanded ? "Collapse groups" : "Expand groups"; }
std::string_view reviewExportCollapseSymbol(bool expanded) { return expanded ? "chevron.up" : "chevron.down"; }

std::optional<ReviewExportStatusLine> reviewExportStatusLine(std::string_view importStatus,
                                                             const ImportReviewExportSummary& summary) {
    using Tone = ReviewExportStatusLine::Tone;
    // Any non-empty import status outranks a blocker and is shown in the secondary tone.
    if (!importStatus.empty()) return ReviewExportStatusLine{std::string(importStatus), Tone::secondary};
    if (auto blocker = summary.exportBlocker()) return ReviewExportStatusLine{std::move(*blocker), Tone::red};
    // The warnings hint appears only when there is no status and no blocker.
    if (!summary.warnings().empty()) return ReviewExportStatusLine{std::string(reviewExportWarningsHint), Tone::orange};
    return std::nullopt;
}

std::optional<std::string> reviewExportWindowDestinationIssue(std::string_view destinationPath) {
    // A blank path gets no window issue; "~/Photos" or " /x" get one, because their first
    // character is not '/'.
    if (isBlankText(destinationPath) || destinationPath.starts_with('/')) return std::nullopt;
    return std::string(reviewExportRelativeDestinationIssue);
}

void setReviewExportDestination(ImportReviewExportSummary& summary, const std::string& destinationPath,
                                const std::optional<std::vector<std::filesystem::path>>& removableVolumeRoots) {
    // The path is stored before the checks, so it is set whether or not an issue follows.
    summary.destinationPath = destinationPath;
    if (auto issue = reviewExportWindowDestinationIssue(destinationPath)) {
        // The window's issue returns early, so the copy's rules are not consulted.
        summary.destinationIssue = std::move(issue);
        return;
    }
    // The copy's own rules, as the audit applies them, without any group.
    summary.destinationIssue = ImportReviewExportSummary::make({}, {}, {}, {}, destinationPath, summary.sourceRootPath,
                                                               {}, removableVolumeRoots)
                                   .destinationIssue;
}

}  // namespace kelvora
