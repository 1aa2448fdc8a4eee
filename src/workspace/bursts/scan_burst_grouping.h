#pragma once
// ScanBurstGrouping: while a scan publishes, groups the source's photos into
// burst summaries on a worker instead of on the main thread. At 20,000
// photos one grouping copies every photo into its summary and takes far
// longer than a frame; a scan publishes some 40 lists.
//
// Each publication that would open or relink the Photo Review reading the
// source's summaries asks `deferOpening`. With an executor, the grouping of
// the published list (one shared pointer to it, and the analyses) runs
// there, one at a time; a publication that lands meanwhile waits for it and
// the next grouping takes the latest list. A result reaches the main thread
// through the main-thread hook. It is adopted only while it still belongs to
// the current list (no publication since, same scan, no whole replacement of
// the analyses); marks written and analyses replaced one by one since are
// patched in by the model, as for the scanner's prepared summaries. The
// opening then runs on summaries equal to those the main thread would have
// grouped itself. A stale result is dropped on the worker, and a grouping
// of the current list and analyses starts in its place.
//
// The worker reads the scanner's own list and analyses through immutable
// snapshots (a pointer each): handing them over costs the main thread
// nothing however many photos were analysed before.
//
// The final list of a scan that prepares its own summaries is not grouped:
// its opening waits for the scan's end, which brings those summaries (two
// groupings of 20,000 photos would be held and made at once).
//
// Lists this grouping replaced are released on the worker too, so freeing
// 20,000 summaries never lands on the main thread.
//
// Without an executor (or when the Photo Review does not read the source's
// own summaries) nothing is deferred: the opening runs at once, as it
// always did. Main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "engine/analysis/import_burst_summary.h"
#include "workspace/shared_text_list.h"

namespace kelvora {

class BurstsSlice;
class ScannerView;
class WorkspaceModel;
struct ImportItemListSignedRows;

class ScanBurstGrouping {
public:
    struct Collaborators {
        WorkspaceModel& model;
        const BurstsSlice& bursts;
        const ScannerView& scanner;
        // Opens (or relinks) the Photo Review once an adopted grouping is
        // current: the opening check, not forced, allowed during the scan.
        std::function<void()> openPrimaryReview;
    };

    ScanBurstGrouping(Collaborators collaborators, Executor& executor);
    ~ScanBurstGrouping();
    ScanBurstGrouping(const ScanBurstGrouping&) = delete;
    ScanBurstGrouping& operator=(const ScanBurstGrouping&) = delete;

    // True when the opening for the current publication was handed to a
    // grouping on the worker (it runs when that grouping lands); false when
    // the caller should open at once.
    bool deferOpening();
    // The same for the gallery's normalising after analyses changed during
    // the scan (it reads the source's summaries): true when the grouping of
    // the new analyses was handed to the worker. When it lands, the opening
    // relinks the opened burst to the new summaries (burst ids do not follow
    // the analyses, so the selection stays valid); the whole gallery is
    // normalised when the scan ends.
    bool deferGalleryNormalising();
    // The scanner's list changed during a scan. Its final list (whose
    // summaries come with the scan's end) is signed on the worker, with its
    // capture-day options, so that the scan's end takes the digests of its
    // rows and the options instead of working them out on the main thread.
    void listPublished();
    // The scan ended: the adopted lists go to the worker for release.
    void scanEnded();

    // The ids of `summaries` in order when the worker already listed them
    // for the grouping the model holds (checked against the list); none otherwise.
    const SharedTextList* idsOf(const std::vector<ImportBurstSummary>& summaries) const;

    // Groupings started and adopted (for tests and benchmarks).
    std::size_t startedCount() const { return startedCount_; }
    // Final lists signed on the worker and handed to the model.
    std::size_t finalListsSigned() const { return finalListsSigned_; }
    std::size_t adoptedCount() const { return adoptedCount_; }
    bool isGrouping() const { return running_; }

private:
    struct Job;
    struct FinalListJob;
    // What the last two adoptions brought: the model, the state and its
    // flushed copy may still hold the one before, so a list is released
    // (on the worker) two adoptions later, when no main-thread holder is left.
    struct Adopted {
        std::shared_ptr<const void> summaries;
        SharedTextList ids;
    };
    bool defer();
    // The journal epochs (list, analyses) now.
    std::pair<std::uint64_t, std::uint64_t> currentEpochs() const;
    // The model holds the grouping of the current list and analyses: reading it costs a patch.
    bool holdsCurrentGrouping() const;
    void start();
    void landed(std::unique_ptr<Job> job);
    void finalListLanded(std::unique_ptr<FinalListJob> job);
    void release(Adopted held);
    // Releases `held` (on the worker) when nothing but this grouping holds its summaries.
    void releaseUnread(Adopted& held);

    Collaborators c_;
    Executor& executor_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool running_ = false;
    bool waiting_ = false;
    // The journal epochs (list, analyses) of the grouping the model holds now.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> adoptedEpochs_;
    // Those of the list and analyses the running grouping reads.
    std::pair<std::uint64_t, std::uint64_t> runningEpochs_;
    Adopted adopted_;
    Adopted previous_;
    // The rows the last grouping signed: the next one takes their digests.
    std::shared_ptr<const ImportItemListSignedRows> lastSigned_;
    // The journal epoch of the final list signed (or being signed) in this scan.
    std::optional<std::uint64_t> finalListEpoch_;
    std::size_t finalListsSigned_ = 0;
    std::size_t startedCount_ = 0;
    std::size_t adoptedCount_ = 0;
};

}  // namespace kelvora
