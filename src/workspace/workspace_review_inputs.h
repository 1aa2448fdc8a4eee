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
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_review_export_summary.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_model.h"

namespace kelvora {


// The moment entries of the photos of the given bursts (already carrying
// current marks), with moment stacks from `stacksFor` (one call per burst
// of two or more photos). Photos of single-photo bursts and of single-photo
// moments have no entry.
// Adds the moment entries of one burst (of two or more photos) with its moment stacks.
void addReviewExportMomentInfo(ImportReviewExportMomentInfoByID& result, const ImportBurstSummary& burst,
                               ScannerView& scanner, const std::vector<ImportBurstStack>& stacks);
ImportReviewExportMomentInfoByID makeReviewExportMomentInfo(
    const std::vector<ImportBurstSummary>& bursts, ScannerView& scanner,
    const std::function<const std::vector<ImportBurstStack>&(const ImportBurstSummary&)>& stacksFor);

class WorkspaceReviewInputs {
public:
    explicit WorkspaceReviewInputs(const WorkspaceModel& model) : model_(model) {}
    WorkspaceReviewInputs(const WorkspaceReviewInputs&) = delete;
    WorkspaceReviewInputs& operator=(const WorkspaceReviewInputs&) = delete;

    // `sourceReviewBurstSummaries`, which carries the scanner's current marks.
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
    void refreshMoments() const;
    // The moment entries, and what they were made for: the source's structure
    // and analyses, the row journal's point, and the burst of each photo.
    mutable WorkspaceMemo<bool> momentInfoRefresh_;
    mutable ImportReviewExportMomentInfoByID momentInfo_;
    mutable bool momentsBuilt_ = false;
    mutable std::int64_t momentsStructure_ = 0;
    mutable std::int64_t momentsAnalysesRevision_ = 0;
    mutable std::size_t momentsBurstCount_ = 0;
    mutable ImportItemRowJournal::Point momentsPoint_;
    mutable std::unordered_map<std::string, std::size_t> burstOfPhoto_;
    // The bursts whose entries changed since the audit was last made; none:
    // every burst (the entries were made afresh).
    mutable std::optional<std::set<std::size_t>> touchedBursts_;
    // The audit and the inputs it was made with.
    mutable WorkspaceMemo<bool> summaryRefresh_;
    mutable ImportReviewExportSummary summary_;
    mutable std::optional<WorkspaceMemoKey> summaryInputs_;
    // Moments read no marks: kept per burst id under the burst's structure signature.
    mutable std::map<std::string, CachedStacks> stacksByBurst_;
    mutable std::uint64_t stackComputeCount_ = 0;
};

}  // namespace kelvora
