#pragma once
// ImportScanner: the observable hub of the import workspace. It holds the
// photo list of the current source, the selection, the status line, the
// scan, thumbnail and AI progress records and the AI analyses of the current
// scan; it runs scans, applies culling marks (persisted in the culling-state
// store before each action returns), follows photo identities in the
// background and serves RAW thumbnails on request. The source is never
// written.
//
// Threads: every member function runs on the main thread (the thread of the
// QCoreApplication), unless its comment says otherwise. Background work runs
// on the utility pool (scans, the metadata feedback pass, identity recovery)
// or on the preview work lanes, and comes back through the main-thread hook;
// a result applies only while its scan generation (`activeScanID`) is still
// current.
//
// Observation: whole-value setters compare first and emit only on a change;
// in-place changes of one item or one analysis always emit, with the row.
// `itemsRevision` rises on every assignment of `items` (equal or not) and on
// every in-place field write; `aiAnalysesRevision` likewise for `aiAnalyses`.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_photo_index.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "engine/core/shared_enumerations.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/sources/import_preview_work.h"
#include "engine/sources/source_keys.h"
#include "engine/sources/source_metadata.h"
#include "scanner/automation_marks.h"
#include "scanner/import_item_list.h"
#include "scanner/import_scanner_ai_runs.h"
#include "scanner/import_scanner_marks_match.h"
#include "scanner/import_scanner_prepared_summaries.h"
#include "scanner/import_scanner_previews.h"
#include "scanner/import_scanner_recovery.h"

