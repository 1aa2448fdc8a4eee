// The feedback write coordinator: ordered background writes, three attempts
// with scheduled pauses, kept failures and their log line, the flush, and the
// failures no retry can mend. Time moves only through a manual scheduler.

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "support/fake_identity_registry.h"
#include "base/main_thread.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"

namespace kelvora {
namespace import_ai_feedback_write_coordinator_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Error = ImportAIAnalysisDatabaseError;
using Built = ImportAIFeedbackWriteCoordinator::BuiltEvent;

// A write target whose answers the test decides; it records every call.
class ScriptedTarget final : public ImportAIFeedbackWriteTarget {
public:
    // Records one write attempt; hadProof lets tests see that a retry is made without the binding
    // proof.
    struct Call {
        std::string eventID;
        bool hadProof = false;
    };
    using Behaviour = std::function<std::expected<void, Error>(const ImportAIFeedbackEvent&)>;

    // The behaviour is swapped under the lock because saveFeedback reads it on the coordinator's
    // writer thread.
    void setBehaviour(Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(behaviour);
    }
    // Calls for `eventID` wait until `openGate`.
    void closeGate(const std::string& eventID) {
        // Only one id can be gated at a time, and closing the gate again replaces the earlier id.
        std::lock_guard lock(mutex_);
        gated_ = eventID;
    }
    void openGate() {
        {
            std::lock_guard lock(mutex_);
            gated_.reset();
        }
        // Notifying after the lock is released is enough, because waiters re-check the gated id
        // under the lock.
        changed_.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t callCount() const { return calls().size(); }

    // Blocks while the event's id, or "missing" when there is none, equals the gated id. It then
    // records the call and runs the behaviour, and an empty behaviour counts as success. A call
    // stalled at the gate is not yet counted, so callCount reflects only finished attempts.
    std::expected<void, Error> saveFeedback(const ImportAIFeedbackEvent& event,
                                            const std::optional<ImportPhotoIdentityBindingProof>& proof) override {
        std::unique_lock lock(mutex_);
        const std::string id = event.eventID.value_or("missing");
        changed_.wait(lock, [&] { return gated_ != id; });
        calls_.push_back({id, proof.has_value()});
        return behaviour_ ? behaviour_(event) : std::expected<void, Error>{};
    }

private:
    // This is mutable so the const calls() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> gated_;
    Behaviour behaviour_;
    std::vector<Call> calls_;
};

// The tests treat this query failure as one a retry can mend: it is retried, and kept after three
// attempts.
std::expected<void, Error> diskError(const ImportAIFeedbackEvent&) {
    return std::unexpected(Error::queryFailed("disk I/O error"));
}

// Builds a contract event, then overwrites its id and session so a test can leave either absent.
// An absent id still seeds the contract event with "x".
ImportAIFeedbackEvent event(const std::optional<std::string>& id, std::optional<std::string> session = "session-a") {
    auto e = test::contractEvent(id.value_or("x"), 1);
    e.eventID = id;
    e.sessionID = std::move(session);
    return e;
}

class WriteCoordinatorTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::shared_ptr<ScriptedTarget> target = std::make_shared<ScriptedTarget>();
    // Pauses seen by `drive`, in order.
    std::vector<std::chrono::nanoseconds> pauses;
    // The manual scheduler means retry pauses pass only when drive advances time. The log callback
    // may run on the writer thread, hence the mutex.
    std::unique_ptr<ImportAIFeedbackWriteCoordinator> coordinator = std::make_unique<ImportAIFeedbackWriteCoordinator>(
        ImportAIFeedbackWriteCoordinator::Options{&scheduler, [this](std::string line) {
                                                      std::lock_guard lock(logMutex);
                                                      logLines.push_back(std::move(line));
                                                  }});

    // The coordinator is released in the body, before any member is destroyed, so its writer
    // cannot outlive the target, log or scheduler.
    ~WriteCoordinatorTest() override { coordinator.reset(); }

    std::vector<std::string> log() {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    void enqueue(ImportAIFeedbackEvent e, std::optional<ImportPhotoIdentityBindingProof> proof = std::nullopt) {
        // The event and proof are captured by value, because the builder runs later on the writer.
        coordinator->enqueueDeferred(target, [e = std::move(e), proof = std::move(proof)] { return Built{e, proof}; });
    }

    // Moves the manual time to each pause the writer waits in, until `done`.
    // The bound only keeps a broken coordinator from hanging the run.
    void drive(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the writer never got there";
                return;
            }
            // Jumps manual time straight to the next due pause and records the gap. For example, a
            // first failure schedules a retry 50ms ahead, so the step is 50ms.
            if (const auto due = scheduler.nextDueUptimeNanoseconds()) {
                const auto step = std::chrono::nanoseconds(*due - scheduler.clock().uptimeNanoseconds());
                pauses.push_back(step);
                scheduler.advance(step);
            } else {
                // Nothing is scheduled yet, so the loop yields and lets the writer thread reach
                // its next pause or finish.
                std::this_thread::yield();
            }
        }
    }
    ImportAIFeedbackFlushResult flushed() {
        auto result = coordinator->flush();
        // The future becomes ready only after the writer's retries, and those need manual time to
        // pass.
        drive([&] { return result.wait_for(0s) == std::future_status::ready; });
        return result.get();
    }
};

