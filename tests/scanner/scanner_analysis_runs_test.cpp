// The analysis runs and feedback recording on a real scanner: the culling
// actions' decisions survive runs that commit, are cancelled or are
// superseded; and end to end, the real pipeline with the generated test
// model pack, the real identity registry and the real analysis store over
// ten generated JPEGs.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/import_ai_probe.h"
#include "engine/runs/analysis_run_test_support.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/source_witness.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/scanner_analysis_runs.h"
#include "scanner_test_support.h"
#include "support/fake_identity_registry.h"
#include "support/imaging_fixtures.h"

namespace kelvora {
namespace scanner_analysis_runs_test {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// Runs one query through the sqlite3 command-line tool and returns its output without trailing
// newlines. A failed popen returns an empty string, which matches none of the counts compared
// below. The SQL sits inside single quotes, so the queries passed here contain none.
std::string sqliteValue(const fs::path& database, const std::string& sql) {
    const std::string command = "/usr/bin/sqlite3 '" + database.string() + "' '" + sql + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Writes the store's batched analysis saves, off the main thread as the
// store requires.
void flushStore(ImportAIAnalysisStore& store) {
    // The assertion runs on the writer thread. If the flush fails, the failure is recorded there
    // and the join still follows.
    std::thread writer([&store] { ASSERT_TRUE(store.flush()); });
    writer.join();
}

// Each test gets its own temp root, with the runtime storage root variable pointed at it. It also
// gets one analysis database and one culling-state file beneath it, and a feedback write
// coordinator driven by the fixture's scheduler. Members are built in declaration order, so root
// exists before the paths made from it.
class ScannerAnalysisRunsTest : public ::testing::Test {
protected:
    test::ScopedTempDir root;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", root.path().string()};
    fs::path database = root.path() / "ai" / "import-ai.sqlite";
    fs::path cullingURL = root.path() / "culling" / "culling-state.json";
    ManualScheduler scheduler;
    std::unique_ptr<ImportAIFeedbackWriteCoordinator> coordinator;

    // The coordinator takes the fixture's scheduler and a log that drops every message. Tests call
    // coordinator->flush() to get its pending feedback events written.
    ScannerAnalysisRunsTest() {
        ImportAIFeedbackWriteCoordinator::Options co;
        co.scheduler = &scheduler;
        co.log = [](std::string) {};
        coordinator = std::make_unique<ImportAIFeedbackWriteCoordinator>(co);
    }
    // Every call opens a store on the fixture's one database path with no feedback sources. The
    // probe test builds a second store on its own path.
    std::shared_ptr<ImportAIAnalysisStore> makeStore(std::shared_ptr<ImportPhotoIdentityRegistry> registry) {
        ImportAIAnalysisStoreOptions o;
        o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        o.log = [](std::string) {};
        return std::make_shared<ImportAIAnalysisStore>(database, std::vector<ImportAIFeedbackSource>{}, registry, o);
    }
    // A run counts as ended only once progress is inactive and its total is above zero. A progress
    // reset with setAIProgress({}), whose total is zero, is therefore never taken for a finished
    // run.
    static bool runEnded(ImportScanner& scanner) {
        return !scanner.aiProgress().isActive && scanner.aiProgress().total > 0;
    }
};

// The registry answers unknown for every photo. The analyzer is gated, so the test can make its
// culling decisions while the run's analyses are held at known points.
TEST_F(ScannerAnalysisRunsTest, NoDecisionIsLostWhileRunsCommitAreCancelledOrSuperseded) {
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    registry->answer = ImportPhotoIdentityStatus::unknown;
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    auto store = makeStore(registry);
    ImportScanner scanner(registry, culling, store, {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    ASSERT_EQ(ScannerAnalysisRuns::of(scanner), runs.get());
    test::GatedAnalyzer analyzer;
    scanner.aiAnalyzer = [&analyzer](const ImportMediaItem& item, const ActiveModelPack&,
                                     ImportPhotoIdentityRegistry&, ImportPhotoDecodedVisualHandoff::TokenRef) {
        return analyzer.analyze(item);
    };
    // The pack provider and the preloader are stubbed, so no model file is read in this test.
    scanner.activeModelPackProvider = [] { return std::optional(test::testPack()); };
    scanner.aiModelPreloader = [](std::span<const std::optional<fs::path>>) {};
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 6; ++i) {
        ImportMediaItem item;
        // id and url are the same path. Each item gets its own cacheRevisionKey, which is the key
        // its state is read back under from the culling file.
        item.id = item.url = root.path() / ("P_" + std::to_string(i) + ".JPG");
        item.cacheRevisionKey = "key-" + std::to_string(i);
        items.push_back(item);
    }
    scanner.setItems(items);
    // Counts every culling action that should produce one feedback event. At the end this must
    // equal both the row count and the highest event_sequence in feedback_events_v3.
    int decisions = 0;

    // While a run commits.
    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(analyzer.waitStarted(2));
    scanner.pick(items[0].id);
    scanner.setRating(4, items[1].id);
    // Adds two at once: one for the pick and one for the rating.
    ++++decisions;
    analyzer.release(1);
    ASSERT_TRUE(waitUntil([&] { return scanner.aiProgress().processed >= 1; }));
    scanner.togglePick(items[2].id);
    ++decisions;
    // Cancelled.
    runs->cancelAIAnalysis(std::nullopt, true);
    scanner.clear(items[0].id);
    ++decisions;
    // The first analyzer's held work is let through after the cancel. The decisions checked below
    // must outlast it and the runs that follow.
    analyzer.open();
    // Superseded by a second run, which then finishes.
    test::GatedAnalyzer second;
    scanner.aiAnalyzer = [&second](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                   ImportPhotoDecodedVisualHandoff::TokenRef) { return second.analyze(item); };
    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(second.waitStarted(1));
    // A forced run started while the second run is still held supersedes it, and the decisions
    // that follow land while one run replaces the other.
    runs->analyzeAI(std::nullopt, true);
    scanner.setRating(2, items[3].id);
    // Picks items 4 and 5 in one call with the "Kept" text as given. Together with the rating on
    // item 3 that makes three decisions.
    scanner.pickItems({items[4].id, items[5].id}, "Kept");
    decisions += 3;
    second.open();
    // A status starting with "AI " is taken as the sign that the last run has finished.
    ASSERT_TRUE(waitUntil([&] { return scanner.status().starts_with("AI "); }));

    EXPECT_EQ(scanner.items()[0].rating, 0);
    EXPECT_FALSE(scanner.items()[0].isPicked);
    EXPECT_EQ(scanner.items()[1].rating, 4);
    EXPECT_TRUE(scanner.items()[2].isPicked);
    EXPECT_EQ(scanner.items()[3].rating, 2);
    EXPECT_TRUE(scanner.items()[5].isPicked);
    bool flushed = false;
    // Flushes the culling store and waits for its callback, so the file on disk holds every
    // decision before it is parsed.
    scanner.cullingStateStore()->flush([&](DecisionJournalResult result) {
        EXPECT_TRUE(result);
        flushed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return flushed; }));
    // The culling file is a JSON object keyed by cacheRevisionKey. key-0 must show the clear, with
    // isPicked false.
    const auto states = nlohmann::json::parse(test::readFile(cullingURL));
    EXPECT_EQ(states.at("key-1").at("rating"), 4);
    EXPECT_EQ(states.at("key-2").at("isPicked"), true);
    EXPECT_EQ(states.at("key-0").at("isPicked"), false);
    EXPECT_EQ(states.at("key-3").at("rating"), 2);
    EXPECT_EQ(states.at("key-5").at("isPicked"), true);

    // The coordinator must leave no unsaved events. The database must then hold one feedback event
    // per decision: with 2 + 1 + 1 + 3 = 7 decisions, seven rows whose highest event_sequence is
    // 7.
    EXPECT_TRUE(coordinator->flush().get().unsavedEventIDs.empty());
    EXPECT_EQ(sqliteValue(database, "SELECT COUNT(*) FROM feedback_events_v3"), std::to_string(decisions));
    EXPECT_EQ(sqliteValue(database, "SELECT MAX(event_sequence) FROM feedback_events_v3"),
              std::to_string(decisions));
}

// The process's own analysis workers (the default pools a scanner's runs
// use) run below the main thread: each analysis reads back its thread's
// nice value, and so does every thread of the run and worker pools.
TEST_F(ScannerAnalysisRunsTest, TheRunsWorkerThreadsRunAtAPositiveNiceBelowTheMainThread) {
    // On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's own nice value.
    // The process id reads the main thread's.
    const auto niceOf = [](pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
    const int mainNice = niceOf(::getpid());
    // 19 is the highest nice value, so no thread could run below a main thread that is already
    // there.
    if (mainNice >= 19) GTEST_SKIP() << "the process already runs at the lowest priority";
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    registry->answer = ImportPhotoIdentityStatus::unknown;
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    ImportScanner scanner(registry, culling, makeStore(registry), {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    test::GatedAnalyzer analyzer;
    analyzer.open();
    std::mutex mutex;
    // Keyed by kernel thread id, so each worker appears once however many photos it analysed. The
    // mutex is needed because analyses run on several threads at once.
    std::map<pid_t, std::pair<std::string, int>> analysedOn;  // thread -> (name, nice)
    scanner.aiAnalyzer = [&](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                             ImportPhotoDecodedVisualHandoff::TokenRef) {
        // Linux thread names are at most 16 bytes including the terminator, so this buffer holds
        // any name in full.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        {
            std::lock_guard lock(mutex);
            analysedOn[::gettid()] = {name, niceOf(::gettid())};
        }
        return analyzer.analyze(item);
    };
    scanner.activeModelPackProvider = [] { return std::optional(test::testPack()); };
    scanner.aiModelPreloader = [](std::span<const std::optional<fs::path>>) {};
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 12; ++i) {
        ImportMediaItem item;
        item.id = item.url = root.path() / ("N_" + std::to_string(i) + ".JPG");
        item.cacheRevisionKey = "nice-" + std::to_string(i);
        items.push_back(item);
    }
    scanner.setItems(items);
    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return runEnded(scanner); }));

