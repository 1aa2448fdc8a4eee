#pragma once
// The workspace's window onto the scanner, in two parts and a whole:
// ScannerReads, what the workspace reads of ImportScanner (the photos, the
// selection, the scan and analysis state, the prepared burst lists) with a
// live revision per field; ScannerCullingWrites, the writes of culling (the
// current photo, marks and ratings, the status line); and ScannerView, both
// of them with the writes of the source and the runs (scans, the photo list
// of a session choice, analysis runs, previews).
//
// Change notification: one listener gets every change at once (synchronously,
// on the main thread) as a set of fields, with the rows of an in-place
// change of an item or an analysis. Each field also has a live revision that
// rises with every change, so a derived value can be checked right after a
// write, before any queued flush has run. For `items` and `aiAnalyses` the
// revisions are the scanner's own counters (they rise on every assignment,
// equal or not, and on every in-place field write).
//
// Main thread only. ImportScannerView adapts a real ImportScanner; tests use
// a fake with the same counter rules.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaObject>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_photo_index.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "engine/sources/import_preview_work.h"
#include "scanner/automation_marks.h"
#include "scanner/import_item_list.h"
#include "workspace/import_items_view.h"
#include "workspace/scanner_fields.h"

namespace kelvora {

class ImportScanner;

// One change: the fields it touched and, for in-place changes, the rows.
// `items` without `itemRows` (or with `wholeItems`) is a whole-list change.
// `aiAnalyses` is a whole change with `wholeAnalyses`; otherwise its rows
// are every row whose analysis changed, and without rows it changed only
// analyses of photos outside the list.
struct ScannerChange {
    ScannerFieldSet fields;
    bool wholeItems = false;
    std::vector<int> itemRows;
    bool wholeAnalyses = false;
    std::vector<int> analysisRows;
    // With a whole change of `aiAnalyses`, when the scanner sends it: the
    // analysis of each row of `list()` after the change (null where none),
    // which a listener may keep in place of looking each photo up. Nobody
    // writes to it while another holds it.
    std::shared_ptr<ImportAIAnalysisRows> analysisByRow;
};

class ScannerReads {
public:
    using Items = std::vector<ImportMediaItem>;
    using Path = std::filesystem::path;
    using ChangeListener = std::function<void(const ScannerChange&)>;

    virtual ~ScannerReads() = default;

    virtual const Items& items() const = 0;
    // The same photos as a shared list (see ImportItemList): counting,
    // indexing and walking them here never asks for the vector form that
    // `items()` is, which a real scanner otherwise copies whole (every
    // record) for each list a scan publishes. The default wraps `items()`
    // once per items revision, for views without a list of their own.
    virtual const ImportItemList& list() const;
    virtual std::int64_t itemsRevision() const = 0;
    virtual const std::optional<Path>& selectedID() const = 0;
    virtual bool isScanning() const = 0;
    virtual const std::string& status() const = 0;
    virtual const ImportPreviewProgress& previewProgress() const = 0;
    virtual const ImportScanProgress& scanProgress() const = 0;
    virtual const ImportAIAnalysesByID& aiAnalyses() const = 0;
    // `aiAnalyses` as an immutable snapshot a worker may read while the
    // scanner changes its own. The default copies the map (views without a
    // shared one); the scanner's view hands over the scanner's snapshot.
    virtual std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const;
    virtual std::int64_t aiAnalysesRevision() const = 0;
    virtual const ImportAIProgress& aiProgress() const = 0;
    virtual std::int64_t photosNotYetMatchedCount() const = 0;
    // The position of the photo `id` in `items` (may refill a private
    // position cache; that is no change).
    virtual std::optional<std::size_t> index(const std::optional<Path>& id) = 0;
    // No selection: the list's first element; else the selected one, or none.
    virtual std::optional<ImportMediaItem> selectedItem(const Items& in) const = 0;
    // The summaries the last scan prepared, while they apply to
    // `forCurrentItems`: shared with the scanner, which never changes them.
    virtual std::shared_ptr<const std::vector<ImportBurstSummary>> preparedReviewBurstSummaries(
        ImportItemsView forCurrentItems) const = 0;
    // Which of those summaries holds each photo, made with them, under the
    // same conditions; null when there is none (then every burst is read).
    virtual std::shared_ptr<const ImportBurstPhotoIndex> preparedReviewBurstPhotoIndex(
        ImportItemsView /*forCurrentItems*/) const {
        return nullptr;
    }
    // Asks each later scan for a copy of its prepared summaries made off the
    // main thread (see takeSparePreparedReviewBurstSummaries); a view
    // without prepared summaries ignores it.
    virtual void keepSparePreparedReviewBurstSummaries() {}
    // That copy of the prepared summaries `of` points to (equal to them, the
    // caller's to write), once; null when there is none.
    virtual std::shared_ptr<std::vector<ImportBurstSummary>> takeSparePreparedReviewBurstSummaries(
        const std::vector<ImportBurstSummary>* /*of*/) {
        return nullptr;
    }
    // True from a scan's final list until the scan ends when the scan
    // prepares that list's summaries itself (offered above once it ends).
    virtual bool preparesFinalListSummaries() const { return false; }
    // The marks of each listed photo that the list holds (others left out).
    virtual ImportCullingStateSnapshots cullingStateSnapshots(const std::vector<Path>& ids);

