/*
 * Builds the import scanner and keeps its observable state: the photo list, the selection, the
 * status, the progress records and the map of AI analyses. The constructor checks that every store
 * shares the scanner's identity registry, fills in missing stores and the default services, and
 * then creates the analysis-runs collaborator. Whole-value setters compare before they emit.
 * Replaced lists and analysis maps go through releaseItemsElsewhere so the last reference is
 * dropped on a background pool. The analysis map is copied before any in-place write while some
 * other holder still shares it.
 */
#include "scanner/import_scanner.h"

#include "engine/analysis/import_ai_analysis_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "engine/runs/held_model_pack.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/scanner_analysis_runs.h"

namespace kelvora {

// ---------------------------------------------------------------- construction

namespace {

// Ends the process instead of running with two registries. The message is flushed first because
// abort does not flush stdio buffers.
[[noreturn]] void stopOnForeignRegistry(const char* storeName) {
    std::fprintf(stderr,
                 "ImportScanner: the %s was built over another identity registry than the scanner's; "
                 "stores and scanner must share one registry.\n",
                 storeName);
    std::fflush(stderr);
    std::abort();
}

// Maps are equal when they have the same size and each id maps to the same analysis. An analysis
// counts as the same if it is the same pointer or equal by value.
bool sameAnalysisMaps(const ImportAIAnalysesByID& a, const ImportAIAnalysesByID& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [id, analysis] : a) {
        auto other = b.find(id);
        if (other == b.end()) return false;
        // Same pointer (including both null) is equal without comparing contents.
        if (analysis == other->second) continue;
        // A null on one side only, or different values, makes the maps differ.
        if (!analysis || !other->second || !(*analysis == *other->second)) return false;
    }
    return true;
}

}  // namespace

