// One commit of a 96-result batch of an analysis run at 20,000 photos,
// without its ranking step, beside one full `rankedAnalyses` pass over the
// same photos (the target: the commit costs at most a quarter of the pass).
// The analyser costs nothing here: the results are built up front.
// BM_ScannerCommitOf96WithRanking/N: the same commit through the real
// scanner's analysis runs, landing on a ranking refresh (processed a
// multiple of 128); N = 1: a reader (a publication, a grouping job) holds
// the scanner's list at each commit. The counter vectorForm says whether
// the scanner's list was made into one vector (a copy of every photo).
// BM_ScannerFinishAt20000: the finish step of a run through the real
// scanner's analysis runs (it ranks every burst, then counts and writes the
// closing line), after a commit that ranked the same photos.
// BM_ScannerCommitAfterADateRead: the same commit right after a capture date
// read moved one photo into another burst, so the grouping kept for the
// rankings no longer stands. Timed: the commit. Counters: groupingsHere,
// whole-list groupings made on the main thread a commit; followUpMs, the
// main thread's work after the commit until the analyses are ranked (the
// ranking that waited for the grouping made on the run pool).

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/executor.h"
#include "base/main_thread.h"

#include "engine/analysis/import_ai_ranker.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/runs/analysis_run_controller.h"
#include "scanner/scanner_analysis_runs.h"

namespace kelvora {
namespace {

constexpr std::size_t kPhotos = 20'000;
constexpr std::size_t kBatch = 96;

// Answers unknown to everything; the batch claims no identity anyway.
class NullRegistry final : public ImportPhotoIdentityRegistry {
public:
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return {}; }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return unknown; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return unknown;
    }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&,
                                             const std::optional<std::string>&) override {
        return unknown;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        return std::nullopt;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        return unknown;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        return unknown;
    }

private:
    static constexpr ImportPhotoIdentityStatus unknown = ImportPhotoIdentityStatus::unknown;
};

// The scanner's state with its real shapes: a vector of items with an id
// index, and the shared analysis map written entry by entry.
class BenchHost final : public AnalysisRunHost {
public:
    std::vector<ImportMediaItem> itemList;
    std::unordered_map<std::filesystem::path, std::size_t, ImportPhotoIDHash> positions;
    ImportAIAnalysesByID analyses;
    ImportAIProgress progress;
    std::string statusText;
    Uuid runID = Uuid::random();
    std::int64_t sequence = 0;

    const std::vector<ImportMediaItem>& items() const override { return itemList; }
    std::optional<std::size_t> index(const std::filesystem::path& id) override {
        const auto found = positions.find(id);
        return found == positions.end() ? std::nullopt : std::optional(found->second);
    }
    void replaceItem(std::size_t i, ImportMediaItem item) override { itemList[i] = std::move(item); }
    const ImportAIAnalysesByID& aiAnalyses() const override { return analyses; }
    void setAIAnalyses(ImportAIAnalysesByID map) override { analyses = std::move(map); }
    void setAIAnalysis(const std::filesystem::path& id, std::shared_ptr<const ImportAIAnalysis> a) override {
        analyses[id] = std::move(a);
    }
    const ImportAIProgress& aiProgress() const override { return progress; }
    void setAIProgress(const ImportAIProgress& p) override { progress = p; }
    const std::string& status() const override { return statusText; }
    void setStatus(const std::string& s) override { statusText = s; }
    Uuid activeAIAnalysisID() const override { return runID; }
    Uuid renewActiveAIAnalysisID() override { return runID = Uuid::random(); }
    void cancelStableCullingStateRecovery() override {}
    ImportAIFeedbackEnvironment feedbackEnvironment() const override { return ImportAIFeedbackEnvironment::test; }
    std::string feedbackSessionID() const override { return "bench"; }
    std::int64_t nextFeedbackEventSequence() override { return ++sequence; }
};

struct Fixture {
    BenchHost host;
    std::unique_ptr<AnalysisRunController> controller;
    std::vector<AIAnalysisTaskResult> batch;

