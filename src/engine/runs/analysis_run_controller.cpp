#include "engine/runs/analysis_run_controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <stop_token>
#include <unordered_set>

#include <fmt/format.h>

#include "base/main_thread.h"
#include "base/thread_pool.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runtime/source_witness.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/runs/analysis_worker.h"

namespace kelvora {

namespace {

using Status = ImportPhotoIdentityStatus;
using AnalysisStatus = ImportAIAnalysisStatus;

ThreadPool& defaultRunPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-ai-run", 2, ThreadPriority::utility);
    return *pool;
}

ThreadPool& defaultWorkerPool() {
    static ThreadPool* pool = new ThreadPool("kelvora-ai-work", 4, ThreadPriority::utility);
    return *pool;
}

bool isFailedStatus(AnalysisStatus s) {
    return s == AnalysisStatus::retryableFailure || s == AnalysisStatus::permanentFailure;
}
bool isUnsettled(AnalysisStatus s) { return s == AnalysisStatus::pending || s == AnalysisStatus::processing; }

// Halves away from zero, as the log lines want.
std::int64_t roundedMilliseconds(double seconds) { return std::llround(seconds * 1000.0); }
std::string oneDecimal(double value) { return fmt::format("{:.1f}", std::round(value * 10.0) / 10.0); }

// Elapsed time and rate of the progress record at `now`; -1 for both
// without a start.
std::pair<std::int64_t, std::string> elapsedAndRate(const ImportAIProgress& progress, Date now) {
    if (!progress.startedAt) return {-1, "-1.0"};
    const double elapsed = std::max(0.0, now.secondsSince(*progress.startedAt));
    return {roundedMilliseconds(elapsed), oneDecimal(static_cast<double>(progress.processed) / std::max(elapsed, 0.1))};
}

std::optional<std::string> canonicalIfAmbiguous(Status s) {
    return s == Status::ambiguous ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion) : std::nullopt;
}

}  // namespace

// One run as its body, its workers and the controller see it.
struct AnalysisRunController::RunState {
    std::shared_ptr<AnalysisRunContext> context;
    // A run over the whole list: the host's entries, which the body turns
    // into the context's photos before any worker starts (the main thread
    // copies no pointer per photo); let go of once copied.
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> wholeList;
    AnalysisRunController::Parameters parameters;
    std::stop_source stop;

    std::mutex mutex;
    std::condition_variable_any changed;
    // A worker's result and the row of its photo in the context's photos.
    struct Finished {
        std::size_t row;
        AIAnalysisTaskResult result;
    };
    std::deque<std::optional<Finished>> finished;              // guarded by mutex
    std::size_t running = 0;                                   // guarded by mutex
    std::uint64_t commitsPosted = 0, commitsDone = 0;          // guarded by mutex
    // The list's grouping last asked of the run pool (when the run started,
    // or by a ranking that found the list regrouped since): the body makes
    // it (or waits for it) before it posts a commit or the finish, so their
    // rankings find it ready. Guarded by mutex.
    std::weak_ptr<AnalysisRunController::PartitionJob> grouping;

    void deliver(std::optional<Finished> result) {
        {
            std::lock_guard lock(mutex);
            finished.push_back(std::move(result));
        }
        changed.notify_all();
    }
    void commitDone() {
        {
            std::lock_guard lock(mutex);
            ++commitsDone;
        }
        changed.notify_all();
    }
};

// No-pack records of a large selection, made on the run pool.
struct AnalysisRunController::NoPackWrite {
    Uuid runID;                   // the run id when asked; a new scan changes it
    std::string statusWhenAsked;  // a status line written since stands
    std::vector<std::shared_ptr<const ImportMediaItem>> photos;
    // The whole list's entries, when the records are for every photo: the
    // pool reads the photos from them (none is copied on the main thread).
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> wholeList;
    AnalysisRunServices::UnavailablePack make;
    // Set once the main thread no longer wants the pool's records.
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::optional<AnalysisRunHost::AnalysisEntries> made;  // guarded by mutex
    // Main thread: the records taken from the pool (or made here), written
    // a slice per turn; those before `written` are written already.
    std::optional<AnalysisRunHost::AnalysisEntries> records;
    std::size_t written = 0;

    // The photos the records are for: the whole list's entries, or the selection's.
    std::size_t photoCount() const { return wholeList ? wholeList->size() : photos.size(); }
    const ImportMediaItem& photoAt(std::size_t i) const { return wholeList ? *(*wholeList)[i] : *photos[i]; }
    // Takes the pool's records when they are made.
    void takeMade() {
        if (records) return;
        std::lock_guard lock(mutex);
        if (made) records = std::exchange(made, std::nullopt);
    }
    // The records from `written` up to `end`, moved out.
    AnalysisRunHost::AnalysisEntries slice(std::size_t end) {
        auto& all = *records;
        if (written == 0 && end == all.size()) {
            written = end;
            return std::exchange(all, {});
        }
        AnalysisRunHost::AnalysisEntries part(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(written)),
                                              std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
        written = end;
        return part;
    }
};

// The grouping of the host's photos that the last ranking used, and what
// changed since: the next ranking re-ranks only the bursts whose analyses
// the controller wrote since, as long as the photos still group the same and
// nobody else changed the analyses (the host's revision tells); otherwise
// every burst that holds an analysis. A burst not re-ranked holds the fields
// a ranking of the whole list gives it: its photos, their order and its
// place in the grouping are those it was ranked with, and so are its
// analyses.
struct AnalysisRunController::Ranking {
    ImportAIRanker::BurstPartition partition;
    ImportAIRanker::NameKeyCache names;
    // The photo of each row the grouping was made with (or one that groups
    // the same, taken since). Held, so the address of the host's photo at a
    // row is that entry's exactly while the row is unchanged.
    std::vector<std::shared_ptr<const ImportMediaItem>> photos;
    // Whether no two rows share an id (a burst found by an id is then the
    // one burst of that photo).
    bool uniqueIDs = false;
    bool made = false;
    // The host's analyses revision after the last ranking and the
    // controller's own writes since; none when unknown.
    std::optional<std::int64_t> analysesRevision;
    // Photos whose analyses the controller wrote since the last ranking.
    std::vector<std::filesystem::path> written;
};

// A grouping made off the main thread from a snapshot of the list's
// entries, by the pool's task or by the run's body, whichever comes first.
struct AnalysisRunController::PartitionJob {
    enum class Stage { waiting, making, done };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::waiting;                                          // guarded by mutex
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> entries;  // until taken
    std::unique_ptr<AnalysisRunController::Ranking> made;                  // guarded by mutex
    // Called once the grouping is made, on the thread that made it.
    std::function<void()> onMade;
    // Name keys of an earlier grouping of the list (rows whose names are
    // the same keep theirs); taken with the entries.
    ImportAIRanker::NameKeyCache names;

