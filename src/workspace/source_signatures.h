#pragma once
// SourceSignatures: the signatures of the scanner's photos with their
// analyses, refreshed row by row, and the journals of the rows written in
// place (marks) and of the rows whose analysis was replaced, which the
// derived lists of the slices patch themselves from. It also keeps the
// analysis of each row of the scanner's list, so that a whole replacement of
// the analyses is journalled as the rows whose analysis object changed.
//
// Part of the workspace core: it hears every scanner change first
// (WorkspaceCore). Main thread only.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "workspace/import_item_row_journal.h"
#include "workspace/import_signatures.h"
#include "workspace/scanner_fields.h"
#include "workspace/workspace_memo.h"

namespace kelvora {

class Executor;
class ScannerView;
class WorkspaceCore;
struct ScannerChange;

class SourceSignatures {
public:
    SourceSignatures(const WorkspaceCore& core, ScannerView& scanner);
    SourceSignatures(const SourceSignatures&) = delete;
    SourceSignatures& operator=(const SourceSignatures&) = delete;

    // Where the tracker's replaced photos are let go of (none: here).
    void setExecutor(Executor* executor);

    // Both signatures of the scanner's items with its analyses, refreshed
    // row by row (memoised under the items and analyses revisions).
    const ImportItemListSignatures& sourceItemSignatures() const;
    std::uint64_t sourceItemSignatureComputeCount() const { return sourceSignatures_.computeCount(); }
    const ImportItemListSignatureTracker& sourceSignatureTracker() const { return tracker_; }
    // The analysis of each row of the scanner's list under its analyses now
    // (null where none), while the workspace holds that table; else null.
    const ImportAIAnalysisRows* currentAnalysisOfRow() const;
    // Every scanner change, as it happens (the core forwards them).
    void noteScannerChange(const ScannerChange& change);
    // The rows of the scanner's items written in place, for the mark patches.
    const ImportItemRowJournal& rowJournal() const { return journal_; }
    // The rows whose analysis was replaced one by one, for the analysis patches.
    const ImportItemRowJournal& analysisRowJournal() const { return analysisJournal_; }
    // Rows of a list of the scanner's photos signed elsewhere, for the next
    // refresh of the source's signatures (see ImportItemListSignatureTracker).
    void takeSignedRows(std::shared_ptr<const ImportItemListSignedRows> rows) const {
        tracker_.takeSignedRows(std::move(rows));
    }
    // A whole list of the scanner's photos signed elsewhere (see ImportItemListSignatureTracker).
    void takeSignedList(std::unique_ptr<ImportItemListSignedList> list) const {
        tracker_.takeSignedList(std::move(list));
    }

private:
    const WorkspaceCore& core_;
    ScannerView& scanner_;
    mutable ImportItemListSignatureTracker tracker_;
    mutable ImportItemRowJournal journal_;
    mutable ImportItemRowJournal analysisJournal_{ScannerField::aiAnalyses};
    // The analysis each scanner row had at the last analysis change, so a
    // whole replacement of the analyses is journalled as the rows whose
    // analysis object changed (empty: not known; the replacement then
    // starts a new epoch and this is taken afresh). Shared with the
    // scanner's row table when it sent one; copied before a write then.
    std::shared_ptr<ImportAIAnalysisRows> analysisOfRow_;
    // The list lineage and analyses revision `analysisOfRow_` was last made
    // good for: the signatures read it only while both still stand.
    struct AnalysisOfRowStamp {
        std::uint64_t lineage = 0;
        std::int64_t analysesRevision = -1;
        bool operator==(const AnalysisOfRowStamp&) const = default;
    };
    AnalysisOfRowStamp analysisOfRowStamp_;
    mutable WorkspaceMemo<ImportItemListSignatures> sourceSignatures_;
};

}  // namespace kelvora