namespace kelvora {

class ImportAIAnalysisStore;
class ImportCullingStateStore;
struct ImportCullingState;
class ImportScanner;

// ImportRawPreviewStatus (notRequested, loading, ready, failed) comes with the burst summaries.

// Construction options of the scanner.
struct ImportScannerOptions {
    // Wall-clock readings of scans (start, publication timing) and marks.
    const Clock* clock = &systemClock();
    // Where the "ImportPreviews" thumbnail folder is; none: the runtime cache
    // directory of the current environment, computed per request.
    std::optional<std::filesystem::path> thumbnailCacheURL;
    // The photo files a folder scan takes from the listing at a time (at
    // least one): the listing of the whole folder is never held at once.
    std::size_t listingBatch = 4096;
};

class ImportScanner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(kelvora::ImportScanner::Items items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(kelvora::ImportPreviewProgress previewProgress READ previewProgress NOTIFY previewProgressChanged)
    Q_PROPERTY(kelvora::ImportScanProgress scanProgress READ scanProgress NOTIFY scanProgressChanged)
    Q_PROPERTY(kelvora::ImportAIAnalysesByID aiAnalyses READ aiAnalyses NOTIFY aiAnalysesChanged)
    Q_PROPERTY(kelvora::ImportAIProgress aiProgress READ aiProgress NOTIFY aiProgressChanged)

public:
    using Items = std::vector<ImportMediaItem>;
    using Path = std::filesystem::path;

    // The replaceable services (the program itself uses only the defaults).
    // Each may be called from background threads, several at a time.
    using ActiveModelPackProvider = std::function<std::optional<ActiveModelPack>()>;
    using AIModelPreloader = std::function<void(std::span<const std::optional<Path>>)>;
    using AIAnalyzer = std::function<ImportAIAnalysis(const ImportMediaItem&, const ActiveModelPack&,
                                                      ImportPhotoIdentityRegistry&,
                                                      ImportPhotoDecodedVisualHandoff::TokenRef)>;
    using PreviewCompletion = ImportScannerPreviews::PreviewCompletion;
    // (photo URL, "ImportPreviews" folder, source cache key, priority, completion):
    // prepares one RAW thumbnail; the completion runs once, on any thread.
    using PreviewWork = std::function<void(const Path&, const Path&, const std::optional<std::string>&,
                                           ImportTaskPriority, PreviewCompletion)>;
    // Same arguments without a completion: raises queued work to the interactive lane.
    using PromotePreviewWork =
        std::function<void(const Path&, const Path&, const std::optional<std::string>&, ImportTaskPriority)>;
    // The review list's burst summaries of a scan (items in scan order,
    // prior marks applied; the list's entries are the published list's).
    using PreparedSummaries =
        std::function<std::vector<ImportBurstSummary>(const ImportItemList&, const ImportAIAnalysesByID&)>;

    using Options = ImportScannerOptions;

    // `identityRegistry` is required. Given stores must hold that very
    // registry object: construction stops the process (with a message on
    // stderr) otherwise. A missing store is the process-wide one of the
    // import runtime when `identityRegistry` is the runtime's registry (so
    // one file never has two writers), else a new store at the default
    // location; nothing is opened here.
    explicit ImportScanner(std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                           std::shared_ptr<ImportCullingStateStore> cullingStateStore = {},
                           std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore = {}, Options options = {},
                           QObject* parent = nullptr);
    ~ImportScanner() override;
    // A scanner on the import runtime's three process-wide services.
    static std::unique_ptr<ImportScanner> withImportRuntime(Options options = {}, QObject* parent = nullptr);
    ImportScanner(const ImportScanner&) = delete;
    ImportScanner& operator=(const ImportScanner&) = delete;

    // ------------------------------------------------------------ state
    // The current list as one vector. It is made once per list; while
    // someone reads this form, a scan makes it for each list it publishes
    // on its own thread. Readers that only walk the photos take `list()`.
    const Items& items() const {
        vectorFormWanted_->store(true, std::memory_order_relaxed);
        return items_.get();
    }
    // The current list: shared photo entries, read as `const ImportMediaItem&`.
    // Copies of it are cheap and stay as they are while the scanner goes on.
    const ImportItemList& list() const { return items_; }
    // The current list's vector form, shared: it stays as it is while the scanner goes on.
    std::shared_ptr<const Items> itemsList() const {
        vectorFormWanted_->store(true, std::memory_order_relaxed);
        return items_.shared();
    }
    // Stores the list (emits itemsChanged only when it differs); itemsRevision + 1.
    void setItems(Items items);
    // Swaps in a list published by a scan without comparing it (emits
    // itemsChanged); itemsRevision + 1. The old list is released on a worker.
    void setItemsList(ImportItemList items);
    // In-place change of one item at `position`: always emits itemChanged(row)
    // and raises itemsRevision by 1. Out of range: nothing. Callers write one
    // field per call so the counter counts field writes.
    void modifyItem(std::size_t position, const std::function<void(ImportMediaItem&)>& change);
    std::int64_t itemsRevision() const { return itemsRevision_; }

    const std::optional<Path>& selectedID() const { return selectedID_; }
    // Stores the id; when it changed, schedules identity recovery for it and
    // emits selectedIDChanged.
    void setSelectedID(std::optional<Path> id);

    bool isScanning() const { return isScanning_; }
    // True from a scan's final list until the scan completes, when the scan
    // prepares that list's burst summaries (`preparedSummaries`): a reader
    // grouping the list meanwhile would make a second copy of what follows.
    bool preparesFinalListSummaries() const { return isScanning_ && finalListPublished_ && preparingSummaries_; }
    const std::string& status() const { return status_; }
    QString statusText() const { return QString::fromStdString(status_); }
    void setStatus(std::string status);
    const ImportPreviewProgress& previewProgress() const { return previews_.progress(); }
    const ImportScanProgress& scanProgress() const { return scanProgress_; }

    const ImportAIAnalysesByID& aiAnalyses() const { return *aiAnalyses_; }
    // The same map as an immutable snapshot a worker may hold while the
    // scanner moves on: a later change replaces the scanner's map (a whole
    // one by a pointer swap; one entry, while a snapshot is held elsewhere,
    // by a copy first), never the held one. A reference from `aiAnalyses`
    // stays valid until the map is replaced twice, or until the main
    // thread's task that replaced it has returned: the replaced map is
    // released then (a scan's 20,000 analyses do not live on through the
    // next scan).
    std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const { return aiAnalyses_; }
    // Whole map (emits only when some entry differs by value); revision + 1.
    void setAIAnalyses(ImportAIAnalysesByID analyses);
    // Whole map made by rewriting entries of the current one in place
    // (`rewrite` adds and removes none, and returns the analyses it
    // replaced): the same change as `setAIAnalyses` of the rewritten map,
    // without copying it unless a snapshot is held elsewhere. The replaced
    // analyses live until the task that replaced them has returned, as a
    // replaced map's do. Revision + 1; emits only when one was replaced.
    void rewriteAIAnalyses(
        const std::function<std::vector<std::shared_ptr<const ImportAIAnalysis>>(ImportAIAnalysesByID&)>& rewrite);
    // The same, with the analysis of each row of `list()` under the new map
    // (as `analyses` gives it), which listeners of the change read from
    // `analysisByRowOfChange` instead of looking each photo up.
    void setAIAnalyses(ImportAIAnalysesByID analyses, std::shared_ptr<ImportAIAnalysisRows> analysisByRow);
    // While aiAnalysesChanged is emitted: the row table handed with the new
    // map, as long as it still holds (the list and the analyses unchanged
    // since); null otherwise. A listener may keep it: the scanner keeps no
    // reference after the emission and never writes to it.
    std::shared_ptr<ImportAIAnalysisRows> analysisByRowOfChange() const;
    // In-place change of one entry (none removes it): always emits
    // aiAnalysisChanged(row of the photo, or -1); revision + 1.
    void setAIAnalysis(const Path& id, std::shared_ptr<const ImportAIAnalysis> analysis);
    // In-place change of many entries as one change (none removes an entry),
    // written in order: the revision rises by one per entry, and
    // aiAnalysisRowsChanged is emitted once, with the row of every entry
    // that is in the list, in the order written. Nothing for no entries.
    using AIAnalysisEntries = std::vector<std::pair<Path, std::shared_ptr<const ImportAIAnalysis>>>;
    void setAIAnalysisEntries(AIAnalysisEntries entries);
    std::int64_t aiAnalysesRevision() const { return aiAnalysesRevision_; }
    const ImportAIProgress& aiProgress() const { return aiProgress_; }
    void setAIProgress(ImportAIProgress progress);

    // Generations. A new scan renews both; a new AI run renews the second.
    const Uuid& activeScanID() const { return activeScanID_; }
    const Uuid& activeAIAnalysisID() const { return activeAIAnalysisID_; }
    const Uuid& renewActiveAIAnalysisID();

    ImportAIFeedbackEnvironment feedbackEnvironment() const { return feedbackEnvironment_; }
    const std::string& feedbackSessionID() const { return feedbackSessionID_; }
    // Adds 1 to the per-session sequence and returns it (first event: 1).
    std::int64_t nextFeedbackEventSequence() { return ++feedbackEventSequence_; }

    const std::shared_ptr<ImportPhotoIdentityRegistry>& identityRegistry() const { return identityRegistry_; }
    const std::shared_ptr<ImportCullingStateStore>& cullingStateStore() const { return cullingStateStore_; }
    const std::shared_ptr<ImportAIAnalysisStore>& aiAnalysisStore() const { return aiAnalysisStore_; }
    const Clock& clock() const { return *options_.clock; }

    // The AI-run collaborator (never null; the do-nothing default until set).
    ImportScannerAIRuns& aiRuns() { return *aiRuns_; }
    void setAIRuns(std::shared_ptr<ImportScannerAIRuns> runs);
    // Cancels the pending background re-keying of culling marks (the handle
    // stays); analysis runs and feedback recording call it.
    void cancelStableCullingStateRecovery() { recovery_.cancelStableCullingStateRecovery(); }

    // The position of the photo `id` in `items`, through a verified position
    // cache; none for no id or an id not in the list.
    std::optional<std::size_t> index(const std::optional<Path>& id);
    // No selection: the list's first element; else the selected one, or none.
    std::optional<ImportMediaItem> selectedItem(const Items& in) const;
    // Photos of the last scan whose own key found no marks while marks stored
    // under stable ids may still be theirs (same file name as a marked
    // photo), not yet matched by the background pass that follows every
    // scan; 0 once it ends. Review & Export and Copy Keepers wait on it.
    std::int64_t photosNotYetMatchedCount() const { return marksMatch_.notYetMatchedCount(); }
    // True from the start of a scan until the earlier-marks match that
    // follows it has published what it found (the count above is known only
    // once the pass has looked at the list). Copy Keepers waits on it
    // (CopyKeepersGate).
    bool isMatchingEarlierMarks() const { return marksMatch_.isMatching(); }
    // For the photos that match found: current cache key -> the key its
    // marks were stored under before (to find burst review states again, see
    // ImportBurstReviewStateStore::records). Emptied by every scan.
    const std::unordered_map<std::string, std::string>& earlierCacheKeys() const {
        return marksMatch_.earlierCacheKeys();
    }
    // True from the end of a scan that found prior marks (side files,
    // protect flags) until the metadata feedback pass that follows it has
    // applied its last batch; a new scan ends it.
    bool isSourceMetadataFeedbackRunning() const { return recovery_.isSourceMetadataFeedbackRunning(); }

    // The summaries the last scan prepared, while they still apply to `items`
    // (same count, same first and last id, same analysis revision).
    std::optional<std::vector<ImportBurstSummary>> preparedReviewBurstSummaries(const Items& forCurrentItems) const;
    // The same without a copy, for a list of `itemCount` photos from `firstID` to `lastID`.
    std::shared_ptr<const std::vector<ImportBurstSummary>> sharedPreparedReviewBurstSummaries(
        std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID) const;
    // Which of those summaries holds each photo (made with them on the scan's
    // thread), under the same conditions; null otherwise.
    std::shared_ptr<const ImportBurstPhotoIndex> sharedPreparedReviewBurstPhotoIndex(
        std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID) const;
    // From the next scan on, each scan that prepares summaries also makes a
    // copy of them on its own thread, for a reader that must write its own
    // (patching marks or analyses in) without copying them on this thread.
    void keepSparePreparedReviewBurstSummaries() { keepsSpareSummaries_ = true; }
    // That copy of the prepared summaries `of` points to, once (null when
    // `of` is not the kept list, none was made or it was taken).
    std::shared_ptr<std::vector<ImportBurstSummary>> takeSparePreparedReviewBurstSummaries(
        const std::vector<ImportBurstSummary>* of) {
        return preparedBursts_.takeSpare(of);
    }

    static const std::set<std::string>& supportedExtensions();
    static const std::set<std::string>& rawExtensions();

    // Replaceable services (public values; defaults as documented in the .cpp).
    ActiveModelPackProvider activeModelPackProvider;
    AIModelPreloader aiModelPreloader;
    AIAnalyzer aiAnalyzer;
    PreviewWork previewWork;
    PromotePreviewWork promotePreviewWork;
    PreparedSummaries preparedSummaries;

    // ------------------------------------------------------------ culling actions
    // Each changes marks in `items` at once, records each changed photo's
    // marks in the culling-state store (whose journal writer makes them
    // durable off this thread, within 50 ms) and records one feedback event
    // per changed photo. The list actions (`pickItems`, `unpickItems`,
    // `togglePickItems`, `restoreCullingState`; keeper plans are applied
    // through `pickItems`) are one bulk update: one group of journal records
    // and one flush. Ids not in `items` are skipped. "Keeper" here means
    // `isPicked`.
    void setRating(std::int64_t rating, const std::optional<Path>& id);
    void pick(const std::optional<Path>& id);
    bool togglePick(const std::optional<Path>& id);
    void clear(const std::optional<Path>& id);
    std::int64_t pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                           std::optional<ImportAIDecisionOrigin> decisionOrigin = std::nullopt);
    std::int64_t unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                             std::optional<ImportAIDecisionOrigin> decisionOrigin = std::nullopt);
    std::int64_t togglePickItems(const std::vector<Path>& ids);
    ImportCullingStateSnapshots cullingStateSnapshots(const std::vector<Path>& ids);
    std::int64_t restoreCullingState(const ImportCullingStateSnapshots& snapshots, const std::string& statusLabel);
    // While the returned guard (or a nested one) is held, the actions above
    // persist their marks but record no feedback. A guard that outlives the
    // scanner ends harmlessly.
    DecisionFeedbackPause pauseDecisionFeedback();
    bool isDecisionFeedbackPaused() const { return decisionFeedbackPauseDepth_ > 0; }
    // Writes the marks of the item at `position` under its source cache key
    // (forced unless `deferPersistence`). A verified item is stored as
    // `unknown`; an ambiguous one as `ambiguous`.
    void persistCullingState(std::size_t position, bool deferPersistence, bool isAuthoritative);
    // The store record of an item's marks as `persistCullingState` writes it. Any thread.
    static ImportCullingState cullingStateRecord(const ImportMediaItem& item, Date updatedAt, bool isAuthoritative);

    // ------------------------------------------------------------ scans
    // Both return at once; the scan runs on the utility pool.
    void scan(const std::string& rootPath);
    void scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
              const std::string& selectionTitle);

    // ------------------------------------------------------------ thumbnails
    void requestPreview(const std::optional<Path>& id, ImportTaskPriority priority) { previews_.request(id, priority); }
    ImportRawPreviewStatus rawPreviewStatus(const std::optional<Path>& id) { return previews_.status(id); }
    // Any thread. A thumbnail URL for a photo outside the list (session
    // picker); the completion runs once, on any thread. Changes no tracking.
    static void thumbnailPreviewURL(const ImportMediaItem& item, ImportTaskPriority priority,
                                    PreviewCompletion completion) {
        ImportScannerPreviews::thumbnailPreviewURL(item, priority, std::move(completion));
    }