    // Makes the grouping unless it was taken already; with `wait`, waits
    // for one another thread is making. Never on the main thread.
    void make(bool wait);
    bool isDone() {
        std::lock_guard lock(mutex);
        return stage == Stage::done;
    }
};

// A run's finish put off until the list's grouping is ready.
struct AnalysisRunController::OwedFinish {
    ActiveModelPack pack;
    Uuid runID;
    std::string statusWhenPutOff;
};

struct AnalysisRunController::CommitCheck {
    // The photo as the check saw it: the outcome stands only for a photo
    // that still has this path and revision key.
    std::filesystem::path url;
    std::string cacheRevisionKey;
    // The commit status of a result that claims a verified current
    // identity (unused for one that does not).
    ImportPhotoIdentityStatus status = ImportPhotoIdentityStatus::unknown;
    // The marks now stored for the photo, when the re-keying returned some.
    std::optional<ImportCullingState> marks;
};

namespace {

bool claimsVerifiedIdentity(const AIAnalysisTaskResult& result) {
    return result.identityStatus == Status::verified &&
           result.identityAlgorithmVersion == kCanonicalVisualAlgorithmVersion;
}

// Checks each result of `batch` against its photo in `photos` (null: not
// listed, not checked): the registry's status and binding answer for a
// claimed identity and, once it is confirmed, the re-keying of the photo's
// marks, inside one bulk update of the store. These may read guard files,
// resolve storage folders and hash the source, so a run calls this on its
// own thread. The registry and the store may be called from any thread:
// the registry serialises on its per-id guard mutexes and its state lock,
// the store on its lock and its one-reader load lock (the analysis workers
// call the same registry checks concurrently), and a bulk update belongs
// to the thread that opened it, so it is opened and closed here.
std::vector<std::optional<AnalysisRunController::CommitCheck>> checkCommits(
    const AnalysisRunCollaborators& collaborators, const std::vector<AIAnalysisTaskResult>& batch,
    const std::vector<const ImportMediaItem*>& photos) {
    auto& registry = *collaborators.identityRegistry;
    auto* cullingStore = collaborators.cullingStateStore.get();
    const bool registryIsResolver = dynamic_cast<ImportPhotoIdentityResolver*>(&registry) != nullptr;
    if (cullingStore) cullingStore->beginBulkUpdates();
    std::vector<std::optional<AnalysisRunController::CommitCheck>> checks(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const ImportMediaItem* photo = photos[i];
        if (!photo) continue;
        const AIAnalysisTaskResult& result = batch[i];
        auto& check = checks[i].emplace();
        check.url = photo->url;
        check.cacheRevisionKey = photo->cacheRevisionKey;
        if (!claimsVerifiedIdentity(result)) continue;
        const ImportPhotoIdentityRequest request{photo->url, photo->cacheRevisionKey, std::nullopt};
        // A claim the registry no longer confirms is treated like a proof
        // that failed: the registry's answer, a failure record.
        Status status = registry.status(result.stablePhotoID, result.assetSHA256);
        if (status == Status::verified) {
            if (result.identityBindingProof)
                status = registry.validateBindingProof(*result.identityBindingProof, request, result.stablePhotoID,
                                                       result.assetSHA256);
            else
                status = registryIsResolver
                             ? Status::unknown
                             : registry.verifyCurrentAssetBinding(request, result.stablePhotoID, result.assetSHA256);
        }
        check.status = status;
        if (status == Status::verified && cullingStore && result.stablePhotoID)
            check.marks = cullingStore->associateStablePhotoID(
                *result.stablePhotoID, request, photo->cacheRevisionKey, photo->url.string(), result.assetSHA256,
                result.identityBindingProof, photo->legacyCacheRevisionKey, sourceStatusChangeDate(photo->url));
    }
    if (cullingStore) cullingStore->endBulkUpdates();
    return checks;
}

}  // namespace

namespace {

// Whether two photos group and rank alike (the same id, path, capture date
// and date source).
bool groupsAlike(const ImportMediaItem& a, const ImportMediaItem& b) {
    return a.id.native() == b.id.native() && a.url.native() == b.url.native() && a.captureDate == b.captureDate &&
           a.captureDateSource == b.captureDateSource;
}

// Groups `photos` (held by the ranking) into its partition and keys.
void makePartition(AnalysisRunController::Ranking& ranking) {
    std::vector<const ImportMediaItem*> pointers(ranking.photos.size());
    for (std::size_t row = 0; row < pointers.size(); ++row) pointers[row] = ranking.photos[row].get();
    ranking.partition = ImportAIRanker::burstPartitionOfPointers(pointers, ranking.names);
    // Ids by their hashes: only equal hashes are compared as text.
    std::vector<std::pair<std::size_t, std::uint32_t>> hashes(pointers.size());
    for (std::size_t row = 0; row < pointers.size(); ++row)
        hashes[row] = {ImportPhotoIDHash{}(pointers[row]->id), static_cast<std::uint32_t>(row)};
    std::ranges::sort(hashes);
    ranking.uniqueIDs = true;
    for (std::size_t i = 1; i < hashes.size() && ranking.uniqueIDs; ++i)
        for (std::size_t j = i; j > 0 && hashes[j - 1].first == hashes[i].first; --j)
            if (pointers[hashes[j - 1].second]->id.native() == pointers[hashes[i].second]->id.native()) {
                ranking.uniqueIDs = false;
                break;
            }
    ranking.made = true;
}

}  // namespace

void AnalysisRunController::PartitionJob::make(bool wait) {
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> taken;
    {
        std::unique_lock lock(mutex);
        if (stage != Stage::waiting) {
            if (wait) changed.wait(lock, [&] { return stage == Stage::done; });
            return;
        }
        stage = Stage::making;
        taken = std::move(entries);
    }
    auto ranking = std::make_unique<Ranking>();
    ranking->names = std::move(names);
    ranking->photos.assign(taken->begin(), taken->end());
    taken.reset();  // the list's body is the scanner's again
    makePartition(*ranking);
    {
        std::lock_guard lock(mutex);
        made = std::move(ranking);
        stage = Stage::done;
    }
    changed.notify_all();
    if (onMade) onMade();
}