    Fixture() {
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        for (std::size_t i = 0; i < kPhotos; ++i) {
            ImportMediaItem item;
            item.id = item.url = "/Volumes/CARD/DCIM/100NIKON/DSC_" + std::to_string(10000 + i) + ".NEF";
            item.cacheRevisionKey = "key-" + std::to_string(i);
            item.captureDate = Date{700'000'000.0 + static_cast<double>(i) * 0.5 + static_cast<double>(i / 8) * 5};
            item.captureDateSource = ImportCaptureDateSource::metadata;
            auto analysis = ImportAIAnalysis::processing(item);
            analysis.status = ImportAIAnalysisStatus::complete;
            analysis.modelVersion = "bench";
            analysis.scores.technicalScore = static_cast<double>((i * 37) % 100);
            host.analyses[item.id] = std::make_shared<const ImportAIAnalysis>(std::move(analysis));
            host.positions[item.id] = i;
            host.itemList.push_back(std::move(item));
        }
        host.analyses = ImportAIRanker::rankedAnalyses(host.itemList, host.analyses);
        AnalysisRunCollaborators collaborators;
        collaborators.identityRegistry = std::make_shared<NullRegistry>();
        controller = std::make_unique<AnalysisRunController>(host, collaborators, AnalysisRunServices{});
        for (std::size_t i = 0; i < kBatch; ++i) {
            const auto& item = host.itemList[i * 200];
            AIAnalysisTaskResult r;
            r.itemID = item.id;
            r.analysis = *host.analyses.at(item.id);
            r.analysis.scores.technicalScore = 64;
            batch.push_back(r);
        }
    }
    // Processed lands on 97: no ranking at this commit.
    void commitOnce() {
        host.progress.total = kPhotos;
        host.progress.processed = 1;
        host.progress.isActive = true;
        controller->recordAIAnalyses(batch);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_CommitOf96WithoutRanking(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.commitOnce();
}
BENCHMARK(BM_CommitOf96WithoutRanking)->Unit(benchmark::kMillisecond);

void BM_RankedAnalysesPass(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(f.host.itemList, f.host.analyses));
}
BENCHMARK(BM_RankedAnalysesPass)->Unit(benchmark::kMillisecond);

// Both in one run, with the ratio as a counter (target: at most 0.25).
void BM_CommitOverRankingRatio(benchmark::State& state) {
    auto& f = fixture();
    using Clock = std::chrono::steady_clock;
    double commit = 0, rank = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        f.commitOnce();
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(f.host.itemList, f.host.analyses));
        auto t2 = Clock::now();
        commit += std::chrono::duration<double>(t1 - t0).count();
        rank += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["commit_over_rank"] = rank > 0 ? commit / rank : 0;
}
BENCHMARK(BM_CommitOverRankingRatio)->Unit(benchmark::kMillisecond);

void BM_ScannerCommitOf96WithRanking(benchmark::State& state) {
    auto& f = fixture();
    static const std::filesystem::path root = [] {
        auto path = std::filesystem::temp_directory_path() / ("kelvora-bench-commit-" + std::to_string(::getpid()));
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", path.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return path;
    }();
    auto scanner = ImportScanner::withImportRuntime();
    scanner->setItems(f.host.itemList);
    scanner->setAIAnalyses(f.host.analyses);
    auto* runs = ScannerAnalysisRuns::of(*scanner);
    const bool readerHolds = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ImportAIProgress progress;
        progress.total = kPhotos;
        progress.processed = 128 - kBatch;  // lands on 128: the bursts are ranked
        progress.isActive = true;
        scanner->setAIProgress(progress);
        ImportItemList held;
        if (readerHolds) held = scanner->list();
        state.ResumeTiming();
        runs->controller().recordAIAnalyses(f.batch);
    }
    state.counters["vectorForm"] = scanner->list().hasVectorForm() ? 1 : 0;
}
BENCHMARK(BM_ScannerCommitOf96WithRanking)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScannerFinishAt20000(benchmark::State& state) {
    auto& f = fixture();
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT",
             (std::filesystem::temp_directory_path() / ("kelvora-bench-commit-" + std::to_string(::getpid()))).c_str(),
             1);
    auto scanner = ImportScanner::withImportRuntime();
    scanner->setItems(f.host.itemList);
    scanner->setAIAnalyses(f.host.analyses);
    auto* runs = ScannerAnalysisRuns::of(*scanner);
    ActiveModelPack pack;
    pack.releaseID = "bench-release";
    pack.generationID = "bench-generation";
    for (auto _ : state) {
        state.PauseTiming();
        ImportAIProgress progress;
        progress.total = kPhotos;
        progress.processed = 128 - kBatch;
        progress.isActive = true;
        scanner->setAIProgress(progress);
        runs->controller().recordAIAnalyses(f.batch);
        state.ResumeTiming();
        runs->controller().finishAIAnalysis(pack);
    }
}
BENCHMARK(BM_ScannerFinishAt20000)->Unit(benchmark::kMillisecond);

