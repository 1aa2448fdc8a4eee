#pragma once
// The feedback write coordinator: every culling decision becomes a deferred
// write to the analysis store, so recording never delays the interface and
// never loses or reorders a decision. Writes run one at a time, in enqueue
// order, on the coordinator's own writer thread; each gets three attempts
// (pauses of 50 ms and 100 ms through the injected scheduler), and a write
// that still fails is kept in memory with its cause and logged once. At quit
// the flush waits for the writes, retries the kept failures and reports the
// event ids that remain unsaved.
//
// Failures no retry can mend (an event missing its provenance fields, an
// event id or session sequence already stored with other contents, a
// database of a newer schema) are logged once, dropped and not reported as
// unsaved: keeping them would refuse every quit for good.
//
// Threads: every public function may be called from any thread and returns
// without waiting (constant work under one short lock); event builders and
// store calls run on the writer thread, never under the lock. Kept failures
// live only in memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/scheduler.h"
#include "base/serial_queue.h"
#include "engine/analysis/import_ai_analysis_database_error.h"
#include "engine/core/import_ai_feedback_event.h"

namespace kelvora {

class ImportAIFeedbackWriteTarget;
struct ImportPhotoIdentityBindingProof;

struct ImportAIFeedbackFlushResult {
    // Event ids of the failures still kept after the flush, ascending, with
    // "missing" for an event without an id. Empty: every decision is stored.
    std::vector<std::string> unsavedEventIDs;

    bool operator==(const ImportAIFeedbackFlushResult&) const = default;
};

class ImportAIFeedbackWriteCoordinator {
public:
    using BuiltEvent = std::pair<ImportAIFeedbackEvent, std::optional<ImportPhotoIdentityBindingProof>>;
    // Runs on the writer thread, after every earlier write has finished.
    using EventBuilder = std::move_only_function<BuiltEvent()>;

    struct Options {
        // Times the pauses between attempts; must outlive the coordinator.
        Scheduler* scheduler = &systemScheduler();
        // Where the failure lines go; empty: the process's file log.
        std::function<void(std::string)> log;
    };

    // The process-wide coordinator (system scheduler, file log).
    static ImportAIFeedbackWriteCoordinator& shared();

    // A coordinator of its own, for tests.
    explicit ImportAIFeedbackWriteCoordinator(Options options);
    // Interrupts a pause (its retry runs at once), lets every queued write
    // run, then joins the writer thread. Not from the writer thread.
    ~ImportAIFeedbackWriteCoordinator();
    ImportAIFeedbackWriteCoordinator(const ImportAIFeedbackWriteCoordinator&) = delete;
    ImportAIFeedbackWriteCoordinator& operator=(const ImportAIFeedbackWriteCoordinator&) = delete;

    // Queues one write and returns at once; store errors never reach the caller.
    void enqueueDeferred(std::shared_ptr<ImportAIFeedbackWriteTarget> store, EventBuilder eventBuilder);

    // Waits (off the caller's thread) for every write enqueued before and
    // during the flush, gives each kept failure three more attempts, and
    // resolves with the ids still unsaved. Returns at once; with nothing
    // pending and nothing kept the result is ready immediately.
    std::future<ImportAIFeedbackFlushResult> flush();
    // The same, with the result handed to `completion` on the main thread.
    void flush(std::function<void(ImportAIFeedbackFlushResult)> completion);

    // True while a write is queued or running, or a failure is kept.
    bool hasPendingWork() const;

private:
    // A write that failed three times. Its later attempts pass no binding
    // proof: the store obtains a fresh one itself.
    struct RetainedFailure {
        ImportAIFeedbackEvent event;
        std::shared_ptr<ImportAIFeedbackWriteTarget> store;
        std::string cause;
    };
    struct Pause;
    using Continuation = std::move_only_function<void()>;

    void runWrite(const std::shared_ptr<ImportAIFeedbackWriteTarget>& store, EventBuilder& eventBuilder);
    // Up to three attempts. Gives the last error when all failed with errors
    // worth keeping; permanent errors are logged here and give none.
    std::optional<ImportAIAnalysisDatabaseError> attemptThreeTimes(
        ImportAIFeedbackWriteTarget& store, const ImportAIFeedbackEvent& event,
        std::optional<ImportPhotoIdentityBindingProof> bindingProof);
    void pause(std::chrono::milliseconds duration);
    void retain(RetainedFailure failure);
    std::vector<std::string> retainedFailureIDs() const;
    void logFailure(const ImportAIFeedbackEvent& event, const std::string& cause) const;
    // Runs `next` on the writer thread once no write enqueued before it (or
    // while it waited) is left.
    void drainThen(Continuation next);
    void startFlush(std::move_only_function<void(ImportAIFeedbackFlushResult)> completion);

    Options options_;
    mutable std::mutex lock_;
    std::uint64_t generation_ = 0;
    std::int64_t pendingWriteCount_ = 0;
    std::vector<RetainedFailure> retainedFailures_;

    std::mutex pauseLock_;
    std::shared_ptr<Pause> currentPause_;
    bool stopping_ = false;

    SerialQueue writer_{"Kelvora.AIFeedbackWriter"};  // last: joined first
};

}  // namespace kelvora