// Order matters here: the registry check, then the runtime fallback, then new stores at default
// locations, then the check of the analysis store. The services are set last, and the collaborator
// is built after them.
ImportScanner::ImportScanner(std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                             std::shared_ptr<ImportCullingStateStore> cullingStateStore,
                             std::shared_ptr<ImportAIAnalysisStore> aiAnalysisStore, Options options,
                             QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      activeScanID_(Uuid::random()),
      activeAIAnalysisID_(Uuid::random()),
      identityRegistry_(std::move(identityRegistry)),
      aiRuns_(std::make_shared<ImportScannerAIRuns>()),
      feedbackEnvironment_(KelvoraRuntimeStorage::currentEnvironment()),
      feedbackSessionID_(Uuid::random().lowercased()) {
    if (!identityRegistry_) {
        std::fprintf(stderr, "ImportScanner: an identity registry is required.\n");
        std::abort();
    }
    // A null clock falls back to the system clock, so clock() can always dereference it.
    if (options_.clock == nullptr) options_.clock = &systemClock();
    // Only a culling store that was passed in is checked here. One taken from the runtime or made
    // below is tied to identityRegistry_ by construction.
    if (cullingStateStore && cullingStateStore->identityRegistry().get() != identityRegistry_.get()) {
        stopOnForeignRegistry("culling-state store");
    }
    // The runtime's stores are borrowed only when a store is missing and the given registry is the
    // runtime's own object. Any other registry gets new stores instead.
    const bool runtimeRegistry =
        (!cullingStateStore || !aiAnalysisStore) &&
        identityRegistry_.get() ==
            static_cast<ImportPhotoIdentityRegistry*>(KelvoraImportRuntime::identityRegistry().get());
    if (runtimeRegistry) {
        if (!cullingStateStore) cullingStateStore = KelvoraImportRuntime::cullingStateStore();
        if (!aiAnalysisStore) aiAnalysisStore = KelvoraImportRuntime::aiAnalysisStore();
    }
    if (!aiAnalysisStore) {
        const auto environment = KelvoraRuntimeStorage::currentEnvironment();
        aiAnalysisStore = std::make_shared<ImportAIAnalysisStore>(
            ImportAIFeedbackRuntime::databaseURL(environment),
            ImportAIFeedbackRuntime::legacyCacheDatabaseSources(environment), identityRegistry_);
    }
    // Runs after every fallback, so a passed-in or runtime analysis store built on another
    // registry still stops the process.
    if (!aiAnalysisStore->usesIdentityRegistry(*identityRegistry_)) stopOnForeignRegistry("analysis store");
    if (!cullingStateStore) {
        cullingStateStore = std::make_shared<ImportCullingStateStore>(ImportCullingStateStore::defaultURL(),
                                                                      identityRegistry_);
    }
    cullingStateStore_ = std::move(cullingStateStore);
    aiAnalysisStore_ = std::move(aiAnalysisStore);

    // Asked on the main thread when a run starts: the held pack there, a request elsewhere.
    activeModelPackProvider = [] { return HeldModelPack::forThisThread(); };
    // By default, preloading goes to the predictor, with the same list of optional model paths.
    aiModelPreloader = [](std::span<const std::optional<Path>> urls) {
        ZuzazadeZidevCoreMLPredictor::preloadModels(urls);
    };
    aiAnalyzer = ImportAIAnalyzer::Pipeline{};
    // Both preview services forward to the process-wide preview work registry. The promote form
    // passes a completion that does nothing.
    previewWork = [](const Path& url, const Path& cacheURL, const std::optional<std::string>& key,
                     ImportTaskPriority priority, PreviewCompletion completion) {
        ImportPreviewWorkRegistry::shared().preview(url, cacheURL, key, priority, std::move(completion));
    };
    promotePreviewWork = [](const Path& url, const Path& cacheURL, const std::optional<std::string>& key,
                            ImportTaskPriority priority) {
        // Joining the queued task with an interactive request promotes it.
        ImportPreviewWorkRegistry::shared().preview(url, cacheURL, key, priority, [](std::optional<Path>) {});
    };
    // Summaries are built over the list's shared entries, so the photos are not copied.
    preparedSummaries = [](const ImportItemList& items, const ImportAIAnalysesByID& analyses) {
        return ImportScannerStatics::preparedReviewBurstSummariesOfShared(std::span(items.entries()), analyses);
    };
    // Analysis runs, cached analyses and decision feedback.
    aiRuns_ = std::make_shared<ScannerAnalysisRuns>(*this, AnalysisRunController::Options{}, nullptr);
}

// Hands over the runtime's registry and both of its stores. The constructor's registry checks
// still apply.
std::unique_ptr<ImportScanner> ImportScanner::withImportRuntime(Options options, QObject* parent) {
    return std::make_unique<ImportScanner>(KelvoraImportRuntime::identityRegistry(),
                                           KelvoraImportRuntime::cullingStateStore(),
                                           KelvoraImportRuntime::aiAnalysisStore(), std::move(options), parent);
}

// Background passes are cancelled first. The running scan only gets a stop request; this does not
// wait for it to end.
ImportScanner::~ImportScanner() {
    cancelBackgroundTasks();
    if (scanTask_) scanTask_->request_stop();
}

// A null argument installs the do-nothing default, so aiRuns() never dereferences null.
void ImportScanner::setAIRuns(std::shared_ptr<ImportScannerAIRuns> runs) {
    aiRuns_ = runs ? std::move(runs) : std::make_shared<ImportScannerAIRuns>();
}

const std::set<std::string>& ImportScanner::supportedExtensions() {
    static const std::set<std::string> extensions{"nef", "nrw", "cr2", "cr3", "arw", "dng", "raf", "orf", "rw2",
                                                  "pef", "sr2", "jpg", "jpeg", "heic", "heif", "tif", "tiff"};
    return extensions;
}

// Every RAW extension here also appears in supportedExtensions.
const std::set<std::string>& ImportScanner::rawExtensions() {
    static const std::set<std::string> extensions{"nef", "nrw", "cr2", "cr3", "arw", "dng",
                                                  "raf", "orf", "rw2", "pef", "sr2"};
    return extensions;
}

// ---------------------------------------------------------------- observed state

void ImportScanner::releaseItemsElsewhere(std::shared_ptr<const void> list) {
    // Freeing a list of thousands of photos takes milliseconds: never on the main thread.
    if (!list || list.use_count() > 1) return;
    // If other holders remain, this copy is simply dropped on return, and whichever holder lets go
    // last frees the list.
    backgroundPool().post([list = std::move(list)]() mutable { list.reset(); });
}

void ImportScanner::setItems(Items items) {
    // The revision rises before the comparison, so assigning an equal list is counted but emits
    // nothing.
    ++itemsRevision_;
    if (std::ranges::equal(items, items_)) return;
    // replace hands back the old list, which is freed off this thread.
    releaseItemsElsewhere(items_.replace(ImportItemList::fromItems(std::move(items))));
    emit itemsChanged();
}

// A scan's list is swapped in without a comparison, so the signal always fires.
void ImportScanner::setItemsList(ImportItemList items) {
    ++itemsRevision_;
    releaseItemsElsewhere(items_.replace(std::move(items)));
    emit itemsChanged();
}

void ImportScanner::modifyItem(std::size_t position, const std::function<void(ImportMediaItem&)>& change) {
    // An out-of-range position leaves the revision and the signals untouched.
    if (position >= items_.size()) return;
    // Whatever list modify displaces is released through releaseItemsElsewhere.
    releaseItemsElsewhere(items_.modify(position, change));
    ++itemsRevision_;
    emit itemChanged(static_cast<int>(position));
}

// No revision change and no signal. Callers finish a batch of patches with announcePatchedItems.
void ImportScanner::patchItem(std::size_t position, const std::function<void(ImportMediaItem&)>& change) {
    releaseItemsElsewhere(items_.modify(position, change));
}

void ImportScanner::announcePatchedItems() {
    ++itemsRevision_;
    emit itemsChanged();
}

void ImportScanner::setSelectedID(std::optional<Path> id) {
    // The old id is moved out before storing, so the comparison below sees the before and after
    // values.
    const auto old = std::move(selectedID_);
    selectedID_ = std::move(id);
    if (old == selectedID_) return;
    // Recovery is scheduled under the current scan generation.
    recovery_.scheduleStableCullingStateRecovery(selectedID_, activeScanID_);
    emit selectedIDChanged();
}

void ImportScanner::setStatus(std::string status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void ImportScanner::setIsScanning(bool value) {
    if (value == isScanning_) return;
    isScanning_ = value;
    emit isScanningChanged();
}

void ImportScanner::setScanProgress(ImportScanProgress progress) {
    if (progress == scanProgress_) return;
    scanProgress_ = progress;
    emit scanProgressChanged();
}

// The new map takes the retired slot, and the map retired before it is freed on a worker.
void ImportScanner::retireAIAnalyses(std::shared_ptr<const ImportAIAnalysesByID> analyses) {
    // Freeing thousands of analyses is not the main thread's work.
    releaseItemsElsewhere(std::exchange(retiredAIAnalyses_, std::move(analyses)));
    // References into the replaced map live no longer than the task that
    // replaced it: it goes at the next turn of the event loop, not only when
    // another map replaces this one (a scan start's empty map would keep the
    // last scan's analyses alive through the whole scan).
    if (!retiredAIAnalyses_ || retiredAIAnalysesReleasePosted_) return;
    // The flag keeps it to one posted release per turn. For example, if three maps are replaced in
    // one task, the middle one is freed at the second exchange and the last one by this single
    // post.
    retiredAIAnalysesReleasePosted_ = true;
    postToMainThread([self = QPointer<ImportScanner>(this)] {
        // The pointer is null once the scanner is destroyed, and then there is nothing to release.
        if (self.isNull()) return;
        self->retiredAIAnalysesReleasePosted_ = false;
        releaseItemsElsewhere(std::exchange(self->retiredAIAnalyses_, nullptr));
    });
}

void ImportScanner::setAIAnalyses(ImportAIAnalysesByID analyses) { setAIAnalyses(std::move(analyses), nullptr); }

void ImportScanner::setAIAnalyses(ImportAIAnalysesByID analyses, std::shared_ptr<ImportAIAnalysisRows> analysisByRow) {
    // The revision rises even when the maps turn out equal.
    ++aiAnalysesRevision_;
    // For equal maps the current map stays, so references into it remain valid. The incoming map
    // and row table are freed on a worker. An empty map is too cheap to post.
    if (sameAnalysisMaps(analyses, *aiAnalyses_)) {
        if (!analyses.empty()) releaseItemsElsewhere(std::make_shared<const ImportAIAnalysesByID>(std::move(analyses)));
        releaseItemsElsewhere(std::move(analysisByRow));
        return;
    }
    // The new map replaces the old one by a pointer swap, and the old one is retired until the
    // next turn of the event loop.
    retireAIAnalyses(std::exchange(aiAnalyses_, std::make_shared<ImportAIAnalysesByID>(std::move(analyses))));
    // Restored after the emission: a listener's own whole change nests within it.
    auto outer = std::exchange(analysisByRowOfChange_,
                               {std::move(analysisByRow), items_.lineage(), aiAnalysesRevision_});
    emit aiAnalysesChanged();
    // A table nobody kept is thousands of references: released on a worker.
    releaseItemsElsewhere(std::exchange(analysisByRowOfChange_, std::move(outer)).rows);
}

// The table holds only if all of these still match: the list lineage, the list size and the
// analyses revision. Any later list change or analysis write makes this return null. Outside an
// emission the restored outer value normally has no rows.
std::shared_ptr<ImportAIAnalysisRows> ImportScanner::analysisByRowOfChange() const {
    const auto& change = analysisByRowOfChange_;
    if (!change.rows || change.lineage != items_.lineage() || change.rows->size() != items_.size() ||
        change.analysesRevision != aiAnalysesRevision_)
        return nullptr;
    return change.rows;
}

void ImportScanner::rewriteAIAnalyses(
    const std::function<std::vector<std::shared_ptr<const ImportAIAnalysis>>(ImportAIAnalysesByID&)>& rewrite) {
    // The revision rises even if rewrite replaces nothing, in which case no signal follows.
    ++aiAnalysesRevision_;
    // A snapshot held elsewhere stays as it is: the scanner rewrites a copy.
    if (aiAnalyses_.use_count() > 1) {
        // Copy-on-write: a holder of sharedAIAnalyses keeps the map it took.
        auto copy = std::make_shared<ImportAIAnalysesByID>(*aiAnalyses_);
        retireAIAnalyses(std::exchange(aiAnalyses_, std::move(copy)));
    }
    auto replaced = rewrite(*aiAnalyses_);
    // Nothing was replaced, so there is no posted release and no signal.
    if (replaced.empty()) return;
    // Held to the next turn of the event loop, then freed off the main thread.
    postToMainThread([replaced = std::make_shared<const std::vector<std::shared_ptr<const ImportAIAnalysis>>>(
                          std::move(replaced))]() mutable { releaseItemsElsewhere(std::move(replaced)); });
    emit aiAnalysesChanged();
}

// Copies first if the map is shared, writes or erases one entry, then raises the revision by 1.
// The row is the photo's list position, or -1 when it is not in the list.
void ImportScanner::setAIAnalysis(const Path& id, std::shared_ptr<const ImportAIAnalysis> analysis) {
    // A snapshot held elsewhere stays as it is: the scanner writes a copy.
    if (aiAnalyses_.use_count() > 1) {
        auto copy = std::make_shared<ImportAIAnalysesByID>(*aiAnalyses_);
        retireAIAnalyses(std::exchange(aiAnalyses_, std::move(copy)));
    }
    if (analysis) {
        (*aiAnalyses_)[id] = std::move(analysis);
    } else {
        aiAnalyses_->erase(id);
    }
    ++aiAnalysesRevision_;
    const auto row = index(id);
    emit aiAnalysisChanged(row ? static_cast<int>(*row) : -1);
}

void ImportScanner::setAIAnalysisEntries(AIAnalysisEntries entries) {
    // No entries: no copy, no revision change, no signal.
    if (entries.empty()) return;
    if (aiAnalyses_.use_count() > 1) {
        auto copy = std::make_shared<ImportAIAnalysesByID>(*aiAnalyses_);
        retireAIAnalyses(std::exchange(aiAnalyses_, std::move(copy)));
    }
    aiAnalyses_->reserve(std::max(aiAnalyses_->size(), entries.size()));
    std::vector<int> rows;
    rows.reserve(entries.size());
    // Rows follow the write order. An id that is not in the list adds no row, and an id given
    // twice adds its row twice.
    for (auto& [id, analysis] : entries) {
        // The list's own table first: `index` takes its id as a copy.
        if (const auto row = items_.position(id)) {
            rows.push_back(static_cast<int>(*row));
        } else if (const auto found = index(id)) {
            rows.push_back(static_cast<int>(*found));
        }
        // A null analysis removes the entry, whether or not it was present.
        if (!analysis) {
            aiAnalyses_->erase(id);
        } else if (const auto found = aiAnalyses_->find(id); found != aiAnalyses_->end()) {
            found->second = std::move(analysis);
        } else {
            // The entry's id becomes the key: a path is costly to copy.
            aiAnalyses_->emplace(std::move(id), std::move(analysis));
        }
    }
    // One step per entry. For example, three entries raise the revision by 3, matching three
    // single writes.
    aiAnalysesRevision_ += static_cast<std::int64_t>(entries.size());
    // A single signal carries every row that was found.
    emit aiAnalysisRowsChanged(rows);
}

void ImportScanner::setAIProgress(ImportAIProgress progress) {
    if (progress == aiProgress_) return;
    aiProgress_ = progress;
    emit aiProgressChanged();
}

// Returns the new id by reference to the member, so a later renewal changes what the caller sees.
const Uuid& ImportScanner::renewActiveAIAnalysisID() {
    activeAIAnalysisID_ = Uuid::random();
    return activeAIAnalysisID_;
}

// ---------------------------------------------------------------- lookups

std::optional<std::size_t> ImportScanner::index(const std::optional<Path>& id) {
    // No id gives no position, without looking anything up.
    if (!id) return std::nullopt;
    // The list's table finds an id spelled as in the list; a path equal to
    // one but spelled otherwise is found by a walk.
    if (auto position = items_.position(*id)) return position;
    for (std::size_t position = 0; position < items_.size(); ++position) {
        if (items_[position].id == *id) return position;
    }
    return std::nullopt;
}

// Searches the given vector rather than items_ and returns a copy. With no selection and an empty
// vector it returns none.
std::optional<ImportMediaItem> ImportScanner::selectedItem(const Items& in) const {
    if (!selectedID_) {
        if (in.empty()) return std::nullopt;
        return in.front();
    }
    for (const auto& item : in) {
        if (item.id == *selectedID_) return item;
    }
    return std::nullopt;
}

std::optional<std::vector<ImportBurstSummary>> ImportScanner::preparedReviewBurstSummaries(
    const Items& forCurrentItems) const {
    // An empty list passes no first or last id, so only summaries prepared for an empty list can
    // match.
    std::optional<Path> first, last;
    if (!forCurrentItems.empty()) {
        first = forCurrentItems.front().id;
        last = forCurrentItems.back().id;
    }
    // Found summaries are copied into the result. sharedPreparedReviewBurstSummaries avoids that
    // copy.
    if (auto shared = sharedPreparedReviewBurstSummaries(forCurrentItems.size(), first, last)) return *shared;
    return std::nullopt;
}

std::shared_ptr<const std::vector<ImportBurstSummary>> ImportScanner::sharedPreparedReviewBurstSummaries(
    std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID) const {
    // Passing the current analyses revision means summaries prepared under an older revision are
    // not returned.
    return preparedBursts_.shared(itemCount, firstID, lastID, aiAnalysesRevision_);
}

std::shared_ptr<const ImportBurstPhotoIndex> ImportScanner::sharedPreparedReviewBurstPhotoIndex(
    std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID) const {
    return preparedBursts_.photoIndex(itemCount, firstID, lastID, aiAnalysesRevision_);
}

// Stops only the recovery and marks-match passes. A running scan is left alone here; the
// destructor stops it separately.
void ImportScanner::cancelBackgroundTasks() {
    recovery_.cancel();
    marksMatch_.cancel();
}

}  // namespace kelvora