void BM_ScannerCommitAfterADateRead(benchmark::State& state) {
    auto& f = fixture();
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT",
             (std::filesystem::temp_directory_path() / ("kelvora-bench-commit-" + std::to_string(::getpid()))).c_str(),
             1);
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    auto scanner = ImportScanner::withImportRuntime();
    scanner->setItems(f.host.itemList);
    scanner->setAIAnalyses(f.host.analyses);
    auto& controller = ScannerAnalysisRuns::of(*scanner)->controller();
    // The commits come during a run: one of a single photo is started, and
    // its analysis waits until the end.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    scanner->activeModelPackProvider = [] {
        ActiveModelPack pack;
        pack.releaseID = "bench-release";
        pack.generationID = "bench-generation";
        return std::optional(pack);
    };
    scanner->aiModelPreloader = [](std::span<const std::optional<std::filesystem::path>>) {};
    scanner->aiAnalyzer = [&](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                              ImportPhotoDecodedVisualHandoff::TokenRef) {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return gateOpen; });
        return ImportAIAnalysis::processing(item);
    };
    ScannerAnalysisRuns::of(*scanner)->analyzeAIFor({f.host.itemList.back().id}, true);
    const auto landOnARanking = [&] {
        ImportAIProgress progress;
        progress.total = kPhotos;
        progress.processed = 128 - kBatch;
        progress.isActive = true;
        scanner->setAIProgress(progress);
    };
    using Clock = std::chrono::steady_clock;
    double followUp = 0;
    // Runs the main thread's tasks until the analyses are ranked (their
    // revision rises past `revision`), timing only the tasks.
    const auto untilRanked = [&](std::int64_t revision) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (scanner->aiAnalysesRevision() == revision && Clock::now() < deadline) {
            const auto t0 = Clock::now();
            mainQueue.runAll();
            followUp += std::chrono::duration<double>(Clock::now() - t0).count();
            std::this_thread::yield();
        }
        mainQueue.runAll();
    };
    // A first ranking, so the grouping is held before the loop.
    landOnARanking();
    std::size_t here = controller.groupingsMadeHere();
    controller.recordAIAnalyses(f.batch);
    if (controller.groupingsMadeHere() == here) untilRanked(scanner->aiAnalysesRevision());
    followUp = 0;
    here = controller.groupingsMadeHere();
    const std::size_t moved = kPhotos / 2 + 3;
    double shift = 30;
    for (auto _ : state) {
        state.PauseTiming();
        scanner->modifyItem(moved, [&](ImportMediaItem& item) { item.captureDate = item.captureDate->addingSeconds(shift); });
        shift = -shift;
        landOnARanking();
        const auto before = controller.groupingsMadeHere();
        state.ResumeTiming();
        controller.recordAIAnalyses(f.batch);
        state.PauseTiming();
        if (controller.groupingsMadeHere() == before) untilRanked(scanner->aiAnalysesRevision());
        mainQueue.runAll();
        state.ResumeTiming();
    }
    controller.cancelAIAnalysisTask();
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    mainQueue.runAll();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["groupingsHere"] = static_cast<double>(controller.groupingsMadeHere() - here) / iterations;
    state.counters["followUpMs"] = followUp * 1000 / iterations;
}
BENCHMARK(BM_ScannerCommitAfterADateRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