TEST_F(WriteCoordinatorTest, WritesLandInEnqueueOrderBehindASlowFirstOne) {
    std::mutex orderMutex;
    std::vector<std::string> order;
    // Gating e1 stalls the first write while e2 and e3 wait behind it.
    target->closeGate("e1");
    for (const char* id : {"e1", "e2", "e3"})
        coordinator->enqueueDeferred(target, [&, id = std::string(id)] {
            std::lock_guard lock(orderMutex);
            // The note records how many writes had finished when the builder ran, which shows
            // builders run lazily and in order.
            order.push_back("build " + id + " after " + std::to_string(target->callCount()) + " writes");
            return Built{event(id), std::nullopt};
        });
    // Work counts as pending while the first write is held at the gate.
    EXPECT_TRUE(coordinator->hasPendingWork());
    target->openGate();
    EXPECT_EQ(flushed(), ImportAIFeedbackFlushResult{});
    std::vector<std::string> ids;
    for (const auto& call : target->calls()) ids.push_back(call.eventID);
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "e3"}));
    // Each builder ran on the writer only after every earlier write was done.
    EXPECT_EQ(order, (std::vector<std::string>{"build e1 after 0 writes", "build e2 after 1 writes",
                                               "build e3 after 2 writes"}));
    EXPECT_FALSE(coordinator->hasPendingWork());
}

// The first attempt fails and the retry after one pause succeeds, so the failure is never kept or
// logged.
TEST_F(WriteCoordinatorTest, AFailureFollowedBySuccessIsNeitherKeptNorLoggedAndItsRetryPassesNoProof) {
    int attempts = 0;
    target->setBehaviour([&](const ImportAIFeedbackEvent& e) -> std::expected<void, Error> {
        if (++attempts == 1) return diskError(e);
        return {};
    });
    enqueue(event("e1"), test::FakeIdentityRegistry::makeProof());
    EXPECT_EQ(flushed(), ImportAIFeedbackFlushResult{});
    const auto calls = target->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].hadProof);
    EXPECT_FALSE(calls[1].hadProof);
    // One failure means one pause: the first retry waits 50ms.
    EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{50ms});
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(coordinator->hasPendingWork());
}

// The pauses double between the three attempts, 50ms then 100ms. The kept write's absent id and
// session both print as "missing" in the single log line.
TEST_F(WriteCoordinatorTest, AWriteFailingThreeTimesIsKeptAndLoggedOnce) {
    target->setBehaviour(diskError);
    enqueue(event(std::nullopt, std::nullopt));
    drive([&] { return log().size() == 1; });
    EXPECT_EQ(target->callCount(), 3u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{50ms, 100ms}));
    EXPECT_EQ(log(), std::vector<std::string>{
                         "AI feedback persistence failed event=missing session=missing cause=AI SQLite failed: disk I/O error"});
    // A kept failure still counts as pending work.
    EXPECT_TRUE(coordinator->hasPendingWork());

    // The flush gives it three more attempts and writes nothing to the log.
    EXPECT_EQ(flushed().unsavedEventIDs, std::vector<std::string>{"missing"});
    EXPECT_EQ(target->callCount(), 6u);
    EXPECT_EQ(log().size(), 1u);
    EXPECT_TRUE(coordinator->hasPendingWork());
}

// The kept ids come back sorted; the duplicate e1 appears once, while the two id-less events stay
// separate. A second flush returns the same list, so kept writes survive failed flushes. Once the
// behaviour is cleared, the next flush saves them all.
TEST_F(WriteCoordinatorTest, AStoreThatKeepsFailingLeavesTheSortedIDsKept) {
    target->setBehaviour(diskError);
    for (const std::optional<std::string>& id : {std::optional<std::string>("e3"), std::optional<std::string>("e1"),
                                                 std::optional<std::string>("e2"), std::optional<std::string>("e1"),
                                                 std::optional<std::string>(), std::optional<std::string>()})
        enqueue(event(id));
    const std::vector<std::string> expected{"e1", "e2", "e3", "missing", "missing"};
    // e1 is listed once; the two events without an id are both kept.
    EXPECT_EQ(flushed().unsavedEventIDs, expected);
    EXPECT_EQ(flushed().unsavedEventIDs, expected);
    EXPECT_TRUE(coordinator->hasPendingWork());

    target->setBehaviour({});
    EXPECT_EQ(flushed(), ImportAIFeedbackFlushResult{});
    EXPECT_FALSE(coordinator->hasPendingWork());
}

