// Analysis runs over a plain host: parameters and the start line, batching
// by count and by the manual clock, the ranking cadence, the refusals and
// the no-pack path, supersession by a second run or a cancel, the cancel
// texts and the finish lines. Workers run on real threads against an
// analyser that blocks until released; the main thread is a queue the test
// drains.

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis_run_test_support.h"
#include "base/thread_pool.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/runs/analysis_run_controller.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace analysis_run_controller_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = ImportAIAnalysisStatus;

// Each test gets a fresh controller over a fake host, with real store files under a temporary
// folder. Runs use two named thread pools, ranking groupings wait on a manual executor, and
// analyses block in gated analysers until the test releases them.
class AnalysisRunTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    // Built in a member initializer after storageRoot, so the store's folder lies under the
    // temporary root.
    std::shared_ptr<ImportAIAnalysisStore> store = std::make_shared<ImportAIAnalysisStore>(
        temp.path() / "AIData" / "import-ai.sqlite", std::vector<ImportAIFeedbackSource>{}, registry,
        storeOptions());
    std::shared_ptr<ImportCullingStateStore> culling =
        std::make_shared<ImportCullingStateStore>(temp.path() / "ImportCulling" / "culling-state.json", registry);
    ManualClock clock;
    test::MainQueue main;
    test::GatedAnalyzer analyzer;
    test::GatedAnalyzer secondAnalyzer;
    test::FakeRunHost host;
    // The pools name their threads with these prefixes. Later tests use the run pool's prefix to
    // show where identity checks ran.
    ThreadPool runPool{"test-ai-run", 2};
    ThreadPool workerPool{"test-ai-work", 4};
    // The list's groupings for rankings wait here until the test runs them.
    ManualExecutor groupingPool;
    // Updated by beforeWaitingForWorker on the run's thread. A test waits on this signal to learn
    // how many results the run had taken when it blocked.
    test::Signal observed;
    std::size_t taken = 0;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // The provider hands out this value. Resetting it makes the next start take the no-pack path.
    std::optional<ActiveModelPack> pack = test::testPack();
    // Each run's preload request. It is recorded on the run thread and read only after the run
    // ends.
    std::vector<std::vector<std::optional<fs::path>>> preloads;
    std::unique_ptr<AnalysisRunController> controller;

    // Static because the store's member initializer needs the options before the constructor body
    // runs.
    static ImportAIAnalysisStoreOptions storeOptions() {
        ImportAIAnalysisStoreOptions o;
        o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        o.log = [](std::string) {};
        return o;
    }

    AnalysisRunTest() {
        // Diagnostic lines arrive from pool threads, so they are appended under linesMutex.
        ImportPerformanceDiagnostics::setSink([this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
        AnalysisRunCollaborators collaborators;
        collaborators.identityRegistry = registry;
        collaborators.cullingStateStore = culling;
        collaborators.aiAnalysisStore = store;
        collaborators.clock = &clock;
        AnalysisRunServices services = AnalysisRunServices::defaults();
        services.activeModelPackProvider = [this] { return pack; };
        services.aiModelPreloader = [this](const std::vector<std::optional<fs::path>>& urls) {
            preloads.push_back(urls);  // the run's thread; read after the run
        };
        services.aiAnalyzer = analyzer.function();
        AnalysisRunController::Options options;
        options.runPool = &runPool;
        options.workerPool = &workerPool;
        options.groupingPool = &groupingPool;
        // Reports the results taken so far just before the run blocks on a worker. A test uses it
        // to know the run has reached a settled point.
        options.beforeWaitingForWorker = [this](std::size_t count) { observed.update([&] { taken = count; }); };
        controller = std::make_unique<AnalysisRunController>(host, collaborators, services, options);
    }
    // Opens both analysers first so workers blocked in them can return, then drops the controller
    // and waits for both pools. The sink is cleared last, so no later line reaches this fixture.
    ~AnalysisRunTest() override {
        analyzer.open();
        secondAnalyzer.open();
        controller.reset();
        workerPool.waitIdle();
        runPool.waitIdle();
        ImportPerformanceDiagnostics::setSink({});
    }

    // n undated photos at rows 0 to n-1, with ids from IMG_1000 upwards and keys from key-0
    // upwards.
    static std::vector<ImportMediaItem> photos(std::size_t n) {
        std::vector<ImportMediaItem> items;
        for (std::size_t i = 0; i < n; ++i) {
            ImportMediaItem item;
            item.id = item.url = "/photos/IMG_" + std::to_string(1000 + i) + ".JPG";
            item.cacheRevisionKey = "key-" + std::to_string(i);
            items.push_back(item);
        }
        return items;
    }
    // Copies the matching lines under the lock, so the test thread never reads `lines` while a
    // pool thread is appending to it.
    std::vector<std::string> linesStartingWith(std::string_view prefix) {
        std::lock_guard lock(linesMutex);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
    // Drains the main queue until a finish line is logged and returns whether that happened.
    bool runToFinish() {
        return main.runUntil([&] { return !linesStartingWith("ai_analysis_finished").empty(); });
    }
    // The burst photos as a new list over shared entries: no analyses, no
    // progress, no lines, and nothing kept by the controller.
    void startOverOnSharedBurstPhotos();
    // The processed counts of the commits, in order.
    std::vector<std::int64_t> commitCounts() {
        std::vector<std::int64_t> counts;
        for (const auto& l : linesStartingWith("ai_analysis_progress")) {
            // 10 is the length of "processed=". The number runs up to the next space.
            const auto at = l.find("processed=") + 10;
            counts.push_back(std::stoll(l.substr(at, l.find(' ', at) - at)));
        }
        return counts;
    }
};

// Columns are workers, batch size, commit interval in seconds, and placeholders. Up to 3 photos
// use one worker and 4 to 40 use two, committing each result. From 41 photos there are four
// workers, batches of 96 every 3 s, and no placeholders.
TEST(AnalysisRunParametersTest, WorkersBatchesIntervalsAndPlaceholdersFollowThePhotoCount) {
    using P = AnalysisRunController::Parameters;
    const struct {
        std::size_t n;
        P expected;
    } cases[] = {{1, {1, 1, 0.5, true}},  {3, {1, 1, 0.5, true}},   {4, {2, 1, 0.5, true}},
                 {40, {2, 1, 0.5, true}}, {41, {4, 96, 3.0, false}}, {20000, {4, 96, 3.0, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(AnalysisRunController::parameters(c.n), c.expected);
    }
}

// The same fixture, run once for each photo count.
class AnalysisRunSizeTest : public AnalysisRunTest, public ::testing::WithParamInterface<std::size_t> {};

// 3 photos run on 1 worker, 4 and 40 on 2, 41 on 4; placeholders only up to 40.
TEST_P(AnalysisRunSizeTest, StartsWithTheTableParametersShowsPlaceholdersAndFinishes) {
    const std::size_t n = GetParam();
    const auto params = AnalysisRunController::parameters(n);
    host.itemList = photos(n);
    // Odd sizes on a host that lends its entries: the run's body takes the
    // whole list from them instead of a pointer per photo on the main thread.
    host.sharesEntries = n % 2 == 1;
    // The start renews the host's run id, which is compared below.
    const Uuid before = host.runID;
    controller->analyzeAI(std::nullopt, false);

    EXPECT_NE(host.runID, before);
    EXPECT_EQ(host.statusText, "Preparing AI models for " + std::to_string(n) + " photos...");
    EXPECT_EQ(host.progress.total, static_cast<std::int64_t>(n));
    EXPECT_TRUE(host.progress.isActive);
    // The start stamp is still empty at start and is set by the time the run finishes.
    EXPECT_FALSE(host.progress.startedAt);

    // Exactly as many photos start as there are workers.
    ASSERT_TRUE(analyzer.waitStarted(static_cast<std::size_t>(params.workers)));
    // Zero taken means the run is waiting for its first result, so no further photo can start and
    // the started count is final.
    ASSERT_TRUE(observed.waitFor([&] { return taken == 0; }));
    EXPECT_EQ(analyzer.startedCount(), static_cast<std::size_t>(params.workers));
    // Posts from the run reach the host only when the main queue is drained.
    main.runPending();
    EXPECT_TRUE(host.statusText.starts_with("Analyzing AI ")) << host.statusText;
    std::size_t placeholders = 0;
    for (const auto& [id, a] : host.analyses) placeholders += a->status == Status::processing;
    // Only runs of up to 40 photos write processing placeholders, one per started photo.
    EXPECT_EQ(placeholders, params.placeholders ? static_cast<std::size_t>(params.workers) : 0u);

    const auto started = linesStartingWith("ai_analysis_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], fmt::format("ai_analysis_started photos={} already_current=0 force=false concurrency={} "
                                      "placeholders={}",
                                      n, params.workers, params.placeholders ? "true" : "false"));

    analyzer.open();
    ASSERT_TRUE(runToFinish());
    EXPECT_FALSE(host.progress.isActive);
    EXPECT_EQ(host.progress.processed, static_cast<std::int64_t>(n));
    EXPECT_TRUE(host.progress.startedAt);
    // After the run, every listed photo holds a complete analysis.
    for (const auto& item : host.itemList) EXPECT_EQ(host.analyses.at(item.id)->status, Status::complete);
    // Every photo analysed once.
    auto analysed = analyzer.started();
    // Sorting both lists before comparing them checks that each listed photo started exactly once.
    std::ranges::sort(analysed);
    std::vector<fs::path> listed;
    for (const auto& item : host.itemList) listed.push_back(item.id);
    std::ranges::sort(listed);
    EXPECT_EQ(analysed, listed);
    // Small runs commit every result on its own; 41 photos in one final batch.
    const auto counts = commitCounts();
    // With batch size 1, each result makes its own commit. With batch size 96, 41 results never
    // fill a batch and the manual clock never passes 3 s, so one final commit carries them all.
    if (params.batchSize == 1) {
        ASSERT_EQ(counts.size(), n);
        EXPECT_EQ(counts.back(), static_cast<std::int64_t>(n));
    } else {
        EXPECT_EQ(counts, std::vector<std::int64_t>{static_cast<std::int64_t>(n)});
    }
    EXPECT_TRUE(host.statusText.starts_with(fmt::format("AI complete: {}/{} photos ready", n, n))) << host.statusText;
    // The run preloads once, with the pack's birdness and subject model locations followed by two
    // empty slots.
    ASSERT_EQ(preloads.size(), 1u);
    EXPECT_EQ(preloads[0], (std::vector<std::optional<fs::path>>{pack->birdness.url, pack->subject.url, std::nullopt,
                                                                 std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnalysisRunSizeTest, ::testing::Values(3, 4, 40, 41));

// Worked numbers for 200 photos: 10 results with no time passing stay uncommitted, and the 11th
// result after 3 s commits 11. A full batch of 96 brings the total to 107, and the last 93 come
// with the finish at 200.
TEST_F(AnalysisRunTest, LargeRunsCommitEvery96ResultsOrAfterThreeSecondsAndThePartialRest) {
    host.itemList = photos(200);
    controller->analyzeAI(std::nullopt, false);
    // Ten results, no time passing: nothing is committed.
    analyzer.release(10);
    // The run has taken all ten released results before it blocks again.
    ASSERT_TRUE(observed.waitFor([&] { return taken == 10; }));
    main.runPending();
    EXPECT_TRUE(commitCounts().empty());
    // Three seconds later the next result flushes all eleven.
    clock.advance(3s);
    analyzer.release(1);
    ASSERT_TRUE(main.runUntil([&] { return !commitCounts().empty(); }));
    EXPECT_EQ(commitCounts(), std::vector<std::int64_t>{11});
    // Then 96 at once, and the rest when the workers run out.
    analyzer.open();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(commitCounts(), (std::vector<std::int64_t>{11, 107, 200}));
}

TEST_F(AnalysisRunTest, RankingIsRefreshedAtTheCadenceOfTheRunSize) {
    // Each commit brings analyses of photos not ranked yet, so a ranking
    // writes their burst fields (one whole-map write); a ranking with
    // nothing to change writes nothing.
    host.itemList = photos(500);
    // A row cursor shared by the batch lambda, so each batch takes the next photos that have not
    // been analysed.
    std::size_t next = 0;
    auto batch = [&](std::size_t size) {
        // Each result is a completed analysis of the next row, with default scores.
        std::vector<AIAnalysisTaskResult> results(size);
        for (std::size_t i = 0; i < size; ++i, ++next) {
            results[i].itemID = host.itemList[next].id;
            results[i].analysis = ImportAIAnalysis::processing(host.itemList[next]);
            results[i].analysis.status = Status::complete;
        }
        return results;
    };
    // Cumulative counts are 96, 192, 288, 300 for 300 photos and 96, 128, 256, 500 for 500 photos.
    // The refresh column fixes which of these commits rank. With 40 photos, every commit ranks.
    const struct {
        std::int64_t total;
        std::vector<std::size_t> batches;
        std::vector<bool> refreshes;
    } cases[] = {
        {40, {1, 1, 1}, {true, true, true}},
        {300, {96, 96, 96, 12}, {false, true, false, true}},
        {500, {96, 32, 128, 244}, {false, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        // Restarts at row 0 with a new total, so the cadence follows the total set here and not
        // the previous case's.
        next = 0;
        host.progress = {};
        host.progress.total = c.total;
        host.progress.isActive = true;
        for (std::size_t i = 0; i < c.batches.size(); ++i) {
            const auto before = host.wholeMapWrites;
            controller->recordAIAnalyses(batch(c.batches[i]));
            // A refresh shows as exactly one whole-map write. A commit without a refresh writes no
            // whole map.
            EXPECT_EQ(host.wholeMapWrites - before, c.refreshes[i] ? 1 : 0) << "commit " << i;
        }
    }
    // An empty batch changes nothing and logs nothing.
    const auto revision = host.analysesRevision;
    const auto logged = commitCounts().size();
    controller->recordAIAnalyses({});
    // An empty batch leaves the analyses revision and the progress lines unchanged.
    EXPECT_EQ(host.analysesRevision, revision);
    EXPECT_EQ(commitCounts().size(), logged);
}

// The burst fields of every listed photo's analysis as a ranking of the whole
// list from scratch gives them (fields of photos not listed stay as they are).
ImportAIAnalysesByID freshRanking(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analyses) {
    // Works on a copy, so the map passed in is untouched. Only the entries of listed photos are
    // stripped.
    ImportAIAnalysesByID stripped = analyses;
    for (const auto& item : items) {
        const auto found = stripped.find(item.id);
        // Ids that are missing from the map, or mapped to null, are left as they are.
        if (found == stripped.end() || !found->second) continue;
        ImportAIAnalysis bare = *found->second;
        bare.burstID.reset();
        bare.burstSize.reset();
        bare.technicalRankInBurst.reset();
        bare.burstRelativeScore.reset();
        bare.burstPickScore.reset();
        bare.burstWinnerMargin.reset();
        bare.burstWinnerConfidence.reset();
        // The suggestion and the top-candidate flag are reset as well, because ranking sets them
        // along with the burst fields.
        bare.suggestion = ImportAISuggestionStatus::notSuggested;
        bare.isTopCandidate = false;
        found->second = std::make_shared<const ImportAIAnalysis>(std::move(bare));
    }
    return ImportAIRanker::rankedAnalyses(items, stripped);
}

// Compares the analyses by value.
void expectSameAnalyses(const ImportAIAnalysesByID& expected, const ImportAIAnalysesByID& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (const auto& [id, analysis] : expected) {
        const auto found = actual.find(id);
        ASSERT_NE(found, actual.end()) << id;
        // Compares the analyses themselves, not the shared pointers.
        EXPECT_EQ(*analysis, *found->second) << id;
    }
}

// Thirty photos listed out of burst order: six bursts of four at 0.5 s (one
// photo without a date, so on its own), then six singles whose dates are
// not trusted, with names that tie but for their folders.
std::vector<ImportMediaItem> burstPhotos() {
    // Worked layout: photo i lies 60 s × (i / 4) plus 0.5 s × (i % 4) after start. Photos 0 to 3
    // are at 0 to 1.5 s, 4 to 7 at 60 to 61.5 s, and so on up to photos 20 to 23 at 300 to 301.5
    // s.
    std::vector<ImportMediaItem> items;
    const Date start{800'000'000.0};
    for (std::size_t i = 0; i < 30; ++i) {
        ImportMediaItem item;
        // Photos 24 to 29 alternate between folders b and c and use the name number i / 2. So 24
        // and 25 are both IMG_1012, and 26 and 27 are both IMG_1013.
        const std::string folder = i < 24 ? "/photos/a/" : i % 2 ? "/photos/c/" : "/photos/b/";
        item.id = item.url = folder + "IMG_" + std::to_string(1000 + (i >= 24 ? i / 2 : i)) + ".JPG";
        item.cacheRevisionKey = "key-" + std::to_string(i);
        // Photo 13 is skipped, which leaves its burst (photos 12 to 15) with three dated photos.
        if (i != 13) item.captureDate = start.addingSeconds(60.0 * static_cast<double>(i / 4) + 0.5 * (i % 4));
        // The six singles carry file-system dates, which are the untrusted ones. All other photos
        // take their dates from metadata.
        item.captureDateSource = i >= 24 ? ImportCaptureDateSource::fileSystem : ImportCaptureDateSource::metadata;
        items.push_back(item);
    }
    // Listed in another order than the bursts'.
    std::vector<ImportMediaItem> listed;
    // 7 and 30 share no factor, so i × 7 mod 30 visits every index once. Rows 0 to 4 hold photos
    // 0, 7, 14, 21 and 28.
    for (std::size_t i = 0; i < items.size(); ++i) listed.push_back(items[(i * 7) % items.size()]);
    return listed;
}

// Each case starts from a fresh list. The lines are cleared under the lock, so commitCounts sees
// only this case's commits.
void AnalysisRunTest::startOverOnSharedBurstPhotos() {
    host.itemList = burstPhotos();
    host.analyses = {};
    host.sharesEntries = true;
    host.reportsAnalysesRevision = true;
    host.progress = {};
    {
        std::lock_guard lock(linesMutex);
        lines.clear();
    }
    controller->cancelAIAnalysisTask();  // a new list
}

TEST_F(AnalysisRunTest, EveryRankingEqualsAFreshRankingOfTheWholeList) {
    // One step of a sequence; the ranking follows every commit (a run of
    // at most 40 photos), a cancel that recomputes and the finish.
    struct Step {
        // record commits analyses and placeholder writes processing entries. foreign writes an
        // entry around the controller. moveDate, untrust, replaceList and listTwice change the
        // list. cancel and finish end the run.
        enum Kind { record, placeholder, foreign, moveDate, untrust, replaceList, listTwice, cancel, finish } kind;
        std::vector<std::size_t> rows = {};
        // Shifts the scores, so a photo recorded again gets a different score.
        double seed = 0;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one analysis", {{Step::record, {3}}}},
        {"many, then one again with another score",
         {{Step::record, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
          {Step::record, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 5},
          {Step::record, {5}, 61},
          {Step::finish}}},
        {"placeholders, then their results",
         {{Step::placeholder, {1, 2, 3}}, {Step::record, {1}}, {Step::record, {2}, 9}, {Step::finish}}},
        {"an analysed photo moves to another burst",
         {{Step::record, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
          {Step::moveDate, {3}},
          {Step::record, {20}},
          {Step::moveDate, {20}},
          {Step::record, {3}, 3}}},
        {"a photo's date is no longer trusted",
         {{Step::record, {4, 5, 6, 7, 8}}, {Step::untrust, {5}}, {Step::record, {6}, 2}}},
        {"the list is replaced mid-run",
         {{Step::record, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
          {Step::replaceList},
          {Step::record, {0, 1}, 4},
          {Step::record, {22}, 8},
          {Step::finish}}},
        {"someone else writes an analysis",
         {{Step::record, {0, 1, 2, 3, 4, 5}}, {Step::foreign, {6, 2}}, {Step::record, {7}}, {Step::finish}}},
        {"a photo listed twice, in two bursts",
         {{Step::record, {0, 1, 2, 3}}, {Step::listTwice, {2}}, {Step::record, {2}, 11}, {Step::record, {9}}}},
        {"a cancel that recomputes",
         {{Step::placeholder, {8, 9, 10}},
          {Step::record, {8}},
          {Step::cancel},
          {Step::record, {9}, 7},
          {Step::finish}}},
    };
    // Each case runs once with and once without the host reporting its analyses revision.
    for (const bool reportsRevision : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} (revision reported: {})", c.name, reportsRevision));
            host.itemList = burstPhotos();
            host.analyses = {};
            host.reportsAnalysesRevision = reportsRevision;
            host.progress = {};
            host.progress.total = 30;
            host.progress.isActive = true;
            controller->cancelAIAnalysisTask();  // a new list: nothing kept from the last case
            std::size_t stepIndex = 0;
            for (const auto& step : c.steps) {
                SCOPED_TRACE(stepIndex++);
                // Only steps that end in a commit, a cancel or a finish rank. The effect of the
                // other steps is checked at the next ranking step.
                bool ranks = true;
                switch (step.kind) {
                case Step::record: {
                    std::vector<AIAnalysisTaskResult> batch;
                    for (const auto row : step.rows) {
                        AIAnalysisTaskResult r;
                        r.itemID = host.itemList[row].id;
                        r.analysis = ImportAIAnalysis::processing(host.itemList[row]);
                        r.analysis.status = Status::complete;
                        // Worked scores: row 3 scores 111 mod 100 = 11 with seed 0, and 14 with
                        // seed 3.
                        const double score = std::fmod(static_cast<double>(row) * 37 + step.seed, 100);
                        // Some scores tie, broken by sharpness, then by name.
                        r.analysis.scores.technicalScore = row % 5 == 0 ? 70.0 : score;
                        // Sharpness is set only on every third row, so some ties are not broken by
                        // sharpness and fall through to the name.
                        if (row % 3 == 0) r.analysis.scores.subjectSharpness = 0.01 * static_cast<double>(row);
                        batch.push_back(r);
                    }
                    // The commit lands in an active run, as a worker's result would.
                    host.progress.isActive = true;
                    controller->recordAIAnalyses(batch);
                    break;
                }
                case Step::placeholder:
                    // Placeholders write processing entries and do not rank.
                    for (const auto row : step.rows) controller->writePlaceholder(host.itemList[row]);
                    ranks = false;
                    break;
                case Step::foreign: {
                    // A record written by another part of the program (the
                    // feedback recorder), with stale burst fields.
                    auto analysis = ImportAIAnalysis::processing(host.itemList[step.rows[0]]);
                    analysis.status = Status::complete;
                    analysis.scores.technicalScore = 99;
                    analysis.burstID = "burst-9999";
                    // Written through the host, so the controller learns of this entry only from
                    // the map.
                    host.setAIAnalysis(host.itemList[step.rows[0]].id,
                                       std::make_shared<const ImportAIAnalysis>(std::move(analysis)));
                    ranks = false;
                    break;
                }
                case Step::moveDate:
                    // Into the burst of the photos around 300 s.
                    host.itemList[step.rows[0]].captureDate = Date{800'000'300.25};
                    // Bumping the items revision is how the host tells the controller its list
                    // changed.
                    ++host.itemsRevision;
                    ranks = false;
                    break;
                case Step::untrust:
                    host.itemList[step.rows[0]].captureDateSource = ImportCaptureDateSource::unknown;
                    ++host.itemsRevision;
                    ranks = false;
                    break;
                case Step::replaceList: {
                    // A rescan: reversed, five photos gone, two new ones.
                    auto items = burstPhotos();
                    std::ranges::reverse(items);
                    // Removes rows 3 to 7 of the reversed list.
                    items.erase(items.begin() + 3, items.begin() + 8);
                    // Each new photo copies a listed photo's date and date source under a new id,
                    // so it joins that photo's burst.
                    for (int n = 0; n < 2; ++n) {
                        ImportMediaItem item = items[static_cast<std::size_t>(n)];
                        item.id = item.url = "/photos/new/IMG_" + std::to_string(n) + ".JPG";
                        items.push_back(item);
                    }
                    host.itemList = items;
                    ++host.itemsRevision;
                    ranks = false;
                    break;
                }
                case Step::listTwice: {
                    // The same id again at the end, dated into another burst.
                    ImportMediaItem twin = host.itemList[step.rows[0]];
                    // 120.25 s puts the twin in the burst of photos 8 to 11.
                    twin.captureDate = Date{800'000'120.25};
                    host.itemList.push_back(twin);
                    ++host.itemsRevision;
                    ranks = false;
                    break;
                }
                case Step::cancel:
                    host.progress.isActive = true;
                    // The true argument makes the cancel rank again, so this step is checked.
                    controller->cancelAIAnalysis(std::nullopt, true);
                    break;
                case Step::finish:
                    controller->finishAIAnalysis(test::testPack());
                    break;
                }
                // Every ranking step has to equal stripping the burst fields and ranking the whole
                // list from scratch.
                if (ranks) expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);
            }
        }
    }
}

// A run asks for the list's grouping when it starts; its commits and its
// finish rank with it even when the pool has not run yet (the run makes it
// first) and the list changed since without regrouping its photos. A change
// that regroups them is grouped again off the main thread too.
TEST_F(AnalysisRunTest, ARunsRankingsUseTheGroupingMadeOffTheMainThread) {
    // groupedHere counts groupings made on the main thread. Every case expects none.
    struct Case {
        const char* name;
        bool poolFirst;
        enum Change { none, decision, date } change;
        std::size_t groupedHere;
    };
    const Case cases[] = {
        {"the pool made it before the first commit", true, Case::none, 0},
        {"the pool not yet run", false, Case::none, 0},
        {"a decision since the snapshot, the pool not yet run", false, Case::decision, 0},
        {"a decision since the snapshot, the pool first", true, Case::decision, 0},
        {"a date since the snapshot moves a photo", false, Case::date, 0},
    };
    analyzer.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOverOnSharedBurstPhotos();
        const auto before = controller->groupingsMadeHere();
        // Three of the 30 rows. Each commits on its own, because the run has fewer than 40 photos.
        controller->analyzeAIFor({host.itemList[0].id, host.itemList[5].id, host.itemList[9].id}, false);
        if (c.change == Case::decision) {
            // A rating and a pick change the photo's marks but not its date, so its burst stays
            // the same.
            ImportMediaItem item = host.itemList[4];
            item.rating = 4;
            item.isPicked = true;
            host.replaceItem(4, item);
        } else if (c.change == Case::date) {
            // The new date moves row 5 into the burst around 300 s before the pool has run.
            host.itemList[5].captureDate = Date{800'000'300.25};
            ++host.itemsRevision;
        }
        // Only the poolFirst cases let the pool make the start's grouping before the commits.
        if (c.poolFirst) groupingPool.runAll();
        ASSERT_TRUE(runToFinish());
        EXPECT_EQ(controller->groupingsMadeHere() - before, c.groupedHere);
        // One result per commit, so the processed counts go 1, 2, 3.
        EXPECT_EQ(commitCounts(), (std::vector<std::int64_t>{1, 2, 3}));
        expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);
        // Three of the 30 listed photos were asked for, so 27 remain.
        EXPECT_TRUE(host.statusText.starts_with("AI analysis: 3/30 photos processed; 27 remaining")) << host.statusText;
        // The pool's task, run late, finds the grouping made.
        groupingPool.runAll();
        EXPECT_EQ(controller->groupingsMadeHere() - before, c.groupedHere);
    }
}

// A capture date read mid-run moves an analysed photo to another burst: the
// next ranking finds the grouping no longer stands and waits for a new one
// made off the main thread (by the pool, or by the run before its next
// commit); the commits, their order and the status lines are those of a run
// without the wait, and every ranking ends equal to a whole-list ranking.
// Changed before the finish, the finish line waits for the ranking too, and
// gives way to a status line written meanwhile (it would have come after).
TEST_F(AnalysisRunTest, ADateReadMidRunIsRegroupedOffTheMainThread) {
    const struct {
        const char* name;
        std::size_t afterCommit;  // the date changes once this many commits ran
        bool poolFirst;           // the pool makes the new grouping before the next commit
        bool statusMeanwhile = false;
    } cases[] = {
        {"between commits, the pool first", 1, true},
        {"between commits, the run first", 1, false},
        {"after the last commit, before the finish", 3, true},
        {"after the last commit, a status line while the finish waits", 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOverOnSharedBurstPhotos();
        const auto before = controller->groupingsMadeHere();
        // Rows of the three photos asked for, committed one at a time.
        const std::vector<std::size_t> rows = {0, 5, 9};
        controller->analyzeAIFor({host.itemList[rows[0]].id, host.itemList[rows[1]].id, host.itemList[rows[2]].id},
                                 false);
        // The pool makes the start's grouping before any result is released.
        groupingPool.runAll();
        for (std::size_t commit = 1; commit <= rows.size(); ++commit) {
            // One result is released per loop turn, so each turn makes one commit.
            analyzer.release();
            ASSERT_TRUE(main.runUntil([&] { return commitCounts().size() == commit; }));
            if (commit != c.afterCommit) {
                // Commits with no date change are checked right away against a fresh ranking.
                expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);
                continue;
            }
            // The photo of the first (or last) commit, into the burst around 300 s.
            host.itemList[rows[commit - 1]].captureDate = Date{800'000'300.25};
            ++host.itemsRevision;
            // Between commits, the next commit arrives first and the status stays the running one.
            if (commit < rows.size()) {
                analyzer.release();
                ASSERT_TRUE(main.runUntil([&] { return commitCounts().size() == commit + 1; }));
                ++commit;
                EXPECT_TRUE(host.statusText.starts_with("Analyzing AI ")) << host.statusText;
            } else {
                // The finish arrives and waits for the new grouping.
                ASSERT_TRUE(main.runUntil([&] { return groupingPool.pendingCount() > 0; }));
                main.runPending();
                EXPECT_TRUE(linesStartingWith("ai_analysis_finished").empty());
                EXPECT_TRUE(host.progress.isActive);
                EXPECT_TRUE(host.statusText.starts_with("Analyzing AI ")) << host.statusText;
                // A status line set while the finish is waiting.
                if (c.statusMeanwhile) host.setStatus("Picked 1 photo.");
            }
            if (c.poolFirst) {
                // The next photo's placeholder (posted as its analysis
                // starts) lands first, so the ranking covers it too.
                if (commit < rows.size()) ASSERT_TRUE(analyzer.waitStarted(commit + 1));
                // Delivers the placeholder, makes the grouping on the pool, then delivers the
                // ranking that the grouping lets through.
                main.runPending();
                groupingPool.runAll();
                main.runPending();
                expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);
            }
        }
        ASSERT_TRUE(runToFinish());
        // No case grouped anything on the main thread.
        EXPECT_EQ(controller->groupingsMadeHere(), before);
        EXPECT_EQ(commitCounts(), (std::vector<std::int64_t>{1, 2, 3}));
        expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);
        EXPECT_FALSE(host.progress.isActive);
        // The waiting finish gives way to the status line written meanwhile.
        if (c.statusMeanwhile)
            EXPECT_EQ(host.statusText, "Picked 1 photo.");
        else
            EXPECT_TRUE(host.statusText.starts_with("AI analysis: 3/30 photos processed; 27 remaining"))
                << host.statusText;
        // A late run of the pool finds nothing left to group.
        groupingPool.runAll();
        main.runPending();
        EXPECT_EQ(controller->groupingsMadeHere(), before);
    }
}

TEST_F(AnalysisRunTest, ARankingWithNothingChangedWritesNothingAndOneCommitRanksOnlyItsBursts) {
    host.itemList = burstPhotos();
    host.reportsAnalysesRevision = true;
    host.progress.total = 30;
    host.progress.isActive = true;
    std::vector<AIAnalysisTaskResult> batch;
    // Every row goes into one commit, with scores 0, 3, 6 and so on by row.
    for (std::size_t row = 0; row < host.itemList.size(); ++row) {
        AIAnalysisTaskResult r;
        r.itemID = host.itemList[row].id;
        r.analysis = ImportAIAnalysis::processing(host.itemList[row]);
        r.analysis.status = Status::complete;
        r.analysis.scores.technicalScore = static_cast<double>(row * 3);
        batch.push_back(r);
    }
    controller->recordAIAnalyses(batch);
    expectSameAnalyses(freshRanking(host.itemList, host.analyses), host.analyses);

    // The finish right after changes nothing: the map is not written again.
    const auto writes = host.wholeMapWrites;
    controller->finishAIAnalysis(test::testPack());
    // A finish whose ranking gives the same fields does not write the map.
    EXPECT_EQ(host.wholeMapWrites, writes);

    // A mark behind the controller's back (no revision) in one burst, then a
    // commit of a photo of another burst: only that burst is ranked again.
    const auto& untouched = host.itemList[0];
    const auto& committed = host.itemList[1];
    // Rows 0 and 1 hold photos 0 and 7, which lie in the bursts at 0 s and 60 s.
    ASSERT_NE(host.analyses.at(untouched.id)->burstID, host.analyses.at(committed.id)->burstID);
    auto marked = *host.analyses.at(untouched.id);
    // 99 can only remain if row 0's burst is not ranked again.
    marked.burstSize = 99;
    host.analyses[untouched.id] = std::make_shared<const ImportAIAnalysis>(marked);
    host.progress.isActive = true;
    // Committing row 1 again ranks only the 60 s burst. There is one whole-map write, and row 0
    // keeps 99.
    controller->recordAIAnalyses({batch[1]});
    EXPECT_EQ(host.wholeMapWrites, writes + 1);
    EXPECT_EQ(host.analyses.at(untouched.id)->burstSize, 99);
    EXPECT_EQ(*host.analyses.at(committed.id), *freshRanking(host.itemList, host.analyses).at(committed.id));
}

TEST_F(AnalysisRunTest, RefusalsAndTheNoPackPath) {
    // With an empty list the start refuses without counting a recovery cancel.
    controller->analyzeAI(std::nullopt, false);
    EXPECT_EQ(host.statusText, "No photos available for AI scoring.");
    EXPECT_EQ(host.recoveryCancels, 0);

    host.itemList = photos(3);
    const Uuid id = host.runID;
    // A selection that names no listed photo refuses, counts one recovery cancel, and writes
    // nothing.
    controller->analyzeAI(std::vector<fs::path>{"/elsewhere/a.jpg"}, false);
    EXPECT_EQ(host.statusText, "No active photos need AI scoring.");
    EXPECT_EQ(host.recoveryCancels, 1);
    EXPECT_EQ(host.analysesRevision, 0);
    EXPECT_EQ(host.runID, id);

    pack.reset();
    // Advancing the clock gives the stamps a value that the progress check below can compare.
    clock.advance(5s);
    // Row 0 named twice still gives one record, so two records in all.
    controller->analyzeAI(std::vector<fs::path>{host.itemList[2].id, host.itemList[0].id, host.itemList[0].id}, false);
    EXPECT_EQ(host.statusText, "Could not analyze: no verified Zuzazade Zidev model pack is active.");
    EXPECT_EQ(host.analysesRevision, 2) << "one per photo";
    EXPECT_EQ(host.analysisNotifications, 1) << "all records are written as one change";
    EXPECT_EQ(host.batchWrites, 1);
    EXPECT_EQ(host.runID, id) << "no run was going";
    const auto& failure = *host.analyses.at(host.itemList[0].id);
    EXPECT_EQ(failure.status, Status::retryableFailure);
    EXPECT_TRUE(failure.errorMessage && failure.errorMessage->find("The injected model provider returned no pack.") !=
                                            std::string::npos);
    // Total, processed and failed are 2, nothing is active, and both stamps are at the current
    // clock.
    ImportAIProgress expected{2, 2, 0, 2, 0, false, clock.now(), clock.now()};
    EXPECT_EQ(host.progress, expected);
    EXPECT_TRUE(linesStartingWith("ai_analysis").empty());
    EXPECT_EQ(host.wholeListReads, 0) << "photos are chosen by row, the list is never copied whole";
}

TEST_F(AnalysisRunTest, NoPackWhileARunGoesStopsThatRunBeforeWritingTheFailures) {
    host.itemList = photos(2);
    // A start without a pack while a run goes stops that run first: the run id is renewed, and
    // results released afterwards commit nothing.
    controller->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(analyzer.waitStarted(1));
    EXPECT_EQ(host.wholeListReads, 0) << "a run starts from its rows";
    const Uuid running = host.runID;
    pack.reset();
    controller->analyzeAI(std::nullopt, false);
    EXPECT_NE(host.runID, running);
    const auto revision = host.analysesRevision;
    analyzer.open();
    // Waiting for the run pool lets the stopped run send whatever it would. Draining the queue
    // then shows that nothing of it is applied.
    runPool.waitIdle();
    main.runPending();
    EXPECT_EQ(host.analysesRevision, revision) << "the stopped run commits nothing over the failure records";
    EXPECT_EQ(host.analyses.at(host.itemList[1].id)->status, Status::retryableFailure);
}

// However large the selection: the stopped run's progress record is
// replaced in the same turn, with the records.
TEST_F(AnalysisRunTest, ALargeNoPackSelectionWhileARunGoesIsWrittenAtOnce) {
    // At this size the no-pack records would otherwise be made on the pool. With a run going, they
    // are written within the same call.
    const std::size_t n = AnalysisRunController::noPackBackgroundMinimum;
    host.itemList = photos(n);
    controller->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(analyzer.waitStarted(1));
    pack.reset();
    controller->analyzeAI(std::nullopt, false);
    EXPECT_EQ(host.analysesRevision, static_cast<std::int64_t>(n));
    EXPECT_EQ(host.batchWrites, 1);
    EXPECT_FALSE(host.progress.isActive);
    EXPECT_EQ(host.progress.failed, static_cast<std::int64_t>(n));
    EXPECT_EQ(host.statusText, "Could not analyze: no verified Zuzazade Zidev model pack is active.");
    analyzer.open();
    runPool.waitIdle();
    main.runPending();
    EXPECT_EQ(host.analysesRevision, static_cast<std::int64_t>(n)) << "nothing arrives later";
}

// A large selection without a pack: the records are made on the run pool
// and written as one change when ready; whatever the controller is asked
// next finds them written first, as if written at once; a status line
// written meanwhile stands; a new scan drops them.
TEST_F(AnalysisRunTest, ALargeNoPackSelectionIsWrittenWhenMadeOrBeforeWhateverComesNext) {
    // The gated service holds record making on the run pool until the gate is released, so
    // `meanwhile` runs while the records are still pending.
    const std::size_t n = AnalysisRunController::noPackBackgroundMinimum;
    struct Case {
        std::string name;
        std::function<void()> meanwhile;
        bool written;
        std::string status;
    };
    const std::string noPack = "Could not analyze: no verified Zuzazade Zidev model pack is active.";
    const std::vector<Case> cases{
        {"nothing", [] {}, true, noPack},
        {"a cancel (nothing runs, so it changes nothing)",
         [&] {
             controller->cancelAIAnalysis(std::nullopt, true);
             EXPECT_EQ(host.batchWrites, 1) << "written before the cancel";
         },
         true, noPack},
        {"another selection without a pack",
         [&] {
             controller->analyzeAI(std::vector<fs::path>{host.itemList[5].id}, false);
             EXPECT_EQ(host.batchWrites, 2) << "the first, then the second";
         },
         true, noPack},
        {"a status line written meanwhile", [&] { host.setStatus("Opened burst 3."); }, true, "Opened burst 3."},
        {"a new scan",
         [&] {
             controller->cancelAIAnalysisTask();
             host.renewActiveAIAnalysisID();
         },
         false, "Ready"},
    };
    // The unwrapped service, wrapped again with a fresh gate for each case.
    const auto real = controller->services().unavailableModelPackAnalysis;
    // A host that lends its entries hands the whole list over as they are:
    // the pool (or the settling call) reads the photos from them.
    for (const bool lends : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (lends ? ", entries lent" : ""));
        // A fresh host for each case, while the controller stays the same.
        host = test::FakeRunHost{};
        host.itemList = photos(n);
        host.sharesEntries = lends;
        pack.reset();
        test::PoolGate gate;
        controller->services().unavailableModelPackAnalysis = gate.wrap(real);
        // Moves the clock past zero, so the stamps written later can be checked.
        clock.advance(5s);
        controller->analyzeAI(std::nullopt, false);
        // The records are still pending: nothing is written and the status is unchanged.
        EXPECT_EQ(host.analysesRevision, 0) << "not made on the main thread";
        EXPECT_EQ(host.statusText, "Ready");
        c.meanwhile();
        // Releasing the gate, then draining the pool and the main queue, delivers the pool's
        // result.
        gate.release();
        runPool.waitIdle();
        main.runPending();

        // A new scan drops the pending records, so the map, the progress and the status stay as a
        // new host has them.
        if (!c.written) {
            EXPECT_EQ(host.analysesRevision, 0);
            EXPECT_TRUE(host.analyses.empty());
            EXPECT_EQ(host.progress, ImportAIProgress{});
            EXPECT_EQ(host.statusText, c.status);
            continue;
        }
        EXPECT_GE(host.analysesRevision, static_cast<std::int64_t>(n)) << "one per photo";
        // Each selection writes one batch and sends one notification.
        EXPECT_EQ(host.batchWrites, host.analysisNotifications) << "each selection notifies once";
        ASSERT_EQ(host.analyses.size(), n);
        for (const auto& item : host.itemList) {
            const auto& record = *host.analyses.at(item.id);
            EXPECT_EQ(record.status, Status::retryableFailure);
            EXPECT_EQ(record.sourceCacheKey, item.cacheRevisionKey);
        }
        EXPECT_TRUE(host.analyses.at(host.itemList[0].id)->errorMessage->ends_with(
            "The injected model provider returned no pack."));
        EXPECT_EQ(host.statusText, c.status);
        EXPECT_FALSE(host.progress.isActive);
        EXPECT_EQ(host.progress.failed, host.progress.total);
        const auto writes = host.batchWrites;
        main.runPending();
        EXPECT_EQ(host.batchWrites, writes) << "the pool's late result writes nothing again";
    }
}

// Records made on the pool are written a slice per main-thread turn; the
// progress and the status line come once, with the last slice, as a write
// at once would leave them.
TEST_F(AnalysisRunTest, ALargeNoPackSelectionIsWrittenASlicePerTurnAndFinishedOnce) {
    // Worked numbers: with n = 2 × slice + 7 the writes are slice, slice and then 7 rows, three
    // batch writes in all.
    const std::size_t slice = AnalysisRunController::noPackSliceRows;
    const std::size_t n = 2 * slice + 7;
    host.itemList = photos(n);
    pack.reset();
    clock.advance(5s);
    controller->analyzeAI(std::nullopt, false);
    for (const std::int64_t turn : {1, 2}) {
        const std::size_t written = static_cast<std::size_t>(turn) * slice;
        // Waits for each slice's own turn on the main queue.
        ASSERT_TRUE(main.runUntil([&] { return host.batchWrites == turn; }));
        EXPECT_EQ(host.analysesRevision, static_cast<std::int64_t>(written)) << "one slice per turn";
        EXPECT_EQ(host.analyses.size(), written);
        EXPECT_TRUE(host.progressLog.empty()) << "no progress before the last slice";
        EXPECT_EQ(host.statusText, "Ready");
        // Pending writes remain until the last slice has been written.
        EXPECT_TRUE(controller->hasPendingWrites());
    }
    ASSERT_TRUE(main.runUntil([&] { return !controller->hasPendingWrites(); }));
    EXPECT_EQ(host.batchWrites, 3);
    ASSERT_EQ(host.analyses.size(), n);
    for (const auto& item : host.itemList) {
        const auto& record = *host.analyses.at(item.id);
        EXPECT_EQ(record.status, Status::retryableFailure);
        EXPECT_EQ(record.sourceCacheKey, item.cacheRevisionKey);
    }
    // The progress is written once, together with the last slice.
    ASSERT_EQ(host.progressLog.size(), 1U);
    ImportAIProgress expected;
    expected.total = expected.processed = expected.failed = static_cast<std::int64_t>(n);
    expected.startedAt = expected.updatedAt = clock.now();
    EXPECT_EQ(host.progress, expected);
    EXPECT_EQ(host.statusText, "Could not analyze: no verified Zuzazade Zidev model pack is active.");
    main.runPending();
    EXPECT_EQ(host.batchWrites, 3) << "nothing written again";
}

// Whatever comes between two slices: a new scan drops the slices left; a
// cancel or another start first writes them all at once, with the progress
// and the status line, as it writes records still being made.
TEST_F(AnalysisRunTest, ANoPackWriteInterruptedBetweenSlicesIsDroppedByAScanAndFinishedByAnyOtherCall) {
    const std::size_t slice = AnalysisRunController::noPackSliceRows;
    const std::size_t n = 2 * slice + 7;
    const std::string noPack = "Could not analyze: no verified Zuzazade Zidev model pack is active.";
    struct Case {
        std::string name;
        std::function<void()> meanwhile;
        std::int64_t batches;  // the first slice's, the rest's if finished, the call's own
        std::string status;
    };
    // A scan or a new run id on its own drops the rest. Every other call writes the rest first and
    // then does its own work.
    const std::vector<Case> cases{
        {"a new scan",
         [&] {
             controller->cancelAIAnalysisTask();
             host.renewActiveAIAnalysisID();
         },
         1, "Ready"},
        {"a new run id alone", [&] { host.renewActiveAIAnalysisID(); }, 1, "Ready"},
        {"a cancel", [&] { controller->cancelAIAnalysis(std::nullopt, true); }, 2, noPack},
        {"another selection without a pack",
         [&] { controller->analyzeAI(std::vector<fs::path>{host.itemList[n - 1].id}, false); }, 3, noPack},
        {"a run with a pack",
         [&] {
             pack = test::testPack();
             // A start with a pack, then a cancel with its own text, which becomes the status.
             controller->analyzeAI(std::vector<fs::path>{host.itemList[0].id}, false);
             controller->cancelAIAnalysis(std::string("Stopped."), false);
         },
         2, "Stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = test::FakeRunHost{};
        host.itemList = photos(n);
        pack.reset();
        controller->analyzeAI(std::nullopt, false);
        // The first slice is written before `meanwhile` runs.
        ASSERT_TRUE(main.runUntil([&] { return host.batchWrites == 1; }));
        ASSERT_EQ(host.analysesRevision, static_cast<std::int64_t>(slice));
        c.meanwhile();
        // Lets the run from the last case end before the checks.
        analyzer.open();
        runPool.waitIdle();
        main.runPending();
        EXPECT_FALSE(controller->hasPendingWrites());
        EXPECT_EQ(host.statusText, c.status);
        EXPECT_EQ(host.batchWrites, c.batches);
        // One batch write means that only the first slice was ever written.
        if (c.batches == 1) {
            EXPECT_EQ(host.analysesRevision, static_cast<std::int64_t>(slice)) << "the rest is dropped";
            EXPECT_EQ(host.analyses.size(), slice);
            EXPECT_TRUE(host.progressLog.empty());
            continue;
        }
        // The rest at once, then the progress of the whole selection, before the call's own writes.
        ASSERT_FALSE(host.progressLog.empty());
        EXPECT_EQ(host.progressLog.front().failed, static_cast<std::int64_t>(n));
        ASSERT_EQ(host.analyses.size(), n);
        for (const auto& item : host.itemList)
            EXPECT_EQ(host.analyses.at(item.id)->status, Status::retryableFailure) << item.id;
    }
}

// A start with a pack right after a large selection without one: the
// failure records come first, then the run supersedes them as it would.
TEST_F(AnalysisRunTest, ARunStartedBeforeTheNoPackRecordsAreMadeFollowsThem) {
    const std::size_t n = AnalysisRunController::noPackBackgroundMinimum;
    host.itemList = photos(n);
    pack.reset();
    test::PoolGate gate;
    // Without a pack, the records wait behind the gate on the pool.
    controller->services().unavailableModelPackAnalysis = gate.wrap(controller->services().unavailableModelPackAnalysis);
    controller->analyzeAI(std::nullopt, false);
    const Uuid asked = host.runID;
    pack = test::testPack();
    // Starting a run with a pack writes the held records first, within this call, and then starts
    // the run.
    controller->analyzeAI(std::vector<fs::path>{host.itemList[0].id}, false);
    EXPECT_EQ(host.batchWrites, 1);
    EXPECT_EQ(host.analysesRevision, static_cast<std::int64_t>(n));
    EXPECT_NE(host.runID, asked);
    EXPECT_EQ(host.statusText, "Preparing AI models for 1 photos...");
    EXPECT_EQ(host.progress.total, 1);
    // The pool's own result, released late, writes nothing more.
    gate.release();
    analyzer.open();
    ASSERT_TRUE(runToFinish());
    EXPECT_EQ(host.batchWrites, 1);
    // Row 0 gets the run's analysis, and row 1 keeps its failure record.
    EXPECT_EQ(host.analyses.at(host.itemList[0].id)->modelVersion, "model-1");
    EXPECT_EQ(host.analyses.at(host.itemList[1].id)->status, Status::retryableFailure);
}

// Sizes 3, 10 and 45 give runs of 1, 2 and 4 workers.
class AnalysisRunSupersessionTest : public AnalysisRunTest, public ::testing::WithParamInterface<std::size_t> {};

// With 1, 2 and 4 workers: a second run and a cancel supersede a run; its
// later batches and its finish change nothing.
TEST_P(AnalysisRunSupersessionTest, LaterBatchesAndTheFinishOfASupersededRunChangeNothing) {
    const std::size_t n = GetParam();
    const auto workers = static_cast<std::size_t>(AnalysisRunController::parameters(n).workers);
    host.itemList = photos(n);
    analyzer.modelVersion = "model-A";
    controller->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(analyzer.waitStarted(workers));
    // Delivers the first run's placeholders to the host.
    main.runPending();

    secondAnalyzer.modelVersion = "model-B";
    // The second run uses another analyser, whose model version tells its analyses apart from the
    // first run's.
    controller->services().aiAnalyzer = secondAnalyzer.function();
    controller->analyzeAI(std::nullopt, false);
    analyzer.open();  // the first run's workers end now, after the second started
    secondAnalyzer.open();
    ASSERT_TRUE(runToFinish());
    workerPool.waitIdle();
    runPool.waitIdle();
    main.runPending();
    // Only the second run's finish is logged.
    EXPECT_EQ(linesStartingWith("ai_analysis_finished").size(), 1u);
    for (const auto& item : host.itemList) EXPECT_EQ(host.analyses.at(item.id)->modelVersion, "model-B");

    // A cancel supersedes the same way.
    test::GatedAnalyzer third;
    controller->services().aiAnalyzer = third.function();
    // A forced third run, whose placeholders stand in for the model-B entries while it runs.
    controller->analyzeAI(std::nullopt, true);
    ASSERT_TRUE(third.waitStarted(workers));
    main.runPending();
    // Cancelling before any result gives a count of 0 of n.
    controller->cancelAIAnalysis(std::nullopt, false);
    const auto revision = host.analysesRevision;
    const auto status = host.statusText;
    EXPECT_EQ(status, fmt::format("AI analysis canceled: 0/{} processed.", n));
    third.open();
    workerPool.waitIdle();
    runPool.waitIdle();
    main.runPending();
    // Results released after the cancel change neither the analyses nor the status.
    EXPECT_EQ(host.analysesRevision, revision);
    EXPECT_EQ(host.statusText, status);
    EXPECT_EQ(linesStartingWith("ai_analysis_finished").size(), 1u);
    // The forced run's placeholders gave way to the analyses they replaced.
    for (const auto& item : host.itemList) EXPECT_EQ(host.analyses.at(item.id)->modelVersion, "model-B");
}

INSTANTIATE_TEST_SUITE_P(Workers, AnalysisRunSupersessionTest, ::testing::Values(3, 10, 45));

TEST_F(AnalysisRunTest, CancelTexts) {
    // With no active progress, the cancel leaves the status as it was.
    controller->cancelAIAnalysis(std::nullopt, false);
    EXPECT_EQ(host.statusText, "Ready") << "nothing to cancel";

    // With a total of 0 the count is left out of the text, and a message passed in replaces the
    // count text.
    const struct {
        std::int64_t total, processed;
        std::optional<std::string> message;
        std::string expected;
    } cases[] = {
        {50, 12, std::nullopt, "AI analysis canceled: 12/50 processed."},
        {0, 0, std::nullopt, "AI analysis canceled."},
        {50, 12, "Paused while you review.", "Paused while you review."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        host.progress = {};
        host.progress.total = c.total;
        host.progress.processed = c.processed;
        host.progress.isActive = true;
        const Uuid before = host.runID;
        controller->cancelAIAnalysis(c.message, false);
        EXPECT_EQ(host.statusText, c.expected);
        EXPECT_FALSE(host.progress.isActive);
        EXPECT_EQ(host.progress.processed, c.processed);
        // Each cancel of active progress renews the run id.
        EXPECT_NE(host.runID, before);
    }
}

TEST_F(AnalysisRunTest, CancelAfterAFinishedRunReplacesTheFinishLine) {
    host.itemList = photos(2);
    analyzer.open();
    controller->analyzeAI(std::nullopt, false);
    ASSERT_TRUE(runToFinish());
    // After its finish, the run is still held as the controller's task.
    ASSERT_TRUE(controller->hasAIAnalysisTask());
    // Cancelling the finished run replaces its finish line with the count.
    controller->cancelAIAnalysis(std::nullopt, true);
    EXPECT_EQ(host.statusText, "AI analysis canceled: 2/2 processed.");
    EXPECT_FALSE(controller->hasAIAnalysisTask());
    // No task is left, so a second cancel changes nothing, including the status text.
    controller->cancelAIAnalysis("again", false);
    EXPECT_EQ(host.statusText, "AI analysis canceled: 2/2 processed.");
}

TEST_F(AnalysisRunTest, FinishLinesOfTheTable) {
    const auto p = test::testPack();
    // A photo with a verified canonical identity.
    auto verified = [&](std::size_t i) {
        ImportMediaItem item;
        item.id = item.url = "/photos/F" + std::to_string(1000 + i) + ".JPG";
        item.cacheRevisionKey = "key-" + std::to_string(i);
        item.stablePhotoID = test::stableID('a');
        item.identityStatus = ImportPhotoIdentityStatus::verified;
        item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        item.assetSHA256 = std::string(64, 'd');
        return item;
    };
    // The first `settled` photos are complete and the rest are still processing. The first
    // `unverified` photos claim no identity.
    const struct {
        std::size_t photos, settled, unverified;
        std::int64_t cached, failed, degraded;
        std::string expected;
    } cases[] = {
        {20, 20, 0, 3, 0, 0, "AI complete: 20/20 photos ready, 3 from cache."},
        {20, 15, 0, 3, 0, 0,
         "AI analysis: 15/20 photos processed; 5 remaining are queued automatically, 3 from cache."},
        {10, 10, 4, 0, 0, 1,
         "AI analysis finished: 10/10 photos processed, 1 partial, 4 not cached because stable photo identity was "
         "unavailable."},
        {12, 12, 0, 0, 2, 0, "AI analysis finished: 12/12 photos processed, 2 unreadable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        host.itemList.clear();
        host.analyses.clear();
        for (std::size_t i = 0; i < c.photos; ++i) {
            auto item = verified(i);
            // Dropping to unknown status is what the finish line counts as "not cached because
            // stable photo identity was unavailable".
            if (i < c.unverified) item.identityStatus = ImportPhotoIdentityStatus::unknown;
            auto a = ImportAIAnalysis::processing(item);
            a.status = i < c.settled ? Status::complete : Status::processing;
            a.scores.technicalScore = 5;
            host.analyses[item.id] = std::make_shared<const ImportAIAnalysis>(a);
            host.itemList.push_back(item);
        }
        host.progress = {};
        host.progress.total = static_cast<std::int64_t>(c.photos);
        host.progress.processed = static_cast<std::int64_t>(c.settled);
        host.progress.cached = c.cached;
        host.progress.failed = c.failed;
        host.progress.degraded = c.degraded;
        host.progress.isActive = true;
        controller->finishAIAnalysis(p);
        EXPECT_EQ(host.statusText, c.expected);
        EXPECT_FALSE(host.progress.isActive);
    }
    // After the last case the progress has no start stamp, so elapsed and rate print as -1.
    EXPECT_EQ(linesStartingWith("ai_analysis_finished").back(),
              "ai_analysis_finished total=12 processed=12 cached=0 failed=2 current_ready=0 remaining=0 "
              "elapsed_ms=-1 rate=-1.0");
}

TEST_F(AnalysisRunTest, TheCommitChecksEveryClaimedIdentityOnceMore) {
    using Identity = ImportPhotoIdentityStatus;
    const std::string canonical(kCanonicalVisualAlgorithmVersion);
    // A verified claim stays verified only when both the registry and the binding check agree. A
    // failed proof or a registry that no longer confirms gives a retryable failure. Unknown and
    // ambiguous claims pass through as complete.
    const struct {
        const char* name;
        Identity claimed;
        bool withProof;
        Identity registryStatus;  // status(id, sha)
        Identity bindingAnswer;   // proof validation / re-verification
        Identity expectedItemStatus;
        std::optional<std::string> expectedMessage;  // none: the analysis as built
    } cases[] = {
        {"proved", Identity::verified, true, Identity::verified, Identity::verified, Identity::verified, std::nullopt},
        {"re-verified without proof", Identity::verified, false, Identity::verified, Identity::verified,
         Identity::verified, std::nullopt},
        {"proof no longer valid", Identity::verified, true, Identity::verified, Identity::unknown, Identity::unknown,
         "Source changed before AI results were committed; rescan before retrying."},
        {"proof now ambiguous", Identity::verified, true, Identity::verified, Identity::ambiguous, Identity::ambiguous,
         "Photo identity became ambiguous before AI results were committed."},
        {"registry no longer confirms", Identity::verified, true, Identity::unknown, Identity::verified,
         Identity::unknown, "Source changed before AI results were committed; rescan before retrying."},
        {"claims nothing", Identity::unknown, false, Identity::verified, Identity::verified, Identity::unknown,
         std::nullopt},
        {"ambiguous claim", Identity::ambiguous, false, Identity::verified, Identity::verified, Identity::ambiguous,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.itemList = photos(1);
        host.analyses.clear();
        host.progress = {};
        host.progress.total = 1;
        host.progress.isActive = true;
        registry->idStatus = c.registryStatus;
        registry->answer = c.bindingAnswer;
        AIAnalysisTaskResult r;
        r.itemID = host.itemList[0].id;
        r.identityStatus = c.claimed;
        // Only a verified claim carries an id and a content hash.
        if (c.claimed == Identity::verified) {
            r.stablePhotoID = test::stableID('a');
            r.assetSHA256 = std::string(64, 'd');
        }
        // Every claim except unknown names the canonical algorithm version.
        if (c.claimed != Identity::unknown) r.identityAlgorithmVersion = canonical;
        if (c.withProof) r.identityBindingProof = test::FakeIdentityRegistry::makeProof();
        r.analysis = ImportAIAnalysis::processing(host.itemList[0]);
        r.analysis.status = Status::complete;
        // A cache identity is set, so the failing cases can show it cleared.
        r.analysis.cacheIdentity = ImportAIAnalysisCacheIdentity{};
        const auto revision = host.itemsRevision;
        controller->recordAIAnalyses({r});

        const auto& item = host.itemList[0];
        EXPECT_EQ(item.identityStatus, c.expectedItemStatus);
        // At least four item revisions, one for each identity field written.
        EXPECT_GE(host.itemsRevision - revision, 4) << "each identity field is its own write";
        const bool verified = c.expectedItemStatus == Identity::verified;
        EXPECT_EQ(item.stablePhotoID.has_value(), verified);
        EXPECT_EQ(item.assetSHA256.has_value(), verified);
        // An ambiguous result keeps its algorithm version, and an unknown result keeps none.
        EXPECT_EQ(item.identityAlgorithmVersion.has_value(), c.expectedItemStatus != Identity::unknown);
        const auto& committed = *host.analyses.at(item.id);
        if (c.expectedMessage) {
            EXPECT_EQ(committed.status, Status::retryableFailure);
            EXPECT_EQ(committed.errorMessage, c.expectedMessage);
            EXPECT_FALSE(committed.cacheIdentity);
            EXPECT_EQ(host.progress.failed, 1);
        } else {
            EXPECT_EQ(committed.status, Status::complete);
            EXPECT_EQ(host.progress.failed, 0);
        }
        // A failed check still counts the photo as processed.
        EXPECT_EQ(host.progress.processed, 1);
        EXPECT_TRUE(host.progress.startedAt);
    }
}

TEST_F(AnalysisRunTest, AProvedCommitRekeysTheMarksAndCopiesThemIntoThePhoto) {
    // A real file on disk, so the culling store has an existing path to work with.
    const auto path = temp.path() / "photos" / "a.jpg";
    fs::create_directories(path.parent_path());
    test::writeFile(path, "pixels");
    ImportMediaItem item;
    item.id = item.url = path;
    item.cacheRevisionKey = "key-a";
    host.itemList = {item};
    host.progress.total = 1;
    host.progress.isActive = true;
    ImportCullingState marks;
    marks.sourceCacheKey = item.cacheRevisionKey;
    marks.sourcePath = path.string();
    marks.rating = 4;
    marks.isPicked = true;
    // The marks are stored under the photo's cache key before its identity is proved.
    culling->recordMarks(marks, false);

    AIAnalysisTaskResult r;
    r.itemID = item.id;
    r.identityStatus = ImportPhotoIdentityStatus::verified;
    r.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    r.stablePhotoID = test::stableID('a');
    r.assetSHA256 = std::string(64, 'd');
    r.identityBindingProof = test::FakeIdentityRegistry::makeProof();
    r.analysis = ImportAIAnalysis::processing(item);
    // Degraded and cached, so both counters show up in the progress.
    r.analysis.status = Status::degraded;
    r.cached = true;
    const auto revision = host.itemsRevision;
    controller->recordAIAnalyses({r});
    EXPECT_EQ(host.itemList[0].rating, 4);
    EXPECT_TRUE(host.itemList[0].isPicked);
    // The proved commit counts seven item revisions, covering the identity fields and the copied
    // marks.
    EXPECT_EQ(host.itemsRevision - revision, 7);
    EXPECT_EQ(host.progress.cached, 1);
    EXPECT_EQ(host.progress.degraded, 1);
    // The marks are accepted under either the stable-id key or the cache key.
    EXPECT_TRUE(culling->load("photo-id:" + test::stableID('a'), path.string()) ||
                culling->load(item.cacheRevisionKey, path.string()));
}


// The calling thread's name (the pools name their threads).
std::string currentThreadName() {
    // Linux limits thread names to 16 bytes including the terminator, so this buffer holds any
    // name.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// A photo that claims a verified current identity.
ImportMediaItem claimingPhoto(const fs::path& path, char c) {
    // Every identity field is built from the one character, so photos built with different
    // characters differ in all of them.
    ImportMediaItem item;
    item.id = item.url = path;
    item.cacheRevisionKey = std::string("key-") + c;
    item.stablePhotoID = test::stableID(c);
    item.assetSHA256 = std::string(64, c);
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return item;
}

// A run checks its batches' identities (and re-keys the marks) on its own
// thread against the photos as it copied them; the main thread applies the
// outcome only to a photo still at that revision. A photo rescanned
// meanwhile keeps its fields and stays pending.
TEST_F(AnalysisRunTest, ARunChecksItsBatchesOffTheMainThreadAndDropsAPhotoChangedSince) {
    std::vector<ImportMediaItem> items;
    for (const char c : {'a', 'b'}) {
        const auto path = temp.path() / "photos" / (std::string(1, c) + ".jpg");
        fs::create_directories(path.parent_path());
        test::writeFile(path, std::string("pixels ") + c);
        items.push_back(claimingPhoto(path, c));
        ImportCullingState marks;
        marks.sourceCacheKey = items.back().cacheRevisionKey;
        marks.sourcePath = path.string();
        marks.rating = 4;
        marks.isPicked = true;
        // Marks with a rating of 4 and a pick, stored under each photo's cache key.
        culling->recordMarks(marks, false);
    }
    host.itemList = items;
    std::mutex threadsMutex;
    std::vector<std::string> checkThreads;
    bool onTestThread = false;
    const auto testThread = std::this_thread::get_id();
    // Runs on every binding check and records whether it ran on the test thread, together with the
    // name of the thread it ran on.
    registry->onBindingCheck = [&] {
        std::lock_guard lock(threadsMutex);
        onTestThread = onTestThread || std::this_thread::get_id() == testThread;
        checkThreads.push_back(currentThreadName());
    };

    controller->analyzeAI(std::nullopt, false);
    // The second photo is rescanned right after the start, so the run's copy holds key-b while the
    // host now holds key-b2.
    ImportMediaItem rescanned = items[1];
    rescanned.cacheRevisionKey = "key-b2";
    host.replaceItem(1, rescanned);
    analyzer.open();
    ASSERT_TRUE(runToFinish());
    workerPool.waitIdle();
    runPool.waitIdle();
    registry->onBindingCheck = nullptr;

    EXPECT_FALSE(onTestThread);
    EXPECT_TRUE(std::ranges::any_of(checkThreads, [](const std::string& n) { return n.starts_with("test-ai-run"); }))
        << "the commit's checks run on the run's thread";
    const auto& a = host.itemList[0];
    EXPECT_EQ(a.rating, 4) << "the re-keyed marks are copied in";
    EXPECT_TRUE(a.isPicked);
    EXPECT_EQ(host.analyses.at(a.id)->status, Status::complete);

    const auto& b = host.itemList[1];
    // The rescanned photo keeps its new key, gets no marks, and has at most a placeholder.
    EXPECT_EQ(b.cacheRevisionKey, "key-b2");
    EXPECT_EQ(b.rating, 0);
    EXPECT_FALSE(b.isPicked);
    const auto found = host.analyses.find(b.id);
    EXPECT_TRUE(found == host.analyses.end() || found->second->status == Status::processing);
    // Only the first photo counts as processed.
    EXPECT_EQ(host.progress.processed, 1);
    EXPECT_TRUE(host.statusText.starts_with("AI analysis: 1/2 photos processed; 1 remaining")) << host.statusText;
}

// While a run's last batch is still being checked nothing of its finish
// shows; the finish follows that batch's commit.
TEST_F(AnalysisRunTest, ARunsFinishFollowsItsLastBatch) {
    // A single photo whose claimed identity the run checks before committing.
    host.itemList = {claimingPhoto("/photos/IMG_1000.JPG", 'a')};
    test::Signal gate;
    bool entered = false, released = false;
    registry->onBindingCheck = [&] {
        // Only checks on the run's threads are held. Checks on other threads return at once.
        if (!currentThreadName().starts_with("test-ai-run")) return;
        gate.update([&] { entered = true; });
        gate.waitFor([&] { return released; });
    };
    controller->analyzeAI(std::nullopt, false);
    analyzer.open();
    // Blocks until the check has been entered on the run's thread.
    const bool checking = gate.waitFor([&] { return entered; });
    main.runPending();
    EXPECT_TRUE(linesStartingWith("ai_analysis_finished").empty());
    EXPECT_TRUE(host.progress.isActive);
    EXPECT_EQ(host.progress.processed, 0);
    // Released before the assertion, so a failed wait does not leave the run thread blocked.
    gate.update([&] { released = true; });
    ASSERT_TRUE(checking);
    ASSERT_TRUE(runToFinish());
    runPool.waitIdle();
    registry->onBindingCheck = nullptr;
    EXPECT_EQ(commitCounts(), std::vector<std::int64_t>{1});
    EXPECT_FALSE(host.progress.isActive);
    EXPECT_EQ(host.analyses.at(host.itemList[0].id)->status, Status::complete);
    EXPECT_TRUE(host.statusText.starts_with("AI complete: 1/1")) << host.statusText;
}

// A commit, its ranking refresh, the finish and a cancel that ranks again
// read the photos by row: the host's whole list as one vector (a copy of
// every photo in the scanner) is never asked for, and the ranking equals
// the ranking of that vector.
TEST_F(AnalysisRunTest, CommitFinishAndCancelReadThePhotosByRow) {
    // Two bursts of three, 60 s apart, photos 0.5 s apart.
    const Date start{800'000'000.0};
    // Worked layout: rows 0 to 2 are at 0, 0.5 and 1 s, and rows 3 to 5 at 60, 60.5 and 61 s.
    for (std::size_t i = 0; i < 6; ++i) {
        ImportMediaItem item = photos(6)[i];
        item.captureDate = start.addingSeconds(60.0 * static_cast<double>(i / 3) + 0.5 * static_cast<double>(i % 3));
        item.captureDateSource = ImportCaptureDateSource::metadata;
        host.itemList.push_back(item);
    }
    std::vector<AIAnalysisTaskResult> batch;
    // Rows 0 to 3 score 40, 50, 60 and 70.
    for (std::size_t i = 0; i < 4; ++i) {
        AIAnalysisTaskResult r;
        r.itemID = host.itemList[i].id;
        r.analysis = ImportAIAnalysis::processing(host.itemList[i]);
        r.analysis.status = Status::complete;
        r.analysis.scores.technicalScore = 40.0 + 10.0 * static_cast<double>(i);
        batch.push_back(r);
    }
    host.progress.total = 6;  // a small run ranks at every commit
    host.progress.isActive = true;
    const auto mapWrites = host.wholeMapWrites;
    controller->recordAIAnalyses(batch);
    EXPECT_EQ(host.wholeMapWrites - mapWrites, 1) << "the commit ranked the bursts";
    EXPECT_EQ(host.wholeListReads, 0) << "the commit reads its photos and ranks by row";
    // In the first burst, row 2 (score 60) ranks first and row 0 (score 40) third. Row 3's burst
    // counts all three of its photos, although only one of them is analysed.
    EXPECT_EQ(host.analyses.at(host.itemList[2].id)->technicalRankInBurst, 1);
    EXPECT_EQ(host.analyses.at(host.itemList[0].id)->technicalRankInBurst, 3);
    EXPECT_EQ(host.analyses.at(host.itemList[3].id)->burstSize, 3);
    EXPECT_EQ(ImportAIRanker::rankedAnalyses(host.itemList, host.analyses), host.analyses)
        << "the same ranking as over the vector";

    controller->finishAIAnalysis(test::testPack());
    // 4 of 6 photos were analysed. None of them claimed an identity, so all four count as not
    // cached.
    EXPECT_EQ(host.statusText,
              "AI analysis: 4/6 photos processed; 2 remaining are queued automatically, 4 not cached because stable "
              "photo identity was unavailable.");
    host.progress.isActive = true;
    // A cancel that ranks again, which also reads the photos by row.
    controller->cancelAIAnalysis(std::nullopt, true);
    EXPECT_EQ(host.wholeListReads, 0) << "the finish and the cancel read by row too";
}

}  // namespace
}  // namespace analysis_run_controller_test
}  // namespace kelvora
