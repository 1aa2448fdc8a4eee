#include "workspace/bursts/scan_burst_grouping.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/main_thread.h"
#include "engine/review/import_workspace_list_orders.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"

namespace kelvora {

// One grouping: the list and analyses it reads, where the journals stood
// when it started, and its result.
struct ScanBurstGrouping::Job {
    ImportItemList list;
    std::shared_ptr<const ImportAIAnalysesByID> analyses;
    WorkspaceModel::SourceGrouping grouping;
    // The summaries' ids in order (the opened burst's navigation list).
    SharedTextList ids;
    // The rows the grouping before signed (their digests are taken again).
    std::shared_ptr<const ImportItemListSignedRows> lastSigned;
};

// The signing of a scan's final list: the list and analyses it reads, and its result.
struct ScanBurstGrouping::FinalListJob {
    ImportItemList list;
    std::shared_ptr<const ImportAIAnalysesByID> analyses;
    std::int64_t analysesRevision = 0;
    std::shared_ptr<const ImportItemListSignedRows> lastSigned;
    std::unique_ptr<ImportItemListSignedList> signedList;
    std::vector<CaptureDateOption> dateOptions;
};

ScanBurstGrouping::ScanBurstGrouping(Collaborators collaborators, Executor& executor)
    : c_(std::move(collaborators)), executor_(executor) {}

ScanBurstGrouping::~ScanBurstGrouping() {
    release(Adopted{std::move(lastSigned_), {}});
    release(std::move(previous_));
    release(std::move(adopted_));
}

namespace {

// Whether opening the Photo Review now would read the whole source's
// summaries (the early returns of ensurePrimaryPhotoReviewOpenedIfNeeded
// with force false and during a scan).
bool opensOnSourceSummaries(const ScanBurstGrouping::Collaborators& c) {
    const auto& model = c.model;
    const auto& scanner = c.scanner;
    const auto& bursts = c.bursts.state();
    return scanner.isScanning() && !scanner.list().empty() && model.isMemoizationEnabled() &&
           bursts.reviewSurfaceMode != ImportReviewSurfaceMode::bestShots && !bursts.showReviewExportScreen &&
           bursts.galleryMode == ImportGalleryMode::bursts && bursts.burstTypeFilters.empty() &&
           model.canUseSourceReviewBurstSummariesForCurrentScope();
}

}  // namespace

bool ScanBurstGrouping::deferOpening() { return defer(); }

bool ScanBurstGrouping::deferGalleryNormalising() { return defer(); }

bool ScanBurstGrouping::defer() {
    if (!opensOnSourceSummaries(c_)) return false;
    // The model already holds this list's grouping: reading it costs a patch.
    if (holdsCurrentGrouping()) return false;
    // The final list, whose summaries the scan prepares: the opening waits
    // for them at the scan's end instead of a second grouping of the list.
    if (c_.scanner.preparesFinalListSummaries()) {
        waiting_ = false;
        return true;
    }
    if (running_) {
        // The running grouping is of another list or other analyses: the current ones follow it.
        if (runningEpochs_ != currentEpochs()) waiting_ = true;
        return true;
    }
    start();
    return true;
}

std::pair<std::uint64_t, std::uint64_t> ScanBurstGrouping::currentEpochs() const {
    const auto& model = c_.model;
    return {model.rowJournal().now().epoch, model.analysisRowJournal().now().epoch};
}

bool ScanBurstGrouping::holdsCurrentGrouping() const { return adoptedEpochs_ == currentEpochs(); }

void ScanBurstGrouping::start() {
    const auto& scanner = c_.scanner;
    const auto& model = c_.model;
    auto job = std::make_unique<Job>();
    job->list = scanner.list();
    job->analyses = scanner.sharedAIAnalyses();
    job->lastSigned = lastSigned_;
    auto& g = job->grouping;
    g.analysesRevision = scanner.aiAnalysesRevision();
    g.isScanningRevision = scanner.revision(ScannerField::isScanning);
    g.itemCount = job->list.size();
    g.firstID = job->list.front().id;
    g.lastID = job->list.back().id;
    g.point = model.rowJournal().now();
    g.analysisPoint = model.analysisRowJournal().now();
    // The new grouping makes a whole set of summaries: the sets no one else
    // reads any more are freed first, so at most one is held beside it.
    releaseUnread(previous_);
    releaseUnread(adopted_);
    running_ = true;
    runningEpochs_ = {g.point.epoch, g.analysisPoint.epoch};
    waiting_ = false;
    ++startedCount_;
    executor_.post([this, alive = std::weak_ptr<int>(alive_), job = std::move(job)]() mutable {
        // The same grouping the model makes of the source on the main thread.
        job->grouping.summaries = std::make_shared<std::vector<ImportBurstSummary>>(ImportBurstLists::groupedSummaries(
            ImportItemsView(job->list), *job->analyses, ImportBurstSortOrder::captureDate, false, true));
        // Indexed here too: a mark patched in on the main thread reads only its burst.
        job->grouping.photoIndex = std::make_shared<ImportBurstPhotoIndex>(*job->grouping.summaries);
        // Signed here too: the scan's final list, mostly these photos, then hashes only the rest.
        auto signedRows = std::make_shared<ImportItemListSignedRows>(
            ImportItemListSignedRows::make(ImportItemsView(job->list), *job->analyses, job->lastSigned.get()));
        signedRows->analysesRevision = job->grouping.analysesRevision;
        job->grouping.signedRows = std::move(signedRows);
        job->lastSigned.reset();
        std::vector<std::string> ids;
        ids.reserve(job->grouping.summaries->size());
        for (const auto& summary : *job->grouping.summaries) ids.push_back(summary.id);
        job->ids = SharedTextList(std::move(ids));
        // Whatever of the list only this grouping still holds is freed here.
        job->list = ImportItemList();
        job->analyses.reset();
        postToMainThread([this, alive = std::move(alive), job = std::move(job)]() mutable {
            if (!alive.lock()) return;
            landed(std::move(job));
        });
    });
}

void ScanBurstGrouping::landed(std::unique_ptr<Job> job) {
    running_ = false;
    if (job->grouping.signedRows) {
        release(Adopted{std::exchange(lastSigned_, job->grouping.signedRows), {}});
        // Digests of these entries hold whether or not the grouping is still
        // current: the source's signatures take them at their next refresh.
        c_.model.takeSignedRows(job->grouping.signedRows);
    }
    auto& model = c_.model;
    const auto& scanner = c_.scanner;
    const auto& g = job->grouping;
    // Still the current list: no publication (a new journal epoch) and no
    // replaced analyses since it started, and the same scan.
    const bool current = scanner.isScanning() && scanner.revision(ScannerField::isScanning) == g.isScanningRevision &&
                         model.rowJournal().now().epoch == g.point.epoch &&
                         model.analysisRowJournal().now().epoch == g.analysisPoint.epoch;
    if (current && opensOnSourceSummaries(c_)) {
        release(std::exchange(previous_, std::move(adopted_)));
        adopted_ = Adopted{job->grouping.summaries, std::move(job->ids)};
        adoptedEpochs_ = {g.point.epoch, g.analysisPoint.epoch};
        ++adoptedCount_;
        model.adoptSourceGrouping(std::move(job->grouping));
        c_.openPrimaryReview();
        // The opening has moved to the new set: the one before goes now
        // unless a list or the state still holds it.
        releaseUnread(previous_);
    } else {
        release(Adopted{std::move(job->grouping.summaries), std::move(job->ids)});
        release(Adopted{std::move(job->grouping.signedRows), {}});
    }
    // A publication waits for this grouping, or its result came too late
    // (analyses replaced whole): the current list is grouped next.
    if (waiting_ || !current) {
        waiting_ = false;
        if (opensOnSourceSummaries(c_) && !holdsCurrentGrouping() &&
            !c_.scanner.preparesFinalListSummaries())
            start();
    }
}

void ScanBurstGrouping::listPublished() {
    const auto& scanner = c_.scanner;
    const auto& model = c_.model;
    if (!scanner.isScanning() || !scanner.preparesFinalListSummaries() || !model.isMemoizationEnabled() ||
        scanner.list().empty())
        return;
    const auto epoch = model.rowJournal().now().epoch;
    if (finalListEpoch_ == epoch) return;
    finalListEpoch_ = epoch;
    auto job = std::make_unique<FinalListJob>();
    job->list = scanner.list();
    job->analyses = scanner.sharedAIAnalyses();
    job->analysesRevision = scanner.aiAnalysesRevision();
    job->lastSigned = lastSigned_;
    executor_.post([this, alive = std::weak_ptr<int>(alive_), job = std::move(job)]() mutable {
        const ImportItemsView items(job->list);
        job->signedList = std::make_unique<ImportItemListSignedList>(ImportItemListSignedList::from(
            ImportItemListSignedRows::make(items, *job->analyses, job->lastSigned.get()), job->analysesRevision));
        job->lastSigned.reset();
        // The capture days of the whole list: the options while no session is chosen.
        job->dateOptions = ImportWorkspaceListOrders::captureDateOptionsOf(items.refs());
        job->list = ImportItemList();
        job->analyses.reset();
        postToMainThread([this, alive = std::move(alive), job = std::move(job)]() mutable {
            if (!alive.lock()) return;
            finalListLanded(std::move(job));
        });
    });
}

void ScanBurstGrouping::finalListLanded(std::unique_ptr<FinalListJob> job) {
    // Taken whether or not the scan has ended meanwhile: the tracker takes
    // the list only when it reads that list next, and the options only for
    // a list of the same photos.
    ++finalListsSigned_;
    auto& model = c_.model;
    model.offerDateOptions(job->signedList->signatures.photos, std::move(job->dateOptions));
    model.takeSignedList(std::move(job->signedList));
}

void ScanBurstGrouping::scanEnded() {
    if (c_.scanner.isScanning()) return;
    finalListEpoch_.reset();
    adoptedEpochs_.reset();
    release(Adopted{std::move(lastSigned_), {}});
    release(std::move(previous_));
    release(std::move(adopted_));
    previous_ = {};
    adopted_ = {};
}

const SharedTextList* ScanBurstGrouping::idsOf(const std::vector<ImportBurstSummary>& summaries) const {
    const auto& ids = adopted_.ids;
    if (!adopted_.summaries || ids.size() != summaries.size()) return nullptr;
    if (!std::ranges::equal(ids, summaries, {}, {}, &ImportBurstSummary::id)) return nullptr;
    return &ids;
}

void ScanBurstGrouping::releaseUnread(Adopted& held) {
    // Only this grouping holds the set (every holder lives on this thread).
    if (held.summaries && held.summaries.use_count() == 1) release(std::exchange(held, {}));
}

void ScanBurstGrouping::release(Adopted held) {
    if (!held.summaries && held.ids.empty()) return;
    executor_.post([held = std::move(held)]() mutable { held = {}; });
}

}  // namespace kelvora