// With nothing pending, the future is ready without driving time.
TEST_F(WriteCoordinatorTest, AFlushWithNothingPendingIsReadyAtOnce) {
    auto result = coordinator->flush();
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), ImportAIFeedbackFlushResult{});
}

// The flush must wait for the gated e1 and for e2, which was enqueued after the flush started,
// before retrying the kept write. That gives the order kept three times, e1, e2, kept.
TEST_F(WriteCoordinatorTest, AWriteEnqueuedDuringTheFlushIsWaitedForBeforeTheRetries) {
    target->setBehaviour(diskError);
    enqueue(event("kept"));
    drive([&] { return log().size() == 1; });
    target->setBehaviour({});

    target->closeGate("e1");
    enqueue(event("e1"));
    auto result = coordinator->flush();
    enqueue(event("e2"));
    // The flush cannot finish while e1 is held at the gate.
    EXPECT_NE(result.wait_for(0s), std::future_status::ready);
    target->openGate();
    drive([&] { return result.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(result.get(), ImportAIFeedbackFlushResult{});
    std::vector<std::string> ids;
    for (const auto& call : target->calls()) ids.push_back(call.eventID);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "kept", "kept", "e1", "e2", "kept"}));
}

// Each permanent error gets exactly one attempt and no pause, is logged with its description, and
// is dropped, so the flush reports nothing unsaved.
TEST_F(WriteCoordinatorTest, FailuresNoRetryCanMendAreLoggedAndDropped) {
    const Error permanent[] = {Error::invalidFeedbackContract(), Error::feedbackEventConflict("e1"),
                               Error::newerSchema("import-ai.sqlite has schema version 5")};
    for (const auto& error : permanent) {
        SCOPED_TRACE(error.description());
        const auto callsBefore = target->callCount();
        const auto logBefore = log().size();
        target->setBehaviour([error](const ImportAIFeedbackEvent&) { return std::unexpected(error); });
        enqueue(event("e1"));
        EXPECT_EQ(flushed(), ImportAIFeedbackFlushResult{});
        EXPECT_EQ(target->callCount(), callsBefore + 1);
        ASSERT_EQ(log().size(), logBefore + 1);
        EXPECT_EQ(log().back(), "AI feedback persistence failed event=e1 session=session-a cause=" + error.description());
        EXPECT_FALSE(coordinator->hasPendingWork());
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(WriteCoordinatorTest, TheCompletionFormHandsTheResultToTheMainThread) {
    ManualExecutor mainThread;
    ScopedMainThreadHook hook(mainThread);
    target->setBehaviour(diskError);
    enqueue(event("e1"));
    std::optional<ImportAIFeedbackFlushResult> received;
    coordinator->flush([&](ImportAIFeedbackFlushResult result) { received = std::move(result); });
    // Running the main-thread executor inside the predicate delivers the callback the coordinator
    // posted there.
    drive([&] {
        mainThread.runAll();
        return received.has_value();
    });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->unsavedEventIDs, std::vector<std::string>{"e1"});
}

// A real store whose folder became a symbolic link: the secure directory
// refuses it, the write is kept, and once the folder is sound again the flush
// saves it.
TEST_F(WriteCoordinatorTest, ARealStoreThatCannotOpenKeepsTheWriteUntilTheFlushSucceeds) {
    test::ScopedTempDir temp;
    // The environment variable points the store's storage root at the temporary folder.
    test::ScopedEnv root("KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native());
    const fs::path folder = temp.path() / "AIData";
    fs::create_directories(temp.path() / "elsewhere");
    ImportAIAnalysisStoreOptions options;
    options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
    options.log = [](std::string) {};
    auto store = std::make_shared<ImportAIAnalysisStore>(folder / "import-ai.sqlite", std::vector<ImportAIFeedbackSource>{},
                                                         std::make_shared<test::FakeIdentityRegistry>(), options);
    // Swapped after the gate judged the location, as another process might.
    fs::create_directory_symlink(temp.path() / "elsewhere", folder);
    coordinator->enqueueDeferred(store, [] { return Built{test::contractEvent("e1", 1), std::nullopt}; });
    drive([&] { return log().size() == 1; });
    ASSERT_EQ(log().size(), 1u);
    EXPECT_TRUE(log()[0].starts_with("AI feedback persistence failed event=e1 session=session-a cause=")) << log()[0];
    // The flush's retries still fail, and the empty target folder shows nothing was written
    // through the link.
    EXPECT_EQ(flushed().unsavedEventIDs, std::vector<std::string>{"e1"});
    EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));

    // With the link removed, the flush's retries succeed and the kept event lands in a database at
    // the intended folder.
    fs::remove(folder);
    EXPECT_EQ(flushed(), ImportAIFeedbackFlushResult{});
    EXPECT_EQ(test::sqlite(folder / "import-ai.sqlite", "SELECT event_id FROM feedback_events_v3"), "e1\n");
    EXPECT_FALSE(coordinator->hasPendingWork());
}

}  // namespace
}  // namespace import_ai_feedback_write_coordinator_test
}  // namespace kelvora