namespace {

using RunState = AnalysisRunController::RunState;
using Alive = AnalysisRunController::Alive;

constexpr std::string_view kNoPackStatus = "Could not analyze: no verified Zuzazade Zidev model pack is active.";

// The no-pack record of each photo, in order; nothing once `abandoned` is set.
template <typename PhotoAt>
AnalysisRunHost::AnalysisEntries makeNoPackRecords(std::size_t count, const PhotoAt& photoAt,
                                                   const AnalysisRunServices::UnavailablePack& make,
                                                   const std::atomic<bool>* abandoned = nullptr) {
    const std::optional<std::string> cause = "The injected model provider returned no pack.";
    AnalysisRunHost::AnalysisEntries records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (abandoned && i % 256 == 0 && abandoned->load(std::memory_order_relaxed)) return {};
        const ImportMediaItem& photo = photoAt(i);
        auto record = make ? make(photo, cause) : ImportAIAnalysis::processing(photo);
        records.emplace_back(photo.id, std::make_shared<const ImportAIAnalysis>(std::move(record)));
    }
    return records;
}

AnalysisRunHost::AnalysisEntries makeNoPackRecords(const AnalysisRunController::NoPackWrite& write,
                                                   const std::atomic<bool>* abandoned = nullptr) {
    return makeNoPackRecords(
        write.photoCount(), [&](std::size_t i) -> const ImportMediaItem& { return write.photoAt(i); }, write.make,
        abandoned);
}

// Delivers "nothing" when its task is destroyed unrun (a pool shutting
// down), so the run's count of running workers always comes back to 0.
struct WorkerCompletion {
    std::shared_ptr<RunState> state;
    explicit WorkerCompletion(std::shared_ptr<RunState> s) : state(std::move(s)) {}
    WorkerCompletion(WorkerCompletion&& other) noexcept : state(std::move(other.state)) {}
    ~WorkerCompletion() {
        if (state) state->deliver(std::nullopt);
    }
    void deliver(std::size_t row, std::optional<AIAnalysisTaskResult> result) {
        std::optional<RunState::Finished> finished;
        if (result) finished.emplace(RunState::Finished{row, std::move(*result)});
        std::exchange(state, nullptr)->deliver(std::move(finished));
    }
};

// Marks a commit as done when its main-thread task has run or was dropped.
struct CommitCompletion {
    std::shared_ptr<RunState> state;
    explicit CommitCompletion(std::shared_ptr<RunState> s) : state(std::move(s)) {}
    CommitCompletion(CommitCompletion&& other) noexcept : state(std::move(other.state)) {}
    ~CommitCompletion() {
        if (state) state->commitDone();
    }
};

// Runs `task` on the main thread when the controller still exists and the
// run is still its host's current run.
template <typename F>
void postIfCurrent(std::weak_ptr<Alive> alive, Uuid runID, F task) {
    postToMainThread([alive = std::move(alive), runID, task = std::move(task)]() mutable {
        const auto owner = alive.lock();
        if (!owner || owner->host->activeAIAnalysisID() != runID) return;
        task(*owner->controller);
    });
}

}  // namespace

namespace {

// The run's background body: preload, then hand photos to the workers in
// list order, batch their results and commit each batch on the main thread.
void runBody(std::shared_ptr<RunState> state, std::weak_ptr<Alive> alive, AnalysisRunServices::Preloader preloader,
             AnalysisRunServices::ModelVersion modelVersion, ThreadPool& workerPool,
             const std::function<void(std::size_t)>& beforeWaitingForWorker,
             const AnalysisRunCollaborators& collaborators) {
    auto& ctx = *state->context;
    const Clock& clock = *ctx.clock;
    const auto& params = state->parameters;
    const std::stop_token stop = state->stop.get_token();
    // Quitting stops the run like a cancel, so no wait outlives the event loop.
    std::stop_callback onShutdown(backgroundWorkStopToken(), [&state] { state->stop.request_stop(); });
    // Nothing else reads the photos before the workers start.
    if (const auto entries = std::exchange(state->wholeList, nullptr))
        ctx.photos.assign(entries->begin(), entries->end());

    ImportPerformanceDiagnostics::logEvent(
        "ai_analysis_started", {{"photos", static_cast<std::int64_t>(ctx.photos.size())},
                                {"already_current", std::int64_t{0}},
                                {"force", ctx.force},
                                {"concurrency", params.workers},
                                {"placeholders", params.placeholders}});

    if (preloader) {
        const auto urls = ctx.pack.artifactURLs();
        preloader(std::vector<std::optional<std::filesystem::path>>(urls.begin(), urls.end()));
    }
    // Written before any worker starts; read-only afterwards.
    ctx.modelVersion = modelVersion ? modelVersion(&ctx.pack) : std::string{};

    postIfCurrent(alive, ctx.runID, [clockPtr = &clock](AnalysisRunController& controller) {
        controller.noteModelsPrepared(clockPtr->now());
    });

    std::size_t nextIndex = 0;
    auto enqueueNext = [&] {
        if (nextIndex >= ctx.photos.size()) return;
        const std::size_t index = nextIndex++;
        {
            std::lock_guard lock(state->mutex);
            ++state->running;
        }
        workerPool.post(
            [completion = WorkerCompletion(state), index, stop]() mutable {
                auto result = runAnalysisWorker(*completion.state->context, *completion.state->context->photos[index],
                                                stop);
                completion.deliver(index, std::move(result));
            },
            stop);
    };

    // A commit that arrived before the pool made the list's grouping would
    // wait for it: the body makes it first (or waits for the pool's task
    // making it). The grouping asked last; once made, a look.
    auto awaitGrouping = [&state] {
        std::shared_ptr<AnalysisRunController::PartitionJob> job;
        {
            std::lock_guard lock(state->mutex);
            job = state->grouping.lock();
        }
        if (job) job->make(true);
    };

    std::vector<AIAnalysisTaskResult> pending;
    // The photo each pending result was made for (the run's own copy).
    std::vector<const ImportMediaItem*> pendingPhotos;
    std::uint64_t lastFlush = clock.uptimeNanoseconds();
    const auto interval = static_cast<std::uint64_t>(params.flushInterval * 1e9);

    auto flush = [&] {
        auto batch = std::move(pending);
        pending.clear();
        const auto photos = std::exchange(pendingPhotos, {});
        lastFlush = clock.uptimeNanoseconds();
        // A stopped run commits nothing more: its checks are not made.
        if (stop.stop_requested()) return;
        std::uint64_t ticket;
        {
            std::lock_guard lock(state->mutex);
            ticket = ++state->commitsPosted;
        }
        // The identity checks run here, off the main thread, against the
        // run's copies of the photos; the main thread applies them.
        auto checks = checkCommits(collaborators, batch, photos);
        awaitGrouping();
        postIfCurrent(alive, ctx.runID,
                      [completion = CommitCompletion(state), batch = std::move(batch), checks = std::move(checks)](
                          AnalysisRunController& controller) mutable {
                          controller.applyCheckedBatch(std::move(batch), std::move(checks));
                      });
        // The loop goes on only after the commit (workers keep running);
        // cancellation and shutdown end the wait.
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, stop, [&] { return state->commitsDone >= ticket; });
    };

