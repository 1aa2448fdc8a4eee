#pragma once
// What the workspace hands to the Review & Export audit: the source's bursts
// with the scanner's current marks, the moment of every photo that lies in a
// moment of two or more, and the audit itself.
//
// Burst summaries (prepared by a scan, or cached by the lists) keep the
// photo records they were made with; culling never rewrites them. Before the
// audit reads them, every record is replaced by the scanner's current one
// (by id) and the pick and reject counts are counted again, so the audit's
// keepers are always the keepers Copy Keepers copies.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_review_export_summary.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace WorkspaceCurrentMarks {

// The burst with each photo (items, ranked items, representative) replaced by
// the scanner's current record of it; a photo the scanner no longer holds
// stays as it is. `pickedCount` and `rejectedCount` are counted again.
ImportBurstSummary burst(const ImportBurstSummary& summary, ScannerView& scanner);
std::vector<ImportBurstSummary> bursts(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner);
// The same, in place, rewriting only the records that differ.
void refresh(std::vector<ImportBurstSummary>& summaries, ScannerView& scanner);

}  // namespace WorkspaceCurrentMarks

// The moment entries of the photos of the given bursts (already carrying
// current marks), with moment stacks from `stacksFor` (one call per burst
// of two or more photos). Photos of single-photo bursts and of single-photo
// moments have no entry.
ImportReviewExportMomentInfoByID makeReviewExportMomentInfo(
    const std::vector<ImportBurstSummary>& bursts, ScannerView& scanner,
    const std::function<const std::vector<ImportBurstStack>&(const ImportBurstSummary&)>& stacksFor);

class WorkspaceReviewInputs {
public:
    explicit WorkspaceReviewInputs(const WorkspaceModel& model) : model_(model) {}
    WorkspaceReviewInputs(const WorkspaceReviewInputs&) = delete;
    WorkspaceReviewInputs& operator=(const WorkspaceReviewInputs&) = delete;

    // `sourceReviewBurstSummaries` with current marks (memoised under the
    // scanner's items and analyses and the lists' inputs).
    const std::vector<ImportBurstSummary>& currentSourceReviewBurstSummaries() const;
    // Moment information by photo id for the source's bursts.
    const ImportReviewExportMomentInfoByID& reviewExportMomentInfoByItemID() const;
    // The Review & Export audit of the current source.
    const ImportReviewExportSummary& reviewExportSummary() const;

    // Moment groupings computed since creation (a mark change computes none).
    std::uint64_t stackComputeCount() const { return stackComputeCount_; }

private:
    struct CachedStacks {
        std::int64_t structure = 0;
        std::vector<ImportBurstStack> stacks;
    };
    const std::vector<ImportBurstStack>& stacksFor(const ImportBurstSummary& burst) const;

    const WorkspaceModel& model_;
    // The source's grouping, kept while the structure signature of the
    // scanner's items (marks left out) stays the same.
    mutable std::vector<ImportBurstSummary> current_;
    mutable std::optional<std::int64_t> groupedStructure_;
    mutable WorkspaceMemo<bool> currentBurstsRefresh_;
    mutable WorkspaceMemo<ImportReviewExportMomentInfoByID> momentInfo_;
    mutable WorkspaceMemo<ImportReviewExportSummary> summary_;
    // Moments read no marks: kept per burst id under the burst's structure signature.
    mutable std::map<std::string, CachedStacks> stacksByBurst_;
    mutable std::uint64_t stackComputeCount_ = 0;
};

}  // namespace kelvora
