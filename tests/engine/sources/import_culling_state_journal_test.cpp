// The decision journal under the culling-state and review-state stores:
// replay, damaged journals, compaction, batches as one group, failed writes
// and the main-thread refusals.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/uuid.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/decision_journal.h"
#include "engine/runtime/file_log.h"
#include "engine/sources/import_culling_state_store.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_culling_state_journal_test {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Frames of a journal file, by offset: where each record starts and ends.
std::vector<std::pair<std::size_t, std::size_t>> frameBounds(const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    std::size_t offset = 0;
    while (offset + 8 <= bytes.size()) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
        bounds.emplace_back(offset, offset + 8 + length);
        offset += 8 + length;
    }
    return bounds;
}

// A burst of one photo, keyed by its revision key (for the review-state store).
std::vector<ImportMediaItem> burst(const std::string& key) {
    ImportMediaItem item;
    item.cacheRevisionKey = key;
    return {item};
}

class CullingJournalTest : public ::testing::Test {
protected:
    CullingJournalTest() : env_("KELVORA_RUNTIME_STORAGE_ROOT", (dir_ / "runtime").string()) {
        fs::create_directories(dir_ / "photos");
        writeFile(photo(), "one");
    }
    fs::path photo() const { return dir_ / "photos" / "DSC_0001.NEF"; }
    fs::path snapshot() const { return dir_ / "runtime" / "state" / "culling-state.json"; }
    fs::path journal() const { return dir_ / "runtime" / "state" / "culling-state.journal"; }

    std::unique_ptr<ImportCullingStateStore> makeStore(DecisionJournal::Options options = {}) {
        return std::make_unique<ImportCullingStateStore>(snapshot(), registry_, RuntimeFileManager::defaultManager(),
                                                         std::nullopt, std::function<void()>{}, options);
    }
    ImportCullingState state(const std::string& key, std::int64_t rating, double at = 1000) {
        ImportCullingState s;
        s.sourceCacheKey = key;
        s.sourcePath = photo().string();
        s.rating = rating;
        s.isPicked = rating >= 4;
        s.updatedAt = Date{at};
        s.isAuthoritative = true;
        s.identityStatus = ImportPhotoIdentityStatus::unknown;
        return s;
    }
    std::optional<std::int64_t> rating(ImportCullingStateStore& store, const std::string& key) {
        auto found = store.load(key, photo().string());
        return found ? std::optional(found->rating) : std::nullopt;
    }
    // Three marks, each its own record, durable; the store then stops cleanly.
    void writeThreeRecords() {
        auto store = makeStore();
        for (int i = 1; i <= 3; ++i) {
            store->recordMarks(state("k" + std::to_string(i), i), false);
            ASSERT_TRUE(store->waitUntilDurable());
        }
    }

    test::ScopedTempDir dir_;
    test::ScopedEnv env_;
    std::shared_ptr<test::FakeIdentityRegistry> registry_ = std::make_shared<test::FakeIdentityRegistry>();
};

