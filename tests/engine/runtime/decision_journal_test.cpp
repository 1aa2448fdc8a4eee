// The decision journal's writer against a folder that fails: a waiter is
// always answered, and a failing journal never holds the snapshot back.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/runtime/decision_journal.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace decision_journal_test {
namespace {

namespace fs = std::filesystem;
namespace storage = KelvoraRuntimeStorage;

// The journal's folder opener: fails while `failing` holds (every write then
// fails), and can hold the writer inside its next write attempt until released.
class Opener {
public:
    explicit Opener(fs::path folder) : folder_(std::move(folder)) {}

    DecisionJournal::FolderOpener function() {
        return [this](bool createIfNeeded) -> std::shared_ptr<storage::SecureDirectory> {
            std::unique_lock lock(mutex_);
            if (holdNext_) {
                holdNext_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
            }
            if (failing_ > 0) {
                --failing_;
                return nullptr;
            }
            lock.unlock();
            return storage::secureDirectory(folder_, createIfNeeded);
        };
    }
    // The next `count` opens fail (-1: every one).
    void fail(int count) {
        std::lock_guard lock(mutex_);
        failing_ = count < 0 ? 1 << 30 : count;
    }
    void holdNextWrite() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

private:
    fs::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int failing_ = 0;
    bool holdNext_ = false;
    bool held_ = false;
};

class DecisionJournalTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir_;
    test::ScopedEnv env_{"KELVORA_RUNTIME_STORAGE_ROOT", (dir_ / "runtime").string()};
    fs::path folder_ = dir_ / "runtime" / "store";
    Opener opener_{folder_};
    std::atomic<int> snapshots_{0};

    std::unique_ptr<DecisionJournal> makeJournal() {
        auto journal = std::make_unique<DecisionJournal>("test_store", "test.journal", opener_.function(),
                                                         [this]() -> std::expected<void, std::string> {
                                                             ++snapshots_;
                                                             return {};
                                                         });
        (void)journal->load();
        return journal;
    }
};

// A journal whose every write fails, and a waiter that arrives at each point
// of the writer's round: the waiter is answered with the failure every time
// (a wait that began while an earlier group was being written used to wait
// forever once that write failed).
TEST_F(DecisionJournalTest, AWaiterIsAnsweredWhateverTheWriterWasDoingWhenEveryWriteFails) {
    enum class Arrival { beforeTheFirstWrite, whileAnEarlierGroupIsWritten, afterAFailureWithTheWriterAsleep };
    const struct {
        const char* name;
        Arrival arrival;
    } cases[] = {
        {"before the first write", Arrival::beforeTheFirstWrite},
        {"while an earlier group is being written", Arrival::whileAnEarlierGroupIsWritten},
        {"after a failure, with the writer asleep", Arrival::afterAFailureWithTheWriterAsleep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opener_.fail(-1);
        auto journal = makeJournal();
        std::optional<DecisionJournalResult> answer;
        std::uint64_t sequence = 0;
        switch (c.arrival) {
            case Arrival::beforeTheFirstWrite:
                sequence = journal->append({"a"});
                answer = journal->waitUntilDurable(sequence);
                break;
            case Arrival::whileAnEarlierGroupIsWritten: {
                opener_.holdNextWrite();
                journal->append({"a"});
                opener_.waitUntilHeld();  // the writer is inside the group's write
                sequence = journal->append({"b"});
                std::thread waiter([&] { answer = journal->waitUntilDurable(sequence); });
                // The waiter is waiting before the held write fails.
                while (journal->statistics().durabilityWaits < 1) std::this_thread::yield();
                opener_.release();
                waiter.join();
                break;
            }
            case Arrival::afterAFailureWithTheWriterAsleep:
                sequence = journal->append({"a"});
                ASSERT_FALSE(journal->waitUntilDurable(sequence));
                answer = journal->waitUntilDurable(sequence);
                break;
        }
        ASSERT_TRUE(answer);
        ASSERT_FALSE(*answer);
        EXPECT_NE(answer->error().kind, DecisionJournalError::Case::calledOnMainThread);
        EXPECT_TRUE(journal->hasUndurablePayloads()) << "never counted as saved";
        EXPECT_TRUE(journal->lastWriteError());
    }
}

// Appends fail, then the folder comes back: a flush rewrites the snapshot all
// the same, and what the journal could not take is durable through it.
TEST_F(DecisionJournalTest, AFlushAfterFailedAppendsSavesThroughTheSnapshot) {
    auto journal = makeJournal();
    opener_.fail(-1);
    const auto sequence = journal->append({"a", "b"});
    ASSERT_FALSE(journal->waitUntilDurable(sequence));
    // The flush's own retry of the append fails too; the snapshot is written
    // and the journal emptied once the folder opens again.
    opener_.fail(1);
    const auto flushed = journal->flush();
    ASSERT_TRUE(flushed) << flushed.error().description();
    EXPECT_EQ(snapshots_.load(), 1);
    EXPECT_FALSE(journal->hasUndurablePayloads());
    EXPECT_FALSE(journal->lastWriteError());
    EXPECT_EQ(journal->statistics().compactions, 1u);
    EXPECT_EQ(fs::file_size(folder_ / "test.journal"), 0u) << "emptied after the snapshot";

    // Later appends reach the journal as usual.
    ASSERT_TRUE(journal->waitUntilDurable(journal->append({"c"})));
    journal.reset();
    auto reloaded = std::make_unique<DecisionJournal>(
        "test_store", "test.journal", opener_.function(), [] { return std::expected<void, std::string>{}; });
    EXPECT_EQ(reloaded->load(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace decision_journal_test
}  // namespace kelvora
