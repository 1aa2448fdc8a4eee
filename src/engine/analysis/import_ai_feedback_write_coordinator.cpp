/*
 * Runs feedback writes on a writer queue, retrying each up to three times and holding those that
 * still fail for a later flush. enqueueDeferred bumps generation_ and the pending count under
 * lock_ before posting runWrite. flush waits until no write was queued in between, retries the
 * retained failures, waits again and reports the ids still failing. Pauses between attempts can be
 * cut short: the destructor sets stopping_, wakes the current pause and then waits for the writer
 * to go idle.
 */
#include "engine/analysis/import_ai_feedback_write_coordinator.h"

#include <algorithm>
#include <condition_variable>

#include "base/main_thread.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/file_log.h"

namespace kelvora {

namespace {

using Case = ImportAIAnalysisDatabaseError::Case;

// Gives at most two pauses per write: none before the first attempt, 50 ms before the second and
// 100 ms before the third.
constexpr int attemptsPerWrite = 3;

// Errors a retry cannot mend: the event itself is refused, or the database
// belongs to a newer build.
bool isPermanent(const ImportAIAnalysisDatabaseError& error) {
    // attemptThreeTimes logs these and gives up at once, so they are never retained or retried by
    // a flush.
    return error.kind == Case::invalidFeedbackContract || error.kind == Case::feedbackEventConflict ||
           error.kind == Case::newerSchema;
}

std::string idOrMissing(const std::optional<std::string>& id) { return id ? *id : std::string("missing"); }

}  // namespace

// One pause between attempts. Woken by its scheduled task, by the task being
// dropped unrun (a scheduler shutting down), or by the coordinator stopping.
struct ImportAIFeedbackWriteCoordinator::Pause {
    std::mutex mutex;
    std::condition_variable woken;
    // Set under the mutex so a wake that comes before the wait is not lost; waking again is
    // harmless.
    bool done = false;

    void wake() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        woken.notify_all();
    }
};

namespace {

// Wakes its pause when it runs and, at the latest, when it is destroyed.
struct PauseWaker {
    std::function<void()> wake;
    explicit PauseWaker(std::function<void()> w) : wake(std::move(w)) {}
    // The moved-from waker holds no function, so only one copy wakes the pause when destroyed; if
    // the scheduler drops the task unrun, destroying it still ends the wait.
    PauseWaker(PauseWaker&& other) noexcept : wake(std::exchange(other.wake, {})) {}
    PauseWaker& operator=(PauseWaker&&) = delete;
    ~PauseWaker() {
        if (wake) wake();
    }
};

}  // namespace

ImportAIFeedbackWriteCoordinator& ImportAIFeedbackWriteCoordinator::shared() {
    static ImportAIFeedbackWriteCoordinator coordinator{Options{}};
    return coordinator;
}

ImportAIFeedbackWriteCoordinator::ImportAIFeedbackWriteCoordinator(Options options) : options_(std::move(options)) {}

ImportAIFeedbackWriteCoordinator::~ImportAIFeedbackWriteCoordinator() {
    std::shared_ptr<Pause> pause;
    {
        std::lock_guard lock(pauseLock_);
        // Setting stopping_ makes later pauses return at once, and waking the current pause
        // outside pauseLock_ lets a write in progress finish its attempts quickly so waitIdle can
        // return.
        stopping_ = true;
        pause = currentPause_;
    }
    if (pause) pause->wake();
    writer_.waitIdle();
}

void ImportAIFeedbackWriteCoordinator::enqueueDeferred(std::shared_ptr<ImportAIFeedbackWriteTarget> store,
                                                       EventBuilder eventBuilder) {
    {
        // The generation changes before the write is posted, so a drain task already queued ahead
        // of it sees the change and queues itself again behind the write.
        std::lock_guard lock(lock_);
        ++generation_;  // unsigned: wraps
        ++pendingWriteCount_;
    }
    // The builder runs on the writer, so the event is built only when its turn comes; the shared
    // store stays alive until then.
    writer_.post([this, store = std::move(store), builder = std::move(eventBuilder)]() mutable {
        runWrite(store, builder);
    });
}

void ImportAIFeedbackWriteCoordinator::runWrite(const std::shared_ptr<ImportAIFeedbackWriteTarget>& store,
                                                EventBuilder& eventBuilder) {
    auto [event, bindingProof] = eventBuilder();
    if (auto error = attemptThreeTimes(*store, event, std::move(bindingProof))) {
        const std::string cause = error->description();
        logFailure(event, cause);
        // Only transient failures reach here; the store is kept so a flush retries on the same
        // target.
        retain(RetainedFailure{std::move(event), store, cause});
    }
    std::lock_guard lock(lock_);
    pendingWriteCount_ = std::max<std::int64_t>(0, pendingWriteCount_ - 1);
}

std::optional<ImportAIAnalysisDatabaseError> ImportAIFeedbackWriteCoordinator::attemptThreeTimes(
    ImportAIFeedbackWriteTarget& store, const ImportAIFeedbackEvent& event,
    std::optional<ImportPhotoIdentityBindingProof> bindingProof) {
    std::optional<ImportAIAnalysisDatabaseError> lastError;
    for (int attempt = 0; attempt < attemptsPerWrite; ++attempt) {
        // 50 << (attempt - 1) gives 50 ms for attempt 1 and 100 ms for attempt 2.
        if (attempt > 0) pause(std::chrono::milliseconds(50 << (attempt - 1)));
        auto saved = store.saveFeedback(event, bindingProof);
        if (saved) return std::nullopt;
        if (isPermanent(saved.error())) {
            logFailure(event, saved.error().description());
            return std::nullopt;
        }
        lastError = saved.error();
        bindingProof.reset();  // later attempts let the store take a fresh proof
    }
    return lastError;
}

