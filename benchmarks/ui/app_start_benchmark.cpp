// Start of the windowed application: from creating the application object
// to the main window exposed (the launch check that shows it runs 0.2 s
// after launching, by design), then the main thread's longest stall during
// the next 2 s while the splash is shown and dismissed.
// Figures: start_to_exposed_ms, worst_gap_ms, hitches (gaps of 80 ms or more).
//
// The stores are real (culling-state file, analysis database) on a fake
// identity registry, in a temporary storage root; they hold no entries.
//
// Run in Release: ui_benchmarks --benchmark_filter=AppStart
#include <QApplication>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/import_culling_state_store.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "scanner/import_scanner.h"
#include "support/fake_identity_registry.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace {

class NothingPending final : public PendingWriter {
public:
    bool hasPendingWork() const override { return false; }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
};

void BM_AppStart(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / fmt::format("kelvora-app-start-{}", ::getpid());
    std::filesystem::create_directories(root);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
    double startToExposed = 0;
    double worst = 0;
    int hitches = 0;
    for (auto _ : state) {
        UserDefaults defaults(root / "defaults.json");
        auto registry = std::make_shared<test::FakeIdentityRegistry>();
        DoviSelvaneApp::Services services;
        services.defaults = &defaults;
        services.identityRegistry = [] { return std::shared_ptr<ImportPhotoIdentityResolver>(); };
        services.cullingStateStore = [] { return std::shared_ptr<ImportCullingStateStore>(); };
        services.aiAnalysisStore = [] { return std::shared_ptr<ImportAIAnalysisStore>(); };
        services.makeScanner = [&](auto, auto, auto) {
            auto culling = std::make_shared<ImportCullingStateStore>(root / "culling" / "culling-state.json", registry);
            auto analyses = std::make_shared<ImportAIAnalysisStore>(
                root / "ai" / "import-ai.sqlite", std::vector<ImportAIFeedbackSource>{}, registry);
            return std::make_unique<ImportScanner>(registry, culling, analyses,
                                                   ImportScannerOptions{.thumbnailCacheURL = root / "ImportPreviews"});
        };
        services.pendingWriters = {std::make_shared<NothingPending>()};
        services.log = [](std::string) {};
        services.prepareFeedbackStorage = [] {};
        const auto start = systemClock().uptimeNanoseconds();
        DoviSelvaneApp app({"kelvora"}, std::nullopt, std::move(services));
        app.launch();
        while (!app.mainWindow() || !app.mainWindow()->windowHandle() || !app.mainWindow()->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        startToExposed = static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
        MainThreadStallMeter meter;
        meter.start();
        const auto shown = systemClock().uptimeNanoseconds();
        while (systemClock().uptimeNanoseconds() - shown < 2'000'000'000ULL)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        meter.stop();
        worst = std::max(worst, meter.worstGapMilliseconds());
        hitches += meter.hitchCount();
        app.prepareForExit();
    }
    state.counters["start_to_exposed_ms"] = startToExposed;
    state.counters["worst_gap_ms"] = worst;
    state.counters["hitches"] = hitches;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_AppStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kelvora