    ASSERT_FALSE(analysedOn.empty());
    for (const auto& [tid, nameAndNice] : analysedOn) {
        SCOPED_TRACE(nameAndNice.first);
        // Every analysis must have run on a thread of the work pool, never on the main thread or
        // the run pool.
        EXPECT_EQ(nameAndNice.first, "kelvora-ai-work");
        EXPECT_GT(nameAndNice.second, mainNice);
    }
    // Every thread of the two pools, read from the kernel's own table.
    std::map<std::string, int> poolThreads;
    // /proc/self/task lists every thread in the process, and each comm file holds that thread's
    // name. Pool threads that analysed nothing are checked as well.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "kelvora-ai-work" && name != "kelvora-ai-run") continue;
        ++poolThreads[name];
        const int nice = niceOf(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        EXPECT_GT(nice, mainNice) << name;
    }
    // The work pool must have four threads and the run pool two; threads outside these pools are
    // not counted.
    EXPECT_EQ(poolThreads["kelvora-ai-work"], 4);
    EXPECT_EQ(poolThreads["kelvora-ai-run"], 2);
}

// A large selection without a pack on a real scanner: its records arrive
// as one change, with every row, once the run pool has made them; a
// decision made before that finds them written (its feedback event reads
// the photo's analysis), and nothing arrives twice.
// The run's ranking through the real scanner: the scanner's map rewritten
// in place equals a fresh ranking of the list (as one whole-map change), a
// snapshot a reader holds stays as it was, and after a new list (other
// names at the same rows) the kept name keys give the fresh ranking again.
TEST_F(ScannerAnalysisRunsTest, TheRunsRankingEqualsAFreshRankingOfTheScannersList) {
    // No analyzer runs in this test. The analyses are set directly and the controller's finish is
    // called by hand, so the registry keeps its default answer.
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    ImportScanner scanner(registry, culling, makeStore(registry), {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    // Bursts of three a second apart; names with digits, some equal under
    // the name order, tied scores.
    auto listOf = [&](const std::vector<std::string>& names) {
        std::vector<ImportMediaItem> items;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ImportMediaItem item;
            item.id = item.url = root.path() / (i % 2 ? "a" : "b") / names[i];
            item.captureDate = Date{1000.0 + static_cast<double>(i / 3) * 60 + static_cast<double>(i % 3)};
            item.captureDateSource = i % 4 == 3 ? ImportCaptureDateSource::fileSystem : ImportCaptureDateSource::metadata;
            items.push_back(item);
        }
        return items;
    };
    // Every analysis is complete with technical score 60, except rows where i % 3 == 2, which
    // score 70. Each group of three therefore holds a tie at 60.
    auto unranked = [](const std::vector<ImportMediaItem>& items) {
        ImportAIAnalysesByID analyses;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto a = ImportAIAnalysis::processing(items[i]);
            a.status = ImportAIAnalysisStatus::complete;
            a.scores.technicalScore = 60.0 + 10.0 * static_cast<double>(i % 3 == 2);
            analyses[items[i].id] = std::make_shared<const ImportAIAnalysis>(a);
        }
        return analyses;
    };
    // Two lists of nine names. Some names, such as img_09.JPG, IMG_02.JPG and x.JPG, stay at the
    // same rows in both lists, while others are new or moved.
    const std::vector<std::vector<std::string>> lists{
        {"IMG_10.JPG", "IMG_9.JPG", "img_09.JPG", "IMG_2.JPG", "IMG_02.JPG", "IMG_1.JPG", "x.JPG", "X.JPG", "y.JPG"},
        {"y.JPG", "IMG_3.JPG", "img_09.JPG", "IMG_20.JPG", "IMG_02.JPG", "IMG_100.JPG", "x.JPG", "a.JPG", "IMG_9.JPG"}};
    // Each list runs twice: once with no reader, and once with a reader holding the scanner's
    // shared map while the finish runs.
    for (const bool held : {false, true}) {
        for (const auto& names : lists) {
            SCOPED_TRACE(fmt::format("{} {}", held ? "held" : "not held", names[0]));
            const auto items = listOf(names);
            scanner.setItems(items);
            scanner.setAIAnalyses(unranked(items));
            // The copy is taken before the finish, so the held snapshot can be compared with what
            // it held at that moment.
            const auto snapshot = held ? scanner.sharedAIAnalyses() : nullptr;
            const auto before = snapshot ? *snapshot : ImportAIAnalysesByID{};
            const auto revision = scanner.aiAnalysesRevision();
            int changes = 0;
            // Counts aiAnalysesChanged signals during the finish alone; the connection is dropped
            // straight after.
            auto counted = QObject::connect(&scanner, &ImportScanner::aiAnalysesChanged, [&] { ++changes; });
            // Progress is set to an active run that has processed every item, so finishAIAnalysis
            // sees the state of a run about to end.
            auto progress = scanner.aiProgress();
            progress.total = progress.processed = static_cast<std::int64_t>(items.size());
            progress.isActive = true;
            scanner.setAIProgress(progress);
            runs->controller().finishAIAnalysis(test::testPack());
            QObject::disconnect(counted);

            // The expected result is the ranker applied to the same list and a newly built,
            // unranked map.
            const auto fresh = ImportAIRanker::rankedAnalyses(items, unranked(items));
            const auto& ranked = scanner.aiAnalyses();
            ASSERT_EQ(ranked.size(), fresh.size());
            for (const auto& [id, analysis] : fresh) {
                SCOPED_TRACE(id.string());
                EXPECT_EQ(*ranked.at(id), *analysis);
            }
            // The revision must rise by exactly one with one change signal, so the ranking
            // replaces the map as a whole and not row by row.
            EXPECT_EQ(scanner.aiAnalysesRevision(), revision + 1);
            EXPECT_EQ(changes, 1);
            if (snapshot) EXPECT_EQ(*snapshot, before) << "a reader's snapshot is never written";
        }
    }
}

TEST_F(ScannerAnalysisRunsTest, RunsThatRankOnlyWhatChangedEndAtTheWholeListsRanking) {
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    registry->answer = ImportPhotoIdentityStatus::unknown;
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    ImportScanner scanner(registry, culling, makeStore(registry), {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    // Scores from the file names, some tied.
    scanner.aiAnalyzer = [](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                            ImportPhotoDecodedVisualHandoff::TokenRef) {
        auto a = ImportAIAnalysis::processing(item);
        a.status = ImportAIAnalysisStatus::complete;
        a.scores.technicalScore = 40.0 + static_cast<double>((item.url.filename().string().size() * 7) % 5) * 10.0;
        return a;
    };
    scanner.activeModelPackProvider = [] { return std::optional(test::testPack()); };
    scanner.aiModelPreloader = [](std::span<const std::optional<fs::path>>) {};
    // Sixty photos in bursts of five, listed out of the burst order; the
    // second list moves every seventh photo a minute later (into another
    // burst).
    auto listOf = [&](bool regrouped) {
        std::vector<ImportMediaItem> items;
        for (std::size_t i = 0; i < 60; ++i) {
            const std::size_t at = (i * 11) % 60;
            ImportMediaItem item;
            item.id = item.url = root.path() / ("IMG_" + std::to_string(at) + (at % 4 ? ".JPG" : ".jpeg"));
            item.cacheRevisionKey = "key-" + std::to_string(at);
            double seconds = static_cast<double>(at / 5) * 60 + static_cast<double>(at % 5) * 0.5;
            if (regrouped && at % 7 == 0) seconds += 60;
            item.captureDate = Date{900'000'000.0 + seconds};
            item.captureDateSource = ImportCaptureDateSource::metadata;
            items.push_back(item);
        }
        return items;
    };
    // For each photo still listed, builds a fresh processing analysis that keeps only the stored
    // status and scores, so every ranking field has to be worked out again. The ranker's output is
    // then compared with the scanner's map field by field.
    auto expectWholeListRanking = [&] {
        ImportAIAnalysesByID bare;
        for (const auto& [id, analysis] : scanner.aiAnalyses()) {
            // Photos no longer listed keep their analyses as they are.
            const auto row = scanner.index(id);
            if (!row) {
                bare[id] = analysis;
                continue;
            }
            auto a = ImportAIAnalysis::processing(scanner.items()[*row]);
            a.status = analysis->status;
            a.scores = analysis->scores;
            bare[id] = std::make_shared<const ImportAIAnalysis>(a);
        }
        const auto fresh = ImportAIRanker::rankedAnalyses(scanner.items(), bare);
        ASSERT_EQ(scanner.aiAnalyses().size(), fresh.size());
        for (const auto& [id, analysis] : fresh) {
            SCOPED_TRACE(id.string());
            EXPECT_EQ(analysis->burstID, scanner.aiAnalyses().at(id)->burstID);
            EXPECT_EQ(analysis->burstSize, scanner.aiAnalyses().at(id)->burstSize);
            EXPECT_EQ(analysis->technicalRankInBurst, scanner.aiAnalyses().at(id)->technicalRankInBurst);
            EXPECT_EQ(analysis->burstRelativeScore, scanner.aiAnalyses().at(id)->burstRelativeScore);
            EXPECT_EQ(analysis->burstPickScore, scanner.aiAnalyses().at(id)->burstPickScore);
            EXPECT_EQ(analysis->burstWinnerMargin, scanner.aiAnalyses().at(id)->burstWinnerMargin);
            EXPECT_EQ(analysis->burstWinnerConfidence, scanner.aiAnalyses().at(id)->burstWinnerConfidence);
            EXPECT_EQ(analysis->suggestion, scanner.aiAnalyses().at(id)->suggestion);
            EXPECT_EQ(analysis->isTopCandidate, scanner.aiAnalyses().at(id)->isTopCandidate);
        }
    };
    // Starts a forced run over the given ids, or over the whole list, and waits until it ends with
    // the expected total and a final status starting with "AI ".
    auto runOver = [&](const std::optional<std::vector<fs::path>>& ids, std::int64_t total) {
        runs->analyzeAI(ids, true);
        ASSERT_TRUE(waitUntil([&] {
            return !scanner.aiProgress().isActive && scanner.aiProgress().total == total &&
                   scanner.status().starts_with("AI ");
        }));
    };

    // A whole run over the first list (its commits rank the bursts they change).
    scanner.setItems(listOf(false));
    runOver(std::nullopt, 60);
    expectWholeListRanking();
    // A decision between runs changes a photo of the list, not its grouping;
    // an analysis written elsewhere (as feedback would) changes its burst.
    scanner.setRating(3, scanner.items()[5].id);
    auto rewritten = *scanner.aiAnalyses().at(scanner.items()[9].id);
    rewritten.scores.technicalScore = 97;
    scanner.setAIAnalysis(scanner.items()[9].id, std::make_shared<const ImportAIAnalysis>(rewritten));
    runOver(std::vector<fs::path>{scanner.items()[5].id, scanner.items()[40].id}, 2);
    expectWholeListRanking();
    // A new list regroups the photos: a run over two of them ranks them all.
    scanner.setItems(listOf(true));
    // Rows 0 and 17 hold photos 0 and 187 % 60 = 7, both multiples of seven, so both are among the
    // photos the new list moved.
    runOver(std::vector<fs::path>{scanner.items()[0].id, scanner.items()[17].id}, 2);
    expectWholeListRanking();
}

// Left to arrive, the records come a slice per turn, in list order; a
// decision first finds them all written, as one change.
TEST_F(ScannerAnalysisRunsTest, ALargeNoPackSelectionArrivesInSlicesAndADecisionFindsItWritten) {
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    registry->answer = ImportPhotoIdentityStatus::unknown;
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    ImportScanner scanner(registry, culling, makeStore(registry), {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    // With no pack active, every photo goes through the unavailable-pack analysis, which is
    // wrapped in a gate below.
    scanner.activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    // The controller's own unavailable-pack analysis is kept, so each pass wraps the original
    // again and never wraps an earlier wrapper.
    const auto real = runs->controller().services().unavailableModelPackAnalysis;
    // Eight more rows than the controller's background minimum, so the selection is large enough
    // that its records are expected to be made off the main thread.
    const std::size_t n = AnalysisRunController::noPackBackgroundMinimum + 8;
    std::vector<ImportMediaItem> items;
    for (std::size_t i = 0; i < n; ++i) {
        ImportMediaItem item;
        item.id = item.url = root.path() / fmt::format("P_{:04}.JPG", i);
        item.cacheRevisionKey = "key-" + std::to_string(i);
        items.push_back(item);
    }
    scanner.setItems(items);
    std::vector<std::vector<int>> notified;
    QObject::connect(&scanner, &ImportScanner::aiAnalysisRowsChanged,
                     [&](const std::vector<int>& rows) { notified.push_back(rows); });
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 0);

    // Two passes over the same items: one lets the records arrive on their own, the other picks
    // item 3 while they are still held.
    for (const bool decideFirst : {false, true}) {
        SCOPED_TRACE(decideFirst ? "a decision first" : "left to arrive");
        notified.clear();
        // The status is reset so that the final status checked in each pass comes from that pass
        // alone.
        scanner.setStatus("Found photos.");
        const auto revision = scanner.aiAnalysesRevision();
        // The gate holds the wrapped analysis until release, so the test can act while no record
        // has been made yet.
        test::PoolGate gate;
        runs->controller().services().unavailableModelPackAnalysis = gate.wrap(real);
        runs->analyzeAI(std::nullopt, false);
        EXPECT_EQ(scanner.aiAnalysesRevision(), revision) << "not made on the main thread";
        if (decideFirst) {
            scanner.pick(items[3].id);
            // The pick must find every record already written, delivered as a single notification
            // before its feedback reads the photo's analysis.
            EXPECT_EQ(notified.size(), 1U) << "written before the decision's feedback";
        }
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return scanner.aiAnalysesRevision() == revision + static_cast<std::int64_t>(n); }));
        QCoreApplication::processEvents();
        const std::size_t slice = AnalysisRunController::noPackSliceRows;
        // Left to arrive, records come in slices of noPackSliceRows, giving ceil(n / slice)
        // notifications. For example, 20 rows in slices of 8 give (20 + 7) / 8 = 3. After a
        // decision they come as one.
        ASSERT_EQ(notified.size(), decideFirst ? 1U : (n + slice - 1) / slice);
        std::vector<int> rows;
        for (const auto& written : notified) {
            if (!decideFirst) EXPECT_LE(written.size(), slice);
            rows.insert(rows.end(), written.begin(), written.end());
        }
        // Joined together, the notified rows must be 0 to n - 1, each once and in list order.
        EXPECT_EQ(rows, all);
        EXPECT_EQ(scanner.aiAnalysesRevision(), revision + static_cast<std::int64_t>(n));
        EXPECT_EQ(scanner.status(), "Could not analyze: no verified Zuzazade Zidev model pack is active.");
        // Every photo counts as failed and is left with a retryable failure, in both passes.
        EXPECT_EQ(scanner.aiProgress().failed, static_cast<std::int64_t>(n));
        for (const auto& item : items)
            EXPECT_EQ(scanner.aiAnalyses().at(item.id)->status, ImportAIAnalysisStatus::retryableFailure);
    }
    EXPECT_TRUE(scanner.items()[3].isPicked);
    EXPECT_TRUE(coordinator->flush().get().unsavedEventIDs.empty());
}

// Each test copies the fixture model files into its temp root. The predictor's cache is cleared
// before and after, so models loaded in one test are not reused in another.
class ScannerAnalysisEndToEndTest : public ScannerAnalysisRunsTest {
protected:
    fs::path models = root.path() / "models";