    // The live revision of a field (see above).
    std::uint64_t revision(ScannerField field) const;

    // The one listener (replaces any earlier one; empty removes it).
    void setChangeListener(ChangeListener listener) { listener_ = std::move(listener); }

protected:
    // Implementations report every change here, synchronously: it raises the
    // fields' revisions, then calls the listener.
    void notifyChange(const ScannerChange& change);

private:
    std::uint64_t revisions_[scannerFieldCount] = {};
    ChangeListener listener_;
    mutable ImportItemList wrappedList_;
    mutable std::optional<std::int64_t> wrappedListRevision_;
};

// The scanner's writes that culling makes: the current photo, the keep
// marks and ratings, and the status line that reports them.
class ScannerCullingWrites {
public:
    using Path = std::filesystem::path;

    virtual ~ScannerCullingWrites() = default;

    virtual void setSelectedID(std::optional<Path> id) = 0;
    // Toggles the keep mark of each held photo (once per distinct id) and
    // sets the scanner's status line; returns how many photos changed.
    virtual std::int64_t togglePickItems(const std::vector<Path>& ids) = 0;
    // Marks each held photo Keep (picked, not rejected) in one bulk update,
    // recording one picked feedback event with `decisionOrigin` per changed
    // photo, and sets the status ("Kept N <label>."); returns how many changed.
    virtual std::int64_t pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                   std::optional<ImportAIDecisionOrigin> decisionOrigin) = 0;
    // Clears the keep mark of each held photo in one bulk update (feedback
    // with `decisionOrigin` per changed photo) and sets the status; returns
    // how many changed.
    virtual std::int64_t unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                     std::optional<ImportAIDecisionOrigin> decisionOrigin) = 0;
    // The single-photo culling actions and the status line (keyboard culling).
    virtual void setRating(std::int64_t rating, const std::optional<Path>& id) = 0;
    // True only when the photo is now a keeper.
    virtual bool togglePick(const std::optional<Path>& id) = 0;
    virtual void clear(const std::optional<Path>& id) = 0;
    virtual void setStatus(std::string status) = 0;
    // Writes each snapshot's marks back to its photo where they differ (one
    // bulk update, feedback with origin automation per changed photo) and
    // sets the status ("Restored N <label>." or "No <label> needed
    // restore."); returns how many changed.
    virtual std::int64_t restoreCullingState(const ImportCullingStateSnapshots& snapshots,
                                             const std::string& statusLabel) = 0;
    // While the guard (or a nested one) is held, the actions above persist
    // their marks but record no decision feedback.
    virtual DecisionFeedbackPause pauseDecisionFeedback() = 0;
    // Marks the photo Keep (picked, not rejected) without toggling; the
    // default does nothing (for views that never cull one photo).
    virtual void pick(const std::optional<Path>& /*id*/) {}
};

class ScannerView : public ScannerReads, public ScannerCullingWrites {
public:
    using Items = ScannerReads::Items;
    using Path = ScannerReads::Path;

    // Scans the whole folder at `rootPath`, with no session discovery; the
    // scanner sets `isScanning` before this returns.
    virtual void scan(const std::string& rootPath) = 0;