void ImportAIFeedbackWriteCoordinator::pause(std::chrono::milliseconds duration) {
    auto pause = std::make_shared<Pause>();
    {
        std::lock_guard lock(pauseLock_);
        if (stopping_) return;  // interrupted: retry at once
        // Published so the destructor can wake this pause.
        currentPause_ = pause;
    }
    // The scheduler may outlive this coordinator: the task holds the pause only.
    PauseWaker waker([pause] { pause->wake(); });
    options_.scheduler->scheduleAfter(duration, [waker = std::move(waker)]() mutable {
        if (auto wake = std::exchange(waker.wake, {})) wake();
    });
    {
        std::unique_lock lock(pause->mutex);
        // The predicate covers spurious wakeups and a wake that arrived before waiting began.
        pause->woken.wait(lock, [&] { return pause->done; });
    }
    std::lock_guard lock(pauseLock_);
    currentPause_.reset();
}

void ImportAIFeedbackWriteCoordinator::retain(RetainedFailure failure) {
    std::lock_guard lock(lock_);
    // One entry per event id; events without an id never replace each other,
    // so no decision is dropped from the list.
    if (failure.event.eventID)
        std::erase_if(retainedFailures_,
                      [&](const RetainedFailure& kept) { return kept.event.eventID == failure.event.eventID; });
    retainedFailures_.push_back(std::move(failure));
}

std::vector<std::string> ImportAIFeedbackWriteCoordinator::retainedFailureIDs() const {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(lock_);
        for (const auto& failure : retainedFailures_) ids.push_back(idOrMissing(failure.event.eventID));
    }
    // Sorted so the result does not depend on the order in which failures were retained.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ImportAIFeedbackWriteCoordinator::logFailure(const ImportAIFeedbackEvent& event, const std::string& cause) const {
    std::string line = "AI feedback persistence failed event=" + idOrMissing(event.eventID) +
                       " session=" + idOrMissing(event.sessionID) + " cause=" + cause;
    if (options_.log)
        options_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

bool ImportAIFeedbackWriteCoordinator::hasPendingWork() const {
    std::lock_guard lock(lock_);
    return pendingWriteCount_ >= 1 || !retainedFailures_.empty();
}

void ImportAIFeedbackWriteCoordinator::drainThen(Continuation next) {
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(lock_);
        seen = generation_;
    }
    // Everything queued before this task has finished when it runs; a write
    // queued meanwhile changed the generation and is behind it, so wait again.
    writer_.post([this, seen, next = std::move(next)]() mutable {
        bool unchanged = false;
        {
            std::lock_guard lock(lock_);
            // Example: the generation is 5 when drainThen starts; if a write is queued before this
            // task runs, it finds 6, and the next round records 6 and queues behind that write.
            unchanged = generation_ == seen;
        }
        if (unchanged)
            next();
        else
            drainThen(std::move(next));
    });
}

void ImportAIFeedbackWriteCoordinator::startFlush(
    std::move_only_function<void(ImportAIFeedbackFlushResult)> completion) {
    drainThen([this, completion = std::move(completion)]() mutable {
        std::vector<RetainedFailure> taken;
        {
            std::lock_guard lock(lock_);
            // The list is swapped out so retries that fail again are retained afresh, each with
            // its new cause.
            taken.swap(retainedFailures_);
        }
        for (auto& failure : taken) {
            // Retries run on the writer, in turn with other writes, and without a binding proof.
            if (auto error = attemptThreeTimes(*failure.store, failure.event, std::nullopt)) {
                failure.cause = error->description();
                retain(std::move(failure));
            }
        }
        // A second drain waits for writes queued while the retries ran before the still-failing
        // ids are reported.
        drainThen([this, completion = std::move(completion)]() mutable {
            completion(ImportAIFeedbackFlushResult{retainedFailureIDs()});
        });
    });
}

std::future<ImportAIFeedbackFlushResult> ImportAIFeedbackWriteCoordinator::flush() {
    auto promise = std::make_shared<std::promise<ImportAIFeedbackFlushResult>>();
    auto result = promise->get_future();
    // With nothing queued or retained the future is ready at once with an empty result.
    if (!hasPendingWork()) {
        promise->set_value({});
        return result;
    }
    // The promise is fulfilled on the writer once the flush finishes.
    startFlush([promise](ImportAIFeedbackFlushResult done) { promise->set_value(std::move(done)); });
    return result;
}

void ImportAIFeedbackWriteCoordinator::flush(std::function<void(ImportAIFeedbackFlushResult)> completion) {
    if (!hasPendingWork()) {
        // Even this empty result reaches the completion through the main thread, like the full
        // flush's result.
        postToMainThread([completion = std::move(completion)] { completion({}); });
        return;
    }
    startFlush([completion = std::move(completion)](ImportAIFeedbackFlushResult done) mutable {
        postToMainThread([completion = std::move(completion), done = std::move(done)] { completion(done); });
    });
}

}  // namespace kelvora
