/*
 * Implements the per-field revisions and the single change listener of ScannerReads, and
 * ImportScannerView, the adapter over a real ImportScanner. Each scanner signal is connected
 * directly to a lambda that builds a ScannerChange and hands it to notifyChange. notifyChange
 * raises the matching revision counters first and then calls the listener. Analysis rows are
 * widened to every row of a repeated photo before they are sent. Almost every other member
 * forwards to the scanner; analyzeAI chooses between a whole-list run and a run over chosen ids.
 */
#include "workspace/scanner_view.h"

#include <QObject>

#include <algorithm>

#include "scanner/import_scanner.h"
#include "scanner/scanner_analysis_runs.h"

namespace kelvora {

// Returns each enumerator's own spelling; a value outside the enumeration falls through the switch
// to "?".
std::string_view scannerFieldName(ScannerField field) {
    switch (field) {
    case ScannerField::items: return "items";
    case ScannerField::selectedID: return "selectedID";
    case ScannerField::isScanning: return "isScanning";
    case ScannerField::status: return "status";
    case ScannerField::previewProgress: return "previewProgress";
    case ScannerField::scanProgress: return "scanProgress";
    case ScannerField::aiAnalyses: return "aiAnalyses";
    case ScannerField::aiProgress: return "aiProgress";
    case ScannerField::photosNotYetMatchedCount: return "photosNotYetMatchedCount";
    }
    return "?";
}

// The items and aiAnalyses revisions are the implementation's own counters, cast to unsigned, so
// they move on every assignment even without a notification. notifyChange still bumps their array
// slots, but this method never reads those two slots.
std::uint64_t ScannerReads::revision(ScannerField field) const {
    switch (field) {
    case ScannerField::items: return static_cast<std::uint64_t>(itemsRevision());
    case ScannerField::aiAnalyses: return static_cast<std::uint64_t>(aiAnalysesRevision());
    default: return revisions_[static_cast<std::size_t>(field)];
    }
}

// Lazy cache keyed by the items revision. wrappedListRevision_ starts empty, so the first call
// always wraps. For example, with revision 5 cached, a new assignment makes the revision 6; the
// next call rewraps once and later calls at 6 reuse the wrapper. Overrides with a list of their
// own never touch this cache.
const ImportItemList& ScannerReads::list() const {
    if (wrappedListRevision_ != itemsRevision()) {
        wrappedList_ = ImportItemList::fromItems(items());
        wrappedListRevision_ = itemsRevision();
    }
    return wrappedList_;
}

// Copies the whole map into a new const snapshot on every call; nothing is cached between calls.
std::shared_ptr<const ImportAIAnalysesByID> ScannerReads::sharedAIAnalyses() const {
    return std::make_shared<const ImportAIAnalysesByID>(aiAnalyses());
}

// Looks up each id with index(), which is non-const and may refill a position cache, so this
// method is non-const too. An id with no position is left out. A repeated id just writes the same
// key again.
ImportCullingStateSnapshots ScannerReads::cullingStateSnapshots(const std::vector<Path>& ids) {
    ImportCullingStateSnapshots snapshots;
    for (const auto& id : ids) {
        if (const auto position = index(id)) snapshots[id] = list()[*position].marks();
    }
    return snapshots;
}

// Walks every field index from 0 to scannerFieldCount - 1 and bumps the counter of each field in
// the change. This happens before the listener runs, so a listener reading revision() already sees
// the new values.
void ScannerReads::notifyChange(const ScannerChange& change) {
    for (std::size_t i = 0; i < scannerFieldCount; ++i) {
        if (change.fields.contains(static_cast<ScannerField>(i))) ++revisions_[i];
    }
    // With no listener set, only the revisions move.
    if (listener_) listener_(change);
}

ImportScannerView::ImportScannerView(ImportScanner& scanner) : scanner_(scanner) {
    // Builds a handler for a signal that carries no rows. For items and aiAnalyses it also sets
    // the whole flag, so listeners treat the signal as a whole-list change.
    auto whole = [this](ScannerField field) {
        return [this, field] {
            ScannerChange change;
            change.fields.insert(field);
            if (field == ScannerField::items) change.wholeItems = true;
            if (field == ScannerField::aiAnalyses) change.wholeAnalyses = true;
            notifyChange(change);
        };
    };
    // Direct connections: the scanner emits on the main thread, and the
    // revisions must move before the setter returns.
    constexpr auto direct = Qt::DirectConnection;
    auto* s = &scanner_;
    connections_.push_back(QObject::connect(s, &ImportScanner::itemsChanged, s, whole(ScannerField::items), direct));
    connections_.push_back(QObject::connect(
        s, &ImportScanner::itemChanged, s,
        [this](int row) {
            ScannerChange change;
            change.fields.insert(ScannerField::items);
            change.itemRows.push_back(row);
            notifyChange(change);
        },
        direct));
    connections_.push_back(
        QObject::connect(s, &ImportScanner::selectedIDChanged, s, whole(ScannerField::selectedID), direct));
    connections_.push_back(
        QObject::connect(s, &ImportScanner::isScanningChanged, s, whole(ScannerField::isScanning), direct));
    connections_.push_back(QObject::connect(s, &ImportScanner::statusChanged, s, whole(ScannerField::status), direct));
    connections_.push_back(
        QObject::connect(s, &ImportScanner::previewProgressChanged, s, whole(ScannerField::previewProgress), direct));
    connections_.push_back(
        QObject::connect(s, &ImportScanner::scanProgressChanged, s, whole(ScannerField::scanProgress), direct));
    connections_.push_back(QObject::connect(
        s, &ImportScanner::aiAnalysesChanged, s,
        [this] {
            ScannerChange change;
            change.fields.insert(ScannerField::aiAnalyses);
            change.wholeAnalyses = true;
            // Takes the scanner's per-row analyses at signal time, so they line up with list() as
            // it stands after the change.
            change.analysisByRow = scanner_.analysisByRowOfChange();
            notifyChange(change);
        },
        direct));
    connections_.push_back(QObject::connect(
        s, &ImportScanner::aiAnalysisChanged, s,
        [this](int row) {
            ScannerChange change;
            change.fields.insert(ScannerField::aiAnalyses);
            // A photo outside the list (-1) changes no row of it.
            if (row >= 0) change.analysisRows.push_back(row);
            // Widens the row to the other rows that list the same photo. With an empty vector (row
            // -1), nothing is added.
            addRepeatedRows(change.analysisRows);
            notifyChange(change);
        },
        direct));
    connections_.push_back(QObject::connect(
        s, &ImportScanner::aiAnalysisRowsChanged, s,
        [this](const std::vector<int>& rows) {
            // Many entries written as one change: one notification with all their rows.
            ScannerChange change;
            change.fields.insert(ScannerField::aiAnalyses);
            change.analysisRows = rows;
            // The same widening for the batch; rows are kept in the order the scanner sent them,
            // followed by the added ones.
            addRepeatedRows(change.analysisRows);
            notifyChange(change);
        },
        direct));
    connections_.push_back(
        QObject::connect(s, &ImportScanner::aiProgressChanged, s, whole(ScannerField::aiProgress), direct));
    connections_.push_back(QObject::connect(s, &ImportScanner::photosNotYetMatchedCountChanged, s,
                                            whole(ScannerField::photosNotYetMatchedCount), direct));
}

// Only the first `named` entries are expanded, so rows appended during the walk are not expanded
// again. The cost is named × list size. For example, with list ids [a, b, a] and rows [0], the
// result is [0, 2]. Two named rows of the same photo each add the other copies, so the result may
// repeat rows.
void ImportScannerView::addRepeatedRows(std::vector<int>& rows) const {
    // The scanner names one row of a photo; a photo listed more than once
    // has its analysis at each of its rows (rare: a walk of the list).
    const auto& list = scanner_.list();
    // Returns early with nothing named, or when no id appears twice, which skips the list walk in
    // the common case.
    if (rows.empty() || !list.hasRepeatedIDs()) return;
    const std::size_t named = rows.size();
    for (std::size_t k = 0; k < named; ++k) {
        const int row = rows[k];
        // A row outside the list stays in the vector but adds no others.
        if (row < 0 || static_cast<std::size_t>(row) >= list.size()) continue;
        const auto& id = list[static_cast<std::size_t>(row)].id;
        for (std::size_t other = 0; other < list.size(); ++other)
            if (other != static_cast<std::size_t>(row) && list[other].id == id) rows.push_back(static_cast<int>(other));
    }
}

// Disconnects every saved connection, so no lambda capturing `this` can run once the view is gone.
ImportScannerView::~ImportScannerView() {
    for (auto& connection : connections_) QObject::disconnect(connection);
}

const ScannerView::Items& ImportScannerView::items() const { return scanner_.items(); }
const ImportItemList& ImportScannerView::list() const { return scanner_.list(); }
std::int64_t ImportScannerView::itemsRevision() const { return scanner_.itemsRevision(); }
const std::optional<ScannerView::Path>& ImportScannerView::selectedID() const { return scanner_.selectedID(); }
void ImportScannerView::setSelectedID(std::optional<Path> id) { scanner_.setSelectedID(std::move(id)); }
std::int64_t ImportScannerView::togglePickItems(const std::vector<Path>& ids) { return scanner_.togglePickItems(ids); }

std::int64_t ImportScannerView::pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                          std::optional<ImportAIDecisionOrigin> decisionOrigin) {
    return scanner_.pickItems(ids, statusLabel, decisionOrigin);
}
std::int64_t ImportScannerView::unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                            std::optional<ImportAIDecisionOrigin> decisionOrigin) {
    return scanner_.unpickItems(ids, statusLabel, decisionOrigin);
}
void ImportScannerView::setRating(std::int64_t rating, const std::optional<Path>& id) { scanner_.setRating(rating, id); }
bool ImportScannerView::togglePick(const std::optional<Path>& id) { return scanner_.togglePick(id); }
void ImportScannerView::clear(const std::optional<Path>& id) { scanner_.clear(id); }
void ImportScannerView::pick(const std::optional<Path>& id) { scanner_.pick(id); }
ImportCullingStateSnapshots ImportScannerView::cullingStateSnapshots(const std::vector<Path>& ids) {
    return scanner_.cullingStateSnapshots(ids);
}
std::int64_t ImportScannerView::restoreCullingState(const ImportCullingStateSnapshots& snapshots,
                                                    const std::string& statusLabel) {
    return scanner_.restoreCullingState(snapshots, statusLabel);
}
DecisionFeedbackPause ImportScannerView::pauseDecisionFeedback() { return scanner_.pauseDecisionFeedback(); }
void ImportScannerView::setStatus(std::string status) { scanner_.setStatus(std::move(status)); }
bool ImportScannerView::isScanning() const { return scanner_.isScanning(); }
const std::string& ImportScannerView::status() const { return scanner_.status(); }
const ImportPreviewProgress& ImportScannerView::previewProgress() const { return scanner_.previewProgress(); }
const ImportScanProgress& ImportScannerView::scanProgress() const { return scanner_.scanProgress(); }
const ImportAIAnalysesByID& ImportScannerView::aiAnalyses() const { return scanner_.aiAnalyses(); }
std::shared_ptr<const ImportAIAnalysesByID> ImportScannerView::sharedAIAnalyses() const {
    return scanner_.sharedAIAnalyses();
}
std::int64_t ImportScannerView::aiAnalysesRevision() const { return scanner_.aiAnalysesRevision(); }
const ImportAIProgress& ImportScannerView::aiProgress() const { return scanner_.aiProgress(); }
std::int64_t ImportScannerView::photosNotYetMatchedCount() const { return scanner_.photosNotYetMatchedCount(); }
std::optional<std::size_t> ImportScannerView::index(const std::optional<Path>& id) { return scanner_.index(id); }
std::optional<ImportMediaItem> ImportScannerView::selectedItem(const Items& in) const {
    return scanner_.selectedItem(in);
}
// Sends the scanner the count and the first and last ids of forCurrentItems rather than the items
// themselves. An empty view sends 0 and two empty optionals.
std::shared_ptr<const std::vector<ImportBurstSummary>> ImportScannerView::preparedReviewBurstSummaries(
    ImportItemsView forCurrentItems) const {
    std::optional<Path> first, last;
    if (!forCurrentItems.empty()) {
        first = forCurrentItems.front().id;
        last = forCurrentItems.back().id;
    }
    return scanner_.sharedPreparedReviewBurstSummaries(forCurrentItems.size(), first, last);
}