    // Session discovery's writes: the photo list as a whole (emptied before
    // a discovery), the status line (above), and a scan of chosen files of a
    // source reported under `selectionTitle`.
    virtual void setItems(Items items) = 0;
    virtual void scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
                      const std::string& selectionTitle) = 0;

    // ------------------------------------------------------------ runs, status, previews
    // The scanner's actions the workspace's analysis scheduling and burst
    // opening use. The defaults do nothing (for views that never run them).
    // Starts an analysis run over `ids` in that order (the run rules are the scanner's).
    virtual void analyzeAI(const std::vector<Path>& /*ids*/, bool /*force*/) {}
    // The same over every photo of the list, in list order; the default
    // lists their ids (the scanner's view starts the whole-list run).
    virtual void analyzeAllAI(bool force) {
        std::vector<Path> ids;
        ids.reserve(list().size());
        for (const auto& item : list()) ids.push_back(item.id);
        analyzeAI(ids, force);
    }
    // Cancels the active run, if any, showing `statusMessage` when one is given.
    virtual void cancelAIAnalysis(const std::optional<std::string>& /*statusMessage*/, bool /*recomputeRankings*/) {}
    // Asks for the RAW preview of the photo `id` at `priority`.
    virtual void requestPreview(const Path& /*id*/, ImportTaskPriority /*priority*/) {}
    // Where the RAW preview of the photo `id` stands (not asked for, loading,
    // ready, failed); the scanner's tracking may be refreshed by the read.
    virtual ImportRawPreviewStatus rawPreviewStatus(const Path& /*id*/) { return ImportRawPreviewStatus::notRequested; }
};

// The view of a real scanner. The scanner must outlive the view.
class ImportScannerView final : public ScannerView {
public:
    explicit ImportScannerView(ImportScanner& scanner);
    ~ImportScannerView() override;
    ImportScannerView(const ImportScannerView&) = delete;
    ImportScannerView& operator=(const ImportScannerView&) = delete;

    ImportScanner& scanner() { return scanner_; }

    const Items& items() const override;
    const ImportItemList& list() const override;
    std::int64_t itemsRevision() const override;
    const std::optional<Path>& selectedID() const override;
    void setSelectedID(std::optional<Path> id) override;
    std::int64_t togglePickItems(const std::vector<Path>& ids) override;
    std::int64_t pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                           std::optional<ImportAIDecisionOrigin> decisionOrigin) override;
    std::int64_t unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                             std::optional<ImportAIDecisionOrigin> decisionOrigin) override;
    void setRating(std::int64_t rating, const std::optional<Path>& id) override;
    bool togglePick(const std::optional<Path>& id) override;
    void clear(const std::optional<Path>& id) override;
    void setStatus(std::string status) override;
    void pick(const std::optional<Path>& id) override;
    ImportCullingStateSnapshots cullingStateSnapshots(const std::vector<Path>& ids) override;
    std::int64_t restoreCullingState(const ImportCullingStateSnapshots& snapshots,
                                     const std::string& statusLabel) override;
    DecisionFeedbackPause pauseDecisionFeedback() override;
    bool isScanning() const override;
    const std::string& status() const override;
    const ImportPreviewProgress& previewProgress() const override;
    const ImportScanProgress& scanProgress() const override;
    const ImportAIAnalysesByID& aiAnalyses() const override;
    std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const override;
    std::int64_t aiAnalysesRevision() const override;
    const ImportAIProgress& aiProgress() const override;
    std::int64_t photosNotYetMatchedCount() const override;
    std::optional<std::size_t> index(const std::optional<Path>& id) override;
    std::optional<ImportMediaItem> selectedItem(const Items& in) const override;
    std::shared_ptr<const std::vector<ImportBurstSummary>> preparedReviewBurstSummaries(
        ImportItemsView forCurrentItems) const override;
    std::shared_ptr<const ImportBurstPhotoIndex> preparedReviewBurstPhotoIndex(
        ImportItemsView forCurrentItems) const override;
    void keepSparePreparedReviewBurstSummaries() override;
    std::shared_ptr<std::vector<ImportBurstSummary>> takeSparePreparedReviewBurstSummaries(
        const std::vector<ImportBurstSummary>* of) override;
    bool preparesFinalListSummaries() const override;
    void scan(const std::string& rootPath) override;
    void setItems(Items items) override;
    void scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
              const std::string& selectionTitle) override;

    void analyzeAI(const std::vector<Path>& ids, bool force) override;
    void analyzeAllAI(bool force) override;
    void cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings) override;
    void requestPreview(const Path& id, ImportTaskPriority priority) override;
    ImportRawPreviewStatus rawPreviewStatus(const Path& id) override;

private:
    // Adds the other rows of each named row's photo when the list repeats ids.
    void addRepeatedRows(std::vector<int>& rows) const;
    ImportScanner& scanner_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace kelvora
