// The main thread's longest stall while a real ImportScanner takes 20,000
// synthesized photos and their analyses as a scan publishes them, and while
// the photographer marks 500 photos one turn at a time, with a coalesced view
// refreshing from it.
// Figures: worst_gap_ms (the longest main-thread stall) and hitches (gaps of
// 80 ms or more), next to the wall time of the whole workload.
//
// Run in Release: ui_benchmarks --benchmark_filter=ScannerStall
#include <QApplication>
#include <QLabel>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/sources/import_culling_state_store.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "scanner/import_scanner.h"
#include "scanner/qt_main_thread.h"
#include "support/fake_identity_registry.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

ImportScanner::Items synthesizedItems() {
    ImportScanner::Items items;
    items.reserve(photoCount);
    for (std::size_t i = 0; i < photoCount; ++i) {
        ImportMediaItem item;
        item.url = fmt::format("/media/card/DCIM/{:03}KELVO/IMG_{:05}.JPG", 100 + i / 999, i);
        item.id = item.url;
        item.cacheRevisionKey = fmt::format("rev-{}", i);
        item.captureDate = Date(7.0e8 + static_cast<double>(i) * 0.1);
        items.push_back(std::move(item));
    }
    return items;
}

ImportAIAnalysesByID synthesizedAnalyses(const ImportScanner::Items& items) {
    ImportAIAnalysesByID analyses;
    analyses.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->sourcePath = items[i].url.string();
        analysis->sourceCacheKey = items[i].cacheRevisionKey;
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->modelVersion = "bench";
        analysis->burstID = fmt::format("burst-{}", i / 8);
        analysis->burstSize = 8;
        analysis->technicalRankInBurst = static_cast<std::int64_t>(i % 8) + 1;
        analysis->isTopCandidate = i % 8 == 0;
        analyses.emplace(items[i].id, std::move(analysis));
    }
    return analyses;
}

// A view that counts keepers on every refresh, the way the toolbar's counts
// do: walking the scanner's list, not its vector form (a copy of every photo).
class KeeperCount : public QLabel {
public:
    explicit KeeperCount(ImportScanner& scanner) : scanner_(scanner) {
        coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
        coalescer_->watch(&scanner, &ImportScanner::itemsChanged);
        coalescer_->watch(&scanner, &ImportScanner::itemChanged);
        coalescer_->watch(&scanner, &ImportScanner::aiAnalysesChanged);
    }
    int refreshes() const { return coalescer_->refreshCount(); }

private:
    void refresh() {
        std::size_t keepers = 0;
        for (const auto& item : scanner_.list()) keepers += item.isKeeper() ? 1 : 0;
        setText(QString::number(keepers));
    }
    ImportScanner& scanner_;
    RefreshCoalescer* coalescer_;
};

void BM_ScannerStall(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / fmt::format("kelvora-ui-bench-{}", ::getpid());
    std::filesystem::create_directories(root);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    auto culling = std::make_shared<ImportCullingStateStore>(root / "culling" / "culling-state.json", registry);
    auto analysesStore = std::make_shared<ImportAIAnalysisStore>(root / "ai" / "import-ai.sqlite",
                                                                 std::vector<ImportAIFeedbackSource>{}, registry);
    const auto items = synthesizedItems();
    const auto analyses = synthesizedAnalyses(items);

    double worst = 0;
    int hitches = 0;
    int refreshes = 0;
    double setItemsMs = 0;
    double setAnalysesMs = 0;
    for (auto _ : state) {
        // A scan hands the scanner lists of its own, moved in, the photo list
        // with its entries and position table made on the scan's worker: they
        // are made here, before the measure, not in the turns measured.
        auto publishedItems = ImportItemList::fromItems(items);
        auto publishedAnalyses = analyses;
        ImportScanner scanner(registry, culling, analysesStore, ImportScannerOptions{.thumbnailCacheURL = root / "ImportPreviews"});
        KeeperCount view(scanner);
        view.show();
        MainThreadStallMeter meter;
        meter.start();
        bool done = false;
        const auto timed = [](double& worstMs, auto&& work) {
            const auto start = systemClock().uptimeNanoseconds();
            work();
            worstMs = std::max(worstMs, static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6);
        };
        postToMainThread([&] { timed(setItemsMs, [&] { scanner.setItemsList(std::move(publishedItems)); }); });
        postToMainThread([&] { timed(setAnalysesMs, [&] { scanner.setAIAnalyses(std::move(publishedAnalyses)); }); });
        // Marking: one photo per turn, each key press after the view refreshed.
        std::function<void(std::size_t)> mark = [&](std::size_t i) {
            if (i == 500) {
                done = true;
                return;
            }
            scanner.modifyItem(i * 37 % photoCount, [](ImportMediaItem& item) { item.rating = 1; });
            postToMainThread([&mark, i] { postToMainThread([&mark, i] { mark(i + 1); }); });
        };
        postToMainThread([&] { mark(0); });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        meter.stop();
        worst = std::max(worst, meter.worstGapMilliseconds());
        hitches += meter.hitchCount();
        refreshes = view.refreshes();
    }
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["worst_gap_ms"] = worst;
    state.counters["hitches"] = hitches;
    state.counters["refreshes"] = refreshes;
    state.counters["set_items_ms"] = setItemsMs;
    state.counters["set_analyses_ms"] = setAnalysesMs;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ScannerStall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kelvora

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Background workers stop (writing queued log lines) before the
    // application and the statics go.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::style::applyApplicationLook(application);
    kelvora::installQtMainThreadHook(application);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