signals:
    void itemsChanged();
    void itemChanged(int row);
    // Only on a real change of the selection (index(for:) refilling its
    // position cache is no change).
    void selectedIDChanged();
    void isScanningChanged();
    void statusChanged();
    void previewProgressChanged();
    void scanProgressChanged();
    void aiAnalysesChanged();
    void aiAnalysisChanged(int row);
    void aiAnalysisRowsChanged(const std::vector<int>& rows);
    void aiProgressChanged();
    void photosNotYetMatchedCountChanged();
    void isMatchingEarlierMarksChanged();

private:
    struct ScanSnapshot;

    // The passes that write the list in the background's wake.
    friend class ImportScannerRecovery;
    friend class ImportScannerMarksMatch;

    void setIsScanning(bool value);
    void setScanProgress(ImportScanProgress progress);
    // Writes the given marks of the item at `position` (one field write
    // each), without persisting or recording them.
    void writeMarks(std::size_t position, std::optional<std::int64_t> rating, std::optional<bool> isPicked,
                    std::optional<bool> isRejected);
    void recordChange(std::size_t position, ImportAIUserDecision decision,
                      std::optional<ImportAIDecisionOrigin> origin);
    // Writes the identity of the item at `position` as one change of the row.
    void writeIdentity(std::size_t position, std::optional<std::string> stablePhotoID,
                       ImportPhotoIdentityStatus status, std::optional<std::string> algorithmVersion,
                       std::optional<std::string> assetSHA256);
    // Changes the item at `position` in place without a notice (a list a
    // reader holds is copied once first); `announcePatchedItems` then tells
    // of all such changes at once: itemsRevision + 1 and itemsChanged.
    void patchItem(std::size_t position, const std::function<void(ImportMediaItem&)>& change);
    void announcePatchedItems();
    // The prepared summaries no longer apply (marks changed under them).
    void dropPreparedReviewBurstSummaries() { releaseItemsElsewhere(preparedBursts_.take()); }

    // Scans.
    void startScan(std::shared_ptr<ScanSnapshot> snapshot);
    static void runScan(std::shared_ptr<ScanSnapshot> snapshot, QPointer<ImportScanner> scanner);
    void publishScanBatch(const Uuid& scanID, ImportItemList sorted, Date now, bool chosenFiles,
                          const std::string& selectionTitle);
    void publishFinalScanList(const Uuid& scanID, ImportItemList sorted, const std::string& text,
                              bool loadingCache);
    void completeScan(const Uuid& scanID, std::vector<DeferredSourceMetadataUpdate> updates,
                      std::vector<ImportBurstSummary> summaries, ImportBurstPhotoIndex photoIndex,
                      std::optional<std::vector<ImportBurstSummary>> spare);
    // Drops a replaced list; the last reference is released on a worker.
    static void releaseItemsElsewhere(std::shared_ptr<const void> list);
    // Writes the marks changed during the scan into a published list.
    void keepMarksChangedDuringScan(ImportItemList& list) const;

    void cancelBackgroundTasks();

    Options options_;

    ImportItemList items_;
    // Set when someone reads the vector form; a scan then makes it for its lists.
    std::shared_ptr<std::atomic<bool>> vectorFormWanted_ = std::make_shared<std::atomic<bool>>(false);
    // The source of the last scan started: a rescan of it shares its unchanged photos.
    std::optional<Path> lastScanRootURL_;
    std::optional<Path> selectedID_;
    // The photo a running scan selected by itself (none once the person chose).
    std::optional<Path> automaticScanSelection_;
    std::int64_t itemsRevision_ = 0;
    bool isScanning_ = false;
    // The running scan published its final list; it prepares summaries.
    bool finalListPublished_ = false;
    bool preparingSummaries_ = false;
    // Scans make a spare copy of their prepared summaries (see keepSparePreparedReviewBurstSummaries).
    bool keepsSpareSummaries_ = false;
    std::string status_ = "Ready";
    ImportScanProgress scanProgress_;
    std::int64_t aiAnalysesRevision_ = 0;
    std::shared_ptr<ImportAIAnalysesByID> aiAnalyses_ = std::make_shared<ImportAIAnalysesByID>();
    // The map replaced last, kept alive for references taken before until
    // the main thread's current task returns (a release is posted then);
    // the one before it is released on a worker.
    std::shared_ptr<const ImportAIAnalysesByID> retiredAIAnalyses_;
    // The row table of the whole map being emitted, with the list lineage,
    // size and analyses revision it was handed for.
    struct AnalysisByRowOfChange {
        std::shared_ptr<ImportAIAnalysisRows> rows;
        std::uint64_t lineage = 0;
        std::int64_t analysesRevision = 0;
    };
    AnalysisByRowOfChange analysisByRowOfChange_;
    bool retiredAIAnalysesReleasePosted_ = false;
    void retireAIAnalyses(std::shared_ptr<const ImportAIAnalysesByID> analyses);
    ImportAIProgress aiProgress_;
    Uuid activeScanID_;
    Uuid activeAIAnalysisID_;
    // The running scan's task handle: a stop request cancels it cooperatively.
    std::optional<std::stop_source> scanTask_;
    // Marks written in place while a scan runs; its publications keep them.
    std::unordered_map<Path, ImportCullingStateSnapshot, ImportPhotoIDHash> marksChangedDuringScan_;
    // Photos whose identity was written while the scan ran: their prepared
    // summaries' entries are moved to the list's at the scan's end.
    std::vector<Path> identityWrittenDuringScan_;

    ImportScannerPreparedSummaries preparedBursts_;

    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry_;
    std::shared_ptr<ImportCullingStateStore> cullingStateStore_;
    // Held DecisionFeedbackPause guards.
    int decisionFeedbackPauseDepth_ = 0;
    std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore_;
    std::shared_ptr<ImportScannerAIRuns> aiRuns_;

    ImportAIFeedbackEnvironment feedbackEnvironment_;
    std::string feedbackSessionID_;
    std::int64_t feedbackEventSequence_ = 0;

    // The collaborators, which reach back into this scanner (declared last:
    // built after everything they read).
    ImportScannerRecovery recovery_{*this};
    ImportScannerPreviews previews_{*this, recovery_, options_.thumbnailCacheURL};
    ImportScannerMarksMatch marksMatch_{*this};
};

}  // namespace kelvora

Q_DECLARE_METATYPE(kelvora::ImportScanner::Items)
Q_DECLARE_METATYPE(kelvora::ImportPreviewProgress)
Q_DECLARE_METATYPE(kelvora::ImportScanProgress)
Q_DECLARE_METATYPE(kelvora::ImportAIAnalysesByID)
Q_DECLARE_METATYPE(kelvora::ImportAIProgress)
