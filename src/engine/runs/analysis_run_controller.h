#pragma once
// The scanner's analysis runs: starting a run over the current photos (or a
// selection) with 1, 2 or 4 workers, committing their results in batches on
// the main thread with a last identity check, re-ranking bursts at a fixed
// cadence, and finishing or cancelling with the exact status line and the
// performance log lines.
//
// Threads: every public member is for the main thread. A run's body runs on
// the process's run pool (it waits on its workers), its workers on a
// dedicated four-thread pool. Results come back through the main-thread
// hook and are applied only while the run's id is still the scanner's
// active run id; a new run, a cancel or a new scan supersedes a run. A run
// body waiting for its commit also wakes on cancellation and on process
// shutdown (`backgroundWorkStopToken`), so quitting mid-run never deadlocks.
// The controller may be destroyed on the main thread at any time: it stops
// its run, and hops that arrive later find it gone and do nothing.
//
// A run's batch is checked before its commit on the run's own thread (the
// registry's status and binding checks and the re-keying of the marks may
// read files or hash a source); the main thread only applies the outcome,
// and only to a photo whose id, path and revision key are still those the
// run checked (another photo's result is dropped and stays pending). The
// run posts its next batch and its finish only after the batch before was
// applied, so batches apply in order and the finish follows the last.
//
// Without a pack, the failure records of a large selection are made on the
// run pool and written on the main thread when they are ready, a slice of
// `noPackSliceRows` per turn of the event loop, the progress and the status
// line with the last slice. Every later call of the controller (a start, a
// cancel, a feedback record through `settlePendingWrites`) first writes
// those not written yet (making what the pool has not made yet), so what it
// reads and writes follows them as if they had been written at once; a new
// scan drops them, as it drops the analyses they would have joined.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_ai_ranker.h"
#include "engine/runs/analysis_run_host.h"
#include "engine/runs/analysis_run_types.h"

namespace kelvora {

class Executor;
class ThreadPool;

class AnalysisRunController {
public:
    struct Options {
        // Where run bodies and workers run; default: the process's own pools
        // ("kelvora-ai-run", 2 threads; "kelvora-ai-work", 4 threads).
        ThreadPool* runPool = nullptr;
        ThreadPool* workerPool = nullptr;
        // Where the list's grouping for rankings is made when a run starts;
        // default: the run pool.
        Executor* groupingPool = nullptr;
        // Observer for tests: called on the run's thread each time the run
        // is about to wait for its next worker, with the number of worker
        // results it has taken so far.
        std::function<void(std::size_t)> beforeWaitingForWorker;
    };

    // Run parameters of a run of `photoCount` photos.
    struct Parameters {
        std::int64_t workers = 1;
        std::int64_t batchSize = 1;
        double flushInterval = 0.5;  // seconds
        bool placeholders = true;
        bool operator==(const Parameters&) const = default;
    };
    static Parameters parameters(std::size_t photoCount);

    // `host` must outlive the controller.
    AnalysisRunController(AnalysisRunHost& host, AnalysisRunCollaborators collaborators,
                          AnalysisRunServices services, Options options);
    AnalysisRunController(AnalysisRunHost& host, AnalysisRunCollaborators collaborators,
                          AnalysisRunServices services)
        : AnalysisRunController(host, std::move(collaborators), std::move(services), Options{}) {}
    ~AnalysisRunController();
    AnalysisRunController(const AnalysisRunController&) = delete;
    AnalysisRunController& operator=(const AnalysisRunController&) = delete;

    // The replaceable services (tests swap single members between runs).
    AnalysisRunServices& services() { return services_; }
    const AnalysisRunCollaborators& collaborators() const { return collaborators_; }

    // Starts a run over the photos of `items` whose id is listed (all photos
    // without a list), in list order. Returns once the run's body is queued;
    // outcomes show in the host's status, progress and analyses.
    void analyzeAI(const std::optional<std::vector<std::filesystem::path>>& ids, bool force) {
        startRun(ids ? &*ids : nullptr, force);
    }
    // The same for a list of ids, which is read in place (a whole shoot's
    // ids are not copied on the main thread).
    void analyzeAIFor(const std::vector<std::filesystem::path>& ids, bool force) { startRun(&ids, force); }

    // Stops the running run (its id changes), clears its placeholders, and
    // writes the given status or the canceled line. Does nothing when no run
    // is active and no task is held.
    void cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings);

    // For a new scan: stops the running task and lets go of it, drops
    // no-pack records not written yet and the grouping of the old list kept
    // for rankings; the scan draws the new run id itself.
    void cancelAIAnalysisTask();
    // Writes no-pack records still being made, now (see above).
    void settlePendingWrites();
    // From this many photos on, no-pack records are made on the run pool.
    static constexpr std::size_t noPackBackgroundMinimum = 512;
    // Records made on the run pool are written this many per main-thread turn.
    static constexpr std::size_t noPackSliceRows = 500;
    // True while no-pack records are being made or written (for benchmarks).
    bool hasPendingWrites() const { return pendingNoPack_ != nullptr; }
    // True while a run's task is held (a finished run keeps its task until
    // a cancel, a new run or a new scan).
    bool hasAIAnalysisTask() const { return task_ != nullptr; }
    // Whole-list groupings a ranking made on the main thread: outside a run
    // or for a host that lends no entries; during a run the list is grouped
    // again on the run pool (for tests and benchmarks).
    std::size_t groupingsMadeHere() const { return groupingsMadeHere_; }