    for (std::int64_t i = 0; i < params.workers; ++i) enqueueNext();

    std::size_t taken = 0;
    while (true) {
        if (beforeWaitingForWorker) beforeWaitingForWorker(taken);
        std::optional<RunState::Finished> result;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, stop, [&] { return !state->finished.empty() || state->running == 0; });
            if (state->finished.empty() && state->running == 0) {
                lock.unlock();
                if (!pending.empty()) flush();
                break;
            }
            if (stop.stop_requested()) {
                pending.clear();
                pendingPhotos.clear();
                break;
            }
            result = std::move(state->finished.front());
            state->finished.pop_front();
            --state->running;
            ++taken;
        }
        enqueueNext();
        if (!result) continue;
        pendingPhotos.push_back(ctx.photos[result->row].get());
        pending.push_back(std::move(result->result));
        const auto now = clock.uptimeNanoseconds();
        if (static_cast<std::int64_t>(pending.size()) >= params.batchSize || (now >= lastFlush && now - lastFlush >= interval))
            flush();
    }

    if (!stop.stop_requested()) awaitGrouping();
    postIfCurrent(alive, ctx.runID,
                  [pack = ctx.pack](AnalysisRunController& controller) { controller.finishAIAnalysis(pack); });
}

}  // namespace

AnalysisRunController::Parameters AnalysisRunController::parameters(std::size_t n) {
    if (n <= 3) return {1, 1, 0.5, true};
    if (n <= 40) return {2, 1, 0.5, true};
    return {4, 96, 3.0, false};
}

AnalysisRunController::AnalysisRunController(AnalysisRunHost& host, AnalysisRunCollaborators collaborators,
                                             AnalysisRunServices services, Options options)
    : host_(host), collaborators_(std::move(collaborators)), services_(std::move(services)), options_(options),
      alive_(std::make_shared<Alive>(Alive{this, &host})), ranking_(std::make_unique<Ranking>()) {
    if (!options_.runPool) options_.runPool = &defaultRunPool();
    if (!options_.groupingPool) options_.groupingPool = options_.runPool;
    if (!options_.workerPool) options_.workerPool = &defaultWorkerPool();
    if (!collaborators_.clock) collaborators_.clock = &systemClock();
}

AnalysisRunController::~AnalysisRunController() {
    stopTask();
    dropPendingNoPack();
    dropRanking();
}

void AnalysisRunController::dropRanking() {
    rankingOwed_ = false;
    owedFinish_.reset();
    // A grouping made and not taken holds a whole list: freed on the pool.
    if (partitionJob_) options_.runPool->post([job = std::move(partitionJob_)] {});
    partitionJob_.reset();
    if (!ranking_ || !ranking_->made) {
        ranking_ = std::make_unique<Ranking>();
        return;
    }
    // A whole list's entries and keys are not freed on the main thread.
    options_.runPool->post([old = std::shared_ptr<Ranking>(std::exchange(ranking_, std::make_unique<Ranking>()))] {});
}

void AnalysisRunController::stopTask() {
    if (task_) task_->stop.request_stop();
}

void AnalysisRunController::releaseTask() {
    stopTask();
    task_.reset();
}

void AnalysisRunController::cancelAIAnalysisTask() {
    dropPendingNoPack();
    releaseTask();
    dropRanking();
}

void AnalysisRunController::dropPendingNoPack() {
    if (const auto write = std::exchange(pendingNoPack_, nullptr)) releaseNoPack(*write);
}

void AnalysisRunController::releaseNoPack(NoPackWrite& write) {
    write.abandoned.store(true, std::memory_order_relaxed);
    write.takeMade();
    // Thousands of records are not freed on the main thread.
    if (write.records && !write.records->empty())
        options_.runPool->post([records = std::exchange(write.records, std::nullopt)] {});
}

void AnalysisRunController::settlePendingWrites() {
    const auto write = std::exchange(pendingNoPack_, nullptr);
    if (!write) return;
    write->abandoned.store(true, std::memory_order_relaxed);
    write->takeMade();
    if (host_.activeAIAnalysisID() != write->runID) {
        // A new scan took the list and the analyses these belonged to.
        releaseNoPack(*write);
        return;
    }
    if (!write->records) write->records = makeNoPackRecords(*write);
    // The rest at once: what the caller reads and writes next follows it.
    writeLastNoPackSlice(*write);
}

void AnalysisRunController::writeNoPackSlice(const std::shared_ptr<NoPackWrite>& write) {
    // Written already (settled) or dropped when it is no longer the pending one.
    if (pendingNoPack_ != write) return;
    if (host_.activeAIAnalysisID() != write->runID) {
        dropPendingNoPack();
        return;
    }
    write->takeMade();
    if (!write->records) return;  // the pool's records are not made yet
    // The pool is done with the list's entries: a write to the list no
    // longer has to copy it while the slices go out.
    if (write->wholeList) options_.runPool->post([entries = std::exchange(write->wholeList, nullptr)] {});
    const std::size_t end = std::min(write->records->size(), write->written + noPackSliceRows);
    if (end == write->records->size()) {
        pendingNoPack_.reset();
        writeLastNoPackSlice(*write);
        return;
    }
    host_.setAIAnalysisEntries(write->slice(end));
    // The next slice in a turn of its own, after what this one set off.
    postToMainThread([write, alive = std::weak_ptr<Alive>(alive_)] {
        if (const auto owner = alive.lock()) owner->controller->writeNoPackSlice(write);
    });
}

void AnalysisRunController::writeLastNoPackSlice(NoPackWrite& write) {
    const std::size_t total = write.records->size();
    host_.setAIAnalysisEntries(write.slice(total));
    // The written records' husks (their ids and analyses moved out) are freed on the pool.
    if (!write.records->empty()) options_.runPool->post([husks = std::exchange(write.records, std::nullopt)] {});
    writeNoPackOutcome(total, &write.statusWhenAsked);
}

void AnalysisRunController::noteModelsPrepared(Date now) {
    auto progress = host_.aiProgress();
    progress.updatedAt = now;
    host_.setAIProgress(progress);
    host_.setStatus("Analyzing AI " + progress.detailTitle(now) + "...");
}

void AnalysisRunController::writePlaceholder(const ImportMediaItem& item) {
    writeAnalysis(item.id, std::make_shared<const ImportAIAnalysis>(ImportAIAnalysis::processing(item)));
}