    void SetUp() override {
        fs::copy(fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models", models,
                 fs::copy_options::recursive);
        ZuzazadeZidevCoreMLPredictor::clearCache();
    }
    void TearDown() override { ZuzazadeZidevCoreMLPredictor::clearCache(); }

    // An artifact is its key, its file path and that file's SHA-256 as the model registry computes
    // it.
    ActiveModelArtifact artifact(const std::string& key) {
        const auto url = models / (key + ".kmodel");
        auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(url);
        return {key, url, digest ? *digest : std::string()};
    }
    ActiveModelPack pack() {
        ActiveModelPack p;
        p.releaseID = "test-release";
        p.generationID = "test-generation";
        p.birdness = artifact("birdness");
        p.subject = artifact("subject");
        p.head = artifact("head");
        p.eye = artifact("eye");
        return p;
    }
    // Ten different small photos.
    std::vector<ImportMediaItem> photos() {
        std::vector<ImportMediaItem> items;
        // Each 96x64 image has a 24x24 bright square starting at x = 8i on rows 20 to 43, so photo
        // 3's square covers x 24 to 47. Its red background rises by 10 per photo, green follows x
        // and blue is y * 3, so all ten images differ.
        for (int i = 0; i < 10; ++i) {
            auto image = *Image::allocate(96, 64, Image::Format::rgb8);
            for (int y = 0; y < 64; ++y) {
                auto* row = image.mutableRow(y);
                for (int x = 0; x < 96; ++x) {
                    const bool square = x >= 8 * i && x < 8 * i + 24 && y >= 20 && y < 44;
                    row[3 * x] = square ? 220 : static_cast<std::uint8_t>(20 + 10 * i);
                    row[3 * x + 1] = square ? 180 : static_cast<std::uint8_t>(x);
                    row[3 * x + 2] = static_cast<std::uint8_t>(y * 3);
                }
            }
            const auto path = root.path() / "photos" / fmt::format("IMG_{:04}.JPG", i);
            fs::create_directories(path.parent_path());
            test::writeBytes(path, test::encodeJpeg(image));
            ImportMediaItem item;
            item.id = item.url = path;
            // The revision key is built from i + 1 as eight hex digits, so photo 9 uses
            // "0000000a".
            item.cacheRevisionKey = *makeVerifiedRevisionKey(fmt::format("{:08x}", i + 1), path);
            items.push_back(item);
        }
        return items;
    }
};

TEST_F(ScannerAnalysisEndToEndTest, StoresTenAnalysesThenReusesThemAndAForcedRunAnalysesAgain) {
    // The real identity registry in test mode. The checks after the first run expect it to verify
    // every photo and give each one a stable id.
    std::shared_ptr<ImportPhotoIdentityRegistry> registry =
        KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    auto store = makeStore(registry);
    ImportScanner scanner(registry, culling, store, {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    const auto p = pack();
    scanner.activeModelPackProvider = [p] { return std::optional(p); };
    std::atomic<int> analysed{0};
    // Wraps the scanner's default analyzer, so every real analysis is counted and still runs.
    auto real = scanner.aiAnalyzer;
    scanner.aiAnalyzer = [&analysed, real](const ImportMediaItem& item, const ActiveModelPack& pack,
                                           ImportPhotoIdentityRegistry& registry,
                                           ImportPhotoDecodedVisualHandoff::TokenRef token) {
        ++analysed;
        return real(item, pack, registry, token);
    };
    scanner.setItems(photos());

    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return runEnded(scanner); }));
    EXPECT_EQ(analysed, 10);
    EXPECT_FALSE(scanner.list().hasVectorForm())
        << "the run, its commits, rankings and finish read the photos by row, never the list copied whole";
    flushStore(*store);  // analysis saves reach the file in batches
    EXPECT_EQ(sqliteValue(database, "SELECT COUNT(*) FROM analysis_cache_entries"), "10") << scanner.status();
    for (const auto& item : scanner.items()) {
        EXPECT_EQ(item.identityStatus, ImportPhotoIdentityStatus::verified) << item.url;
        EXPECT_TRUE(item.stablePhotoID);
    }
    const auto first = scanner.status();