TEST_F(CullingJournalTest, MarksReplayAfterACleanStopWithoutASnapshot) {
    {
        auto store = makeStore();
        store->recordMarks(state("k1", 3), false);
        store->recordMarks(state("k2", 5), false);
        store->recordMarks(state("k1", 4), false);  // a later record replaces an earlier one
        // No wait: a clean stop writes what is queued.
    }
    EXPECT_FALSE(fs::exists(snapshot())) << "no compaction was due";
    ASSERT_TRUE(fs::exists(journal()));
    struct stat st {};
    ASSERT_EQ(::stat(journal().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    auto reloaded = makeStore();
    EXPECT_EQ(rating(*reloaded, "k1"), 4);
    EXPECT_EQ(rating(*reloaded, "k2"), 5);
    EXPECT_FALSE(reloaded->hasPendingChanges());
}

TEST_F(CullingJournalTest, DamagedJournalsKeepEverythingBeforeTheDamage) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::vector<std::string> kept, dropped;
    };
    const std::vector<Case> cases = {
        {"torn last record (a crash mid-append)",
         [](std::string& bytes) { bytes.resize(bytes.size() - 5); },
         {"k1", "k2"}, {"k3"}},
        {"torn frame header",
         [](std::string& bytes) { bytes.resize(frameBounds(bytes)[2].first + 3); },
         {"k1", "k2"}, {"k3"}},
        {"checksum-failing record in the middle drops it and all later ones",
         [](std::string& bytes) { bytes[frameBounds(bytes)[1].second - 2] ^= 0x20; },
         {"k1"}, {"k2", "k3"}},
        {"impossible length in the middle",
         [](std::string& bytes) { bytes[frameBounds(bytes)[1].first + 3] = '\x7f'; },
         {"k1"}, {"k2", "k3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stores' folder: the log writer may be adding to the logs
        // folder beside it, and the drop's log line must survive the loop.
        fs::remove_all(snapshot().parent_path());
        writeThreeRecords();
        std::string bytes = readFile(journal());
        ASSERT_EQ(frameBounds(bytes).size(), 3u);
        c.damage(bytes);
        writeFile(journal(), bytes);
        fs::permissions(journal(), fs::perms::owner_read | fs::perms::owner_write);

        {
            auto reloaded = makeStore();
            for (const auto& key : c.kept) EXPECT_TRUE(rating(*reloaded, key)) << key;
            for (const auto& key : c.dropped) EXPECT_FALSE(rating(*reloaded, key)) << key;
            // The damaged tail is cut before the next append, so a new mark
            // is not hidden behind it.
            reloaded->recordMarks(state("after", 2), false);
            ASSERT_TRUE(reloaded->waitUntilDurable());
        }
        auto again = makeStore();
        for (const auto& key : c.kept) EXPECT_TRUE(rating(*again, key)) << key;
        EXPECT_EQ(rating(*again, "after"), 2);
    }
    // The drop was logged.
    BuildInfo::waitForPendingLogLines();
    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(BuildInfo::logDirectoryURL()))
        if (entry.is_regular_file()) log += readFile(entry.path());
    EXPECT_NE(log.find("journal_tail_dropped"), std::string::npos);
}

TEST_F(CullingJournalTest, AJournalRecreatesEntriesTheSnapshotDoesNotHold) {
    {
        auto store = makeStore();
        store->recordMarks(state("old", 1), false);
        ASSERT_TRUE(store->flush());  // into the snapshot; the journal is empty now
        EXPECT_EQ(fs::file_size(journal()), 0u);
        store->recordMarks(state("new", 5), false);
        store->recordMarks(state("old", 2), false);
        ASSERT_TRUE(store->waitUntilDurable());
    }
    fs::remove(snapshot());  // a lost (or older) snapshot
    auto reloaded = makeStore();
    EXPECT_EQ(rating(*reloaded, "new"), 5);
    EXPECT_EQ(rating(*reloaded, "old"), 2);
}

TEST_F(CullingJournalTest, CompactionLeavesTheSameStateAndTheSnapshotFormat) {
    std::map<std::string, std::int64_t> expected;
    {
        auto store = makeStore({.compactAfterRecords = 5, .compactAfterBytes = 1u << 20});
        for (int i = 0; i < 23; ++i) {
            const std::string key = "k" + std::to_string(i % 9);
            store->recordMarks(state(key, i % 6, 1000 + i), false);
            expected[key] = i % 6;
            if (i % 4 == 0) {
                ASSERT_TRUE(store->waitUntilDurable());
            }
        }
        ASSERT_TRUE(store->flush());
        EXPECT_GE(store->journalStatistics().compactions, 2u);
        EXPECT_EQ(store->journalStatistics().journalRecords, 0u);
    }
    EXPECT_EQ(fs::file_size(journal()), 0u);
    // The snapshot alone (as a build without the journal reads it) holds every
    // mark, decodable entry by entry in the landed format.
    fs::remove(journal());
    const auto document = nlohmann::json::parse(readFile(snapshot()));
    ASSERT_EQ(document.size(), expected.size());
    for (const auto& [key, value] : document.items()) {
        auto decoded = ImportCullingState::fromJson(value);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(decoded->rating, expected[key]) << key;
    }
    auto reloaded = makeStore();
    for (const auto& [key, value] : expected) EXPECT_EQ(rating(*reloaded, key), value) << key;
}

TEST_F(CullingJournalTest, ABulkUpdateIsOneGroupAndOtherThreadsAreNotHeldBack) {
    auto store = makeStore();
    store->beginBulkUpdates();
    store->beginBulkUpdates();
    for (int i = 0; i < 300; ++i) store->recordMarks(state("k" + std::to_string(i), i % 6), i % 2 == 0);
    store->endBulkUpdates();
    // A forced record no longer bypasses the open update.
    store->recordMarks(state("forced", 3), false);
    EXPECT_TRUE(store->hasPendingChanges());
    EXPECT_EQ(rating(*store, "forced"), 3) << "reads see the change at once";

    // Another thread's mark is durable while this thread's update stays open.
    std::thread other([&] {
        store->recordMarks(state("elsewhere", 1), false);
        EXPECT_TRUE(store->waitUntilDurable());
    });
    other.join();
    const auto before = store->journalStatistics();
    EXPECT_EQ(before.payloadsWritten, 1u);

    store->endBulkUpdates();
    ASSERT_TRUE(store->waitUntilDurable());
    const auto after = store->journalStatistics();
    EXPECT_EQ(after.groupsWritten, before.groupsWritten + 1) << "one write and one flush for the batch";
    EXPECT_FALSE(store->hasPendingChanges());

    // An unmatched end changes nothing and keeps later marks immediate.
    store->endBulkUpdates();
    store->recordMarks(state("late", 4), true);
    ASSERT_TRUE(store->waitUntilDurable());
    auto reloaded = makeStore();
    EXPECT_EQ(rating(*reloaded, "k299"), 299 % 6);
    EXPECT_EQ(rating(*reloaded, "forced"), 3);
    EXPECT_EQ(rating(*reloaded, "late"), 4);
}

TEST_F(CullingJournalTest, AFailedAppendIsReportedAndRetriedWithTheNextGroup) {
    auto store = makeStore();
    // A file where the store's folder should be: nothing can be written.
    fs::create_directories(snapshot().parent_path().parent_path());
    writeFile(snapshot().parent_path(), "not a folder");

    store->recordMarks(state("blocked", 2), false);
    auto waited = store->waitUntilDurable();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind, DecisionJournalError::Case::folderUnavailable);
    EXPECT_TRUE(store->hasPendingChanges()) << "never counted as saved";
    ASSERT_TRUE(store->lastWriteError());
    EXPECT_FALSE(store->flush()) << "a flush reports the failure instead of hanging";

    fs::remove(snapshot().parent_path());
    store->recordMarks(state("next", 3), false);
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_FALSE(store->hasPendingChanges());
    // The flush's snapshot attempt failed too; the next one clears it.
    ASSERT_TRUE(store->flush());
    EXPECT_FALSE(store->lastWriteError());
    store.reset();
    auto reloaded = makeStore();
    EXPECT_EQ(rating(*reloaded, "blocked"), 2);
    EXPECT_EQ(rating(*reloaded, "next"), 3);
}