    // The batch commit and the finish step (the run calls them after its run
    // id check; public for tests and benchmarks). `recordAIAnalyses` checks
    // the batch on the calling thread against the photos as they stand; a
    // run checks its batches on its own thread instead.
    void recordAIAnalyses(std::vector<AIAnalysisTaskResult> batch);
    void finishAIAnalysis(const ActiveModelPack& pack) { finishRun(pack, nullptr); }
    bool shouldRefreshAIRankingsDuringAnalysis() const;
    // The run's other main-thread steps: after preloading, and the
    // processing placeholder of a photo under analysis.
    void noteModelsPrepared(Date now);
    void writePlaceholder(const ImportMediaItem& item);

    // One run's shared state (its context, stop source, finished workers
    // and commit tickets); held by the run body, its workers and `task_`.
    struct RunState;
    // Reached by the run's hops while the controller exists.
    struct Alive {
        AnalysisRunController* controller;
        AnalysisRunHost* host;
    };

    // No-pack records asked for and not yet written.
    struct NoPackWrite;
    // What the last ranking left: the grouping of the host's photos and
    // what changed since; and a grouping being made on the run pool.
    struct Ranking;
    struct PartitionJob;
    // The identity check of one result before its commit, and the photo it
    // was made for.
    struct CommitCheck;
    // Applies a checked batch on the main thread: `checks` holds one entry
    // per result (none when the photo was not listed when checked).
    void applyCheckedBatch(std::vector<AIAnalysisTaskResult> batch, std::vector<std::optional<CommitCheck>> checks);

private:
    // All photos without `ids`.
    void startRun(const std::vector<std::filesystem::path>* ids, bool force);
    // The records of `rows`, or of every one of `count` photos when
    // `wholeList` (the host's entries) is given and `rows` is empty.
    void writeNoPackFailures(const std::vector<std::size_t>& rows,
                             std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> wholeList,
                             std::size_t count);
    // The progress and the status line once a selection's `count` no-pack
    // records are written; a status other than `statusWhenAsked` stands.
    void writeNoPackOutcome(std::size_t count, const std::string* statusWhenAsked);
    // Writes the pending records' next slice and posts the one after it;
    // nothing once they are written or dropped.
    void writeNoPackSlice(const std::shared_ptr<NoPackWrite>& write);
    // Writes every record not written yet, then the outcome.
    void writeLastNoPackSlice(NoPackWrite& write);
    void dropPendingNoPack();
    // Stops the pool's making and frees the records on the pool.
    void releaseNoPack(NoPackWrite& write);
    void releaseTask();
    // Stops the task, draws a new run id and takes the run's placeholders
    // out (restoring what they replaced from the run's snapshot).
    void supersedeRun();
    void stopTask();
    // Ranks the host's analyses over its photos as they stand (one
    // whole-map assignment), re-ranking only the bursts that changed since
    // the last ranking (see the source). Returns false when the ranking
    // waits for the list's grouping, made off the main thread: it is done
    // when that grouping is ready (or by the next ranking, if sooner).
    bool rankHostAnalyses();
    // One analysis written by the controller, noted for the next ranking.
    void writeAnalysis(const std::filesystem::path& id, std::shared_ptr<const ImportAIAnalysis> analysis);
    // Makes sure `ranking_` holds the grouping of the host's photos as they
    // stand: kept, made (or taken from the run pool) anew, or being made on
    // the run pool (the host's photos lent to it) and not ready yet.
    enum class Grouping { kept, anew, pending };
    Grouping keepRankingPartition();
    // Asks the run pool for the grouping of the host's photos unless the one
    // held still stands.
    void prepareRankingPartition();
    // Asks the run pool for the grouping of the host's photos as they stand,
    // handing it `names` (taken only when asked); false when the host lends
    // no entries.
    bool startPartitionJob(ImportAIRanker::NameKeyCache* names);
    // A grouping asked of the run pool is ready: the ranking (and finish)
    // put off for it are done now.
    void partitionMade(std::shared_ptr<PartitionJob> job);
    // The finish; put off while the ranking waits for the list's grouping.
    // Written later, its status line gives way to one written since
    // `statusWhenPutOff` (which would have followed it).
    void finishRun(const ActiveModelPack& pack, const std::string* statusWhenPutOff);
    // Lets go of the ranking's state (its photos and keys freed on the run pool).
    void dropRanking();

    AnalysisRunHost& host_;
    AnalysisRunCollaborators collaborators_;
    AnalysisRunServices services_;
    Options options_;
    std::shared_ptr<RunState> task_;
    std::shared_ptr<NoPackWrite> pendingNoPack_;
    std::shared_ptr<Alive> alive_;
    // Never null.
    std::unique_ptr<Ranking> ranking_;
    std::shared_ptr<PartitionJob> partitionJob_;
    std::size_t groupingsMadeHere_ = 0;
    // A ranking put off until `partitionJob_` is ready, and a run's finish
    // put off with it (its line counts the ranked candidates).
    bool rankingOwed_ = false;
    struct OwedFinish;
    std::unique_ptr<OwedFinish> owedFinish_;
};

// The status texts of the commit's identity re-check.
inline constexpr std::string_view kCommitSourceChangedMessage =
    "Source changed before AI results were committed; rescan before retrying.";
inline constexpr std::string_view kCommitAmbiguousMessage =
    "Photo identity became ambiguous before AI results were committed.";

}  // namespace kelvora