    // Progress is reset so runEnded waits for the new run's own progress and not the finished one.
    scanner.setAIProgress({});
    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return runEnded(scanner); }));
    // An unforced second run analyses nothing and takes all ten photos from the cache.
    EXPECT_EQ(analysed, 10);
    EXPECT_EQ(scanner.status(), "AI complete: 10/10 photos ready, 10 from cache.") << "first run: " << first;

    scanner.setAIProgress({});
    // A forced run analyses all ten again and takes none from the cache, yet the table still holds
    // ten rows.
    runs->analyzeAI(std::nullopt, true);
    ASSERT_TRUE(waitUntil([&] { return runEnded(scanner); }));
    EXPECT_EQ(analysed, 20);
    EXPECT_EQ(scanner.aiProgress().cached, 0);
    flushStore(*store);
    EXPECT_EQ(sqliteValue(database, "SELECT COUNT(*) FROM analysis_cache_entries"), "10");
}

// The analyses a database holds, by stable photo id, without the times of
// the work and without the preview stage's note on whether the identity's
// decoded pixels were reused (when and how the photo was read differ between
// two runs; what the analysis found does not).
std::map<std::string, nlohmann::json> storedAnalyses(const fs::path& database) {
    // sqlite3 -json prints the result as a JSON array with one object per row, keyed by column
    // name.
    const std::string command =
        "/usr/bin/sqlite3 -json '" + database.string() + "' 'SELECT photo_id, payload_json FROM analysis_cache_entries'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    std::map<std::string, nlohmann::json> analyses;
    const auto rows = nlohmann::json::parse(text, nullptr, false);
    if (!rows.is_array()) return analyses;
    // Recursively removes the timing keys at every depth, and the detail of any object whose stage
    // is preview; every other field is compared as stored.
    const std::function<void(nlohmann::json&)> withoutTimes = [&](nlohmann::json& value) {
        if (value.is_object()) {
            for (const char* key : {"processedAt", "retryAfter", "expiresAt", "startedAt", "finishedAt"})
                value.erase(key);
            if (value.value("stage", "") == "preview") value.erase("detail");
            for (auto& [key, member] : value.items()) withoutTimes(member);
        } else if (value.is_array()) {
            for (auto& member : value) withoutTimes(member);
        }
    };
    for (const auto& row : rows) {
        auto payload = nlohmann::json::parse(row.value("payload_json", ""), nullptr, false);
        withoutTimes(payload);
        analyses[row.value("photo_id", "")] = std::move(payload);
    }
    return analyses;
}