void AnalysisRunController::writeAnalysis(const std::filesystem::path& id,
                                          std::shared_ptr<const ImportAIAnalysis> analysis) {
    const auto before = host_.aiAnalysesRevision();
    host_.setAIAnalysis(id, std::move(analysis));
    Ranking& ranking = *ranking_;
    if (!before || ranking.analysesRevision != before) {
        // Someone else changed the analyses: the next ranking looks at all.
        ranking.analysesRevision.reset();
        ranking.written.clear();
        return;
    }
    ranking.analysesRevision = host_.aiAnalysesRevision();
    ranking.written.push_back(id);
}

void AnalysisRunController::supersedeRun() {
    const auto run = task_;
    releaseTask();
    owedFinish_.reset();
    host_.renewActiveAIAnalysisID();

    const auto& analyses = host_.aiAnalyses();
    const bool hasPlaceholders = std::any_of(analyses.begin(), analyses.end(), [](const auto& entry) {
        return entry.second && isUnsettled(entry.second->status);
    });
    if (!hasPlaceholders) return;
    // A placeholder of a forced run may stand in for a valid analysis: that
    // one comes back, so a cancel never leaves a photo without its analysis.
    const ImportAIAnalysesByID* snapshot = run ? &run->context->analysesAtStart() : nullptr;
    ImportAIAnalysesByID kept;
    kept.reserve(analyses.size());
    for (const auto& [id, analysis] : analyses) {
        if (analysis && !isUnsettled(analysis->status)) {
            kept.emplace(id, analysis);
            continue;
        }
        if (!snapshot) continue;
        const auto before = snapshot->find(id);
        if (before != snapshot->end() && before->second && !isUnsettled(before->second->status))
            kept.emplace(id, before->second);
    }
    host_.setAIAnalyses(std::move(kept));
}

void AnalysisRunController::startRun(const std::vector<std::filesystem::path>* ids, bool force) {
    // An earlier selection's no-pack records come first, as if written then.
    settlePendingWrites();
    // The photos are chosen by row through itemCount/itemAt: the host's list
    // may not be one vector, and making that form copies every photo.
    const std::size_t count = host_.itemCount();
    if (count == 0) {
        host_.setStatus("No photos available for AI scoring.");
        return;
    }
    host_.cancelStableCullingStateRecovery();

    // A selection is taken by row; every photo (the run a scan's end asks
    // for) needs no row list while the host lends its entries.
    std::vector<std::size_t> rows;
    if (ids) {
        rows.reserve(std::min(ids->size(), count));
        for (const auto& id : *ids)
            if (const auto row = host_.index(id)) rows.push_back(*row);
        // In list order, each photo once, however the ids were given.
        std::ranges::sort(rows);
        rows.erase(std::ranges::unique(rows).begin(), rows.end());
        if (rows.empty()) {
            host_.setStatus("No active photos need AI scoring.");
            return;
        }
    }
    // The whole list as the host's entries (in row order); none for a
    // selection or a host that lends none.
    auto wholeList = ids ? nullptr : host_.sharedItems();
    if (wholeList && wholeList->size() != count) wholeList.reset();
    if (!ids && !wholeList) {
        rows.resize(count);
        std::iota(rows.begin(), rows.end(), std::size_t{0});
    }

    const auto pack = services_.activeModelPackProvider ? services_.activeModelPackProvider() : std::nullopt;
    if (!pack) {
        writeNoPackFailures(rows, std::move(wholeList), count);
        return;
    }
    // The run's first ranking finds the list's grouping made meanwhile.
    prepareRankingPartition();

    // The run's workers read the chosen photos as entries nothing writes:
    // a selection's are taken here, the whole list's by the run's body.
    std::vector<std::shared_ptr<const ImportMediaItem>> photos;
    if (!wholeList) {
        photos.reserve(rows.size());
        for (const auto row : rows) photos.push_back(host_.sharedItemAt(row));
    }
    const std::size_t n = wholeList ? wholeList->size() : photos.size();

    const Clock& clock = *collaborators_.clock;
    auto context = std::make_shared<AnalysisRunContext>();
    context->photos = std::move(photos);
    context->force = force;
    context->pack = *pack;
    context->identityRegistry = collaborators_.identityRegistry;
    context->sharedAnalyses = host_.sharedAIAnalyses();
    if (!context->sharedAnalyses) context->analysesSnapshot = host_.aiAnalyses();
    context->aiAnalysisStore = collaborators_.aiAnalysisStore;
    context->aiAnalyzer = services_.aiAnalyzer;
    context->clock = &clock;

    stopTask();
    context->runID = host_.renewActiveAIAnalysisID();

    const auto params = parameters(n);
    context->placeholders = params.placeholders;
    if (params.placeholders) {
        context->writePlaceholder = [alive = std::weak_ptr<Alive>(alive_), runID = context->runID](
                                        const ImportMediaItem& item) {
            postIfCurrent(alive, runID,
                          [item](AnalysisRunController& controller) { controller.writePlaceholder(item); });
        };
    }

    ImportAIProgress progress;
    progress.total = static_cast<std::int64_t>(n);
    progress.isActive = true;
    progress.updatedAt = clock.now();
    host_.setAIProgress(progress);
    host_.setStatus(fmt::format("Preparing AI models for {} photos...", n));

    auto state = std::make_shared<RunState>();
    state->context = std::move(context);
    state->parameters = params;
    state->grouping = partitionJob_;
    state->wholeList = std::move(wholeList);
    task_ = state;
    options_.runPool->post(
        [state, alive = std::weak_ptr<Alive>(alive_), preloader = services_.aiModelPreloader,
         modelVersion = services_.modelVersion, workerPool = options_.workerPool,
         observer = options_.beforeWaitingForWorker, collaborators = collaborators_]() mutable {
            runBody(std::move(state), std::move(alive), std::move(preloader), std::move(modelVersion), *workerPool,
                    observer, collaborators);
        },
        state->stop.get_token());
}