bool ImportScannerView::preparesFinalListSummaries() const { return scanner_.preparesFinalListSummaries(); }

void ImportScannerView::keepSparePreparedReviewBurstSummaries() { scanner_.keepSparePreparedReviewBurstSummaries(); }

std::shared_ptr<std::vector<ImportBurstSummary>> ImportScannerView::takeSparePreparedReviewBurstSummaries(
    const std::vector<ImportBurstSummary>* of) {
    return scanner_.takeSparePreparedReviewBurstSummaries(of);
}

// Same fingerprint of the current items as preparedReviewBurstSummaries.
std::shared_ptr<const ImportBurstPhotoIndex> ImportScannerView::preparedReviewBurstPhotoIndex(
    ImportItemsView forCurrentItems) const {
    std::optional<Path> first, last;
    if (!forCurrentItems.empty()) {
        first = forCurrentItems.front().id;
        last = forCurrentItems.back().id;
    }
    return scanner_.sharedPreparedReviewBurstPhotoIndex(forCurrentItems.size(), first, last);
}

void ImportScannerView::scan(const std::string& rootPath) { scanner_.scan(rootPath); }
void ImportScannerView::setItems(Items items) { scanner_.setItems(std::move(items)); }
void ImportScannerView::scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
                             const std::string& selectionTitle) {
    scanner_.scan(sourceRootPath, fileURLs, selectionTitle);
}
// When ScannerAnalysisRuns::of finds no runs for this scanner, the request is dropped without
// notice.
void ImportScannerView::analyzeAI(const std::vector<Path>& ids, bool force) {
    auto* runs = ScannerAnalysisRuns::of(scanner_);
    if (!runs) return;
    // Every photo in list order (the automatic run after a scan) is the run
    // over the whole list: no id is looked up.
    const auto& list = scanner_.list();
    // Counts as the whole list only when the sizes match and each id's native string equals the
    // item's id at the same position. For example, with list [a, b], ids [a, b] start the
    // whole-list run, while [b, a] or [a] go to analyzeAIFor.
    const bool wholeList =
        ids.size() == list.size() && std::ranges::equal(ids, list, [](const Path& id, const ImportMediaItem& item) {
            return id.native() == item.id.native();
        });
    if (wholeList) {
        runs->analyzeAI(std::nullopt, force);
    } else {
        runs->analyzeAIFor(ids, force);
    }
}
// Starts the whole-list run directly, instead of the base default that builds the full id vector
// first.
void ImportScannerView::analyzeAllAI(bool force) {
    if (auto* runs = ScannerAnalysisRuns::of(scanner_)) runs->analyzeAI(std::nullopt, force);
}
// Does nothing when the scanner has no runs object.
void ImportScannerView::cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings) {
    if (auto* runs = ScannerAnalysisRuns::of(scanner_)) runs->cancelAIAnalysis(statusMessage, recomputeRankings);
}
void ImportScannerView::requestPreview(const Path& id, ImportTaskPriority priority) {
    scanner_.requestPreview(id, priority);
}

ImportRawPreviewStatus ImportScannerView::rawPreviewStatus(const Path& id) { return scanner_.rawPreviewStatus(id); }

}  // namespace kelvora