// A probe pool cache over a store of the test's own.
class ProbeStoreCache final : public ImportAIProbe::AnalysisCache {
public:
    explicit ProbeStoreCache(ImportAIAnalysisStore& store) : store_(store) {}
    std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& identity,
                                         const ImportPhotoIdentityRequest& request,
                                         const std::optional<ImportPhotoIdentityBindingProof>& proof) override {
        return store_.load(identity, request, proof);
    }
    void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
              const std::optional<ImportPhotoIdentityBindingProof>& proof) override {
        store_.save(analysis, request, proof);
    }

private:
    ImportAIAnalysisStore& store_;
};

TEST_F(ScannerAnalysisEndToEndTest, TheAIProbeAndTheScannersRunStoreEqualAnalysesForTheSamePhotos) {
    // Both paths share one registry, so the same photo can map to the same photo id in both
    // databases.
    std::shared_ptr<ImportPhotoIdentityRegistry> registry =
        KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
    const auto items = photos();
    const auto p = pack();

    // The scanner's analysis run, into one database.
    auto culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    auto store = makeStore(registry);
    ImportScanner scanner(registry, culling, store, {});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    scanner.activeModelPackProvider = [p] { return std::optional(p); };
    scanner.setItems(items);
    runs->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return runEnded(scanner); }));
    flushStore(*store);

    // The AI probe's pool over the same photos, into another.
    const fs::path probeDatabase = root.path() / "probe" / "import-ai.sqlite";
    ImportAIAnalysisStoreOptions o;
    o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
    o.log = [](std::string) {};
    ImportAIAnalysisStore probeStore(probeDatabase, {}, registry, o);
    auto services = ImportAIProbe::defaultServices();
    // The probe uses the shared registry and opens the test's own store as its cache.
    services.identityRegistry = [registry] { return registry; };
    services.openCache = [&probeStore](std::shared_ptr<ImportPhotoIdentityRegistry>) {
        return std::unique_ptr<ImportAIProbe::AnalysisCache>(std::make_unique<ProbeStoreCache>(probeStore));
    };
    // An unforced probe run over the same items and pack, with 2 passed as given and its progress
    // text dropped.
    const auto results = ImportAIProbe::analyze(items, p, /*force=*/false, 2, [](std::string_view) {}, services);
    ASSERT_EQ(results.size(), items.size());
    flushStore(probeStore);

    const auto fromScanner = storedAnalyses(database);
    const auto fromProbe = storedAnalyses(probeDatabase);
    ASSERT_EQ(fromScanner.size(), items.size());
    ASSERT_EQ(fromProbe.size(), items.size());
    // Each analysis the scanner stored, with timings removed, must equal the probe's analysis for
    // the same photo id.
    for (const auto& [photoID, analysis] : fromScanner) {
        SCOPED_TRACE(photoID);
        ASSERT_TRUE(fromProbe.contains(photoID)) << "both paths bind the photo to the same identity";
        EXPECT_EQ(fromProbe.at(photoID), analysis);
    }
}

}  // namespace
}  // namespace scanner_analysis_runs_test
}  // namespace kelvora