void AnalysisRunController::writeNoPackFailures(
    const std::vector<std::size_t>& rows, std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> wholeList,
    std::size_t count) {
    // A run still going would commit over the failure records: stop it and
    // draw a new run id first, as a cancel does.
    const bool runWasGoing = task_ && host_.aiProgress().isActive;
    if (runWasGoing) supersedeRun();
    const std::size_t photoCount = wholeList ? count : rows.size();
    // Written at once too after stopping a run, so its progress record is
    // replaced in the same turn.
    if (runWasGoing || photoCount < noPackBackgroundMinimum) {
        // Every record is made before the write, and all are written as one
        // change: observers take the rows in one pass.
        host_.setAIAnalysisEntries(makeNoPackRecords(
            photoCount,
            [&](std::size_t i) -> const ImportMediaItem& {
                return wholeList ? *(*wholeList)[i] : host_.itemAt(rows[i]);
            },
            services_.unavailableModelPackAnalysis));
        writeNoPackOutcome(photoCount, nullptr);
        return;
    }
    // Thousands of records (a whole shoot at a scan's end) take the main
    // thread for a long stretch: they are made on the run pool from the
    // photos' shared entries and written when ready, a slice per turn (so
    // observers patch a slice's rows at a time), or the rest at once when
    // the controller is called again.
    auto write = std::make_shared<NoPackWrite>();
    write->runID = host_.activeAIAnalysisID();
    write->statusWhenAsked = host_.status();
    if (wholeList) {
        write->wholeList = std::move(wholeList);
    } else {
        write->photos.reserve(rows.size());
        for (const auto row : rows) write->photos.push_back(host_.sharedItemAt(row));
    }
    write->make = services_.unavailableModelPackAnalysis;
    pendingNoPack_ = write;
    options_.runPool->post([write, alive = std::weak_ptr<Alive>(alive_)] {
        auto records = makeNoPackRecords(*write, &write->abandoned);
        if (write->abandoned.load(std::memory_order_relaxed)) return;
        {
            std::lock_guard lock(write->mutex);
            write->made = std::move(records);
        }
        postToMainThread([write, alive] {
            if (const auto owner = alive.lock()) owner->controller->writeNoPackSlice(write);
        });
    });
}

void AnalysisRunController::writeNoPackOutcome(std::size_t count, const std::string* statusWhenAsked) {
    const Date now = collaborators_.clock->now();
    ImportAIProgress progress;
    progress.total = progress.processed = progress.failed = static_cast<std::int64_t>(count);
    progress.startedAt = progress.updatedAt = now;
    host_.setAIProgress(progress);
    // Records made on the pool arrive later than asked: a status line
    // written in between would have followed this one, so it stands.
    if (!statusWhenAsked || host_.status() == *statusWhenAsked) host_.setStatus(std::string(kNoPackStatus));
}

bool AnalysisRunController::shouldRefreshAIRankingsDuringAnalysis() const {
    const auto& p = host_.aiProgress();
    if (p.total <= 40 || p.processed == p.total) return true;
    const std::int64_t cadence = p.total <= 400 ? 64 : 128;
    return p.processed % cadence == 0;
}

AnalysisRunController::Grouping AnalysisRunController::keepRankingPartition() {
    Ranking& ranking = *ranking_;
    const std::size_t count = host_.itemCount();
    const auto stands = [&](Ranking& held) {
        if (!held.made || held.photos.size() != count) return false;
        // A row whose photo is the held entry itself is unchanged; any other
        // must group alike, and its entry is held from now on.
        for (std::size_t row = 0; row < count; ++row) {
            const ImportMediaItem& photo = host_.itemAt(row);
            auto& kept = held.photos[row];
            if (&photo == kept.get()) continue;
            if (!groupsAlike(photo, *kept)) return false;
            kept = host_.sharedItemAt(row);
        }
        return true;
    };
    if (stands(ranking)) return Grouping::kept;

    if (partitionJob_) {
        // Still being made on the run pool: the ranking waits for it.
        if (!partitionJob_->isDone()) return Grouping::pending;
        // Ready: taken when the photos still group as they did.
        const auto job = std::exchange(partitionJob_, nullptr);
        std::unique_ptr<Ranking> made;
        {
            std::lock_guard lock(job->mutex);
            made = std::move(job->made);
        }
        if (made && stands(*made)) {
            made->analysesRevision.reset();
            std::swap(ranking_, made);
            options_.runPool->post([old = std::shared_ptr<Ranking>(std::move(made))] {});
            return Grouping::anew;
        }
        if (made) {
            // The list changed since (capture dates read meanwhile, say):
            // its name keys still serve every row whose name is the same.
            std::swap(ranking.names, made->names);
            options_.runPool->post([old = std::shared_ptr<Ranking>(std::move(made))] {});
        }
    }

    // The list changed so that no grouping held stands. During a run (its
    // body makes the grouping before its next commit or finish, whichever
    // thread comes first) it is grouped again on the run pool from the
    // host's entries, with the name keys held (the grouping held no longer
    // stands, so it lets them go).
    if (task_ && startPartitionJob(&ranking.names)) {
        ranking.made = false;
        return Grouping::pending;
    }
    // Outside a run, or a host that lends no entries: made here. The name
    // keys of rows whose names did not change are kept (made again only for
    // the others).
    ranking.photos.resize(count);
    for (std::size_t row = 0; row < count; ++row) ranking.photos[row] = host_.sharedItemAt(row);
    makePartition(ranking);
    ++groupingsMadeHere_;
    ranking.analysesRevision.reset();
    ranking.written.clear();
    return Grouping::anew;
}

void AnalysisRunController::prepareRankingPartition() {
    if (partitionJob_) return;
    const auto entries = host_.sharedItems();
    if (!entries || entries->empty()) return;
    // Still standing: nothing to make. The check reads every row's address
    // (no photo is copied for the scanner's list).
    const Ranking& ranking = *ranking_;
    if (ranking.made && ranking.photos.size() == entries->size()) {
        bool same = true;
        for (std::size_t row = 0; row < entries->size() && same; ++row)
            same = (*entries)[row].get() == ranking.photos[row].get() || groupsAlike(*(*entries)[row], *ranking.photos[row]);
        if (same) return;
    }
    startPartitionJob(nullptr);
}

bool AnalysisRunController::startPartitionJob(ImportAIRanker::NameKeyCache* names) {
    auto entries = host_.sharedItems();
    if (!entries || entries->empty()) return false;
    auto job = std::make_shared<PartitionJob>();
    job->entries = std::move(entries);
    if (names) job->names = std::move(*names);
    job->onMade = [alive = std::weak_ptr<Alive>(alive_), made = std::weak_ptr<PartitionJob>(job)] {
        postToMainThread([alive, made] {
            const auto owner = alive.lock();
            if (auto job = made.lock(); owner && job) owner->controller->partitionMade(std::move(job));
        });
    };
    // One asked earlier and not taken holds a whole list: freed on the pool.
    if (partitionJob_) options_.runPool->post([old = std::move(partitionJob_)] {});
    partitionJob_ = job;
    // The running body makes it (or waits for it) before its next commit.
    if (task_) {
        std::lock_guard lock(task_->mutex);
        task_->grouping = job;
    }
    options_.groupingPool->post([job = std::weak_ptr<PartitionJob>(job)] {
        if (const auto owner = job.lock()) owner->make(false);
    });
    return true;
}