// The names in the store's folder that begin with `prefix`.
std::vector<fs::path> namesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
    return found;
}

// Something that is not a journal at the journal's or the snapshot's name
// (a folder, a named pipe, a link): it is moved aside, kept as it was, and
// marks keep reaching the disk (each of these used to stop every save for
// the session).
TEST_F(CullingJournalTest, SomethingElseAtAStoreFilesNameIsMovedAsideAndMarksKeepBeingSaved) {
    const struct {
        const char* name;
        bool atJournal;  // else at the snapshot
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> intact;
    } cases[] = {
        {"a folder at the journal name", true,
         [](const fs::path& at) {
             fs::create_directories(at);
             writeFile(at / "inside.txt", "kept");
         },
         [](const fs::path& at) { return readFile(at / "inside.txt") == "kept"; }},
        {"a named pipe at the journal name", true,
         [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](const fs::path& at) { return fs::is_fifo(fs::symlink_status(at)); }},
        {"a link at the journal name", true,
         [](const fs::path& at) { fs::create_symlink(at.parent_path().parent_path() / "elsewhere", at); },
         [](const fs::path& at) { return fs::is_symlink(fs::symlink_status(at)); }},
        {"a folder at the snapshot name", false,
         [](const fs::path& at) {
             fs::create_directories(at);
             writeFile(at / "inside.txt", "kept");
         },
         [](const fs::path& at) { return readFile(at / "inside.txt") == "kept"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(snapshot().parent_path());
        fs::create_directories(snapshot().parent_path());
        const fs::path target = c.atJournal ? journal() : snapshot();
        {
            // Made after the store (which reads nothing yet): a test process
            // would take a store location holding a folder as unsafe and use
            // another one.
            auto store = makeStore();
            c.make(target);
            store->recordMarks(state("k1", 4), false);
            ASSERT_TRUE(store->waitUntilDurable());
            ASSERT_TRUE(store->flush());
            EXPECT_FALSE(store->lastWriteError());
        }
        const auto aside = namesStartingWith(target.parent_path(), target.filename().native() + ".damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(c.intact(aside.front())) << "kept as it was";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        auto reloaded = makeStore();
        EXPECT_EQ(rating(*reloaded, "k1"), 4);
    }
}

// A store folder backed up with hard links (cp -al, hard-link snapshots):
// the earlier marks stay visible, new marks are saved, and the backup's files
// are never written.
TEST_F(CullingJournalTest, AStoreFolderBackedUpWithHardLinksKeepsItsMarksAndTheBackupStaysAsItWas) {
    {
        auto store = makeStore();
        store->recordMarks(state("k1", 1), false);
        ASSERT_TRUE(store->flush());  // k1 in the snapshot
        store->recordMarks(state("k2", 2), false);
        store->recordMarks(state("k3", 3), false);
        ASSERT_TRUE(store->waitUntilDurable());  // k2 and k3 in the journal only
    }
    auto store = makeStore();  // reads nothing yet
    const fs::path backup = dir_ / "backup";
    fs::create_directories(backup);
    fs::create_hard_link(snapshot(), backup / "culling-state.json");
    fs::create_hard_link(journal(), backup / "culling-state.journal");
    const std::string backupSnapshot = readFile(backup / "culling-state.json");
    const std::string backupJournal = readFile(backup / "culling-state.journal");

    EXPECT_EQ(rating(*store, "k1"), 1);
    EXPECT_EQ(rating(*store, "k2"), 2);
    EXPECT_EQ(rating(*store, "k3"), 3);
    store->recordMarks(state("k4", 4), false);
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_EQ(readFile(backup / "culling-state.journal"), backupJournal);
    store->recordMarks(state("k5", 5), false);
    ASSERT_TRUE(store->flush());
    store.reset();

    EXPECT_EQ(readFile(backup / "culling-state.json"), backupSnapshot);
    EXPECT_EQ(readFile(backup / "culling-state.journal"), backupJournal);
    EXPECT_EQ(fs::hard_link_count(snapshot()), 1u);
    EXPECT_EQ(fs::hard_link_count(journal()), 1u);
    auto reloaded = makeStore();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(rating(*reloaded, "k" + std::to_string(i)), i);
}

// The first read of a large store takes seconds: a mark the photographer
// makes meanwhile returns at once on the main thread, reads back at once,
// wins over the older mark the read finds, and is saved once the read ends.
TEST_F(CullingJournalTest, TheMainThreadNeverWaitsForTheFirstReadOfTheStore) {
    {
        auto store = makeStore();
        store->recordMarks(state("k1", 1), false);
        store->recordMarks(state("k2", 2), false);
        ASSERT_TRUE(store->flush());
    }
    // Holds the read inside its first folder open until released.
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = true, inside = false, released = false;
    auto hook = [&] {
        std::unique_lock lock(mutex);
        if (!armed) return;
        armed = false;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    auto store = std::make_unique<ImportCullingStateStore>(snapshot(), registry_, RuntimeFileManager::defaultManager(),
                                                           std::nullopt, hook);
    std::optional<ImportCullingState> readByTheScan;
    std::thread scan([&] { readByTheScan = store->load("k1", photo().string()); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    {
        ManualExecutor mainQueue;
        ScopedMainThreadHook mainThread(mainQueue);
        // Returns while the read is held (it used to wait for the store's lock).
        store->recordMarks(state("k1", 5, 2000), false);
        EXPECT_TRUE(store->hasPendingChanges());
    }
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    scan.join();
    ASSERT_TRUE(readByTheScan);
    EXPECT_EQ(readByTheScan->rating, 5) << "the newer mark wins over the one read";
    EXPECT_EQ(rating(*store, "k2"), 2);
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_FALSE(store->hasPendingChanges());
    store.reset();
    auto reloaded = makeStore();
    EXPECT_EQ(rating(*reloaded, "k1"), 5);
    EXPECT_EQ(rating(*reloaded, "k2"), 2);
}

// A main-thread hook whose tasks the test runs once they arrive.
class WaitingMainThread {
public:
    WaitingMainThread()
        : hook_([this](Task task) {
              {
                  std::lock_guard lock(mutex_);
                  tasks_.push_back(std::move(task));
              }
              arrived_.notify_all();
          }) {}
    void runOne() {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return !tasks_.empty(); });
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Task> tasks_;
    ScopedMainThreadHook hook_;
};

TEST_F(CullingJournalTest, BlockingCallsReturnAnErrorOnTheMainThread) {
    auto store = makeStore();
    WaitingMainThread mainThread;
    store->recordMarks(state("k1", 5), false);

    auto flushed = store->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind, DecisionJournalError::Case::calledOnMainThread);
    EXPECT_FALSE(store->waitUntilDurable());

    // The asynchronous flush answers on the main thread, after the snapshot is written.
    std::optional<DecisionJournalResult> answer;
    store->flush([&](DecisionJournalResult result) {
        EXPECT_TRUE(isMainThread());
        answer = result;
    });
    mainThread.runOne();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(nlohmann::json::parse(readFile(snapshot())).contains("k1"));

    ImportAIAnalysisStore analysisStore(dir_ / "ai" / "import-ai.sqlite", {}, registry_);
    auto prepared = analysisStore.prepareDurableFeedbackStorage();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, ImportAIAnalysisDatabaseError::Case::calledOnMainThread);
    EXPECT_FALSE(fs::exists(dir_ / "ai" / "import-ai.sqlite")) << "nothing was opened";
}

// A mark made on the main thread while the first read runs, then a flush
// asked for as the read ends: the flush's answer comes only once the mark is
// in the snapshot (it once came before the read's held marks were journaled,
// with nothing written). Fresh stores, the flush a little later each time.
TEST_F(CullingJournalTest, AFlushAsTheFirstReadEndsCarriesTheMarksHeldDuringIt) {
    WaitingMainThread mainThread;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(snapshot().parent_path());
        auto store = makeStore();
        store->recordMarks(state("k1", 5), false);
        // The flush comes 0 to 300 microseconds after the mark.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round);
        while (std::chrono::steady_clock::now() < until) {
        }
        std::optional<DecisionJournalResult> answer;
        store->flush([&](DecisionJournalResult result) { answer = result; });
        mainThread.runOne();
        ASSERT_TRUE(answer && *answer);
        const auto text = readFile(snapshot());
        ASSERT_FALSE(text.empty()) << "the flush answered before the mark was written";
        ASSERT_TRUE(nlohmann::json::parse(text).contains("k1"));
    }
}

TEST(BurstReviewJournalTest, SavesReplayCompactIntoTheEnvelopeAndSurviveATornTail) {
    test::ScopedTempDir dir;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (dir / "runtime").string());
    const auto file = dir / "runtime" / "ImportCulling" / "burst-review-state.json";
    const auto journal = file.parent_path() / "burst-review-state.journal";
    {
        ImportBurstReviewStateStore store(file);
        store.save(ImportBurstReviewState::reviewed, burst("a"), "/src");
        store.save(ImportBurstReviewState::inReview, burst("b"), "/src");
        store.save(ImportBurstReviewState::inReview, burst("c"), "/src");
    }
    EXPECT_FALSE(fs::exists(file));
    std::string bytes = readFile(journal);
    bytes.resize(bytes.size() - 3);  // the third save was torn
    writeFile(journal, bytes);
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    {
        ImportBurstReviewStateStore store(file);
        const std::vector<std::vector<ImportMediaItem>> bursts = {burst("a"), burst("b"), burst("c")};
        auto records = store.records(bursts, "/src");
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(records[ImportBurstReviewStateStore::key(burst("a"), "/src")].state,
                  ImportBurstReviewState::reviewed);
        store.save(ImportBurstReviewState::reviewed, burst("c"), "/src");
        ASSERT_TRUE(store.flush());
        EXPECT_FALSE(store.hasPendingChanges());
    }
    EXPECT_EQ(fs::file_size(journal), 0u);
    const auto envelope = nlohmann::json::parse(readFile(file));
    EXPECT_EQ(envelope["schemaVersion"], 2);
    EXPECT_EQ(envelope["records"].size(), 3u);

    // The folder backed up with hard links: the records stay, a save lands,
    // and the backup's files keep their bytes.
    {
        ImportBurstReviewStateStore store(file);
        store.save(ImportBurstReviewState::inReview, burst("d"), "/src");  // in the journal only
    }
    ImportBurstReviewStateStore linked(file);
    fs::create_directories(dir / "backup");
    fs::create_hard_link(file, dir / "backup" / "burst-review-state.json");
    fs::create_hard_link(journal, dir / "backup" / "burst-review-state.journal");
    const std::string backupJournal = readFile(dir / "backup" / "burst-review-state.journal");
    const std::vector<std::vector<ImportMediaItem>> all = {burst("a"), burst("b"), burst("c"), burst("d"), burst("e")};
    EXPECT_EQ(linked.records(all, "/src").size(), 4u);
    linked.save(ImportBurstReviewState::reviewed, burst("e"), "/src");
    ASSERT_TRUE(linked.flush());
    EXPECT_EQ(readFile(dir / "backup" / "burst-review-state.journal"), backupJournal);
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "backup" / "burst-review-state.json"))["records"].size(), 3u);
    EXPECT_EQ(ImportBurstReviewStateStore(file).records(all, "/src").size(), 5u);
}