void AnalysisRunController::partitionMade(std::shared_ptr<PartitionJob> job) {
    if (job != partitionJob_) {
        // Taken by a ranking since, or let go of: nothing waits for it (and
        // what it may still hold is freed on the pool).
        options_.runPool->post([job = std::move(job)] {});
        return;
    }
    if (const auto owed = std::move(owedFinish_); owed && host_.activeAIAnalysisID() == owed->runID) {
        finishRun(owed->pack, &owed->statusWhenPutOff);
        return;
    }
    if (rankingOwed_) rankHostAnalyses();
}

// Ranks the host's analyses over its photos as they stand. The grouping of
// the photos (the burst order: name keys and a sort of the whole list) is
// kept between rankings while the photos group the same; a run asks the run
// pool for it when it starts. Then only the bursts whose analyses the
// controller wrote since the last ranking are ranked again, or, when the
// grouping is new or someone else changed the analyses, every burst that
// holds one; nothing is assigned when no burst is to be ranked. The result
// is the whole list's ranking: the bursts left alone already hold it. The
// host rewrites its map in place (a copy only while a reader holds it).
bool AnalysisRunController::rankHostAnalyses() {
    const auto grouping = keepRankingPartition();
    Ranking& ranking = *ranking_;
    if (grouping == Grouping::pending) {
        // Done when the grouping is ready, over every burst that holds an
        // analysis (what is written meanwhile is in them).
        rankingOwed_ = true;
        ranking.analysesRevision.reset();
        ranking.written.clear();
        return false;
    }
    rankingOwed_ = false;
    const bool kept = grouping == Grouping::kept;
    const auto& partition = ranking.partition;
    const std::size_t burstCount = partition.burstCount();
    const auto revision = host_.aiAnalysesRevision();

    std::vector<std::uint32_t> bursts;
    bool all = false;
    if (kept && revision && ranking.analysesRevision == revision) {
        for (const auto& id : ranking.written)
            if (const auto row = host_.index(id); row && *row < partition.burstOfRow.size())
                bursts.push_back(partition.burstOfRow[*row]);
        // A photo listed twice may be in two bursts: all are ranked then.
        all = !ranking.uniqueIDs && !ranking.written.empty();
    } else {
        const auto& analyses = host_.aiAnalyses();
        all = !ranking.uniqueIDs || analyses.size() >= burstCount;
        // Fewer analyses than bursts: the bursts that hold one, by id.
        if (!all)
            for (const auto& [id, analysis] : analyses)
                if (analysis)
                    if (const auto row = host_.index(id); row && *row < partition.burstOfRow.size())
                        bursts.push_back(partition.burstOfRow[*row]);
    }
    if (all) {
        bursts.resize(burstCount);
        std::iota(bursts.begin(), bursts.end(), std::uint32_t{0});
    } else {
        std::ranges::sort(bursts);
        bursts.erase(std::ranges::unique(bursts).begin(), bursts.end());
    }
    ranking.written.clear();

    if (!bursts.empty()) {
        host_.rewriteAIAnalyses([&](ImportAIAnalysesByID& analyses) {
            return ImportAIRanker::rankBurstsInPlace(
                partition, ranking.names, bursts,
                [&ranking](std::size_t row) -> const std::filesystem::path& { return ranking.photos[row]->id; },
                analyses);
        });
    }
    ranking.analysesRevision = host_.aiAnalysesRevision();
    return true;
}

void AnalysisRunController::recordAIAnalyses(std::vector<AIAnalysisTaskResult> batch) {
    if (batch.empty()) return;
    // The photos as they stand; copies, as the checks would have off this thread.
    std::vector<ImportMediaItem> copies;
    copies.reserve(batch.size());
    std::vector<const ImportMediaItem*> photos(batch.size(), nullptr);
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (const auto index = host_.index(batch[i].itemID)) photos[i] = &copies.emplace_back(host_.itemAt(*index));
    auto checks = checkCommits(collaborators_, batch, photos);
    applyCheckedBatch(std::move(batch), std::move(checks));
}

void AnalysisRunController::applyCheckedBatch(std::vector<AIAnalysisTaskResult> batch,
                                              std::vector<std::optional<CommitCheck>> checks) {
    if (batch.empty()) return;
    const Date t = collaborators_.clock->now();
    auto progress = host_.aiProgress();
    if (!progress.startedAt) progress.startedAt = t;

    std::int64_t committed = 0;
    for (std::size_t n = 0; n < batch.size(); ++n) {
        auto& result = batch[n];
        ImportAIAnalysis& analysis = result.analysis;
        if (const auto index = host_.index(result.itemID)) {
            // The one photo, by row: never the whole list as a vector.
            ImportMediaItem item = host_.itemAt(*index);
            const auto& check = checks[n];
            // Checked for another revision of the photo (or not at all):
            // the result is dropped and the photo stays pending.
            if (!check || check->url.native() != item.url.native() || check->cacheRevisionKey != item.cacheRevisionKey)
                continue;
            auto write = [&](auto change) {
                change(item);
                host_.replaceItem(*index, item);
            };
            auto clearIdentity = [&](Status status) {
                write([&](ImportMediaItem& i) { i.stablePhotoID.reset(); });
                write([&](ImportMediaItem& i) { i.identityStatus = status; });
                write([&](ImportMediaItem& i) { i.identityAlgorithmVersion = canonicalIfAmbiguous(status); });
                write([&](ImportMediaItem& i) { i.assetSHA256.reset(); });
            };
            if (claimsVerifiedIdentity(result)) {
                if (check->status == Status::verified) {
                    write([&](ImportMediaItem& i) { i.stablePhotoID = result.stablePhotoID; });
                    write([&](ImportMediaItem& i) { i.assetSHA256 = result.assetSHA256; });
                    write([&](ImportMediaItem& i) { i.identityStatus = Status::verified; });
                    write([&](ImportMediaItem& i) { i.identityAlgorithmVersion = result.identityAlgorithmVersion; });
                    if (const auto& marks = check->marks) {
                        write([&](ImportMediaItem& i) { i.rating = marks->rating; });
                        write([&](ImportMediaItem& i) { i.isPicked = marks->isPicked; });
                        write([&](ImportMediaItem& i) { i.isRejected = marks->isRejected; });
                    }
                } else {
                    const Status failed = check->status == Status::ambiguous ? Status::ambiguous : Status::unknown;
                    clearIdentity(failed);
                    analysis.status = AnalysisStatus::retryableFailure;
                    analysis.cacheIdentity.reset();
                    analysis.errorMessage = std::string(failed == Status::ambiguous ? kCommitAmbiguousMessage
                                                                                    : kCommitSourceChangedMessage);
                }
            } else {
                // A "verified" result without the current algorithm proves
                // nothing: it records unknown.
                clearIdentity(result.identityStatus == Status::verified ? Status::unknown : result.identityStatus);
            }
        }
        ++committed;
        if (result.cached) ++progress.cached;
        if (isFailedStatus(analysis.status)) ++progress.failed;
        if (analysis.status == AnalysisStatus::degraded) ++progress.degraded;
        writeAnalysis(result.itemID, std::make_shared<const ImportAIAnalysis>(std::move(analysis)));
    }

    progress.processed = std::min(progress.total, progress.processed + committed);
    progress.updatedAt = t;
    host_.setAIProgress(progress);
    if (shouldRefreshAIRankingsDuringAnalysis()) rankHostAnalyses();
    const Date now = collaborators_.clock->now();
    host_.setStatus("Analyzing AI " + progress.detailTitle(now) + ".");

    if (ImportPerformanceDiagnostics::isInfoEnabled()) {
        double itemMax = 0, itemSum = 0, analysisMax = 0, analysisSum = 0, saveMax = 0, saveSum = 0;
        for (const auto& r : batch) {
            itemMax = std::max(itemMax, r.totalDuration);
            itemSum += r.totalDuration;
            analysisMax = std::max(analysisMax, r.analysisDuration);
            analysisSum += r.analysisDuration;
            saveMax = std::max(saveMax, r.saveDuration);
            saveSum += r.saveDuration;
        }
        const double count = static_cast<double>(batch.size());
        const auto [elapsedMs, rate] = elapsedAndRate(progress, t);
        ImportPerformanceDiagnostics::logEvent(
            "ai_analysis_progress",
            {{"total", progress.total}, {"processed", progress.processed},
             {"batch", static_cast<std::int64_t>(batch.size())}, {"cached", progress.cached},
             {"failed", progress.failed}, {"elapsed_ms", elapsedMs}, {"rate", rate},
             {"item_max_ms", roundedMilliseconds(itemMax)}, {"item_avg_ms", roundedMilliseconds(itemSum / count)},
             {"analysis_max_ms", roundedMilliseconds(analysisMax)},
             {"analysis_avg_ms", roundedMilliseconds(analysisSum / count)},
             {"save_max_ms", roundedMilliseconds(saveMax)}, {"save_avg_ms", roundedMilliseconds(saveSum / count)}});
    }
}

void AnalysisRunController::finishRun(const ActiveModelPack& pack, const std::string* statusWhenPutOff) {
    owedFinish_.reset();
    if (!rankHostAnalyses()) {
        // The line counts the ranked candidates: written with the ranking.
        owedFinish_ = std::make_unique<OwedFinish>(OwedFinish{
            pack, host_.activeAIAnalysisID(), statusWhenPutOff ? *statusWhenPutOff : host_.status()});
        return;
    }
    auto progress = host_.aiProgress();
    progress.isActive = false;
    const Date t = collaborators_.clock->now();
    auto& registry = *collaborators_.identityRegistry;

    const auto& analyses = host_.aiAnalyses();
    std::int64_t settled = 0, currentReady = 0, identityUnavailable = 0, candidates = 0;
    const std::size_t photoCount = host_.itemCount();
    // Only photos with an analysis count (none is current without one).
    const auto count = [&](const ImportMediaItem& item, const ImportAIAnalysis& analysis) {
        if (!isUnsettled(analysis.status)) ++settled;
        if (const auto identity = ImportScannerStatics::cacheIdentity(item, pack, registry))
            if (ImportScannerStatics::canReuseCurrentAIAnalysis(&analysis, *identity, false, t)) ++currentReady;
        if (item.identityStatus != Status::verified ||
            item.identityAlgorithmVersion != kCanonicalVisualAlgorithmVersion ||
            registry.status(item.stablePhotoID, item.assetSHA256) != Status::verified)
            ++identityUnavailable;
    };
    if (ranking_->uniqueIDs && ranking_->photos.size() == photoCount && analyses.size() < photoCount) {
        // Fewer analyses than photos, each photo listed once (the ranking
        // just grouped this list): the photos of the analyses, by id.
        for (const auto& [id, analysis] : analyses)
            if (analysis)
                if (const auto row = host_.index(id)) count(host_.itemAt(*row), *analysis);
    } else {
        for (std::size_t row = 0; row < photoCount; ++row) {
            const ImportMediaItem& item = host_.itemAt(row);
            const auto found = analyses.find(item.id);
            if (found != analyses.end() && found->second) count(item, *found->second);
        }
    }
    for (const auto& [id, analysis] : analyses)
        if (analysis && (analysis->suggestion == ImportAISuggestionStatus::keeperCandidate ||
                         analysis->suggestion == ImportAISuggestionStatus::strongCandidate))
            ++candidates;
    const auto photos = static_cast<std::int64_t>(photoCount);
    const std::int64_t remaining = std::max<std::int64_t>(0, photos - settled);

    std::string line;
    if (remaining > 0)
        line = fmt::format("AI analysis: {}/{} photos processed; {} remaining are queued automatically", settled,
                           photos, remaining);
    else if (progress.failed > 0 || progress.degraded > 0)
        line = fmt::format("AI analysis finished: {}/{} photos processed", settled, photos);
    else
        line = fmt::format("AI complete: {}/{} photos ready", settled, photos);
    auto part = [&line](std::int64_t count, std::string_view text) {
        if (count > 0) line += fmt::format(", {}{}", count, text);
    };
    part(candidates, " candidates");
    part(progress.cached, " from cache");
    part(progress.failed, " unreadable");
    part(progress.degraded, " partial");
    part(identityUnavailable, " not cached because stable photo identity was unavailable");
    line += ".";

    host_.setAIProgress(progress);
    if (!statusWhenPutOff || host_.status() == *statusWhenPutOff) host_.setStatus(line);

    const auto [elapsedMs, rate] = elapsedAndRate(progress, t);
    ImportPerformanceDiagnostics::logEvent(
        "ai_analysis_finished", {{"total", progress.total}, {"processed", progress.processed},
                                 {"cached", progress.cached}, {"failed", progress.failed},
                                 {"current_ready", currentReady}, {"remaining", remaining},
                                 {"elapsed_ms", elapsedMs}, {"rate", rate}});
}

void AnalysisRunController::cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings) {
    settlePendingWrites();
    if (!host_.aiProgress().isActive && !task_) return;
    supersedeRun();
    auto progress = host_.aiProgress();
    progress.isActive = false;
    host_.setAIProgress(progress);
    if (recomputeRankings) rankHostAnalyses();

    if (statusMessage)
        host_.setStatus(*statusMessage);
    else if (progress.total < 1)
        host_.setStatus("AI analysis canceled.");
    else
        host_.setStatus(fmt::format("AI analysis canceled: {}/{} processed.", progress.processed, progress.total));
}

}  // namespace kelvora