// A process killed between making a compaction's empty journal and renaming
// it over the journal leaves that temporary behind: both stores remove it at
// their next open (only a name they make, with a lower-case UUID in the
// middle) and every acknowledged mark is still there.
TEST_F(CullingJournalTest, ACompactionTemporaryLeftByACrashGoesAtTheNextOpen) {
    const auto leaveCrashTemporaries = [](const fs::path& journal) {
        const fs::path folder = journal.parent_path();
        const std::string prefix = "." + journal.filename().string() + ".";
        const fs::path crashed = folder / (prefix + Uuid::random().lowercased() + ".tmp");
        const fs::path notOurs = folder / (prefix + "kept-by-hand.tmp");
        for (const auto& path : {crashed, notOurs}) {
            writeFile(path, "");
            // Older than this process: made by the one that was killed.
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
        return std::pair{crashed, notOurs};
    };

    writeThreeRecords();
    const auto [cullingCrashed, cullingNotOurs] = leaveCrashTemporaries(journal());
    {
        auto store = makeStore();
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(rating(*store, "k" + std::to_string(i)), i);
    }
    EXPECT_FALSE(fs::exists(cullingCrashed));
    EXPECT_TRUE(fs::exists(cullingNotOurs));

    const auto file = dir_ / "runtime" / "ImportCulling" / "burst-review-state.json";
    const auto reviewJournal = file.parent_path() / "burst-review-state.journal";
    {
        ImportBurstReviewStateStore store(file);
        store.save(ImportBurstReviewState::reviewed, burst("a"), "/src");
        store.save(ImportBurstReviewState::inReview, burst("b"), "/src");  // a clean stop writes both
    }
    const auto [reviewCrashed, reviewNotOurs] = leaveCrashTemporaries(reviewJournal);
    const std::vector<std::vector<ImportMediaItem>> bursts = {burst("a"), burst("b")};
    EXPECT_EQ(ImportBurstReviewStateStore(file).records(bursts, "/src").size(), 2u);
    EXPECT_FALSE(fs::exists(reviewCrashed));
    EXPECT_TRUE(fs::exists(reviewNotOurs));
}

// A store folder copied with hard links while the store runs (cp -al between
// two write groups): the copy keeps every byte it was given through later
// groups and a compaction, and the live store reloads every acknowledged
// mark. Both stores that keep their decisions in a journal, with the copy
// taken over a journal alone and over a snapshot with a journal beside it.
TEST_F(CullingJournalTest, AFolderCopiedWithHardLinksWhileTheStoreRunsStaysAsItWasTaken) {
    // One store behind the same six steps: mark i, wait until durable, flush
    // (a compaction), and count the marks a fresh store reads back.
    struct Harness {
        fs::path snapshot;
        std::function<void(int)> mark;
        std::function<void()> waitUntilDurable;
        std::function<void()> flush;
        std::function<void()> close;
        // Which of marks 1..count a fresh store on `snapshot` reads back.
        std::function<std::vector<int>(const fs::path& snapshot, int count)> reload;
    };
    auto burst = [](int i) {
        ImportMediaItem item;
        item.cacheRevisionKey = "b" + std::to_string(i);
        return std::vector<ImportMediaItem>{item};
    };
    enum class Store { culling, burstReview };
    const struct {
        const char* name;
        Store store;
        bool snapshotBeforeCopy;  // a compaction before the copy: the copy holds a snapshot too
    } cases[] = {
        {"marks, journal only", Store::culling, false},
        {"marks, snapshot and journal", Store::culling, true},
        {"review states, journal only", Store::burstReview, false},
        {"review states, snapshot and journal", Store::burstReview, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / "runtime" / c.name;
        const fs::path backup = dir_ / "runtime" / (std::string(c.name) + " backup");
        std::mutex copyMutex;
        bool copyArmed = false;
        std::map<std::string, std::string> copiedBytes;  // file name -> bytes at the copy
        DecisionJournal::Options options;
        options.beforeEachGroup = [&] {
            std::lock_guard lock(copyMutex);
            if (!copyArmed) return;
            copyArmed = false;
            fs::create_directories(backup);
            for (const auto& entry : fs::directory_iterator(root)) {
                if (!entry.is_regular_file()) continue;
                fs::create_hard_link(entry.path(), backup / entry.path().filename());
                copiedBytes[entry.path().filename().string()] = readFile(entry.path());
            }
        };

        Harness h;
        std::unique_ptr<ImportCullingStateStore> culling;
        std::unique_ptr<ImportBurstReviewStateStore> review;
        if (c.store == Store::culling) {
            h.snapshot = root / "culling-state.json";
            culling = std::make_unique<ImportCullingStateStore>(h.snapshot, registry_, RuntimeFileManager::defaultManager(),
                                                                std::nullopt, std::function<void()>{}, options);
            h.mark = [&](int i) { culling->recordMarks(state("k" + std::to_string(i), (i - 1) % 5 + 1), false); };
            h.waitUntilDurable = [&] { ASSERT_TRUE(culling->waitUntilDurable()); };
            h.flush = [&] { ASSERT_TRUE(culling->flush()); };
            h.close = [&] { culling.reset(); };
            h.reload = [&](const fs::path& snapshot, int count) {
                ImportCullingStateStore store(snapshot, registry_);
                std::vector<int> found;
                for (int i = 1; i <= count; ++i)
                    if (rating(store, "k" + std::to_string(i)) == (i - 1) % 5 + 1) found.push_back(i);
                return found;
            };
        } else {
            h.snapshot = root / "burst-review-state.json";
            review = std::make_unique<ImportBurstReviewStateStore>(h.snapshot, KelvoraRuntimeStorage::currentEnvironment(),
                                                                   RuntimeFileManager::defaultManager(), std::nullopt,
                                                                   std::function<void()>{}, options);
            h.mark = [&](int i) { review->save(ImportBurstReviewState::reviewed, burst(i), "/src"); };
            // A spin on the store's own answer: the group is written on the
            // journal's thread; nothing here waits for a clock.
            h.waitUntilDurable = [&] {
                while (review->hasPendingChanges()) std::this_thread::yield();
                ASSERT_FALSE(review->lastWriteError());
            };
            h.flush = [&] { ASSERT_TRUE(review->flush()); };
            h.close = [&] { review.reset(); };
            h.reload = [&](const fs::path& snapshot, int count) {
                ImportBurstReviewStateStore store(snapshot);
                std::vector<std::vector<ImportMediaItem>> bursts;
                for (int i = 1; i <= count; ++i) bursts.push_back(burst(i));
                const auto records = store.records(bursts, "/src");
                std::vector<int> found;
                for (int i = 1; i <= count; ++i)
                    if (records.contains(ImportBurstReviewStateStore::key(burst(i), "/src"))) found.push_back(i);
                return found;
            };
        }

        h.mark(1);
        if (c.snapshotBeforeCopy) h.flush();
        else h.waitUntilDurable();
        h.mark(2);
        h.waitUntilDurable();
        {
            std::lock_guard lock(copyMutex);
            copyArmed = true;  // the copy is taken just before the next group is written
        }
        h.mark(3);
        h.waitUntilDurable();
        ASSERT_FALSE(copyArmed) << "the copy was taken";
        ASSERT_TRUE(copiedBytes.contains(h.snapshot.filename().replace_extension(".journal").string()));
        EXPECT_EQ(copiedBytes.contains(h.snapshot.filename().string()), c.snapshotBeforeCopy);
        h.mark(4);
        h.mark(5);
        h.waitUntilDurable();
        h.flush();  // a compaction
        h.mark(6);
        h.waitUntilDurable();
        h.close();

        for (const auto& [name, bytes] : copiedBytes) {
            SCOPED_TRACE(name);
            EXPECT_EQ(readFile(backup / name), bytes) << "the copy changed";
            EXPECT_EQ(fs::hard_link_count(root / name), 1u) << "the live store has a file of its own";
        }
        EXPECT_EQ(h.reload(h.snapshot, 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        // The copy is a store as it was at the copy: the first two, nothing later.
        EXPECT_EQ(h.reload(backup / h.snapshot.filename(), 6), (std::vector<int>{1, 2}));
    }
}

}  // namespace
}  // namespace import_culling_state_journal_test
}  // namespace kelvora
